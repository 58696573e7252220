// The main window's Restore command against a stand-in device whose link the test takes
// down and brings back, as the operator restarting the device would: the window's thread
// in host (10.110.1.1) --veth-- device (10.110.1.2).

#include <gtest/gtest.h>
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <chrono>
#include <cstring>
#include <memory>

#include "app/clock.h"
#include "app/net_constants.h"
#include "reset/udp_reset_request_sender.h"
#include "support/captured_log.h"
#include "support/device_fleet.h"
#include "support/net_namespace.h"
#include "support/no_launcher.h"
#include "support/recording_message_box.h"
#include "support/temp_dir.h"
#include "ui/widgets/device_list_ctrl.h"
#include "ui/fake_question_box.h"
#include "ui/main_window/main_dialog.h"
#include "ui/modal_helper.h"
#include "ui/main_window/restore_command.h"
#include "ui/reset/restore_wait_dialog.h"
#include "ui/ui_wait.h"
#include "upgrade/ping_reachability_probe.h"

using testnet::NetNamespace;
using namespace std::chrono_literals;

namespace {

constexpr char kDevice[] = "10.110.1.2";
// Shortened through the window's setting; the product ticks every 3000 ms.
constexpr std::uint32_t kTickMs = 400;

const std::string kFirstSent = "For security, please restart the device in 5 minutes.";
const std::string kRebooting = "10.110.1.2 is reboot, please wait for moment...";
const std::string kSecondSent =
    "Device will restore to factory default settings, please restart the device.";
const std::string kCompleted =
    "10.110.1.2 has completed restore to factory default settings, please scan the device again";

class RestoreNetnsTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        if (!NetNamespace::Supported(&why)) GTEST_SKIP() << why;
        m_host = std::make_unique<NetNamespace>("rwh");
        m_deviceNs = std::make_unique<NetNamespace>("rwd");
        m_host->addVethTo("h0", *m_deviceNs, "d0");
        m_host->addAddress("h0", "10.110.1.1/24");
        m_deviceNs->addAddress("d0", "10.110.1.2/24");
        DeviceFleet::Options options;
        options.netns = m_deviceNs->name();
        m_device = std::make_unique<DeviceFleet>(kDevice, std::vector<std::string>{}, options);
    }

    void link(bool up) { m_deviceNs->ip({"link", "set", "d0", up ? "up" : "down"}); }

    ScopedWorkDir m_dir;
    std::unique_ptr<NetNamespace> m_host;
    std::unique_ptr<NetNamespace> m_deviceNs;
    std::unique_ptr<DeviceFleet> m_device;
};

}  // namespace

TEST_F(RestoreNetnsTest, DeviceRestartedTwiceCompletesThroughTheWindowWithExactlyTwoRequests) {
    // The window's thread probes and sends from inside the host namespace.
    auto inside = m_host->enter();
    auto boxes = std::make_shared<RecordingMessageBox>();
    MainDialog window("Korvadesk", boxes, std::make_shared<NoLauncher>(),
                      [] { return std::vector<std::string>{"10.110.1.1"}; });
    CapturedLog probeLog;
    RestoreWaitParts parts;
    parts.clock = std::make_shared<SteadyClock>();
    parts.probe = std::make_shared<PingReachabilityProbe>(*boxes);
    parts.sender = std::make_shared<UdpResetRequestSender>();
    parts.questions = std::make_shared<FakeQuestionBox>();
    parts.probeLog = probeLog.file();
    parts.tickPeriodMs = kTickMs;
    window.restoreCommand().setParts(parts);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    DeviceInfo device{};
    std::strcpy(device.ip_address, kDevice);
    std::strcpy(device.model, "RST-1");
    window.addDevice(device);
    DeviceListCtrl* list = window.deviceList();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                      list->visualRect(list->model()->index(0, 1)).center());
    ASSERT_EQ(list->selectionMark(), 0);

    // The operator at the device: restarts it when the message asks, once more after the
    // second request, and presses OK at the end.
    std::vector<std::string> seen;
    std::string failure;
    WhenModal(
        [&](QWidget* modal) {
            auto* wait = qobject_cast<RestoreWaitDialog*>(modal);
            if (!wait) return false;
            const std::string text = wait->findChild<QLabel*>("messageText")->text().toStdString();
            if (!seen.empty() && seen.back() == text) return false;
            seen.push_back(text);
            try {
                if (text == kFirstSent || text == kSecondSent) link(false);
                if (text == kRebooting) link(true);
            } catch (const std::exception& e) {
                failure = e.what();
            }
            if (text != kCompleted && failure.empty()) return false;
            QTest::mouseClick(wait->findChild<QPushButton*>("noButton"), Qt::LeftButton);
            return true;
        },
        20);
    const auto started = std::chrono::steady_clock::now();
    QTest::mouseClick(window.findChild<QPushButton*>("restoreButton"), Qt::LeftButton);
    const auto took = std::chrono::steady_clock::now() - started;

    ASSERT_EQ(failure, "");
    EXPECT_EQ(seen, (std::vector<std::string>{kFirstSent, kRebooting, kSecondSent, kCompleted}));
    EXPECT_LT(took, 60s);
    EXPECT_EQ(boxes->texts(),
              std::vector<std::string>{"Confirm to restore the factory default settings?"});
    EXPECT_EQ(window.restoreCommand().resetTarget(), kDevice);
    EXPECT_NE(probeLog.text().find("Pinging 10.110.1.2"), std::string::npos);

    const auto datagrams = m_device->resetDatagramsWithSenders(kDevice, 2);
    ASSERT_EQ(datagrams.size(), 2u);
    EXPECT_EQ(datagrams[0].payload, "KVDREQFIRST");
    EXPECT_EQ(datagrams[1].payload, "KVDREQSECOND");
    for (const auto& datagram : datagrams) {
        EXPECT_EQ(datagram.fromAddress, "10.110.1.1");
        EXPECT_NE(datagram.fromPort, kLocalPort);
        EXPECT_NE(datagram.fromPort, 0u);
    }
    EXPECT_EQ(list->rowCount(), 1);
}
