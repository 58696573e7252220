// The single-device upgrade end to end: the real probe and client from the main window and
// from the detail dialog against korvadesk-device on loopback (127.14.1.x).

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <QAction>
#include <QPushButton>
#include <QTest>

#include <cstring>
#include <filesystem>

#include "support/device_field.h"
#include "support/device_fleet.h"
#include "support/net_namespace.h"
#include "support/no_launcher.h"
#include "support/recording_message_box.h"
#include "support/temp_dir.h"
#include "support/test_case_name.h"
#include "ui/main_window/detail_dialog.h"
#include "ui/widgets/device_list_ctrl.h"
#include "ui/main_window/main_dialog.h"
#include "ui/ui_wait.h"
#include "upgrade/product_type_table.h"

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::EndsWith;

namespace {

const char kDelivered[] = "Send configuration to the device successfully.";
const char kFailed[] = "Failed to send configuration to the device.";
const std::string kConfigLf =
    "[equip]\nP_Type=X1\nSwVer=V2.1\nHwVer=Ver.A\n[FTPServer]\nSeverIP=127.14.1.99\n"
    "UserName=ftp\nPassWord=s3cret pw\nFileType=1\nFileName=x1.bin\n";

class SingleUpgradeDeviceTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        if (!m_echo.echoAllowed(&why)) GTEST_SKIP() << why;
        fs::create_directories(m_dir.stateDir());
        ASSERT_TRUE(ProductTypeTable(ProfileFile::SetupIni())
                        .writeEntry("X1", "V2.1", "127.14.1.99", "ftp", "s3cret pw", "x1.bin"));
        m_window =
            std::make_unique<MainDialog>("Korvadesk", m_boxes, std::make_shared<NoLauncher>(),
                                         [] { return std::vector<std::string>{"127.14.1.1"}; });
        m_window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
    }

    DeviceInfo addDevice(const std::string& ip, const std::string& productType) {
        DeviceInfo device;
        SetField(device.ip_address, ip);
        SetField(device.mac_address, "00-14-01-00-00-" + ip.substr(ip.rfind('.') + 1));
        SetField(device.model, "KV-TEST");
        SetField(device.product_type, productType);
        m_window->addDevice(device);
        m_window->flushArrivals();
        return device;
    }
    void selectLastRow() {
        DeviceListCtrl* list = m_window->deviceList();
        const int row = list->rowCount() - 1;
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                          list->visualRect(list->model()->index(row, 1)).center());
    }
    // Upgrade... from the Action menu, until its last box is shown and the window is back.
    void upgradeFromMenu(std::size_t boxes) {
        selectLastRow();
        m_window->findChild<QAction*>("upgradeAction")->trigger();
        ASSERT_TRUE(WaitUntil(
            [&] { return m_boxes->boxes().size() >= boxes && m_window->isEnabled(); }, 20000));
    }
    std::string log() const { return ScopedWorkDir::readFile(m_dir.stateDir() / "single.txt"); }

    // First made, last gone: the window's probe and the devices run inside.
    testnet::OwnEchoNamespace m_echo{"uiupg"};
    ScopedWorkDir m_dir;
    std::shared_ptr<RecordingMessageBox> m_boxes = std::make_shared<RecordingMessageBox>();
    std::unique_ptr<MainDialog> m_window;
};

}  // namespace

