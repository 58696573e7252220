// The window's Verify Upgrade after its Batch Upgrade, against stand-in devices in upgrade
// mode that fetch from a real FTP server: the batch's verification follows each device from
// its hand-off, each row's verdict arrives in the dialog, Ctrl+C and Export... give the
// rows, and closing the dialog leaves the verification going on, shown in the window.

#include <gtest/gtest.h>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include <map>
#include <string>
#include <vector>

#include "app/profile_file.h"
#include "inventory/fleet_store.h"
#include "support/no_launcher.h"
#include "support/recording_message_box.h"
#include "support/upgrade_fleet_netns.h"
#include "ui/batch/batch_progress_dialog.h"
#include "ui/main_window/batch_upgrade_launcher.h"
#include "ui/widgets/device_list_ctrl.h"
#include "ui/main_window/main_dialog.h"
#include "ui/main_window/window_recording.h"
#include "ui/modal_helper.h"
#include "ui/widgets/save_file_chooser.h"
#include "ui/ui_wait.h"
#include "ui/upgrade/verify_upgrade_dialog.h"


namespace {

class FixedChooser final : public SaveFileChooser {
public:
    explicit FixedChooser(QString path) : m_path(std::move(path)) {}
    std::optional<QString> choose(QWidget*, const QString&, const QString&,
                                  const QString&) override {
        return m_path;
    }

private:
    QString m_path;
};

enum Column { kAddress, kMac, kProductType, kBefore, kExpected, kNow, kVerdict, kSeconds };

class VerifyUpgradeWindowNetnsTest : public UpgradeFleetNetnsTest {
protected:
    VerifyUpgradeWindowNetnsTest() : UpgradeFleetNetnsTest("vuw") {}

    // The fleet on .2-.4 (.3 stays on its old version), found by a unicast Scan from .1.
    void openWindow() {
        startFleet("127.0.0.2-127.0.0.4", "127.0.0.3 fault=stays-old\n", 1500);
        ProfileFile ini = ProfileFile::SetupIni();
        ini.writeString("Scan Setting", "broadcast", "0");
        ini.writeString("Scan Setting", "unicast", "1");
        ini.writeString("Scan Setting", "StartIP", "127.0.0.2");
        ini.writeString("Scan Setting", "EndIP", "127.0.0.4");
        ini.writeString("Scan Setting", "LOCALIP_INTERFACE", kLocal);
        ini.writeString("Verify Upgrade", "Seconds", "5");
        m_window =
            std::make_unique<MainDialog>("Korvadesk", m_boxes, std::make_shared<NoLauncher>(),
                                         [] { return std::vector<std::string>{kLocal}; });
        m_window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
        WhenModal([](QWidget* modal) {
            if (!modal->findChild<QPushButton*>("okButton")) return false;
            if (!modal->findChild<QPushButton*>("okButton")->isEnabled()) return false;
            modal->close();
            return true;
        });
        QTest::mouseClick(m_window->findChild<QPushButton*>("scanButton"), Qt::LeftButton);
        ASSERT_TRUE(WaitUntil([&] { return m_window->deviceList()->rowCount() == 3; }, 15000));
    }
    // Batch Upgrade until its dialog's Close is usable, then Close.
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
        ASSERT_TRUE(WaitUntil([&] { return !m_window->batchUpgradeLauncher().running(); }, 20000));
    }
    QAction* verifyAction() const { return m_window->findChild<QAction*>("verifyUpgradeAction"); }
    std::size_t verificationRequests(const std::string& address) const {
        std::size_t count = 0;
        for (const auto& request : m_fleet->discoveryLog(address))
            if (request.from != std::string(kLocal) + ":14902") ++count;
        return count;
    }

    std::shared_ptr<RecordingMessageBox> m_boxes = std::make_shared<RecordingMessageBox>();
    std::unique_ptr<MainDialog> m_window;
};

struct Seen {
    std::vector<QStringList> rows;
    QString status;
    QString copied;
    bool stopEnabledAtEnd = true;
    bool filledBeforeTheEnd = false;
};

