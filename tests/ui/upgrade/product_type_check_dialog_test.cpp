#include "ui/upgrade/product_type_check_dialog.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTest>
#include <QThread>
#include <QTreeWidget>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "support/recording_message_box.h"
#include "support/temp_dir.h"
#include "ui/main_window/main_dialog.h"
#include "ui/ui_wait.h"
#include "ui/platform/web_page_launcher.h"

using namespace std::chrono_literals;

namespace {

class ProductTypeCheckDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(m_dir.stateDir());
        ProductTypeTable table(ProfileFile::SetupIni());
        ASSERT_TRUE(table.writeEntry("AP200", "2.0.0", "127.72.0.9", "fw", "Pw-ui-1", "a.bin"));
        ASSERT_TRUE(table.writeEntry("BR500", "3.0.0", "127.72.0.9", "fw", "Pw-ui-1", "b.bin"));
        // CPE310 is in the index without a section.
        ASSERT_TRUE(table.writeIndex({"AP200", "CPE310", "BR500"}));
    }

    QTreeWidget* list(ProductTypeCheckDialog& dialog) {
        return dialog.findChild<QTreeWidget*>(QStringLiteral("checkList"));
    }
    QStringList column(ProductTypeCheckDialog& dialog, int c) {
        QStringList texts;
        QTreeWidget* tree = list(dialog);
        for (int row = 0; row < tree->topLevelItemCount(); ++row)
            texts << tree->topLevelItem(row)->text(c);
        return texts;
    }
    QString status(ProductTypeCheckDialog& dialog) {
        return dialog.findChild<QLabel*>(QStringLiteral("checkStatus"))->text();
    }

    ScopedWorkDir m_dir;
};

// A check that waits until it is stopped, as one on a silent server does.
ProductTypeCheckResult WaitForStop(const ProductTypeCheckInput& input, int stopFd) {
    pollfd stop{stopFd, POLLIN, 0};
    ::poll(&stop, 1, 10000);
    ProductTypeCheckResult result;
    result.name = input.name;
    result.stopped = true;
    return result;
}

}  // namespace

// The real checks: the rows in index order, each verdict as its check ends, on the worker.
TEST_F(ProductTypeCheckDialogTest, ListsTheIndexInOrderWithEachVerdict) {
    ProductTypeCheckDialog dialog("Korvadesk", ProfileFile::SetupIni());
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Korvadesk"));
    EXPECT_EQ(column(dialog, 0), (QStringList{"AP200", "CPE310", "BR500"}));
    EXPECT_EQ(column(dialog, 1), (QStringList{"127.72.0.9", "", "127.72.0.9"}));
    ASSERT_TRUE(WaitUntil([&] { return !dialog.running(); }, 10000));
    ASSERT_TRUE(WaitUntil([&] { return status(dialog).startsWith("Done"); }));
    EXPECT_EQ(column(dialog, 2), (QStringList{"unreachable", "not-configured", "unreachable"}));
    EXPECT_EQ(column(dialog, 3)[1], QStringLiteral("no section of that name in setup.ini"));
    // Asked once: the product type behind it on the same server gets its verdict at once.
    EXPECT_TRUE(column(dialog, 3)[2].endsWith("(not asked again)"))
        << column(dialog, 3)[2].toStdString();
    EXPECT_EQ(status(dialog), QStringLiteral("Done: 0 ok, 3 not ok."));
    EXPECT_FALSE(dialog.findChild<QPushButton*>(QStringLiteral("stopButton"))->isEnabled());
    for (const QString& detail : column(dialog, 3)) EXPECT_FALSE(detail.contains("Pw-ui-1"));
}

TEST_F(ProductTypeCheckDialogTest, ChecksRunOffTheWindowThreadOneAfterAnother) {
    std::atomic<int> running{0};
    std::atomic<int> most{0};
    std::atomic<bool> onUiThread{false};
    QThread* const ui = QThread::currentThread();
    ProductTypeCheckDialog dialog("Korvadesk", ProfileFile::SetupIni(), nullptr,
                                  [&](const ProductTypeCheckInput& input, int) {
                                      if (QThread::currentThread() == ui) onUiThread = true;
                                      most = std::max(most.load(), ++running);
                                      std::this_thread::sleep_for(50ms);
                                      --running;
                                      ProductTypeCheckResult result;
                                      result.name = input.name;
                                      result.verdict = input.name == "BR500"
                                                           ? PreflightVerdict::Ok
                                                           : PreflightVerdict::LoginRefused;
                                      result.detail = "checked " + input.name;
                                      return result;
                                  });
    // The first verdict shows while the others still wait.
    ASSERT_TRUE(WaitUntil([&] { return column(dialog, 2)[0] == "login-refused"; }));
    EXPECT_NE(column(dialog, 2)[2], QStringLiteral("ok"));
    ASSERT_TRUE(WaitUntil([&] { return status(dialog).startsWith("Done"); }));
    EXPECT_EQ(column(dialog, 2), (QStringList{"login-refused", "login-refused", "ok"}));
    EXPECT_EQ(column(dialog, 3), (QStringList{"checked AP200", "checked CPE310", "checked BR500"}));
    EXPECT_EQ(status(dialog), QStringLiteral("Done: 1 ok, 2 not ok."));
    EXPECT_FALSE(onUiThread);
    EXPECT_EQ(most, 1);
}

