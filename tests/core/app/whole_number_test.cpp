#include "app/whole_number.h"

#include <gtest/gtest.h>

#include <climits>
#include <optional>
#include <string>

namespace {

struct WholeNumberCase {
    const char* name;
    std::string text;
    std::optional<long long> value;
};

class WholeNumberTest : public ::testing::TestWithParam<WholeNumberCase> {};

TEST_P(WholeNumberTest, ReadsTheWholeTextOrNothing) {
    EXPECT_EQ(ParseWholeNumber(GetParam().text), GetParam().value);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WholeNumberTest,
    ::testing::Values(WholeNumberCase{"Zero", "0", 0}, WholeNumberCase{"Plain", "3600", 3600},
                      WholeNumberCase{"Negative", "-61", -61},
                      WholeNumberCase{"LeadingZeros", "007", 7},
                      WholeNumberCase{"Int64Max", "9223372036854775807", LLONG_MAX},
                      WholeNumberCase{"Int64Min", "-9223372036854775808", LLONG_MIN},
                      WholeNumberCase{"Empty", "", std::nullopt},
                      WholeNumberCase{"SignOnly", "-", std::nullopt},
                      WholeNumberCase{"PlusSign", "+5", std::nullopt},
                      WholeNumberCase{"LeadingBlank", " 5", std::nullopt},
                      WholeNumberCase{"TrailingBlank", "5 ", std::nullopt},
                      WholeNumberCase{"TrailingText", "12abc", std::nullopt},
                      WholeNumberCase{"Fraction", "1.5", std::nullopt},
                      WholeNumberCase{"ZeroByteInside",
                                      std::string("12\0"
                                                  "3",
                                                  4),
                                      std::nullopt},
                      WholeNumberCase{"PastInt64", "9223372036854775808", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
