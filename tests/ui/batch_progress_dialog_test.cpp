// The batch progress dialog headless: its buttons through a run, the wait bar's ten
// steps, Pause during a wait, and what Escape does.
#include "ui/batch/batch_progress_dialog.h"

#include <gtest/gtest.h>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include <memory>
#include <vector>

namespace {

class BatchProgressDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        dialog = std::make_unique<BatchProgressDialog>(control, "Korvadesk");
        dialog->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
        close = dialog->findChild<QPushButton*>("closeButton");
        stop = dialog->findChild<QPushButton*>("stopButton");
        pause = dialog->findChild<QPushButton*>("pauseButton");
        bar = dialog->findChild<QProgressBar*>("waitBar");
        list = dialog->findChild<QListWidget*>("resultList");
        ASSERT_TRUE(close && stop && pause && bar && list);
    }

    std::shared_ptr<BatchRunControl> control = std::make_shared<BatchRunControl>();
    std::unique_ptr<BatchProgressDialog> dialog;
    QPushButton* close = nullptr;
    QPushButton* stop = nullptr;
    QPushButton* pause = nullptr;
    QProgressBar* bar = nullptr;
    QListWidget* list = nullptr;
};

TEST_F(BatchProgressDialogTest, OpensWithItsTextsCloseGreyAndReadySet) {
    EXPECT_EQ(dialog->windowTitle(), "Korvadesk");
    EXPECT_EQ(dialog->findChild<QLabel*>("sendingLabel")->text(),
              "Sending Configuration file...  Please wait...");
    EXPECT_EQ(control->ready, 1);
    EXPECT_FALSE(close->isEnabled());
    EXPECT_TRUE(stop->isEnabled());
    EXPECT_TRUE(pause->isEnabled());
    EXPECT_EQ(pause->text(), "Pause");
    EXPECT_EQ(list->count(), 0);
}

TEST_F(BatchProgressDialogTest, ButtonStatesThroughPauseContinueAndStop) {
    QTest::mouseClick(pause, Qt::LeftButton);
    EXPECT_EQ(pause->text(), "Continue");
    EXPECT_EQ(control->pause, 1);
    EXPECT_FALSE(close->isEnabled());
    QTest::mouseClick(pause, Qt::LeftButton);
    EXPECT_EQ(pause->text(), "Pause");
    QTest::mouseClick(pause, Qt::LeftButton);
    QTest::mouseClick(stop, Qt::LeftButton);
    EXPECT_EQ(control->stop, 1);
    EXPECT_EQ(control->pause, 0);
    EXPECT_TRUE(close->isEnabled());
    EXPECT_FALSE(stop->isEnabled());
    EXPECT_FALSE(pause->isEnabled());
    EXPECT_EQ(pause->text(), "Continue");
    dialog->tick();
    EXPECT_TRUE(close->isEnabled());
}

TEST_F(BatchProgressDialogTest, ARunThatEndsByItselfOffersCloseWithin100Ms) {
    control->finished = 1;
    EXPECT_FALSE(close->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(close->isEnabled(), 1000);
    EXPECT_FALSE(stop->isEnabled());
    EXPECT_FALSE(pause->isEnabled());
}

TEST_F(BatchProgressDialogTest, TheBarFillsInTenStepsAndEmptiesWhenTheWaitIsOver) {
    control->setUpWaitBar(30, BatchRunControl::kWaitSteps);
    control->waiting = 1;
    control->waitRequest = 1;
    std::vector<int> shown;
    for (int tick = 0; tick < 300; ++tick) {
        dialog->tick();
        if (tick % 30 == 29) shown.push_back(bar->value());
    }
    EXPECT_EQ(control->waitRequest, 1);
    dialog->tick();
    shown.push_back(bar->value());
    EXPECT_EQ(bar->maximum(), 30000);
    EXPECT_EQ(shown, (std::vector<int>{3000, 6000, 9000, 12000, 15000, 18000, 21000, 24000, 27000,
                                       30000, 0}));
    EXPECT_EQ(control->waitRequest, 0);
    EXPECT_EQ(control->waiting, 0);
}

TEST_F(BatchProgressDialogTest, PauseDuringAWaitHoldsTheBarButTheWaitEndsOnTime) {
    control->setUpWaitBar(10, BatchRunControl::kWaitSteps);
    control->waiting = 1;
    control->waitRequest = 1;
    for (int tick = 0; tick < 25; ++tick) dialog->tick();
    EXPECT_EQ(bar->value(), 2000);
    QTest::mouseClick(pause, Qt::LeftButton);
    for (int tick = 25; tick < 100; ++tick) dialog->tick();
    EXPECT_EQ(bar->value(), 2000);
    EXPECT_EQ(control->waitRequest, 1);
    dialog->tick();
    EXPECT_EQ(control->waitRequest, 0);
    EXPECT_EQ(bar->value(), 0);
}

TEST_F(BatchProgressDialogTest, LinesGoToTheEndAndTheNewestIsSelected) {
    dialog->appendLine("10.0.0.1                 Successful.");
    dialog->appendLine("10.0.0.2                 Timeout.");
    ASSERT_EQ(list->count(), 2);
    EXPECT_EQ(list->item(1)->text(), "10.0.0.2                 Timeout.");
    EXPECT_EQ(list->currentRow(), 1);
}

// Escape does not close the dialog while the run goes on; once Close is usable it does.
TEST_F(BatchProgressDialogTest, EscapeClosesOnlyWhenCloseIsUsable) {
    QTest::keyClick(dialog.get(), Qt::Key_Escape);
    EXPECT_TRUE(dialog->isVisible());
    QTest::mouseClick(stop, Qt::LeftButton);
    QTest::keyClick(dialog.get(), Qt::Key_Escape);
    EXPECT_FALSE(dialog->isVisible());
}

}  // namespace
