// Rollout... of the Fleet window against stand-in devices in upgrade mode that fetch from a
// real FTP server: a canary that does not upgrade keeps every device behind it untouched,
// the safety stop ends the run, Pause holds it and Continue lets it go on, and the run with
// its verdicts is in the fleet database, the Fleet window and the main window's list showing
// the new versions without a rescan.

#include <gtest/gtest.h>
#include <QAction>
#include <QComboBox>
#include <QItemSelectionModel>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTableView>
#include <QTest>
#include <QTreeWidget>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/profile_file.h"
#include "inventory/fleet_store.h"
#include "support/no_launcher.h"
#include "support/recording_message_box.h"
#include "support/upgrade_fleet_netns.h"
#include "ui/fleet/fleet_table_model.h"
#include "ui/fleet/fleet_window.h"
#include "ui/fleet/rollout_bar.h"
#include "ui/fleet/rollout_dialog.h"
#include "ui/main_window/main_dialog.h"
#include "ui/modal_helper.h"
#include "ui/upgrade/verdict_look.h"
#include "ui/ui_wait.h"
#include "ui/widgets/device_list_ctrl.h"

using namespace std::chrono_literals;

namespace {

constexpr int kSoftwareVersionColumn = 5;
constexpr int kIpColumn = 2;

class RolloutWindowNetnsTest : public UpgradeFleetNetnsTest {
protected:
    RolloutWindowNetnsTest() : UpgradeFleetNetnsTest("row") {}

    void SetUp() override {
        UpgradeFleetNetnsTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        ProfileFile ini = ProfileFile::SetupIni();
        ini.writeString("Scan Setting", "broadcast", "0");
        ini.writeString("Scan Setting", "unicast", "1");
        ini.writeString("Scan Setting", "LOCALIP_INTERFACE", kLocal);
        ini.writeString("Verify Upgrade", "Seconds", "300");
    }
    void TearDown() override {
        delete m_fleet_window;
        m_window.reset();
        UpgradeFleetNetnsTest::TearDown();
    }

    // The devices of .2 to last in the fleet database, as a scan of the command line finds
    // them.
    void scanInto(const std::string& last) {
        const testnet::CommandResult r = testnet::RunCommand(
            {testpaths::kCliBin, "scan", "--unicast", "127.0.0.2", last, "--interface", kLocal,
             "--seconds", "1"},
            30s);
        ASSERT_EQ(r.exitCode, 0) << r.err;
    }

    // A Fleet window of its own, its rollouts reporting here.
    FleetWindow& openFleet(std::size_t devices) {
        m_fleet_window = new FleetWindow(RecordingChoice::From("", false),
                                         ProfileFile::SetupIni(), m_boxes);
        RolloutHooks hooks;
        hooks.endpoints = [] {
            VerifyEndpoints endpoints;
            endpoints.unicastFrom = kLocal;
            return endpoints;
        };
        hooks.ended = [this](const QString& line) { m_endLines << line; };
        hooks.verified = [this](const std::string&, const std::string& address,
                                const std::string& version) { m_verified[address] = version; };
        m_fleet_window->setRolloutHooks(hooks);
        m_fleet_window->show();
        waitForRows(*m_fleet_window, devices);
        return *m_fleet_window;
    }
    static void waitForRows(FleetWindow& window, std::size_t devices) {
        // The store may still be taking the scan's sighting: read again until it is in.
        ASSERT_TRUE(WaitUntil(
            [&] {
                if (!window.loaded()) return false;
                if (window.model()->rows().size() >= devices) return true;
                window.reload();
                return false;
            },
            15000));
    }
    // Every row selected, then Rollout... with these limits and a short deadline.
    static RolloutDialog* rollout(FleetWindow& window, int canary, int maxFailures,
                                  int verifySeconds = 5) {
        window.table()->selectAll();
        RolloutDialog* dialog = window.openRollout();
        if (!dialog) return nullptr;
        dialog->findChild<QSpinBox*>("canarySize")->setValue(canary);
        dialog->findChild<QSpinBox*>("maxFailures")->setValue(maxFailures);
        dialog->findChild<QSpinBox*>("verifySeconds")->setValue(verifySeconds);
        return dialog;
    }
    static bool waitFinished(RolloutDialog* dialog, int ms = 40000) {
        return WaitUntil([&] { return dialog->finished(); }, ms);
    }
    static QString cell(RolloutDialog* dialog, int row, int column) {
        return dialog->findChild<QTreeWidget*>("rolloutList")->topLevelItem(row)->text(column);
    }
    static QString status(RolloutDialog* dialog) {
        return dialog->findChild<QLabel*>("rolloutStatus")->text();
    }

