// The main window's Batch Upgrade with stand-ins for the probe, the delivery and time: the
// command's messages, a whole run in the progress dialog, and the lifetimes around it
// (the dialog closed while its worker runs, a second Batch Upgrade then, exit then).
#include <gtest/gtest.h>
#include <QListWidget>
#include <QPushButton>
#include <QTest>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "app/profile_file.h"
#include "batch/batch_settings.h"
#include "batch/batch_upgrade_job.h"
#include "inventory/fleet_store.h"
#include "support/batch_fakes.h"
#include "support/no_launcher.h"
#include "support/recording_message_box.h"
#include "support/temp_dir.h"
#include "ui/batch/batch_progress_dialog.h"
#include "ui/main_window/batch_upgrade_launcher.h"
#include "ui/main_window/main_dialog.h"
#include "ui/main_window/window_recording.h"
#include "ui/modal_helper.h"
#include "ui/ui_wait.h"
#include "upgrade/product_type_table.h"

namespace {

using namespace std::chrono_literals;

DeviceInfo Device(const std::string& ip) {
    DeviceInfo d;
    std::strncpy(d.ip_address, ip.c_str(), sizeof d.ip_address - 1);
    std::strncpy(d.product_type, "X1", sizeof d.product_type - 1);
    return d;
}

// A probe that can be held inside a target (the first time it probes it) until the test
// lets it go.
class HeldProbe final : public ReachabilityProbe {
public:
    bool isReachable(const std::string& target, int, std::FILE*) override {
        probes.fetch_add(1);
        if (target == held && !inside.exchange(true)) {
            std::unique_lock lock(mutex);
            released.wait(lock, [this] { return release; });
        }
        return true;
    }
    void letGo() {
        {
            std::lock_guard lock(mutex);
            release = true;
        }
        released.notify_all();
    }
    std::string held;
    std::atomic<bool> inside{false};
    std::atomic<int> probes{0};

private:
    std::mutex mutex;
    std::condition_variable released;
    bool release = false;
};

class MainWindowBatchTest : public ::testing::Test {
protected:
    void SetUp() override {
        ProfileFile ini = ProfileFile::SetupIni();
        LoadBatchSettings(ini);
        ini.writeString(kBatchSection, kBatchMaxDownloadNumKey, "1");
        ini.writeString(kBatchSection, kBatchWaitTimeKey, "1");
        ASSERT_TRUE(ProductTypeTable(ini).writeEntry("X1", "V1", "10.0.0.9", "u", "p", "f"));
        makeWindow();
    }
    void TearDown() override {
        // A held worker must never outlive the test's probe.
        for (auto& probe : probes) probe->letGo();
        m_window.reset();
        for (int i = 0; i < 500 && !jobsGone(); ++i) std::this_thread::sleep_for(10ms);
    }

    void makeWindow() {
        m_window =
            std::make_unique<MainDialog>("Korvadesk", m_boxes, std::make_shared<NoLauncher>(),
                                         [] { return std::vector<std::string>{}; });
        m_window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
    }

    // The next runs' parts: a probe the test may hold, the fake delivery, fast time.
    std::shared_ptr<HeldProbe> useParts(const std::string& held = "") {
        auto probe = std::make_shared<HeldProbe>();
        probe->held = held;
        probes.push_back(probe);
        BatchUpgradeParts parts;
        parts.makeProbe = [probe](MessageBoxService&) { return probe; };
        parts.makeDelivery = [this](MessageBoxService&) {
            auto delivery = std::make_shared<FakeBatchDelivery>(m_events);
            deliveries.push_back(delivery);
            return delivery;
        };
        parts.clock = std::make_shared<FastBatchClock>();
        m_window->batchUpgradeLauncher().setParts(parts);
        return probe;
    }

    void addDevices(int count) {
        for (int i = 1; i <= count; ++i) m_window->addDevice(Device("10.0.0." + std::to_string(i)));
    }

    bool jobsGone() const {
        for (const auto& d : deliveries)
            if (!d.expired()) return false;
        return true;
    }

