#include "ui/main_window/main_dialog.h"

#include <gtest/gtest.h>
#include <QAction>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QTest>

#include <cstring>

#include "support/device_field.h"
#include "support/recording_message_box.h"
#include "support/temp_dir.h"
#include "ui/main_window/about_dialog.h"
#include "ui/main_window/detail_dialog.h"
#include "ui/widgets/device_list_ctrl.h"
#include "ui/widgets/menu_mnemonics.h"
#include "ui/modal_helper.h"
#include "ui/discovery/scan_setting_dialog.h"
#include "ui/ui_wait.h"
#include "ui/platform/web_page_launcher.h"

namespace {

class RecordingLauncher final : public WebPageLauncher {
public:
    void launch(const std::string& ipAddress) override { launched.push_back(ipAddress); }
    std::vector<std::string> launched;
};

DeviceInfo Device(const std::string& ip, const std::string& model = "AP-1",
                  const std::string& sw = "1.0") {
    DeviceInfo device;
    SetField(device.ip_address, ip);
    SetField(device.model, model);
    SetField(device.mac_address, "00:11:22:33:44:" + ip.substr(ip.size() - 2));
    SetField(device.description, "desc " + ip);
    SetField(device.sw_version, sw);
    return device;
}

class MainDialogTest : public ::testing::Test {
protected:
    void SetUp() override { open(); }

    void open() {
        m_window.reset();
        m_window = std::make_unique<MainDialog>(
            "Korvadesk", m_boxes, m_launcher, [] { return std::vector<std::string>{"127.6.0.1"}; });
        m_window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
    }

    template <typename T>
    T* child(const char* name) const {
        T* found = m_window->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    DeviceListCtrl* list() const { return m_window->deviceList(); }
    QListWidget* pane() const { return child<QListWidget>("messagePane"); }
    QString total() const { return child<QLabel>("totalCount")->text(); }

    QStringList column(int c) const {
        QStringList texts;
        for (int row = 0; row < list()->rowCount(); ++row) texts << list()->cellText(row, c);
        return texts;
    }

    void clickHeading(int c) {
        QHeaderView* header = list()->header();
        const QPoint at(header->sectionViewportPosition(c) + 5, header->height() / 2);
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, at);
    }
    QPoint rowPoint(int row) const {
        return list()->visualRect(list()->model()->index(row, 1)).center();
    }
    void clickRow(int row, Qt::MouseButton button = Qt::LeftButton) {
        QTest::mouseClick(list()->viewport(), button, {}, rowPoint(row));
    }
    void clickEmpty(Qt::MouseButton button = Qt::LeftButton) {
        QTest::mouseClick(list()->viewport(), button, {},
                          QPoint(5, list()->viewport()->height() - 3));
    }

    // The action items as the operator sees them: the four Action items and Restore.
    bool detailEnabled() const { return child<QAction>("detailAction")->isEnabled(); }
    bool webUiEnabled() const { return child<QAction>("webUiAction")->isEnabled(); }

