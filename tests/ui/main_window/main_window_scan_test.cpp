// The main window against stand-in devices on loopback: Scan, a second Scan while the
// run listens, and Exit while it listens.
#include <gtest/gtest.h>
#include <QElapsedTimer>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QThread>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <thread>

#include "support/device_fleet.h"
#include "support/no_launcher.h"
#include "support/recording_message_box.h"
#include "support/temp_dir.h"
#include "ui/widgets/device_list_ctrl.h"
#include "ui/main_window/main_dialog.h"
#include "ui/modal_helper.h"
#include "ui/platform/qt_message_box_service.h"
#include "ui/discovery/scanning_dialog.h"
#include "ui/ui_wait.h"

namespace {

using namespace std::chrono_literals;

constexpr char kInterface[] = "127.6.1.1";
constexpr int kDevices = 10;
constexpr int kRangeSize = 20;  // 127.6.1.1-127.6.1.20; the interface itself is skipped

struct PaneSummary {
    int sendLines = 0;
    std::multiset<QString> replyAddresses;
    int other = 0;
};

class MainWindowScanTest : public ::testing::Test {
protected:
    void SetUp() override {
        ScopedWorkDir::writeFile(
            "setup.ini",
            "[Scan Setting]\r\nbroadcast=0\r\nunicast=1\r\nStartIP=127.6.1.1\r\n"
            "EndIP=127.6.1.20\r\nLOCALIP_INTERFACE=127.6.1.1\r\n");
        m_window =
            std::make_unique<MainDialog>("Korvadesk", m_boxes, std::make_shared<NoLauncher>(),
                                         [] { return std::vector<std::string>{kInterface}; });
        m_window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
    }

    // Presses Scan; inside the scanning dialog waits until the sweep is done and every
    // device is in its Discovered list, then presses OK.
    QStringList scanAndCloseProgress(int expectDiscovered) {
        QStringList discovered;
        auto elapsed = std::make_shared<QElapsedTimer>();
        elapsed->start();
        WhenModal([&, elapsed, expectDiscovered](QWidget* modal) {
            auto* dialog = qobject_cast<ScanningDialog*>(modal);
            if (!dialog) return false;
            auto* ok = dialog->findChild<QPushButton*>("okButton");
            const bool complete =
                ok->isEnabled() && dialog->discovered().size() >= expectDiscovered;
            if (!complete && elapsed->elapsed() < 10000) return false;
            discovered = dialog->discovered();
            dialog->close();
            return true;
        });
        QTest::mouseClick(m_window->findChild<QPushButton*>("scanButton"), Qt::LeftButton);
        return discovered;
    }

    PaneSummary pane() const {
        static const QRegularExpression reply(
            "^> Device IP Address: (127\\.6\\.1\\.\\d+),  Port:14901\\.  (\\d+) bytes "
            "received\\.$");
        PaneSummary summary;
        auto* pane = m_window->findChild<QListWidget*>("messagePane");
        for (int i = 0; i < pane->count(); ++i) {
            const QString line = pane->item(i)->text();
            const auto match = reply.match(line);
            if (line == "127.6.1.1 : Send Unicast Packet OK.")
                ++summary.sendLines;
            else if (match.hasMatch() && match.captured(2).toInt() > 0)
                summary.replyAddresses.insert(match.captured(1));
            else
                ++summary.other;
        }
        return summary;
    }

    std::set<QString> listedAddresses() const {
        std::set<QString> out;
        for (int row = 0; row < m_window->deviceList()->rowCount(); ++row)
            out.insert(m_window->deviceList()->cellText(row, 2));
        return out;
    }

    QString total() const { return m_window->findChild<QLabel*>("totalCount")->text(); }

    static std::set<QString> fleetAddresses() {
        std::set<QString> out;
        for (int i = 0; i < kDevices; ++i) out.insert(QString("127.6.1.%1").arg(i + 2));
        return out;
    }

    void expectOneFullScan(const QStringList& discovered) {
        ASSERT_TRUE(WaitUntil([&] { return m_window->deviceList()->rowCount() == kDevices; }));
        EXPECT_EQ(listedAddresses(), fleetAddresses());
        EXPECT_EQ(total(), QString::number(kDevices));
        EXPECT_EQ(std::set<QString>(discovered.begin(), discovered.end()), fleetAddresses());
        EXPECT_EQ(discovered.size(), kDevices);
        const PaneSummary summary = pane();
        EXPECT_EQ(summary.sendLines, kRangeSize - 1);
        EXPECT_EQ(std::set<QString>(summary.replyAddresses.begin(), summary.replyAddresses.end()),
                  fleetAddresses());
        EXPECT_EQ(summary.replyAddresses.size(), std::size_t(kDevices));
        EXPECT_EQ(summary.other, 0);
        // The No. column counts the rows in arrival order.
        for (int row = 0; row < kDevices; ++row)
            EXPECT_EQ(m_window->deviceList()->cellText(row, 0), QString::number(row + 1));
    }

