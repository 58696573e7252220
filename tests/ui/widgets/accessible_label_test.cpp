// What a screen reader is told about the dialogs' controls: each entry carries the words
// of the label beside it, and the label points at it.
#include <gtest/gtest.h>
#include <QAbstractButton>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "discovery/scan_progress.h"
#include "discovery/scan_settings.h"
#include "support/no_launcher.h"
#include "support/recording_message_box.h"
#include "support/temp_dir.h"
#include "support/test_case_name.h"
#include "ui/batch/batch_upgrade_setting_dialog.h"
#include "ui/widgets/ip_address_edit.h"
#include "ui/main_window/main_dialog.h"
#include "ui/widgets/menu_mnemonics.h"
#include "ui/upgrade/product_type_dialog.h"
#include "ui/discovery/scan_setting_dialog.h"
#include "ui/discovery/scanning_dialog.h"
#include "ui/upgrade/software_version_dialog.h"

namespace {

// One row of the expectation tables. The label is first searched for after MnemonicFree and then
// compared raw, so it must be written exactly as shown, down to the two blanks in "Start  IP:",
// while the spoken name has neither the colon nor the doubled blank.
struct Labelled {
    const char* label;    // the label's text as shown
    const char* control;  // the control's object name
    const char* name;     // what a screen reader reads
};

// One dialog under test. The factory builds a new widget at each call, so the two tests that run
// on the same case share no dialog state.
struct DialogCase {
    std::string name;
    std::function<std::unique_ptr<QWidget>(MessageBoxService&)> open;
    std::vector<Labelled> controls;
};

// Static because the dialog outlives the factory that builds it: a local of that lambda would
// already be gone when the test starts reading the dialog.
ScanProgress& Progress() {
    static ScanProgress progress;
    return progress;
}

// Only the factories are stored while statics are initialised. No widget is built until a test
// calls open, since Qt allows none before the application object exists.
const DialogCase kCases[] = {
    {"MainWindow",
     [](MessageBoxService&) -> std::unique_ptr<QWidget> {
         // The window's own message boxes are not reached here.
         return std::make_unique<MainDialog>("Korvadesk", std::make_shared<RecordingMessageBox>(),
                                             std::make_shared<NoLauncher>(),
                                             [] { return std::vector<std::string>{"127.6.15.1"}; });
     },
     {{"Search Devices", "searchEdit", "Search Devices"},
      {"Total:", "totalCount", "Total"},
      {"Message", "messagePane", "Message"}}},
    {"ScanSetting",
     [](MessageBoxService& boxes) -> std::unique_ptr<QWidget> {
         // SetupIni() is evaluated when the test opens the dialog, hence after the fixture's m_dir
         // has been constructed. Taking it once for the whole table would run it before any
         // fixture existed.
         return std::make_unique<ScanSettingDialog>(
             ScanSettings{}, "Korvadesk", boxes, nullptr,
             [] { return std::vector<std::string>{"127.6.15.1"}; }, ProfileFile::SetupIni());
     },
     {{"Start IP:", "startIpEdit", "Start IP"},
      {"End IP:", "endIpEdit", "End IP"},
      {"Scan Interface:", "interfaceCombo", "Scan Interface"}}},
    {"BatchUpgradeSetting",
     [](MessageBoxService& boxes) -> std::unique_ptr<QWidget> {
         return std::make_unique<BatchUpgradeSettingDialog>(boxes, nullptr,
                                                            ProfileFile::SetupIni());
     },
     {{"Start  IP:", "startIpEdit", "Start IP"},
      {"End IP:", "endIpEdit", "End IP"},
      {"Ping Count:", "pingCountEdit", "Ping Count"},
      {"Timeout threshold:", "timeoutEdit", "Timeout threshold"},
      {"Max download Number:", "maxDownloadEdit", "Max download Number"},
      {"Download Interval:", "intervalEdit", "Download Interval"}}},
    {"SoftwareVersion",
     [](MessageBoxService& boxes) -> std::unique_ptr<QWidget> {
         return std::make_unique<SoftwareVersionDialog>("", "Korvadesk", boxes, nullptr,
                                                        ProfileFile::SetupIni());
     },
     {{"Product Type:", "productTypeCombo", "Product Type"},
      {"Software Version:", "swVersionEdit", "Software Version"},
      {"FTP Server IP:", "serverIpEdit", "FTP Server IP"},
      {"User name:", "userNameEdit", "User name"},
      {"Password:", "passwordEdit", "Password"},
      {"Upgrade File Name:", "fileNameEdit", "Upgrade File Name"}}},
    {"ProductType",
     [](MessageBoxService& boxes) -> std::unique_ptr<QWidget> {
         return std::make_unique<ProductTypeDialog>("Korvadesk", boxes, nullptr,
                                                    ProfileFile::SetupIni());
     },
     {{"Product Type Setting", "productTypeList", "Product Type Setting"}}},
    {"Scanning",
     [](MessageBoxService&) -> std::unique_ptr<QWidget> {
         return std::make_unique<ScanningDialog>(Progress());
     },
     {{"Discovered", "discoveredList", "Discovered"}}},
};

// Members are built in the order declared, so the folder exists before the recorder. The dialog is
// a local of the test body and is destroyed before m_boxes, to which four of the factories hand it
// a reference.
class AccessibleLabels : public ::testing::TestWithParam<DialogCase> {
protected:
    ScopedWorkDir m_dir;
    RecordingMessageBox m_boxes;
};

// Goes from the object name to the control, from the words to the label, and then demands that the
// label's buddy is that very control. A missing control or label ends the case at once, because
// the later checks dereference both.
TEST_P(AccessibleLabels, EveryEntryIsNamedByTheLabelThatPointsAtIt) {
    const std::unique_ptr<QWidget> dialog = GetParam().open(m_boxes);
    const QList<QLabel*> labels = dialog->findChildren<QLabel*>();
    for (const Labelled& c : GetParam().controls) {
        auto* control = dialog->findChild<QWidget*>(QString::fromLatin1(c.control));
        ASSERT_NE(control, nullptr) << c.control;
        EXPECT_EQ(control->accessibleName(), c.name) << c.control;
        const QLabel* label = nullptr;
        // The search runs to the end, so if several labels show the same words the last one found
        // is the one checked.
        for (const QLabel* candidate : labels)
            if (MnemonicFree(candidate->text()) == QString::fromLatin1(c.label)) label = candidate;
        ASSERT_NE(label, nullptr) << c.label;
        // The search above ignores mnemonic markers and this line does not: a label that gained
        // one would still be found, then fail here.
        EXPECT_EQ(label->text(), c.label) << "the label reads as before";
        EXPECT_EQ(label->buddy(), control) << c.label;
        // An address entry is four fields: each one says whose part it is.
        if (auto* address = qobject_cast<IpAddressEdit*>(control)) {
            // Fields are counted from 0 and spoken from 1: for "Start IP" the field with i = 1
            // must read "Start IP, part 2 of 4".
            for (int i = 0; i < 4; ++i)
                EXPECT_EQ(address->fieldEdit(i)->accessibleName(),
                          QStringLiteral("%1, part %2 of 4").arg(c.name).arg(i + 1));
        }
    }
    // Opening must raise no message box. This covers the four dialogs that receive m_boxes; the
    // main window has a recorder of its own and the scanning dialog takes none.
    EXPECT_TRUE(m_boxes.texts().empty());
}

// Two buttons with the same Alt letter would make the shortcut ambiguous, so letters are gathered
// in a set across the whole dialog and a refused insert marks the second user of a letter.
TEST_P(AccessibleLabels, EveryButtonHasALetterOfItsOwn) {
    const std::unique_ptr<QWidget> dialog = GetParam().open(m_boxes);
    std::set<QString> letters;
    for (const QAbstractButton* button : dialog->findChildren<QAbstractButton*>()) {
        if (button->text().isEmpty()) continue;  // the list's corner button
        const QKeySequence mnemonic = QKeySequence::mnemonic(button->text());
        EXPECT_FALSE(mnemonic.isEmpty()) << button->text().toStdString();
        EXPECT_TRUE(letters.insert(mnemonic.toString()).second)
            << button->text().toStdString() << " shares its letter";
    }
    // Keeps the test from passing without a check when the dialog yields no button with a text.
    EXPECT_FALSE(letters.empty());
}

// The case name becomes the last part of the test's name, and gtest demands that it is unique
// within the suite.
INSTANTIATE_TEST_SUITE_P(Dialogs, AccessibleLabels, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return TestCaseName(info.param.name); });

}  // namespace
