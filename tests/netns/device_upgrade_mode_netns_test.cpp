// The stand-in device's upgrade mode against a real FTP server in a namespace of its own:
// it fetches the file its configuration names, is silent while it reboots, and comes back
// on the configuration's version with a fresh up time; each fault switch bends that.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sodium.h>
#include <sys/socket.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "app/unique_fd.h"
#include "support/device_fleet.h"
#include "support/discovery_query.h"
#include "support/ftp_server.h"
#include "support/net_namespace.h"
#include "support/temp_dir.h"
#include "support/test_case_name.h"
#include "support/test_paths.h"
#include "upgrade/product_type_table.h"

using testnet::CommandResult;
using testnet::NetNamespace;
using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

namespace {

constexpr char kServer[] = "127.0.0.1";
constexpr char kUser[] = "fleet";
constexpr char kPassword[] = "Pw-fleet-41";
constexpr char kFile[] = "fw/kv-2.0.0.bin";

std::string Firmware() {
    std::mt19937 random(18);
    std::string bytes(64 * 1024, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    return bytes;
}

std::string Sha256(const std::string& bytes) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    for (unsigned char b : digest) {
        text += kHex[b >> 4];
        text += kHex[b & 0x0F];
    }
    return text;
}

// As the configuration file is written (CR LF), for send-config.
std::string Configuration(const std::string& server, const std::string& password,
                          const std::string& file) {
    std::string text;
    for (const std::string& line :
         {std::string("[equip]"), std::string("P_Type=X1"), std::string("SwVer=2.0.0"),
          std::string("HwVer=Ver.A"), std::string("[FTPServer]"), "SeverIP=" + server,
          std::string("UserName=") + kUser, "PassWord=" + password, std::string("FileType=1"),
          "FileName=" + file})
        text += line + "\r\n";
    return text;
}

bool TcpConnects(const std::string& address) {
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(14901);
    ::inet_pton(AF_INET, address.c_str(), &to.sin_addr);
    return ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0;
}

std::vector<std::string> Events(const std::vector<DeviceFleet::StateEvent>& events) {
    std::vector<std::string> names;
    for (const auto& e : events) names.push_back(e.event);
    return names;
}

class DeviceUpgradeModeNetnsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::string why;
        if (!FtpServer::Supported(&why)) {
            s_skip = why;
            return;
        }
        s_ns = new NetNamespace("dum");
        s_ftp = new FtpServer(*s_ns, {.address = kServer, .accounts = {{kUser, kPassword}}});
        s_ftp->addFile(kFile, Firmware());
    }
    static void TearDownTestSuite() {
        delete s_ftp;
        delete s_ns;
        s_ftp = nullptr;
        s_ns = nullptr;
    }
    void SetUp() override {
        if (!s_skip.empty()) GTEST_SKIP() << s_skip;
        ASSERT_EQ(sodium_init() >= 0, true);
        std::filesystem::create_directories(m_dir.stateDir());
        // Devices, programs and queries of this test all inside the namespace.
        m_inside.emplace(s_ns->enter());
    }
    void TearDown() override {
        m_fleet.reset();
        m_inside.reset();
    }

    void startDevice(const std::string& address, std::vector<std::string> args) {
        std::vector<std::string> all = {"--upgrade", "--product-type", "X1",    "--sw-version",
                                        "1.0.0",     "--uptime",       "500000"};
        all.insert(all.end(), args.begin(), args.end());
        m_fleet = std::make_unique<DeviceFleet>(address, all);
    }
    CommandResult sendConfig(const std::string& address, const std::string& text) {
        const auto path = m_dir.root() / "X1.tmp";
        ScopedWorkDir::writeFile(path, text);
        return testnet::RunCommand({testpaths::kCliBin, "send-config", address, path.string()},
                                   30s);
    }

    static inline std::string s_skip;
    static inline NetNamespace* s_ns = nullptr;
    static inline FtpServer* s_ftp = nullptr;
    ScopedWorkDir m_dir;
    std::optional<NetNamespace::Entered> m_inside;
    std::unique_ptr<DeviceFleet> m_fleet;
};

}  // namespace

