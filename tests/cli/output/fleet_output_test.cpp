#include "output/fleet_output.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/profile_file.h"
#include "inventory/store_time_text.h"
#include "output/cli_output.h"
#include "output/device_output.h"
#include "support/temp_dir.h"

namespace {

using Json = nlohmann::ordered_json;

template <std::size_t N>
void Put(char (&field)[N], const std::string& text) {
    std::memset(field, 0, N);
    std::memcpy(field, text.data(), std::min(N, text.size()));
}

// The list as the JSON library lays it out: the form the command printed before it wrote
// as it went, and must still print byte for byte.
std::string LibraryInventoryJson(const std::vector<InventoryRow>& rows) {
    Json list = Json::array();
    for (const InventoryRow& row : rows) {
        const StoredDevice& d = *row.device;
        Json object = Json::object();
        object["state"] = StoredStateName(d.state);
        object["first_seen"] = FormatStoreTime(d.firstSeen);
        object["last_seen"] = FormatStoreTime(d.lastSeen);
        object["offline_since"] =
            d.state == StoredState::Offline ? Json(FormatStoreTime(d.offlineSince)) : Json(nullptr);
        object["key"] = d.key;
        object["keyed_by_address"] = d.keyedByAddress;
        object["expected_sw_version"] = row.configured() ? Json(row.expectedVersion) : Json(nullptr);
        object["outdated"] = row.outdated();
        object["device"] = DeviceJson(d.identity);
        object["site"] = d.site;
        list.push_back(object);
    }
    return JsonDocument(list);
}

class FleetOutputTest : public ::testing::Test {
protected:
    ProfileFile Setup(const std::string& text) {
        const std::string path = (m_dir.root() / "setup.ini").string();
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
        return ProfileFile(path);
    }

    ScopedWorkDir m_dir;
};

// Devices that send everything a hostile one can: each text field full to its last byte
// (no zero), quotes, controls, bytes that are not UTF-8, SQL; numbers that are not numbers,
// out of range, or pairs with a half missing.
std::vector<StoredDevice> HostileDevices() {
    const std::vector<std::string> texts = {
        "plain",
        "\"quoted\\\" \\u0000",
        std::string("nul\0after", 9),
        "\x01\x1B[31m\x7F\b\f\n\r\t",
        "caf\xE9 \xC3\xA9 \xE2\x82 \xF0\x9F\x98\x80 \xED\xA0\x80 \xC0\xAF \xFF",
        "'); DROP TABLE devices;--",
        std::string(64, 'Z'),
        "",
    };
    const std::vector<std::string> numbers = {"123", "-5", "007", "abc", "", "99999999999999999999",
                                              "-9223372036854775808", "1 2"};
    const std::vector<std::string> pairs = {"1|258", "1|", "|2", "x|2", "", "3|4|5", "-1|-2", "\xFF|1"};
    std::vector<StoredDevice> devices;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        StoredDevice d;
        const std::string& t = texts[i];
        d.key = t.empty() ? "10.0.0." + std::to_string(i) : t;
        d.keyedByAddress = i % 2 == 0;
        d.site = t;
        d.firstSeen = 1700000000 + static_cast<StoreTime>(i);
        d.lastSeen = d.firstSeen + 60;
        d.state = static_cast<StoredState>(i % 3);
        d.offlineSince = d.state == StoredState::Offline ? d.lastSeen : 0;
        d.identity.index = static_cast<std::int16_t>(i == 3 ? -32768 : i * 1000);
        for (char* field : {d.identity.ip_address, d.identity.model, d.identity.elem8_address,
                            d.identity.mac_address, d.identity.description, d.identity.hw_version,
                            d.identity.elem9_address, d.identity.network_mode,
                            d.identity.elem11_text})
            std::memcpy(field, t.data(), std::min<std::size_t>(32, t.size()));
        Put(d.identity.serial_number, t + t);
        Put(d.identity.product_type, i % 4 == 0 ? "KV" : i % 4 == 1 ? "kv" : i % 4 == 2 ? "QX" : t);
        Put(d.identity.sw_version, i % 2 ? "1.5.0" : t);
        Put(d.identity.elem7_number, numbers[i % numbers.size()]);
        Put(d.identity.elem13_number, numbers[(i + 3) % numbers.size()]);
        Put(d.identity.elem14_number, numbers[(i + 5) % numbers.size()]);
        Put(d.identity.up_time, numbers[(i + 1) % numbers.size()]);
        Put(d.identity.elem15_pair, pairs[i % pairs.size()]);
        devices.push_back(d);
    }
    return devices;
}

