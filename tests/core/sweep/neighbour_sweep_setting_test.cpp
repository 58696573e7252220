#include "sweep/neighbour_sweep_setting.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "discovery/scan_settings_store.h"
#include "support/temp_dir.h"
#include "support/test_case_name.h"

namespace {

struct RateCase {
    std::string name;
    std::optional<std::string> stored;  // nullopt: no key
    int expected;
};

class ArpRateSettingTest : public ::testing::TestWithParam<RateCase> {
protected:
    ScopedWorkDir m_dir;
};

TEST_P(ArpRateSettingTest, ReadsAsTheSweepTakesIt) {
    ProfileFile file = ProfileFile::SetupIni();
    if (GetParam().stored) {
        ASSERT_TRUE(file.writeString(kNeighbourSweepSection, kArpRateKey, *GetParam().stored));
    }
    EXPECT_EQ(ReadArpRateSetting(file), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Values, ArpRateSettingTest,
    ::testing::Values(RateCase{"Missing", std::nullopt, 0}, RateCase{"Given", "5000", 5000},
                      RateCase{"Lowest", "1", 1}, RateCase{"Highest", "500000", 500000},
                      RateCase{"Off", "-1", -1}, RateCase{"Zero", "0", 0},
                      RateCase{"AboveTheBound", "500001", 0}, RateCase{"OtherNegative", "-5", 0},
                      RateCase{"Text", "fast", 0}),
    [](const auto& info) { return TestCaseName(info.param.name); });

TEST(ArpRateSetting, TheScanSettingSaveLeavesIt) {
    ScopedWorkDir dir;
    ProfileFile file = ProfileFile::SetupIni();
    ASSERT_TRUE(file.writeString(kNeighbourSweepSection, kArpRateKey, "700"));
    ScanSettingsStore store(file);
    ScanSettings settings;
    settings.broadcast = 0;
    settings.unicast = 1;
    store.save(settings);
    EXPECT_EQ(ReadArpRateSetting(file), 700);
}

}  // namespace