// The whole road: the product type's pre-flight check passes, the upgrade hands the device
// its configuration, the device fetches the served file from its own address, goes silent
// for its reboot time and comes back on the new SwVer with a fresh up time.
TEST_F(DeviceUpgradeModeNetnsTest,
       UpgradeFetchesTheFileRebootsSilentlyAndComesBackOnTheNewVersion) {
    const std::string device = "127.0.0.20";
    startDevice(device, {"--reboot-ms", "1500"});
    ASSERT_TRUE(ProductTypeTable(ProfileFile::SetupIni())
                    .writeEntry("X1", "2.0.0", kServer, kUser, kPassword, kFile));
    const CommandResult r = testnet::RunCommand(
        {testpaths::kCliBin, "upgrade", device, "--interface", kServer, "--preflight"}, 30s);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;

    const std::vector<std::string> streams = m_fleet->upgradeStreams(device);
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_NE(streams[0].find(std::string("FileName=") + kFile + "\n"), std::string::npos);

    const auto events = m_fleet->stateEvents(device, 2, 5s);
    ASSERT_EQ(Events(events), (std::vector<std::string>{"fetching upgrade-1", "rebooting 1500"}));
    // Silent while it reboots: no discovery reply, no TCP.
    EXPECT_FALSE(QueryDevice(device, 300ms));
    EXPECT_FALSE(TcpConnects(device));
    const std::optional<DeviceInfo> back = WaitForDeviceReply(device, 5s);
    const auto backAt = SteadyClock::now();
    ASSERT_TRUE(back);
    EXPECT_GE(backAt - events[1].at, 1450ms);
    EXPECT_EQ(FieldText(back->sw_version), "2.0.0");
    EXPECT_LT(std::stoul(FieldText(back->up_time)), 10u) << FieldText(back->up_time);

    const std::string served = Firmware();
    EXPECT_EQ(
        m_fleet->fetchResults(device),
        std::vector<std::string>{"upgrade-1 ok bytes=" + std::to_string(served.size()) +
                                 " sha256=" + Sha256(served) + " server=127.0.0.1 file=" + kFile});
    EXPECT_EQ(m_fleet->fetchedBytes(device, 1), served);
    EXPECT_NE(s_ftp->log().find(device + ":"), std::string::npos) << s_ftp->log();
    EXPECT_EQ(Events(m_fleet->stateEvents(device, 3)).back(), "up 2.0.0");

    // The password went to the device only: not into an output, the log or the server's log.
    const std::string log = ScopedWorkDir::readFile(m_dir.stateDir() / "single.txt");
    EXPECT_NE(log.find("successfully"), std::string::npos) << log;
    for (const std::string& text : {r.out, r.err, log, s_ftp->log(), m_fleet->errorOutput()})
        EXPECT_EQ(text.find(kPassword), std::string::npos) << text;

    const CommandResult version =
        testnet::RunCommand({testpaths::kCliBin, "version", device, "--interface", kServer}, 30s);
    EXPECT_EQ(version.exitCode, 0) << version.err;
    EXPECT_EQ(version.out, "ADDRESS     VERSION\n127.0.0.20  2.0.0\n");
}

struct FaultCase {
    std::string name;
    std::vector<std::string> deviceArgs;
    std::string address;
    std::string backVersion;  // empty: never back
    std::chrono::milliseconds fetchAtLeast{0};
};

class DeviceUpgradeFaultNetnsTest : public DeviceUpgradeModeNetnsTest,
                                    public ::testing::WithParamInterface<FaultCase> {};

