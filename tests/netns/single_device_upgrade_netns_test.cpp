// The single-device upgrade with the real probe and client against a device that does not
// answer echo: only a network namespace can make one.

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>

#include "app/clock.h"
#include "discovery/device_table.h"
#include "support/device_fleet.h"
#include "support/net_namespace.h"
#include "support/recording_message_box.h"
#include "support/temp_dir.h"
#include "upgrade/client_upgrade_delivery.h"
#include "upgrade/ping_reachability_probe.h"
#include "upgrade/single_device_upgrade.h"

using testnet::NetNamespace;
namespace fs = std::filesystem;

TEST(SingleDeviceUpgradeNetns, SilentDeviceIsReportedAfterASecondPerRequestAndNothingIsSent) {
    std::string why;
    if (!NetNamespace::Supported(&why)) GTEST_SKIP() << why;
    ScopedWorkDir dir;
    fs::create_directories(dir.stateDir());
    ASSERT_TRUE(ProductTypeTable(ProfileFile::SetupIni())
                    .writeEntry("X1", "V2", "10.87.0.9", "ftp", "pw", "x1.bin"));

    NetNamespace host("suh"), device("sud");
    host.addVethTo("h0", device, "d0");
    host.addAddress("h0", "10.87.0.1/24");
    device.addAddress("d0", "10.87.0.2/24");
    // The device's control service is there; only echo goes unanswered.
    const auto r = device.run({"sysctl", "-w", "net.ipv4.icmp_echo_ignore_all=1"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    DeviceFleet fleet("10.87.0.2", {}, DeviceFleet::Options{.netns = device.name()});

    DeviceTable table;
    DeviceInfo record;
    std::strcpy(record.ip_address, "10.87.0.2");
    std::strcpy(record.mac_address, "00-87-00-00-00-02");
    std::strcpy(record.product_type, "X1");
    table.add(record);

    auto inside = host.enter();
    RecordingMessageBox boxes;
    PingReachabilityProbe probe(boxes);
    ClientUpgradeDelivery delivery(boxes);
    SteadyClock clock;
    SingleDeviceUpgrade upgrade(table, probe, delivery, clock, boxes,
                                ProductTypeTable(ProfileFile::SetupIni()),
                                (dir.stateDir() / "single.txt").string());
    const auto start = std::chrono::steady_clock::now();
    const SingleUpgradeOutcome outcome =
        upgrade.run({UpgradeEntryPoint::MainWindow, "00-87-00-00-00-02", 3});
    const auto elapsed = std::chrono::steady_clock::now() - start;

    EXPECT_EQ(outcome.end, SingleUpgradeEnd::Silent);
    EXPECT_EQ(boxes.texts(),
              std::vector<std::string>{"Ping Device 10.87.0.2 timeout, Please check the network."});
    EXPECT_GE(elapsed, std::chrono::milliseconds(2800));
    EXPECT_LT(elapsed, std::chrono::milliseconds(4500));
    EXPECT_FALSE(fs::exists(dir.stateDir() / "X1.tmp"));
    EXPECT_TRUE(fleet.upgradeStreams("10.87.0.2", 1, std::chrono::milliseconds(300)).empty());
    const std::string log = ScopedWorkDir::readFile(dir.stateDir() / "single.txt");
    EXPECT_NE(log.find("Request timed out.\n"), std::string::npos) << log;
    EXPECT_NE(log.find("\nrecv (ok:1): 0 \n"), std::string::npos) << log;
}
