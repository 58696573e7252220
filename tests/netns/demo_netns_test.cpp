// The demo (scripts/demo.sh) in a namespace of its own, since it takes 127.0.0.1-127.0.0.40:
// its preset product types let a listed device be upgraded at once, from the window and
// from korvadesk-cli, and the stand-in devices keep what they received in the demo folder;
// they fetch their firmware from the demo's FTP server and come back on the new version.

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>

#include "support/net_namespace.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"

using testnet::CommandResult;
using testnet::NetNamespace;
using namespace std::chrono_literals;

namespace fs = std::filesystem;

namespace {

constexpr char kDelivered[] = "Send configuration to the device successfully.";

// What a demo device of that address receives: its product type's preset, in turn
// AP200, CPE310, BR500 from 127.0.0.2 on, with LF line ends.
std::string ExpectedStream(const std::string& address) {
    const int host = std::stoi(address.substr(address.rfind('.') + 1));
    const char* types[] = {"AP200", "CPE310", "BR500"};
    const char* versions[] = {"2.5.0", "2.0.0", "3.1.0"};
    const int t = (host - 2) % 3;
    return std::string("UPDVER[equip]\nP_Type=") + types[t] + "\nSwVer=" + versions[t] +
           "\nHwVer=Ver.A\n[FTPServer]\nSeverIP=127.0.0.40\nUserName=demo\n"
           "PassWord=demo-ftp-pw\nFileType=1\nFileName=KV-" +
           types[t] + "-" + versions[t] + ".bin\n";
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

class DemoNetnsTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        if (!NetNamespace::Supported(&why)) GTEST_SKIP() << why;
        m_ns = std::make_unique<NetNamespace>("demo");
    }

    // scripts/demo.sh BUILD --run COMMAND... with the demo folder in this test's directory.
    CommandResult demo(const std::vector<std::string>& command) {
        std::vector<std::string> argv = {"env",
                                         "DEMO_DIR=" + demoDir().string(),
                                         "QT_QPA_PLATFORM=offscreen",
                                         "bash",
                                         std::string(testpaths::kSourceDir) + "/scripts/demo.sh",
                                         fs::path(testpaths::kCliBin).parent_path().string(),
                                         "--run"};
        argv.insert(argv.end(), command.begin(), command.end());
        return m_ns->run(argv, 90s);
    }
    fs::path demoDir() const { return m_dir.root() / "demo"; }
    std::string received(const std::string& address) const {
        return ScopedWorkDir::readFile(demoDir() / "received" / address / "upgrade-1.bin");
    }

    ScopedWorkDir m_dir;
    std::unique_ptr<NetNamespace> m_ns;
};

}  // namespace

TEST_F(DemoNetnsTest, CliUpgradeOfADemoDeviceDeliversItsProductTypesPreset) {
    const CommandResult r =
        demo({testpaths::kCliBin, "upgrade", "127.0.0.6", "--interface", "127.0.0.1"});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(r.err, std::string(kDelivered) + "\n");
    EXPECT_EQ(received("127.0.0.6"), ExpectedStream("127.0.0.6"));
    // The preset passwords are kept protected.
    const std::string setup = ScopedWorkDir::readFile(demoDir() / "setup.ini");
    EXPECT_NE(setup.find("[CPE310]"), std::string::npos) << setup;
    EXPECT_EQ(setup.find("demo-ftp-pw"), std::string::npos) << setup;
}

