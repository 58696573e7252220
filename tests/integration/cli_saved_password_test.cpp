// korvadesk-cli with a saved password it cannot read back, or a key file that is no regular
// file of ours (a FIFO hung product-type set, upgrade and batch for good): set writes
// nothing and exits 1; upgrade refuses with a message that names the product type and says
// to enter the password again, and sends nothing; batch gives the target a line of its own
// and sends it nothing. Devices on loopback 127.83.x.x, asked from .1 of their block.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "app/profile_file.h"
#include "batch/batch_settings.h"
#include "batch/batch_upgrade_job.h"
#include "support/device_fleet.h"
#include "support/net_namespace.h"
#include "support/temp_dir.h"
#include "support/test_case_name.h"
#include "support/test_paths.h"
#include "upgrade/password_protection.h"
#include "upgrade/product_type_table.h"

namespace fs = std::filesystem;
using testnet::CommandResult;
using testnet::RunCommand;
using namespace std::chrono_literals;

namespace {

// What becomes of the key (or of the working directory) after the passwords were saved.
struct KeyCase {
    const char* name;
    std::function<void(const ScopedWorkDir&)> make;
    const char* why;  // in the message
};

void PrintTo(const KeyCase& c, std::ostream* os) {
    *os << c.name;
}

fs::path KeyPath(const ScopedWorkDir& dir) {
    return dir.stateDir() / kPasswordKeyFileName;
}

const KeyCase kKeyGone{"KeyGone", [](const ScopedWorkDir& dir) { fs::remove(KeyPath(dir)); },
                       "is missing"};
const KeyCase kOtherWorkingDirectory{"OtherWorkingDirectory",
                                     [](const ScopedWorkDir& dir) {
                                         // setup.ini used with another state folder: another key,
                                         // or none yet.
                                         ::setenv("XDG_STATE_HOME", (dir.root() / "other").c_str(),
                                                  1);
                                         fs::create_directories(dir.root() / "other" / "korvadesk");
                                     },
                                     "is missing"};
const KeyCase kFifoAtKey{"FifoAtKey",
                         [](const ScopedWorkDir& dir) {
                             fs::remove(KeyPath(dir));
                             ASSERT_EQ(::mkfifo(KeyPath(dir).c_str(), 0600), 0);
                         },
                         "is not a regular file of this user"};
const KeyCase kLinkAtKey{"LinkAtKey",
                         [](const ScopedWorkDir& dir) {
                             fs::rename(KeyPath(dir), dir.root() / "elsewhere.key");
                             fs::create_symlink(dir.root() / "elsewhere.key", KeyPath(dir));
                         },
                         "is a symbolic link"};

constexpr char kExisting[] =
    "[ProductType]\nCount=1\nkey0=A1\n\n[A1]\nP_Type=A1\nSwVer=V1\nHwVer=Ver.A\n"
    "ServerIP=10.0.0.1\nUserName=u\nPassWord=clear\nFileType=1\nFileName=a1.bin\n";

class CliSetKeyTest : public ::testing::TestWithParam<KeyCase> {};

TEST_P(CliSetKeyTest, SetWritesNothingAndExitsOne) {
    ScopedWorkDir dir;
    fs::create_directories(dir.stateDir());
    ASSERT_TRUE(ProtectPassword("makes the key"));
    GetParam().make(dir);
    ScopedWorkDir::writeFile("setup.ini", kExisting);
    const std::string input = (dir.root() / "password.txt").string();
    ScopedWorkDir::writeFile(input, "ftp-secret\n");
    const CommandResult r =
        RunCommand({testpaths::kCliBin, "product-type", "set", "X1", "--version", "V2", "--server",
                    "10.0.0.2", "--user", "ftp", "--file", "x1.bin", "--password-stdin"},
                   10s, input);
    EXPECT_FALSE(r.timedOut) << "the key was waited on";
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(r.err.find("the password cannot be stored"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(GetParam().why), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("nothing was written"), std::string::npos) << r.err;
    EXPECT_EQ(ScopedWorkDir::readFile("setup.ini"), kExisting) << "no entry, no index name";
}

INSTANTIATE_TEST_SUITE_P(Keys, CliSetKeyTest,
                         ::testing::Values(KeyCase{"KeyCannotBeCreated",
                                                   [](const ScopedWorkDir& dir) {
                                                       // The working directory cannot be made: a
                                                       // file is in the way.
                                                       fs::remove_all(dir.root() / "state");
                                                       ScopedWorkDir::writeFile(
                                                           dir.root() / "state", "not a folder");
                                                   },
                                                   "cannot be created"},
                                           kFifoAtKey, kLinkAtKey),
                         [](const auto& info) { return TestCaseName(info.param.name); });

class CliUpgradeKeyTest : public ::testing::TestWithParam<KeyCase> {
protected:
    void SetUp() override {
        // Both commands probe the device with ICMP echo before the key matters.
        std::string why;
        if (!m_echo.echoAllowed(&why)) GTEST_SKIP() << why;
        fs::create_directories(m_dir.stateDir());
        ASSERT_TRUE(ProductTypeTable(ProfileFile::SetupIni())
                        .writeEntry("X1", "V3", "127.83.0.99", "ftp", "pw 1", "x1.bin"));
        ASSERT_TRUE(ProfileFile::SetupIni().writeString(kBatchSection, kBatchPingCountKey, "1"));
    }

    // First made, last gone: the devices and the program run inside.
    testnet::OwnEchoNamespace m_echo{"clikey"};
    ScopedWorkDir m_dir;
};

TEST_P(CliUpgradeKeyTest, UpgradeRefusesNamingTheProductTypeAndSendsNothing) {
    DeviceFleet fleet("127.83.0.2", {"--product-type", "X1"});
    GetParam().make(m_dir);
    const CommandResult r =
        RunCommand({testpaths::kCliBin, "upgrade", "127.83.0.2", "--interface", "127.83.0.1"}, 20s);
    EXPECT_FALSE(r.timedOut) << "the key was waited on";
    EXPECT_EQ(r.exitCode, 4) << r.err;
    EXPECT_NE(r.err.find("The FTP password of product type [X1] cannot be read"), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find(GetParam().why), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Enter the password of X1 again"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("successfully"), std::string::npos) << r.err;
    EXPECT_EQ(fleet.upgradeStreams("127.83.0.2", 0, 300ms), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Keys, CliUpgradeKeyTest,
                         ::testing::Values(kKeyGone, kOtherWorkingDirectory, kFifoAtKey),
                         [](const auto& info) { return TestCaseName(info.param.name); });

std::vector<std::string> SortedLines(const std::string& out) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(out.substr(start, end - start));
    std::sort(lines.begin(), lines.end());
    return lines;
}

class CliBatchKeyTest : public CliUpgradeKeyTest {};

// X2's password is an older clear text: it needs no key, and its device is still served.
TEST_P(CliBatchKeyTest, TheTargetGetsALineOfItsOwnAndNothingIsSentToIt) {
    ProfileFile ini = ProfileFile::SetupIni();
    for (const auto& [key, value] :
         std::vector<std::pair<std::string, std::string>>{{"P_Type", "X2"},
                                                          {"SwVer", "V1"},
                                                          {"HwVer", "Ver.A"},
                                                          {"ServerIP", "127.83.1.99"},
                                                          {"UserName", "ftp"},
                                                          {"PassWord", "clear-pw"},
                                                          {"FileType", "1"},
                                                          {"FileName", "x2.bin"}})
        ASSERT_TRUE(ini.writeString("X2", key, value));
    // The start-up defaults (Scan Result mode), with one echo request per target.
    ASSERT_TRUE(ini.removeSection(kBatchSection));
    LoadBatchSettings(ini);
    ASSERT_TRUE(ini.writeString(kBatchSection, kBatchPingCountKey, "1"));
    const std::string identities = (m_dir.root() / "identities").string();
    std::ofstream(identities) << "127.83.1.3 product-type=X2\n";
    DeviceFleet fleet("127.83.1.2-127.83.1.3",
                      {"--product-type", "X1", "--identity-file", identities});
    GetParam().make(m_dir);
    const CommandResult r =
        RunCommand({testpaths::kCliBin, "batch", "--unicast", "127.83.1.2", "127.83.1.3",
                    "--interface", "127.83.1.1", "--seconds", "1"},
                   60s);
    EXPECT_FALSE(r.timedOut) << "the key was waited on";
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_EQ(SortedLines(r.out),
              (std::vector<std::string>{"127.83.1.2" + std::string(kBatchPasswordUnreadable),
                                        "127.83.1.3" + std::string(kBatchSuccessful)}))
        << r.out << r.err;
    EXPECT_EQ(fleet.upgradeStreams("127.83.1.2", 0, 300ms), std::vector<std::string>{});
    EXPECT_EQ(fleet.upgradeStreams("127.83.1.3", 1).size(), 1u);
    // The log says what to do.
    const fs::path stateDir = std::getenv("XDG_STATE_HOME") + std::string("/korvadesk");
    const std::string log = ScopedWorkDir::readFile(stateDir / "batch.txt");
    EXPECT_NE(log.find("Enter the password of X1 again"), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(Keys, CliBatchKeyTest, ::testing::Values(kKeyGone, kFifoAtKey),
                         [](const auto& info) { return TestCaseName(info.param.name); });

}  // namespace
