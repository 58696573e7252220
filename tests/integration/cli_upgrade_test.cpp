// korvadesk-cli upgrade run as a program against stand-in devices on loopback (127.15.0.x),
// sending from 127.15.0.1: no other test binds its port 14902 there.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "support/device_fleet.h"
#include "support/net_namespace.h"
#include "support/temp_dir.h"
#include "support/test_case_name.h"
#include "support/test_paths.h"
#include "upgrade/product_type_table.h"

using testnet::CommandResult;
using testnet::RunCommand;

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::EndsWith;

namespace {

const std::string kConfigLf =
    "[equip]\nP_Type=X1\nSwVer=V3\nHwVer=Ver.A\n[FTPServer]\nSeverIP=127.15.0.99\n"
    "UserName=ftp\nPassWord=pw 1\nFileType=1\nFileName=x1.bin\n";

class CliUpgradeTest : public ::testing::Test {
protected:
    // First made, last gone: the devices and the program run inside.
    testnet::OwnEchoNamespace m_echo{"cliupg"};

    void SetUp() override {
        std::string why;
        if (!m_echo.echoAllowed(&why)) GTEST_SKIP() << why;
        ASSERT_TRUE(ProductTypeTable(ProfileFile::SetupIni())
                        .writeEntry("X1", "V3", "127.15.0.99", "ftp", "pw 1", "x1.bin"));
    }
    CommandResult upgrade(const std::string& address) {
        return RunCommand({testpaths::kCliBin, "upgrade", address, "--interface", "127.15.0.1"},
                          std::chrono::seconds(30));
    }
    std::string log() const { return ScopedWorkDir::readFile(m_dir.stateDir() / "single.txt"); }

    ScopedWorkDir m_dir;
};

}  // namespace

TEST_F(CliUpgradeTest, DeliversAsTheMainWindowDoes) {
    DeviceFleet fleet("127.15.0.2", {"--product-type", "X1"});
    const CommandResult r = upgrade("127.15.0.2");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "Send configuration to the device successfully.\n");
    const auto streams = fleet.upgradeStreams("127.15.0.2");
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_EQ(streams[0], "UPDVER" + kConfigLf);
    EXPECT_THAT(fleet.upgradeSenders("127.15.0.2"), ElementsAre(EndsWith(":14902")));
    // The probe's lines first (the batch settings' default ping count), then the client's.
    const std::string text = log();
    EXPECT_EQ(text.rfind("\nPinging 127.15.0.2 ....\n", 0), 0u) << text;
    EXPECT_NE(text.find("Sent = 3,Received = 3"), std::string::npos) << text;
    EXPECT_NE(text.find("Configuration is sent to 127.15.0.2  successfully!\n"
                        "iRtn=0, iReadFilelen= 0 .\nsuccessful or failed:  2 \n"),
              std::string::npos)
        << text;
}

TEST_F(CliUpgradeTest, PingCountComesFromTheBatchSettings) {
    ASSERT_TRUE(ProfileFile::SetupIni().writeString("Batch Upgrade Setting", "Ping Count", "2"));
    DeviceFleet fleet("127.15.0.3", {"--product-type", "X1"});
    const CommandResult r = upgrade("127.15.0.3");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(log().find("Sent = 2,Received = 2"), std::string::npos) << log();
}

struct CliUpgradeCase {
    const char* name;
    const char* address;
    std::vector<std::string> deviceArgs;  // empty name: no device at all
    int exitCode;
    const char* err;
    std::vector<std::string> streams;
};

class CliUpgradeExitTest : public CliUpgradeTest,
                           public ::testing::WithParamInterface<CliUpgradeCase> {};

TEST_P(CliUpgradeExitTest, ExitCodeSaysWhatHappened) {
    const CliUpgradeCase& c = GetParam();
    std::unique_ptr<DeviceFleet> fleet;
    if (!c.deviceArgs.empty()) fleet = std::make_unique<DeviceFleet>(c.address, c.deviceArgs);
    const CommandResult r = upgrade(c.address);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    EXPECT_EQ(r.err, c.err);
    if (fleet) {
        EXPECT_EQ(
            fleet->upgradeStreams(c.address, c.streams.size(), std::chrono::milliseconds(300)),
            c.streams);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CliUpgradeExitTest,
    ::testing::Values(CliUpgradeCase{"NoDeviceAnswered",
                                     "127.15.0.250",
                                     {},
                                     1,
                                     "korvadesk-cli: no device answered at 127.15.0.250\n",
                                     {}},
                      CliUpgradeCase{"NoControlService",
                                     "127.15.0.4",
                                     {"--product-type", "X1", "--fault", "refuse"},
                                     3,
                                     "Failed to send configuration to the device.\n",
                                     {}},
                      CliUpgradeCase{"ProductTypeNotConfigured",
                                     "127.15.0.5",
                                     {"--product-type", "Z9"},
                                     4,
                                     "Error: Upgrade configuration file not found.\n"
                                     "Failed to send configuration to the device.\n",
                                     {"UPDVER"}},
                      CliUpgradeCase{"NoProductType",
                                     "127.15.0.6",
                                     {"--product-type", ""},
                                     5,
                                     "No related product style.\n",
                                     {}}),
    [](const auto& info) { return TestCaseName(info.param.name); });
