// The single-device upgrade with a fake probe, delivery, clock and message boxes: every
// message, step and wait in its order, without a window or a network.

#include "upgrade/single_device_upgrade.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app/clock.h"
#include "app/message_box_service.h"
#include "app/paths.h"
#include "discovery/device_table.h"
#include "support/temp_dir.h"
#include "support/test_case_name.h"
#include "upgrade/reachability_probe.h"
#include "upgrade/upgrade_client.h"
#include "upgrade/upgrade_delivery.h"

namespace fs = std::filesystem;

namespace {

// Every call of every seam, in the order they happened.
using Events = std::vector<std::string>;

class FakeProbe final : public ReachabilityProbe {
public:
    explicit FakeProbe(Events& events) : m_events(events) {}
    bool isReachable(const std::string& target, int count, std::FILE* log) override {
        m_events.push_back("ping " + target + " x" + std::to_string(count));
        if (log) std::fprintf(log, "probe %s\n", target.c_str());
        return reachable;
    }
    bool reachable = true;

private:
    Events& m_events;
};

class FakeDelivery final : public UpgradeDelivery {
public:
    explicit FakeDelivery(Events& events) : m_events(events) {}
    int deliver(const std::string& configPath, const std::string& deviceIp,
                std::FILE* log) override {
        m_events.push_back("deliver " + deviceIp);
        paths.push_back(configPath);
        if (!configPath.empty()) configs.push_back(ScopedWorkDir::readFile(configPath));
        if (log) std::fprintf(log, "client %s\n", deviceIp.c_str());
        return code;
    }
    int code = kUpgradeDelivered;
    std::vector<std::string> paths;
    std::vector<std::string> configs;

private:
    Events& m_events;
};

class FakeClock final : public Clock {
public:
    explicit FakeClock(Events& events) : m_events(events) {}
    std::uint32_t tickMs() override { return m_now; }
    void sleepMs(std::uint32_t ms) override {
        m_events.push_back("sleep " + std::to_string(ms));
        m_now += ms;
    }

private:
    Events& m_events;
    std::uint32_t m_now = 0;
};

class FakeBoxes final : public MessageBoxService {
public:
    explicit FakeBoxes(Events& events) : m_events(events) {}
    MessageAnswer show(const std::string& text, const std::optional<std::string>& caption,
                       MessageButtons buttons) override {
        m_events.push_back("box " + text);
        EXPECT_FALSE(caption.has_value()) << text;
        EXPECT_EQ(buttons, MessageButtons::Ok) << text;
        return MessageAnswer::Ok;
    }

private:
    Events& m_events;
};

DeviceInfo Device(const std::string& ip, const std::string& mac, const std::string& type) {
    DeviceInfo d;
    std::strncpy(d.ip_address, ip.c_str(), sizeof d.ip_address - 1);
    std::strncpy(d.mac_address, mac.c_str(), sizeof d.mac_address - 1);
    std::strncpy(d.product_type, type.c_str(), sizeof d.product_type - 1);
    return d;
}

const std::string kDelivered = "box Send configuration to the device successfully.";
const std::string kFailed = "box Failed to send configuration to the device.";

class SingleDeviceUpgradeTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(m_dir.stateDir());
        ASSERT_TRUE(ProductTypeTable(ProfileFile::SetupIni())
                        .writeEntry("X1", "V2", "10.0.0.9", "ftp", "pw", "x1.bin"));
    }

    void add(const std::string& ip, const std::string& mac, const std::string& type = "X1") {
        DeviceInfo d = Device(ip, mac, type);
        m_table.add(d);
    }

    SingleUpgradeOutcome run(UpgradeEntryPoint entry, std::optional<std::string> key,
                             int pingCount = 3) {
        SingleDeviceUpgrade upgrade(m_table, m_probe, m_delivery, m_clock, m_boxes,
                                    ProductTypeTable(ProfileFile::SetupIni()),
                                    WorkingFile("single.txt"));
        return upgrade.run({entry, std::move(key), pingCount},
                           [this] { m_events.push_back("after result"); });
    }

    std::string log() const { return ScopedWorkDir::readFile(m_dir.stateDir() / "single.txt"); }

    ScopedWorkDir m_dir;
    DeviceTable m_table;
    Events m_events;
    FakeProbe m_probe{m_events};
    FakeDelivery m_delivery{m_events};
    FakeClock m_clock{m_events};
    FakeBoxes m_boxes{m_events};
};

