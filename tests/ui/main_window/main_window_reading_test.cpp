// What a new user reaches for in the main window: menus from the keyboard, the whole
// text of a cut-off cell, copying a row, a window that keeps its frame, and exporting
// the list.
#include <gtest/gtest.h>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QHelpEvent>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <QToolTip>

#include <cstring>
#include <filesystem>

#include "inventory/device_csv.h"
#include "discovery/scan_progress.h"
#include "support/device_field.h"
#include "support/no_launcher.h"
#include "support/recording_message_box.h"
#include "support/temp_dir.h"
#include "support/test_case_name.h"
#include "ui/main_window/detail_dialog.h"
#include "ui/widgets/device_list_ctrl.h"
#include "ui/widgets/dialog_units.h"
#include "ui/main_window/export_list_command.h"
#include "ui/main_window/main_dialog.h"
#include "ui/widgets/menu_mnemonics.h"
#include "ui/widgets/save_file_chooser.h"
#include "ui/discovery/scanning_dialog.h"
#include "ui/ui_wait.h"

namespace {

// As long as the record's field holds (31 characters), wider than its column.
constexpr char kLongDescription[] = "Customer premises unit, outdoor";

// Stands in for the save dialog: it returns the prepared answer at once and keeps the caption and
// filter of each request, so an export runs without a modal window.
class FakeChooser final : public SaveFileChooser {
public:
    std::optional<QString> choose(QWidget*, const QString& caption, const QString&,
                                  const QString& filter) override {
        captions << caption;
        filters << filter;
        return answer;
    }
    // Empty means that the user cancelled, which is also the state before a test sets it. The
    // value stays for later requests until it is replaced.
    std::optional<QString> answer;
    QStringList captions;
    QStringList filters;
};

DeviceInfo Device(const std::string& ip, const std::string& model,
                  const std::string& description = "AP") {
    DeviceInfo device;
    SetField(device.ip_address, ip);
    SetField(device.model, model);
    SetField(device.mac_address, "00-11-22-33-44-" + ip.substr(ip.size() - 2));
    SetField(device.description, description);
    SetField(device.sw_version, "2.4.1");
    SetField(device.up_time, "3725");
    return device;
}

class MainWindowReadingTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Has to be in place before any export is triggered, so that the request reaches the fake.
        m_window->setSaveFileChooser(m_chooser);
        m_window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
    }

    DeviceListCtrl* list() const { return m_window->deviceList(); }
    QAction* exportAction() const { return m_window->findChild<QAction*>("exportListAction"); }
    // visualRect gives viewport coordinates, so the click goes to the viewport and not to the list
    // itself. The row must exist and be scrolled into view.
    void clickRow(int row) {
        const QPoint at = list()->visualRect(list()->model()->index(row, 1)).center();
        QTest::mouseClick(list()->viewport(), Qt::LeftButton, {}, at);
    }
    // A tooltip request over a cell, as the mouse resting there makes one.
    static void hover(DeviceListCtrl* table, int row, int column) {
        const QPoint at = table->visualRect(table->model()->index(row, column)).center();
        QHelpEvent help(QEvent::ToolTip, at, table->viewport()->mapToGlobal(at));
        QApplication::sendEvent(table->viewport(), &help);
    }

    ScopedWorkDir m_dir;
    std::shared_ptr<RecordingMessageBox> m_boxes = std::make_shared<RecordingMessageBox>();
    std::shared_ptr<FakeChooser> m_chooser = std::make_shared<FakeChooser>();
    // Built as a member, so the window exists before SetUp runs, and after the working directory,
    // the boxes and the chooser, which it is destroyed before.
    std::unique_ptr<MainDialog> m_window =
        std::make_unique<MainDialog>("Korvadesk", m_boxes, std::make_shared<NoLauncher>(),
                                     [] { return std::vector<std::string>{"127.6.9.1"}; });
};

// Menus from the keyboard.
struct MenuKey {
    // Becomes the test's name; the lookup goes by the object name in menu, and title is the text
    // without its ampersand.
    std::string name;
    Qt::Key key;
    const char* menu;
    const char* title;
};

class MainWindowMenuKeys : public MainWindowReadingTest,
                           public ::testing::WithParamInterface<MenuKey> {};