    ScopedWorkDir m_dir;
    std::shared_ptr<RecordingMessageBox> m_boxes = std::make_shared<RecordingMessageBox>();
    std::unique_ptr<MainDialog> m_window;
    BatchEvents m_events;
    std::vector<std::shared_ptr<HeldProbe>> probes;
    std::vector<std::weak_ptr<UpgradeDelivery>> deliveries;
};

TEST_F(MainWindowBatchTest, WithoutDevicesTheCommandAsksForADiscoveryFirst) {
    useParts();
    QTest::mouseClick(m_window->findChild<QPushButton*>("batchUpgradeButton"), Qt::LeftButton);
    EXPECT_EQ(m_boxes->texts(), (std::vector<std::string>{"Please Discover the Devices first."}));
    EXPECT_FALSE(m_window->batchUpgradeLauncher().running());
}

TEST_F(MainWindowBatchTest, ARunListsEveryTargetAndOffersCloseWhenItEnds) {
    useParts();
    addDevices(3);
    QStringList lines;
    bool closeWasGrey = false;
    WhenModal([&](QWidget* modal) {
        auto* dialog = qobject_cast<BatchProgressDialog*>(modal);
        if (!dialog) return false;
        auto* close = dialog->findChild<QPushButton*>("closeButton");
        if (!close->isEnabled()) {
            closeWasGrey = true;
            return false;
        }
        auto* list = dialog->findChild<QListWidget*>("resultList");
        for (int i = 0; i < list->count(); ++i) lines << list->item(i)->text();
        QTest::mouseClick(close, Qt::LeftButton);
        return true;
    });
    QTest::mouseClick(m_window->findChild<QPushButton*>("batchUpgradeButton"), Qt::LeftButton);
    EXPECT_TRUE(closeWasGrey);
    const QString ok = kBatchSuccessful;
    EXPECT_EQ(lines, (QStringList{"10.0.0.1" + ok, "10.0.0.2" + ok, "10.0.0.3" + ok}));
    EXPECT_TRUE(m_boxes->texts().empty());
    EXPECT_TRUE(WaitUntil([&] { return !m_window->batchUpgradeLauncher().running(); }));
}

// The run and each target's line land in the fleet database of the working directory.
TEST_F(MainWindowBatchTest, ARunIsRecordedWithEveryTargetsLine) {
    useParts();
    addDevices(2);
    WhenModal([&](QWidget* modal) {
        auto* dialog = qobject_cast<BatchProgressDialog*>(modal);
        if (!dialog) return false;
        auto* close = dialog->findChild<QPushButton*>("closeButton");
        if (!close->isEnabled()) return false;
        QTest::mouseClick(close, Qt::LeftButton);
        return true;
    });
    QTest::mouseClick(m_window->findChild<QPushButton*>("batchUpgradeButton"), Qt::LeftButton);
    m_window->recording().flush();

    FleetStore::Opened opened = FleetStore::Open({(m_dir.stateDir() / "fleet.db").string(), true});
    ASSERT_TRUE(opened.store) << opened.message;
    std::optional<StoredRun> batch;
    for (const StoredRun& run : opened.store->runs("", 0))
        if (run.started.kind == RunKind::Batch) batch = opened.store->run(run.id);
    ASSERT_TRUE(batch);
    EXPECT_NE(batch->end, 0);
    EXPECT_NE(batch->started.batchSettings.find("max_download=1"), std::string::npos)
        << batch->started.batchSettings;
    ASSERT_EQ(batch->targets.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(batch->targets[i].address, "10.0.0." + std::to_string(i + 1));
        EXPECT_EQ(batch->targets[i].line, "10.0.0." + std::to_string(i + 1) + kBatchSuccessful);
        EXPECT_EQ(batch->targets[i].status, "successful");
    }
}

// Closed after Stop while the worker is inside a probe: the dialog goes at once, the
// worker is let go, finishes its probe, shows nothing and ends by itself.
TEST_F(MainWindowBatchTest, ClosingTheDialogWhileTheWorkerRunsLetsItGo) {
    auto probe = useParts("10.0.0.2");
    addDevices(3);
    WhenModal([&](QWidget* modal) {
        auto* dialog = qobject_cast<BatchProgressDialog*>(modal);
        if (!dialog || !probe->inside) return false;
        QTest::mouseClick(dialog->findChild<QPushButton*>("stopButton"), Qt::LeftButton);
        QTest::mouseClick(dialog->findChild<QPushButton*>("closeButton"), Qt::LeftButton);
        return true;
    });
    QTest::mouseClick(m_window->findChild<QPushButton*>("batchUpgradeButton"), Qt::LeftButton);
    EXPECT_TRUE(m_window->batchUpgradeLauncher().running());
    probe->letGo();
    EXPECT_TRUE(WaitUntil([&] { return !m_window->batchUpgradeLauncher().running(); }));
    EXPECT_EQ(probe->probes, 2);
}

// A second Batch Upgrade while the first worker is still inside a probe: the first is
// stopped at once and not waited for; the second run goes through.
TEST_F(MainWindowBatchTest, ASecondBatchUpgradeWhileTheFirstWorkerRunsGoesOn) {
    auto first = useParts("10.0.0.1");
    addDevices(2);
    WhenModal([&](QWidget* modal) {
        auto* dialog = qobject_cast<BatchProgressDialog*>(modal);
        if (!dialog || !first->inside) return false;
        QTest::mouseClick(dialog->findChild<QPushButton*>("stopButton"), Qt::LeftButton);
        QTest::mouseClick(dialog->findChild<QPushButton*>("closeButton"), Qt::LeftButton);
        return true;
    });
    QTest::mouseClick(m_window->findChild<QPushButton*>("batchUpgradeButton"), Qt::LeftButton);

    int lines = -1;
    WhenModal([&](QWidget* modal) {
        auto* dialog = qobject_cast<BatchProgressDialog*>(modal);
        if (!dialog) return false;
        auto* close = dialog->findChild<QPushButton*>("closeButton");
        if (!close->isEnabled()) return false;
        lines = dialog->findChild<QListWidget*>("resultList")->count();
        QTest::mouseClick(close, Qt::LeftButton);
        return true;
    });
    QTest::mouseClick(m_window->findChild<QPushButton*>("batchUpgradeButton"), Qt::LeftButton);
    EXPECT_EQ(lines, 2);
    EXPECT_TRUE(first->inside);
    first->letGo();
}

// Exit while a let-go worker still sits in a probe: the window closes at once, and the
// worker ends later without touching it.
TEST_F(MainWindowBatchTest, ExitWhileTheWorkerRunsEndsAtOnce) {
    auto probe = useParts("10.0.0.1");
    addDevices(2);
    WhenModal([&](QWidget* modal) {
        auto* dialog = qobject_cast<BatchProgressDialog*>(modal);
        if (!dialog || !probe->inside) return false;
        QTest::mouseClick(dialog->findChild<QPushButton*>("stopButton"), Qt::LeftButton);
        QTest::mouseClick(dialog->findChild<QPushButton*>("closeButton"), Qt::LeftButton);
        return true;
    });
    QTest::mouseClick(m_window->findChild<QPushButton*>("batchUpgradeButton"), Qt::LeftButton);
    m_boxes->queueAnswer(MessageAnswer::Yes);
    m_window->confirmExit();
    EXPECT_FALSE(m_window->isVisible());
    m_window.reset();
    probe->letGo();
    EXPECT_TRUE(WaitUntil([&] { return jobsGone(); }));
}

// Escape during a run leaves the dialog up: only Stop makes it closable.
TEST_F(MainWindowBatchTest, EscapeDuringARunDoesNotCloseTheDialog) {
    auto probe = useParts("10.0.0.1");
    addDevices(1);
    bool stillUp = false;
    WhenModal([&](QWidget* modal) {
        auto* dialog = qobject_cast<BatchProgressDialog*>(modal);
        if (!dialog || !probe->inside) return false;
        QTest::keyClick(dialog, Qt::Key_Escape);
        stillUp = dialog->isVisible();
        probe->letGo();
        QTest::mouseClick(dialog->findChild<QPushButton*>("stopButton"), Qt::LeftButton);
        QTest::keyClick(dialog, Qt::Key_Escape);
        return true;
    });
    QTest::mouseClick(m_window->findChild<QPushButton*>("batchUpgradeButton"), Qt::LeftButton);
    EXPECT_TRUE(stillUp);
}

}  // namespace
