// The main window's Batch Upgrade end to end with the real probe, client and clock against
// stand-in devices on loopback (127.62.x.x): Scan finds the fleet, Batch Upgrade hands each
// device its configuration in the progress dialog. Every address of 127.0.0.0/8 answers echo,
// so a range address without a device answers but was never discovered. setup.ini holds
// WaitTime 1, as an operator could edit it by hand, so that the waits stay short.

#include <gtest/gtest.h>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include <string>
#include <vector>

#include "app/profile_file.h"
#include "batch/batch_settings.h"
#include "batch/batch_upgrade_job.h"
#include "support/device_fleet.h"
#include "support/net_namespace.h"
#include "support/no_launcher.h"
#include "support/recording_message_box.h"
#include "support/temp_dir.h"
#include "ui/batch/batch_progress_dialog.h"
#include "ui/main_window/batch_upgrade_launcher.h"
#include "ui/widgets/device_list_ctrl.h"
#include "ui/main_window/main_dialog.h"
#include "ui/modal_helper.h"
#include "ui/discovery/scanning_dialog.h"
#include "ui/ui_wait.h"
#include "upgrade/product_type_table.h"

namespace {

const std::string kOk = kBatchSuccessful;
const std::string kUnidentified = kBatchUnidentified;
const std::string kStream =
    "UPDVER[equip]\nP_Type=X1\nSwVer=V3\nHwVer=Ver.A\n[FTPServer]\nSeverIP=127.62.0.99\n"
    "UserName=ftp\nPassWord=pw 1\nFileType=1\nFileName=x1.bin\n";

struct Batch {
    std::string mode;
    std::string start;
    std::string end;
};

// What the progress dialog showed: its lines when Close became usable, and whether the
// wait bar ever moved.
struct RunSeen {
    std::vector<std::string> lines;
    bool barMoved = false;
    bool closeWasGrey = false;
};

class MainWindowBatchFleetTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        if (!m_echo.echoAllowed(&why)) GTEST_SKIP() << why;
    }
    // Devices on .2-.5 of `block`, discovered by a unicast scan of .1-.9 from .1; two
    // per group, so a wait comes before the third success.
    void open(int block, const Batch& b) {
        const std::string prefix = "127.62." + std::to_string(block) + ".";
        m_prefix = prefix;
        m_fleet = std::make_unique<DeviceFleet>(prefix + "2-" + prefix + "5",
                                                std::vector<std::string>{"--product-type", "X1"});
        ProfileFile ini = ProfileFile::SetupIni();
        ini.writeString("Scan Setting", "broadcast", "0");
        ini.writeString("Scan Setting", "unicast", "1");
        ini.writeString("Scan Setting", "StartIP", prefix + "1");
        ini.writeString("Scan Setting", "EndIP", prefix + "9");
        ini.writeString("Scan Setting", "LOCALIP_INTERFACE", prefix + "1");
        ini.writeString(kBatchSection, kBatchUpgradeModeKey, b.mode);
        ini.writeString(kBatchSection, kBatchStartIpKey, b.start);
        ini.writeString(kBatchSection, kBatchEndIpKey, b.end);
        ini.writeString(kBatchSection, kBatchPingCountKey, "2");
        ini.writeString(kBatchSection, kBatchGetVersionKey, "0");
        ini.writeString(kBatchSection, kBatchPingTimeOutKey, "3");
        ini.writeString(kBatchSection, kBatchIsUpgradeKey, "1");
        ini.writeString(kBatchSection, kBatchMaxDownloadNumKey, "2");
        ini.writeString(kBatchSection, kBatchWaitTimeKey, "1");
        ASSERT_TRUE(
            ProductTypeTable(ini).writeEntry("X1", "V3", "127.62.0.99", "ftp", "pw 1", "x1.bin"));
        const std::string local = prefix + "1";
        m_window =
            std::make_unique<MainDialog>("Korvadesk", m_boxes, std::make_shared<NoLauncher>(),
                                         [local] { return std::vector<std::string>{local}; });
        m_window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
        scan();
    }

    void scan() {
        WhenModal([](QWidget* modal) {
            auto* dialog = qobject_cast<ScanningDialog*>(modal);
            if (!dialog) return false;
            if (!dialog->findChild<QPushButton*>("okButton")->isEnabled() ||
                dialog->discovered().size() < 4)
                return false;
            dialog->close();
            return true;
        });
        QTest::mouseClick(m_window->findChild<QPushButton*>("scanButton"), Qt::LeftButton);
        ASSERT_TRUE(WaitUntil([&] { return m_window->deviceList()->rowCount() == 4; }, 15000));
    }

    // Batch Upgrade, until the run has ended and Close is usable; then Close.
    RunSeen batchUpgrade() {
        RunSeen seen;
        WhenModal([&](QWidget* modal) {
            auto* dialog = qobject_cast<BatchProgressDialog*>(modal);
            if (!dialog) return false;
            if (dialog->findChild<QProgressBar*>("waitBar")->value() > 0) seen.barMoved = true;
            auto* close = dialog->findChild<QPushButton*>("closeButton");
            if (!close->isEnabled()) {
                seen.closeWasGrey = true;
                return false;
            }
            auto* list = dialog->findChild<QListWidget*>("resultList");
            for (int i = 0; i < list->count(); ++i)
                seen.lines.push_back(list->item(i)->text().toStdString());
            QTest::mouseClick(close, Qt::LeftButton);
            return true;
        });
        QTest::mouseClick(m_window->findChild<QPushButton*>("batchUpgradeButton"), Qt::LeftButton);
        EXPECT_TRUE(WaitUntil([&] { return !m_window->batchUpgradeLauncher().running(); }));
        return seen;
    }

    std::string address(int last) const { return m_prefix + std::to_string(last); }
    std::vector<std::string> listed() const {
        std::vector<std::string> out;
        for (int row = 0; row < m_window->deviceList()->rowCount(); ++row)
            out.push_back(m_window->deviceList()->cellText(row, 2).toStdString());
        return out;
    }
    std::string log() const { return ScopedWorkDir::readFile(m_dir.stateDir() / "batch.txt"); }

    // The log holds `parts` in this order after `at`; `at` moves past the last.
    void expectInLog(std::size_t& at, const std::vector<std::string>& parts) const {
        const std::string text = log();
        for (const std::string& part : parts) {
            const std::size_t found = text.find(part, at);
            ASSERT_NE(found, std::string::npos) << part << "\n" << text;
            at = found + part.size();
        }
    }
    void expectHandedOff(std::size_t& at, const std::string& device) const {
        expectInLog(at, {"\nPinging " + device + " ....\n", "15;\n",
                         "Configuration is sent to " + device + "  successfully!\n",
                         "successful or failed:  2 \n17;\niRtn=0, iReadFilelen= 0 .\n"
                         "successful or failed:  2 \nUpgrade succeefully .\n"});
    }

    // First made, last gone: the window's probe, its workers and the devices run inside.
    testnet::OwnEchoNamespace m_echo{"uibatch"};
    ScopedWorkDir m_dir;
    std::string m_prefix;
    std::unique_ptr<DeviceFleet> m_fleet;
    std::shared_ptr<RecordingMessageBox> m_boxes = std::make_shared<RecordingMessageBox>();
    std::unique_ptr<MainDialog> m_window;
};

}  // namespace

