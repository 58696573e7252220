// The demo in the window (scripts/demo.sh in a namespace of its own): Batch Upgrade over the
// listed fleet, then Action > Verify Upgrade... shows every device upgraded within its 2 s
// reboot and the next request.

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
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
    static const std::regex form(R"(^verify (\S+) (\S+) ([0-9]+\.[0-9])$)");
    std::istringstream out(r.out);
    int upgraded = 0;
    for (std::string line; std::getline(out, line);) {
        std::smatch m;
        if (!std::regex_match(line, m, form)) continue;
        SCOPED_TRACE(line);
        EXPECT_EQ(m[2], "upgraded");
        EXPECT_LE(std::stod(m[3]), 5.0);
        ++upgraded;
    }
    EXPECT_EQ(upgraded, 30) << r.out;
    EXPECT_NE(r.out.find("batch 30\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("verify-status Done: 30 of 30 upgraded.\n"), std::string::npos) << r.out;
}
#endif

}  // namespace
