// korvadesk-cli run by a user without the right to send ICMP echo (its probe helper holds
// no capability, and the fresh namespace's default ping_group_range admits no group): the
// probe's own message is followed by a line saying why and how to grant the right.

#include <gtest/gtest.h>

#include <string>

#include "support/net_namespace.h"
#include "support/test_paths.h"

using testnet::NetNamespace;

namespace {

TEST(CliIcmpRight, ProbeWithoutTheRightNamesBothWaysToGrantIt) {
    std::string why;
    if (!NetNamespace::Supported(&why)) GTEST_SKIP() << why;
    NetNamespace host("icmp");
    ASSERT_EQ(host.run({"sysctl", "-n", "net.ipv4.ping_group_range"}).out, "1\t0\n");

    const auto r =
        host.run({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--inh-caps=-all",
                  "--bounding-set=-all", testpaths::kCliBin, "ping", "127.0.0.1", "--count", "1"});
    EXPECT_EQ(r.exitCode, 1) << r.err;
    const std::string message = "Error: sk == INVALID_SOCKET\n";
    const auto at = r.err.find(message);
    ASSERT_NE(at, std::string::npos) << r.err;
    const std::string next = r.err.substr(
        at + message.size(), r.err.find('\n', at + message.size()) - (at + message.size()));
    EXPECT_NE(next.find("lacks the right to send ICMP echo"), std::string::npos) << next;
    // The right belongs to the helper beside the program, never to the program itself.
    EXPECT_NE(next.find("setcap cap_net_raw+ep " + std::string(testpaths::kProbeBin) + "\""),
              std::string::npos)
        << next;
    EXPECT_EQ(next.find(testpaths::kCliBin), std::string::npos) << next;
    EXPECT_NE(next.find("net.ipv4.ping_group_range"), std::string::npos) << next;
}

TEST(CliIcmpRight, ProbeWithTheRightAddsNothing) {
    std::string why;
    if (!NetNamespace::Supported(&why)) GTEST_SKIP() << why;
    NetNamespace host("icmpok");
    const auto r = host.run({testpaths::kCliBin, "ping", "127.0.0.1", "--count", "1"});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(r.err.find("lacks the right"), std::string::npos) << r.err;
}

}  // namespace