TEST_P(MainWindowMenuKeys, AltAndTheUnderlinedLetterOpenTheMenu) {
    QApplication::setActiveWindow(m_window.get());
    // Exposure, which SetUp waits for, is not enough here: the Alt key works as a shortcut and
    // needs an active window.
    ASSERT_TRUE(QTest::qWaitForWindowActive(m_window.get()));
    auto* menu = m_window->findChild<QMenu*>(GetParam().menu);
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(MnemonicFree(menu->title()), GetParam().title) << "reads as before";
    EXPECT_EQ(QKeySequence::mnemonic(menu->title()),
              QKeySequence(Qt::AltModifier | GetParam().key));
    // Sent to the search box, so the letter has to open the menu even while a text field has the
    // focus.
    QTest::keyClick(m_window->findChild<QWidget*>("searchEdit"), GetParam().key, Qt::AltModifier);
    EXPECT_TRUE(WaitUntil([&] { return menu->isVisible(); }, 3000));
    // An open popup grabs mouse and keyboard input, so it must not be left open when the test
    // ends.
    menu->close();
}

INSTANTIATE_TEST_SUITE_P(Menus, MainWindowMenuKeys,
                         ::testing::Values(MenuKey{"Action", Qt::Key_A, "actionMenu", "Action"},
                                           MenuKey{"Settings", Qt::Key_S, "settingsMenu",
                                                   "Settings"},
                                           MenuKey{"Help", Qt::Key_H, "helpMenu", "Help"}),
                         [](const auto& info) { return TestCaseName(info.param.name); });

TEST(MnemonicFree, ReadsTheTextAsShown) {
    EXPECT_EQ(MnemonicFree("&Action"), "Action");
    // A doubled ampersand stands for one that is shown, while a single one only marks the next
    // letter and disappears.
    EXPECT_EQ(MnemonicFree("Save && &Quit"), "Save & Quit");
    EXPECT_EQ(MnemonicFree("Plain"), "Plain");
}

// The whole text of a cell that does not fit.
TEST_F(MainWindowReadingTest, ACutOffCellShowsItsWholeTextAsTooltip) {
    m_window->addDevice(Device("127.6.9.2", "AP-1", kLongDescription));
    // Column 4 holds the description and column 1 the model. The lookup is checked directly first,
    // then through a real tooltip event, so a failure tells which of the two broke.
    EXPECT_EQ(list()->elidedCellToolTip(0, 4), kLongDescription);
    EXPECT_TRUE(list()->elidedCellToolTip(0, 1).isEmpty()) << "AP-1 fits its column";

    hover(list(), 0, 4);
    ASSERT_TRUE(WaitUntil([] { return QToolTip::isVisible(); }, 3000));
    EXPECT_EQ(QToolTip::text(), kLongDescription);
    // Moving on to a cell that fits must take the old tip away. Qt hides a tip after a short
    // delay, hence the wait.
    hover(list(), 0, 1);
    EXPECT_TRUE(WaitUntil([] { return !QToolTip::isVisible(); }, 3000));
}

TEST_F(MainWindowReadingTest, TheDetailTableShowsACutOffValueAsTooltip) {
    RecordingMessageBox boxes;
    NoLauncher launcher;
    DetailDialog dialog(Device("127.6.9.2", "AP-1", kLongDescription), launcher, boxes);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    auto* table = dialog.findChild<DeviceListCtrl*>("detailTable");
    ASSERT_NE(table, nullptr);
    // The detail table is turned round: each field is a row with its value in column 1. Row 1 is
    // the description and row 7 the address, which fits and gets no tip.
    EXPECT_EQ(table->elidedCellToolTip(1, 1), kLongDescription);
    EXPECT_TRUE(table->elidedCellToolTip(7, 1).isEmpty());
    hover(table, 1, 1);
    ASSERT_TRUE(WaitUntil([] { return QToolTip::isVisible(); }, 3000));
    EXPECT_EQ(QToolTip::text(), kLongDescription);
}

