// The lines of the helper's ARP job as the sweep reads them: an "unknown" line is taken
// only in its exact form, never mistaken for an answer, and an answer never for it.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "probe/arp_helper_protocol.h"
#include "support/test_case_name.h"

namespace {

TEST(ArpUnknownLine, ReadsBackWhatTheJobWrites) {
    for (const std::uint32_t address : {0x0A010007u, 0xC0A80101u, 0x00000000u, 0xFFFFFFFEu}) {
        const std::string line = FormatArpUnknown(address);
        EXPECT_EQ(ParseArpUnknown(line), address) << line;
        EXPECT_FALSE(ParseArpAnswer(line)) << line;
    }
    EXPECT_EQ(FormatArpUnknown(0x0A010007u), "unknown 10.1.0.7");
}

struct LineCase {
    std::string name;
    std::string line;
};

class ArpUnknownRefusal : public ::testing::TestWithParam<LineCase> {};

TEST_P(ArpUnknownRefusal, IsNoUnknownLine) {
    EXPECT_EQ(ParseArpUnknown(GetParam().line), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, ArpUnknownRefusal,
    ::testing::Values(
        LineCase{"Answer", "10.1.0.7 02:00:0a:01:00:07"}, LineCase{"WordAlone", "unknown"},
        LineCase{"WordAndSpace", "unknown "}, LineCase{"TwoSpaces", "unknown  10.1.0.7"},
        LineCase{"TrailingSpace", "unknown 10.1.0.7 "}, LineCase{"CapitalWord", "Unknown 10.1.0.7"},
        LineCase{"LeadingZero", "unknown 10.1.0.07"}, LineCase{"ShortAddress", "unknown 10.1.7"},
        LineCase{"WithMac", "unknown 10.1.0.7 02:00:0a:01:00:07"}, LineCase{"Done", "done"}),
    [](const auto& info) { return TestCaseName(info.param.name); });

}  // namespace
