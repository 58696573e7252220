// Verify Upgrade in the window with stand-ins for the batch run and for the devices'
// replies (no network at all): a run whose parts do not verify starts nothing; one that
// does fills the dialog, Stop leaves the rest stopped, and opening it again verifies them.

#include <gtest/gtest.h>
#include <poll.h>
#include <QAction>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/address.h"
#include "app/profile_file.h"
#include "batch/batch_settings.h"
#include "support/batch_fakes.h"
#include "support/no_launcher.h"
#include "support/recording_message_box.h"
#include "support/temp_dir.h"
#include "ui/batch/batch_progress_dialog.h"
#include "ui/batch/batch_upgrade_launcher.h"
#include "ui/main_window/main_dialog.h"
#include "ui/modal_helper.h"
#include "ui/ui_wait.h"
#include "ui/upgrade/verify_upgrade_dialog.h"
#include "upgrade/product_type_table.h"

namespace {

DeviceInfo Device(const std::string& ip) {
    DeviceInfo d;
    std::strncpy(d.ip_address, ip.c_str(), sizeof d.ip_address - 1);
    std::strncpy(d.product_type, "X1", sizeof d.product_type - 1);
    std::strncpy(d.sw_version, "V0", sizeof d.sw_version - 1);
    return d;
}

// Devices that answer every request at once: 10.0.0.2 on its old version, the others on
// the new one. Nothing leaves the process.
class AnsweringDevices final : public VerifyTransport {
public:
    void ask(std::uint32_t address) override {
        std::lock_guard lock(m_mutex);
        const std::string text = NumberToAddress(address);
        m_replies.push_back({address, "", text == "10.0.0.2" ? "V0" : "V1"});
        ++asked;
    }
    void askBroadcast() override {}
    void receive(std::uint32_t waitMs, std::span<const int> wakeFds,
                 std::vector<VerifyReply>& replies) override {
        {
            std::lock_guard lock(m_mutex);
            if (!m_replies.empty()) {
                replies.assign(m_replies.begin(), m_replies.end());
                m_replies.clear();
                return;
            }
        }
        std::vector<pollfd> fds;
        for (const int fd : wakeFds) fds.push_back({fd, POLLIN, 0});
        ::poll(fds.data(), fds.size(), int(waitMs));
    }
    std::atomic<int> asked{0};

private:
    std::mutex m_mutex;
    std::deque<VerifyReply> m_replies;
};

class VerifyUpgradeDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        ProfileFile ini = ProfileFile::SetupIni();
        LoadBatchSettings(ini);
        ini.writeString(kBatchSection, kBatchMaxDownloadNumKey, "10");
        ASSERT_TRUE(ProductTypeTable(ini).writeEntry("X1", "V1", "10.0.0.9", "u", "p", "f"));
        m_window =
            std::make_unique<MainDialog>("Korvadesk", m_boxes, std::make_shared<NoLauncher>(),
                                         [] { return std::vector<std::string>{}; });
        m_window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
        for (const char* ip : {"10.0.0.1", "10.0.0.2", "10.0.0.3"}) m_window->addDevice(Device(ip));
    }

    // Fake probe and delivery; verifying ones hand their transport opener on.
    void useParts(bool verifying) {
        BatchUpgradeParts parts;
        parts.makeProbe = [this](MessageBoxService&) {
            return std::make_shared<FakeBatchProbe>(m_events);
        };
        parts.makeDelivery = [this](MessageBoxService&) {
            return std::make_shared<FakeBatchDelivery>(m_events);
        };
        parts.clock = std::make_shared<FastBatchClock>();
        if (verifying) {
            parts.openVerifyTransport = [this](const VerifyEndpoints&, std::string&) {
                return m_devices;
            };
            m_window->verifyUpgradeItem().setParts([this] {
                VerifyUpgradeParts verify;
                verify.clock = std::make_shared<SteadyClock>();
                verify.openTransport = [this](std::string&) { return m_devices; };
                return verify;
            });
        }
        m_window->batchUpgradeLauncher().setParts(parts);
    }
    void batchUpgrade() {
        WhenModal([](QWidget* modal) {
            auto* dialog = qobject_cast<BatchProgressDialog*>(modal);
            if (!dialog) return false;
            auto* close = dialog->findChild<QPushButton*>("closeButton");
            if (!close->isEnabled()) return false;
            QTest::mouseClick(close, Qt::LeftButton);
            return true;
        });
        QTest::mouseClick(m_window->findChild<QPushButton*>("batchUpgradeButton"), Qt::LeftButton);
        ASSERT_TRUE(WaitUntil([&] { return !m_window->batchUpgradeLauncher().running(); }));
    }
    QAction* verifyAction() const { return m_window->findChild<QAction*>("verifyUpgradeAction"); }

    ScopedWorkDir m_dir;
    std::shared_ptr<RecordingMessageBox> m_boxes = std::make_shared<RecordingMessageBox>();
    std::unique_ptr<MainDialog> m_window;
    BatchEvents m_events;
    std::shared_ptr<AnsweringDevices> m_devices = std::make_shared<AnsweringDevices>();
};

