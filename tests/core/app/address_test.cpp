#include "app/address.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace {

struct NumberCase {
    const char* name;
    const char* text;
    std::uint32_t number;
};

class AddressToNumberTest : public ::testing::TestWithParam<NumberCase> {};

TEST_P(AddressToNumberTest, ParsesLikeTheSocketsLibrary) {
    EXPECT_EQ(AddressToNumber(GetParam().text), GetParam().number) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(Cases, AddressToNumberTest,
                         ::testing::Values(NumberCase{"Plain", "10.0.0.1", 167772161u},
                                           NumberCase{"Private", "192.168.1.20", 3232235796u},
                                           NumberCase{"AllZero", "0.0.0.0", 0u},
                                           NumberCase{"AllOnes", "255.255.255.255", 4294967295u},
                                           NumberCase{"Word", "error", 4294967295u},
                                           NumberCase{"Empty", "", 4294967295u},
                                           NumberCase{"OctetOver255", "1.2.3.256", 4294967295u},
                                           NumberCase{"FivePieces", "1.2.3.4.5", 4294967295u},
                                           NumberCase{"Letter", "1.2.3.x", 4294967295u},
                                           // Classic shorthand forms are still addresses.
                                           NumberCase{"ShortForm", "10.1", 0x0A000001u},
                                           NumberCase{"HexShortForm", "0x7f.1", 0x7F000001u}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(AddressTest, NumberToAddressWritesDottedDecimal) {
    EXPECT_EQ(NumberToAddress(167772161u), "10.0.0.1");
    EXPECT_EQ(NumberToAddress(3232235796u), "192.168.1.20");
    EXPECT_EQ(NumberToAddress(0u), "0.0.0.0");
    EXPECT_EQ(NumberToAddress(4294967295u), "255.255.255.255");
    for (std::uint32_t n : {1u, 0x7F000001u, 0xC0A80100u, 0xFFFFFFFEu})
        EXPECT_EQ(AddressToNumber(NumberToAddress(n)), n);
}

TEST(AddressTest, OctetsToAddressHasNoLeadingZeros) {
    EXPECT_EQ(OctetsToAddress(192, 168, 1, 5), "192.168.1.5");
    EXPECT_EQ(OctetsToAddress(10, 0, 0, 0), "10.0.0.0");
}

struct OctetsCase {
    const char* name;
    const char* text;
    std::optional<Octets> octets;
};

class AddressToOctetsTest : public ::testing::TestWithParam<OctetsCase> {};

TEST_P(AddressToOctetsTest, ReadsEachPieceModulo256) {
    EXPECT_EQ(AddressToOctets(GetParam().text), GetParam().octets) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AddressToOctetsTest,
    ::testing::Values(OctetsCase{"Word", "error", std::nullopt},
                      OctetsCase{"Over255Wraps", "192.168.1.300", Octets{192, 168, 1, 44}},
                      OctetsCase{"Plain", "10.0.0.1", Octets{10, 0, 0, 1}},
                      OctetsCase{"BlanksAndSigns", " 1. 2.+3.-1", Octets{1, 2, 3, 255}},
                      OctetsCase{"TwoPieces", "1.2", Octets{1, 2, 0, 0}},
                      OctetsCase{"Empty", "", Octets{0, 0, 0, 0}},
                      OctetsCase{"Letters", "a.b.c.d", Octets{0, 0, 0, 0}},
                      OctetsCase{"FivePieces", "1.2.3.4.5", Octets{1, 2, 3, 4}},
                      OctetsCase{"TrailingLetters", "12x.7y.8.9z", Octets{12, 7, 8, 9}},
                      OctetsCase{"HugeClamped", "99999999999.0.0.0", Octets{255, 0, 0, 0}},
                      OctetsCase{"CapitalWord", "Error", Octets{0, 0, 0, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

std::vector<std::string> Walk(const char* start, const char* end, std::size_t limit = 100) {
    std::vector<std::string> seen;
    AddressRange(AddressToNumber(start), AddressToNumber(end)).forEach([&](std::uint32_t n) {
        seen.push_back(NumberToAddress(n));
        return seen.size() < limit;
    });
    return seen;
}

TEST(AddressRangeTest, RunsAcrossOctetBoundaries) {
    AddressRange range(AddressToNumber("192.168.1.250"), AddressToNumber("192.168.2.5"));
    EXPECT_EQ(range.size(), 12);
    EXPECT_FALSE(range.empty());
    auto seen = Walk("192.168.1.250", "192.168.2.5");
    ASSERT_EQ(seen.size(), 12u);
    EXPECT_EQ(seen.front(), "192.168.1.250");
    EXPECT_EQ(seen[5], "192.168.1.255");
    EXPECT_EQ(seen[6], "192.168.2.0");
    EXPECT_EQ(seen.back(), "192.168.2.5");
}

TEST(AddressRangeTest, StartAboveEndHoldsNothing) {
    AddressRange range(AddressToNumber("10.0.0.9"), AddressToNumber("10.0.0.3"));
    EXPECT_EQ(range.size(), -5);
    EXPECT_TRUE(range.empty());
    EXPECT_TRUE(Walk("10.0.0.9", "10.0.0.3").empty());
}

TEST(AddressRangeTest, EndingAtTheTopStopsWithoutWrapping) {
    auto seen = Walk("255.255.255.253", "255.255.255.255");
    EXPECT_EQ(seen,
              (std::vector<std::string>{"255.255.255.253", "255.255.255.254", "255.255.255.255"}));
    EXPECT_EQ(Walk("255.255.255.255", "255.255.255.255"),
              std::vector<std::string>{"255.255.255.255"});
    EXPECT_EQ(AddressRange(0u, 0xFFFFFFFFu).size(), 4294967296LL);
}

TEST(AddressRangeTest, SingleAddressAndEarlyStop) {
    EXPECT_EQ(Walk("10.0.0.1", "10.0.0.1"), std::vector<std::string>{"10.0.0.1"});
    EXPECT_EQ(Walk("10.0.0.1", "10.0.0.9", 2).size(), 2u);
}

}  // namespace
