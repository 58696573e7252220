#include "app/address_block.h"

#include <gtest/gtest.h>

#include <string>

#include "support/test_case_name.h"

namespace {

struct HostsCase {
    const char* name;
    const char* block;
    const char* first;
    const char* last;
    std::int64_t count;
};

class AddressBlockHostsTest : public ::testing::TestWithParam<HostsCase> {};

TEST_P(AddressBlockHostsTest, StandsForItsHostAddresses) {
    const HostsCase& c = GetParam();
    const std::optional<AddressBlock> block = AddressBlock::Parse(c.block);
    ASSERT_TRUE(block) << c.block;
    const AddressRange hosts = block->hosts();
    EXPECT_EQ(NumberToAddress(hosts.start()), c.first);
    EXPECT_EQ(NumberToAddress(hosts.end()), c.last);
    EXPECT_EQ(hosts.size(), c.count);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AddressBlockHostsTest,
    ::testing::Values(
        HostsCase{"Slash24", "10.0.0.0/24", "10.0.0.1", "10.0.0.254", 254},
        HostsCase{"Slash30", "192.168.7.8/30", "192.168.7.9", "192.168.7.10", 2},
        // A point-to-point link: both addresses are hosts.
        HostsCase{"Slash31", "10.1.2.6/31", "10.1.2.6", "10.1.2.7", 2},
        HostsCase{"Slash32", "127.83.0.9/32", "127.83.0.9", "127.83.0.9", 1},
        HostsCase{"Slash22", "192.168.4.0/22", "192.168.4.1", "192.168.7.254", 1022},
        HostsCase{"Slash16", "172.16.0.0/16", "172.16.0.1", "172.16.255.254", 65534},
        HostsCase{"TopOfTheSpace", "255.255.255.0/24", "255.255.255.1", "255.255.255.254", 254},
        HostsCase{"LastAddressAlone", "255.255.255.255/32", "255.255.255.255", "255.255.255.255",
                  1},
        HostsCase{"LastPair", "255.255.255.254/31", "255.255.255.254", "255.255.255.255", 2},
        HostsCase{"Slash1", "128.0.0.0/1", "128.0.0.1", "255.255.255.254", 2147483646},
        HostsCase{"Everything", "0.0.0.0/0", "0.0.0.1", "255.255.255.254", 4294967294}),
    [](const auto& info) { return TestCaseName(info.param.name); });

struct RefusalCase {
    const char* name;
    const char* text;
    std::string message;
};

class AddressBlockRefusalTest : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(AddressBlockRefusalTest, IsNoBlockAndSaysWhy) {
    const RefusalCase& c = GetParam();
    EXPECT_FALSE(AddressBlock::Parse(c.text)) << c.text;
    EXPECT_EQ(AddressBlockRefusal(c.text), c.message);
}

RefusalCase NotABlock(const char* name, const char* text) {
    return {name, text,
            std::string("not an IPv4 address block (ADDRESS/LENGTH, length 0 to 32): ") + text};
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AddressBlockRefusalTest,
    ::testing::Values(
        RefusalCase{"HostBitsSet", "10.0.0.5/24", "10.0.0.5/24 has host bits set: 10.0.0.0/24"},
        RefusalCase{"HostBitOfASlash31", "10.1.2.7/31",
                    "10.1.2.7/31 has host bits set: 10.1.2.6/31"},
        RefusalCase{"AnyHostBitOfSlash0", "0.0.0.1/0", "0.0.0.1/0 has host bits set: 0.0.0.0/0"},
        NotABlock("NoLength", "10.0.0.0"), NotABlock("EmptyLength", "10.0.0.0/"),
        NotABlock("LengthOver32", "10.0.0.0/33"), NotABlock("LeadingZero", "10.0.0.0/024"),
        NotABlock("Signed", "10.0.0.0/+8"), NotABlock("Negative", "10.0.0.0/-1"),
        NotABlock("LetterInLength", "10.0.0.0/2a"), NotABlock("TrailingText", "10.0.0.0/24x"),
        // The short and octal forms that inet_aton would take are no blocks.
        NotABlock("ShortForm", "10.1/16"), NotABlock("OctalOctet", "010.0.0.0/8"),
        NotABlock("OctetOver255", "10.0.256.0/24"), NotABlock("TwoSlashes", "10.0.0.0/8/8"),
        NotABlock("Empty", "")),
    [](const auto& info) { return TestCaseName(info.param.name); });

TEST(AddressBlockTest, KeepsTheNetworkAndTheLength) {
    const std::optional<AddressBlock> block = AddressBlock::Parse("192.168.16.0/20");
    ASSERT_TRUE(block);
    EXPECT_EQ(NumberToAddress(block->network), "192.168.16.0");
    EXPECT_EQ(block->prefixLength, 20);
}

}  // namespace