// Copying.
TEST_F(MainWindowReadingTest, CtrlCCopiesTheMarkedRowAsSixTabSeparatedColumns) {
    m_window->addDevice(Device("127.6.9.2", "AP-1"));
    m_window->addDevice(Device("127.6.9.3", "Bridge, roof", kLongDescription));
    // A known text on the clipboard makes it visible that Ctrl+C without a marked row leaves the
    // clipboard alone.
    QApplication::clipboard()->setText("before");
    list()->setFocus();
    QTest::keyClick(list(), Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), "before") << "no mark: nothing copied";

    clickRow(1);
    ASSERT_EQ(list()->selectionMark(), 1);
    QTest::keyClick(list(), Qt::Key_C, Qt::ControlModifier);
    // Rows count from 0 but the No. column from 1, so row 1 starts with "2". The comma in the
    // model stays as it is, since tabs separate the columns and nothing is quoted.
    EXPECT_EQ(
        QApplication::clipboard()->text(),
        QString("2\tBridge, roof\t127.6.9.3\t00-11-22-33-44-.3\t%1\t2.4.1").arg(kLongDescription));
}

TEST_F(MainWindowReadingTest, CtrlCInTheDetailTableCopiesTheSelectedRowsValue) {
    RecordingMessageBox boxes;
    NoLauncher launcher;
    DetailDialog dialog(Device("127.6.9.2", "AP-1"), launcher, boxes);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    auto* table = dialog.findChild<DeviceListCtrl*>("detailTable");
    const QPoint at = table->visualRect(table->model()->index(7, 0)).center();
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, at);
    QTest::keyClick(table, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), "127.6.9.2");
    // Down twice: past Network Mode to UP Time, as shown.
    QTest::keyClick(table, Qt::Key_Down);
    // Two steps from row 7 lead to row 9, whose 3725 seconds are copied in the displayed form and
    // not as the raw number.
    QTest::keyClick(table, Qt::Key_Down);
    QTest::keyClick(table, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), "01:02:05");
}

// Fixed frames.
TEST_F(MainWindowReadingTest, TheWindowHasTheFixedSizeOfItsFrame) {
    const DialogUnits units(m_window->font());
    const QSize size = m_window->size();
    // Equal minimum and maximum sizes are what makes Qt hold the frame, so the two resize calls
    // below, one larger and one smaller, must both have no effect.
    EXPECT_EQ(m_window->minimumSize(), m_window->maximumSize());
    EXPECT_GE(size.width(), units.x(522));
    EXPECT_GE(size.height(), units.y(318));
    m_window->resize(size.width() + 200, size.height() + 200);
    EXPECT_EQ(m_window->size(), size);
    m_window->resize(size.width() / 2, size.height() / 2);
    EXPECT_EQ(m_window->size(), size);
    // The list keeps most of its 180 units of height instead of shrinking to a few rows.
    EXPECT_GE(list()->height(), units.y(150));
    EXPECT_LE(list()->height(), units.y(200));
}

TEST_F(MainWindowReadingTest, TheScanningDialogHasAFixedSize) {
    // Declared before the dialog that is built on it, and therefore destroyed after it.
    ScanProgress progress;
    ScanningDialog dialog(progress, m_window.get());
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    const QSize size = dialog.size();
    EXPECT_EQ(dialog.minimumSize(), dialog.maximumSize());
    EXPECT_EQ(dialog.minimumSize(), size);
    dialog.resize(size.width() + 300, size.height() + 300);
    // Gives pending layout and resize events time to run, so a size that changes late is caught as
    // well.
    QTest::qWait(20);
    EXPECT_EQ(dialog.size(), size);
}

// Export.
TEST_F(MainWindowReadingTest, ExportListIsAfterTheActionItemsAndOnlyEnabledWithRows) {
    auto* menu = m_window->findChild<QMenu*>("actionMenu");
    ASSERT_NE(menu, nullptr);
    ASSERT_NE(exportAction(), nullptr);
    EXPECT_EQ(menu->actions().last(), exportAction());
    EXPECT_EQ(MnemonicFree(exportAction()->text()), "Export List...");
    EXPECT_FALSE(exportAction()->isEnabled());
    m_window->addDevice(Device("127.6.9.2", "AP-1"));
    EXPECT_TRUE(exportAction()->isEnabled());
    // The export depends on the rows alone: switching the action items off leaves it enabled, and
    // only clear() disables it.
    m_window->setActionItemsEnabled(false);
    EXPECT_TRUE(exportAction()->isEnabled()) << "not one of the action items";
    m_window->clear();
    EXPECT_FALSE(exportAction()->isEnabled());
}

