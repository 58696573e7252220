// korvadesk-cli upgrade toward a device without TCP timestamps, upgraded twice in a row:
// the second run says that it waits for the first connection to clear, and Ctrl-C ends
// that wait at once. Only a network namespace gives a device without timestamps.

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>

#include "support/device_fleet.h"
#include "support/net_namespace.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"
#include "upgrade/product_type_table.h"

using testnet::NetNamespace;
using namespace std::chrono_literals;

namespace {

constexpr char kHostIp[] = "10.88.0.1";
constexpr char kDeviceIp[] = "10.88.0.2";

class CliUpgradeNetnsTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        if (!NetNamespace::Supported(&why)) GTEST_SKIP() << why;
        ASSERT_TRUE(ProductTypeTable(ProfileFile::SetupIni())
                        .writeEntry("X1", "V2", "10.88.0.9", "ftp", "pw", "x1.bin"));
        m_host = std::make_unique<NetNamespace>("cuh");
        m_device = std::make_unique<NetNamespace>("cud");
        m_host->addVethTo("h0", *m_device, "d0");
        m_host->addAddress("h0", std::string(kHostIp) + "/24");
        m_device->addAddress("d0", std::string(kDeviceIp) + "/24");
        const auto r = m_device->run({"sysctl", "-w", "net.ipv4.tcp_timestamps=0"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        m_fleet = std::make_unique<DeviceFleet>(kDeviceIp,
                                                std::vector<std::string>{"--product-type", "X1"},
                                                DeviceFleet::Options{.netns = m_device->name()});
    }

    std::vector<std::string> upgradeArgs() const {
        return {testpaths::kCliBin, "upgrade", kDeviceIp, "--interface", kHostIp};
    }

    ScopedWorkDir m_dir;
    std::unique_ptr<NetNamespace> m_host;
    std::unique_ptr<NetNamespace> m_device;
    std::unique_ptr<DeviceFleet> m_fleet;
};

}  // namespace

TEST_F(CliUpgradeNetnsTest, SecondUpgradeSaysItWaitsAndCtrlCEndsTheWaitAtOnce) {
    const auto first = m_host->run(upgradeArgs(), 30s);
    ASSERT_EQ(first.exitCode, 0) << first.err;
    EXPECT_EQ(first.err, "Send configuration to the device successfully.\n");

    // Standard error is what the operator reads; the child's standard output is collected.
    std::vector<std::string> argv = {"sh", "-c", "exec \"$0\" \"$@\" 2>&1"};
    const auto args = upgradeArgs();
    argv.insert(argv.end(), args.begin(), args.end());
    auto second = m_host->spawn(argv);
    ASSERT_NE(second, nullptr);
    ASSERT_TRUE(second->waitForLine("waiting", 15s)) << second->output();
    EXPECT_EQ(second->output(),
              "korvadesk-cli: waiting for the previous connection from port 14902 to close (at "
              "most 65 s)\n");

    const auto interrupted = std::chrono::steady_clock::now();
    ASSERT_EQ(::kill(second->pid(), SIGINT), 0);
    EXPECT_EQ(second->waitForExit(5s), 128 + SIGINT) << second->output();
    EXPECT_LT(std::chrono::steady_clock::now() - interrupted, 1s);
    EXPECT_EQ(m_fleet->upgradeStreams(kDeviceIp, 2, 300ms).size(), 1u);
    const std::string log = ScopedWorkDir::readFile(m_dir.stateDir() / "single.txt");
    EXPECT_NE(log.find("The previous connection to 10.88.0.2 from port 14902 has not closed yet"),
              std::string::npos)
        << log;
}
