#include "ui/discovery/scanning_dialog.h"

#include <QLabel>
#include <QListView>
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
        // A failed ASSERT in SetUp skips the test body, so the tests can use the three widget
        // pointers without checking them.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_dialog.get()));
        m_ok = m_dialog->findChild<QPushButton*>("okButton");
        m_bar = m_dialog->findChild<QProgressBar*>("scanProgressBar");
        m_list = m_dialog->findChild<QListView*>("discoveredList");
        ASSERT_TRUE(m_ok && m_bar && m_list);
    }

    // Shared with the dialog, which sees later changes made by a test. Declared before m_dialog so
    // that it is destroyed after it.
    ScanProgress m_progress;
    std::unique_ptr<ScanningDialog> m_dialog;
    // The three widgets belong to the dialog and are valid only as long as it lives.
    QPushButton* m_ok = nullptr;
    QProgressBar* m_bar = nullptr;
    QListView* m_list = nullptr;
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
    EXPECT_EQ(m_list->model()->rowCount(), 0);
    // Enter does not press a disabled OK.
    QTest::keyClick(m_dialog.get(), Qt::Key_Return);
    EXPECT_TRUE(m_dialog->isVisible());
}

TEST_F(ScanningDialogTest, SweepToDoneThenOkCloses) {
    m_progress.sweep_total = 10;
    m_progress.sweep_started = true;
    // Ten addresses give a step of 100 / 10 = 10. No events are processed between the manual
    // ticks, so the timer cannot add a step.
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
    // The sweep never started, so the bar has no reason to move; the failure status alone enables
    // OK.
    m_progress.unicast_status = -1;
    m_dialog->tick();
    EXPECT_TRUE(m_ok->isEnabled());
    EXPECT_EQ(m_bar->value(), 0);
}

TEST_F(ScanningDialogTest, TheTimerDrivesTheDisplay) {
    m_progress.sweep_started = true;
    // In whole numbers 100 / 300 is 0, so only the finished sweep can bring the bar to 100.
    m_progress.sweep_total = 300;
    m_progress.sweep_done = true;
    // Waiting here runs the event loop, which lets the timer fire.
    QTRY_VERIFY_WITH_TIMEOUT(m_ok->isEnabled(), 3000);
    EXPECT_EQ(m_bar->value(), 100);
}

TEST_F(ScanningDialogTest, EscapeClosesWhileStillWaiting) {
    // Rules out that the dialog closes through OK.
    ASSERT_FALSE(m_ok->isEnabled());
    QTest::keyClick(m_dialog.get(), Qt::Key_Escape);
    EXPECT_FALSE(m_dialog->isVisible());
}

TEST_F(ScanningDialogTest, DiscoveredLinesAppendAndSelect) {
    m_dialog->addDiscovered("127.7.0.2");
    m_dialog->addDiscovered("127.7.0.3");
    QAbstractItemModel* model = m_list->model();
    ASSERT_EQ(model->rowCount(), 2);
    EXPECT_EQ(model->index(0, 0).data().toString(), "127.7.0.2");
    EXPECT_EQ(model->index(1, 0).data().toString(), "127.7.0.3");
    EXPECT_EQ(m_list->currentIndex().row(), 1);
    EXPECT_TRUE(m_list->selectionModel()->isRowSelected(1, QModelIndex()));
    // The selection moves to the newest line instead of growing.
    EXPECT_FALSE(m_list->selectionModel()->isRowSelected(0, QModelIndex()));
    EXPECT_EQ(m_dialog->discovered(), QStringList({"127.7.0.2", "127.7.0.3"}));
}

TEST_F(ScanningDialogTest, ABatchOfAddressesAppendsInOrderAndShowsTheLast) {
    QStringList batch;
    for (int i = 0; i < 500; ++i) batch << QString("127.7.%1.%2").arg(i / 200).arg(i % 200 + 1);
    // Takes row 0, so the batch must be added after it, in rows 1 to 500.
    m_dialog->addDiscovered("127.7.9.9");
    m_dialog->addDiscovered(batch);
    QAbstractItemModel* model = m_list->model();
    ASSERT_EQ(model->rowCount(), 501);
    EXPECT_EQ(model->index(1, 0).data().toString(), batch.first());
    EXPECT_EQ(model->index(500, 0).data().toString(), batch.last());
    EXPECT_EQ(m_list->currentIndex().row(), 500);
    // Lets the view measure one line and reuse its size, which matters for long lists.
    EXPECT_TRUE(m_list->uniformItemSizes());
    // The last line is scrolled into view.
    QTRY_VERIFY(m_list->viewport()->rect().intersects(m_list->visualRect(model->index(500, 0))));
}

}  // namespace
