// The demo in the window (scripts/demo.sh in a namespace of its own): Batch Upgrade over the
// listed fleet, then its Verify Upgrade... shows every device upgraded within its 2 s
// reboot and the next two requests, and the pane the counts.

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "support/net_namespace.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"

using testnet::CommandResult;
using testnet::NetNamespace;
using namespace std::chrono_literals;

namespace fs = std::filesystem;

namespace {

#ifdef KORVADESK_WINDOW_DRIVER_BIN
TEST(DemoWindowVerifyNetnsTest, VerifyUpgradeShowsTheBatchUpgraded) {
    std::string why;
    if (!NetNamespace::Supported(&why)) GTEST_SKIP() << why;
    ScopedWorkDir dir;
    NetNamespace ns("demow");
    const CommandResult r =
        ns.run({"env", "DEMO_DIR=" + (dir.root() / "demo").string(), "QT_QPA_PLATFORM=offscreen",
                "bash", std::string(testpaths::kSourceDir) + "/scripts/demo.sh",
                fs::path(testpaths::kCliBin).parent_path().string(), "--run",
                KORVADESK_WINDOW_DRIVER_BIN, "30", "--batch-verify"},
               120s);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    // "verify ADDRESS VERDICT SECONDS"
    std::istringstream out(r.out);
    int upgraded = 0;
    for (std::string line; std::getline(out, line);) {
        if (line.rfind("verify ", 0) != 0) continue;
        SCOPED_TRACE(line);
        std::istringstream fields(line.substr(7));
        std::string address, verdict;
        double seconds = -1;
        fields >> address >> verdict >> seconds;
        EXPECT_EQ(verdict, "upgraded");
        EXPECT_GE(seconds, 2.0);
        // The reboot, the request that finds it back, the next one that confirms it and
        // the quarter period its round is judged after.
        EXPECT_LE(seconds, 7.5);
        ++upgraded;
    }
    EXPECT_EQ(upgraded, 30) << r.out;
    EXPECT_NE(r.out.find("batch 30\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("verify-status Done: 30 of 30 upgraded.\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("pane Verification: 30 of 30 upgraded\n"), std::string::npos) << r.out;
}
#endif

}  // namespace
