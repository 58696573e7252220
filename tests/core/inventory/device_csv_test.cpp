/*
 * Checks the CSV export of device records against exact text, and the separate function that keeps
 * spreadsheet programs from running a field as a formula.
 */
#include "inventory/device_csv.h"

#include <gtest/gtest.h>

#include <cstring>

#include "support/device_field.h"
#include "support/test_case_name.h"

namespace {

// The 18 columns in the order of the row's fields; the exact comparisons below depend on both the
// order and the CrLf.
const char kHeading[] =
    "index,ip_address,model,elem8_address,mac_address,description,hw_version,serial_number,"
    "product_type,sw_version,elem7_number,elem9_address,network_mode,elem11_text,"
    "elem13_number,elem14_number,elem15_pair,up_time\r\n";

TEST(DevicesAsCsv, EveryFieldInRecordOrderWithCrLf) {
    DeviceInfo device;
    device.index = 4;
    SetField(device.ip_address, "127.9.0.2");
    SetField(device.model, "KV-AP200");
    SetField(device.mac_address, "00-1A-2B-3C-4D-5E");
    SetField(device.up_time, "3725");
    // No devices still give the heading line.
    EXPECT_EQ(DevicesAsCsv({}), kHeading);
    EXPECT_EQ(
        DevicesAsCsv({device}),
        std::string(kHeading) + "4,127.9.0.2,KV-AP200,,00-1A-2B-3C-4D-5E,,,,,,,,,,,,,3725\r\n");
}

TEST(DevicesAsCsv, QuotesFieldsWithCommasQuotesAndLineBreaks) {
    DeviceInfo device;
    SetField(device.model, "a,b");
    SetField(device.description, "say \"hi\"");
    SetField(device.serial_number, "line\nbreak");
    SetField(device.sw_version, "cr\rhere");
    const std::string csv = DevicesAsCsv({device});
    // sizeof counts the terminating zero, so one less is the heading's length and the row begins
    // there.
    const std::string row = csv.substr(sizeof kHeading - 1);
    // A quote inside a quoted field is doubled, and line breaks stay as they are within the
    // quotes. The leading 0 is the index of a fresh record.
    EXPECT_EQ(row, "0,,\"a,b\",,,\"say \"\"hi\"\"\",,\"line\nbreak\",,\"cr\rhere\",,,,,,,,\r\n");
}

TEST(DevicesAsCsv, TransformRunsBeforeQuoting) {
    DeviceInfo device;
    SetField(device.model, "x");
    // The transform's "1,2" must come out quoted; applied after quoting, its comma would split the
    // field in two.
    const std::string csv =
        DevicesAsCsv({device}, [](const std::string& text) { return text == "x" ? "1,2" : text; });
    EXPECT_NE(csv.find(",\"1,2\","), std::string::npos);
}

struct SafeCase {
    std::string name;
    std::string in;
    std::string out;
};

class SpreadsheetSafeTest : public ::testing::TestWithParam<SafeCase> {};

// An apostrophe goes before text that starts with =, +, -, @ or a tab, unless the text is a
// number: "-5" stays as it is, while "-x" and a lone "-" get one.
TEST_P(SpreadsheetSafeTest, NeutralisesFormulasOnly) {
    EXPECT_EQ(SpreadsheetSafe(GetParam().in), GetParam().out);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SpreadsheetSafeTest,
    ::testing::Values(SafeCase{"formula", "=HYPERLINK(\"x\")", "'=HYPERLINK(\"x\")"},
                      SafeCase{"plus_formula", "+cmd|' /C calc'!A0", "'+cmd|' /C calc'!A0"},
                      SafeCase{"at", "@SUM(A1)", "'@SUM(A1)"}, SafeCase{"minus_text", "-x", "'-x"},
                      SafeCase{"tab", "\tx", "'\tx"}, SafeCase{"negative_number", "-5", "-5"},
                      SafeCase{"decimal", "+1.5", "+1.5"}, SafeCase{"lone_minus", "-", "'-"},
                      SafeCase{"plain", "KV-AP200", "KV-AP200"}, SafeCase{"empty", "", ""}),
    [](const auto& info) { return TestCaseName(info.param.name); });

}  // namespace
