// A discovery run that is far ahead of its window: what it queued reaches the window in
// arrival order and is shown exactly as if applied one by one; Clear, a new Scan and Exit
// drop what waits, also while the run waits for room.
#include <gtest/gtest.h>
#include <QElapsedTimer>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <thread>

#include "app/address.h"
#include "discovery/arrival_queue.h"
#include "support/device_fleet.h"
#include "support/no_launcher.h"
#include "support/recording_message_box.h"
#include "support/temp_dir.h"
#include "support/test_case_name.h"
#include "ui/widgets/device_list_ctrl.h"
#include "ui/main_window/main_dialog.h"
#include "ui/modal_helper.h"
#include "ui/discovery/scanning_dialog.h"
#include "ui/main_window/ui_discovery_sink.h"
#include "ui/platform/ui_handoff.h"
#include "ui/ui_wait.h"

namespace {

using namespace std::chrono_literals;

std::unique_ptr<MainDialog> MakeWindow(std::shared_ptr<RecordingMessageBox> boxes,
                                       const char* interface) {
    auto window =
        std::make_unique<MainDialog>("Korvadesk", std::move(boxes), std::make_shared<NoLauncher>(),
                                     [interface] { return std::vector<std::string>{interface}; });
    window->show();
    return window;
}

QStringList PaneLines(const MainDialog& window) {
    auto* pane = window.findChild<QListWidget*>("messagePane");
    QStringList lines;
    for (int i = 0; i < pane->count(); ++i) lines << pane->item(i)->text();
    return lines;
}

std::vector<QStringList> Rows(const MainDialog& window) {
    std::vector<QStringList> rows;
    for (int row = 0; row < window.deviceList()->rowCount(); ++row) {
        QStringList cells;
        for (int column = 0; column < 6; ++column)
            cells << window.deviceList()->cellText(row, column);
        rows.push_back(cells);
    }
    return rows;
}

QString Total(const MainDialog& window) {
    return window.findChild<QLabel*>("totalCount")->text();
}

// ---- A known stream through the real sink, against the same stream applied one by one.

struct Step {
    bool device;
    std::string line;
    bool select;
    DeviceInfo record;
};

// Reply lines, send lines and devices as a run delivers them; every fourth device repeats
// an earlier address with other texts (dropped, the first record stays).
std::vector<Step> Stream() {
    std::vector<Step> steps;
    for (int i = 0; i < 900; ++i) {
        const int host = i % 4 == 3 ? i / 2 : i;
        const std::string ip = NumberToAddress(AddressToNumber("10.9.0.2") + host);
        if (i % 5 == 0) steps.push_back({false, "10.9.0.1 : Send Unicast Packet OK.", false, {}});
        steps.push_back({false,
                         "> Device IP Address: " + ip + ",  Port:14901.  " +
                             std::to_string(100 + i) + " bytes received.",
                         true,
                         {}});
        DeviceInfo record;
        std::strncpy(record.ip_address, ip.c_str(), sizeof record.ip_address - 1);
        const std::string model = "AP-" + std::to_string(i);
        std::strncpy(record.model, model.c_str(), sizeof record.model - 1);
        std::strncpy(record.sw_version, "2.4.1", sizeof record.sw_version - 1);
        steps.push_back({true, {}, false, record});
    }
    return steps;
}

struct FarAheadCase {
    const char* name;
    std::size_t capacity;
    bool heldUntilFull;  // the window takes nothing until the run waits for room
    int msPerHandoff;    // the window's thread is this long busy with each hand-off
};

// Keeps the window's thread busy on each hand-off, as a window that paints slowly does.
class SlowHandoffs : public QObject {
public:
    SlowHandoffs(QObject* window, int ms) : m_ms(ms) {
        if (ms > 0) window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::MetaCall) QThread::msleep(m_ms);
        return false;
    }

private:
    int m_ms;
};

class FarAheadTest : public ::testing::TestWithParam<FarAheadCase> {
protected:
    ScopedWorkDir m_dir;
    std::shared_ptr<RecordingMessageBox> m_boxes = std::make_shared<RecordingMessageBox>();
};

