#include "ui/discovery/scan_setting_dialog.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include "support/recording_message_box.h"
#include "support/temp_dir.h"
#include "support/test_case_name.h"
#include "ui/widgets/ip_address_edit.h"

namespace {

const std::vector<std::string> kInterfaces{"127.7.0.1", "127.7.0.2"};

class ScanSettingDialogTest : public ::testing::Test {
protected:
    // The default argument stands for a main window still set to broadcast. Tests pass their own
    // settings only when the mode handed in matters.
    std::unique_ptr<ScanSettingDialog> open(const ScanSettings& current = ScanSettings{}) {
        auto dialog = std::make_unique<ScanSettingDialog>(
            current, "Korvadesk", m_boxes, nullptr, [] { return kInterfaces; },
            ProfileFile::SetupIni());
        dialog->show();
        // Focus and key events need a window that is really up, so wait for it. EXPECT is used
        // because the ASSERT macros return without a value and do not compile in a function that
        // returns one.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
        return dialog;
    }

    // Finds a widget at any depth below the dialog by object name and type. Renaming a widget in
    // the dialog breaks these lookups, and the failure then prints the name that was searched for.
    template <typename T>
    static T* child(QWidget* dialog, const char* name) {
        T* found = dialog->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }

    // Needs at least four values, first number first, as the indexing is unchecked. std::nullopt
    // stands for a blank field.
    static void fill(IpAddressEdit* edit, std::vector<std::optional<int>> fields) {
        for (int i = 0; i < 4; ++i) edit->setField(i, fields[i]);
    }

    // Gives an empty string while nothing has been saved, which the close box test relies on.
    std::string setupIni() const { return ScopedWorkDir::readFile("setup.ini"); }

