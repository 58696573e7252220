#include "ui/scanning_dialog.h"

#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace {

class ScanningDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_dialog = std::make_unique<ScanningDialog>(m_progress);
        m_dialog->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_dialog.get()));
        m_ok = m_dialog->findChild<QPushButton*>("okButton");
        m_bar = m_dialog->findChild<QProgressBar*>("scanProgressBar");
        m_list = m_dialog->findChild<QListWidget*>("discoveredList");
        ASSERT_TRUE(m_ok && m_bar && m_list);
    }

    ScanProgress m_progress;
    std::unique_ptr<ScanningDialog> m_dialog;
    QPushButton* m_ok = nullptr;
    QProgressBar* m_bar = nullptr;
    QListWidget* m_list = nullptr;
};

TEST_F(ScanningDialogTest, OpensWaiting) {
    EXPECT_EQ(m_dialog->windowTitle(), "");
    EXPECT_FALSE(m_dialog->windowFlags() & Qt::WindowCloseButtonHint);
    auto* caption = m_dialog->findChild<QLabel*>("scanningLabel");
    ASSERT_NE(caption, nullptr);
    EXPECT_EQ(caption->text(), "Scanning...          Please wait");
    EXPECT_EQ(m_dialog->findChild<QLabel*>("discoveredLabel")->text(), "Discovered");
    EXPECT_FALSE(m_ok->isEnabled());
    EXPECT_EQ(m_bar->minimum(), 0);
    EXPECT_EQ(m_bar->maximum(), 100);
    EXPECT_EQ(m_bar->value(), 0);
    EXPECT_EQ(m_list->count(), 0);
    // Enter does not press a disabled OK.
    QTest::keyClick(m_dialog.get(), Qt::Key_Return);
    EXPECT_TRUE(m_dialog->isVisible());
}

TEST_F(ScanningDialogTest, SweepToDoneThenOkCloses) {
    m_progress.sweep_total = 10;
    m_progress.sweep_started = true;
    m_dialog->tick();
    EXPECT_EQ(m_bar->value(), 10);
    EXPECT_FALSE(m_ok->isEnabled());
    m_progress.sweep_done = true;
    m_dialog->tick();
    EXPECT_EQ(m_bar->value(), 100);
    EXPECT_TRUE(m_ok->isEnabled());
    QTest::mouseClick(m_ok, Qt::LeftButton);
    EXPECT_FALSE(m_dialog->isVisible());
    EXPECT_EQ(m_dialog->result(), QDialog::Accepted);
}

TEST_F(ScanningDialogTest, FailureEnablesOkAndKeepsTheBar) {
    m_progress.unicast_status = -1;
    m_dialog->tick();
    EXPECT_TRUE(m_ok->isEnabled());
    EXPECT_EQ(m_bar->value(), 0);
}

TEST_F(ScanningDialogTest, TheTimerDrivesTheDisplay) {
    m_progress.sweep_started = true;
    m_progress.sweep_total = 300;
    m_progress.sweep_done = true;
    QTRY_VERIFY_WITH_TIMEOUT(m_ok->isEnabled(), 3000);
    EXPECT_EQ(m_bar->value(), 100);
}

TEST_F(ScanningDialogTest, EscapeClosesWhileStillWaiting) {
    ASSERT_FALSE(m_ok->isEnabled());
    QTest::keyClick(m_dialog.get(), Qt::Key_Escape);
    EXPECT_FALSE(m_dialog->isVisible());
}

TEST_F(ScanningDialogTest, DiscoveredLinesAppendAndSelect) {
    m_dialog->addDiscovered("127.7.0.2");
    m_dialog->addDiscovered("127.7.0.3");
    ASSERT_EQ(m_list->count(), 2);
    EXPECT_EQ(m_list->item(0)->text(), "127.7.0.2");
    EXPECT_EQ(m_list->item(1)->text(), "127.7.0.3");
    EXPECT_EQ(m_list->currentRow(), 1);
    EXPECT_TRUE(m_list->item(1)->isSelected());
    EXPECT_FALSE(m_list->item(0)->isSelected());
}

}  // namespace