TEST_P(FarAheadTest, ShowsTheSameRowsLinesAndTotalAsAppliedOneByOne) {
    const FarAheadCase& c = GetParam();
    const std::vector<Step> stream = Stream();

    auto reference = MakeWindow(m_boxes, "10.9.0.1");
    for (const Step& step : stream) {
        if (step.device)
            reference->addDevice(step.record);
        else
            reference->appendPaneLine(step.line, step.select);
    }

    auto window = MakeWindow(m_boxes, "10.9.0.1");
    SlowHandoffs slow(window.get(), c.msPerHandoff);
    if (c.heldUntilFull) window->holdArrivals(true);
    auto handoff = std::make_shared<UiHandoff>(window.get());
    auto arrivals = std::make_shared<ArrivalQueue>(c.capacity);
    auto sink = std::make_shared<UiDiscoverySink>(window.get(), handoff, arrivals);
    std::atomic<bool> done{false};
    std::thread listener([&] {
        for (const Step& step : stream) {
            if (step.device)
                sink->addDevice(step.record);
            else
                sink->appendPaneLine(step.line, step.select);
        }
        done = true;
    });
    if (c.heldUntilFull) {
        ASSERT_TRUE(WaitUntil([&] { return arrivals->pusherWaiting(); }));
        EXPECT_EQ(arrivals->size(), c.capacity) << "the run is as far ahead as the queue allows";
        EXPECT_TRUE(PaneLines(*window).isEmpty());
        EXPECT_EQ(window->deviceList()->rowCount(), 0);
        window->holdArrivals(false);
    }
    const bool finished = WaitUntil([&] { return done.load(); }, 60000);
    if (!finished) sink->abandon();
    listener.join();
    ASSERT_TRUE(finished);
    ASSERT_TRUE(WaitUntil([&] { return arrivals->size() == 0; }));
    QCoreApplication::processEvents();
    window->flushArrivals();

    EXPECT_EQ(PaneLines(*window), PaneLines(*reference));
    EXPECT_EQ(window->findChild<QListWidget*>("messagePane")->currentRow(),
              reference->findChild<QListWidget*>("messagePane")->currentRow());
    std::set<std::string> addresses;
    for (const Step& step : stream)
        if (step.device) addresses.insert(step.record.ip_address);
    const auto rows = Rows(*window);
    EXPECT_EQ(rows.size(), addresses.size());
    EXPECT_EQ(rows, Rows(*reference));
    EXPECT_EQ(Total(*window), Total(*reference));
    EXPECT_EQ(Total(*window), QString::number(addresses.size()));
    const auto table = window->deviceTable().snapshot();
    const auto expected = reference->deviceTable().snapshot();
    ASSERT_EQ(table.size(), expected.size());
    for (std::size_t i = 0; i < table.size(); ++i) {
        EXPECT_STREQ(table[i].ip_address, expected[i].ip_address);
        EXPECT_STREQ(table[i].model, expected[i].model);
        EXPECT_EQ(table[i].index, expected[i].index);
    }
    handoff->abandon();
}

INSTANTIATE_TEST_SUITE_P(Cases, FarAheadTest,
                         ::testing::Values(FarAheadCase{"HeldUntilTheQueueIsFull", 64, true, 0},
                                           FarAheadCase{"SlowWindowSmallQueue", 16, false, 3},
                                           FarAheadCase{"SlowWindowDefaultQueue",
                                                        ArrivalQueue::kDefaultCapacity, false, 20}),
                         [](const auto& info) { return TestCaseName(info.param.name); });

// ---- The real Scan against stand-in devices, with a window that holds its arrivals.

constexpr char kInterface[] = "127.23.0.1";
// 32,766 send lines: twice what the queue holds, before the late devices are asked.
constexpr int kSendLines = 32766;
constexpr int kEarly = 20;  // 127.23.0.2 - 127.23.0.21
constexpr int kLate = 20;   // 127.23.127.230 - 127.23.127.249

class HeldScanTest : public ::testing::Test {
protected:
    void SetUp() override {
        ScopedWorkDir::writeFile("setup.ini",
                                 "[Scan Setting]\r\nbroadcast=0\r\nunicast=1\r\nStartIP=127.23.0.1"
                                 "\r\nEndIP=127.23.127.255\r\nLOCALIP_INTERFACE=127.23.0.1\r\n");
        m_window = MakeWindow(m_boxes, kInterface);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
        m_window->holdArrivals(true);
        // A Scan that waits for a run stuck in a full queue blocks this thread: fail fast.
        m_watchdog = std::thread([this] {
            for (int i = 0; i < 600 && !m_finished; ++i) std::this_thread::sleep_for(100ms);
            if (m_finished) return;
            std::fprintf(stderr, "a run waiting for room in its queue was not let go\n");
            std::_Exit(1);
        });
    }
    void TearDown() override {
        m_finished = true;
        m_watchdog.join();
    }

    bool runWaitsForRoom() const {
        const auto& arrivals = m_window->scanArrivals();
        return arrivals && arrivals->pusherWaiting() &&
               arrivals->size() == ArrivalQueue::kDefaultCapacity;
    }

