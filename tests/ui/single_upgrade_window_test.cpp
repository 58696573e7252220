// The Upgrade command of the main window and the detail dialog's Upgrade button, with a
// fake probe and delivery: the run on its worker while the window is disabled and busy,
// the ping counts, the key from the row, the last step, and exit while a run is out.

#include <gtest/gtest.h>
#include <QAction>
#include <QHeaderView>
#include <QPushButton>
#include <QTest>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

#include "app/clock.h"
#include "support/device_field.h"
#include "support/no_launcher.h"
#include "inventory/fleet_store.h"
#include "support/recording_message_box.h"
#include "support/temp_dir.h"
#include "ui/main_window/detail_dialog.h"
#include "ui/widgets/device_list_ctrl.h"
#include "ui/main_window/main_dialog.h"
#include "ui/main_window/window_recording.h"
#include "ui/upgrade/single_upgrade_command.h"
#include "ui/ui_wait.h"
#include "upgrade/product_type_table.h"
#include "upgrade/reachability_probe.h"
#include "upgrade/upgrade_client.h"
#include "upgrade/upgrade_delivery.h"

namespace fs = std::filesystem;

namespace {

DeviceInfo Device(const std::string& ip, const std::string& mac, const std::string& model) {
    DeviceInfo device;
    SetField(device.ip_address, ip);
    SetField(device.mac_address, mac);
    SetField(device.model, model);
    SetField(device.product_type, "X1");
    return device;
}

// What the fakes saw, shared with the worker thread.
struct Seen {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> pings;  // "ip xN"
    std::vector<std::string> deliveries;
    std::thread::id probeThread;
    bool holdProbe = false;  // the probe waits until released
    bool probing = false;
    bool runEnded = false;

    void release() {
        std::lock_guard lock(mutex);
        holdProbe = false;
        changed.notify_all();
    }
    template <typename F>
    auto with(F f) {
        std::lock_guard lock(mutex);
        return f();
    }
};

class FakeProbe final : public ReachabilityProbe {
public:
    explicit FakeProbe(std::shared_ptr<Seen> seen) : m_seen(std::move(seen)) {}
    bool isReachable(const std::string& target, int count, std::FILE*) override {
        std::unique_lock lock(m_seen->mutex);
        m_seen->pings.push_back(target + " x" + std::to_string(count));
        m_seen->probeThread = std::this_thread::get_id();
        m_seen->probing = true;
        m_seen->changed.wait(lock, [&] { return !m_seen->holdProbe; });
        m_seen->probing = false;
        return true;
    }

private:
    std::shared_ptr<Seen> m_seen;
};

class FakeDelivery final : public UpgradeDelivery {
public:
    explicit FakeDelivery(std::shared_ptr<Seen> seen) : m_seen(std::move(seen)) {}
    int deliver(const std::string& path, const std::string& ip, std::FILE*) override {
        std::lock_guard lock(m_seen->mutex);
        m_seen->deliveries.push_back(ip + " " + fs::path(path).filename().string());
        return kUpgradeDelivered;
    }

private:
    std::shared_ptr<Seen> m_seen;
};

// Marks the end of a run: the last wait of the procedure is its 200 ms.
class FakeClock final : public Clock {
public:
    explicit FakeClock(std::shared_ptr<Seen> seen) : m_seen(std::move(seen)) {}
    std::uint32_t tickMs() override { return 0; }
    void sleepMs(std::uint32_t ms) override {
        if (ms != 200) return;
        std::lock_guard lock(m_seen->mutex);
        m_seen->runEnded = true;
    }

private:
    std::shared_ptr<Seen> m_seen;
};

SingleUpgradeSeamFactory FakeSeams(std::shared_ptr<Seen> seen) {
    return [seen](MessageBoxService&, const DeliveryControl&) {
        return SingleUpgradeSeams{std::make_shared<FakeProbe>(seen),
                                  std::make_shared<FakeDelivery>(seen),
                                  std::make_shared<FakeClock>(seen)};
    };
}

const char kDelivered[] = "Send configuration to the device successfully.";

class SingleUpgradeWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(m_dir.stateDir());
        ProfileFile setup = ProfileFile::SetupIni();
        ASSERT_TRUE(setup.writeString("Batch Upgrade Setting", "Ping Count", "5"));
        ASSERT_TRUE(
            ProductTypeTable(setup).writeEntry("X1", "V2", "127.14.0.99", "ftp", "pw-7781-secret", "x1.bin"));
        m_window =
            std::make_unique<MainDialog>("Korvadesk", m_boxes, std::make_shared<NoLauncher>(),
                                         [] { return std::vector<std::string>{"127.14.0.1"}; });
        m_window->upgradeCommand().setSeamFactory(FakeSeams(m_seen));
        m_window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
        m_window->addDevice(Device("127.14.0.2", "00-14-00-00-00-02", "Model-B"));
        m_window->addDevice(Device("127.14.0.3", "00-14-00-00-00-03", "Model-A"));
        m_window->flushArrivals();
    }
    void TearDown() override {
        m_seen->release();
        m_window.reset();
    }

    void selectRow(int row) {
        DeviceListCtrl* list = m_window->deviceList();
        const QPoint at = list->visualRect(list->model()->index(row, 1)).center();
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
        ASSERT_EQ(list->selectionMark(), row);
    }
    void sortByModel() {
        QHeaderView* header = m_window->deviceList()->header();
        const QPoint at(header->sectionViewportPosition(1) + 5, header->height() / 2);
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, at);
    }
    bool boxShown(const std::string& text) {
        for (const auto& shown : m_boxes->texts())
            if (shown == text) return true;
        return false;
    }
    QAction* upgradeAction() const { return m_window->findChild<QAction*>("upgradeAction"); }

    ScopedWorkDir m_dir;
    std::shared_ptr<RecordingMessageBox> m_boxes = std::make_shared<RecordingMessageBox>();
    std::shared_ptr<Seen> m_seen = std::make_shared<Seen>();
    std::unique_ptr<MainDialog> m_window;
};

}  // namespace

