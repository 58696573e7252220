// Every program answers --help with its usage and --version with its version, on standard
// output, exit 0, and does nothing else (no window, no socket, no device).

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <string>
#include <vector>

#include "support/net_namespace.h"
#include "support/test_case_name.h"
#include "support/test_paths.h"

using testnet::CommandResult;
using testnet::RunCommand;

namespace {

// Starts each of four programs once with --help and once with --version, with the display
// variables removed, and checks for exit code 0 and an empty error stream. The expected text is
// derived from the program's own file name, so a case needs only a path and an option. Version
// output is compared exactly on its first line, while usage is searched for anywhere and without
// regard to the case of the output.
struct InfoCase {
    std::string name;
    std::string program;
    std::string option;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name in failures instead
// of the raw bytes of the struct.
void PrintTo(const InfoCase& c, std::ostream* out) {
    *out << c.name;
}

// The lambda takes unsigned char because std::tolower is undefined for negative values other than
// EOF, which a plain char can hold.
std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

// Without a slash rfind gives npos, and npos + 1 is 0, so the whole path is returned.
std::string BaseName(const std::string& path) {
    return path.substr(path.rfind('/') + 1);
}

class ProgramInfoOptionTest : public ::testing::TestWithParam<InfoCase> {};

}  // namespace

TEST_P(ProgramInfoOptionTest, PrintsAndExitsZero) {
    const InfoCase& c = GetParam();
    // No display: the window's program must still answer without one.
    const CommandResult r = RunCommand({"env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "-u",
                                        "QT_QPA_PLATFORM", c.program, c.option},
                                       std::chrono::seconds(20));
    const std::string name = BaseName(c.program);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    if (c.option == "--version") {
        // If the output has no newline, substr takes all of it, so a missing line end alone does
        // not fail the case.
        EXPECT_EQ(r.out.substr(0, r.out.find('\n')), name + " " + KORVADESK_VERSION) << r.out;
    } else {
        // Only the output is lowered, so "Usage: korvadesk" matches "usage: korvadesk", but a
        // binary with capitals in its name would never match.
        EXPECT_NE(Lower(r.out).find("usage: " + name), std::string::npos) << r.out;
    }
}

// A new program needs two entries here, one for each option; any option other than --version is
// checked as help.
INSTANTIATE_TEST_SUITE_P(
    Programs, ProgramInfoOptionTest,
    ::testing::Values(InfoCase{"WindowHelp", testpaths::kAppBin, "--help"},
                      InfoCase{"WindowVersion", testpaths::kAppBin, "--version"},
                      InfoCase{"CliHelp", testpaths::kCliBin, "--help"},
                      InfoCase{"CliVersion", testpaths::kCliBin, "--version"},
                      InfoCase{"DeviceHelp", testpaths::kDeviceBin, "--help"},
                      InfoCase{"DeviceVersion", testpaths::kDeviceBin, "--version"},
                      InfoCase{"ProbeHelp", testpaths::kProbeBin, "--help"},
                      InfoCase{"ProbeVersion", testpaths::kProbeBin, "--version"}),
    [](const ::testing::TestParamInfo<InfoCase>& info) { return TestCaseName(info.param.name); });
