#include "app/cidr_range.h"

#include <gtest/gtest.h>

#include "support/test_case_name.h"

namespace {

struct CidrCase {
    std::string text;
    std::string start;  // "" when refused
    std::string end;
};

class CidrRange : public ::testing::TestWithParam<CidrCase> {};

TEST_P(CidrRange, GivesTheHostAddresses) {
    const auto range = ParseCidrRange(GetParam().text);
    if (GetParam().start.empty()) {
        EXPECT_FALSE(range);
        return;
    }
    ASSERT_TRUE(range);
    EXPECT_EQ(NumberToAddress(range->start()), GetParam().start);
    EXPECT_EQ(NumberToAddress(range->end()), GetParam().end);
}

INSTANTIATE_TEST_SUITE_P(
    Blocks, CidrRange,
    ::testing::Values(CidrCase{"10.0.0.0/24", "10.0.0.1", "10.0.0.254"},
                      CidrCase{"10.0.0.77/24", "10.0.0.1", "10.0.0.254"},
                      CidrCase{"192.168.4.0/22", "192.168.4.1", "192.168.7.254"},
                      CidrCase{"10.1.2.4/30", "10.1.2.5", "10.1.2.6"},
                      CidrCase{"10.1.2.4/31", "10.1.2.4", "10.1.2.5"},
                      CidrCase{"10.1.2.4/32", "10.1.2.4", "10.1.2.4"},
                      CidrCase{"0.0.0.0/0", "0.0.0.1", "255.255.255.254"},
                      CidrCase{"255.255.255.0/24", "255.255.255.1", "255.255.255.254"},
                      CidrCase{"10.0.0.0/33", "", ""}, CidrCase{"10.0.0.0/", "", ""},
                      CidrCase{"10.0.0.0", "", ""}, CidrCase{"10.0.0/24", "", ""},
                      CidrCase{"10.0.0.0/2a", "", ""}, CidrCase{"10.0.0.0/-1", "", ""},
                      CidrCase{"10.0.0.0/024", "", ""}),
    [](const auto& info) { return TestCaseName(info.param.text); });

}  // namespace
