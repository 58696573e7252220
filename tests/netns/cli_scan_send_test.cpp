// korvadesk-cli scan whose requests cannot go out, inside a namespace of the test's own.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/net_namespace.h"
#include "support/test_paths.h"

using testnet::NetNamespace;

namespace {

struct SendCase {
    const char* name;
    std::vector<std::string> range;  // START END
    int exitCode;
    bool someFailed;
};

void PrintTo(const SendCase& c, std::ostream* out) {
    *out << c.name;
}

class CliScanSend : public ::testing::TestWithParam<SendCase> {};

// Every request failed ("Failed to send unicast packet." for each) and the scan still
// exited 0, as though it had asked and nobody answered.
TEST_P(CliScanSend, ExitsOneOnlyWhenNotOneRequestWentOut) {
    std::string why;
    if (!NetNamespace::Supported(&why)) GTEST_SKIP() << why;
    NetNamespace host("clis");
    std::vector<std::string> args = {testpaths::kCliBin, "scan", "--unicast"};
    args.insert(args.end(), GetParam().range.begin(), GetParam().range.end());
    for (const char* more : {"--interface", "127.0.0.1", "--seconds", "1", "--verbose"})
        args.push_back(more);
    const auto r = host.run(args);
    EXPECT_EQ(r.exitCode, GetParam().exitCode) << r.err;
    EXPECT_EQ(r.err.find("Failed to send unicast packet.") != std::string::npos,
              GetParam().someFailed)
        << r.err;
}

// A broadcast address (255.255.255.255, lo's 127.255.255.255) cannot be sent to without the
// broadcast right; a loopback host can (nobody answers there).
INSTANTIATE_TEST_SUITE_P(
    Cases, CliScanSend,
    ::testing::Values(SendCase{"NoneSent", {"255.255.255.255", "255.255.255.255"}, 1, true},
                      SendCase{"OneOfTwoSent", {"127.255.255.254", "127.255.255.255"}, 0, true},
                      SendCase{"AllSent", {"127.0.0.2", "127.0.0.3"}, 0, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
