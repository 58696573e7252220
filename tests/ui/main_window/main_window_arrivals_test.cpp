// Devices arriving from a discovery run as the operator sees them: the Total label and
// the list keep painting, the count goes up while they come, nothing goes blank.
#include <gtest/gtest.h>
#include <QAbstractItemModel>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QPixmap>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <cstring>
#include <thread>

#include "app/address.h"
#include "support/no_launcher.h"
#include "support/recording_message_box.h"
#include "support/temp_dir.h"
#include "ui/widgets/device_list_ctrl.h"
#include "ui/main_window/main_dialog.h"
#include "ui/main_window/ui_discovery_sink.h"
#include "ui/platform/ui_handoff.h"
#include "ui/ui_wait.h"

namespace {

constexpr int kBursts = 6;
constexpr int kPerBurst = 400;
constexpr int kDevices = kBursts * kPerBurst;

DeviceInfo Device(int i) {
    DeviceInfo device;
    const std::string ip = NumberToAddress(AddressToNumber("127.6.8.2") + std::uint32_t(i));
    std::strncpy(device.ip_address, ip.c_str(), sizeof device.ip_address - 1);
    std::strncpy(device.model, "AP-1", sizeof device.model - 1);
    return device;
}

// What the Total label shows, sampled on every hand-off the window serves (the event loop
// may run nothing else while a run delivers), every few milliseconds, and on every paint
// of the label.
class TotalWatch : public QObject {
public:
    TotalWatch(MainDialog& window, QLabel* total) : m_window(window), m_total(total) {
        window.installEventFilter(this);
        total->installEventFilter(this);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { sample(); });
        m_timer.start(2);
    }

    int samples = 0;
    int blankOnScreen = 0;
    int updatesOff = 0;
    int emptyPaints = 0;
    int paints = 0;
    std::vector<int> counts;  // distinct counts in the order they were painted

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == m_total && event->type() == QEvent::Paint) {
            ++paints;
            const QString text = m_total->text();
            if (text.isEmpty()) ++emptyPaints;
            if (counts.empty() || counts.back() != text.toInt()) counts.push_back(text.toInt());
        } else if (watched == &m_window && event->type() == QEvent::MetaCall) {
            sample();
        }
        return false;
    }

private:
    void sample() {
        ++samples;
        if (!m_total->updatesEnabled() || !m_window.deviceList()->updatesEnabled()) ++updatesOff;
        const QPoint at = m_total->mapTo(&m_window, QPoint(0, 0));
        const QImage image =
            m_window.screen()
                ->grabWindow(m_window.winId(), at.x(), at.y(), m_total->width(), m_total->height())
                .toImage();
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (qGray(image.pixel(x, y)) < 100) return;
        ++blankOnScreen;
    }

    MainDialog& m_window;
    QLabel* m_total;
    QTimer m_timer;
};

class MainWindowArrivalsTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
        m_total = m_window->findChild<QLabel*>("totalCount");
        ASSERT_NE(m_total, nullptr);
    }

    // A worker hands the devices over as a run does (a reply line, then add-device, queued
    // for the window), in bursts with quiet gaps between, long enough that a loaded machine's
    // window has shown one burst before the next comes.
    void feed() {
        auto handoff = std::make_shared<UiHandoff>(m_window.get());
        auto sink = std::make_shared<UiDiscoverySink>(m_window.get(), handoff,
                                                      std::make_shared<ArrivalQueue>());
        std::atomic<bool> done{false};
        std::thread worker([&] {
            for (int i = 0; i < kDevices; ++i) {
                if (i > 0 && i % kPerBurst == 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(150));
                const DeviceInfo device = Device(i);
                sink->appendPaneLine(std::string("> Device IP Address: ") + device.ip_address +
                                         ",  Port:14901.  90 bytes received.",
                                     true);
                sink->addDevice(device);
            }
            done = true;
        });
        EXPECT_TRUE(WaitUntil([&] { return done.load(); }, 60000));
        worker.join();
        EXPECT_TRUE(WaitUntil([&] { return m_window->deviceList()->rowCount() == kDevices; }));
        handoff->abandon();
    }

    ScopedWorkDir m_dir;
    std::unique_ptr<MainDialog> m_window = std::make_unique<MainDialog>(
        "Korvadesk", std::make_shared<RecordingMessageBox>(), std::make_shared<NoLauncher>(),
        [] { return std::vector<std::string>{"127.6.8.1"}; });
    QLabel* m_total = nullptr;
};