TEST_F(SingleUpgradeWindowTest, MainWindowRunsOnAWorkerWhileTheWindowIsDisabledAndBusy) {
    m_seen->holdProbe = true;
    selectRow(0);
    upgradeAction()->trigger();
    ASSERT_TRUE(WaitUntil([&] { return m_seen->with([&] { return m_seen->probing; }); }));
    // The UI thread is free: the window paints, but takes no input.
    EXPECT_FALSE(m_window->isEnabled());
    EXPECT_EQ(m_window->cursor().shape(), Qt::WaitCursor);
    EXPECT_NE(m_seen->with([&] { return m_seen->probeThread; }), std::this_thread::get_id());
    EXPECT_TRUE(m_boxes->boxes().empty());

    m_seen->release();
    ASSERT_TRUE(WaitUntil([&] { return m_window->isEnabled(); }));
    EXPECT_EQ(m_window->cursor().shape(), Qt::ArrowCursor);
    EXPECT_EQ(m_seen->pings, std::vector<std::string>{"127.14.0.2 x5"});
    EXPECT_EQ(m_seen->deliveries, std::vector<std::string>{"127.14.0.2 X1.tmp"});
    const auto boxes = m_boxes->boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, kDelivered);
    EXPECT_FALSE(boxes[0].caption.has_value());
    // Shown on the UI thread, through the hand-off.
    EXPECT_EQ(boxes[0].thread, std::this_thread::get_id());
    // The last step: no selection mark and grey action items.
    EXPECT_EQ(m_window->deviceList()->selectionMark(), -1);
    EXPECT_FALSE(m_window->actionItemsEnabled());
    EXPECT_FALSE(upgradeAction()->isEnabled());
}

TEST_F(SingleUpgradeWindowTest, ContextMenuUpgradeTakesTheKeyFromTheSortedRow) {
    // Sorted by model, A to Z: the second device comes first.
    sortByModel();
    ASSERT_EQ(m_window->deviceList()->cellText(0, 2), "127.14.0.3");
    selectRow(0);
    m_window->findChild<QAction*>("popupUpgradeAction")->trigger();
    ASSERT_TRUE(WaitUntil([&] { return boxShown(kDelivered) && m_window->isEnabled(); }));
    EXPECT_EQ(m_seen->pings, std::vector<std::string>{"127.14.0.3 x5"});

    // The run in the fleet database: the device it reached, the product type it was handed,
    // never the account or its password.
    std::optional<StoredRun> run;
    ASSERT_TRUE(WaitUntil([&] {
        m_window->recording().flush();
        FleetStore::Opened opened =
            FleetStore::Open({(m_dir.stateDir() / "fleet.db").string(), true});
        if (!opened.store) return false;
        for (const StoredRun& r : opened.store->runs("", 0))
            if (r.started.kind == RunKind::Upgrade) run = opened.store->run(r.id);
        return run.has_value();
    }));
    EXPECT_EQ(run->started.productType, "X1");
    EXPECT_EQ(run->started.swVersion, "V2");
    EXPECT_EQ(run->started.ftpServer, "127.14.0.99");
    EXPECT_EQ(run->started.ftpFile, "x1.bin");
    ASSERT_EQ(run->targets.size(), 1u);
    EXPECT_EQ(run->targets[0].address, "127.14.0.3");
    EXPECT_EQ(run->targets[0].key, "00-14-00-00-00-03");
    EXPECT_EQ(run->targets[0].status, "delivered");
    const std::string db = ScopedWorkDir::readFile(m_dir.stateDir() / "fleet.db") +
                           ScopedWorkDir::readFile(m_dir.stateDir() / "fleet.db-wal");
    EXPECT_EQ(db.find("pw-7781-secret"), std::string::npos);
}