    struct PaneCounts {
        int send = 0;
        std::multiset<QString> replies;  // the replying addresses
    };
    PaneCounts paneCounts() const {
        PaneCounts counts;
        for (const QString& line : PaneLines(*m_window)) {
            if (line == "127.23.0.1 : Send Unicast Packet OK.")
                ++counts.send;
            else if (line.startsWith("> Device IP Address: "))
                counts.replies.insert(line.section(' ', 4, 4).chopped(1));
            else
                ADD_FAILURE() << line.toStdString();
        }
        return counts;
    }

    // Until the pane shows at least this many send lines and replies.
    bool waitShown(int sendLines, int replies) {
        return WaitUntil([&] {
            m_window->flushArrivals();
            int send = 0;
            int replied = 0;
            for (const QString& line : PaneLines(*m_window)) {
                send += line == "127.23.0.1 : Send Unicast Packet OK." ? 1 : 0;
                replied += line.startsWith("> Device IP Address: ") ? 1 : 0;
            }
            return send >= sendLines && replied >= replies;
        });
    }
    // A bounded look for anything after the awaited lines.
    void expectNothingMore() {
        QTest::qWait(100);
        m_window->flushArrivals();
    }

    static std::set<QString> Addresses(const char* first, int count) {
        std::set<QString> out;
        for (int i = 0; i < count; ++i)
            out.insert(QString::fromStdString(NumberToAddress(AddressToNumber(first) + i)));
        return out;
    }

    // Every row once, numbered from 1 in order; the Total says how many.
    std::set<QString> checkRows() const {
        std::set<QString> listed;
        const auto rows = Rows(*m_window);
        for (std::size_t i = 0; i < rows.size(); ++i) {
            EXPECT_EQ(rows[i][0], QString::number(i + 1));
            EXPECT_TRUE(listed.insert(rows[i][2]).second) << rows[i][2].toStdString();
        }
        EXPECT_EQ(Total(*m_window), QString::number(rows.size()));
        EXPECT_EQ(m_window->deviceTable().size(), rows.size());
        return listed;
    }

    ScopedWorkDir m_dir;
    DeviceFleet m_early{"127.23.0.2-127.23.0.21", {"--fault", "twice"}};
    DeviceFleet m_late{"127.23.127.230-127.23.127.249", {"--fault", "twice"}};
    std::shared_ptr<RecordingMessageBox> m_boxes = std::make_shared<RecordingMessageBox>();
    std::unique_ptr<MainDialog> m_window;
    std::atomic<bool> m_finished{false};
    std::thread m_watchdog;
};

// What the run queued before Clear goes (the early devices' replies among it); the run
// goes on, and the late devices are listed from 1.
TEST_F(HeldScanTest, ClearWhileTheQueueIsFullDropsWhatWaitsAndTheRunGoesOn) {
    bool cleared = false;
    int paneAtClear = -1;
    QElapsedTimer elapsed;
    elapsed.start();
    WhenModal([&](QWidget* modal) {
        auto* dialog = qobject_cast<ScanningDialog*>(modal);
        if (!dialog) return false;
        if (!cleared) {
            if (!runWaitsForRoom() && elapsed.elapsed() < 20000) return false;
            EXPECT_TRUE(runWaitsForRoom());
            m_window->clear();
            paneAtClear = PaneLines(*m_window).size();
            cleared = true;
            m_window->holdArrivals(false);
            return false;
        }
        const bool complete = m_window->discovery().progress().sweep_done.load() &&
                              m_window->deviceList()->rowCount() >= kLate &&
                              m_window->scanArrivals()->size() == 0;
        if (!complete && elapsed.elapsed() < 20000) return false;
        dialog->close();
        return true;
    });
    QTest::mouseClick(m_window->findChild<QPushButton*>("scanButton"), Qt::LeftButton);
    ASSERT_TRUE(cleared);
    EXPECT_EQ(paneAtClear, 0);
    // Both replies of every late device are shown; then nothing of what Clear dropped may
    // follow.
    ASSERT_TRUE(waitShown(0, 2 * kLate));
    expectNothingMore();

    EXPECT_EQ(checkRows(), Addresses("127.23.127.230", kLate));
    const PaneCounts pane = paneCounts();
    EXPECT_EQ(std::set<QString>(pane.replies.begin(), pane.replies.end()),
              Addresses("127.23.127.230", kLate));
    EXPECT_EQ(pane.replies.size(), std::size_t(2 * kLate));
    EXPECT_GT(pane.send, 0);
    EXPECT_LE(pane.send, kSendLines - (int(ArrivalQueue::kDefaultCapacity) - 4 * kEarly))
        << "at least the queue's worth of lines went with Clear";
    EXPECT_TRUE(m_window->discovery().running()) << "Clear does not stop the run";
    m_window->discovery().stop();
}

