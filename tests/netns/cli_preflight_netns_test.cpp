// korvadesk-cli batch --preflight and upgrade --preflight against a real FTP server in a
// namespace of their own: a product type that fails its check stops the command before
// any device is sent anything; product types that pass let it run as before.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/device_fleet.h"
#include "support/ftp_server.h"
#include "support/net_namespace.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"
#include "upgrade/product_type_table.h"

using testnet::CommandResult;
using testnet::NetNamespace;
using testnet::RunCommand;
using namespace std::chrono_literals;

namespace {

constexpr char kLocal[] = "127.0.0.1";
constexpr char kUser[] = "fw";
constexpr char kPassword[] = "Pw-pre-66";
constexpr char kWrongPassword[] = "Pw-pre-wrong";

class CliPreflightNetnsTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        if (!FtpServer::Supported(&why)) GTEST_SKIP() << why;
        std::filesystem::create_directories(m_dir.stateDir());
        m_ns = std::make_unique<NetNamespace>("cpf");
        m_inside.emplace(m_ns->enter());
        m_ftp = std::make_unique<FtpServer>(
            *m_ns, FtpServer::Options{.address = kLocal,
                                      .accounts = {{kUser, kPassword}},
                                      .sizeReplies = {{"negative.bin", "213 -5"}}});
        m_ftp->addFile("good.bin", std::string(4096, 'g'));
        m_ftp->addFile("negative.bin", std::string(5, 'n'));
        ProductTypeTable table(ProfileFile::SetupIni());
        ASSERT_TRUE(table.writeEntry("GOOD", "2.0.0", kLocal, kUser, kPassword, "good.bin"));
        ASSERT_TRUE(table.writeEntry("BADPW", "2.0.0", kLocal, kUser, kWrongPassword, "good.bin"));
        ASSERT_TRUE(
            table.writeEntry("NEGSIZE", "2.0.0", kLocal, kUser, kPassword, "negative.bin"));
        ASSERT_TRUE(table.writeIndex({"GOOD", "BADPW", "NEGSIZE"}));
        // Every discovered device a target, one echo each, no waits.
        const CommandResult settings =
            RunCommand({testpaths::kCliBin, "batch-settings", "--mode", "scan-result", "--range",
                        "127.0.0.60", "127.0.0.63", "--ping-count", "1", "--timeout", "1",
                        "--max-downloads", "10", "--wait", "10"});
        ASSERT_EQ(settings.exitCode, 0) << settings.err;
    }
    void TearDown() override {
        m_fleet.reset();
        m_ftp.reset();
        m_inside.reset();
        m_ns.reset();
    }

    void startDevices(const std::string& identities) {
        const auto path = m_dir.root() / "identities.txt";
        ScopedWorkDir::writeFile(path, identities);
        m_fleet = std::make_unique<DeviceFleet>(
            "127.0.0.60-127.0.0.62", std::vector<std::string>{"--identity-file", path.string()});
    }
    std::size_t received(const std::string& address) const {
        return m_fleet->upgradeStreams(address, 1, 300ms).size();
    }
    CommandResult batch() const {
        return RunCommand({testpaths::kCliBin, "batch", "--unicast", "127.0.0.60", "127.0.0.62",
                           "--interface", kLocal, "--seconds", "1", "--preflight"},
                          60s);
    }

    ScopedWorkDir m_dir;
    std::unique_ptr<NetNamespace> m_ns;
    std::optional<NetNamespace::Entered> m_inside;
    std::unique_ptr<FtpServer> m_ftp;
    std::unique_ptr<DeviceFleet> m_fleet;
};

}  // namespace

TEST_F(CliPreflightNetnsTest, BatchWithOneFailingProductTypeSendsNothing) {
    startDevices(
        "127.0.0.60 product-type=GOOD\n127.0.0.61 product-type=BADPW\n"
        "127.0.0.62 product-type=GOOD\n");
    const CommandResult r = batch();
    EXPECT_EQ(r.exitCode, 6) << r.out << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "korvadesk-cli: pre-flight check failed, nothing was sent:\n"
              "NAME   SERVER     VERDICT        DETAIL\n"
              "BADPW  127.0.0.1  login-refused  the server refused the user name or the "
              "password\n");
    for (const char* address : {"127.0.0.60", "127.0.0.61", "127.0.0.62"})
        EXPECT_EQ(received(address), 0u) << address;
    EXPECT_EQ((r.out + r.err).find(kWrongPassword), std::string::npos);
}

TEST_F(CliPreflightNetnsTest, BatchWhoseProductTypesPassRunsAsBefore) {
    startDevices("127.0.0.60-127.0.0.62 product-type=GOOD\n");
    const CommandResult r = batch();
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    for (const char* address : {"127.0.0.60", "127.0.0.61", "127.0.0.62"})
        EXPECT_EQ(received(address), 1u) << address;
    const std::string log = ScopedWorkDir::readFile(m_dir.stateDir() / "batch.txt");
    EXPECT_FALSE(log.empty());
    for (const std::string& text : {r.out, r.err, log, m_ftp->log()})
        EXPECT_EQ(text.find(kPassword), std::string::npos) << text;
}

TEST_F(CliPreflightNetnsTest, UpgradeOfADeviceWhoseProductTypeFailsSendsNothing) {
    startDevices("127.0.0.60-127.0.0.62 product-type=BADPW\n");
    const CommandResult r = RunCommand(
        {testpaths::kCliBin, "upgrade", "127.0.0.61", "--interface", kLocal, "--preflight"}, 60s);
    EXPECT_EQ(r.exitCode, 6) << r.out << r.err;
    EXPECT_NE(r.err.find("BADPW  127.0.0.1  login-refused"), std::string::npos) << r.err;
    EXPECT_EQ(received("127.0.0.61"), 0u);
    // Without --preflight the same upgrade is delivered: the check alone held it back.
    const CommandResult plain =
        RunCommand({testpaths::kCliBin, "upgrade", "127.0.0.61", "--interface", kLocal}, 60s);
    EXPECT_EQ(plain.exitCode, 0) << plain.err;
    EXPECT_EQ(received("127.0.0.61"), 1u);
}

// A server that answers SIZE with "-5" has told no size: the check does not pass it.
TEST_F(CliPreflightNetnsTest, UpgradeWhoseServerGivesANegativeSizeSendsNothing) {
    startDevices("127.0.0.60-127.0.0.62 product-type=NEGSIZE\n");
    const CommandResult r = RunCommand(
        {testpaths::kCliBin, "upgrade", "127.0.0.61", "--interface", kLocal, "--preflight"}, 60s);
    EXPECT_EQ(r.exitCode, 6) << r.out << r.err;
    EXPECT_NE(r.err.find("NEGSIZE  127.0.0.1  unreachable"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("SIZE is no byte count"), std::string::npos) << r.err;
    EXPECT_EQ(received("127.0.0.61"), 0u);
}
