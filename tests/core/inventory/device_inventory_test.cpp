// Device lists read as inventories: the window's export, the CLI's CSV, hand-made lists.

#include "inventory/device_inventory.h"

#include <gtest/gtest.h>

#include <cstring>

#include "inventory/device_csv.h"
#include "inventory/inventory_check.h"
#include "support/device_field.h"
#include "support/test_case_name.h"

namespace {

// Fills the three fields these tests compare. An empty mac makes a device that sent none, a case
// both the export test and the comparison test rely on.
DeviceInfo Device(const std::string& mac, const std::string& ip, const std::string& model) {
    DeviceInfo d;
    SetField(d.mac_address, mac);
    SetField(d.ip_address, ip);
    SetField(d.model, model);
    return d;
}

// Keeps the order of devices(), so a comparison with a literal list checks the order of the
// entries and the spelling of each MAC at once.
std::vector<std::string> Macs(const DeviceInventory& inventory) {
    std::vector<std::string> out;
    for (const DeviceInfo& d : inventory.devices()) out.push_back(FieldText(d.mac_address));
    return out;
}

// A round trip from writer to reader: three devices go out and two come back, because the row with
// an empty MAC is left out without failing the parse. The first model holds a comma, quotes and a
// line break, and has to return as one field of one row.
TEST(DeviceInventory, ReadsTheListAsTheWindowExportsIt) {
    // The export's own writer, with texts that need quoting and a formula-like model.
    const std::vector<DeviceInfo> list = {Device("00-1A-2B-00-00-01", "10.0.0.1", "a,\"b\"\r\nc"),
                                          Device("00-1A-2B-00-00-02", "10.0.0.2", "=cmd()"),
                                          Device("", "10.0.0.3", "sent no MAC")};
    const std::string text =
        DevicesAsCsv(list, [](const std::string& field) { return SpreadsheetSafe(field); });
    std::string error;
    const auto inventory = DeviceInventory::Parse(text, "devices.csv", &error);
    ASSERT_TRUE(inventory) << error;
    EXPECT_EQ(Macs(*inventory),
              (std::vector<std::string>{"00-1A-2B-00-00-01", "00-1A-2B-00-00-02"}));
    EXPECT_EQ(FieldText(inventory->find("00-1A-2B-00-00-01")->model), "a,\"b\"\r\nc");
    // The model comes back as the device sent it, so whatever the export adds to keep a
    // spreadsheet from running the text must be undone on reading.
    EXPECT_EQ(FieldText(inventory->find("00-1A-2B-00-00-02")->model), "=cmd()");
    EXPECT_EQ(FieldText(inventory->find("00-1A-2B-00-00-02")->ip_address), "10.0.0.2");
    // A MAC that no row holds gives a null pointer, not an empty device.
    EXPECT_EQ(inventory->find("00-1A-2B-00-00-03"), nullptr);
}

// The text opens with a UTF-8 byte order mark, and its heading is padded and in mixed case, yet
// the column is found; the Site column is ignored. The MACs come out in one spelling:
// 00:1a:2b:00:00:0a becomes 00-1A-2B-00-00-0A. The "again" row is the same address with dashes, so
// four rows give three devices, in order of first appearance. The blank line is skipped, and the
// last row counts although no line break ends it.
TEST(DeviceInventory, AHandMadeListNeedsOnlyTheMacColumn) {
    std::string error;
    const auto inventory = DeviceInventory::Parse(
        "\xEF\xBB\xBF"
        "Site, MAC_Address \n"
        "north,00:1a:2b:00:00:0a\n"
        "\n"
        "south, 00-1A-2B-00-00-0B \n"
        "again,00-1a-2b-00-00-0a\n"
        "last,00-1A-2B-00-00-0C",
        "list.csv", &error);
    ASSERT_TRUE(inventory) << error;
    EXPECT_EQ(Macs(*inventory), (std::vector<std::string>{"00-1A-2B-00-00-0A", "00-1A-2B-00-00-0B",
                                                          "00-1A-2B-00-00-0C"}));
}

struct BadList {
    std::string name;
    std::string text;
    // Compared as a whole, so any change to the wording of a message has to be made here too.
    std::string error;
};

class DeviceInventoryRefuses : public ::testing::TestWithParam<BadList> {};

TEST_P(DeviceInventoryRefuses, WithTheFileAndLine) {
    std::string error;
    EXPECT_FALSE(DeviceInventory::Parse(GetParam().text, "list.csv", &error));
    EXPECT_EQ(error, GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(
    Lists, DeviceInventoryRefuses,
    ::testing::Values(BadList{"empty", "", "list.csv: empty, no heading with a mac_address column"},
                      BadList{"no mac column", "ip_address,model\r\n10.0.0.1,x\r\n",
                              "list.csv:1: the heading has no mac_address column"},
                      BadList{"malformed mac", "model,mac_address\r\n\"two\r\nlines\",00-1A-2B\r\n",
                              "list.csv:2: not a MAC address: 00-1A-2B"},
                      BadList{"not hex", "mac_address\n00-1A-2B-3C-4D-5E\n00-1A-2B-3C-4D-5G\n",
                              "list.csv:3: not a MAC address: 00-1A-2B-3C-4D-5G"}),
    [](const auto& info) { return TestCaseName(info.param.name); });

// The path is put in front of the message as given, with no line number, since nothing was read.
TEST(DeviceInventory, AMissingFileIsSaidSo) {
    std::string error;
    EXPECT_FALSE(DeviceInventory::ReadFile("/nonexistent/korvadesk/list.csv", &error));
    EXPECT_EQ(error, "/nonexistent/korvadesk/list.csv: cannot be read");
}

// The list holds 01, 02 and 03; the answers are 09, 02, a device without a MAC, and 02 again.
// Missing are therefore 01 and 03, and unexpected are 09 and the device without a MAC. The second
// 02 comes from another address but is neither, because its MAC is on the list.
TEST(InventoryCheck, NamesTheMissingInListOrderAndTheUnexpectedInAnswerOrder) {
    std::string error;
    const auto inventory = DeviceInventory::Parse(
        "mac_address,model\n00-1A-2B-00-00-01,one\n00-1A-2B-00-00-02,two\n00-1A-2B-00-00-03,"
        "three\n",
        "list.csv", &error);
    ASSERT_TRUE(inventory) << error;
    const std::vector<DeviceInfo> answered = {
        Device("00-1A-2B-00-00-09", "10.0.0.9", "nine"),
        Device("00-1A-2B-00-00-02", "10.0.0.2", "two"), Device("", "10.0.0.7", ""),
        Device("00-1A-2B-00-00-02", "10.0.0.22", "two again")};
    const InventoryComparison result = CompareWithInventory(answered, *inventory);
    ASSERT_EQ(result.missing.size(), 2u);
    EXPECT_EQ(FieldText(result.missing[0].model), "one");
    EXPECT_EQ(FieldText(result.missing[1].model), "three");
    ASSERT_EQ(result.unexpected.size(), 2u);
    EXPECT_EQ(FieldText(result.unexpected[0].ip_address), "10.0.0.9");
    // A device that sent no MAC cannot be matched to a row, so it is reported as unexpected
    // instead of being dropped.
    EXPECT_EQ(FieldText(result.unexpected[1].ip_address), "10.0.0.7");
    EXPECT_FALSE(result.matches());

    // The same three MACs in another order, with no address or model: the match goes by MAC alone.
    const std::vector<DeviceInfo> exact = {Device("00-1A-2B-00-00-03", "", ""),
                                           Device("00-1A-2B-00-00-01", "", ""),
                                           Device("00-1A-2B-00-00-02", "", "")};
    EXPECT_TRUE(CompareWithInventory(exact, *inventory).matches());
}

}  // namespace
