#include "app/leading_int.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

namespace {

struct LeadingIntCase {
    const char* name;
    std::string text;
    int clamped;
    int wrapped;
    int digitsOnly;  // no blanks, no sign
};

class LeadingIntTest : public ::testing::TestWithParam<LeadingIntCase> {};

TEST_P(LeadingIntTest, ClampsOrWrapsOnlyBeyondTheIntRange) {
    const LeadingIntCase& c = GetParam();
    EXPECT_EQ(LeadingIntClamped(c.text), c.clamped);
    EXPECT_EQ(LeadingIntWrapped(c.text), c.wrapped);
    EXPECT_EQ(LeadingDigitsClamped(c.text), c.digitsOnly);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LeadingIntTest,
    ::testing::Values(
        LeadingIntCase{"Plain", "42", 42, 42, 42}, LeadingIntCase{"Empty", "", 0, 0, 0},
        LeadingIntCase{"Letters", "abc", 0, 0, 0}, LeadingIntCase{"SignOnly", "-", 0, 0, 0},
        LeadingIntCase{"TrailingText", "12abc", 12, 12, 12},
        LeadingIntCase{"EveryCSpace", " \t\n\v\f\r+7", 7, 7, 0},
        LeadingIntCase{"Negative", "-61", -61, -61, 0},
        LeadingIntCase{"BlankAfterSign", "- 5", 0, 0, 0},
        LeadingIntCase{"StopsAtZeroByte",
                       std::string("12\0"
                                   "3",
                                   4),
                       12, 12, 12},
        LeadingIntCase{"IntMax", "2147483647", INT_MAX, INT_MAX, INT_MAX},
        LeadingIntCase{"IntMin", "-2147483648", INT_MIN, INT_MIN, 0},
        LeadingIntCase{"OnePastIntMax", "2147483648", INT_MAX, INT_MIN, INT_MAX},
        LeadingIntCase{"Unsigned32Max", "4294967295", INT_MAX, -1, INT_MAX},
        LeadingIntCase{"Huge", "99999999999999999999", INT_MAX, 1661992959, INT_MAX},
        LeadingIntCase{"HugeNegative", "-99999999999999999999", INT_MIN, -1661992959, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LeadingIntTest, ScanGivesThePartsAndWhereTheDigitsEnd) {
    const LeadingDigits scan = ScanLeadingDigits("10. -20.x", 3);
    EXPECT_TRUE(scan.negative);
    EXPECT_EQ(scan.digits, "20");
    EXPECT_EQ(scan.end, 7u);
    const LeadingDigits none = ScanLeadingDigits("1.x", 2);
    EXPECT_TRUE(none.digits.empty());
    EXPECT_EQ(none.end, 2u);
}

TEST(LeadingIntTest, OnlyTheGivenBlanksAreSkipped) {
    EXPECT_EQ(LeadingIntWrapped("\v5", " \t\r\n"), 0);
    EXPECT_EQ(LeadingIntWrapped("\r\n 5", " \t\r\n"), 5);
    EXPECT_EQ(LeadingIntWrapped("\v5"), 5);
}

}  // namespace
