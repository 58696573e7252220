// The upgrade client against the stand-in device on loopback (127.5.1.x, one address
// per test so that parallel tests never share a device or a connection).

#include "upgrade/upgrade_client.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "support/captured_log.h"
#include "support/device_fleet.h"
#include "support/recording_message_box.h"
#include "support/temp_dir.h"

namespace {

// Ten lines as the configuration writer makes them, CR LF each.
const std::string kConfigCrLf =
    "[equip]\r\nP_Type=X1\r\nSwVer=2.0\r\nHwVer=Ver.A\r\n[FTPServer]\r\nSeverIP=127.5.1.99\r\n"
    "UserName=ftp\r\nPassWord=secret\r\nFileType=1\r\nFileName=x1.bin\r\n";
const std::string kConfigLf =
    "[equip]\nP_Type=X1\nSwVer=2.0\nHwVer=Ver.A\n[FTPServer]\nSeverIP=127.5.1.99\n"
    "UserName=ftp\nPassWord=secret\nFileType=1\nFileName=x1.bin\n";

class UpgradeClientTest : public ::testing::Test {
protected:
    std::string writeConfig(const std::string& bytes) {
        const auto path = m_dir.root() / "X1.tmp";
        ScopedWorkDir::writeFile(path, bytes);
        return path.string();
    }
    // One whole run with keepOutput 1; returns the code of the first GetResult.
    int run(const std::string& path, const std::string& ip, const std::string& mode = "2") {
        UpgradeClient client(m_boxes, m_log.file());
        client.keepOutput = 1;
        client.Run(path, mode, ip);
        m_commentary = m_log.text();
        return client.GetResult();
    }
    std::string evaluation() { return m_log.text().substr(m_commentary.size()); }

    ScopedWorkDir m_dir;
    RecordingMessageBox m_boxes;
    CapturedLog m_log;
    std::string m_commentary;
};

}  // namespace

TEST_F(UpgradeClientTest, DeliversUpdverAndTheTextWithLfLineEnds) {
    DeviceFleet fleet("127.5.1.1");
    UpgradeClient client(m_boxes, m_log.file());
    client.keepOutput = 1;
    client.Run(writeConfig(kConfigCrLf), "2", "127.5.1.1");
    EXPECT_EQ(m_log.text(), "Configuration is sent to 127.5.1.1  successfully!\n");

    const std::string once = "iRtn=0, iReadFilelen= 0 .\nsuccessful or failed:  2 \n";
    EXPECT_EQ(client.GetResult(), kUpgradeDelivered);
    EXPECT_EQ(client.GetResult(), kUpgradeDelivered);
    EXPECT_EQ(m_log.text(), "Configuration is sent to 127.5.1.1  successfully!\n" + once + once);

    const auto streams = fleet.upgradeStreams("127.5.1.1");
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_EQ(streams[0], "UPDVER" + kConfigLf);
    EXPECT_TRUE(m_boxes.boxes().empty());
}

TEST_F(UpgradeClientTest, ThreeChunksArriveWhole) {
    // 2500 bytes as read (1024 + 1024 + 452), CR LF pairs on disk.
    std::string raw, expected;
    for (int i = 0; expected.size() < 2500; ++i) {
        std::string line(std::min<std::size_t>(49, 2500 - expected.size() - 1), char('a' + i % 26));
        raw += line + "\r\n";
        expected += line + "\n";
    }
    ASSERT_EQ(expected.size(), 2500u);
    DeviceFleet fleet("127.5.1.2");
    EXPECT_EQ(run(writeConfig(raw), "127.5.1.2"), kUpgradeDelivered);
    const auto streams = fleet.upgradeStreams("127.5.1.2");
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_EQ(streams[0], "UPDVER" + expected);
}

TEST_F(UpgradeClientTest, EmptyFileSendsUpdverAloneAndIsDelivered) {
    DeviceFleet fleet("127.5.1.6");
    EXPECT_EQ(run(writeConfig(""), "127.5.1.6"), kUpgradeDelivered);
    EXPECT_EQ(m_commentary, "Configuration is sent to 127.5.1.6  successfully!\n");
    EXPECT_EQ(evaluation(),
              "send configuration file failure.iRtn=0, iReadFilelen= 0 .\n"
              "successful or failed:  2 \n");
    const auto streams = fleet.upgradeStreams("127.5.1.6");
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_EQ(streams[0], "UPDVER");
}

struct NoConnectionCase {
    const char* name;
    const char* address;
    bool refusingDevice;  // a device there without a control listener, else nobody at all
};

