// The demo's fleet verified after its batch upgrade (scripts/demo.sh in a namespace of its
// own): every device comes back upgraded within its 2 s reboot and the next two requests, and
// one named in DEMO_STAYS_OLD stays unchanged.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <sstream>

#include "support/net_namespace.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"
#include "support/verdict_line.h"

using testnet::CommandResult;
using testnet::NetNamespace;
using namespace std::chrono_literals;

namespace fs = std::filesystem;

namespace {

TEST(DemoVerifyNetnsTest, BatchVerifyShowsEveryDeviceUpgradedAndTheStaysOldOneUnchanged) {
    std::string why;
    if (!NetNamespace::Supported(&why)) GTEST_SKIP() << why;
    ScopedWorkDir dir;
    NetNamespace ns("demov");
    const CommandResult r =
        ns.run({"env", "DEMO_DIR=" + (dir.root() / "demo").string(), "DEMO_STAYS_OLD=127.0.0.5",
                "bash", std::string(testpaths::kSourceDir) + "/scripts/demo.sh",
                fs::path(testpaths::kCliBin).parent_path().string(), "--run", testpaths::kCliBin,
                "batch", "--unicast", "127.0.0.2", "127.0.0.31", "--interface", "127.0.0.1",
                "--verify", "--verify-seconds", "12"},
               120s);
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;

    std::map<std::string, VerdictLine> verdicts;
    std::istringstream out(r.out);
    for (std::string line; std::getline(out, line);)
        if (const std::optional<VerdictLine> v = ParseVerdictLine(line)) verdicts[v->address] = *v;
    ASSERT_EQ(verdicts.size(), 30u) << r.out;
    const char* before[] = {"2.4.1", "1.9.7", "3.0.2"};
    const char* after[] = {"2.5.0", "2.0.0", "3.1.0"};
    for (int host = 2; host <= 31; ++host) {
        const std::string address = "127.0.0." + std::to_string(host);
        SCOPED_TRACE(address);
        const VerdictLine& v = verdicts[address];
        const int t = (host - 2) % 3;
        EXPECT_EQ(v.before, before[t]);
        if (host == 5) {
            EXPECT_EQ(v.verdict, "unchanged");
            EXPECT_EQ(v.after, before[t]);
            EXPECT_EQ(v.seconds, "12.0");
            continue;
        }
        EXPECT_EQ(v.verdict, "upgraded");
        EXPECT_EQ(v.after, after[t]);
        // The download, the 2 s reboot, the next request at most 2 s later, the one that
        // confirms it 2 s after that, judged a quarter period after it was sent.
        EXPECT_GE(v.value(), 2.0);
        EXPECT_LE(v.value(), 7.5);
    }
}

}  // namespace
