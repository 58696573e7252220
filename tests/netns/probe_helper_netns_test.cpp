// korvadesk-probe, the program that alone holds the raw-socket right: what it refuses,
// what it holds while it waits, and that the caller's environment changes nothing. Every
// run is inside a namespace of the test's own, so a request it should have refused could
// not leave the host either.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "support/capable_probe_copy.h"
#include "support/net_namespace.h"
#include "support/temp_dir.h"
#include "support/test_case_name.h"
#include "support/test_paths.h"

using testnet::NetNamespace;
using namespace std::chrono_literals;

namespace {

constexpr char kUsage[] = "usage: korvadesk-probe echo TARGET COUNT\n";

struct RefusalCase {
    std::string name;
    std::vector<std::string> arguments;
};

class ProbeHelperRefusalTest : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(ProbeHelperRefusalTest, RefusesWithAMessageAndExit64) {
    std::string why;
    if (!NetNamespace::Supported(&why)) GTEST_SKIP() << why;
    NetNamespace ns("phref");
    std::vector<std::string> argv = {testpaths::kProbeBin};
    argv.insert(argv.end(), GetParam().arguments.begin(), GetParam().arguments.end());
    const auto r = ns.run(argv);
    EXPECT_EQ(r.exitCode, 64) << r.out << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("korvadesk-probe: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(kUsage), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, ProbeHelperRefusalTest,
    ::testing::Values(RefusalCase{"NoJob", {}}, RefusalCase{"UnknownJob", {"flood", "127.0.0.1"}},
                      RefusalCase{"HelpWithAJob", {"--help", "echo"}},
                      RefusalCase{"EchoAlone", {"echo"}},
                      RefusalCase{"NoCount", {"echo", "127.0.0.1"}},
                      RefusalCase{"ExtraArgument", {"echo", "127.0.0.1", "1", "1"}},
                      RefusalCase{"OptionForCount", {"echo", "127.0.0.1", "-c", "1"}},
                      RefusalCase{"HostName", {"echo", "localhost", "1"}},
                      RefusalCase{"Ipv6", {"echo", "::1", "1"}},
                      RefusalCase{"Unspecified", {"echo", "0.0.0.0", "1"}},
                      RefusalCase{"ThisNetwork", {"echo", "0.1.2.3", "1"}},
                      RefusalCase{"Broadcast", {"echo", "255.255.255.255", "1"}},
                      RefusalCase{"Multicast", {"echo", "224.0.0.1", "1"}},
                      RefusalCase{"MulticastTop", {"echo", "239.255.255.250", "1"}},
                      RefusalCase{"Reserved", {"echo", "240.0.0.1", "1"}},
                      RefusalCase{"ShortForm", {"echo", "127.1", "1"}},
                      RefusalCase{"LeadingZero", {"echo", "127.0.0.01", "1"}},
                      RefusalCase{"OctetTooLarge", {"echo", "127.0.0.256", "1"}},
                      RefusalCase{"LeadingSpace", {"echo", " 127.0.0.1", "1"}},
                      RefusalCase{"TrailingNewline", {"echo", "127.0.0.1\n", "1"}},
                      RefusalCase{"FilePath", {"echo", "/etc/passwd", "1"}},
                      RefusalCase{"CountZero", {"echo", "127.0.0.1", "0"}},
                      RefusalCase{"CountNegative", {"echo", "127.0.0.1", "-1"}},
                      RefusalCase{"CountAboveTheBound", {"echo", "127.0.0.1", "32768"}},
                      RefusalCase{"CountHuge", {"echo", "127.0.0.1", "99999999999999999999"}},
                      RefusalCase{"CountLeadingZero", {"echo", "127.0.0.1", "03"}},
                      RefusalCase{"CountPlus", {"echo", "127.0.0.1", "+3"}},
                      RefusalCase{"CountExponent", {"echo", "127.0.0.1", "1e3"}},
                      RefusalCase{"CountEmpty", {"echo", "127.0.0.1", ""}},
                      RefusalCase{"CountPath", {"echo", "127.0.0.1", "/dev/stdin"}}),
    [](const auto& info) { return TestCaseName(info.param.name); });

// Name: value lines of /proc/PID/status.
std::map<std::string, std::string> statusOf(int pid) {
    std::map<std::string, std::string> fields;
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        const auto value = line.find_first_not_of(" \t", colon + 1);
        fields[line.substr(0, colon)] = value == std::string::npos ? "" : line.substr(value);
    }
    return fields;
}

constexpr char kNoCapability[] = "0000000000000000";

// 10.77.9.2 is nobody: frames leave for a fixed MAC, nothing answers.
class ProbeHelperWaitTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        if (!NetNamespace::Supported(&why)) GTEST_SKIP() << why;
        m_ns = std::make_unique<NetNamespace>("phwait");
        m_peer = std::make_unique<NetNamespace>("phsil");
        m_ns->addVethTo("h0", *m_peer, "d0");
        m_ns->addAddress("h0", "10.77.9.1/24");
        m_ns->addNeighbour("h0", "10.77.9.2", "02:00:00:00:00:02");
    }

    // The helper's status while it waits for the silent address's first reply.
    std::map<std::string, std::string> statusWhileWaiting(const std::vector<std::string>& argv) {
        auto helper = m_ns->spawn(argv);
        EXPECT_TRUE(helper->waitForLine("sent 0 40 ok", 10s)) << helper->output();
        auto status = statusOf(helper->pid());
        // Still inside the wait: no word about the reply yet.
        EXPECT_EQ(helper->output().find("wait "), std::string::npos) << helper->output();
        return status;
    }

    std::unique_ptr<NetNamespace> m_ns;
    std::unique_ptr<NetNamespace> m_peer;
};