TEST_F(VerifyUpgradeWindowNetnsTest, ShowsEachDevicesVerdictAsItArrives) {
    openWindow();
    ASSERT_NE(verifyAction(), nullptr);
    EXPECT_FALSE(verifyAction()->isEnabled()) << "nothing delivered yet";
    batchUpgrade();
    EXPECT_TRUE(verifyAction()->isEnabled());

    const QString csvPath = QString::fromStdString((m_dir.root() / "verification.csv").string());
    m_window->verifyUpgradeItem().setSaveFileChooser(std::make_shared<FixedChooser>(csvPath));
    Seen seen;
    verifyAction()->trigger();
    VerifyUpgradeDialog* dialog = m_window->verifyUpgradeItem().dialog();
    ASSERT_NE(dialog, nullptr);
    auto* list = dialog->findChild<QTreeWidget*>("verifyList");
    ASSERT_TRUE(WaitUntil(
        [&] {
            const QString status = dialog->findChild<QLabel*>("verifyStatus")->text();
            // The upgraded rows come before the stays-old device's deadline.
            for (int row = 0; row < list->topLevelItemCount(); ++row)
                if (!status.startsWith("Done") &&
                    list->topLevelItem(row)->text(kVerdict) == "upgraded")
                    seen.filledBeforeTheEnd = true;
            return status.startsWith("Done");
        },
        20000));
    seen.status = dialog->findChild<QLabel*>("verifyStatus")->text();
    for (int row = 0; row < list->topLevelItemCount(); ++row) {
        QStringList cells;
        for (int c = 0; c < list->columnCount(); ++c) cells << list->topLevelItem(row)->text(c);
        seen.rows.push_back(cells);
    }
    seen.stopEnabledAtEnd = dialog->findChild<QPushButton*>("stopButton")->isEnabled();
    list->setFocus();
    QTest::keyClick(list, Qt::Key_C, Qt::ControlModifier);
    seen.copied = QApplication::clipboard()->text();
    QTest::mouseClick(dialog->findChild<QPushButton*>("exportButton"), Qt::LeftButton);
    QTest::mouseClick(dialog->findChild<QPushButton*>("closeButton"), Qt::LeftButton);

    ASSERT_EQ(seen.rows.size(), 3u);
    EXPECT_TRUE(seen.filledBeforeTheEnd);
    EXPECT_FALSE(seen.stopEnabledAtEnd);
    EXPECT_EQ(seen.status, "Done: 2 of 3 upgraded.");
    for (const QStringList& row : seen.rows) {
        SCOPED_TRACE(row.join(" | ").toStdString());
        EXPECT_EQ(row[kMac].left(9), "00-1A-2B-");
        EXPECT_EQ(row[kProductType], "X1");
        EXPECT_EQ(row[kBefore], "1.0.0");
        EXPECT_EQ(row[kExpected], "2.0.0");
        const bool staysOld = row[kAddress] == "127.0.0.3";
        EXPECT_EQ(row[kVerdict], staysOld ? "unchanged" : "upgraded");
        EXPECT_EQ(row[kNow], staysOld ? "1.0.0" : "2.0.0");
        if (staysOld) {
            EXPECT_EQ(row[kSeconds], "5.0");
        } else {
            // Followed from the hand-off: back after its reboot, seen within 2 s, confirmed by
            // the next request 2 s later, judged a quarter period after it.
            EXPECT_GE(row[kSeconds].toDouble(), 1.5);
            EXPECT_LE(row[kSeconds].toDouble(), 6.5);
        }
    }
    EXPECT_EQ(seen.copied.count('\n'), 3);
    EXPECT_TRUE(seen.copied.startsWith(seen.rows[0].join('\t') + "\n"))
        << seen.copied.toStdString();
    const std::string csv = ScopedWorkDir::readFile(csvPath.toStdString());
    EXPECT_EQ(csv.rfind("Address,MAC,Product Type,Before,Expected,Now,Verdict,Seconds\r\n", 0), 0u)
        << csv;
    for (const QStringList& row : seen.rows)
        EXPECT_NE(csv.find(row.join(',').toStdString() + "\r\n"), std::string::npos) << csv;
}

