// korvadesk-cli scan --seconds with fractions, against stand-in devices on loopback
// (127.83.4.x): the listening after the sweep's last request is as long as asked. batch
// discovers as scan does and takes the same values.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "support/device_fleet.h"
#include "support/net_namespace.h"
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

TEST(CliScanSeconds, HelpSaysFractionsAreAllowed) {
    for (const char* command : {"scan", "batch"}) {
        const auto r = RunCommand({testpaths::kCliBin, command, "--help"});
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_NE(r.out.find("fractions allowed (e.g. 0.3"), std::string::npos) << r.out;
    }
}

struct SecondsCase {
    std::string name;
    std::string seconds;
};

class CliScanSecondsRefusedTest : public ::testing::TestWithParam<SecondsCase> {};

TEST_P(CliScanSecondsRefusedTest, IsAUsageErrorAndNothingIsSent) {
    for (const auto& r : {Scan(GetParam().seconds), Batch(GetParam().seconds)}) {
        EXPECT_EQ(r.exitCode, 64) << r.err;
        EXPECT_NE(r.err.find("--seconds"), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Values, CliScanSecondsRefusedTest,
    ::testing::Values(SecondsCase{"Zero", "0"}, SecondsCase{"BelowAMillisecond", "0.0004"},
                      SecondsCase{"Negative", "-0.5"}, SecondsCase{"NotANumber", "nan"},
                      SecondsCase{"Infinite", "inf"}, SecondsCase{"OverADay", "86400.5"},
                      SecondsCase{"Text", "0.3s"}),
    [](const auto& info) { return TestCaseName(info.param.name); });

}  // namespace
