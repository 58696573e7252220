#include "batch/batch_upgrade_job.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app/profile_file.h"
#include "batch/batch_settings.h"
#include "support/batch_fakes.h"
#include "support/test_case_name.h"
#include "support/work_dir_test.h"

namespace {

DeviceInfo Device(const std::string& ip) {
    DeviceInfo d;
    std::strncpy(d.ip_address, ip.c_str(), sizeof d.ip_address - 1);
    std::strncpy(d.product_type, "X1", sizeof d.product_type - 1);
    return d;
}

struct BatchValues {
    std::string mode = "0";
    std::string start = "10.0.0.1";
    std::string end = "10.0.0.9";
    std::string pingCount = "3";
    std::string maxDownloads = "5";
    std::string waitTime = "1";
};

// One run on the test's thread: fakes for the probe, the delivery, the boxes and the list,
// a simulated clock that plays the dialog's timer.
class BatchUpgradeJobTest : public WorkDirTest {
protected:
    void SetUp() override {
        WorkDirTest::SetUp();
        m_table = std::make_shared<DeviceTable>();
        m_ticker = std::make_unique<BatchProgressTicker>(m_control);
        m_clock = std::make_shared<SimulatedBatchClock>(m_events, m_control, m_ticker.get());
    }

    void settings(const BatchValues& v) {
        ProfileFile ini = ProfileFile::SetupIni();
        ini.writeString(kBatchSection, kBatchUpgradeModeKey, v.mode);
        ini.writeString(kBatchSection, kBatchStartIpKey, v.start);
        ini.writeString(kBatchSection, kBatchEndIpKey, v.end);
        ini.writeString(kBatchSection, kBatchPingCountKey, v.pingCount);
        ini.writeString(kBatchSection, kBatchGetVersionKey, "0");
        ini.writeString(kBatchSection, kBatchPingTimeOutKey, "3");
        ini.writeString(kBatchSection, kBatchIsUpgradeKey, "1");
        ini.writeString(kBatchSection, kBatchMaxDownloadNumKey, v.maxDownloads);
        ini.writeString(kBatchSection, kBatchWaitTimeKey, v.waitTime);
    }

    // Discovered devices, each listed with the configuration file "<ip>.tmp".
    void devices(const std::vector<std::string>& ips, bool listed = true) {
        std::string list = std::to_string(listed ? ips.size() : 0) + "\r\n";
        for (const auto& ip : ips) {
            DeviceInfo d = Device(ip);
            m_table->add(d);
            if (listed) list += ip + ",X1," + ip + ".tmp\r\n";
        }
        ScopedWorkDir::writeFile(m_dir.stateDir() / "cfg_file_path.txt", list);
    }
    void listOnly(const std::vector<std::string>& ips) {
        std::string list = std::to_string(ips.size()) + "\r\n";
        for (const auto& ip : ips) list += ip + ",X1," + ip + ".tmp\r\n";
        ScopedWorkDir::writeFile(m_dir.stateDir() / "cfg_file_path.txt", list);
    }

    void run() {
        BatchServices services;
        services.messageBoxes = std::shared_ptr<MessageBoxService>(&m_messages, [](auto*) {});
        services.probe = m_probe;
        services.delivery = m_delivery;
        services.clock = m_clock;
        services.devices = std::make_shared<SharedTableDeviceSource>(m_table);
        services.chosenTargets = m_chosen;
        services.progress = m_sink;
        m_job = std::make_shared<BatchUpgradeJob>(services, m_control, BatchJobFiles::Standard(),
                                                  m_unsendable);
        m_ticker->open();
        EXPECT_EQ(m_job->run(), 0);
        EXPECT_EQ(m_control->finished, 1);
    }