TEST_F(ProbeHelperWaitTest, RunByRootItWaitsWithNoCapabilityLeft) {
    auto status = statusWhileWaiting({testpaths::kProbeBin, "echo", "10.77.9.2", "3"});
    EXPECT_EQ(status["Name"], "korvadesk-probe");
    for (const char* set : {"CapInh", "CapPrm", "CapEff", "CapBnd", "CapAmb"})
        EXPECT_EQ(status[set], kNoCapability) << set;
    EXPECT_EQ(status["NoNewPrivs"], "1");
}

TEST_F(ProbeHelperWaitTest, RunByAUserFromItsFileCapabilityItWaitsWithNoneLeft) {
    CapableProbeCopy copy;
    if (!copy.whyNot().empty()) GTEST_SKIP() << copy.whyNot();
    auto status = statusWhileWaiting(AsNobody({copy.probe(), "echo", "10.77.9.2", "3"}));
    EXPECT_EQ(status["Name"], "korvadesk-probe");
    EXPECT_EQ(status["Uid"].substr(0, 5), "65534") << status["Uid"];
    // The bounding set only root may shrink; with nothing permitted it grants nothing.
    for (const char* set : {"CapInh", "CapPrm", "CapEff", "CapAmb"})
        EXPECT_EQ(status[set], kNoCapability) << set;
    EXPECT_EQ(status["NoNewPrivs"], "1");
}

// The identifier is the helper's own random choice; everything else must be the same.
std::string withoutIdentifier(const std::string& out) {
    return std::regex_replace(out, std::regex("^open [0-9]+ "), "open ID ");
}

const std::string kTwoReplies =
    "open ID ok\n"
    "sent 0 40 ok\nreceived 60 127.0.0.1 16\nwait reply\n"
    "sent 1 40 ok\nreceived 60 127.0.0.1 16\nwait reply\n";

TEST(ProbeHelperEnvironment, AHostileEnvironmentChangesNothing) {
    std::string why;
    if (!NetNamespace::Supported(&why)) GTEST_SKIP() << why;
    ScopedWorkDir dir;
    const auto junk = dir.root() / "libjunk.so";
    ScopedWorkDir::writeFile(junk, std::string(4096, '\x7f'));
    const std::vector<std::string> hostile = {"env",
                                              "-i",
                                              "LD_PRELOAD=" + junk.string(),
                                              "LD_LIBRARY_PATH=" + dir.root().string(),
                                              "LANG=de_DE.UTF-8",
                                              "LC_ALL=tr_TR.UTF-8",
                                              "LANGUAGE=de",
                                              "MALLOC_CHECK_=3",
                                              "MALLOC_PERTURB_=165",
                                              "TZ=Pacific/Kiritimati",
                                              "GCONV_PATH=" + dir.root().string(),
                                              "LOCPATH=" + dir.root().string(),
                                              "HOSTALIASES=/etc/passwd",
                                              "RES_OPTIONS=ndots:15 attempts:5",
                                              "IFS=.",
                                              "PATH=" + dir.root().string()};
    CapableProbeCopy copy;
    std::vector<std::vector<std::string>> programs = {{testpaths::kProbeBin}};
    if (copy.whyNot().empty())
        programs.push_back(AsNobody({copy.probe()}));
    else
        std::printf("[ SKIPPED PART ] the unprivileged copy: %s\n", copy.whyNot().c_str());

    NetNamespace ns("phenv");
    for (const auto& program : programs) {
        SCOPED_TRACE(program.back());
        const auto run = [&](bool inHostile, std::vector<std::string> arguments) {
            std::vector<std::string> argv =
                inHostile ? hostile : std::vector<std::string>{"env", "-i"};
            argv.insert(argv.end(), program.begin(), program.end());
            argv.insert(argv.end(), arguments.begin(), arguments.end());
            return ns.run(argv);
        };
        const auto clean = run(false, {"echo", "127.0.0.1", "2"});
        const auto dirty = run(true, {"echo", "127.0.0.1", "2"});
        EXPECT_EQ(clean.exitCode, 0) << clean.err;
        EXPECT_EQ(dirty.exitCode, 0) << dirty.err;
        EXPECT_EQ(withoutIdentifier(clean.out), kTwoReplies);
        EXPECT_EQ(withoutIdentifier(dirty.out), kTwoReplies);
        // Its own words are the same in any locale.
        const auto refusedClean = run(false, {"echo", "127.0.0.1", "0"});
        const auto refusedDirty = run(true, {"echo", "127.0.0.1", "0"});
        EXPECT_EQ(refusedClean.exitCode, 64);
        EXPECT_EQ(refusedDirty.exitCode, 64);
        const auto ownLines = [](const std::string& err) {
            return err.substr(err.find("korvadesk-probe: "));
        };
        EXPECT_EQ(ownLines(refusedDirty.err), ownLines(refusedClean.err)) << refusedDirty.err;
    }
}

}  // namespace