    ScopedWorkDir m_dir;
    std::shared_ptr<RecordingMessageBox> m_boxes = std::make_shared<RecordingMessageBox>();
    std::shared_ptr<RecordingLauncher> m_launcher = std::make_shared<RecordingLauncher>();
    std::unique_ptr<MainDialog> m_window;
};

TEST_F(MainDialogTest, OpensWithItsControlsAndWritesTheBatchDefaults) {
    EXPECT_EQ(m_window->windowTitle(), "Korvadesk");
    EXPECT_FALSE(m_window->windowIcon().isNull());
    const std::pair<const char*, const char*> buttons[] = {{"exitButton", "Exit"},
                                                           {"scanButton", "Scan"},
                                                           {"batchUpgradeButton", "Batch Upgrade"},
                                                           {"clearButton", "Clear"},
                                                           {"restoreButton", "Restore"}};
    for (const auto& [name, caption] : buttons) {
        auto* button = child<QPushButton>(name);
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(MnemonicFree(button->text()), caption);
        // Nothing clipped at the window's font.
        EXPECT_GE(button->width(), button->fontMetrics().horizontalAdvance(caption)) << name;
    }
    EXPECT_EQ(child<QLabel>("searchDevicesLabel")->text(), "Search Devices");
    EXPECT_EQ(child<QLabel>("totalLabel")->text(), "Total:");
    EXPECT_EQ(total(), "0");
    EXPECT_EQ(child<QLabel>("messageLabel")->text(), "Message");

    const std::pair<const char*, int> columns[] = {{"No.", 80},
                                                   {"Device Model", 130},
                                                   {"IP Address", 160},
                                                   {"Hardware Address", 160},
                                                   {"Device Description", 150},
                                                   {"Software Version", 180}};
    ASSERT_EQ(list()->columnCount(), 6);
    for (int c = 0; c < 6; ++c) {
        EXPECT_EQ(list()->horizontalHeaderItem(c)->text(), columns[c].first);
        EXPECT_EQ(list()->header()->sectionSize(c), columns[c].second);
        EXPECT_EQ(list()->columnAlignment(c), Qt::AlignCenter);
    }

    // Menus and their items.
    const std::pair<const char*, const char*> items[] = {
        {"detailAction", "Detail..."},
        {"webUiAction", "WebUI..."},
        {"upgradeAction", "Upgrade..."},
        {"restoreAction", "Restore"},
        {"scanSettingAction", "Scan Setting"},
        {"productTypeSettingAction", "Product Type Setting"},
        {"batchUpgradeSettingAction", "Batch Upgrade Setting"},
        {"aboutAction", "About"}};
    for (const auto& [name, text] : items)
        EXPECT_EQ(MnemonicFree(child<QAction>(name)->text()), text);
    QStringList menus;
    for (QAction* menu : child<QMenuBar>("menuBar")->actions()) menus << MnemonicFree(menu->text());
    EXPECT_EQ(menus, (QStringList{"Action", "Settings", "Help", "View"}));

    // Action items grey at opening; the commands and settings stand enabled.
    EXPECT_FALSE(detailEnabled());
    EXPECT_FALSE(webUiEnabled());
    EXPECT_FALSE(child<QAction>("upgradeAction")->isEnabled());
    EXPECT_FALSE(child<QAction>("restoreAction")->isEnabled());
    EXPECT_FALSE(child<QPushButton>("restoreButton")->isEnabled());
    EXPECT_TRUE(child<QPushButton>("batchUpgradeButton")->isEnabled());
    EXPECT_TRUE(child<QAction>("scanSettingAction")->isEnabled());
    EXPECT_TRUE(child<QAction>("productTypeSettingAction")->isEnabled());
    EXPECT_TRUE(child<QAction>("batchUpgradeSettingAction")->isEnabled());
    EXPECT_TRUE(child<QAction>("aboutAction")->isEnabled());

    // A fresh setup.ini: batch defaults written, no Scan Setting section, broadcast mode.
    const std::string ini = ScopedWorkDir::readFile("setup.ini");
    EXPECT_NE(ini.find("[Batch Upgrade Setting]"), std::string::npos);
    EXPECT_NE(ini.find("Ping Count=3"), std::string::npos);
    EXPECT_EQ(ini.find("Scan Setting"), std::string::npos);
    EXPECT_EQ(m_window->scanSettings().broadcast, 1);
    EXPECT_EQ(m_window->scanSettings().unicast, 0);
    EXPECT_EQ(m_window->batchSettings().pingCount, 3);
    EXPECT_EQ(m_window->localInterfaces(), std::vector<std::string>{"127.6.0.1"});
}

TEST_F(MainDialogTest, LoadsTheScanSettingsAtOpening) {
    ScopedWorkDir::writeFile("setup.ini",
                             "[Scan Setting]\nbroadcast=1\nunicast=1\nStartIP=127.6.0.2\n"
                             "EndIP=127.6.0.9\nLOCALIP_INTERFACE=127.6.0.1\n");
    open();
    const ScanSettings& settings = m_window->scanSettings();
    EXPECT_EQ(settings.unicast, 1);  // read second, so it wins
    EXPECT_EQ(settings.broadcast, 0);
    EXPECT_EQ(settings.StartIP, "127.6.0.2");
    EXPECT_EQ(settings.EndIP, "127.6.0.9");
    EXPECT_EQ(settings.LOCALIP_INTERFACE, "127.6.0.1");
}

TEST_F(MainDialogTest, AddDeviceListsEachAddressOnceWithItsNumber) {
    m_window->addDevice(Device("127.6.0.2", "AP-1", "2.1"));
    m_window->addDevice(Device("127.6.0.3", "Bridge"));
    m_window->addDevice(Device("127.6.0.2", "Other"));  // a repeat: ignored
    ASSERT_EQ(list()->rowCount(), 2);
    EXPECT_EQ(total(), "2");
    EXPECT_EQ(m_window->deviceTable().size(), 2u);
    const QStringList first = {"1",  "AP-1", "127.6.0.2", "00:11:22:33:44:.2", "desc 127.6.0.2",
                               "2.1"};
    for (int c = 0; c < 6; ++c) EXPECT_EQ(list()->cellText(0, c), first[c]) << c;
    EXPECT_EQ(list()->cellText(1, 0), "2");
    EXPECT_EQ(m_window->deviceTable().at(1)->index, 1);
    EXPECT_EQ(QString(m_window->deviceTable().at(0)->model), "AP-1");
}

TEST_F(MainDialogTest, SortsByHeadingInBothDirections) {
    const char* models[] = {"delta", "Alpha", "charlie", "Bravo",  "echo", "foxtrot",
                            "golf",  "hotel", "india",   "Juliet", "kilo", "lima"};
    for (int i = 0; i < 12; ++i)
        m_window->addDevice(Device("127.6.0." + std::to_string(i + 2), models[i]));

    // No.: the first click reverses the arrival order (numerically: 12 before 9), the next restores
    // it.
    clickHeading(0);
    EXPECT_EQ(column(0),
              (QStringList{"12", "11", "10", "9", "8", "7", "6", "5", "4", "3", "2", "1"}));
    clickHeading(0);
    EXPECT_EQ(column(0),
              (QStringList{"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12"}));

    // Text columns: A to Z regardless of case, then Z to A.
    clickHeading(1);
    EXPECT_EQ(column(1).mid(0, 5), (QStringList{"Alpha", "Bravo", "charlie", "delta", "echo"}));
    clickHeading(1);
    EXPECT_EQ(column(1).mid(0, 3), (QStringList{"lima", "kilo", "Juliet"}));

    // IP Address compares as text: 127.6.0.10 before 127.6.0.2.
    clickHeading(2);
    EXPECT_EQ(column(2).mid(0, 3), (QStringList{"127.6.0.10", "127.6.0.11", "127.6.0.12"}));

    // The table itself keeps its order; a later device is appended with the next number.
    EXPECT_EQ(QString(m_window->deviceTable().at(0)->model), "delta");
    m_window->addDevice(Device("127.6.0.99", "mike"));
    EXPECT_EQ(list()->cellText(12, 0), "13");
    EXPECT_EQ(list()->cellText(12, 1), "mike");
    EXPECT_EQ(total(), "13");
}

TEST_F(MainDialogTest, DetailFindsTheRecordThroughTheNumberColumnAfterSorting) {
    for (int i = 0; i < 5; ++i) m_window->addDevice(Device("127.6.0." + std::to_string(i + 2)));
    clickHeading(0);  // 5, 4, 3, 2, 1
    clickRow(1);      // No. 4: 127.6.0.5
    EXPECT_TRUE(detailEnabled());

    QString title;
    WhenModal([&](QWidget* modal) {
        auto* detail = qobject_cast<DetailDialog*>(modal);
        if (!detail) return false;
        title = detail->windowTitle();
        detail->findChild<QPushButton*>("closeButton")->click();
        return true;
    });
    child<QAction>("detailAction")->trigger();
    EXPECT_EQ(title, "Detail [127.6.0.5]");
    // Afterwards: no mark, action items grey.
    EXPECT_EQ(list()->selectionMark(), -1);
    EXPECT_FALSE(detailEnabled());
    EXPECT_TRUE(m_boxes->boxes().empty());
}

TEST_F(MainDialogTest, DetailAndWebUiWithoutASelectionMarkSayWhatIsWrong) {
    m_window->addDevice(Device("127.6.0.2"));
    for (const char* action : {"detailAction", "webUiAction"}) {
        m_boxes->clear();
        clickRow(0);                   // enables the items (a disabled item cannot be chosen) ...
        list()->setSelectionMark(-1);  // ... and the mark goes again
        child<QAction>(action)->trigger();
        ASSERT_EQ(m_boxes->boxes().size(), 1u) << action;
        EXPECT_EQ(m_boxes->boxes()[0].text, "Please Selection Correct.");
        EXPECT_EQ(m_boxes->boxes()[0].caption, std::nullopt);
        EXPECT_EQ(m_boxes->boxes()[0].buttons, MessageButtons::Ok);
        // The command enabled them at its start, and they stay so.
        EXPECT_TRUE(detailEnabled()) << action;
    }
}

TEST_F(MainDialogTest, DoubleClickOnEmptySpaceRunsDetailOnTheMark) {
    m_window->addDevice(Device("127.6.0.2"));
    // With no mark: the message.
    QTest::mouseDClick(list()->viewport(), Qt::LeftButton, {},
                       QPoint(5, list()->viewport()->height() - 3));
    EXPECT_EQ(m_boxes->texts(), std::vector<std::string>{"Please Selection Correct."});

    clickRow(0);
    QString title;
    WhenModal([&](QWidget* modal) {
        if (!qobject_cast<DetailDialog*>(modal)) return false;
        title = modal->windowTitle();
        modal->close();
        return true;
    });
    QTest::mouseDClick(list()->viewport(), Qt::LeftButton, {},
                       QPoint(5, list()->viewport()->height() - 3));
    EXPECT_EQ(title, "Detail [127.6.0.2]");
}

TEST_F(MainDialogTest, WebUiOpensThePageOfTheMarkedDevice) {
    m_window->addDevice(Device("127.6.0.2"));
    m_window->addDevice(Device("127.6.0.3"));
    clickRow(1);
    child<QAction>("webUiAction")->trigger();
    EXPECT_EQ(m_launcher->launched, std::vector<std::string>{"127.6.0.3"});
    EXPECT_EQ(list()->selectionMark(), -1);
    EXPECT_FALSE(webUiEnabled());
    EXPECT_TRUE(m_boxes->boxes().empty());
}

TEST_F(MainDialogTest, WebUiOfADeviceWithoutAddressSaysItIsNull) {
    DeviceInfo empty = Device("127.6.0.2");
    SetField(empty.ip_address, "");
    m_window->addDevice(empty);
    clickRow(0);
    child<QAction>("webUiAction")->trigger();
    ASSERT_EQ(m_boxes->boxes().size(), 1u);
    EXPECT_EQ(m_boxes->boxes()[0].text, "IP Address is NULL");
    EXPECT_EQ(m_boxes->boxes()[0].caption, std::optional<std::string>(" "));
    EXPECT_TRUE(m_launcher->launched.empty());
}

TEST_F(MainDialogTest, ClicksEnableAndDisableTheActionItemsAsAGroup) {
    m_window->addDevice(Device("127.6.0.2"));
    clickRow(0);
    EXPECT_TRUE(detailEnabled());
    EXPECT_TRUE(webUiEnabled());
    EXPECT_TRUE(child<QAction>("restoreAction")->isEnabled());
    EXPECT_TRUE(child<QPushButton>("restoreButton")->isEnabled());
    EXPECT_TRUE(child<QAction>("upgradeAction")->isEnabled());
    clickEmpty();
    EXPECT_FALSE(detailEnabled());
    EXPECT_FALSE(webUiEnabled());
    EXPECT_FALSE(child<QAction>("upgradeAction")->isEnabled());
    EXPECT_FALSE(child<QAction>("restoreAction")->isEnabled());
    EXPECT_FALSE(child<QPushButton>("restoreButton")->isEnabled());
}

TEST_F(MainDialogTest, ContextMenuItemsFollowWhetherTheClickHitARow) {
    m_window->addDevice(Device("127.6.0.2"));
    QMenu* menu = m_window->contextMenu();
    QStringList texts;
    for (QAction* action : menu->actions()) texts << MnemonicFree(action->text());
    EXPECT_EQ(texts, (QStringList{"Detail...", "WebUI...", "Upgrade...", "Restore.."}));
    EXPECT_EQ(menu->title(), "Visit Device");

    clickRow(0, Qt::RightButton);
    ASSERT_TRUE(WaitUntil([&] { return menu->isVisible(); }));
    EXPECT_TRUE(menu->actions()[0]->isEnabled());
    EXPECT_TRUE(menu->actions()[1]->isEnabled());
    EXPECT_TRUE(menu->actions()[2]->isEnabled());
    EXPECT_TRUE(menu->actions()[3]->isEnabled());
    EXPECT_TRUE(detailEnabled());
    // WebUI from the pop-up acts on the row at the mark.
    menu->actions()[1]->trigger();
    menu->close();
    EXPECT_EQ(m_launcher->launched, std::vector<std::string>{"127.6.0.2"});

    clickEmpty(Qt::RightButton);
    ASSERT_TRUE(WaitUntil([&] { return menu->isVisible(); }));
    for (QAction* action : menu->actions())
        EXPECT_FALSE(action->isEnabled()) << action->text().toStdString();
    EXPECT_FALSE(detailEnabled());
    menu->close();
}

TEST_F(MainDialogTest, EnterInTheSearchBoxMarksTheFirstRowOfThatModel) {
    m_window->addDevice(Device("127.6.0.2", "AP-1"));
    m_window->addDevice(Device("127.6.0.3", "Bridge"));
    m_window->addDevice(Device("127.6.0.4", "Bridge"));
    clickHeading(0);  // display order: 127.6.0.4, .3, .2
    auto* search = child<QLineEdit>("searchEdit");
    search->setFocus();
    QTest::keyClicks(search, "Bridge");
    QTest::keyClick(search, Qt::Key_Return);
    EXPECT_EQ(list()->selectionMark(), 0);
    EXPECT_EQ(list()->cellText(0, 2), "127.6.0.4");
    EXPECT_TRUE(list()->isRowSelected(0));
    EXPECT_TRUE(list()->isRowFocused(0));
    EXPECT_TRUE(list()->hasFocus());

    // Searching again marks the same row; case and partial texts do not match.
    search->setFocus();
    QTest::keyClick(search, Qt::Key_Enter);
    EXPECT_EQ(list()->selectionMark(), 0);
    for (const char* text : {"bridge", "Bridg", ""}) {
        list()->clearSelection();
        list()->setSelectionMark(-1);
        search->setText(text);
        search->setFocus();
        QTest::keyClick(search, Qt::Key_Return);
        EXPECT_EQ(list()->selectionMark(), -1) << text;
        EXPECT_TRUE(list()->hasFocus()) << text;
    }
    EXPECT_TRUE(m_boxes->boxes().empty());
}

TEST_F(MainDialogTest, SearchMarksARowOutOfSightWithoutScrollingTheList) {
    for (int i = 0; i < 40; ++i)
        m_window->addDevice(Device("127.6.0." + std::to_string(i + 2), "AP-" + std::to_string(i)));
    QScrollBar* scroll = list()->verticalScrollBar();
    ASSERT_TRUE(WaitUntil([&] { return scroll->maximum() > 0; }, 1000))
        << "the list must be taller than its window";
    auto* search = child<QLineEdit>("searchEdit");
    search->setText("AP-38");
    search->setFocus();
    QTest::keyClick(search, Qt::Key_Return);
    EXPECT_EQ(list()->selectionMark(), 38);
    EXPECT_TRUE(list()->isRowSelected(38));
    EXPECT_TRUE(list()->isRowFocused(38));
    EXPECT_TRUE(list()->hasFocus());
    QCoreApplication::processEvents();
    EXPECT_EQ(scroll->value(), 0);
}

TEST_F(MainDialogTest, EnterPressesNoButtonAndEscapeNeverCloses) {
    m_window->addDevice(Device("127.6.0.2"));
    auto* clear = child<QPushButton>("clearButton");
    clear->setFocus();
    QTest::keyClick(clear, Qt::Key_Return);
    QTest::keyClick(clear, Qt::Key_Enter);
    EXPECT_EQ(list()->rowCount(), 1) << "Enter must not press Clear";
    EXPECT_TRUE(list()->hasFocus());

    auto* exit = child<QPushButton>("exitButton");
    exit->setFocus();
    QTest::keyClick(exit, Qt::Key_Return);
    QTest::keyClick(m_window.get(), Qt::Key_Escape);
    QTest::keyClick(list(), Qt::Key_Escape);
    EXPECT_TRUE(m_window->isVisible());
    EXPECT_TRUE(m_boxes->boxes().empty()) << "no exit confirmation either";
}

TEST_F(MainDialogTest, LeavingTheListShowsTheMarkedRowUnselectedButKeepsTheMark) {
    m_window->addDevice(Device("127.6.0.2"));
    m_window->addDevice(Device("127.6.0.3"));
    clickRow(1);
    EXPECT_TRUE(list()->isRowSelected(1));
    child<QLineEdit>("searchEdit")->setFocus();
    ASSERT_TRUE(WaitUntil([&] { return !list()->hasFocus(); }));
    EXPECT_FALSE(list()->isRowSelected(1));
    EXPECT_FALSE(list()->isRowFocused(1));
    EXPECT_EQ(list()->selectionMark(), 1);
}

TEST_F(MainDialogTest, ClearEmptiesListPaneTableAndSearch) {
    m_window->addDevice(Device("127.6.0.2"));
    m_window->appendPaneLine("a line", true);
    child<QLineEdit>("searchEdit")->setText("AP-1");
    clickRow(0);
    QTest::mouseClick(child<QPushButton>("clearButton"), Qt::LeftButton);
    EXPECT_EQ(list()->rowCount(), 0);
    EXPECT_EQ(pane()->count(), 0);
    EXPECT_TRUE(m_window->deviceTable().empty());
    EXPECT_EQ(total(), "0");
    EXPECT_TRUE(child<QLineEdit>("searchEdit")->text().isEmpty());
    EXPECT_FALSE(detailEnabled());
    // Numbering starts again from 1.
    m_window->addDevice(Device("127.6.0.3"));
    EXPECT_EQ(list()->cellText(0, 0), "1");
}

TEST_F(MainDialogTest, PaneLinesAppendAndReplyLinesAreSelected) {
    m_window->appendPaneLine("127.6.0.1 : Send Unicast Packet OK.", false);
    EXPECT_EQ(pane()->currentRow(), -1);
    m_window->appendPaneLine("> Device IP Address: 127.6.0.2,  Port:14901.  90 bytes received.",
                             true);
    ASSERT_EQ(pane()->count(), 2);
    EXPECT_EQ(pane()->currentRow(), 1);
    EXPECT_EQ(pane()->item(0)->text(), "127.6.0.1 : Send Unicast Packet OK.");
}

TEST_F(MainDialogTest, UnicastScanWithoutInterfaceStartsNothing) {
    ScopedWorkDir::writeFile("setup.ini",
                             "[Scan Setting]\nbroadcast=0\nunicast=1\nStartIP=127.6.0.2\n"
                             "EndIP=127.6.0.9\nLOCALIP_INTERFACE=\n");
    open();
    m_window->addDevice(Device("127.6.0.2"));
    m_window->appendPaneLine("old", false);
    QTest::mouseClick(child<QPushButton>("scanButton"), Qt::LeftButton);
    EXPECT_EQ(m_boxes->texts(),
              std::vector<std::string>{"Please set local IP interface in the unicast mode."});
    EXPECT_EQ(list()->rowCount(), 0);
    EXPECT_EQ(pane()->count(), 0);
    EXPECT_EQ(total(), "0");
    EXPECT_FALSE(m_window->discovery().running());
}

TEST_F(MainDialogTest, ScanShowsTheLastSearchedTextInTheSearchBoxAgain) {
    // No interface for the unicast run: Scan empties the window and starts nothing.
    ScopedWorkDir::writeFile("setup.ini",
                             "[Scan Setting]\nbroadcast=0\nunicast=1\nStartIP=127.6.0.2\n"
                             "EndIP=127.6.0.9\nLOCALIP_INTERFACE=\n");
    open();
    auto* search = child<QLineEdit>("searchEdit");
    auto* scan = child<QPushButton>("scanButton");
    // Typed but never searched for: the window's search text is still empty.
    search->setText("AP-1");
    QTest::mouseClick(scan, Qt::LeftButton);
    EXPECT_EQ(search->text(), "");

    search->setText("Bridge");
    search->setFocus();
    QTest::keyClick(search, Qt::Key_Return);
    search->setText("Bridge 2");
    QTest::mouseClick(scan, Qt::LeftButton);
    EXPECT_EQ(search->text(), "Bridge");

    // Clear empties the search text itself, so a later Scan keeps the box empty.
    QTest::mouseClick(child<QPushButton>("clearButton"), Qt::LeftButton);
    EXPECT_EQ(search->text(), "");
    QTest::mouseClick(scan, Qt::LeftButton);
    EXPECT_EQ(search->text(), "");
}

struct ExitCase {
    const char* name;
    MessageAnswer answer;
    bool viaCloseBox;
    bool closes;
};

class MainDialogExit : public MainDialogTest, public ::testing::WithParamInterface<ExitCase> {};

TEST_P(MainDialogExit, AsksFirstAndClosesOnlyOnYes) {
    const ExitCase& c = GetParam();
    m_boxes->queueAnswer(c.answer);
    if (c.viaCloseBox) {
        m_window->close();
    } else {
        QTest::mouseClick(child<QPushButton>("exitButton"), Qt::LeftButton);
    }
    ASSERT_EQ(m_boxes->boxes().size(), 1u);
    EXPECT_EQ(m_boxes->boxes()[0].text, "Are you sure you want to exit?");
    EXPECT_EQ(m_boxes->boxes()[0].caption, std::optional<std::string>("Korvadesk"));
    EXPECT_EQ(m_boxes->boxes()[0].buttons, MessageButtons::YesNo);
    EXPECT_EQ(m_window->isVisible(), !c.closes);
    if (c.closes) {
        EXPECT_EQ(m_window->result(), QDialog::Accepted);
    }
}

INSTANTIATE_TEST_SUITE_P(Ways, MainDialogExit,
                         ::testing::Values(ExitCase{"ExitYes", MessageAnswer::Yes, false, true},
                                           ExitCase{"ExitNo", MessageAnswer::No, false, false},
                                           ExitCase{"CloseBoxYes", MessageAnswer::Yes, true, true},
                                           ExitCase{"CloseBoxNo", MessageAnswer::No, true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MainDialogTest, ScanSettingConfirmedReplacesTheWindowsSettings) {
    ScopedWorkDir::writeFile("setup.ini",
                             "[Scan Setting]\nbroadcast=0\nunicast=1\nStartIP=127.6.0.2\n"
                             "EndIP=127.6.0.9\nLOCALIP_INTERFACE=127.6.0.1\n");
    open();
    QString title;
    WhenModal([&](QWidget* modal) {
        auto* dialog = qobject_cast<ScanSettingDialog*>(modal);
        if (!dialog) return false;
        title = dialog->windowTitle();
        dialog->findChild<QRadioButton*>("broadcastRadio")->click();
        dialog->findChild<QPushButton*>("confirmButton")->click();
        return true;
    });
    child<QAction>("scanSettingAction")->trigger();
    EXPECT_EQ(title, "Korvadesk");
    EXPECT_EQ(m_window->scanSettings().broadcast, 1);
    EXPECT_EQ(m_window->scanSettings().unicast, 0);
    EXPECT_EQ(m_window->scanSettings().LOCALIP_INTERFACE, "127.6.0.1");

    // Cancel changes nothing.
    WhenModal([&](QWidget* modal) {
        auto* dialog = qobject_cast<ScanSettingDialog*>(modal);
        if (!dialog) return false;
        dialog->findChild<QRadioButton*>("unicastRadio")->click();
        dialog->findChild<QPushButton*>("cancelButton")->click();
        return true;
    });
    child<QAction>("scanSettingAction")->trigger();
    EXPECT_EQ(m_window->scanSettings().broadcast, 1);
}

TEST_F(MainDialogTest, AboutOpensTheAboutBox) {
    QString title;
    WhenModal([&](QWidget* modal) {
        if (!qobject_cast<AboutDialog*>(modal)) return false;
        title = modal->windowTitle();
        modal->findChild<QPushButton*>("okButton")->click();
        return true;
    });
    child<QAction>("aboutAction")->trigger();
    EXPECT_EQ(title, "Korvadesk");
}

}  // namespace