// A log linked to a file elsewhere was written through the link (0644 and followed): the
// link is replaced by an owner-only log and the other file is kept as it was.
TEST_F(SingleDeviceUpgradeTest, ALogLinkedElsewhereIsReplacedNotFollowed) {
    const fs::path victim = m_dir.root() / "elsewhere.txt";
    ScopedWorkDir::writeFile(victim, "precious");
    fs::create_symlink(victim, m_dir.stateDir() / "single.txt");
    add("10.0.0.2", "00-11-22-33-44-02");
    run(UpgradeEntryPoint::MainWindow, "00-11-22-33-44-02");
    EXPECT_EQ(ScopedWorkDir::readFile(victim), "precious");
    const fs::path logPath = m_dir.stateDir() / "single.txt";
    ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(logPath)));
    struct stat st {};
    ASSERT_EQ(::lstat(logPath.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(log(), "probe 10.0.0.2\nclient 10.0.0.2\n");
}

}  // namespace

TEST_F(SingleDeviceUpgradeTest, MainWindowDeliveredRunsEveryStepInOrder) {
    add("10.0.0.2", "00-11-22-33-44-02");
    const auto outcome = run(UpgradeEntryPoint::MainWindow, "00-11-22-33-44-02", 5);
    EXPECT_EQ(outcome.end, SingleUpgradeEnd::Delivered);
    EXPECT_EQ(outcome.successFlag(), 1);
    EXPECT_EQ(outcome.code, kUpgradeDelivered);
    EXPECT_EQ(m_events, (Events{"ping 10.0.0.2 x5", "sleep 100", "deliver 10.0.0.2", "sleep 200",
                                kDelivered, "after result"}));
    // The product type's file, written before the delivery took it.
    ASSERT_EQ(m_delivery.paths.size(), 1u);
    EXPECT_EQ(m_delivery.paths[0], (m_dir.stateDir() / "X1.tmp").string());
    ASSERT_EQ(m_delivery.configs.size(), 1u);
    EXPECT_NE(m_delivery.configs[0].find("P_Type=X1\r\n"), std::string::npos);
    EXPECT_NE(m_delivery.configs[0].find("PassWord=pw\r\n"), std::string::npos);
    // The probe's lines, then the client's; nothing else.
    EXPECT_EQ(log(), "probe 10.0.0.2\nclient 10.0.0.2\n");
    const auto mode = fs::status(m_dir.stateDir() / "single.txt").permissions() & fs::perms::mask;
    EXPECT_EQ(mode, fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(SingleDeviceUpgradeTest, DetailDialogProbesThreeTimesAndLeavesTheSelectionAlone) {
    add("10.0.0.2", "00-11-22-33-44-02");
    const auto outcome =
        run(UpgradeEntryPoint::DetailDialog, "00-11-22-33-44-02", kDetailDialogPingCount);
    EXPECT_EQ(outcome.end, SingleUpgradeEnd::Delivered);
    EXPECT_EQ(m_events, (Events{"ping 10.0.0.2 x3", "sleep 100", "deliver 10.0.0.2", "sleep 200",
                                kDelivered}));
}

struct FailedCodeCase {
    const char* name;
    int code;
};

class SingleDeviceUpgradeFailedTest : public SingleDeviceUpgradeTest,
                                      public ::testing::WithParamInterface<FailedCodeCase> {};

TEST_P(SingleDeviceUpgradeFailedTest, AnyOtherCodeIsAFailureAndStillEndsTheMainWindowRun) {
    add("10.0.0.2", "00-11-22-33-44-02");
    m_delivery.code = GetParam().code;
    const auto outcome = run(UpgradeEntryPoint::MainWindow, "00-11-22-33-44-02");
    EXPECT_EQ(outcome.end, SingleUpgradeEnd::NotDelivered);
    EXPECT_EQ(outcome.successFlag(), 0);
    EXPECT_EQ(outcome.code, GetParam().code);
    EXPECT_EQ(m_events, (Events{"ping 10.0.0.2 x3", "sleep 100", "deliver 10.0.0.2", "sleep 200",
                                kFailed, "after result"}));
}

INSTANTIATE_TEST_SUITE_P(Codes, SingleDeviceUpgradeFailedTest,
                         ::testing::Values(FailedCodeCase{"VersionRead", kUpgradeVersionRead},
                                           FailedCodeCase{"NoConnection", kUpgradeNoConnection},
                                           FailedCodeCase{"NotSent", kUpgradeDeliveryFailed}),
                         [](const auto& info) { return TestCaseName(info.param.name); });

TEST_F(SingleDeviceUpgradeTest, MainWindowWithoutSelectionMarkPingsNothing) {
    add("10.0.0.2", "00-11-22-33-44-02");
    const auto outcome = run(UpgradeEntryPoint::MainWindow, std::nullopt);
    EXPECT_EQ(outcome.end, SingleUpgradeEnd::NoSelection);
    EXPECT_EQ(m_events, (Events{"box No item is selected."}));
    // Emptied, and left empty.
    EXPECT_TRUE(fs::exists(m_dir.stateDir() / "single.txt"));
    EXPECT_EQ(log(), "");
}

TEST_F(SingleDeviceUpgradeTest, MainWindowWithEmptyTableIsNoSelectionEvenWithAKey) {
    const auto outcome = run(UpgradeEntryPoint::MainWindow, "00-11-22-33-44-02");
    EXPECT_EQ(outcome.end, SingleUpgradeEnd::NoSelection);
    EXPECT_EQ(m_events, (Events{"box No item is selected."}));
}

TEST_F(SingleDeviceUpgradeTest, DetailDialogHasNoSelectionTest) {
    // An empty table: the MAC finds nothing, and the run ends without a word.
    const auto outcome = run(UpgradeEntryPoint::DetailDialog, "00-11-22-33-44-02");
    EXPECT_EQ(outcome.end, SingleUpgradeEnd::NoDevice);
    EXPECT_TRUE(m_events.empty());
}

TEST_F(SingleDeviceUpgradeTest, UnknownKeyOrEmptyAddressEndsSilently) {
    add("10.0.0.2", "00-11-22-33-44-02");
    DeviceInfo noIp = Device("", "00-11-22-33-44-07", "X1");
    m_table.add(noIp);
    EXPECT_EQ(run(UpgradeEntryPoint::MainWindow, "00-11-22-33-44-99").end,
              SingleUpgradeEnd::NoDevice);
    // The key compares byte for byte: another case is another MAC.
    EXPECT_EQ(run(UpgradeEntryPoint::MainWindow, "00-11-22-33-44-0A").end,
              SingleUpgradeEnd::NoDevice);
    EXPECT_EQ(run(UpgradeEntryPoint::MainWindow, "00-11-22-33-44-07").end,
              SingleUpgradeEnd::NoDevice);
    EXPECT_TRUE(m_events.empty());
}

TEST_F(SingleDeviceUpgradeTest, SilentDeviceIsReportedAndNothingIsWrittenOrSent) {
    add("10.0.0.2", "00-11-22-33-44-02");
    m_probe.reachable = false;
    const auto outcome = run(UpgradeEntryPoint::MainWindow, "00-11-22-33-44-02", 4);
    EXPECT_EQ(outcome.end, SingleUpgradeEnd::Silent);
    EXPECT_EQ(m_events, (Events{"ping 10.0.0.2 x4",
                                "box Ping Device 10.0.0.2 timeout, Please check the network."}));
    EXPECT_FALSE(fs::exists(m_dir.stateDir() / "X1.tmp"));
    EXPECT_EQ(log(), "probe 10.0.0.2\n");
}

TEST_F(SingleDeviceUpgradeTest, RecordWithoutProductTypeMakesNoConnection) {
    add("10.0.0.2", "00-11-22-33-44-02", "");
    const auto outcome = run(UpgradeEntryPoint::DetailDialog, "00-11-22-33-44-02");
    EXPECT_EQ(outcome.end, SingleUpgradeEnd::NoProductType);
    EXPECT_EQ(m_events, (Events{"ping 10.0.0.2 x3", "box No related product style."}));
}

TEST_F(SingleDeviceUpgradeTest, UnconfiguredProductTypeStillGoesToTheClientWithAnEmptyPath) {
    add("10.0.0.2", "00-11-22-33-44-02", "Z9");
    m_delivery.code = kUpgradeDeliveryFailed;
    const auto outcome = run(UpgradeEntryPoint::MainWindow, "00-11-22-33-44-02");
    EXPECT_EQ(outcome.end, SingleUpgradeEnd::NotDelivered);
    EXPECT_EQ(m_delivery.paths, (std::vector<std::string>{""}));
    EXPECT_EQ(m_events.back(), "after result");
}

TEST_F(SingleDeviceUpgradeTest, FirstOfTwoRecordsWithOneMacIsUpgraded) {
    add("10.0.0.5", "00-11-22-33-44-AA");
    add("10.0.0.3", "00-11-22-33-44-AA");
    run(UpgradeEntryPoint::MainWindow, "00-11-22-33-44-AA");
    EXPECT_EQ(m_events.front(), "ping 10.0.0.5 x3");
    EXPECT_EQ(m_events[2], "deliver 10.0.0.5");
}

TEST_F(SingleDeviceUpgradeTest, ProductTypeComesFromTheRecordOfThatAddress) {
    ASSERT_TRUE(ProductTypeTable(ProfileFile::SetupIni())
                    .writeEntry("X2", "V9", "10.0.0.9", "ftp", "pw", "x2.bin"));
    add("10.0.0.2", "00-11-22-33-44-02", "X1");
    add("10.0.0.3", "00-11-22-33-44-03", "X2");
    run(UpgradeEntryPoint::MainWindow, "00-11-22-33-44-03");
    ASSERT_EQ(m_delivery.paths.size(), 1u);
    EXPECT_EQ(m_delivery.paths[0], (m_dir.stateDir() / "X2.tmp").string());
}

TEST_F(SingleDeviceUpgradeTest, EveryRunEmptiesTheLog) {
    add("10.0.0.2", "00-11-22-33-44-02");
    run(UpgradeEntryPoint::MainWindow, "00-11-22-33-44-02");
    run(UpgradeEntryPoint::MainWindow, std::nullopt);
    EXPECT_EQ(log(), "");
}

TEST_F(SingleDeviceUpgradeTest, UnopenableLogIsReportedByTheMainWindowOnlyAndTheRunGoesOn) {
    add("10.0.0.2", "00-11-22-33-44-02");
    // A folder where the log would be: it cannot be opened as a file.
    fs::create_directories(m_dir.stateDir() / "single.txt");
    const auto outcome = run(UpgradeEntryPoint::MainWindow, "00-11-22-33-44-02");
    EXPECT_EQ(outcome.end, SingleUpgradeEnd::Delivered);
    EXPECT_EQ(m_events, (Events{"box Redirect stdout error.", "ping 10.0.0.2 x3", "sleep 100",
                                "deliver 10.0.0.2", "sleep 200", kDelivered, "after result"}));

    m_events.clear();
    run(UpgradeEntryPoint::DetailDialog, "00-11-22-33-44-02");
    EXPECT_EQ(m_events, (Events{"ping 10.0.0.2 x3", "sleep 100", "deliver 10.0.0.2", "sleep 200",
                                kDelivered}));
}

TEST_F(SingleDeviceUpgradeTest, LogOpenFailureIsShownBeforeTheSelectionMessage) {
    fs::create_directories(m_dir.stateDir() / "single.txt");
    run(UpgradeEntryPoint::MainWindow, std::nullopt);
    EXPECT_EQ(m_events, (Events{"box Redirect stdout error.", "box No item is selected."}));
}

// A password that cannot be read back was sent as "PassWord=error" and reported delivered.
TEST_F(SingleDeviceUpgradeTest, APasswordThatCannotBeReadIsRefusedAndNothingIsSent) {
    add("10.0.0.2", "00-11-22-33-44-02");
    fs::remove(m_dir.stateDir() / "secret.key");
    const auto outcome = run(UpgradeEntryPoint::MainWindow, "00-11-22-33-44-02");
    EXPECT_EQ(outcome.end, SingleUpgradeEnd::ConfigurationRefused);
    EXPECT_EQ(outcome.successFlag(), 0);
    ASSERT_EQ(m_events.size(), 2u) << ::testing::PrintToString(m_events);
    EXPECT_EQ(m_events[0], "ping 10.0.0.2 x3");
    EXPECT_EQ(m_events[1].rfind("box The FTP password of product type [X1] cannot be read: the "
                                "key file ",
                                0),
              0u)
        << m_events[1];
    EXPECT_NE(m_events[1].find("Enter the password of X1 again"), std::string::npos);
    EXPECT_TRUE(m_delivery.paths.empty());
    EXPECT_FALSE(fs::exists(m_dir.stateDir() / "X1.tmp"));
}

// A CR in a hand-edited value reached the device verbatim: "SwVer=V\rPassWord=INJECTED".
TEST_F(SingleDeviceUpgradeTest, AValueWithALineBreakIsRefusedAndNothingIsSent) {
    ScopedWorkDir::writeFile("setup.ini",
                             "[X1]\r\nP_Type=X1\r\nSwVer=V\rPassWord=INJECTED\r\nHwVer=Ver.A\r\n"
                             "ServerIP=10.0.0.9\r\nUserName=ftp\r\nPassWord=pw\r\nFileType=1\r\n"
                             "FileName=x1.bin\r\n");
    add("10.0.0.2", "00-11-22-33-44-02");
    const auto outcome = run(UpgradeEntryPoint::DetailDialog, "00-11-22-33-44-02");
    EXPECT_EQ(outcome.end, SingleUpgradeEnd::ConfigurationRefused);
    EXPECT_EQ(m_events,
              (Events{"ping 10.0.0.2 x3",
                      "box The SwVer of product type [X1] in setup.ini holds a line break or "
                      "another control character. Correct it, or save X1 again (Product Type "
                      "Setting, or korvadesk-cli product-type set); nothing was sent."}));
    EXPECT_TRUE(m_delivery.paths.empty());
}

struct PingCountCase {
    const char* name;
    int asked;  // as the batch settings hold it (a hand-edited "999.1.1.1" reads 999)
    int probed;
};

class SingleDeviceUpgradePingCountTest : public SingleDeviceUpgradeTest,
                                         public ::testing::WithParamInterface<PingCountCase> {};

// The Batch Upgrade Setting dialog takes 1 to 5; 999 probed for over a minute.
TEST_P(SingleDeviceUpgradePingCountTest, IsHeldToTheDialogsRange) {
    add("10.0.0.2", "00-11-22-33-44-02");
    run(UpgradeEntryPoint::MainWindow, "00-11-22-33-44-02", GetParam().asked);
    ASSERT_FALSE(m_events.empty());
    EXPECT_EQ(m_events[0], "ping 10.0.0.2 x" + std::to_string(GetParam().probed));
}

INSTANTIATE_TEST_SUITE_P(Counts, SingleDeviceUpgradePingCountTest,
                         ::testing::Values(PingCountCase{"HandEdited999", 999, 5},
                                           PingCountCase{"Six", 6, 5},
                                           PingCountCase{"Five", 5, 5},
                                           PingCountCase{"One", 1, 1},
                                           PingCountCase{"Zero", 0, 1},
                                           PingCountCase{"Negative", -7, 1},
                                           PingCountCase{"Int16Max", 32767, 5}),
                         [](const auto& info) { return TestCaseName(info.param.name); });
