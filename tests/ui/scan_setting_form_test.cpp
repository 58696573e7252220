#include "discovery/scan_setting_form.h"

#include <gtest/gtest.h>

#include "support/test_case_name.h"

namespace {

using Field = std::optional<int>;

// Takes the four numbers in reading order. std::nullopt leaves that field blank.
IpEntryState Entry(Field a, Field b, Field c, Field d) {
    IpEntryState state;
    state.fields = {a, b, c, d};
    return state;
}

const IpEntryState kBlank{};
// This and kEnd pass every range check, so a row can swap in one bad entry and know what caused
// the refusal.
const IpEntryState kStart = Entry(192, 168, 1, 10);
const IpEntryState kEnd = Entry(192, 168, 1, 20);

// One form and its verdict. The number of interface entries and the selected text are given
// separately because "nothing to choose from" and "nothing chosen" are judged differently. A
// refusal of std::nullopt means the form is accepted.
struct FormCase {
    const char* name;
    ScanModeChoice choice;
    IpEntryState start;
    IpEntryState end;
    int entries;
    std::optional<std::string> selected;
    std::optional<std::string> refusal;
};

void PrintTo(const FormCase& c, std::ostream* out) {
    *out << c.name;
}

class ScanSettingFormTest : public ::testing::TestWithParam<FormCase> {};

TEST_P(ScanSettingFormTest, Refusals) {
    const FormCase& c = GetParam();
    ScanSettings loaded;  // broadcast, first use
    loaded.StartIP = "error";
    loaded.EndIP = "error";
    loaded.LOCALIP_INTERFACE = "error";
    const auto outcome =
        ScanSettingForm::confirm(loaded, {c.choice, c.start, c.end, c.entries, c.selected});
    // Compares the optionals themselves, so accepted rows are checked by the same line: a refusal
    // where none is expected fails too.
    EXPECT_EQ(outcome.refusal, c.refusal) << c.name;
}

const std::string kIf = "127.7.0.1";

// An entry with only its last number filled is incomplete, not empty, so it gets "Start IP is
// error.". Swapping kStart and kEnd gives .20 to .10 and is still accepted, as the order of the
// two is not checked.
INSTANTIATE_TEST_SUITE_P(
    Table, ScanSettingFormTest,
    ::testing::Values(
        FormCase{"unicast ok", ScanModeChoice::Unicast, kStart, kEnd, 2, kIf, std::nullopt},
        FormCase{"start blank", ScanModeChoice::Unicast, kBlank, kEnd, 2, kIf,
                 "IP Range Cannot be Empty"},
        FormCase{"end blank", ScanModeChoice::Unicast, kStart, kBlank, 2, kIf,
                 "IP Range Cannot be Empty"},
        FormCase{"start 0.0.0.0", ScanModeChoice::Unicast, Entry(0, 0, 0, 0), kEnd, 2, kIf,
                 "IP Range Cannot be Empty"},
        // Empty is tested before incomplete, for both ends.
        FormCase{"start incomplete, end blank", ScanModeChoice::Unicast,
                 Entry(192, 168, 1, std::nullopt), kBlank, 2, kIf, "IP Range Cannot be Empty"},
        FormCase{"start incomplete", ScanModeChoice::Unicast, Entry(192, 168, 1, std::nullopt),
                 kEnd, 2, kIf, "Start IP is error."},
        FormCase{"start only last field", ScanModeChoice::Unicast,
                 Entry(std::nullopt, std::nullopt, std::nullopt, 5), kEnd, 2, kIf,
                 "Start IP is error."},
        FormCase{"start ends in 0", ScanModeChoice::Unicast, Entry(192, 168, 1, 0), kEnd, 2, kIf,
                 "The last number of IP address needn't equal to 0 or 255. "},
        FormCase{"start ends in 255", ScanModeChoice::Unicast, Entry(10, 0, 0, 255), kEnd, 2, kIf,
                 "The last number of IP address needn't equal to 0 or 255. "},
        FormCase{"end incomplete", ScanModeChoice::Unicast, kStart, Entry(192, std::nullopt, 1, 9),
                 2, kIf, "End IP is error."},
        FormCase{"end ends in 255", ScanModeChoice::Unicast, kStart, Entry(192, 168, 1, 255), 2,
                 kIf, "The last number of IP address needn't equal to 0 or 255."},
        // The start is checked fully before the end.
        FormCase{"both bad", ScanModeChoice::Unicast, Entry(192, 168, 1, 0),
                 Entry(192, 168, 1, std::nullopt), 2, kIf,
                 "The last number of IP address needn't equal to 0 or 255. "},
        FormCase{"start above end", ScanModeChoice::Unicast, kEnd, kStart, 2, kIf, std::nullopt},
        FormCase{"unicast no selection", ScanModeChoice::Unicast, kStart, kEnd, 2, std::nullopt,
                 "Please select the local IP interface."},
        // With no entries the loaded text counts ("error" here), however odd.
        FormCase{"unicast no entries", ScanModeChoice::Unicast, kStart, kEnd, 0, std::nullopt,
                 std::nullopt},
        // Broadcast does not look at the range or the interface.
        FormCase{"broadcast", ScanModeChoice::Broadcast, Entry(192, 168, 1, 0), kBlank, 2,
                 std::nullopt, std::nullopt}),
    [](const auto& info) { return TestCaseName(info.param.name); });

TEST(ScanSettingForm, BroadcastKeepsTheLoadedTexts) {
    ScanSettings loaded;
    // The loaded flags are the opposite of the choice, so the result shows that both were
    // switched.
    loaded.broadcast = 0;
    loaded.unicast = 1;
    loaded.StartIP = "error";
    loaded.EndIP = "10.0.0.9";
    loaded.LOCALIP_INTERFACE = "error";
    const auto outcome = ScanSettingForm::confirm(
        loaded, {ScanModeChoice::Broadcast, kStart, kEnd, 1, std::nullopt});
    ASSERT_FALSE(outcome.refusal);
    EXPECT_EQ(outcome.settings.broadcast, 1);
    EXPECT_EQ(outcome.settings.unicast, 0);
    EXPECT_EQ(outcome.settings.StartIP, "error");
    EXPECT_EQ(outcome.settings.EndIP, "10.0.0.9");
    EXPECT_EQ(outcome.settings.LOCALIP_INTERFACE, "");  // entries but none selected
}

// The default settings are broadcast, so both flags have to flip here as well. The end lies in
// another third number, 10.0.1 against 10.0.0, and its 254 is the highest last number that passes.
TEST(ScanSettingForm, UnicastTakesTheEntries) {
    const auto outcome = ScanSettingForm::confirm(
        ScanSettings{}, {ScanModeChoice::Unicast, Entry(10, 0, 0, 1), Entry(10, 0, 1, 254), 3,
                         std::string("127.7.0.3")});
    ASSERT_FALSE(outcome.refusal);
    EXPECT_EQ(outcome.settings.broadcast, 0);
    EXPECT_EQ(outcome.settings.unicast, 1);
    EXPECT_EQ(outcome.settings.StartIP, "10.0.0.1");
    EXPECT_EQ(outcome.settings.EndIP, "10.0.1.254");
    EXPECT_EQ(outcome.settings.LOCALIP_INTERFACE, "127.7.0.3");
}

// With neither mode chosen the loaded flags stay, and blank ranges are not refused. The interface
// check still follows the unicast flag: no entries pass, but one entry with none selected is
// refused.
TEST(ScanSettingForm, NeitherChoiceKeepsTheFlags) {
    ScanSettings loaded;
    loaded.broadcast = 0;
    loaded.unicast = 1;
    loaded.LOCALIP_INTERFACE = "error";
    auto outcome =
        ScanSettingForm::confirm(loaded, {ScanModeChoice::None, kBlank, kBlank, 0, std::nullopt});
    EXPECT_FALSE(outcome.refusal);
    EXPECT_EQ(outcome.settings.unicast, 1);
    // Entries, none chosen, unicast still set: refused.
    outcome =
        ScanSettingForm::confirm(loaded, {ScanModeChoice::None, kBlank, kBlank, 1, std::nullopt});
    EXPECT_EQ(outcome.refusal, std::optional<std::string>("Please select the local IP interface."));
}

}  // namespace