    std::shared_ptr<RecordingMessageBox> m_boxes = std::make_shared<RecordingMessageBox>();
    FleetWindow* m_fleet_window = nullptr;
    std::unique_ptr<MainDialog> m_window;
    QStringList m_endLines;
    std::map<std::string, std::string> m_verified;
};

// A canary device that stays on its old version ends the rollout after it: the others are
// sent nothing, listed as not sent, and the line says why.
TEST_F(RolloutWindowNetnsTest, AFailingCanarySendsNothingPastIt) {
    startFleet("127.0.0.2-127.0.0.5", "127.0.0.2 fault=stays-old\n");
    scanInto("127.0.0.5");
    FleetWindow& fleet = openFleet(4);
    RolloutDialog* dialog = rollout(fleet, 1, 3);
    ASSERT_NE(dialog, nullptr);
    ASSERT_EQ(dialog->targets().size(), 4u);
    ASSERT_TRUE(dialog->start()) << (m_boxes->texts().empty() ? "" : m_boxes->texts().back());
    ASSERT_TRUE(waitFinished(dialog));

    EXPECT_EQ(dialog->rollout()->end(), RolloutEnd::Canary);
    EXPECT_EQ(cell(dialog, 0, RolloutDialog::kAddress), "127.0.0.2");
    EXPECT_EQ(cell(dialog, 0, RolloutDialog::kLine), "Successful.");
    EXPECT_EQ(cell(dialog, 0, RolloutDialog::kVerdict), "unchanged");
    for (int row = 1; row < 4; ++row) {
        EXPECT_EQ(cell(dialog, row, RolloutDialog::kLine), "");
        EXPECT_EQ(cell(dialog, row, RolloutDialog::kVerdict), "not sent");
    }
    for (const char* behind : {"127.0.0.3", "127.0.0.4", "127.0.0.5"})
        EXPECT_EQ(received(behind), 0u) << behind;
    const QString line = "Rollout stopped by its canary: 0 of 4 upgraded, 1 unchanged, 3 not sent";
    EXPECT_EQ(status(dialog), line);
    EXPECT_EQ(m_endLines, QStringList{line});
    // The canary's row reads in the error colour that stands out from the list's base.
    auto* list = dialog->findChild<QTreeWidget*>("rolloutList");
    EXPECT_EQ(list->topLevelItem(0)->foreground(RolloutDialog::kAddress).color(),
              VerdictColour(VerdictLook::Error, list->palette()));
    const RolloutCounts counts = dialog->findChild<RolloutBar*>("rolloutBar")->counts();
    EXPECT_EQ(counts.failed, 1u);
    EXPECT_EQ(counts.notSent, 3u);
    EXPECT_EQ(counts.upgraded + counts.awaited, 0u);
}

// Two failures in a row stop the run after an upgraded canary: the devices behind the
// second failure are sent nothing.
TEST_F(RolloutWindowNetnsTest, TheSafetyStopEndsTheRunAtNFailuresInARow) {
    startFleet("127.0.0.2-127.0.0.6", "127.0.0.3 fault=refuse\n127.0.0.4 fault=refuse\n");
    scanInto("127.0.0.6");
    FleetWindow& fleet = openFleet(5);
    RolloutDialog* dialog = rollout(fleet, 1, 2);
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(dialog->start());
    ASSERT_TRUE(waitFinished(dialog));

    EXPECT_EQ(dialog->rollout()->end(), RolloutEnd::Failures);
    const std::vector<std::pair<QString, QString>> expected = {
        {"Successful.", "upgraded"},
        {"Connection failed.", "not-verified"},
        {"Connection failed.", "not-verified"},
        {"", "not sent"},
        {"", "not sent"}};
    for (int row = 0; row < 5; ++row) {
        SCOPED_TRACE(row);
        EXPECT_EQ(cell(dialog, row, RolloutDialog::kLine), expected[std::size_t(row)].first);
        EXPECT_EQ(cell(dialog, row, RolloutDialog::kVerdict), expected[std::size_t(row)].second);
    }
    EXPECT_EQ(received("127.0.0.2"), 1u);
    EXPECT_EQ(received("127.0.0.5"), 0u);
    EXPECT_EQ(received("127.0.0.6"), 0u);
    EXPECT_EQ(status(dialog),
              "Rollout stopped after 2 failures in a row: 1 of 5 upgraded, 2 not-verified, "
              "2 not sent");
}

// Pause while the canary is verified holds the run before the next hand-off; Continue lets
// it go on to the end.
TEST_F(RolloutWindowNetnsTest, PauseHoldsTheRunAndContinueGoesOn) {
    startFleet("127.0.0.2-127.0.0.4", "");
    scanInto("127.0.0.4");
    FleetWindow& fleet = openFleet(3);
    RolloutDialog* dialog = rollout(fleet, 1, 3);
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(dialog->start());
    auto* pause = dialog->findChild<QPushButton*>("pauseButton");
    ASSERT_TRUE(WaitUntil([&] { return !cell(dialog, 0, RolloutDialog::kLine).isEmpty(); }, 15000));
    QTest::mouseClick(pause, Qt::LeftButton);
    EXPECT_EQ(pause->text(), "Continue");
    // The canary's verdict lets the run go on; paused, it holds before the next target.
    ASSERT_TRUE(WaitUntil(
        [&] { return cell(dialog, 0, RolloutDialog::kVerdict) == "upgraded"; }, 20000));
    QTest::qWait(1500);
    EXPECT_EQ(received("127.0.0.3"), 0u);
    EXPECT_EQ(cell(dialog, 1, RolloutDialog::kLine), "");
    EXPECT_TRUE(status(dialog).endsWith("; paused")) << status(dialog).toStdString();
    EXPECT_FALSE(dialog->findChild<QPushButton*>("closeButton")->isEnabled());

    QTest::mouseClick(pause, Qt::LeftButton);
    EXPECT_EQ(pause->text(), "Pause");
    ASSERT_TRUE(waitFinished(dialog));
    EXPECT_EQ(dialog->rollout()->end(), RolloutEnd::Completed);
    for (int row = 0; row < 3; ++row)
        EXPECT_EQ(cell(dialog, row, RolloutDialog::kVerdict), "upgraded") << row;
    EXPECT_EQ(status(dialog), "Rollout: 3 of 3 upgraded");
}

// The database's address of a device is where another device answers now: that target is
// left out before anything is sent, and the others go on.
TEST_F(RolloutWindowNetnsTest, ATargetWhoseAddressAnotherDeviceAnswersFromIsLeftOut) {
    startFleet("127.0.0.2-127.0.0.3", "");
    scanInto("127.0.0.3");
    FleetWindow& fleet = openFleet(2);
    // Another device has taken .3 since.
    m_fleet.reset();
    startFleet("127.0.0.2-127.0.0.3", "127.0.0.3 mac=00-1A-2B-77-77-77\n");
    RolloutDialog* dialog = rollout(fleet, 1, 3);
    ASSERT_NE(dialog, nullptr);
    ASSERT_EQ(dialog->targets().size(), 2u);
    ASSERT_TRUE(dialog->start());
    ASSERT_EQ(dialog->targets().size(), 1u);
    EXPECT_NE(dialog->findChild<QLabel*>("targetsNote")
                  ->text()
                  .indexOf("127.0.0.3 answers as 00-1A-2B-77-77-77 now"),
              -1)
        << dialog->findChild<QLabel*>("targetsNote")->text().toStdString();
    ASSERT_TRUE(waitFinished(dialog));
    EXPECT_EQ(status(dialog), "Rollout: 1 of 1 upgraded");
    EXPECT_EQ(received("127.0.0.2"), 1u);
    EXPECT_EQ(received("127.0.0.3"), 0u);
}

// Closed once its run is over, the rollout's verification goes on unseen: its end line
// comes, and the dialog goes then.
TEST_F(RolloutWindowNetnsTest, ClosedAfterItsRunTheRolloutEndsUnseen) {
    startFleet("127.0.0.2-127.0.0.3", "127.0.0.3 fault=stays-old\n");
    scanInto("127.0.0.3");
    FleetWindow& fleet = openFleet(2);
    QPointer<RolloutDialog> dialog = rollout(fleet, 1, 3, 8);
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(dialog->start());
    auto* close = dialog->findChild<QPushButton*>("closeButton");
    ASSERT_TRUE(WaitUntil([&] { return close->isEnabled(); }, 30000));
    // The stays-old device's verdict is still awaited (its deadline is 8 s after its hand-off).
    EXPECT_FALSE(dialog->finished());
    EXPECT_TRUE(dialog->findChild<QPushButton*>("stopButton")->isEnabled());
    QTest::mouseClick(close, Qt::LeftButton);
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_TRUE(m_endLines.isEmpty());
    ASSERT_TRUE(WaitUntil([&] { return dialog.isNull(); }, 30000));
    EXPECT_EQ(m_endLines, QStringList{"Rollout: 1 of 2 upgraded, 1 unchanged"});
}

// From the main window: Scan, View > Fleet..., the outdated devices of X1 rolled out. The
// run and its verdicts are in the database, the Fleet window lists the new versions and the
// main window's list and pane follow, without another scan.
TEST_F(RolloutWindowNetnsTest, TheRunIsRecordedAndTheWindowsShowTheNewVersions) {
    startFleet("127.0.0.2-127.0.0.4", "127.0.0.4 fault=stays-old\n");
    ProfileFile ini = ProfileFile::SetupIni();
    ini.writeString("Scan Setting", "StartIP", "127.0.0.2");
    ini.writeString("Scan Setting", "EndIP", "127.0.0.4");
    m_window = std::make_unique<MainDialog>("Korvadesk", m_boxes, std::make_shared<NoLauncher>(),
                                            [] { return std::vector<std::string>{kLocal}; });
    m_window->show();
    WhenModal([](QWidget* modal) {
        auto* ok = modal->findChild<QPushButton*>("okButton");
        if (!ok || !ok->isEnabled()) return false;
        modal->close();
        return true;
    });
    QTest::mouseClick(m_window->findChild<QPushButton*>("scanButton"), Qt::LeftButton);
    ASSERT_TRUE(WaitUntil([&] { return m_window->deviceList()->rowCount() == 3; }, 15000));
    m_window->findChild<QAction*>("fleetAction")->trigger();
    FleetWindow* fleet = m_window->findChild<FleetWindow*>();
    ASSERT_NE(fleet, nullptr);
    waitForRows(*fleet, 3);

    RolloutDialog* dialog = fleet->openRollout();
    ASSERT_NE(dialog, nullptr);
    dialog->findChild<QRadioButton*>("outdatedTargets")->setChecked(true);
    auto* types = dialog->findChild<QComboBox*>("rolloutProductType");
    ASSERT_EQ(types->currentText(), "X1");
    dialog->findChild<QSpinBox*>("verifySeconds")->setValue(5);
    ASSERT_EQ(dialog->targets().size(), 3u);
    ASSERT_TRUE(dialog->start());
    ASSERT_TRUE(waitFinished(dialog));
    const QString line = "Rollout: 2 of 3 upgraded, 1 unchanged";
    EXPECT_EQ(status(dialog), line);

    // The main window: its pane's last line, and the list's versions as verification saw them.
    auto* pane = m_window->findChild<QListWidget*>("messagePane");
    ASSERT_GT(pane->count(), 0);
    EXPECT_EQ(pane->item(pane->count() - 1)->text(), line);
    std::map<QString, QString> listed;
    for (int row = 0; row < m_window->deviceList()->rowCount(); ++row)
        listed[m_window->deviceList()->cellText(row, kIpColumn)] =
            m_window->deviceList()->cellText(row, kSoftwareVersionColumn);
    EXPECT_EQ(listed, (std::map<QString, QString>{
                          {"127.0.0.2", "2.0.0"}, {"127.0.0.3", "2.0.0"}, {"127.0.0.4", "1.0.0"}}));

    // The Fleet window reads the store again once the run is recorded.
    ASSERT_TRUE(WaitUntil(
        [&] {
            if (!fleet->loaded()) return false;
            std::size_t onNew = 0;
            for (std::size_t i = 0; i < fleet->model()->rows().size(); ++i)
                if (fleet->model()->rows().row(i).cell(FleetColumn::Version) == "2.0.0") ++onNew;
            return onNew == 2;
        },
        10000));

    // The database: one rollout run with each target's line, status and verdict.
    FleetStore::Opened opened = FleetStore::Open({});
    ASSERT_TRUE(opened.store) << opened.message;
    const std::int64_t id = dialog->recordedRun();
    ASSERT_GT(id, 0);
    const std::optional<StoredRun> run = opened.store->run(id);
    ASSERT_TRUE(run);
    EXPECT_EQ(run->started.kind, RunKind::Rollout);
    EXPECT_NE(run->started.batchSettings.find("canary=1 max_failures=3 verify_seconds=5"),
              std::string::npos)
        << run->started.batchSettings;
    EXPECT_EQ(run->started.productType, "X1");
    EXPECT_NE(run->end, 0);
    ASSERT_EQ(run->targets.size(), 3u);
    std::map<std::string, RunTarget> targets;
    for (const RunTarget& t : run->targets) targets[t.address] = t;
    for (const char* address : {"127.0.0.2", "127.0.0.3", "127.0.0.4"}) {
        SCOPED_TRACE(address);
        const RunTarget& t = targets[address];
        const bool staysOld = std::string(address) == "127.0.0.4";
        EXPECT_EQ(t.status, "successful");
        EXPECT_EQ(t.line, std::string(address) + "                 Successful.");
        EXPECT_EQ(t.verdict, staysOld ? "unchanged" : "upgraded");
        EXPECT_EQ(t.versionBefore, "1.0.0");
        EXPECT_EQ(t.versionAfter, staysOld ? "1.0.0" : "2.0.0");
        EXPECT_EQ(t.key.rfind("00-1A-2B-", 0), 0u) << t.key;
    }
    // No scan since the window's own: the versions came from verification.
    std::size_t scans = 0;
    for (const StoredRun& r : opened.store->runs("", 0))
        if (r.started.kind == RunKind::Scan) ++scans;
    EXPECT_EQ(scans, 1u);
}

// After the main window's own Batch Upgrade, its list follows what verification saw.
TEST_F(RolloutWindowNetnsTest, TheMainListFollowsABatchsVerifiedVersions) {
    startFleet("127.0.0.2-127.0.0.3", "127.0.0.3 fault=stays-old\n");
    ProfileFile ini = ProfileFile::SetupIni();
    ini.writeString("Scan Setting", "StartIP", "127.0.0.2");
    ini.writeString("Scan Setting", "EndIP", "127.0.0.3");
    ini.writeString("Verify Upgrade", "Seconds", "5");
    m_window = std::make_unique<MainDialog>("Korvadesk", m_boxes, std::make_shared<NoLauncher>(),
                                            [] { return std::vector<std::string>{kLocal}; });
    m_window->show();
    WhenModal([](QWidget* modal) {
        auto* ok = modal->findChild<QPushButton*>("okButton");
        if (!ok || !ok->isEnabled()) return false;
        modal->close();
        return true;
    });
    QTest::mouseClick(m_window->findChild<QPushButton*>("scanButton"), Qt::LeftButton);
    ASSERT_TRUE(WaitUntil([&] { return m_window->deviceList()->rowCount() == 2; }, 15000));
    WhenModal([](QWidget* modal) {
        auto* close = modal->findChild<QPushButton*>("closeButton");
        if (!close || !close->isEnabled()) return false;
        QTest::mouseClick(close, Qt::LeftButton);
        return true;
    });
    QTest::mouseClick(m_window->findChild<QPushButton*>("batchUpgradeButton"), Qt::LeftButton);
    auto* pane = m_window->findChild<QListWidget*>("messagePane");
    ASSERT_TRUE(WaitUntil(
        [&] {
            return pane->count() > 0 && pane->item(pane->count() - 1)->text() ==
                                            "Verification: 1 of 2 upgraded, 1 unchanged";
        },
        30000));
    std::map<QString, QString> listed;
    for (int row = 0; row < m_window->deviceList()->rowCount(); ++row)
        listed[m_window->deviceList()->cellText(row, kIpColumn)] =
            m_window->deviceList()->cellText(row, kSoftwareVersionColumn);
    EXPECT_EQ(listed,
              (std::map<QString, QString>{{"127.0.0.2", "2.0.0"}, {"127.0.0.3", "1.0.0"}}));
}

}  // namespace