    // Held for its lifetime only: the file helpers are static and take a bare file name. Each test
    // gets a new fixture, so a setup.ini never carries over to the next test, but passes of a loop
    // inside one test do share it.
    ScopedWorkDir m_dir;
    // Collects boxes over the whole test and outlives the dialog that reports to it. A loop that
    // expects one box per pass has to clear it.
    RecordingMessageBox m_boxes;
};

// With no setup.ini, confirming in broadcast mode saves "error" for both addresses, although the
// entries are blank. The interface line is saved empty instead, because the list has entries but
// none is selected.
TEST_F(ScanSettingDialogTest, FirstUseShowsBroadcastAndSavesTheMarkers) {
    auto dialog = open();
    EXPECT_EQ(dialog->windowTitle(), "Korvadesk");
    auto* broadcast = child<QRadioButton>(dialog.get(), "broadcastRadio");
    EXPECT_TRUE(broadcast->isChecked());
    EXPECT_FALSE(child<QRadioButton>(dialog.get(), "unicastRadio")->isChecked());
    auto* start = child<IpAddressEdit>(dialog.get(), "startIpEdit");
    EXPECT_TRUE(start->isEmpty());
    EXPECT_FALSE(start->isEnabled());
    EXPECT_FALSE(child<IpAddressEdit>(dialog.get(), "endIpEdit")->isEnabled());
    auto* combo = child<QComboBox>(dialog.get(), "interfaceCombo");
    EXPECT_FALSE(combo->isEnabled());
    EXPECT_EQ(combo->count(), 2);
    EXPECT_EQ(combo->currentIndex(), -1);
    EXPECT_TRUE(combo->isEditable());

    QTest::mouseClick(child<QPushButton>(dialog.get(), "confirmButton"), Qt::LeftButton);
    EXPECT_TRUE(m_boxes.boxes().empty());
    // The qualified call reads the dialog code kept by QDialog, even if the derived class has a
    // result() of its own.
    EXPECT_EQ(dialog->QDialog::result(), QDialog::Accepted);
    EXPECT_EQ(setupIni(),
              "[Scan Setting]\nbroadcast=1\nunicast=0\nStartIP=error\nEndIP=error\n"
              "LOCALIP_INTERFACE=\n")
        << "the section's lines, in order";
    EXPECT_EQ(dialog->scanSettings().broadcast, 1);
    EXPECT_EQ(dialog->scanSettings().StartIP, "error");
}

// One refused form: the two addresses as typed, the interface index (-1 for none) and the exact
// text of the message expected.
struct RefusalCase {
    const char* name;
    std::vector<std::optional<int>> start;
    std::vector<std::optional<int>> end;
    int interfaceIndex;
    const char* message;
};

// GoogleTest finds this by argument type and prints the case's label instead of its raw bytes.
void PrintTo(const RefusalCase& c, std::ostream* out) {
    *out << c.name;
}

// WithParamInterface adds only the parameter. TestWithParam would bring in a second
// ::testing::Test base next to the one from the fixture.
class ScanSettingRefusalTest : public ScanSettingDialogTest,
                               public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(ScanSettingRefusalTest, StaysOpenAndWritesNothing) {
    const RefusalCase& c = GetParam();
    // Has only the mode keys and says broadcast. A save in unicast mode would flip both flags and
    // add three lines, so even a partial write shows up in the comparison below.
    const std::string before = "[Scan Setting]\nbroadcast=1\nunicast=0\n";
    ScopedWorkDir::writeFile("setup.ini", before);
    auto dialog = open();
    // Attached before the click so that no signal is missed. A count of 0 shows the dialog was
    // never accepted, which visibility alone would not prove.
    QSignalSpy accepted(dialog.get(), &QDialog::accepted);
    // The file says broadcast, so this click is what enables the address entries and the interface
    // list.
    QTest::mouseClick(child<QRadioButton>(dialog.get(), "unicastRadio"), Qt::LeftButton);
    EXPECT_TRUE(child<IpAddressEdit>(dialog.get(), "startIpEdit")->isEnabled());
    EXPECT_TRUE(child<QComboBox>(dialog.get(), "interfaceCombo")->isEnabled());
    fill(child<IpAddressEdit>(dialog.get(), "startIpEdit"), c.start);
    fill(child<IpAddressEdit>(dialog.get(), "endIpEdit"), c.end);
    child<QComboBox>(dialog.get(), "interfaceCombo")->setCurrentIndex(c.interfaceIndex);

    QTest::mouseClick(child<QPushButton>(dialog.get(), "confirmButton"), Qt::LeftButton);
    // Must be an ASSERT: the next lines index the first box, which does not exist if the form was
    // accepted.
    ASSERT_EQ(m_boxes.boxes().size(), 1u) << c.name;
    EXPECT_EQ(m_boxes.boxes()[0].text, c.message) << c.name;
    EXPECT_EQ(m_boxes.boxes()[0].caption, std::nullopt);
    EXPECT_EQ(m_boxes.boxes()[0].buttons, MessageButtons::Ok);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(accepted.count(), 0);
    EXPECT_EQ(setupIni(), before);
    // What the operator entered is still there.
    EXPECT_EQ(child<IpAddressEdit>(dialog.get(), "startIpEdit")->field(0), c.start[0]);
}

using F = std::vector<std::optional<int>>;
// With F, parentheses and braces differ: F(4, kNone) is four blank fields, while F{4, kNone} would
// be two fields, a 4 and a blank.
constexpr auto kNone = std::nullopt;

INSTANTIATE_TEST_SUITE_P(
    Table, ScanSettingRefusalTest,
    ::testing::Values(
        RefusalCase{"blank start", F(4, kNone), F{127, 7, 0, 9}, 0, "IP Range Cannot be Empty"},
        RefusalCase{"zero end", F{127, 7, 0, 2}, F{0, 0, 0, 0}, 0, "IP Range Cannot be Empty"},
        RefusalCase{"start 192.168.1 and a blank", F{192, 168, 1, kNone}, F{192, 168, 1, 9}, 0,
                    "Start IP is error."},
        RefusalCase{"start 192.168.1.0", F{192, 168, 1, 0}, F{192, 168, 1, 9}, 0,
                    "The last number of IP address needn't equal to 0 or 255. "},
        RefusalCase{"end incomplete", F{127, 7, 0, 2}, F{kNone, 7, 0, 9}, 0, "End IP is error."},
        RefusalCase{"end 255", F{127, 7, 0, 2}, F{127, 7, 0, 255}, 0,
                    "The last number of IP address needn't equal to 0 or 255."},
        RefusalCase{"no interface", F{127, 7, 0, 2}, F{127, 7, 0, 9}, -1,
                    "Please select the local IP interface."}),
    [](const auto& info) { return TestCaseName(info.param.name); });

// The saved file and scanSettings() have to agree after a confirm, so both are compared in full.
TEST_F(ScanSettingDialogTest, UnicastConfirmSavesTheSection) {
    auto dialog = open();
    QTest::mouseClick(child<QRadioButton>(dialog.get(), "unicastRadio"), Qt::LeftButton);
    // Start above end is accepted; the sweep then sends nothing.
    fill(child<IpAddressEdit>(dialog.get(), "startIpEdit"), {127, 7, 0, 10});
    fill(child<IpAddressEdit>(dialog.get(), "endIpEdit"), {127, 7, 0, 5});
    auto* combo = child<QComboBox>(dialog.get(), "interfaceCombo");
    // The second entry is chosen so that saving the first one by default would fail the test:
    // index 1 must come out as 127.7.0.2.
    combo->setCurrentIndex(1);
    QTest::mouseClick(child<QPushButton>(dialog.get(), "confirmButton"), Qt::LeftButton);
    EXPECT_TRUE(m_boxes.boxes().empty());
    EXPECT_EQ(dialog->QDialog::result(), QDialog::Accepted);
    EXPECT_EQ(setupIni(),
              "[Scan Setting]\nbroadcast=0\nunicast=1\nStartIP=127.7.0.10\n"
              "EndIP=127.7.0.5\nLOCALIP_INTERFACE=127.7.0.2\n");
    // The dialog is closed by now but still owned by the test, so its settings can be read.
    const ScanSettings result = dialog->scanSettings();
    EXPECT_EQ(result.unicast, 1);
    EXPECT_EQ(result.broadcast, 0);
    EXPECT_EQ(result.StartIP, "127.7.0.10");
    EXPECT_EQ(result.EndIP, "127.7.0.5");
    EXPECT_EQ(result.LOCALIP_INTERFACE, "127.7.0.2");
}

// Values in the file win over the settings passed to open(), and the saved interface is matched to
// its place in the list, here index 1.
TEST_F(ScanSettingDialogTest, LoadsTheSavedSection) {
    ScopedWorkDir::writeFile("setup.ini",
                             "[Scan Setting]\nbroadcast=0\nunicast=1\nStartIP=127.7.0.2\n"
                             "EndIP=127.7.0.300\nLOCALIP_INTERFACE=127.7.0.2\n");
    auto dialog = open();  // the main window says broadcast; the file says unicast
    EXPECT_TRUE(child<QRadioButton>(dialog.get(), "unicastRadio")->isChecked());
    auto* start = child<IpAddressEdit>(dialog.get(), "startIpEdit");
    auto* end = child<IpAddressEdit>(dialog.get(), "endIpEdit");
    EXPECT_TRUE(start->isEnabled());
    // The first number sits in the highest byte: 127 is 7f, 7 is 07, then 00 and 02.
    EXPECT_EQ(start->address(), 0x7f070002u);
    // The saved 300 does not fit a field and keeps only its low eight bits: 300 - 256 = 44.
    EXPECT_EQ(end->field(3), 44);
    auto* combo = child<QComboBox>(dialog.get(), "interfaceCombo");
    EXPECT_TRUE(combo->isEnabled());
    EXPECT_EQ(combo->currentIndex(), 1);
}

// There is no setup.ini here, so the mode comes from the settings handed to the dialog.
TEST_F(ScanSettingDialogTest, MainWindowModeCountsWithoutModeKeys) {
    ScanSettings current;
    current.broadcast = 0;
    current.unicast = 1;
    auto dialog = open(current);
    EXPECT_TRUE(child<QRadioButton>(dialog.get(), "unicastRadio")->isChecked());
    EXPECT_TRUE(child<IpAddressEdit>(dialog.get(), "startIpEdit")->isEnabled());
}

TEST_F(ScanSettingDialogTest, AVanishedInterfaceSelectsNothing) {
    ScopedWorkDir::writeFile("setup.ini",
                             "[Scan Setting]\nunicast=1\nStartIP=127.7.0.2\n"
                             "EndIP=127.7.0.9\nLOCALIP_INTERFACE=10.99.0.1\n");
    auto dialog = open();
    EXPECT_EQ(child<QComboBox>(dialog.get(), "interfaceCombo")->currentIndex(), -1);
    QTest::mouseClick(child<QPushButton>(dialog.get(), "confirmButton"), Qt::LeftButton);
    ASSERT_EQ(m_boxes.boxes().size(), 1u);
    EXPECT_EQ(m_boxes.boxes()[0].text, "Please select the local IP interface.");
}

TEST_F(ScanSettingDialogTest, SavedZeroAddressFillsTheEntryAndIsRefused) {
    ScopedWorkDir::writeFile("setup.ini",
                             "[Scan Setting]\nunicast=1\nStartIP=0.0.0.0\n"
                             "EndIP=127.7.0.9\nLOCALIP_INTERFACE=127.7.0.1\n");
    auto dialog = open();
    auto* start = child<IpAddressEdit>(dialog.get(), "startIpEdit");
    // All four fields hold a 0, yet the entry counts as empty because the address as a whole is
    // zero. That is why the message is about an empty range and not about a last number of 0.
    EXPECT_EQ(start->filledFieldCount(), 4);
    EXPECT_TRUE(start->isEmpty());
    QTest::mouseClick(child<QPushButton>(dialog.get(), "confirmButton"), Qt::LeftButton);
    ASSERT_EQ(m_boxes.boxes().size(), 1u);
    EXPECT_EQ(m_boxes.boxes()[0].text, "IP Range Cannot be Empty");
}

TEST_F(ScanSettingDialogTest, TypedInterfaceTextDoesNotCount) {
    ScopedWorkDir::writeFile("setup.ini", "[Scan Setting]\nunicast=1\n");
    auto dialog = open();
    fill(child<IpAddressEdit>(dialog.get(), "startIpEdit"), {127, 7, 0, 2});
    fill(child<IpAddressEdit>(dialog.get(), "endIpEdit"), {127, 7, 0, 9});
    auto* combo = child<QComboBox>(dialog.get(), "interfaceCombo");
    combo->lineEdit()->setFocus();
    // This text matches no list entry. The case where it does match is tested separately below.
    QTest::keyClicks(combo->lineEdit(), "10.1.1.1");
    QTest::mouseClick(child<QPushButton>(dialog.get(), "confirmButton"), Qt::LeftButton);
    ASSERT_EQ(m_boxes.boxes().size(), 1u);
    EXPECT_EQ(m_boxes.boxes()[0].text, "Please select the local IP interface.");
    EXPECT_EQ(combo->currentText(), "");  // the typed text is put back
}

// QDialog normally treats closing as a rejection. Here it runs the confirm checks instead, so
// close() returns false on a refusal and ends as Accepted on success.
TEST_F(ScanSettingDialogTest, CloseBoxConfirmsWithTheSameChecks) {
    auto dialog = open();
    QTest::mouseClick(child<QRadioButton>(dialog.get(), "unicastRadio"), Qt::LeftButton);
    EXPECT_FALSE(dialog->close());  // blank range: refused, still open
    ASSERT_EQ(m_boxes.boxes().size(), 1u);
    EXPECT_EQ(m_boxes.boxes()[0].text, "IP Range Cannot be Empty");
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(setupIni(), "");

    // The same dialog goes on after the refusal, which shows that a refused close leaves it
    // usable.
    fill(child<IpAddressEdit>(dialog.get(), "startIpEdit"), {127, 7, 0, 2});
    fill(child<IpAddressEdit>(dialog.get(), "endIpEdit"), {127, 7, 0, 9});
    child<QComboBox>(dialog.get(), "interfaceCombo")->setCurrentIndex(0);
    EXPECT_TRUE(dialog->close());
    EXPECT_EQ(dialog->QDialog::result(), QDialog::Accepted);
    EXPECT_NE(setupIni().find("StartIP=127.7.0.2"), std::string::npos);
}

TEST_F(ScanSettingDialogTest, CancelAndEscapeChangeNothing) {
    // The form is filled with values that would pass every check. If Cancel or Escape confirmed by
    // mistake, the file would change and the result would be Accepted.
    const std::string before = "[Scan Setting]\nbroadcast=1\nunicast=0\n";
    for (bool escape : {false, true}) {
        // Written again in each pass so that both ways out start from the same file.
        ScopedWorkDir::writeFile("setup.ini", before);
        auto dialog = open();
        QTest::mouseClick(child<QRadioButton>(dialog.get(), "unicastRadio"), Qt::LeftButton);
        fill(child<IpAddressEdit>(dialog.get(), "startIpEdit"), {127, 7, 0, 2});
        fill(child<IpAddressEdit>(dialog.get(), "endIpEdit"), {127, 7, 0, 9});
        child<QComboBox>(dialog.get(), "interfaceCombo")->setCurrentIndex(0);
        if (escape)
            QTest::keyClick(dialog.get(), Qt::Key_Escape);
        else
            QTest::mouseClick(child<QPushButton>(dialog.get(), "cancelButton"), Qt::LeftButton);
        EXPECT_FALSE(dialog->isVisible()) << escape;
        EXPECT_EQ(dialog->QDialog::result(), QDialog::Rejected) << escape;
        EXPECT_EQ(setupIni(), before) << escape;
        EXPECT_TRUE(m_boxes.boxes().empty()) << escape;
    }
}

TEST_F(ScanSettingDialogTest, EnterInAnEntryConfirms) {
    auto dialog = open();
    QTest::mouseClick(child<QRadioButton>(dialog.get(), "unicastRadio"), Qt::LeftButton);
    auto* start = child<IpAddressEdit>(dialog.get(), "startIpEdit");
    start->fieldEdit(0)->setFocus();
    // The key goes to the inner edit of the first field and has to reach the dialog's confirm step
    // from there. The range is blank, so the recorded message proves that it did.
    QTest::keyClick(start->fieldEdit(0), Qt::Key_Return);
    ASSERT_EQ(m_boxes.boxes().size(), 1u);
    EXPECT_EQ(m_boxes.boxes()[0].text, "IP Range Cannot be Empty");
    EXPECT_TRUE(dialog->isVisible());
}

// Goes to unicast and back, because the entries also start out disabled and the first state alone
// would prove nothing.
TEST_F(ScanSettingDialogTest, BroadcastClickDisablesTheRangeAgain) {
    auto dialog = open();
    QTest::mouseClick(child<QRadioButton>(dialog.get(), "unicastRadio"), Qt::LeftButton);
    QTest::mouseClick(child<QRadioButton>(dialog.get(), "broadcastRadio"), Qt::LeftButton);
    EXPECT_FALSE(child<IpAddressEdit>(dialog.get(), "startIpEdit")->isEnabled());
    EXPECT_FALSE(child<QComboBox>(dialog.get(), "interfaceCombo")->isEnabled());
}

}  // namespace