// The first run waits in a full queue when Scan is pressed again: it is let go at once,
// and the window shows the second run alone.
TEST_F(HeldScanTest, ScanAgainWhileTheQueueIsFullShowsOnlyTheNewRun) {
    std::shared_ptr<ArrivalQueue> firstQueue;
    bool secondScanReturned = false;
    qint64 secondScanStartMs = -1;
    ScanningDialog* firstDialog = nullptr;
    bool released = false;
    QElapsedTimer elapsed;
    elapsed.start();
    WhenModal([&](QWidget* modal) {
        auto* dialog = qobject_cast<ScanningDialog*>(modal);
        if (!dialog) return false;
        const bool late = elapsed.elapsed() > 30000;
        if (!firstDialog) {
            if (!runWaitsForRoom() && !late) return false;
            EXPECT_TRUE(runWaitsForRoom());
            firstDialog = dialog;
            firstQueue = m_window->scanArrivals();
            QTimer::singleShot(0, m_window.get(), [&] {
                m_window->scan();
                secondScanReturned = true;
            });
            return false;
        }
        if (dialog != firstDialog && secondScanStartMs < 0) {
            // The second run's dialog: the first run has ended by now.
            secondScanStartMs = elapsed.elapsed();
            EXPECT_TRUE(firstQueue->abandoned());
            EXPECT_NE(m_window->scanArrivals(), firstQueue);
        }
        if (dialog != firstDialog) {
            if (!released) {
                if (!runWaitsForRoom() && !late) return false;
                m_window->holdArrivals(false);
                released = true;
            }
            const bool complete = m_window->discovery().progress().sweep_done.load() &&
                                  m_window->deviceList()->rowCount() >= kEarly + kLate &&
                                  m_window->scanArrivals()->size() == 0 &&
                                  paneCounts().replies.size() >= std::size_t(2 * (kEarly + kLate));
            if (!complete && !late) return false;
            dialog->close();
            return false;
        }
        if (!secondScanReturned && !late) return false;
        dialog->close();
        return true;
    });
    QTest::mouseClick(m_window->findChild<QPushButton*>("scanButton"), Qt::LeftButton);
    ASSERT_TRUE(secondScanReturned);
    ASSERT_GE(secondScanStartMs, 0);
    EXPECT_LT(elapsed.elapsed(), 30000) << "gave up waiting";
    // The second run's lines and both replies of every device are shown; then nothing of
    // the first run may follow.
    ASSERT_TRUE(waitShown(kSendLines, 2 * (kEarly + kLate)));
    expectNothingMore();

    std::set<QString> all = Addresses("127.23.0.2", kEarly);
    all.merge(Addresses("127.23.127.230", kLate));
    EXPECT_EQ(checkRows(), all);
    const PaneCounts pane = paneCounts();
    EXPECT_EQ(pane.send, kSendLines) << "the second run's lines, none of the first run's";
    EXPECT_EQ(pane.replies.size(), std::size_t(2 * (kEarly + kLate)));
    EXPECT_TRUE(m_boxes->boxes().empty());
    m_window->discovery().stop();
}

TEST_F(HeldScanTest, ExitWhileTheRunWaitsForRoomEndsAtOnce) {
    qint64 exitMs = -1;
    QElapsedTimer elapsed;
    elapsed.start();
    m_boxes->queueAnswer(MessageAnswer::Yes);
    WhenModal([&](QWidget* modal) {
        auto* dialog = qobject_cast<ScanningDialog*>(modal);
        if (!dialog) return false;
        if (!runWaitsForRoom() && elapsed.elapsed() < 20000) return false;
        EXPECT_TRUE(runWaitsForRoom());
        QElapsedTimer timer;
        timer.start();
        m_window->confirmExit();
        exitMs = timer.elapsed();
        dialog->close();
        return true;
    });
    QTest::mouseClick(m_window->findChild<QPushButton*>("scanButton"), Qt::LeftButton);
    EXPECT_EQ(m_boxes->texts(), std::vector<std::string>{"Are you sure you want to exit?"});
    EXPECT_EQ(m_window->result(), QDialog::Accepted);
    EXPECT_GE(exitMs, 0);
    EXPECT_LT(exitMs, 500);
    // Let go, the run leaves its wait and ends by itself.
    EXPECT_TRUE(WaitUntil([&] { return !m_window->discovery().running(); }, 2000));
    EXPECT_TRUE(m_window->scanArrivals()->abandoned());
    // Nothing it had queued reaches the window afterwards.
    m_window->holdArrivals(false);
    QTest::qWait(50);
    m_window->flushArrivals();
    EXPECT_TRUE(PaneLines(*m_window).isEmpty());
    EXPECT_EQ(m_window->deviceList()->rowCount(), 0);
}

}  // namespace
