/*
 * Drives the product type check dialog on a setup.ini of the test's own and watches its list,
 * status line and buttons while a worker checks one product type after another. The fixture writes
 * the index and its sections first, because the dialog starts checking as soon as it is built. The
 * first test runs the dialog's own check; the later ones that open the dialog hand it a function
 * that takes the input and a stop descriptor and gives back a result. That function runs on the
 * worker, so what it shares with a test is atomic. Tests serve the event loop through WaitUntil
 * before they read a verdict.
 */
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
#include "ui/upgrade/verdict_look.h"
#include "ui/platform/web_page_launcher.h"

using namespace std::chrono_literals;

namespace {

// Gives each test two configured product types on the same server and, between them in the index,
// a name without a section. The expected rows and counts of the tests below rest on these three
// names and their order.
class ProductTypeCheckDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(m_dir.stateDir());
        ProductTypeTable table(ProfileFile::SetupIni());
        // AP200 and BR500 share a server on purpose: the first test expects the second of them to
        // get its verdict without the server being asked again.
        ASSERT_TRUE(table.writeEntry("AP200", "2.0.0", "127.72.0.9", "fw", "Pw-ui-1", "a.bin"));
        ASSERT_TRUE(table.writeEntry("BR500", "3.0.0", "127.72.0.9", "fw", "Pw-ui-1", "b.bin"));
        // CPE310 is in the index without a section.
        ASSERT_TRUE(table.writeIndex({"AP200", "CPE310", "BR500"}));
    }

    // The widgets are found by object name, so renaming one in the dialog breaks these helpers and
    // not the compilation.
    QTreeWidget* list(ProductTypeCheckDialog& dialog) {
        return dialog.findChild<QTreeWidget*>(QStringLiteral("checkList"));
    }
    // The texts of one column from top to bottom, so [1] is the second product type of the index.
    // Column 0 holds the name, 1 the server, 2 the verdict and 3 the detail.
    QStringList column(ProductTypeCheckDialog& dialog, int c) {
        QStringList texts;
        QTreeWidget* tree = list(dialog);
        for (int row = 0; row < tree->topLevelItemCount(); ++row)
            texts << tree->topLevelItem(row)->text(c);
        return texts;
    }
    // The line begins with "Done" when the checks ran to their end and with "Stopped" after Stop;
    // the tests wait for these words.
    QString status(ProductTypeCheckDialog& dialog) {
        return dialog.findChild<QLabel*>(QStringLiteral("checkStatus"))->text();
    }

    ScopedWorkDir m_dir;
};

// A check that waits until it is stopped, as one on a silent server does.
ProductTypeCheckResult WaitForStop(const ProductTypeCheckInput& input, int stopFd) {
    // poll sleeps until the stop descriptor turns readable, for 10 seconds at most. WaitUntil
    // gives up after 5 seconds by default, so a stop that does not arrive fails the test while the
    // worker still gets out later.
    pollfd stop{stopFd, POLLIN, 0};
    ::poll(&stop, 1, 10000);
    ProductTypeCheckResult result;
    result.name = input.name;
    // The flag, not the verdict, marks the row: the Stop test sees such a row as "stopped" and in
    // neither of the two counts.
    result.stopped = true;
    return result;
}

}  // namespace

// The real checks: the rows in index order, each verdict as its check ends, on the worker.
TEST_F(ProductTypeCheckDialogTest, ListsTheIndexInOrderWithEachVerdict) {
    ProductTypeCheckDialog dialog("Korvadesk", ProfileFile::SetupIni());
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Korvadesk"));
    // Names and servers are in the list right after construction, before an event is served. The
    // name without a section has an empty server.
    EXPECT_EQ(column(dialog, 0), (QStringList{"AP200", "CPE310", "BR500"}));
    EXPECT_EQ(column(dialog, 1), (QStringList{"127.72.0.9", "", "127.72.0.9"}));
    // The end of the worker and the closing status text are waited for separately, as one need not
    // show at the same moment as the other.
    ASSERT_TRUE(WaitUntil([&] { return !dialog.running(); }, 10000));
    ASSERT_TRUE(WaitUntil([&] { return status(dialog).startsWith("Done"); }));
    EXPECT_EQ(column(dialog, 2), (QStringList{"unreachable", "not-configured", "unreachable"}));
    EXPECT_EQ(column(dialog, 3)[1], QStringLiteral("no section of that name in setup.ini"));
    // Asked once: the product type behind it on the same server gets its verdict at once.
    EXPECT_TRUE(column(dialog, 3)[2].endsWith("(not asked again)"))
        << column(dialog, 3)[2].toStdString();
    // A product type without a section counts as not ok, just as the two unreachable ones do: 2 +
    // 1 = 3.
    EXPECT_EQ(status(dialog), QStringLiteral("Done: 0 ok, 3 not ok."));
    EXPECT_FALSE(dialog.findChild<QPushButton*>(QStringLiteral("stopButton"))->isEnabled());
    // The password the fixture stored must not turn up in a detail text.
    for (const QString& detail : column(dialog, 3)) EXPECT_FALSE(detail.contains("Pw-ui-1"));
}

