// The window's Scan against stand-ins on 127.89.3.x records every listed device in the
// fleet database of its working directory; a database that is refused costs one pane line.
#include <gtest/gtest.h>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QListWidget>
#include <QPushButton>
#include <QTest>

#include <filesystem>
#include <memory>
#include <set>

#include "inventory/fleet_store.h"
#include "support/device_fleet.h"
#include "support/recording_message_box.h"
#include "support/temp_dir.h"
#include "ui/discovery/scanning_dialog.h"
#include "ui/fleet/inventory_database_dialog.h"
#include "ui/widgets/device_list_ctrl.h"
#include "ui/main_window/main_dialog.h"
#include "ui/main_window/window_recording.h"
#include "ui/modal_helper.h"
#include "ui/platform/web_page_launcher.h"

namespace {

class NoLauncher final : public WebPageLauncher {
public:
    void launch(const std::string&) override {}
};

// Must agree with the address range in setup.ini and with the fleet's range: .2 to .4 is three
// devices, which makes six pane lines.
constexpr int kDevices = 3;
// One send line per address and one line per reply.
constexpr int kScanPaneLines = 2 * kDevices;

class MainWindowRecordingTest : public ::testing::Test {
protected:
    void SetUp() override {
        ScopedWorkDir::writeFile("setup.ini",
                                 "[Scan Setting]\nbroadcast=0\nunicast=1\nStartIP=127.89.3.2\n"
                                 "EndIP=127.89.3.4\nLOCALIP_INTERFACE=127.89.3.1\n");
    }

    // Opens the window (its recorder with it) and scans.
    std::unique_ptr<MainDialog> openAndScan() {
        auto window =
            std::make_unique<MainDialog>("Korvadesk", m_boxes, std::make_shared<NoLauncher>(),
                                         [] { return std::vector<std::string>{"127.89.3.1"}; });
        window->show();
        scan(*window);
        return window;
    }

    // Scans until the three devices are listed and their records are written.
    void scan(MainDialog& window) {
        // Shared with the callback, which keeps its own copy and so does not depend on this
        // function's locals.
        auto elapsed = std::make_shared<QElapsedTimer>();
        elapsed->start();
        MainDialog* shown = &window;
        // Registered before the click, because the click does not return until the scanning dialog
        // has closed. Returning false leaves the callback waiting for its next turn.
        WhenModal([shown, elapsed](QWidget* modal) {
            auto* dialog = qobject_cast<ScanningDialog*>(modal);
            if (!dialog) return false;
            const auto* pane = shown->findChild<QListWidget*>("messagePane");
            const bool complete =
                pane->count() >= kScanPaneLines && dialog->discovered().size() >= kDevices;
            // After ten seconds the dialog is closed even if replies are missing, so the test
            // fails on its counts instead of hanging.
            if (!complete && elapsed->elapsed() < 10000) return false;
            dialog->close();
            return true;
        });
        QTest::mouseClick(window.findChild<QPushButton*>("scanButton"), Qt::LeftButton);
        // The order matters: the window takes in what has arrived before the recorder is flushed,
        // and a line that the recorder posts back needs the event loop and then a second
        // flushArrivals() to reach the pane.
        window.flushArrivals();
        window.recording().flush();
        // A line handed over by the recorder's thread arrives through the event loop.
        QCoreApplication::processEvents();
        window.flushArrivals();
    }

    QStringList paneLines(const MainDialog& window) const {
        QStringList lines;
        const auto* pane = window.findChild<QListWidget*>("messagePane");
        for (int i = 0; i < pane->count(); ++i) lines << pane->item(i)->text();
        return lines;
    }

    ScopedWorkDir m_dir;
    DeviceFleet m_fleet{"127.89.3.2-127.89.3.4"};
    std::shared_ptr<RecordingMessageBox> m_boxes = std::make_shared<RecordingMessageBox>();
};

TEST_F(MainWindowRecordingTest, ScanRecordsEveryListedDevice) {
    auto window = openAndScan();
    EXPECT_EQ(window->deviceList()->rowCount(), kDevices);
    // Recording adds nothing to the pane while it works.
    EXPECT_EQ(paneLines(*window).size(), kScanPaneLines)
        << paneLines(*window).join("\n").toStdString();
    // The run goes on listening after the dialog closes, so it is stopped first. Destroying the
    // window then closes the record, which the check for a non-zero end relies on.
    window->discovery().stop();
    window.reset();

    FleetStore::Opened opened = FleetStore::Open({(m_dir.stateDir() / "fleet.db").string(), true});
    ASSERT_TRUE(opened.store) << opened.message;
    std::set<std::string> addresses;
    for (const StoredDevice& device : opened.store->devices(DeviceFilter{})) {
        addresses.insert(FieldText(device.identity.ip_address));
        EXPECT_FALSE(device.keyedByAddress);
        EXPECT_EQ(FieldText(device.identity.model),
                  "KV-" + FieldText(device.identity.ip_address).substr(9));
    }
    EXPECT_EQ(addresses, (std::set<std::string>{"127.89.3.2", "127.89.3.3", "127.89.3.4"}));
    const auto runs = opened.store->runs("", 0);
    // An assertion, since the lines below index the first run.
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].started.kind, RunKind::Scan);
    EXPECT_NE(runs[0].started.scanSettings.find("127.89.3.2"), std::string::npos);
    EXPECT_NE(runs[0].end, 0);  // the window closed
    EXPECT_FALSE(runs[0].started.user.empty());
}