// Closing the dialog lets the verification go on: requests follow, the window's status line
// counts it down, and the pane gets its counts when it ends.
TEST_F(VerifyUpgradeWindowNetnsTest, ClosingTheDialogLetsTheVerificationGoOn) {
    openWindow();
    batchUpgrade();
    ASSERT_TRUE(verifyAction()->isEnabled());
    verifyAction()->trigger();
    VerifyUpgradeDialog* dialog = m_window->verifyUpgradeItem().dialog();
    ASSERT_NE(dialog, nullptr);
    // The stays-old device's first request is out.
    ASSERT_TRUE(WaitUntil([&] { return verificationRequests("127.0.0.3") > 0; }, 10000));
    QTest::keyClick(dialog, Qt::Key_Escape);
    ASSERT_TRUE(WaitUntil([&] { return m_window->verifyUpgradeItem().dialog() == nullptr; }));
    const std::size_t atClose = verificationRequests("127.0.0.3");

    auto* status = m_window->findChild<QLabel*>("verifyStatusLabel");
    auto* pane = m_window->findChild<QListWidget*>("messagePane");
    const QString endLine = "Verification: 2 of 3 upgraded, 1 unchanged";
    QStringList texts;
    ASSERT_TRUE(WaitUntil(
        [&] {
            if (status->isVisible() && (texts.isEmpty() || texts.back() != status->text()))
                texts << status->text();
            return pane->count() > 0 && pane->item(pane->count() - 1)->text() == endLine;
        },
        20000))
        << "the pane's last line: "
        << (pane->count() ? pane->item(pane->count() - 1)->text().toStdString() : "(none)");
    EXPECT_GT(verificationRequests("127.0.0.3"), atClose);
    // Counted down to the stays-old device's deadline, a second at a time.
    ASSERT_GE(texts.size(), 2) << texts.join(" / ").toStdString();
    EXPECT_TRUE(texts.back().startsWith("Verifying: 1 of 3 awaited, ")) << texts.back().toStdString();
    EXPECT_TRUE(status->isHidden());
}

// What verification saw reaches the fleet's memory without a rescan: the upgraded devices
// with their new version, the one that stayed with its old one, and no device more.
TEST_F(VerifyUpgradeWindowNetnsTest, TheVersionsVerificationSawAreRecorded) {
    openWindow();
    batchUpgrade();
    auto* pane = m_window->findChild<QListWidget*>("messagePane");
    const QString endLine = "Verification: 2 of 3 upgraded, 1 unchanged";
    ASSERT_TRUE(WaitUntil(
        [&] { return pane->count() > 0 && pane->item(pane->count() - 1)->text() == endLine; },
        20000))
        << "the pane's last line: "
        << (pane->count() ? pane->item(pane->count() - 1)->text().toStdString() : "(none)");
    m_window->recording().flush();

    FleetStore::Opened opened = FleetStore::Open({(m_dir.stateDir() / "fleet.db").string(), true});
    ASSERT_TRUE(opened.store) << opened.message;
    std::map<std::string, std::string> versions;
    for (const StoredDevice& d : opened.store->devices(DeviceFilter{}))
        versions[FieldText(d.identity.ip_address)] = FieldText(d.identity.sw_version);
    const std::map<std::string, std::string> expected{
        {"127.0.0.2", "2.0.0"}, {"127.0.0.3", "1.0.0"}, {"127.0.0.4", "2.0.0"}};
    EXPECT_EQ(versions, expected);
    for (const StoredDevice& d : opened.store->devices(DeviceFilter{})) {
        bool changed = false;
        for (const StoredChange& c : opened.store->changes(d.key, 0)) {
            EXPECT_NE(c.field, "reboot") << d.key;  // the old up time is not taken as new
            changed = changed || (c.field == "sw_version" && c.oldValue == "1.0.0" &&
                                  c.newValue == "2.0.0");
        }
        EXPECT_EQ(changed, FieldText(d.identity.ip_address) != "127.0.0.3") << d.key;
    }
}

}  // namespace