TEST_F(MainWindowArrivalsTest, TheTotalLabelCountsUpAndIsNeverBlankWhileDevicesArrive) {
    TotalWatch watch(*m_window, m_total);
    feed();
    QTRY_COMPARE(m_total->text(), QString::number(kDevices));
    QTRY_VERIFY(!watch.counts.empty() && watch.counts.back() == kDevices);

    // Hand-offs come a batch at a time; the timer adds a look every few milliseconds.
    EXPECT_GT(watch.samples, kBursts * 10) << "the screen was hardly looked at";
    EXPECT_EQ(watch.updatesOff, 0) << "repaints of the label or the list were switched off";
    EXPECT_EQ(watch.blankOnScreen, 0) << "the label showed no count on screen";
    EXPECT_EQ(watch.emptyPaints, 0);
    // Counted up while they came: a painted count after each burst, never going down.
    EXPECT_GE(watch.counts.size(), std::size_t(kBursts));
    EXPECT_TRUE(std::is_sorted(watch.counts.begin(), watch.counts.end()));
    auto* pane = m_window->findChild<QListWidget*>("messagePane");
    EXPECT_EQ(pane->count(), kDevices);
    EXPECT_EQ(pane->currentRow(), kDevices - 1) << "the last reply line is the selected one";
    EXPECT_TRUE(pane->updatesEnabled());
}

TEST_F(MainWindowArrivalsTest, QueuedDevicesJoinTheTableAtOnceAndTheListInOneInsert) {
    QSignalSpy inserts(m_window->deviceList()->model(), &QAbstractItemModel::rowsInserted);
    m_window->addDevice(Device(0));
    ASSERT_EQ(inserts.count(), 1);
    for (int i = 1; i <= 50; ++i) m_window->queueDevice(Device(i));
    m_window->queueDevice(Device(7));  // a repeat: dropped at once
    // The records are there for every lookup; the rows follow with the batch.
    EXPECT_EQ(m_window->deviceTable().size(), 51u);
    EXPECT_EQ(m_window->deviceTable().at(50)->index, 50);
    QTRY_COMPARE(m_window->deviceList()->rowCount(), 51);
    EXPECT_EQ(inserts.count(), 2) << "fifty rows in one model insert";
    EXPECT_EQ(m_total->text(), "51");
    for (int row = 0; row < 51; ++row)
        EXPECT_EQ(m_window->deviceList()->cellText(row, 0), QString::number(row + 1));
    EXPECT_EQ(m_window->deviceList()->cellText(50, 2), "127.6.8.52");
}

TEST_F(MainWindowArrivalsTest, ClearDropsWhatWaitsToBeShown) {
    m_window->addDevice(Device(0));
    m_window->queueDevice(Device(1));
    m_window->queuePaneLine("a waiting line", true);
    m_window->clear();
    m_window->flushArrivals();
    EXPECT_EQ(m_window->deviceList()->rowCount(), 0);
    EXPECT_EQ(m_window->findChild<QListWidget*>("messagePane")->count(), 0);
    EXPECT_EQ(m_total->text(), "0");
    // Numbering starts again from 1.
    m_window->queueDevice(Device(2));
    QTRY_COMPARE(m_window->deviceList()->rowCount(), 1);
    EXPECT_EQ(m_window->deviceList()->cellText(0, 0), "1");
}

}  // namespace