TEST_F(MainWindowRecordingTest, ARefusedDatabaseGivesOnePaneLineAndTheScanGoesOn) {
    // A folder where the file should be.
    std::filesystem::create_directories(m_dir.stateDir() / "fleet.db");
    auto window = openAndScan();
    EXPECT_EQ(window->deviceList()->rowCount(), kDevices);
    EXPECT_EQ(window->findChild<QLabel*>("totalCount")->text(), QString::number(kDevices));
    const QStringList lines = paneLines(*window);
    // Six lines from the scan plus one about the database make seven, while the list and the total
    // still show all three devices.
    ASSERT_EQ(lines.size(), kScanPaneLines + 1) << lines.join("\n").toStdString();
    EXPECT_EQ(lines.filter("fleet.db").size(), 1) << lines.join("\n").toStdString();
    EXPECT_TRUE(m_boxes->boxes().empty());

    // Another Scan empties the pane; the line is not said again.
    scan(*window);
    EXPECT_EQ(window->deviceList()->rowCount(), kDevices);
    EXPECT_EQ(paneLines(*window).size(), kScanPaneLines)
        << paneLines(*window).join("\n").toStdString();
    window->discovery().stop();
}

// The database and site of Settings > Inventory Database... take the window's recording at
// once: the scan after it records there, as the site chosen.
TEST_F(MainWindowRecordingTest, TheInventoryDatabaseSettingTakesTheRecording) {
    ::unsetenv("KORVADESK_DATABASE");
    const std::string first = (m_dir.root() / "first.db").string();
    const std::string second = (m_dir.root() / "second.db").string();
    // Written before the window opens, so the first scan already goes to first.db as site "north".
    ASSERT_TRUE(ProfileFile::SetupIni().writeString("Inventory Database", "Database", first));
    ASSERT_TRUE(ProfileFile::SetupIni().writeString("Inventory Database", "Site", "north"));
    auto window = openAndScan();
    window->discovery().stop();

    auto* item = window->findChild<QAction*>("inventoryDatabaseAction");
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(window->findChild<QMenu*>("settingsMenu")->actions().last(), item);
    bool seen = false;
    // The callback is set before trigger(), which blocks while the dialog is open. The flag proves
    // that the dialog really came up; without it, a missing dialog would show only as wrong data
    // later on.
    WhenModal([&seen, second](QWidget* modal) {
        auto* dialog = qobject_cast<InventoryDatabaseDialog*>(modal);
        if (!dialog) return false;
        seen = true;
        dialog->findChild<QLineEdit*>("databaseEdit")->setText(QString::fromStdString(second));
        dialog->findChild<QLineEdit*>("siteEdit")->setText("south");
        dialog->accept();
        return true;
    });
    item->trigger();
    ASSERT_TRUE(seen);
    // The same window scans again without being reopened, so the new path and site have to take
    // effect in the running recorder.
    scan(*window);
    window->discovery().stop();
    window.reset();

    for (const auto& [path, site] : {std::pair{first, "north"}, std::pair{second, "south"}}) {
        SCOPED_TRACE(path);
        FleetStore::Opened opened = FleetStore::Open({path, true});
        ASSERT_TRUE(opened.store) << opened.message;
        const auto devices = opened.store->devices(DeviceFilter{});
        ASSERT_EQ(devices.size(), std::size_t(kDevices));
        for (const StoredDevice& device : devices) EXPECT_EQ(device.site, site);
        // One run in each database shows that the change neither carried the first run over into
        // second.db nor sent the second scan to first.db as well.
        ASSERT_EQ(opened.store->runs("", 0).size(), 1u);
        EXPECT_EQ(opened.store->runs("", 0)[0].site, site);
    }
    // With a database set in the settings, the default file in the state directory must not be
    // created at all.
    EXPECT_FALSE(std::filesystem::exists(m_dir.stateDir() / "fleet.db"));
}

}  // namespace