TEST_F(ProductTypeCheckDialogTest, StopEndsTheCheckUnderWayAndLeavesTheRestUnchecked) {
    ProductTypeCheckDialog dialog("Korvadesk", ProfileFile::SetupIni(), nullptr, WaitForStop);
    ASSERT_TRUE(WaitUntil([&] { return column(dialog, 2)[0] == "checking..."; }));
    const auto pressed = std::chrono::steady_clock::now();
    QTest::mouseClick(dialog.findChild<QPushButton*>(QStringLiteral("stopButton")), Qt::LeftButton);
    ASSERT_TRUE(WaitUntil([&] { return status(dialog).startsWith("Stopped"); }));
    EXPECT_LT(std::chrono::steady_clock::now() - pressed, 1s);
    EXPECT_EQ(column(dialog, 2), (QStringList{"stopped", "stopped", "stopped"}));
    EXPECT_EQ(status(dialog), QStringLiteral("Stopped: 0 ok, 0 not ok."));
}

// Close lets the worker go at once; the check it was in ends by itself.
TEST_F(ProductTypeCheckDialogTest, CloseWhileCheckingReturnsAtOnce) {
    auto dialog = std::make_unique<ProductTypeCheckDialog>("Korvadesk", ProfileFile::SetupIni(),
                                                           nullptr, WaitForStop);
    dialog->show();
    ASSERT_TRUE(WaitUntil([&] { return column(*dialog, 2)[0] == "checking..."; }));
    const auto pressed = std::chrono::steady_clock::now();
    QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("closeButton")),
                      Qt::LeftButton);
    EXPECT_FALSE(dialog->isVisible());
    dialog.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - pressed, 200ms);
}

TEST_F(ProductTypeCheckDialogTest, CtrlCCopiesTheSelectedRowsOrEveryRow) {
    ProductTypeCheckDialog dialog("Korvadesk", ProfileFile::SetupIni(), nullptr,
                                  [](const ProductTypeCheckInput& input, int) {
                                      ProductTypeCheckResult result;
                                      result.name = input.name;
                                      result.verdict = PreflightVerdict::FileMissing;
                                      result.detail = "no " + input.name;
                                      return result;
                                  });
    ASSERT_TRUE(WaitUntil([&] { return status(dialog).startsWith("Done"); }));
    QTreeWidget* tree = list(dialog);
    tree->setFocus();
    QTest::keyClick(tree, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(),
              QStringLiteral("AP200\t127.72.0.9\tfile-missing\tno AP200\n"
                             "CPE310\t\tfile-missing\tno CPE310\n"
                             "BR500\t127.72.0.9\tfile-missing\tno BR500\n"));
    tree->topLevelItem(2)->setSelected(true);
    tree->topLevelItem(0)->setSelected(true);
    QTest::keyClick(tree, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(),
              QStringLiteral("AP200\t127.72.0.9\tfile-missing\tno AP200\n"
                             "BR500\t127.72.0.9\tfile-missing\tno BR500\n"));
}

// The item comes after the window's own three settings items, which stay as they are.
TEST_F(ProductTypeCheckDialogTest, SettingsMenuGainsTheItemAfterItsOwn) {
    MainDialog window("Korvadesk", std::make_shared<RecordingMessageBox>(),
                      std::shared_ptr<WebPageLauncher>(),
                      [] { return std::vector<std::string>{"127.72.0.1"}; });
    auto* settings = window.findChild<QMenu*>(QStringLiteral("settingsMenu"));
    ASSERT_NE(settings, nullptr);
    QStringList texts;
    for (QAction* action : settings->actions()) texts << action->text().remove('&');
    EXPECT_EQ(texts, (QStringList{"Scan Setting", "Product Type Setting", "Batch Upgrade Setting",
                                  "Check Product Types..."}));
}