    // The lines and the waits, as the operator sees them. Each wait must last its WaitTime
    // in seconds: ten steps and the tick after the tenth.
    std::vector<std::string> seen(int waitSeconds = 1) const {
        std::vector<std::string> out;
        for (std::string e : m_events.all()) {
            if (e.rfind("wait over after ", 0) == 0) {
                const int ms = std::stoi(e.substr(16));
                EXPECT_GE(ms, waitSeconds * 1000);
                EXPECT_LE(ms, waitSeconds * 1000 + BatchRunControl::kTimerPeriodMs);
                e = "wait over";
            }
            if (e.rfind("line ", 0) == 0 || e.rfind("wait", 0) == 0) out.push_back(e);
        }
        return out;
    }
    std::string log() const { return ScopedWorkDir::readFile(m_dir.stateDir() / "batch.txt"); }

    BatchEvents m_events;
    std::shared_ptr<BatchRunControl> m_control = std::make_shared<BatchRunControl>();
    std::unique_ptr<BatchProgressTicker> m_ticker;
    std::shared_ptr<SimulatedBatchClock> m_clock;
    std::shared_ptr<DeviceTable> m_table;
    std::shared_ptr<FakeBatchProbe> m_probe = std::make_shared<FakeBatchProbe>(m_events);
    std::shared_ptr<FakeBatchDelivery> m_delivery = std::make_shared<FakeBatchDelivery>(m_events);
    std::shared_ptr<RecordingBatchSink> m_sink = std::make_shared<RecordingBatchSink>(m_events);
    std::shared_ptr<BatchUpgradeJob> m_job;
    UnsendableProductTypes m_unsendable;
    std::shared_ptr<BatchDeviceSource> m_chosen;
};

const std::string kOk = "                 Successful.";
const std::string kWait = "wait";
const std::string kWaitOver = "wait over";

TEST_F(BatchUpgradeJobTest, PacingWaitsBeforeTheThirdAndTheFifthNotAfterTheLast) {
    settings({.maxDownloads = "2"});
    devices({"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4", "10.0.0.5"});
    run();
    EXPECT_EQ(seen(),
              (std::vector<std::string>{"line 10.0.0.1                 Successful.",
                                        "line 10.0.0.2                 Successful.", kWait,
                                        kWaitOver, "line 10.0.0.3                 Successful.",
                                        "line 10.0.0.4                 Successful.", kWait,
                                        kWaitOver, "line 10.0.0.5                 Successful."}));
    EXPECT_TRUE(m_messages.texts().empty());
}

TEST_F(BatchUpgradeJobTest, OnlySuccessesCountTowardTheGroup) {
    settings({.maxDownloads = "1"});
    devices({"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.5", "10.0.0.6", "10.0.0.7"});
    listOnly({"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4", "10.0.0.6", "10.0.0.7"});
    m_delivery->codes = {{"10.0.0.2", kUpgradeNoConnection}, {"10.0.0.3", kUpgradeDeliveryFailed}};
    m_probe->silent = {{"10.0.0.4", true}};
    DeviceInfo silent = Device("10.0.0.4");
    m_table->add(silent);
    m_delivery->codes["10.0.0.7"] = kUpgradeVersionRead;
    run();
    EXPECT_EQ(seen(), (std::vector<std::string>{
                          "line 10.0.0.1                 Successful.", kWait, kWaitOver,
                          "line 10.0.0.2                 Connection failed.",
                          "line 10.0.0.3                 Sending failed.",
                          "line 10.0.0.5                 Unidentified.",
                          "line 10.0.0.6                 Successful.", kWait, kWaitOver,
                          "line 10.0.0.7                 Upgrading failed.",
                          "line 10.0.0.4                 Timeout."}));
}

// Every outcome reaches the sink as data (address, code, message) beside its line, and the
// line is the address, exactly 17 spaces and the status word, as the dialog and batch.txt
// have always shown it.
TEST_F(BatchUpgradeJobTest, EachTargetReachesTheSinkAsDataBesideItsLiteralLine) {
    settings({.mode = "1", .start = "10.0.0.1", .end = "10.0.0.7"});
    devices({"10.0.0.1"});
    ScopedWorkDir::writeFile(m_dir.stateDir() / "cfg_file_path.txt",
                             "6\r\n10.0.0.1,X1,X1.tmp\r\n10.0.0.2,X1,X1.tmp\r\n"
                             "10.0.0.3,X1,X1.tmp\r\n10.0.0.5,X1,X1.tmp\r\n"
                             "10.0.0.6,X1,X1.tmp\r\n10.0.0.7,X2,X2.tmp\r\n");
    m_delivery->codes = {{"10.0.0.2", kUpgradeNoConnection},
                         {"10.0.0.3", kUpgradeDeliveryFailed},
                         {"10.0.0.5", kUpgradeVersionRead}};
    m_probe->silent = {{"10.0.0.6", true}};
    m_unsendable = {{"X2", "The FTP password of product type [X2] cannot be read."}};
    run();
    EXPECT_EQ(m_sink->lines(), (std::vector<std::string>{
                                   "10.0.0.1                 Successful.",
                                   "10.0.0.2                 Connection failed.",
                                   "10.0.0.3                 Sending failed.",
                                   "10.0.0.4                 Unidentified.",
                                   "10.0.0.5                 Upgrading failed.",
                                   "10.0.0.6                 Timeout.",
                                   "10.0.0.7                 Password unreadable.",
                               }));
    const std::pair<const char*, const char*> expected[] = {
        {"successful", "Successful."},
        {"connection_failed", "Connection failed."},
        {"sending_failed", "Sending failed."},
        {"unidentified", "Unidentified."},
        {"upgrading_failed", "Upgrading failed."},
        {"timeout", "Timeout."},
        {"password_unreadable", "Password unreadable."},
    };
    const std::vector<BatchTargetResult> results = m_sink->results();
    ASSERT_EQ(results.size(), std::size(expected));
    for (std::size_t i = 0; i < results.size(); ++i) {
        EXPECT_EQ(results[i].address, "10.0.0." + std::to_string(i + 1));
        EXPECT_STREQ(results[i].status(), expected[i].first) << i;
        EXPECT_EQ(results[i].message(), expected[i].second) << i;
        EXPECT_EQ(results[i].successful(), i == 0) << i;
    }
}

TEST_F(BatchUpgradeJobTest, TheLogHoldsEachTargetsLinesInOrder) {
    settings({.mode = "1", .start = "10.0.0.1", .end = "10.0.0.3"});
    devices({"10.0.0.1"});
    listOnly({"10.0.0.1", "10.0.0.3"});
    m_delivery->codes["10.0.0.1"] = kUpgradeNoConnection;
    m_probe->silent = {{"10.0.0.2", true}};
    run();
    EXPECT_EQ(log(),
              "probe 10.0.0.1\n15;\nclient 10.0.0.1\n17;\nagain 3\nUpgrade failed .\n"
              "probe 10.0.0.2\n"
              "probe 10.0.0.3\n15;\nclient 10.0.0.3\n17;\nagain 2\nUpgrade succeefully .\n");
    EXPECT_EQ(m_sink->lines(),
              (std::vector<std::string>{"10.0.0.1                 Connection failed.",
                                        "10.0.0.2                 Timeout.",
                                        "10.0.0.3                 Successful."}));
}

TEST_F(BatchUpgradeJobTest, ARangeAddressThatAnswersButWasNeverDiscoveredIsUnidentified) {
    settings({.mode = "1", .start = "10.0.0.7", .end = "10.0.0.7"});
    devices({"10.0.0.1"});
    run();
    EXPECT_EQ(m_sink->lines(),
              (std::vector<std::string>{"10.0.0.7                 Unidentified."}));
    EXPECT_EQ(log(), "probe 10.0.0.7\n15;\ncan not find config file.\n");
}

// Chosen targets replace what either mode would walk, in their own order, with the same
// lookup, pacing and lines: a discovered device outside the list is sent nothing.
class BatchChosenTargetsTest : public BatchUpgradeJobTest,
                               public ::testing::WithParamInterface<const char*> {};

TEST_P(BatchChosenTargetsTest, TheChosenAddressesAreTheTargetsInTheirOrder) {
    settings({.mode = GetParam(), .start = "10.0.0.1", .end = "10.0.0.9", .maxDownloads = "2"});
    devices({"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4"});
    m_chosen = std::make_shared<AddressListDeviceSource>(
        std::vector<std::string>{"10.0.0.4", "10.0.0.2", "10.0.0.77", "10.0.0.1"});
    run();
    EXPECT_EQ(seen(), (std::vector<std::string>{"line 10.0.0.4                 Successful.",
                                                "line 10.0.0.2                 Successful.", kWait,
                                                kWaitOver,
                                                "line 10.0.0.77                 Unidentified.",
                                                "line 10.0.0.1                 Successful."}));
    EXPECT_EQ(log().find("10.0.0.3"), std::string::npos) << log();
}

INSTANTIATE_TEST_SUITE_P(Modes, BatchChosenTargetsTest, ::testing::Values("0", "1"),
                         [](const auto& info) {
                             return std::string(info.param[0] == '0' ? "ScanResult" : "Range");
                         });

TEST_F(BatchUpgradeJobTest, ARangeEndingAtTheLastAddressEndsAfterIt) {
    settings({.mode = "1", .start = "255.255.255.254", .end = "255.255.255.255"});
    devices({"10.0.0.1"});
    m_probe->silent = {{"255.255.255.254", true}, {"255.255.255.255", true}};
    run();
    EXPECT_EQ(m_sink->lines(),
              (std::vector<std::string>{"255.255.255.254                 Timeout.",
                                        "255.255.255.255                 Timeout."}));
}

TEST_F(BatchUpgradeJobTest, PingPacketZeroProbesNothingAndEveryTargetTimesOut) {
    settings({.pingCount = "0"});
    devices({"10.0.0.1", "10.0.0.2"});
    run();
    EXPECT_EQ(m_sink->lines(), (std::vector<std::string>{"10.0.0.1                 Timeout.",
                                                         "10.0.0.2                 Timeout."}));
    for (const auto& e : m_events.all()) EXPECT_EQ(e.rfind("probe", 0), std::string::npos) << e;
}

TEST_F(BatchUpgradeJobTest, TheRunStartsAfterTheDialogIsReadyAndTwoSecondsHavePassed) {
    settings({});
    devices({"10.0.0.1"});
    std::uint32_t probedAt = 0;
    m_probe->hook = [&](const std::string&) { probedAt = m_clock->now(); };
    run();
    EXPECT_GE(probedAt, kBatchStartPauseMs);
    EXPECT_LT(probedAt, kBatchStartPauseMs + 10);
    EXPECT_EQ(m_probe->silent.size(), 0u);
}

TEST_F(BatchUpgradeJobTest, StopDuringAProbeLetsTheTargetFinishButHidesItsLine) {
    settings({});
    devices({"10.0.0.1", "10.0.0.2", "10.0.0.3"});
    m_probe->hook = [&](const std::string& t) {
        if (t == "10.0.0.2") m_ticker->pressStop();
    };
    run();
    EXPECT_EQ(m_sink->lines(), (std::vector<std::string>{"10.0.0.1                 Successful."}));
    const auto events = m_events.all();
    EXPECT_NE(std::find(events.begin(), events.end(), "deliver 10.0.0.2 10.0.0.2.tmp"),
              events.end());
    EXPECT_EQ(std::find(events.begin(), events.end(), "probe 10.0.0.3 x3"), events.end());
}

TEST_F(BatchUpgradeJobTest, PauseDuringAHandOffShowsItsLineOnlyAfterContinue) {
    settings({});
    devices({"10.0.0.1", "10.0.0.2"});
    m_delivery->hook = [&](const std::string& t) {
        if (t != "10.0.0.1") return;
        m_ticker->pressPause();
        m_clock->at(m_clock->now() + 700, [&] {
            m_events.add("continue");
            m_ticker->pressPause();
        });
    };
    run();
    const auto events = m_events.all();
    const auto resumed = std::find(events.begin(), events.end(), "continue");
    const auto line =
        std::find(events.begin(), events.end(), "line 10.0.0.1                 Successful.");
    ASSERT_NE(resumed, events.end());
    EXPECT_LT(resumed, line);
    EXPECT_EQ(m_sink->lines().size(), 2u);
}

TEST_F(BatchUpgradeJobTest, StopDuringAWaitLetsItRunItsLengthAndHandsNothingOffAfter) {
    settings({.maxDownloads = "1", .waitTime = "2"});
    devices({"10.0.0.1", "10.0.0.2"});
    m_delivery->hook = [&](const std::string&) {
        m_clock->at(m_clock->now() + 500, [&] { m_ticker->pressStop(); });
    };
    run();
    EXPECT_EQ(seen(2), (std::vector<std::string>{"line 10.0.0.1                 Successful.", kWait,
                                                 kWaitOver}));
    const auto events = m_events.all();
    EXPECT_EQ(std::find(events.begin(), events.end(), "probe 10.0.0.2 x3"), events.end());
}

TEST_F(BatchUpgradeJobTest, PauseDuringAWaitLetsItRunItsLengthThenHolds) {
    settings({.maxDownloads = "1", .waitTime = "2"});
    devices({"10.0.0.1", "10.0.0.2"});
    m_delivery->hook = [&](const std::string& t) {
        if (t != "10.0.0.1") return;
        m_clock->at(m_clock->now() + 500, [&] { m_ticker->pressPause(); });
        m_clock->at(m_clock->now() + 4000, [&] {
            m_events.add("continue");
            m_ticker->pressPause();
        });
    };
    run();
    EXPECT_EQ(seen(2),
              (std::vector<std::string>{"line 10.0.0.1                 Successful.", kWait,
                                        kWaitOver, "line 10.0.0.2                 Successful."}));
    const auto events = m_events.all();
    const auto over = std::find_if(events.begin(), events.end(), [](const std::string& e) {
        return e.rfind("wait over", 0) == 0;
    });
    const auto resumed = std::find(events.begin(), events.end(), "continue");
    const auto probe = std::find(events.begin(), events.end(), "probe 10.0.0.2 x3");
    ASSERT_NE(over, events.end());
    EXPECT_LT(over, resumed);
    EXPECT_LT(resumed, probe);
}

TEST_F(BatchUpgradeJobTest, AnEmptyAddressEndsTheLoopAndKeepsTheLinesShown) {
    settings({});
    devices({"10.0.0.1"});
    DeviceInfo empty = Device("");
    m_table->add(empty);
    DeviceInfo after = Device("10.0.0.3");
    m_table->add(after);
    run();
    EXPECT_EQ(m_sink->lines(), (std::vector<std::string>{"10.0.0.1                 Successful."}));
    EXPECT_EQ(m_messages.texts(), (std::vector<std::string>{"IP Address is empty."}));
}

// setup.ini edited by hand: neither a division by zero nor an endless wait; both take 1.
TEST_F(BatchUpgradeJobTest, GroupAndWaitBelowOneTakeOne) {
    settings({.maxDownloads = "0", .waitTime = "-4"});
    devices({"10.0.0.1", "10.0.0.2"});
    run();
    EXPECT_EQ(seen(),
              (std::vector<std::string>{"line 10.0.0.1                 Successful.", kWait,
                                        kWaitOver, "line 10.0.0.2                 Successful."}));
    EXPECT_EQ(m_job->settings().MaxDownLoadNum, 1);
    EXPECT_EQ(m_job->settings().WaitTime, 1);
}

TEST_F(BatchUpgradeJobTest, NoRecordBeyondTheThreeHundredthIsDropped) {
    settings({.pingCount = "1", .maxDownloads = "400"});
    std::vector<std::string> ips;
    for (int i = 1; i <= 302; ++i)
        ips.push_back("10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256));
    devices(ips);
    run();
    EXPECT_EQ(m_job->recordCount(), 302);
    const auto lines = m_sink->lines();
    ASSERT_EQ(lines.size(), 302u);
    EXPECT_EQ(lines.back(), ips.back() + kOk);
}

// A product type whose password cannot be read here: its target's line says so, nothing is
// handed to it, and it does not count toward the group. It was sent "PassWord=error", and
// counted as a success.
TEST_F(BatchUpgradeJobTest, AnUnreadablePasswordGetsItsOwnLineIsSentNothingAndDoesNotCount) {
    settings({.maxDownloads = "1"});
    devices({"10.0.0.1", "10.0.0.2", "10.0.0.3"}, false);
    ScopedWorkDir::writeFile(
        m_dir.stateDir() / "cfg_file_path.txt",
        "3\r\n10.0.0.1,X1,X1.tmp\r\n10.0.0.2,X2,X2.tmp\r\n10.0.0.3,X1,X1.tmp\r\n");
    m_unsendable = {{"X2", "The FTP password of product type [X2] cannot be read: why. Enter it."}};
    run();
    EXPECT_EQ(seen(), (std::vector<std::string>{
                          "line 10.0.0.1                 Successful.", kWait, kWaitOver,
                          "line 10.0.0.2                 Password unreadable.",
                          "line 10.0.0.3                 Successful."}));
    const auto events = m_events.all();
    EXPECT_EQ(
        std::count_if(events.begin(), events.end(),
                      [](const std::string& e) { return e.rfind("deliver 10.0.0.2", 0) == 0; }),
        0);
    EXPECT_NE(log().find("probe 10.0.0.2\n15;\nThe FTP password of product type [X2] cannot be "
                         "read: why. Enter it.\nprobe 10.0.0.3"),
              std::string::npos)
        << log();
    EXPECT_TRUE(m_messages.texts().empty());
}

// setup.ini edited by hand: a "Ping Count" of "999.1.1.1" probed each target 999 times.
TEST_F(BatchUpgradeJobTest, AHandEditedPingCountIsHeldToTheDialogsMost) {
    settings({.pingCount = "999.1.1.1"});
    devices({"10.0.0.1"});
    run();
    const auto events = m_events.all();
    EXPECT_NE(std::find(events.begin(), events.end(), "probe 10.0.0.1 x5"), events.end());
    EXPECT_EQ(m_job->settings().PingPacket, 5);
}

TEST_F(BatchUpgradeJobTest, AHandEditedGroupIsHeldToTheDialogsMost) {
    settings({.maxDownloads = "999"});
    std::vector<std::string> ips;
    for (int i = 1; i <= 12; ++i) ips.push_back("10.0.0." + std::to_string(i));
    devices(ips);
    run();
    std::vector<std::string> expected;
    for (int i = 1; i <= 12; ++i) {
        if (i == 11) {
            expected.push_back(kWait);
            expected.push_back(kWaitOver);
        }
        expected.push_back("line 10.0.0." + std::to_string(i) + kOk);
    }
    EXPECT_EQ(seen(), expected);
    EXPECT_EQ(m_job->settings().MaxDownLoadNum, 10);
}

TEST_F(BatchUpgradeJobTest, AHandEditedWaitIsHeldToTheDialogsLongest) {
    settings({.maxDownloads = "1", .waitTime = "100000"});
    devices({"10.0.0.1", "10.0.0.2"});
    run();
    EXPECT_EQ(m_job->settings().WaitTime, 120);
    EXPECT_EQ(seen(120),
              (std::vector<std::string>{"line 10.0.0.1                 Successful.", kWait,
                                        kWaitOver, "line 10.0.0.2                 Successful."}));
}

struct JobFailure {
    std::string name;
    BatchValues values;
    std::string message;
};

class BatchJobFailureTest : public BatchUpgradeJobTest,
                            public ::testing::WithParamInterface<JobFailure> {};

TEST_P(BatchJobFailureTest, ShowsItsMessageEndsTheRunAndOffersClose) {
    settings(GetParam().values);
    devices({"10.0.0.1"});
    run();
    EXPECT_EQ(m_messages.texts(), (std::vector<std::string>{GetParam().message}));
    EXPECT_TRUE(m_sink->lines().empty());
    m_ticker->tick();
    EXPECT_TRUE(m_ticker->closeEnabled());
    EXPECT_FALSE(m_ticker->stopEnabled());
}

INSTANTIATE_TEST_SUITE_P(
    Failures, BatchJobFailureTest,
    ::testing::Values(
        JobFailure{"ScanResultStillNeedsARange", {.start = "error"}, "Read configuration Error."},
        JobFailure{
            "ReversedRange", {.start = "10.0.0.2", .end = "10.0.0.1"}, "Read configuration Error."},
        JobFailure{"RangeOfTwoToTheThirtyOne",
                   {.start = "0.0.0.1", .end = "128.0.0.1"},
                   "IP Range is error."},
        JobFailure{"WholeSpace",
                   {.mode = "1", .start = "0.0.0.0", .end = "255.255.255.255"},
                   "IP Range is error."}),
    [](const auto& info) { return TestCaseName(info.param.name); });

TEST_F(BatchUpgradeJobTest, AParseFailureLeavesItsDiagnosticsInTheLog) {
    settings({.start = "10.0.0.256"});
    devices({"10.0.0.1"});
    run();
    EXPECT_EQ(log(), "\n Error: Configurationg file: StartIP=" +
                         BatchJobParseFailureText(BatchJobFilePath()));
}

TEST_F(BatchUpgradeJobTest, StopBeforeTheStartPauseEndsEndsTheRunWithoutALog) {
    settings({});
    devices({"10.0.0.1"});
    m_clock->at(1000, [&] { m_ticker->pressStop(); });
    run();
    EXPECT_TRUE(m_events.all().empty());
    EXPECT_FALSE(std::filesystem::exists(m_dir.stateDir() / "batch.txt"));
}

// A log linked to a file elsewhere was written through the link (0644 and followed): the
// link is replaced by an owner-only log and the other file is kept as it was.
TEST_F(BatchUpgradeJobTest, ALogLinkedElsewhereIsReplacedNotFollowed) {
    namespace fs = std::filesystem;
    const fs::path victim = m_dir.root() / "elsewhere.txt";
    ScopedWorkDir::writeFile(victim, "precious");
    const fs::path logPath = m_dir.stateDir() / "batch.txt";
    fs::create_symlink(victim, logPath);
    settings({.mode = "1", .start = "10.0.0.1", .end = "10.0.0.1"});
    devices({"10.0.0.1"});
    run();
    EXPECT_EQ(ScopedWorkDir::readFile(victim), "precious");
    ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(logPath)));
    struct stat st {};
    ASSERT_EQ(::lstat(logPath.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_NE(log().find("probe 10.0.0.1\n"), std::string::npos) << log();
}

struct TargetCountCase {
    const char* name;
    BatchValues values;
    int upgradeMode;  // as the run tells it, -1 when it never reached its targets
    std::int64_t rangeTargets;
};

class BatchUpgradeJobTargetCountTest : public BatchUpgradeJobTest,
                                       public ::testing::WithParamInterface<TargetCountCase> {};

// What a progress count reads of the run: the mode it walks and the size of its range.
TEST_P(BatchUpgradeJobTargetCountTest, TheRunTellsWhatItWalks) {
    const TargetCountCase& c = GetParam();
    settings(c.values);
    devices({"10.0.0.1", "10.0.0.2"});
    EXPECT_EQ(m_control->upgradeMode, -1);
    run();
    EXPECT_EQ(m_control->upgradeMode, c.upgradeMode);
    EXPECT_EQ(m_control->rangeTargets, c.rangeTargets);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BatchUpgradeJobTargetCountTest,
    ::testing::Values(TargetCountCase{"ScanResult", {.mode = "0"}, 0, 9},
                      TargetCountCase{"Range", {.mode = "1", .end = "10.0.1.4"}, 1, 260},
                      TargetCountCase{"RangeOfOne", {.mode = "1", .end = "10.0.0.1"}, 1, 1},
                      // The job file does not parse: no target is ever walked.
                      TargetCountCase{"ReversedRange",
                                      {.mode = "1", .start = "10.0.0.9", .end = "10.0.0.1"},
                                      -1,
                                      0}),
    [](const auto& info) { return TestCaseName(info.param.name); });

}  // namespace
