// The window's keys: F5 scans, Ctrl+F goes to the search box, Ctrl+Q exits through the
// question, wherever the focus is in the window.
#include <gtest/gtest.h>
#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTest>

#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "support/no_launcher.h"
#include "support/recording_message_box.h"
#include "support/temp_dir.h"
#include "support/test_case_name.h"
#include "ui/widgets/device_list_ctrl.h"
#include "ui/main_window/main_dialog.h"
#include "ui/widgets/menu_mnemonics.h"
#include "ui/ui_wait.h"

namespace {

// Drives a real MainDialog with synthetic key presses and judges the effect by the recorded
// message boxes, the device list, the pane and the focus. The fixture writes a setup.ini with no
// scan interface, so the message about it is the sign that Scan ran. The parameterized tests send
// each shortcut with the focus on different widgets in turn, while the plain ones cover the Yes
// answer, bare letters and the Alt letters. A test that expects the exit question queues its
// answer before it sends the key.
constexpr char kNoInterface[] = "Please set local IP interface in the unicast mode.";
constexpr char kExitQuestion[] = "Are you sure you want to exit?";

// The copies leave out the terminating zero; the value initialisation supplies it, so it must
// stay. The address must be shorter than its field, as nothing here checks the length.
DeviceInfo Device(const std::string& ip) {
    DeviceInfo device{};
    std::memcpy(device.ip_address, ip.data(), ip.size());
    std::memcpy(device.model, "AP-1", 4);
    return device;
}

class MainWindowKeysTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A unicast scan without an interface: Scan shows its message and sends nothing.
        ScopedWorkDir::writeFile("setup.ini",
                                 "[Scan Setting]\nbroadcast=0\nunicast=1\nStartIP=127.6.14.2\n"
                                 "EndIP=127.6.14.9\nLOCALIP_INTERFACE=\n");
        m_window =
            std::make_unique<MainDialog>("Korvadesk", m_boxes, std::make_shared<NoLauncher>(),
                                         [] { return std::vector<std::string>{"127.6.14.1"}; });
        m_window->show();
        // Qt delivers shortcuts and real keyboard focus only to an active window, so every test
        // waits for activation before its first key.
        QApplication::setActiveWindow(m_window.get());
        ASSERT_TRUE(QTest::qWaitForWindowActive(m_window.get()));
    }

    // Finds the widget by object name and waits until it really has the focus. A wrong name fails
    // the test but still returns the window, so the caller has a valid target for its key.
    QWidget* focusOn(const char* name) {
        auto* widget = m_window->findChild<QWidget*>(QString::fromLatin1(name));
        EXPECT_NE(widget, nullptr) << name;
        if (!widget) return m_window.get();
        widget->setFocus(Qt::OtherFocusReason);
        EXPECT_TRUE(WaitUntil([&] { return widget->hasFocus(); }, 3000)) << name;
        return widget;
    }

    ScopedWorkDir m_dir;
    std::shared_ptr<RecordingMessageBox> m_boxes = std::make_shared<RecordingMessageBox>();
    // Declared last and so destroyed first, while the message box and the working directory still
    // exist.
    std::unique_ptr<MainDialog> m_window;
};

class MainWindowKeysFrom : public MainWindowKeysTest,
                           public ::testing::WithParamInterface<std::string> {};

TEST_P(MainWindowKeysFrom, F5RunsScan) {
    // One row and one pane line are put in beforehand, so that the zero counts below prove that
    // Scan cleared both.
    m_window->addDevice(Device("127.6.14.2"));
    m_window->appendPaneLine("old", false);
    QWidget* from = focusOn(GetParam().c_str());
    QTest::keyClick(from, Qt::Key_F5);
    EXPECT_EQ(m_boxes->texts(), std::vector<std::string>{kNoInterface});
    EXPECT_EQ(m_window->deviceList()->rowCount(), 0) << "Scan empties the list first";
    EXPECT_EQ(m_window->findChild<QListWidget*>("messagePane")->count(), 0);
}

TEST_P(MainWindowKeysFrom, CtrlFPutsTheFocusInTheSearchBoxWithItsTextSelected) {
    auto* search = m_window->findChild<QLineEdit*>("searchEdit");
    ASSERT_NE(search, nullptr);
    search->setText("AP-1");
    // With OtherFocusReason a QLineEdit does not select its text. In the "searchEdit" case the
    // focus is already there, so the selection checked below can come only from Ctrl+F.
    QWidget* from = focusOn(GetParam().c_str());
    QTest::keyClick(from, Qt::Key_F, Qt::ControlModifier);
    EXPECT_TRUE(WaitUntil([&] { return search->hasFocus(); }, 3000));
    EXPECT_EQ(search->selectedText(), "AP-1") << "typing replaces the last search";
    EXPECT_TRUE(m_boxes->texts().empty());
}

