// korvadesk-cli scan and batch --seconds with fractions, against stand-in devices on loopback
// (127.83.4.x): the listening after the sweep's last request is as long as asked.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "support/device_fleet.h"
#include "support/net_namespace.h"
#include "support/temp_dir.h"
#include "support/test_case_name.h"
#include "support/test_paths.h"

using testnet::CommandResult;
using testnet::RunCommand;
using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;

CommandResult Scan(const std::string& seconds, Clock::duration* took = nullptr) {
    const auto start = Clock::now();
    auto r = RunCommand({testpaths::kCliBin, "scan", "--unicast", "127.83.4.1", "127.83.4.5",
                         "--interface", "127.83.4.1", "--seconds", seconds, "--format", "csv"},
                        20s);
    if (took) *took = Clock::now() - start;
    return r;
}

// Discovery over an empty range (127.83.5.x): the run ends after the listening, telling
// that no device was found.
CommandResult Batch(const std::string& seconds, Clock::duration* took = nullptr) {
    const auto start = Clock::now();
    auto r = RunCommand({testpaths::kCliBin, "batch", "--unicast", "127.83.5.2", "127.83.5.5",
                         "--interface", "127.83.5.1", "--seconds", seconds},
                        20s);
    if (took) *took = Clock::now() - start;
    return r;
}

TEST(CliScanSeconds, AFractionListensThatLongAfterTheLastRequest) {
    DeviceFleet fleet("127.83.4.2-127.83.4.4");
    // The shortest of a few runs: a loaded machine may slow one start-up, not all of them.
    // (A loaded machine may also slow a device past 0.3 s, so the list is read from the
    // longer run.)
    Clock::duration shortest = Clock::duration::max();
    for (int run = 0; run < 3; ++run) {
        Clock::duration took{};
        const auto brief = Scan("0.3", &took);
        ASSERT_EQ(brief.exitCode, 0) << brief.err;
        EXPECT_GE(took, 300ms);
        shortest = std::min(shortest, took);
    }
    // Not rounded up to a whole second.
    EXPECT_LT(shortest, 1000ms);
    Clock::duration longRun{};
    const auto longer = Scan("1.3", &longRun);
    ASSERT_EQ(longer.exitCode, 0) << longer.err;
    // A header line and the three devices.
    EXPECT_EQ(std::count(longer.out.begin(), longer.out.end(), '\n'), 4) << longer.out;
    // The start-up and the sweep, alike in both, drop out of the difference.
    EXPECT_GE(longRun, 1300ms);
    EXPECT_GT(longRun - shortest, 700ms);
}

// batch discovers as scan does and takes the same values.
class CliScanSecondsHelpTest : public ::testing::TestWithParam<std::string> {};

TEST_P(CliScanSecondsHelpTest, SaysFractionsAreAllowed) {
    const auto r = RunCommand({testpaths::kCliBin, GetParam(), "--help"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_NE(r.out.find("fractions allowed (e.g. 0.3; from 0.001 to 86400"), std::string::npos)
        << r.out;
}

INSTANTIATE_TEST_SUITE_P(Commands, CliScanSecondsHelpTest, ::testing::Values("scan", "batch"),
                         [](const auto& info) { return TestCaseName(info.param); });

TEST(CliScanSeconds, BatchTakesAFraction) {
    ScopedWorkDir dir;
    const auto r = RunCommand({testpaths::kCliBin, "batch", "--unicast", "127.83.4.1", "127.83.4.5",
                               "--interface", "127.83.4.1", "--seconds", "0.3"},
                              20s);
    // Nothing answered: the run itself refuses, not the command line.
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_EQ(r.err.find("--seconds"), std::string::npos) << r.err;
}

TEST(CliScanSeconds, BatchListensAFractionAsScanDoes) {
    Clock::duration shortest = Clock::duration::max();
    for (int run = 0; run < 3; ++run) {
        Clock::duration took{};
        const auto brief = Batch("0.3", &took);
        EXPECT_EQ(brief.exitCode, 1) << brief.err;
        EXPECT_EQ(brief.err, "Please Discover the Devices first.\n");
        EXPECT_GE(took, 300ms);
        shortest = std::min(shortest, took);
    }
    Clock::duration longRun{};
    const auto longer = Batch("1.3", &longRun);
    EXPECT_EQ(longer.exitCode, 1) << longer.err;
    // The second more is listened, not rounded away.
    EXPECT_GT(longRun - shortest, 700ms);
}

struct SecondsCase {
    std::string name;
    std::string seconds;
};

class CliScanSecondsRefusedTest
    : public ::testing::TestWithParam<std::tuple<std::string, SecondsCase>> {};

TEST_P(CliScanSecondsRefusedTest, IsAUsageErrorAndNothingIsSent) {
    ScopedWorkDir dir;
    const auto& [command, refused] = GetParam();
    const auto r = RunCommand({testpaths::kCliBin, command, "--unicast", "127.83.4.1", "127.83.4.5",
                               "--interface", "127.83.4.1", "--seconds", refused.seconds},
                              20s);
    EXPECT_EQ(r.exitCode, 64) << r.err;
    EXPECT_NE(r.err.find("--seconds"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(std::filesystem::exists("setup.ini"));
}

INSTANTIATE_TEST_SUITE_P(
    Values, CliScanSecondsRefusedTest,
    ::testing::Combine(
        ::testing::Values("scan", "batch"),
        ::testing::Values(SecondsCase{"Zero", "0"}, SecondsCase{"BelowAMillisecond", "0.0004"},
                          SecondsCase{"Negative", "-0.5"}, SecondsCase{"NotANumber", "nan"},
                          SecondsCase{"Infinite", "inf"}, SecondsCase{"OverADay", "86400.5"},
                          SecondsCase{"Text", "0.3s"})),
    [](const auto& info) {
        return TestCaseName(std::get<0>(info.param) + "_" + std::get<1>(info.param).name);
    });

}  // namespace
