// The Fleet window's refresh as the settings file keeps it.

#include "watch/fleet_refresh_setting.h"

#include <gtest/gtest.h>

#include <string>

#include "discovery/scan_settings_store.h"
#include "support/temp_dir.h"
#include "support/test_case_name.h"

namespace {

struct ReadCase {
    std::string name;
    std::string section;  // the file's whole text
    bool on;
    int seconds;
};

class FleetRefreshRead : public ::testing::TestWithParam<ReadCase> {};

TEST_P(FleetRefreshRead, TakesWhatTheFileSays) {
    ScopedWorkDir dir;
    ScopedWorkDir::writeFile(dir.root() / "setup.ini", GetParam().section);
    const FleetRefreshSetting setting =
        ReadFleetRefreshSetting(ProfileFile((dir.root() / "setup.ini").string()));
    EXPECT_EQ(setting.on, GetParam().on);
    EXPECT_EQ(setting.seconds, GetParam().seconds);
}

INSTANTIATE_TEST_SUITE_P(
    Files, FleetRefreshRead,
    ::testing::Values(
        ReadCase{"no file section", "[Scan Setting]\r\nbroadcast=1\r\n", false, 30},
        ReadCase{"on", "[Fleet Window]\r\nRefresh=1\r\nRefreshSeconds=5\r\n", true, 5},
        ReadCase{"off", "[Fleet Window]\r\nRefresh=0\r\nRefreshSeconds=60\r\n", false, 60},
        ReadCase{"only one is on", "[Fleet Window]\r\nRefresh=2\r\n", false, 30},
        ReadCase{"below the least", "[Fleet Window]\r\nRefresh=1\r\nRefreshSeconds=1\r\n", true, 5},
        ReadCase{"beyond the most", "[fleet window]\nrefresh=1\nrefreshseconds=86400\n", true,
                 3600},
        ReadCase{"negative", "[Fleet Window]\r\nRefreshSeconds=-30\r\n", false, 5},
        ReadCase{"not a number", "[Fleet Window]\r\nRefresh=1\r\nRefreshSeconds=soon\r\n", true,
                 30}),
    [](const auto& info) { return TestCaseName(info.param.name); });

TEST(FleetRefreshWrite, ComesBackAndOutlivesTheScanSettingSave) {
    ScopedWorkDir dir;
    ProfileFile file((dir.root() / "setup.ini").string());
    ASSERT_TRUE(WriteFleetRefreshSetting(file, {true, 4000}));
    // The Scan Setting dialog rewrites its own section whole; this one stays.
    ScanSettings scan;
    scan.broadcast = 0;
    scan.unicast = 1;
    scan.StartIP = "10.0.0.1";
    scan.EndIP = "10.0.0.9";
    scan.LOCALIP_INTERFACE = "10.0.0.100";
    ScanSettingsStore(file).save(scan);
    const FleetRefreshSetting read = ReadFleetRefreshSetting(file);
    EXPECT_TRUE(read.on);
    EXPECT_EQ(read.seconds, 3600);
    EXPECT_EQ(file.readString("Fleet Window", "RefreshSeconds", "", 32), "3600");

    ASSERT_TRUE(WriteFleetRefreshSetting(file, {false, 5}));
    EXPECT_FALSE(ReadFleetRefreshSetting(file).on);
    EXPECT_EQ(ReadFleetRefreshSetting(file).seconds, 5);
}

}  // namespace