class UpgradeClientNoConnectionTest : public UpgradeClientTest,
                                      public ::testing::WithParamInterface<NoConnectionCase> {};

TEST_P(UpgradeClientNoConnectionTest, ReportsCodeThreeWithoutABox) {
    std::unique_ptr<DeviceFleet> fleet;
    if (GetParam().refusingDevice)
        fleet = std::make_unique<DeviceFleet>(GetParam().address,
                                              std::vector<std::string>{"--fault", "refuse"});
    const std::string ip = GetParam().address;
    EXPECT_EQ(run(writeConfig(kConfigCrLf), ip), kUpgradeNoConnection);
    EXPECT_EQ(m_commentary, "Error: Connecting to server " + ip + " failed -1. \n");
    EXPECT_EQ(evaluation(), "Connecting to server failed.successful or failed:  3 \n");
    EXPECT_TRUE(m_boxes.boxes().empty());
}

INSTANTIATE_TEST_SUITE_P(Listeners, UpgradeClientNoConnectionTest,
                         ::testing::Values(NoConnectionCase{"RefusingDevice", "127.5.1.3", true},
                                           NoConnectionCase{"NobodyThere", "127.5.1.250", false}),
                         [](const auto& info) { return std::string(info.param.name); });

struct MissingFileCase {
    const char* name;
    const char* address;
    int kind;  // 0 no such file, 1 empty path, 2 a directory, 3 a FIFO, 4 a file over 1 MiB,
               // 5 a link to /dev/zero
    // The box's second line after the path and ": " (none for the empty path).
    const char* reason;
};

class UpgradeClientMissingFileTest : public UpgradeClientTest,
                                     public ::testing::WithParamInterface<MissingFileCase> {};

TEST_P(UpgradeClientMissingFileTest, SendsUpdverThenShowsTheBoxAndFails) {
    const std::string ip = GetParam().address;
    DeviceFleet fleet(ip);
    std::string path;
    if (GetParam().kind == 0) path = (m_dir.root() / "nothing.tmp").string();
    if (GetParam().kind == 2) path = m_dir.root().string();
    if (GetParam().kind >= 3) path = (m_dir.root() / "special.tmp").string();
    // Nobody writes to the FIFO: reading it would wait for good.
    if (GetParam().kind == 3) {
        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    }
    if (GetParam().kind == 4) ScopedWorkDir::writeFile(path, std::string(1024 * 1024 + 1, 'b'));
    if (GetParam().kind == 5) std::filesystem::create_symlink("/dev/zero", path);

    EXPECT_EQ(run(path, ip), kUpgradeDeliveryFailed);
    EXPECT_EQ(m_commentary, "Error: Upgrade configuration file not found.\n");
    EXPECT_EQ(evaluation(), "send configuration file failure.successful or failed:  4 \n");
    const auto boxes = m_boxes.boxes();
    ASSERT_EQ(boxes.size(), 1u);
    // The reason follows on a line of its own; the log keeps its one line.
    const std::string reason =
        GetParam().kind == 1 ? "" : path + ": " + GetParam().reason + "\n";
    EXPECT_EQ(boxes[0].text, "Error: Upgrade configuration file not found.\n" + reason);
    EXPECT_FALSE(boxes[0].caption.has_value());
    EXPECT_EQ(boxes[0].buttons, MessageButtons::Ok);
    const auto streams = fleet.upgradeStreams(ip);
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_EQ(streams[0], "UPDVER");
}