TEST_P(MainWindowKeysFrom, CtrlQAsksAndNoKeepsTheWindow) {
    m_boxes->queueAnswer(MessageAnswer::No);
    QWidget* from = focusOn(GetParam().c_str());
    QTest::keyClick(from, Qt::Key_Q, Qt::ControlModifier);
    ASSERT_EQ(m_boxes->boxes().size(), 1u);
    EXPECT_EQ(m_boxes->boxes()[0].text, kExitQuestion);
    EXPECT_EQ(m_boxes->boxes()[0].caption, std::optional<std::string>("Korvadesk"));
    EXPECT_EQ(m_boxes->boxes()[0].buttons, MessageButtons::YesNo);
    EXPECT_TRUE(m_window->isVisible());
}

INSTANTIATE_TEST_SUITE_P(Focus, MainWindowKeysFrom,
                         ::testing::Values("searchEdit", "deviceList", "messagePane", "exitButton"),
                         [](const auto& info) { return TestCaseName(info.param); });

TEST_F(MainWindowKeysTest, CtrlQWithYesClosesTheWindow) {
    m_boxes->queueAnswer(MessageAnswer::Yes);
    QTest::keyClick(focusOn("deviceList"), Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(m_boxes->texts(), std::vector<std::string>{kExitQuestion});
    EXPECT_FALSE(m_window->isVisible());
    // A plain close would leave QDialog::Rejected, so Accepted shows that the exit went through
    // the confirmed path.
    EXPECT_EQ(m_window->result(), QDialog::Accepted);
}

TEST_F(MainWindowKeysTest, KeysWithoutTheirModifierDoNothing) {
    auto* search = m_window->findChild<QLineEdit*>("searchEdit");
    QWidget* list = focusOn("deviceList");
    QTest::keyClick(list, Qt::Key_Q);
    QTest::keyClick(list, Qt::Key_F);
    EXPECT_TRUE(m_boxes->texts().empty());
    EXPECT_FALSE(search->hasFocus());
    EXPECT_TRUE(m_window->isVisible());
}

// Alt letters of one namespace: each present, none twice.
void ExpectOwnLetters(const QStringList& texts, const std::string& where) {
    // The insert fails on a repeat: "&Open" and "&Other" both give Alt+O, and the second is
    // reported.
    std::set<QString> letters;
    for (const QString& text : texts) {
        const QKeySequence mnemonic = QKeySequence::mnemonic(text);
        EXPECT_FALSE(mnemonic.isEmpty()) << where << ": " << text.toStdString();
        EXPECT_TRUE(letters.insert(mnemonic.toString()).second)
            << where << ": " << text.toStdString() << " shares its letter";
    }
}

TEST_F(MainWindowKeysTest, EveryMenuItemAndButtonHasALetterOfItsOwn) {
    // Menu titles and the window's buttons all answer to Alt in the same window, so they are
    // checked as one set. The items of each menu, and those of the context menu, are sets of their
    // own.
    QStringList window;
    for (QAction* title : m_window->findChild<QMenuBar*>("menuBar")->actions()) {
        window << title->text();
        QStringList items;
        for (QAction* item : title->menu()->actions())
            if (!item->isSeparator()) items << item->text();
        ExpectOwnLetters(items, MnemonicFree(title->text()).toStdString());
    }
    for (const char* name :
         {"exitButton", "scanButton", "batchUpgradeButton", "clearButton", "restoreButton"})
        window << m_window->findChild<QPushButton*>(name)->text();
    ExpectOwnLetters(window, "window");
    QStringList popup;
    for (QAction* item : m_window->contextMenu()->actions()) popup << item->text();
    ExpectOwnLetters(popup, "Visit Device");
}

TEST_F(MainWindowKeysTest, AltAndScansLetterPressesScan) {
    m_window->addDevice(Device("127.6.14.2"));
    const QKeySequence mnemonic =
        QKeySequence::mnemonic(m_window->findChild<QPushButton*>("scanButton")->text());
    ASSERT_FALSE(mnemonic.isEmpty());
    // The letter is read from the button's own text, so a new label needs no change here: "S&can"
    // would give Key_C with AltModifier.
    const QKeyCombination keys = mnemonic[0];
    QTest::keyClick(focusOn("deviceList"), keys.key(), keys.keyboardModifiers());
    // A mnemonic presses a button with a short animation, and the click follows only when that
    // ends.
    EXPECT_TRUE(WaitUntil([&] { return !m_boxes->texts().empty(); }, 3000));
    EXPECT_EQ(m_boxes->texts(), std::vector<std::string>{kNoInterface});
    EXPECT_EQ(m_window->deviceList()->rowCount(), 0);
}

}  // namespace