TEST_F(FleetOutputTest, JsonIsByteForByteTheLibrarysForHostileDevices) {
    const ProductTypeVersions versions(
        Setup("[KV]\nP_Type=1\nSwVer=1.5.0\n[QX]\nP_Type=-1\nSwVer=9\n"));
    const std::vector<StoredDevice> devices = HostileDevices();
    std::vector<InventoryRow> rows;
    for (const StoredDevice& d : devices) rows.push_back(MakeInventoryRow(d, versions));
    EXPECT_EQ(FormatInventoryJson(rows), LibraryInventoryJson(rows));
    EXPECT_EQ(FormatInventoryJson({}), LibraryInventoryJson({}));
    EXPECT_EQ(FormatInventoryJson({rows[0]}), LibraryInventoryJson({rows[0]}));
}

TEST_F(FleetOutputTest, JsonInPiecesIsTheWholeText) {
    const ProductTypeVersions versions(Setup(""));
    const std::vector<StoredDevice> hostile = HostileDevices();
    std::vector<StoredDevice> devices;
    for (int i = 0; i < 3000; ++i) devices.push_back(hostile[static_cast<std::size_t>(i) % hostile.size()]);
    std::vector<InventoryRow> rows;
    for (const StoredDevice& d : devices) rows.push_back(MakeInventoryRow(d, versions));
    std::vector<std::string> pieces;
    ASSERT_TRUE(WriteInventoryJson(rows, [&](std::string_view piece) {
        pieces.emplace_back(piece);
        return true;
    }));
    ASSERT_GT(pieces.size(), 2u);  // the list did not go out in one piece
    std::string joined;
    for (const std::string& piece : pieces) joined += piece;
    EXPECT_EQ(joined, LibraryInventoryJson(rows));

    std::size_t calls = 0;
    EXPECT_FALSE(WriteInventoryJson(rows, [&](std::string_view) { return ++calls > 1 ? false : true; }));
    EXPECT_EQ(calls, 2u);  // stops at the first refused piece
}

TEST_F(FleetOutputTest, OutdatedAsTheCoreDecidesIt) {
    const std::string longVersion(40, '7');  // longer than the device's field can hold
    const ProductTypeVersions versions(Setup(
        "[KV]\nP_Type=1\nSwVer=1.5.0\n[Off]\nP_Type=-1\nSwVer=1.0\n[NoVer]\nP_Type=2\n"
        "[Long]\nP_Type=3\nSwVer=" + longVersion + "\n"));
    struct Case {
        const char* productType;
        std::string version;
        const char* outdated;
        const char* expected;  // nullptr: no SwVer shown
    };
    const Case cases[] = {
        {"KV", "1.5.0", "no", "1.5.0"},
        {"kv", "1.5.0", "no", "1.5.0"},  // section names without regard to case
        {"KV", "1.4.2", "yes", "1.5.0"},
        {"KV", "", "yes", "1.5.0"},
        {"Off", "1.0", "unconfigured", nullptr},
        {"Missing", "1.0", "unconfigured", nullptr},
        {"", "1.0", "unconfigured", nullptr},
        {"NoVer", "error", "no", "error"},
        {"NoVer", "1.0", "yes", "error"},
        {"Long", longVersion.substr(0, 31), "yes", longVersion.c_str()},
    };
    for (const Case& c : cases) {
        StoredDevice d;
        d.key = "02:00:00:00:00:01";
        Put(d.identity.product_type, c.productType);
        Put(d.identity.sw_version, c.version);
        const InventoryRow row = MakeInventoryRow(d, versions);
        EXPECT_STREQ(row.outdated(), c.outdated) << c.productType << " " << c.version;
        EXPECT_EQ(row.configured(), c.expected != nullptr) << c.productType;
        EXPECT_EQ(row.expectedVersion, c.expected ? c.expected : "") << c.productType;
    }
}

}  // namespace