namespace {

// Typing an entry's exact text is still typing: only a choice from the list counts.
TEST_F(ScanSettingDialogTest, TypedTextEqualToAnEntryDoesNotSelectIt) {
    // Written once for both passes: a refused confirm leaves it unchanged.
    ScopedWorkDir::writeFile("setup.ini", "[Scan Setting]\nunicast=1\n");
    // An editable Qt combo box may select a matching item when Enter is pressed or when editing
    // ends, so both ways are tried.
    for (bool viaEnter : {false, true}) {
        auto dialog = open();
        fill(child<IpAddressEdit>(dialog.get(), "startIpEdit"), {127, 7, 0, 2});
        fill(child<IpAddressEdit>(dialog.get(), "endIpEdit"), {127, 7, 0, 9});
        auto* combo = child<QComboBox>(dialog.get(), "interfaceCombo");
        ASSERT_EQ(combo->currentIndex(), -1);
        // Keys go to the combo box, which holds the focus for its edit field.
        combo->setFocus();
        QTest::keyClicks(combo, "127.7.0.2");
        // Makes sure the keys arrived. Without the text in place, the index would stay at -1 for
        // the wrong reason.
        ASSERT_EQ(combo->currentText(), "127.7.0.2");
        if (viaEnter)
            QTest::keyClick(combo, Qt::Key_Return);
        else
            QTest::mouseClick(child<QPushButton>(dialog.get(), "confirmButton"), Qt::LeftButton);
        EXPECT_EQ(combo->currentIndex(), -1) << viaEnter;
        ASSERT_EQ(m_boxes.boxes().size(), 1u) << viaEnter;
        EXPECT_EQ(m_boxes.boxes()[0].text, "Please select the local IP interface.") << viaEnter;
        EXPECT_EQ(ScopedWorkDir::readFile("setup.ini"), "[Scan Setting]\nunicast=1\n");
        // The dialog is new in each pass but the recorder is not. Without this the second pass
        // would count two boxes.
        m_boxes.clear();
    }
}

}  // namespace