INSTANTIATE_TEST_SUITE_P(Paths, UpgradeClientMissingFileTest,
                         ::testing::Values(
                             MissingFileCase{"NoSuchFile", "127.5.1.4", 0,
                                             "No such file or directory"},
                             MissingFileCase{"EmptyPath", "127.5.1.5", 1, ""},
                             MissingFileCase{"Directory", "127.5.1.11", 2, "not a regular file"},
                             MissingFileCase{"Fifo", "127.5.1.13", 3, "not a regular file"},
                             MissingFileCase{"OverOneMebibyte", "127.5.1.14", 4,
                                             "file larger than 1 MiB"},
                             MissingFileCase{"DevZero", "127.5.1.15", 5, "not a regular file"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(UpgradeClientTest, AddressThatDoesNotParseConnectsNowhere) {
    for (const std::string ip : {"255.255.255.255", "not-an-address", ""}) {
        CapturedLog log;
        UpgradeClient client(m_boxes, log.file());
        client.keepOutput = 1;
        client.Run(writeConfig(kConfigCrLf), "2", ip);
        EXPECT_EQ(log.text(), "Error: Server IP address is wrong.\nError: Connecting to server " +
                                  ip + " failed -1. \n");
        EXPECT_EQ(client.GetResult(), kUpgradeNoConnection);
    }
    EXPECT_TRUE(m_boxes.boxes().empty());
}

TEST_F(UpgradeClientTest, ChunkThatCannotBeSentFailsWithoutKillingTheProcess) {
    // The device closes at once; once its queue is full our sends fail (no SIGPIPE).
    DeviceFleet fleet("127.5.1.10", {"--fault", "accept-close"});
    // The largest configuration file the client takes.
    const std::string big(1024 * 1024, 'z');
    EXPECT_EQ(run(writeConfig(big), "127.5.1.10"), kUpgradeDeliveryFailed);
    EXPECT_EQ(m_commentary,
              "Configuration is sent to 127.5.1.10 "
              "Error: Sending upgrade configuration file failed.\nFailed.\n");
    EXPECT_EQ(evaluation(), "send configuration file failure.successful or failed:  4 \n");
}

TEST_F(UpgradeClientTest, VersionQueryBeforeTheUpdate) {
    DeviceFleet fleet("127.5.1.8", {"--sw-version", "7.7.7"});
    EXPECT_EQ(run(writeConfig(kConfigCrLf), "127.5.1.8", "3"), kUpgradeDelivered);
    EXPECT_EQ(
        m_commentary,
        "Get Version of 127.5.1.8:7.7.7\nConfiguration is sent to 127.5.1.8  successfully!\n");
    EXPECT_EQ(evaluation(),
              "iRtn=0, send_gver_ret=6,iRtn_Recv=5 \niRtn=0, iReadFilelen= 0 .\n"
              "successful or failed:  2 \n");
    const auto streams = fleet.upgradeStreams("127.5.1.8");
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_EQ(streams[0],
              "GETVER"
              "UPDVER" +
                  kConfigLf);
}

TEST_F(UpgradeClientTest, VersionOnlyRunReadsTheVersionButEndsWithCodeFour) {
    DeviceFleet fleet("127.11.2.1", {"--sw-version", "7.7.7"});
    EXPECT_EQ(run(writeConfig(kConfigCrLf), "127.11.2.1", "1"), kUpgradeDeliveryFailed);
    EXPECT_EQ(m_commentary, "Get Version of 127.11.2.1:7.7.7\n");
    EXPECT_EQ(evaluation(),
              "iRtn=0, send_gver_ret=6,iRtn_Recv=5 \nsend configuration file failure."
              "successful or failed:  4 \n");
    const auto streams = fleet.upgradeStreams("127.11.2.1");
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_EQ(streams[0], "GETVER");
    EXPECT_TRUE(m_boxes.boxes().empty());
}

TEST_F(UpgradeClientTest, ModeWithoutEitherFlagWritesTheUsageLine) {
    DeviceFleet fleet("127.5.1.9");
    EXPECT_EQ(run(writeConfig(kConfigCrLf), "127.5.1.9", "abc"), kUpgradeDeliveryFailed);
    EXPECT_EQ(m_commentary, "Usage: Upgrade programmer Get or update version? \r\n");
}

TEST_F(UpgradeClientTest, OwnLogIsSingleTxtInTheWorkingDirectory) {
    DeviceFleet fleet("127.5.1.7");
    std::filesystem::create_directories(m_dir.stateDir());
    ScopedWorkDir::writeFile(m_dir.stateDir() / "single.txt", "an earlier run\n");
    UpgradeClient client(m_boxes, m_log.file());
    client.Run(writeConfig(kConfigCrLf), "2", "127.5.1.7");
    EXPECT_EQ(m_log.text(), "");
    EXPECT_EQ(ScopedWorkDir::readFile(m_dir.stateDir() / "single.txt"),
              "Configuration is sent to 127.5.1.7  successfully!\n");
    EXPECT_EQ(client.GetResult(), kUpgradeDelivered);
    EXPECT_EQ(m_log.text(), "iRtn=0, iReadFilelen= 0 .\nsuccessful or failed:  2 \n");
}

TEST_F(UpgradeClientTest, UnopenableOwnLogIsReportedAndTheRunGoesOn) {
    DeviceFleet fleet("127.5.1.12");
    // No working directory: single.txt cannot be created.
    UpgradeClient client(m_boxes, m_log.file());
    client.Run(writeConfig(kConfigCrLf), "2", "127.5.1.12");
    EXPECT_EQ(m_log.text(),
              "Redirect stdout error.Configuration is sent to 127.5.1.12  successfully!\n");
    EXPECT_EQ(client.GetResult(), kUpgradeDelivered);
}