TEST_F(MainWindowBatchFleetTest, ScanResultHandsEveryListedDeviceItsConfigurationInListOrder) {
    // The range selects nothing in this mode, but it must still parse.
    open(1, {.mode = "0", .start = "127.62.1.200", .end = "127.62.1.200"});
    const RunSeen seen = batchUpgrade();
    EXPECT_TRUE(seen.closeWasGrey);
    EXPECT_TRUE(seen.barMoved) << "no wait after the second success";
    std::vector<std::string> expected;
    for (const std::string& device : listed()) expected.push_back(device + kOk);
    EXPECT_EQ(seen.lines, expected);
    EXPECT_TRUE(m_boxes->texts().empty());
    for (int last = 2; last <= 5; ++last)
        EXPECT_EQ(m_fleet->upgradeStreams(address(last)), std::vector<std::string>{kStream})
            << address(last);
    std::size_t at = 0;
    for (const std::string& device : listed()) expectHandedOff(at, device);
    EXPECT_EQ(log().find("127.62.1.200"), std::string::npos) << log();
}

TEST_F(MainWindowBatchFleetTest, RangeHandsOffToTheFleetAndTheUndiscoveredAreUnidentified) {
    open(2, {.mode = "1", .start = "127.62.2.2", .end = "127.62.2.7"});
    const RunSeen seen = batchUpgrade();
    EXPECT_TRUE(seen.barMoved) << "no wait after the second success";
    EXPECT_EQ(seen.lines,
              (std::vector<std::string>{address(2) + kOk, address(3) + kOk, address(4) + kOk,
                                        address(5) + kOk, address(6) + kUnidentified,
                                        address(7) + kUnidentified}));
    EXPECT_TRUE(m_boxes->texts().empty());
    for (int last = 2; last <= 5; ++last)
        EXPECT_EQ(m_fleet->upgradeStreams(address(last)), std::vector<std::string>{kStream})
            << address(last);
    std::size_t at = 0;
    for (int last = 2; last <= 5; ++last) expectHandedOff(at, address(last));
    for (int last = 6; last <= 7; ++last)
        expectInLog(at,
                    {"\nPinging " + address(last) + " ....\n", "15;\ncan not find config file.\n"});
    EXPECT_EQ(log().find("Pinging " + address(8)), std::string::npos) << log();
}