// The device fetches its product type's file from the demo's FTP server, reboots and answers
// again on the preset version; every preset product type passes its check.
TEST_F(DemoNetnsTest, ADemoDeviceFetchesItsFirmwareAndComesBackOnTheNewVersion) {
    const std::string cli = testpaths::kCliBin;
    const CommandResult r =
        demo({"sh", "-c",
              cli + " product-type check && " + cli +
                  " upgrade 127.0.0.6 --interface 127.0.0.1 --preflight && sleep 3 && " + cli +
                  " version 127.0.0.6 --interface 127.0.0.1"});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("CPE310  127.0.0.40  ok"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("ADDRESS    VERSION\n127.0.0.6  2.0.0\n"), std::string::npos) << r.out;
    const std::string served = ScopedWorkDir::readFile(demoDir() / "ftp" / "KV-CPE310-2.0.0.bin");
    EXPECT_GT(served.size(), 256u * 1024u);
    EXPECT_EQ(ScopedWorkDir::readFile(demoDir() / "received" / "127.0.0.6" / "fetch-1.bin"),
              served);
}

#ifdef KORVADESK_WINDOW_DRIVER_BIN
TEST_F(DemoNetnsTest, UpgradeOfTheFirstListedDeviceFromTheWindowDelivers) {
    const CommandResult r = demo({KORVADESK_WINDOW_DRIVER_BIN, "30", "--upgrade"});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    std::string address;
    std::vector<std::string> steps;
    for (const std::string& line : Lines(r.out)) {
        if (line.rfind("demo: ", 0) == 0) continue;
        if (line.rfind("upgrade ", 0) == 0) address = line.substr(8);
        steps.push_back(line.rfind("upgrade ", 0) == 0 ? "upgrade" : line);
    }
    ASSERT_FALSE(address.empty()) << r.out;
    EXPECT_EQ(steps, (std::vector<std::string>{
                         "scan", "listening 1", "upgrade", std::string("box ") + kDelivered,
                         "upgraded actions 0", "confirm Are you sure you want to exit?|Korvadesk",
                         "answered-yes", "returned"}))
        << r.out;
    EXPECT_EQ(received(address), ExpectedStream(address));
}
#endif

// The preset batch settings: "Scan Result" hands all 30 listed devices their preset at once
// (two waits of the preset 10 s); the preset range covers the last six devices and three
// addresses without a device, which answer echo but were never discovered. Between the
// runs the last devices reboot after their download.
TEST_F(DemoNetnsTest, BatchUpgradeRunsAtOnceInBothModesOnThePresetSettings) {
    const std::string cli = testpaths::kCliBin;
    const std::string batch = cli + " batch --unicast 127.0.0.2 127.0.0.31 --interface 127.0.0.1";
    const CommandResult r =
        demo({"sh", "-c",
              batch + " > scan.out; echo $? >> scan.out; sleep 3; " + cli +
                  " batch-settings --mode range > /dev/null && " + batch + " --seconds 1"});
    const std::string ok = "                 Successful.";
    const std::string unidentified = "                 Unidentified.";
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    std::vector<std::string> range;
    for (const std::string& line : Lines(r.out))
        if (line.rfind("demo: ", 0) != 0) range.push_back(line);
    std::vector<std::string> expected;
    for (int host = 26; host <= 31; ++host)
        expected.push_back("127.0.0." + std::to_string(host) + ok);
    for (int host = 32; host <= 34; ++host)
        expected.push_back("127.0.0." + std::to_string(host) + unidentified);
    EXPECT_EQ(range, expected);

    const std::vector<std::string> scan = Lines(ScopedWorkDir::readFile(demoDir() / "scan.out"));
    ASSERT_EQ(scan.size(), 31u) << ScopedWorkDir::readFile(demoDir() / "scan.out");
    EXPECT_EQ(scan.back(), "0");
    std::set<std::string> listed(scan.begin(), scan.end() - 1);
    for (int host = 2; host <= 31; ++host) {
        const std::string address = "127.0.0." + std::to_string(host);
        EXPECT_EQ(listed.count(address + ok), 1u) << address;
        EXPECT_EQ(received(address), ExpectedStream(address)) << address;
        // The range run handed the last six their preset once more.
        const fs::path second = demoDir() / "received" / address / "upgrade-2.bin";
        EXPECT_EQ(fs::exists(second), host >= 26) << address;
    }
}