struct DialogSeen {
    QStringList verdicts;
    QString status;
};

DialogSeen Read(VerifyUpgradeDialog* dialog) {
    DialogSeen seen;
    auto* list = dialog->findChild<QTreeWidget*>("verifyList");
    for (int row = 0; row < list->topLevelItemCount(); ++row)
        seen.verdicts << list->topLevelItem(row)->text(6);
    seen.status = dialog->findChild<QLabel*>("verifyStatus")->text();
    return seen;
}

// Parts of a test that do not verify: no verification starts, so nothing is ever sent to
// the run's addresses, and the item stays disabled.
TEST_F(VerifyUpgradeDialogTest, ARunWhosePartsDoNotVerifyStartsNothing) {
    useParts(false);
    batchUpgrade();
    EXPECT_FALSE(m_events.all().empty());
    EXPECT_EQ(m_window->verifyUpgradeItem().verification(), nullptr);
    EXPECT_FALSE(verifyAction()->isEnabled());
}

TEST_F(VerifyUpgradeDialogTest, StopLeavesTheRestStoppedAndOpeningAgainVerifiesThem) {
    useParts(true);
    EXPECT_FALSE(verifyAction()->isEnabled());
    batchUpgrade();
    ASSERT_TRUE(WaitUntil([&] { return verifyAction()->isEnabled(); }));

    DialogSeen first, stopped;
    WhenModal([&](QWidget* modal) {
        auto* dialog = qobject_cast<VerifyUpgradeDialog*>(modal);
        if (!dialog) return false;
        first = Read(dialog);
        if (first.verdicts != QStringList{"upgraded", "waiting", "upgraded"}) return false;
        QTest::mouseClick(dialog->findChild<QPushButton*>("stopButton"), Qt::LeftButton);
        if (!WaitUntil([&] { return Read(dialog).status.startsWith("Stopped"); })) return false;
        stopped = Read(dialog);
        EXPECT_FALSE(dialog->findChild<QPushButton*>("stopButton")->isEnabled());
        QTest::mouseClick(dialog->findChild<QPushButton*>("closeButton"), Qt::LeftButton);
        return true;
    });
    verifyAction()->trigger();
    EXPECT_TRUE(first.status.startsWith("Verifying: 1 of 3 awaited, "))
        << first.status.toStdString();
    EXPECT_EQ(stopped.verdicts, (QStringList{"upgraded", "stopped", "upgraded"}));
    EXPECT_EQ(stopped.status, "Stopped: 2 of 3 upgraded.");

    const int askedBefore = m_devices->asked;
    DialogSeen again;
    WhenModal([&](QWidget* modal) {
        auto* dialog = qobject_cast<VerifyUpgradeDialog*>(modal);
        if (!dialog) return false;
        again = Read(dialog);
        QTest::keyClick(dialog, Qt::Key_Escape);
        return true;
    });
    verifyAction()->trigger();
    EXPECT_EQ(again.verdicts, (QStringList{"upgraded", "waiting", "upgraded"}));
    EXPECT_TRUE(again.status.startsWith("Verifying: 1 of 3 awaited, "))
        << again.status.toStdString();
    EXPECT_TRUE(WaitUntil([&] { return m_devices->asked > askedBefore; }));
    // Escape stopped it again.
    ASSERT_TRUE(
        WaitUntil([&] { return !m_window->verifyUpgradeItem().verification()->running(); }));
    EXPECT_TRUE(m_window->verifyUpgradeItem().verification()->anyStopped());
}

}  // namespace
