// The row the commands act on (the selection mark) and the rows the list shows
// highlighted: a Ctrl+click that removes the highlight leaves nothing to act on.

#include <gtest/gtest.h>
#include <QPushButton>
#include <QTest>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "discovery/device_info.h"
#include "support/no_launcher.h"
#include "support/recording_message_box.h"
#include "support/temp_dir.h"
#include "ui/widgets/device_list_ctrl.h"
#include "ui/main_window/main_dialog.h"

namespace {

DeviceInfo Device(const std::string& ip) {
    DeviceInfo device;
    std::memset(device.ip_address, 0, sizeof device.ip_address);
    std::memcpy(device.ip_address, ip.data(), ip.size());
    return device;
}

class SelectionMarkTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_window =
            std::make_unique<MainDialog>("Korvadesk", m_boxes, std::make_shared<NoLauncher>(),
                                         [] { return std::vector<std::string>{"127.27.3.1"}; });
        m_window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
        m_window->addDevice(Device("127.27.3.2"));
        m_window->addDevice(Device("127.27.3.3"));
    }

    DeviceListCtrl* list() const { return m_window->deviceList(); }
    void click(int row, Qt::KeyboardModifiers modifiers = {}) {
        const QPoint at = list()->visualRect(list()->model()->index(row, 1)).center();
        QTest::mouseClick(list()->viewport(), Qt::LeftButton, modifiers, at);
    }
    bool restoreEnabled() const {
        return m_window->findChild<QPushButton*>("restoreButton")->isEnabled();
    }

    ScopedWorkDir m_dir;
    std::shared_ptr<RecordingMessageBox> m_boxes = std::make_shared<RecordingMessageBox>();
    std::unique_ptr<MainDialog> m_window;
};

TEST_F(SelectionMarkTest, CtrlClickThatRemovesTheHighlightLeavesNoRowToActOn) {
    click(1);
    ASSERT_EQ(list()->selectionMark(), 1);
    ASSERT_TRUE(list()->isRowSelected(1));
    ASSERT_TRUE(restoreEnabled());

    click(1, Qt::ControlModifier);
    EXPECT_FALSE(list()->isRowSelected(1));
    // Checked before the command runs: with a mark it would open the wait dialog.
    ASSERT_EQ(list()->selectionMark(), -1);
    EXPECT_FALSE(m_window->actionItemsEnabled());
    EXPECT_FALSE(restoreEnabled());
    // The command, reached all the same, says that nothing is chosen instead of resetting.
    m_boxes->queueAnswer(MessageAnswer::Yes);
    m_window->restore();
    ASSERT_FALSE(m_boxes->boxes().empty());
    EXPECT_EQ(m_boxes->boxes().back().text, "Please Selection Correct reset.");
}

TEST_F(SelectionMarkTest, CtrlClickThatAddsARowMarksIt) {
    click(0);
    click(1, Qt::ControlModifier);
    EXPECT_TRUE(list()->isRowSelected(0));
    EXPECT_TRUE(list()->isRowSelected(1));
    EXPECT_EQ(list()->selectionMark(), 1);
    EXPECT_TRUE(restoreEnabled());
    // Taking the highlight off the other row keeps the mark on the row still highlighted.
    click(0, Qt::ControlModifier);
    EXPECT_FALSE(list()->isRowSelected(0));
    EXPECT_EQ(list()->selectionMark(), 1);
    EXPECT_TRUE(restoreEnabled());
    // And off that one too: nothing is left.
    click(1, Qt::ControlModifier);
    EXPECT_EQ(list()->selectionMark(), -1);
    EXPECT_FALSE(restoreEnabled());
}

}  // namespace