TEST_P(DeviceUpgradeFaultNetnsTest, FetchesThenComesBackAsTheFaultSays) {
    const FaultCase& c = GetParam();
    std::vector<std::string> args = {"--reboot-ms", "800"};
    args.insert(args.end(), c.deviceArgs.begin(), c.deviceArgs.end());
    startDevice(c.address, args);
    const auto sent = SteadyClock::now();
    const CommandResult r = sendConfig(c.address, Configuration(kServer, kPassword, kFile));
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    // Up while it downloads (a slow download leaves the time to ask).
    if (c.fetchAtLeast > 0ms) {
        EXPECT_TRUE(QueryDevice(c.address, 500ms));
    }

    const auto events = m_fleet->stateEvents(c.address, 2, 10s);
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[0].event, "fetching upgrade-1");
    EXPECT_GE(events[1].at - sent, c.fetchAtLeast);
    EXPECT_EQ(m_fleet->fetchedBytes(c.address, 1), Firmware());

    if (c.backVersion.empty()) {
        EXPECT_EQ(events[1].event, "gone");
        EXPECT_FALSE(WaitForDeviceReply(c.address, 1800ms));
        EXPECT_FALSE(TcpConnects(c.address));
        return;
    }
    EXPECT_EQ(events[1].event, "rebooting 800");
    const std::optional<DeviceInfo> back = WaitForDeviceReply(c.address, 5s);
    ASSERT_TRUE(back);
    EXPECT_EQ(FieldText(back->sw_version), c.backVersion);
    EXPECT_LT(std::stoul(FieldText(back->up_time)), 10u);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, DeviceUpgradeFaultNetnsTest,
    ::testing::Values(
        FaultCase{"NoFault", {}, "127.0.0.30", "2.0.0"},
        FaultCase{"StaysOld", {"--fault", "stays-old"}, "127.0.0.31", "1.0.0"},
        FaultCase{"NeverBack", {"--fault", "never-back"}, "127.0.0.32", ""},
        FaultCase{"OtherVersion", {"--fault", "other-version"}, "127.0.0.33", "2.0.0-other"},
        // 64 KiB at 24 KiB/s: well over two seconds.
        FaultCase{"SlowFetch",
                  {"--fault", "slow-fetch", "--slow-fetch-bps", "24576"},
                  "127.0.0.34",
                  "2.0.0",
                  2000ms}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return TestCaseName(info.param.name); });

struct FailureCase {
    std::string name;
    std::string server;
    std::string password;
    std::string file;
    std::string address;
    std::string reason;
};

class DeviceUpgradeFailureNetnsTest : public DeviceUpgradeModeNetnsTest,
                                      public ::testing::WithParamInterface<FailureCase> {};

// A download that fails leaves the device up on the version it had, with the reason kept.
TEST_P(DeviceUpgradeFailureNetnsTest, StaysUpOnTheOldVersionAndRecordsWhy) {
    const FailureCase& c = GetParam();
    startDevice(c.address, {"--reboot-ms", "800"});
    const CommandResult r = sendConfig(c.address, Configuration(c.server, c.password, c.file));
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    const std::vector<std::string> results = m_fleet->fetchResults(c.address, 1, 10s);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].rfind("upgrade-1 failed reason=" + c.reason +
                                   " bytes=0 server=" + c.server + " file=" + c.file,
                               0),
              0u)
        << results[0];
    EXPECT_EQ(Events(m_fleet->stateEvents(c.address)).back(), "failed upgrade-1 " + c.reason);
    const std::optional<DeviceInfo> still = QueryDevice(c.address, 1s);
    ASSERT_TRUE(still);
    EXPECT_EQ(FieldText(still->sw_version), "1.0.0");
    EXPECT_TRUE(m_fleet->fetchedBytes(c.address, 1).empty());
    EXPECT_EQ(m_fleet->errorOutput().find(c.password), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, DeviceUpgradeFailureNetnsTest,
    ::testing::Values(
        FailureCase{"WrongPassword", kServer, "Pw-bad", kFile, "127.0.0.40", "login-refused"},
        FailureCase{"MissingFile", kServer, kPassword, "fw/none.bin", "127.0.0.41", "file-missing"},
        FailureCase{"ServerDown", "127.0.0.3", kPassword, kFile, "127.0.0.42", "unreachable"},
        // Never toward an address outside loopback without --fetch-from-any-server.
        FailureCase{"ServerOutsideLoopback", "10.95.0.1", kPassword, kFile, "127.0.0.43",
                    "server-not-allowed"}),
    [](const ::testing::TestParamInfo<FailureCase>& info) {
        return TestCaseName(info.param.name);
    });

// Without --upgrade the device only keeps what it received, as it always did.
TEST_F(DeviceUpgradeModeNetnsTest, WithoutUpgradeModeNothingIsFetched) {
    const std::string device = "127.0.0.50";
    m_fleet = std::make_unique<DeviceFleet>(device, std::vector<std::string>{"--reboot-ms", "100"});
    const CommandResult r = sendConfig(device, Configuration(kServer, kPassword, kFile));
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    ASSERT_EQ(m_fleet->upgradeStreams(device).size(), 1u);
    EXPECT_TRUE(m_fleet->fetchResults(device, 1, 500ms).empty());
    EXPECT_TRUE(m_fleet->stateEvents(device, 1, 10ms).empty());
    EXPECT_TRUE(QueryDevice(device, 1s));
    EXPECT_EQ(s_ftp->log().find(device + ":"), std::string::npos);
}