// The check function counts how many calls are inside it at the same time. Each call lasts 50 ms,
// so two overlapping checks would lift the count to 2 and most would keep that value after they
// ended.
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
                                      // BR500 alone is ok, so the closing line must read 1 ok and
                                      // 2 not ok.
                                      result.verdict = input.name == "BR500"
                                                           ? PreflightVerdict::Ok
                                                           : PreflightVerdict::LoginRefused;
                                      result.detail = "checked " + input.name;
                                      return result;
                                  });
    // The first verdict shows while the others still wait.
    ASSERT_TRUE(WaitUntil([&] { return column(dialog, 2)[0] == "login-refused"; }));
    // Two more checks of 50 ms lie between the first verdict and the third, so a third row already
    // ok here would mean that verdicts are shown together at the end.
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
    // The first row must be under way before Stop is pressed, else the test would not cover a
    // check that is cut short.
    ASSERT_TRUE(WaitUntil([&] { return column(dialog, 2)[0] == "checking..."; }));
    const auto pressed = std::chrono::steady_clock::now();
    QTest::mouseClick(dialog.findChild<QPushButton*>(QStringLiteral("stopButton")), Qt::LeftButton);
    ASSERT_TRUE(WaitUntil([&] { return status(dialog).startsWith("Stopped"); }));
    // One second is far less than the 10 seconds of the poll in WaitForStop, so the check was
    // woken by the descriptor and did not just run out of time.
    EXPECT_LT(std::chrono::steady_clock::now() - pressed, 1s);
    // The row under way and the two waiting behind it end with the same text, and none of them
    // enters the counts.
    EXPECT_EQ(column(dialog, 2), (QStringList{"stopped", "stopped", "stopped"}));
    EXPECT_EQ(status(dialog), QStringLiteral("Stopped: 0 ok, 0 not ok."));
}

// Close lets the worker go at once; the check it was in ends by itself.
TEST_F(ProductTypeCheckDialogTest, CloseWhileCheckingReturnsAtOnce) {
    // Held by pointer so that the test can destroy the dialog within the time it measures.
    auto dialog = std::make_unique<ProductTypeCheckDialog>("Korvadesk", ProfileFile::SetupIni(),
                                                           nullptr, WaitForStop);
    dialog->show();
    ASSERT_TRUE(WaitUntil([&] { return column(*dialog, 2)[0] == "checking..."; }));
    const auto pressed = std::chrono::steady_clock::now();
    QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("closeButton")),
                      Qt::LeftButton);
    // Read straight after the click with no event served in between: the window is hidden by the
    // click itself.
    EXPECT_FALSE(dialog->isVisible());
    // Closing and destroying together must stay under 200 ms, so neither may wait for long on the
    // worker.
    dialog.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - pressed, 200ms);
}

// With no row selected Ctrl+C takes the whole list, with a selection only those rows. The verdict
// is the same for each row, so the names and details tell the rows apart.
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
    // Four columns with a tab between them and a line feed after each row, the last one included.
    // CPE310 has no server, hence its two tabs in a row.
    EXPECT_EQ(QApplication::clipboard()->text(),
              QStringLiteral("AP200\t127.72.0.9\tfile-missing\tno AP200\n"
                             "CPE310\t\tfile-missing\tno CPE310\n"
                             "BR500\t127.72.0.9\tfile-missing\tno BR500\n"));
    // Selected from the bottom up, yet copied in the order of the list: AP200 first, then BR500.
    tree->topLevelItem(2)->setSelected(true);
    tree->topLevelItem(0)->setSelected(true);
    QTest::keyClick(tree, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(),
              QStringLiteral("AP200\t127.72.0.9\tfile-missing\tno AP200\n"
                             "BR500\t127.72.0.9\tfile-missing\tno BR500\n"));
}

// The item comes after the window's own three settings items, which stay as they are.
TEST_F(ProductTypeCheckDialogTest, SettingsMenuGainsTheItemAfterItsOwn) {
    // An empty launcher is enough, since the menu is only read and no action is triggered.
    MainDialog window("Korvadesk", std::make_shared<RecordingMessageBox>(),
                      std::shared_ptr<WebPageLauncher>(),
                      [] { return std::vector<std::string>{"127.72.0.1"}; });
    auto* settings = window.findChild<QMenu*>(QStringLiteral("settingsMenu"));
    ASSERT_NE(settings, nullptr);
    QStringList texts;
    // The mnemonic marks are taken out, so the expected names do not depend on which letter
    // carries one.
    for (QAction* action : settings->actions()) texts << action->text().remove('&');
    EXPECT_EQ(texts, (QStringList{"Scan Setting", "Product Type Setting", "Batch Upgrade Setting",
                                  "Check Product Types...", "Inventory Database..."}));
}

