// korvadesk --help and --version answer on standard output and end: no window, no file.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/net_namespace.h"
#include "support/temp_dir.h"
#include "support/test_case_name.h"
#include "support/test_paths.h"
#include "ui/main_window/build_stamp.h"

namespace {

namespace fs = std::filesystem;

struct InfoCase {
    std::string name;
    std::vector<std::string> args;
    std::string out;  // the whole output, or with `opening` its first line
    bool opening = false;
};

std::vector<std::string> Entries(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(dir))
        names.push_back(fs::relative(entry.path(), dir).string());
    return names;
}

class KorvadeskInfoOptionTest : public ::testing::TestWithParam<InfoCase> {};

TEST_P(KorvadeskInfoOptionTest, PrintsAndExitsWithoutTheWindowOrAFile) {
    ScopedWorkDir dir;
    const fs::path root = dir.root();
    // A platform that does not exist: a QApplication would abort the program.
    std::vector<std::string> argv = {"env",
                                     "QT_QPA_PLATFORM=no-such-platform",
                                     "HOME=" + root.string(),
                                     "XDG_CONFIG_HOME=" + (root / "config").string(),
                                     "XDG_STATE_HOME=" + (root / "state").string(),
                                     testpaths::kAppBin};
    argv.insert(argv.end(), GetParam().args.begin(), GetParam().args.end());
    const testnet::CommandResult r = testnet::RunCommand(argv);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    if (GetParam().opening)
        EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1), GetParam().out) << r.out;
    else
        EXPECT_EQ(r.out, GetParam().out);
    EXPECT_EQ(Entries(root), std::vector<std::string>{}) << "the program wrote into " << root;
}

// The About box's version line and its build line.
const std::string kVersion = "korvadesk " KORVADESK_VERSION "\nBuild time: " + BuildStamp() + "\n";
const std::string kUsageLine = "Usage: korvadesk [--config-home] [Qt options]\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, KorvadeskInfoOptionTest,
    ::testing::Values(InfoCase{"Version", {"--version"}, kVersion},
                      InfoCase{"Help", {"--help"}, kUsageLine, true},
                      InfoCase{"ShortHelp", {"-h"}, kUsageLine, true},
                      InfoCase{"VersionFromTheMenuEntry", {"--config-home", "--version"}, kVersion},
                      InfoCase{
                          "HelpAfterAQtOption", {"-style", "fusion", "--help"}, kUsageLine, true}),
    [](const ::testing::TestParamInfo<InfoCase>& info) { return TestCaseName(info.param.name); });

}  // namespace
