// Without a display the window's program says so on one line and exits 1, whatever the
// arguments, rather than letting Qt abort; with a platform that needs none it still starts.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/net_namespace.h"
#include "support/temp_dir.h"
#include "support/test_case_name.h"
#include "support/test_paths.h"

using testnet::CommandResult;
using testnet::RunCommand;

namespace {

const std::vector<std::string> kNoDisplay = {"env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY",
                                             "-u", "QT_QPA_PLATFORM"};

struct NoDisplayCase {
    std::string name;
    std::vector<std::string> args;
};

void PrintTo(const NoDisplayCase& c, std::ostream* out) {
    *out << c.name;
}

class KorvadeskNoDisplayTest : public ::testing::TestWithParam<NoDisplayCase> {};

}  // namespace

TEST_P(KorvadeskNoDisplayTest, SaysSoOnOneLineAndExitsOne) {
    ScopedWorkDir dir;
    std::vector<std::string> argv = kNoDisplay;
    argv.push_back(testpaths::kAppBin);
    argv.insert(argv.end(), GetParam().args.begin(), GetParam().args.end());
    const CommandResult r = RunCommand(argv, std::chrono::seconds(20));
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "korvadesk: no display to open the window on (DISPLAY and WAYLAND_DISPLAY are "
              "unset); start it in a desktop session\n");
    // Nothing was started: no settings file was made.
    EXPECT_FALSE(std::filesystem::exists(dir.root() / "setup.ini"));
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, KorvadeskNoDisplayTest,
    ::testing::Values(NoDisplayCase{"None", {}}, NoDisplayCase{"UnknownOption", {"--bogus"}},
                      NoDisplayCase{"ConfigHome", {"--config-home"}}),
    [](const ::testing::TestParamInfo<NoDisplayCase>& info) {
        return TestCaseName(info.param.name);
    });

// -platform names a platform that needs no display: Qt takes it, no refusal.
TEST(KorvadeskNoDisplay, APlatformOptionIsNoMissingDisplay) {
    ScopedWorkDir dir;
    std::vector<std::string> argv = kNoDisplay;
    argv.insert(argv.end(), {testpaths::kAppBin, "-platform", "minimal", "--bogus"});
    // The window would stay open: a short run that ends by the time-out is a start.
    const CommandResult r = RunCommand(argv, std::chrono::seconds(3));
    EXPECT_EQ(r.err.find("no display"), std::string::npos) << r.err;
    EXPECT_TRUE(r.timedOut) << r.exitCode << r.err;
}