TEST_F(MainWindowReadingTest, ExportWritesTheListedDevicesInListOrderAsTheCliCsv) {
    m_window->addDevice(Device("127.6.9.2", "Zeta"));
    m_window->addDevice(Device("127.6.9.3", "alpha, \"roof\"", kLongDescription));
    m_window->addDevice(Device("127.6.9.4", "=HYPERLINK(\"http://x\")"));
    // The bytes c3 bc are a valid UTF-8 letter, while ff can never occur in UTF-8, so one model
    // covers both the kept and the replaced case.
    m_window->addDevice(Device("127.6.9.5", "Z\xc3\xbcrich \xff"));
    // Sorted by model, A to Z: the file follows what the operator sees.
    const QPoint at(list()->header()->sectionViewportPosition(1) + 5,
                    list()->header()->height() / 2);
    // A click just inside the left edge of column 1's heading sorts by model. The order becomes
    // "=HYPERLINK…", "alpha…", "Zeta", "Zürich…", that is addresses .4, .3, .2, .5. "alpha" before
    // "Zeta" shows that case is ignored, as plain byte order would put the capital first.
    QTest::mouseClick(list()->header()->viewport(), Qt::LeftButton, {}, at);
    ASSERT_EQ(list()->cellText(0, 2), "127.6.9.4");

    const std::filesystem::path file = m_dir.root() / "inventory.csv";
    m_chooser->answer = QString::fromStdString(file.string());
    exportAction()->trigger();
    ASSERT_EQ(m_chooser->captions, QStringList{"Export List"});
    EXPECT_TRUE(m_chooser->filters.first().contains("*.csv"));
    EXPECT_TRUE(m_boxes->texts().empty());

    const std::string text = ScopedWorkDir::readFile(file);
    std::vector<DeviceInfo> expected;
    for (const char* ip : {"127.6.9.4", "127.6.9.3", "127.6.9.2", "127.6.9.5"})
        expected.push_back(*m_window->deviceTable().findByIp(ip));
    EXPECT_EQ(text, ExportListCommand::FileText(expected));
    // The same heading, columns and quoting as korvadesk-cli scan --format csv.
    EXPECT_EQ(text.substr(0, text.find("\r\n")),
              DevicesAsCsv({}).substr(0, DevicesAsCsv({}).find("\r\n")));
    // The leading line break ties the match to the start of a record.
    EXPECT_NE(text.find("\r\n0,127.6.9.2,Zeta,"), std::string::npos);
    // The comma forces quotes around the field, and each quote inside it is doubled: alpha, "roof"
    // becomes "alpha, ""roof""".
    EXPECT_NE(text.find(",\"alpha, \"\"roof\"\"\","), std::string::npos);
    EXPECT_NE(text.find(",\"'=HYPERLINK(\"\"http://x\"\")\","), std::string::npos)
        << "a formula from a device does not run in a spreadsheet";
    // UTF-8 throughout: a byte that is not UTF-8 becomes a replacement mark.
    EXPECT_NE(text.find(",Z\xc3\xbcrich \xef\xbf\xbd,"), std::string::npos);
    // Decoding replaces every invalid byte, so encoding again gives the same bytes only if the
    // whole file was valid UTF-8 already.
    EXPECT_TRUE(QString::fromUtf8(text.data(), qsizetype(text.size())).toUtf8() ==
                QByteArray::fromStdString(text));
    // Other users of the machine get no access of any kind to the exported file.
    EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::others_all,
              std::filesystem::perms::none);
}

TEST_F(MainWindowReadingTest, ExportCancelledWritesNothingAndAFailureSaysSo) {
    m_window->addDevice(Device("127.6.9.2", "AP-1"));
    m_chooser->answer.reset();
    exportAction()->trigger();
    EXPECT_EQ(m_chooser->captions.size(), 1);
    EXPECT_TRUE(m_boxes->texts().empty());
    EXPECT_FALSE(std::filesystem::exists(m_dir.root() / "devices.csv"));

    // The parent folder does not exist, so the file cannot be created. The export must report the
    // full path in one box and must not create the folder itself.
    const std::string missing = (m_dir.root() / "no-such-folder" / "list.csv").string();
    m_chooser->answer = QString::fromStdString(missing);
    exportAction()->trigger();
    EXPECT_EQ(m_boxes->texts(),
              std::vector<std::string>{"Could not save the list to " + missing + "."});
    EXPECT_FALSE(std::filesystem::exists(missing));
}

}  // namespace