TEST_F(SingleUpgradeWindowTest, NoSelectionMarkShowsItsMessageAndPingsNothing) {
    m_window->upgrade();
    ASSERT_TRUE(WaitUntil([&] { return m_window->isEnabled() && !m_boxes->boxes().empty(); }));
    EXPECT_EQ(m_boxes->texts(), std::vector<std::string>{"No item is selected."});
    EXPECT_TRUE(m_seen->pings.empty());
}

TEST_F(SingleUpgradeWindowTest, DetailDialogProbesThreeTimesAndStaysOpen) {
    selectRow(1);
    const DeviceInfo device = *m_window->deviceTable().findByIp("127.14.0.3");
    NoLauncher launcher;
    DetailDialog dialog(device, launcher, *m_boxes, m_window.get());
    dialog.enableUpgrade(m_window->deviceTable(), m_boxes, FakeSeams(m_seen));
    dialog.show();
    auto* button = dialog.findChild<QPushButton*>("upgradeButton");
    ASSERT_TRUE(button->isEnabled());

    m_seen->holdProbe = true;
    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_TRUE(WaitUntil([&] { return m_seen->with([&] { return m_seen->probing; }); }));
    EXPECT_FALSE(dialog.isEnabled());
    EXPECT_EQ(dialog.cursor().shape(), Qt::WaitCursor);
    // Escape and the close box do not take the dialog away from its run.
    dialog.close();
    QTest::keyClick(&dialog, Qt::Key_Escape);
    EXPECT_TRUE(dialog.isVisible());

    m_seen->release();
    ASSERT_TRUE(WaitUntil([&] { return dialog.isEnabled(); }));
    EXPECT_EQ(m_seen->pings, std::vector<std::string>{"127.14.0.3 x3"});
    EXPECT_EQ(m_boxes->texts(), std::vector<std::string>{kDelivered});
    EXPECT_EQ(dialog.upgradeResult(), 1);
    EXPECT_TRUE(dialog.isVisible());
    // The main window's selection and action items are not the detail dialog's business.
    EXPECT_EQ(m_window->deviceList()->selectionMark(), 1);
    EXPECT_TRUE(m_window->actionItemsEnabled());

    // A second press upgrades the same device again.
    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_TRUE(WaitUntil([&] { return m_boxes->texts().size() == 2 && dialog.isEnabled(); }));
    EXPECT_EQ(m_seen->pings, (std::vector<std::string>{"127.14.0.3 x3", "127.14.0.3 x3"}));
}

TEST_F(SingleUpgradeWindowTest, ExitWhileARunIsOutClosesAtOnceAndTheRunEndsAlone) {
    m_seen->holdProbe = true;
    selectRow(0);
    m_window->upgrade();
    ASSERT_TRUE(WaitUntil([&] { return m_seen->with([&] { return m_seen->probing; }); }));

    m_boxes->queueAnswer(MessageAnswer::Yes);
    m_window->confirmExit();
    EXPECT_FALSE(m_window->isVisible());
    EXPECT_EQ(m_window->result(), QDialog::Accepted);
    m_window.reset();

    // The run goes on without its window; its boxes and last step are dropped.
    m_seen->release();
    ASSERT_TRUE(WaitUntil([&] { return m_seen->with([&] { return m_seen->runEnded; }); }));
    QTest::qWait(100);
    EXPECT_EQ(m_boxes->texts(), std::vector<std::string>{"Are you sure you want to exit?"});
}