// Check Again: usable once the checks have ended; it reads the index as it is now and
// checks every product type anew.
TEST_F(ProductTypeCheckDialogTest, CheckAgainReadsTheIndexAndChecksEveryRowAnew) {
    std::atomic<int> checks{0};
    ProductTypeCheckDialog dialog("Korvadesk", ProfileFile::SetupIni(), nullptr,
                                  [&](const ProductTypeCheckInput& input, int) {
                                      ++checks;
                                      ProductTypeCheckResult result;
                                      result.name = input.name;
                                      result.verdict = PreflightVerdict::Ok;
                                      return result;
                                  });
    auto* again = dialog.findChild<QPushButton*>(QStringLiteral("checkAgainButton"));
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->text(), QStringLiteral("Check Again"));
    // The checks began with the construction, so the button is grey from the start.
    EXPECT_FALSE(again->isEnabled());
    ASSERT_TRUE(WaitUntil([&] { return status(dialog).startsWith("Done"); }));
    EXPECT_TRUE(again->isEnabled());
    EXPECT_EQ(checks, 3);

    // Changes the file behind the open dialog: CPE310 leaves the index and GW100 joins it. Rows
    // kept from the first round would show in the name column below.
    ProductTypeTable table(ProfileFile::SetupIni());
    ASSERT_TRUE(table.writeEntry("GW100", "1.0.0", "127.72.0.9", "fw", "Pw-ui-1", "c.bin"));
    ASSERT_TRUE(table.writeIndex({"AP200", "BR500", "GW100"}));
    dialog.show();
    QTest::mouseClick(again, Qt::LeftButton);
    // The click alone, before events are served, swaps the two buttons and reads the new index
    // into the rows.
    EXPECT_FALSE(again->isEnabled());
    EXPECT_TRUE(dialog.findChild<QPushButton*>(QStringLiteral("stopButton"))->isEnabled());
    EXPECT_EQ(column(dialog, 0), (QStringList{"AP200", "BR500", "GW100"}));
    ASSERT_TRUE(WaitUntil([&] { return status(dialog).startsWith("Done"); }));
    // 3 checks of the first round and 3 of the second. Had the status still said "Done" from the
    // first round, the wait above would have returned too early and this count would fall short.
    EXPECT_EQ(checks, 6);
    EXPECT_EQ(column(dialog, 2), (QStringList{"ok", "ok", "ok"}));
    EXPECT_EQ(status(dialog), QStringLiteral("Done: 3 ok, 0 not ok."));
}

// Verdicts other than ok stand out with an icon and a colour that reads on the palette's
// base, light or dark; ok reads as any text.
TEST_F(ProductTypeCheckDialogTest, VerdictsNotOkReadInAColourOfTheirOwnOnLightAndDark) {
    QPalette dark;
    dark.setColor(QPalette::Base, QColor(0x20, 0x20, 0x20));
    dark.setColor(QPalette::Text, Qt::white);
    dark.setColor(QPalette::Window, QColor(0x30, 0x30, 0x30));
    QPalette light;
    light.setColor(QPalette::Base, Qt::white);
    light.setColor(QPalette::Text, Qt::black);
    // A new dialog for each palette. The palette is set after construction but before events are
    // served, and the same three rows are then judged on a light and on a dark base.
    for (const QPalette& palette : {light, dark}) {
        ProductTypeCheckDialog dialog("Korvadesk", ProfileFile::SetupIni(), nullptr,
                                      [](const ProductTypeCheckInput& input, int) {
                                          ProductTypeCheckResult result;
                                          result.name = input.name;
                                          result.verdict = input.name == "AP200"
                                                               ? PreflightVerdict::Ok
                                                               : PreflightVerdict::LoginRefused;
                                          return result;
                                      });
        dialog.setPalette(palette);
        ASSERT_TRUE(WaitUntil([&] { return status(dialog).startsWith("Done"); }));
        QTreeWidget* tree = list(dialog);
        // Taken from the tree and not from the palette above, so the contrast is measured against
        // the base the list itself has.
        const QColor base = tree->palette().color(QPalette::Base);
        SCOPED_TRACE(base.name().toStdString());
        // The ok row has no foreground of its own, so it follows the text colour of whatever
        // palette is in use.
        EXPECT_FALSE(tree->topLevelItem(0)->data(2, Qt::ForegroundRole).isValid());
        EXPECT_TRUE(tree->topLevelItem(0)->icon(2).isNull());
        for (int row : {1, 2}) {
            QTreeWidgetItem* item = tree->topLevelItem(row);
            EXPECT_EQ(item->text(2), "login-refused");
            EXPECT_FALSE(item->icon(2).isNull());
            const QColor colour = item->foreground(2).color();
            EXPECT_GE(ContrastRatio(colour, base), 4.5) << colour.name().toStdString();
            // Reddish: not the plain text colour.
            EXPECT_GT(colour.red(), colour.blue());
        }
    }
    // A fixed red would not do on the dark base.
    EXPECT_LT(ContrastRatio(Qt::red, QColor(0x20, 0x20, 0x20)), 4.5);
}
