#include "discovery/device_info.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Element(std::uint16_t type, const Bytes& value) {
    Bytes out;
    out.reserve(4 + value.size());
    for (std::size_t word : {std::size_t{type}, value.size()}) {
        out.push_back(std::uint8_t(word >> 8));
        out.push_back(std::uint8_t(word));
    }
    out.insert(out.end(), value.begin(), value.end());
    return out;
}

Bytes Text(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

DeviceInfo Decode(const Bytes& payload) {
    return DecodeDeviceInfo(payload.data(), payload.size());
}

template <std::size_t Width>
bool AllZero(const char (&field)[Width]) {
    for (char c : field)
        if (c != 0) return false;
    return true;
}

bool RecordIsEmpty(const DeviceInfo& info) {
    static const DeviceInfo empty;
    return std::memcmp(&info, &empty, sizeof info) == 0;
}

// The text a field holds; also checks the zero padding after it.
template <std::size_t Width>
std::string FieldText(const char (&field)[Width]) {
    std::size_t n = strnlen(field, Width);
    EXPECT_LT(n, Width) << "not zero-terminated";
    for (std::size_t i = n; i < Width; ++i) EXPECT_EQ(field[i], 0) << "padding at " << i;
    return std::string(field, n);
}

struct FieldCase {
    const char* name;
    std::uint16_t type;
    Bytes value;
    std::string expected;
};

std::string FieldOf(const DeviceInfo& info, std::uint16_t type) {
    switch (type) {
        case 0:
            return FieldText(info.serial_number);
        case 1:
            return FieldText(info.model);
        case 2:
            return FieldText(info.product_type);
        case 3:
            return FieldText(info.description);
        case 4:
            return FieldText(info.sw_version);
        case 5:
            return FieldText(info.hw_version);
        case 6:
            return FieldText(info.mac_address);
        case 7:
            return FieldText(info.elem7_number);
        case 8:
            return FieldText(info.elem8_address);
        case 9:
            return FieldText(info.elem9_address);
        case 10:
            return FieldText(info.network_mode);
        case 11:
            return FieldText(info.elem11_text);
        case 12:
            return FieldText(info.up_time);
        case 13:
            return FieldText(info.elem13_number);
        case 14:
            return FieldText(info.elem14_number);
        case 15:
            return FieldText(info.elem15_pair);
    }
    ADD_FAILURE() << "no field for type " << type;
    return {};
}

class DecodeFieldTest : public ::testing::TestWithParam<FieldCase> {};

// Each case goes after a model element, so the type-6-first rule never applies.
TEST_P(DecodeFieldTest, StoresElementAsItsFieldSays) {
    const FieldCase& c = GetParam();
    DeviceInfo info = Decode(Join({Element(1, Text("M")), Element(c.type, c.value)}));
    EXPECT_EQ(FieldOf(info, c.type), c.expected);
    EXPECT_EQ(info.index, 0);
    EXPECT_TRUE(AllZero(info.ip_address));
}

const std::string k40(40, 'A');
const std::string k70(70, 'S');

INSTANTIATE_TEST_SUITE_P(
    Cases, DecodeFieldTest,
    ::testing::Values(
        FieldCase{"Serial", 0, Text("SN123"), "SN123"},
        FieldCase{"SerialCutTo63", 0, Text(k70), std::string(63, 'S')},
        FieldCase{"ProductType", 2, Text("KV-100"), "KV-100"},
        FieldCase{"Description", 3, Text("Lobby AP"), "Lobby AP"},
        FieldCase{"SwVersion", 4, Text("V1.2.3"), "V1.2.3"},
        FieldCase{"HwVersion", 5, Text("HW2"), "HW2"},
        FieldCase{"NetworkMode", 10, Text("DHCP"), "DHCP"},
        FieldCase{"Elem11", 11, Text("x y"), "x y"},
        FieldCase{"TextStopsAtZero", 3, Bytes{'a', 'b', 'c', 'd', 'e', 0, 'f', 'g'}, "abcde"},
        FieldCase{"EmptyText", 4, Bytes{}, ""},
        FieldCase{"HighBytesKept", 3, Bytes{0xC3, 0xA9, 0xFF}, "\xC3\xA9\xFF"},
        FieldCase{"Mac", 6, Bytes{0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}, "00-1A-2B-3C-4D-5E"},
        FieldCase{"MacExtraBytesIgnored", 6, Bytes{0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 1, 2},
                  "AA-BB-CC-DD-EE-FF"},
        FieldCase{"MacTooShortStaysEmpty", 6, Bytes{1, 2, 3, 4, 5}, ""},
        FieldCase{"Elem7", 7, Bytes{255}, "255"}, FieldCase{"Elem7TooShort", 7, Bytes{}, ""},
        FieldCase{"Elem8", 8, Bytes{0xC0, 0xA8, 0x01, 0x0A}, "192.168.1.10"},
        FieldCase{"Elem8TooShort", 8, Bytes{0xC0, 0xA8, 0x01}, ""},
        FieldCase{"Elem9", 9, Bytes{10, 0, 0, 1, 99}, "10.0.0.1"},
        FieldCase{"UpTime", 12, Bytes{0x00, 0x01, 0x51, 0x80}, "86400"},
        FieldCase{"UpTimeHighBitReadsNegative", 12, Bytes{0x80, 0x00, 0x00, 0x00}, "-2147483648"},
        FieldCase{"UpTimeAllOnes", 12, Bytes{0xFF, 0xFF, 0xFF, 0xFF}, "-1"},
        FieldCase{"UpTimeTooShort", 12, Bytes{0, 1, 2}, ""},
        FieldCase{"Elem13", 13, Bytes{200}, "200"}, FieldCase{"Elem14", 14, Bytes{0, 7}, "0"},
        FieldCase{"Elem15", 15, Bytes{0x01, 0x00, 0x00, 0x02, 0x01, 0x00}, "1|258"},
        FieldCase{"Elem15Max", 15, Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, "16777215|16777215"},
        FieldCase{"Elem15TooShort", 15, Bytes{1, 0, 0, 2, 1}, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DecodeDeviceInfoTest, ModelCutTo31Characters) {
    DeviceInfo info = Decode(Element(1, Text(k40)));
    EXPECT_EQ(FieldText(info.model), k40.substr(0, 31));
}

TEST(DecodeDeviceInfoTest, FirstElementMac6GivesEmptyRecord) {
    Bytes payload = Join({Element(6, Bytes{0, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}),
                          Element(1, Text("Model")), Element(2, Text("Type"))});
    EXPECT_TRUE(RecordIsEmpty(Decode(payload)));
    // Only the very first element counts for that rule.
    DeviceInfo later = Decode(
        Join({Element(1, Text("Model")), Element(6, Bytes{0, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E})}));
    EXPECT_EQ(FieldText(later.model), "Model");
    EXPECT_EQ(FieldText(later.mac_address), "00-1A-2B-3C-4D-5E");
    // A first type 6 of another length is decoded as usual.
    DeviceInfo longer =
        Decode(Join({Element(6, Bytes{1, 2, 3, 4, 5, 6, 7}), Element(1, Text("M"))}));
    EXPECT_EQ(FieldText(longer.mac_address), "01-02-03-04-05-06");
    EXPECT_EQ(FieldText(longer.model), "M");
}

TEST(DecodeDeviceInfoTest, EmptyAndTinyPayloadsGiveEmptyRecord) {
    EXPECT_TRUE(RecordIsEmpty(DecodeDeviceInfo(nullptr, 0)));
    for (std::size_t n = 0; n < 4; ++n) {
        Bytes payload(n, 0x01);
        EXPECT_TRUE(RecordIsEmpty(Decode(payload))) << n;
    }
}

TEST(DecodeDeviceInfoTest, OnlyFirst17ElementsAreLookedAt) {
    // 16 skipped elements of unknown types, then the model as 17th, then 3 more.
    Bytes payload;
    for (int i = 0; i < 16; ++i) payload = Join({payload, Element(100 + i, Text("z"))});
    payload = Join({payload, Element(1, Text("Seventeenth")), Element(2, Text("Eighteenth")),
                    Element(3, Text("Nineteenth")), Element(4, Text("Twentieth"))});
    DeviceInfo info = Decode(payload);
    EXPECT_EQ(FieldText(info.model), "Seventeenth");
    EXPECT_EQ(FieldText(info.product_type), "");
    EXPECT_EQ(FieldText(info.description), "");
    EXPECT_EQ(FieldText(info.sw_version), "");
}

TEST(DecodeDeviceInfoTest, OverlongLastElementIsIgnoredWithEverythingAfter) {
    Bytes good = Join({Element(1, Text("Model")), Element(12, Bytes{0, 0, 0, 60})});
    Bytes bad = Element(2, Text("Type"));
    bad[3] = 50;  // claims 50 bytes, has 4
    DeviceInfo info = Decode(Join({good, bad}));
    EXPECT_EQ(FieldText(info.model), "Model");
    EXPECT_EQ(FieldText(info.up_time), "60");
    EXPECT_EQ(FieldText(info.product_type), "");
    // Exactly filling the datagram is fine; one byte short is not.
    Bytes exact = Join({good, Element(2, Text("Type"))});
    EXPECT_EQ(FieldText(Decode(exact).product_type), "Type");
    exact.pop_back();
    EXPECT_EQ(FieldText(Decode(exact).product_type), "");
    // Trailing bytes too few for a header are ignored.
    Bytes trailing = Join({good, Bytes{0, 2, 0}});
    EXPECT_EQ(FieldText(Decode(trailing).model), "Model");
}

TEST(DecodeDeviceInfoTest, HugeLengthDoesNotReadPastTheDatagram) {
    Bytes payload = Join({Element(1, Text("Model")), Bytes{0x00, 0x03, 0xFF, 0xFF, 'x'}});
    DeviceInfo info = Decode(payload);
    EXPECT_EQ(FieldText(info.model), "Model");
    EXPECT_EQ(FieldText(info.description), "");
}

TEST(DecodeDeviceInfoTest, RepeatedElementLeavesNoTailOfTheEarlierOne) {
    DeviceInfo info = Decode(Join({Element(1, Text("LongerModel")), Element(1, Text("AB"))}));
    EXPECT_EQ(FieldText(info.model), "AB");
}

TEST(DecodeDeviceInfoTest, FullReplyFillsEveryField) {
    Bytes payload =
        Join({Element(1, Text("KD-200")), Element(8, Bytes{192, 168, 1, 10}),
              Element(6, Bytes{0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}), Element(3, Text("Desk")),
              Element(5, Text("H1")), Element(0, Text("S0001")), Element(2, Text("PT1")),
              Element(4, Text("V2")), Element(7, Bytes{3}), Element(9, Bytes{255, 255, 255, 0}),
              Element(10, Text("Static")), Element(11, Text("e11")), Element(13, Bytes{13}),
              Element(14, Bytes{14}), Element(15, Bytes{1, 0, 0, 2, 1, 0}),
              Element(12, Bytes{0, 1, 0x51, 0x80})});
    DeviceInfo info = Decode(payload);
    EXPECT_EQ(FieldText(info.model), "KD-200");
    EXPECT_EQ(FieldText(info.elem8_address), "192.168.1.10");
    EXPECT_EQ(FieldText(info.mac_address), "00-1A-2B-3C-4D-5E");
    EXPECT_EQ(FieldText(info.description), "Desk");
    EXPECT_EQ(FieldText(info.hw_version), "H1");
    EXPECT_EQ(FieldText(info.serial_number), "S0001");
    EXPECT_EQ(FieldText(info.product_type), "PT1");
    EXPECT_EQ(FieldText(info.sw_version), "V2");
    EXPECT_EQ(FieldText(info.elem7_number), "3");
    EXPECT_EQ(FieldText(info.elem9_address), "255.255.255.0");
    EXPECT_EQ(FieldText(info.network_mode), "Static");
    EXPECT_EQ(FieldText(info.elem11_text), "e11");
    EXPECT_EQ(FieldText(info.elem13_number), "13");
    EXPECT_EQ(FieldText(info.elem14_number), "14");
    EXPECT_EQ(FieldText(info.elem15_pair), "1|258");
    EXPECT_EQ(FieldText(info.up_time), "86400");
    EXPECT_EQ(info.index, 0);
    EXPECT_TRUE(AllZero(info.ip_address));
}

}  // namespace