TEST_F(SingleUpgradeDeviceTest, MainWindowDeliversUpdverAndTheTenLines) {
    DeviceFleet fleet("127.14.1.2");
    addDevice("127.14.1.2", "X1");
    upgradeFromMenu(1);
    EXPECT_EQ(m_boxes->texts(), std::vector<std::string>{kDelivered});
    const auto streams = fleet.upgradeStreams("127.14.1.2");
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_EQ(streams[0], "UPDVER" + kConfigLf);
    EXPECT_THAT(fleet.upgradeSenders("127.14.1.2"), ElementsAre(EndsWith(":14902")));
    EXPECT_FALSE(m_window->actionItemsEnabled());
    EXPECT_FALSE(m_window->findChild<QAction*>("upgradeAction")->isEnabled());
    EXPECT_EQ(m_window->deviceList()->selectionMark(), -1);

    // The probe's lines (batch settings' default of 3 requests), then the client's.
    const std::string text = log();
    EXPECT_EQ(text.rfind("\nPinging 127.14.1.2 ....\n", 0), 0u) << text;
    EXPECT_NE(text.find(" Packets: Sent = 3,Received = 3, Lost = 0 ( 0% loss)\n"),
              std::string::npos)
        << text;
    const std::string tail =
        "\nping (ok:1): 1 \nsend (ok:1): 1 \nrecv (ok:1): 1 \n"
        "Configuration is sent to 127.14.1.2  successfully!\n"
        "iRtn=0, iReadFilelen= 0 .\nsuccessful or failed:  2 \n";
    ASSERT_GE(text.size(), tail.size());
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
}

TEST_F(SingleUpgradeDeviceTest, DetailDialogDeliversAndStaysOpen) {
    DeviceFleet fleet("127.14.1.3");
    const DeviceInfo device = addDevice("127.14.1.3", "X1");
    NoLauncher launcher;
    DetailDialog dialog(device, launcher, *m_boxes, m_window.get());
    dialog.enableUpgrade(m_window->deviceTable(), m_boxes);
    dialog.show();
    QTest::mouseClick(dialog.findChild<QPushButton*>("upgradeButton"), Qt::LeftButton);
    ASSERT_TRUE(WaitUntil([&] { return !m_boxes->boxes().empty() && dialog.isEnabled(); }, 20000));
    EXPECT_EQ(m_boxes->texts(), std::vector<std::string>{kDelivered});
    EXPECT_EQ(dialog.upgradeResult(), 1);
    EXPECT_TRUE(dialog.isVisible());
    const auto streams = fleet.upgradeStreams("127.14.1.3");
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_EQ(streams[0], "UPDVER" + kConfigLf);
    EXPECT_THAT(fleet.upgradeSenders("127.14.1.3"), ElementsAre(EndsWith(":14902")));
}

struct FailureCase {
    const char* name;
    const char* address;
    std::vector<std::string> deviceArgs;
    const char* productType;
    std::vector<std::string> boxes;
    std::vector<std::string> streams;  // what the device received
    const char* logLine;               // a line the log must hold
};

class SingleUpgradeDeviceFailureTest : public SingleUpgradeDeviceTest,
                                       public ::testing::WithParamInterface<FailureCase> {};

TEST_P(SingleUpgradeDeviceFailureTest, ReportsWhatWentWrong) {
    const FailureCase& c = GetParam();
    DeviceFleet fleet(c.address, c.deviceArgs);
    addDevice(c.address, c.productType);
    upgradeFromMenu(c.boxes.size());
    EXPECT_EQ(m_boxes->texts(), c.boxes);
    EXPECT_EQ(fleet.upgradeStreams(c.address, c.streams.size(), std::chrono::milliseconds(500)),
              c.streams);
    EXPECT_NE(log().find(c.logLine), std::string::npos) << log();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SingleUpgradeDeviceFailureTest,
    ::testing::Values(FailureCase{"NoControlService",
                                  "127.14.1.4",
                                  {"--fault", "refuse"},
                                  "X1",
                                  {kFailed},
                                  {},
                                  "Error: Connecting to server 127.14.1.4 failed -1. \n"
                                  "Connecting to server failed.successful or failed:  3 \n"},
                      FailureCase{"ProductTypeNotConfigured",
                                  "127.14.1.5",
                                  {},
                                  "Z9",
                                  {"Error: Upgrade configuration file not found.\n", kFailed},
                                  {"UPDVER"},
                                  "Error: Upgrade configuration file not found.\n"
                                  "send configuration file failure.successful or failed:  4 \n"},
                      FailureCase{"RecordWithoutProductType",
                                  "127.14.1.6",
                                  {},
                                  "",
                                  {"No related product style."},
                                  {},
                                  "\nrecv (ok:1): 1 \n"}),
    [](const auto& info) { return TestCaseName(info.param.name); });