    ScopedWorkDir m_dir;
    DeviceFleet m_fleet{"127.6.1.2-127.6.1.11", {"--product-types", "AP,CPE"}};
    std::shared_ptr<RecordingMessageBox> m_boxes = std::make_shared<RecordingMessageBox>();
    std::unique_ptr<MainDialog> m_window;
};

TEST_F(MainWindowScanTest, ScanListsEveryDeviceOnceWithItsPaneLines) {
    const QStringList discovered = scanAndCloseProgress(kDevices);
    expectOneFullScan(discovered);
    EXPECT_TRUE(m_window->discovery().running()) << "the run goes on listening";
    EXPECT_TRUE(m_boxes->boxes().empty());
}

TEST_F(MainWindowScanTest, SecondScanWhileListeningEmptiesAndRefills) {
    expectOneFullScan(scanAndCloseProgress(kDevices));
    ASSERT_TRUE(m_window->discovery().running());
    // Something that only the first run put there.
    m_window->appendPaneLine("first run", false);
    expectOneFullScan(scanAndCloseProgress(kDevices));
    EXPECT_TRUE(m_boxes->boxes().empty());
}

TEST_F(MainWindowScanTest, ExitWithYesWhileListeningEndsAtOnce) {
    expectOneFullScan(scanAndCloseProgress(kDevices));
    ASSERT_TRUE(m_window->discovery().running());
    m_boxes->queueAnswer(MessageAnswer::Yes);
    QElapsedTimer timer;
    timer.start();
    QTest::mouseClick(m_window->findChild<QPushButton*>("exitButton"), Qt::LeftButton);
    m_window.reset();
    EXPECT_LT(timer.elapsed(), 1000);
    EXPECT_EQ(m_boxes->texts(), std::vector<std::string>{"Are you sure you want to exit?"});
    // Devices still answering after the window is gone must not reach it.
    QTest::qWait(200);
}

// Exit with Yes while the run waits for the window to take its reply line (the window
// serves nothing meanwhile): the window does not wait for the run, and neither that step
// nor anything later from the run reaches the window; the run then ends by itself.
TEST(MainWindowScanExit, YesWhileAHandOffWaitsDropsItAndEverythingAfter) {
    ScopedWorkDir dir;
    DeviceFleet fleet("127.6.5.2-127.6.5.4", {"--fault", "late", "--late-ms", "150"});
    ScopedWorkDir::writeFile("setup.ini",
                             "[Scan Setting]\nbroadcast=0\nunicast=1\nStartIP=127.6.5.2\n"
                             "EndIP=127.6.5.4\nLOCALIP_INTERFACE=127.6.5.1\n");
    auto boxes = std::make_shared<RecordingMessageBox>();
    boxes->queueAnswer(MessageAnswer::Yes);
    MainDialog window("Korvadesk", boxes, std::make_shared<NoLauncher>(),
                      [] { return std::vector<std::string>{"127.6.5.1"}; });
    window.show();
    auto* pane = window.findChild<QListWidget*>("messagePane");

    int paneAtYes = -1;
    qint64 exitMs = -1;
    WhenModal([&](QWidget* modal) {
        auto* progress = qobject_cast<ScanningDialog*>(modal);
        if (!progress || pane->count() < 3) return false;
        // The three requests are out; the replies come 150 ms later while this thread
        // serves nothing, so the run waits in its first reply's hand-off.
        paneAtYes = pane->count();
        QThread::msleep(400);
        QElapsedTimer timer;
        timer.start();
        window.confirmExit();
        exitMs = timer.elapsed();
        progress->close();
        return true;
    });
    QTest::mouseClick(window.findChild<QPushButton*>("scanButton"), Qt::LeftButton);
    QTest::qWait(300);

    EXPECT_EQ(boxes->texts(), std::vector<std::string>{"Are you sure you want to exit?"});
    EXPECT_EQ(window.result(), QDialog::Accepted);
    EXPECT_GE(exitMs, 0);
    EXPECT_LT(exitMs, 500);
    EXPECT_EQ(paneAtYes, 3) << "the three send lines, no reply yet";
    EXPECT_EQ(pane->count(), paneAtYes);
    EXPECT_EQ(window.deviceList()->rowCount(), 0);
    EXPECT_TRUE(WaitUntil([&] { return !window.discovery().running(); }, 2000));
}

TEST(MainWindowScanRepeats, ADeviceAnsweringTwiceIsListedOnce) {
    ScopedWorkDir dir;
    DeviceFleet fleet("127.6.2.2-127.6.2.4", {"--fault", "twice"});
    ScopedWorkDir::writeFile("setup.ini",
                             "[Scan Setting]\nbroadcast=0\nunicast=1\nStartIP=127.6.2.2\n"
                             "EndIP=127.6.2.4\nLOCALIP_INTERFACE=127.6.2.1\n");
    auto boxes = std::make_shared<RecordingMessageBox>();
    MainDialog window("Korvadesk", boxes, std::make_shared<NoLauncher>(),
                      [] { return std::vector<std::string>{"127.6.2.1"}; });
    window.show();
    QStringList discovered;
    auto elapsed = std::make_shared<QElapsedTimer>();
    elapsed->start();
    WhenModal([&, elapsed](QWidget* modal) {
        auto* dialog = qobject_cast<ScanningDialog*>(modal);
        if (!dialog) return false;
        auto* pane = window.findChild<QListWidget*>("messagePane");
        // Three send lines and six reply lines; the three devices listed.
        const bool complete = pane->count() >= 9 && dialog->discovered().size() >= 3;
        if (!complete && elapsed->elapsed() < 10000) return false;
        discovered = dialog->discovered();
        dialog->close();
        return true;
    });
    QTest::mouseClick(window.findChild<QPushButton*>("scanButton"), Qt::LeftButton);
    EXPECT_EQ(window.deviceList()->rowCount(), 3);
    EXPECT_EQ(window.findChild<QLabel*>("totalCount")->text(), "3");
    EXPECT_EQ(discovered.size(), 3);
    EXPECT_EQ(window.findChild<QListWidget*>("messagePane")->count(), 9);
    window.discovery().stop();
}

// The unicast listener waits in its bind-failure box (a real one) when Scan is pressed
// again, as a click queued before the box came up would do: the new Scan must not wait
// for an answer nobody can give, and the stopped run's failure line must not reach the pane.
TEST(MainWindowScanStops, ScanWhileTheListenerWaitsInItsBoxStartsTheNextRun) {
    constexpr char kBindFailed[] = "Socket binds port failure. Please set the correct IP address.";
    ScopedWorkDir dir;
    // 192.0.2.1 is no address of this host: binding fails before anything is sent.
    ScopedWorkDir::writeFile("setup.ini",
                             "[Scan Setting]\nbroadcast=0\nunicast=1\nStartIP=127.6.4.2\n"
                             "EndIP=127.6.4.4\nLOCALIP_INTERFACE=192.0.2.1\n");
    MainDialog window("Korvadesk", std::make_shared<QtMessageBoxService>(),
                      std::make_shared<NoLauncher>(),
                      [] { return std::vector<std::string>{"127.6.4.1"}; });
    window.show();
    // A Scan that waits for the stuck run blocks this thread: fail fast instead of hanging.
    std::atomic<bool> finished{false};
    std::thread watchdog([&finished] {
        for (int i = 0; i < 300 && !finished; ++i) std::this_thread::sleep_for(100ms);
        if (finished) return;
        std::fprintf(stderr, "the second Scan hangs on the run waiting in its box\n");
        std::_Exit(1);
    });

    QPointer<QMessageBox> firstBox;
    int bindBoxes = 0;
    bool secondScanReturned = false;
    auto elapsed = std::make_shared<QElapsedTimer>();
    elapsed->start();
    WhenModal([&, elapsed](QWidget* modal) {
        if (elapsed->elapsed() > 10000) {
            ADD_FAILURE() << "gave up";
            modal->close();
            return false;
        }
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            if (box->text() != kBindFailed) return false;
            if (!firstBox) {
                // The first run waits in this box: press Scan again from inside it.
                firstBox = box;
                ++bindBoxes;
                QTimer::singleShot(0, &window, [&] {
                    window.scan();
                    secondScanReturned = true;
                });
            } else if (box != firstBox) {
                ++bindBoxes;
                box->button(QMessageBox::Ok)->click();
            } else if (secondScanReturned) {
                box->button(QMessageBox::Ok)->click();
            }
            return false;
        }
        auto* progress = qobject_cast<ScanningDialog*>(modal);
        if (!progress || !progress->findChild<QPushButton*>("okButton")->isEnabled()) return false;
        progress->close();
        // Done once the first Scan's own progress dialog goes, after its box.
        return secondScanReturned && !firstBox;
    });
    QTest::mouseClick(window.findChild<QPushButton*>("scanButton"), Qt::LeftButton);
    finished = true;
    watchdog.join();

    EXPECT_TRUE(secondScanReturned);
    EXPECT_EQ(bindBoxes, 2);
    EXPECT_FALSE(window.discovery().running());
    EXPECT_EQ(window.discovery().lastResult(), std::optional<int>(-1));
    QStringList lines;
    auto* pane = window.findChild<QListWidget*>("messagePane");
    for (int i = 0; i < pane->count(); ++i) lines << pane->item(i)->text();
    EXPECT_EQ(lines, QStringList{"Udp_Listen: InitUnicastSocket failed"});
}

}  // namespace
