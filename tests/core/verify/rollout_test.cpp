/*
 * Runs rollouts over fake delivery, probe and devices and checks whom they reach, why they end and
 * what is recorded. run() writes the target list, attaches a Rollout to the batch services and
 * lets a BatchUpgradeJob work through the list on the test's thread, while verification asks the
 * devices on another. The two meet in the Rollout's rows, which the tests read back along with the
 * deliveries noted in m_events. The last test stands apart: it asks scripted devices whether
 * another one now answers from a target's address.
 */
#include "verify/rollout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "app/address.h"
#include "app/profile_file.h"
#include "batch/batch_progress_ticker.h"
#include "batch/batch_settings.h"
#include "inventory/fleet_recorder.h"
#include "inventory/fleet_store.h"
#include "support/batch_fakes.h"
#include "support/verify_fakes.h"
#include "support/work_dir_test.h"
#include "upgrade/product_type_table.h"

namespace {

// 10.0.0.2 stays on V0 (AnsweringDevices); every other address comes back on V1. Without a
// MAC, as those devices answer: followed by address.
DeviceInfo Device(const std::string& ip) {
    DeviceInfo d;
    std::strncpy(d.ip_address, ip.c_str(), sizeof d.ip_address - 1);
    std::strncpy(d.product_type, "X1", sizeof d.product_type - 1);
    std::strncpy(d.sw_version, "V0", sizeof d.sw_version - 1);
    return d;
}

// One rollout on the test's thread over the fakes, its verification on a thread of its own
// against devices that answer at once.
class RolloutTest : public WorkDirTest {
protected:
    void SetUp() override {
        WorkDirTest::SetUp();
        ProfileFile ini = ProfileFile::SetupIni();
        ini.writeString(kBatchSection, kBatchUpgradeModeKey, "0");
        ini.writeString(kBatchSection, kBatchStartIpKey, "10.0.0.1");
        ini.writeString(kBatchSection, kBatchEndIpKey, "10.0.0.9");
        // What the section holds is not what the rollout runs with.
        ini.writeString(kBatchSection, kBatchPingCountKey, "0");
        ini.writeString(kBatchSection, kBatchPingTimeOutKey, "3");
        ini.writeString(kBatchSection, kBatchIsUpgradeKey, "1");
        ini.writeString(kBatchSection, kBatchMaxDownloadNumKey, "1");
        ini.writeString(kBatchSection, kBatchWaitTimeKey, "120");
        // V1 is the version a device has to report to count as upgraded; Device() starts its
        // targets on V0.
        ASSERT_TRUE(ProductTypeTable(ini).writeEntry("X1", "V1", "10.0.0.250", "fw", "pw", "f"));
    }

    void run(const std::vector<std::string>& ips, int canary, int maxFailures) {
        std::string list = std::to_string(ips.size()) + "\r\n";
        std::vector<DeviceInfo> targets;
        for (const std::string& ip : ips) {
            list += ip + ",X1," + ip + ".tmp\r\n";
            targets.push_back(Device(ip));
        }
        ScopedWorkDir::writeFile(m_dir.stateDir() / "cfg_file_path.txt", list);
        RolloutOptions options;
        options.canary = canary;
        options.maxFailures = maxFailures;
        options.verify.periodMs = 50;
        options.verify.deadlineMs = 400;
        // One echo, then 10 for both the group size and the wait in seconds. These differ from the
        // section's 0, 1 and 120, so a test can tell which were used.
        options.pacing = {1, 10, 10};
        m_rollout = std::make_unique<Rollout>(targets, ProductTypeTable(ProfileFile::SetupIni()),
                                              options, m_clock);
        m_rollout->startVerification(m_devices);

        BatchServices services;
        // The empty deleter lends out m_messages, which the fixture owns; a plain shared_ptr would
        // delete it.
        services.messageBoxes = std::shared_ptr<MessageBoxService>(&m_messages, [](auto*) {});
        services.probe = m_probe;
        services.delivery = m_delivery;
        services.clock = m_clock;
        services.devices =
            std::make_shared<SharedTableDeviceSource>(std::make_shared<DeviceTable>());
        m_rollout->attach(services, m_control, m_sink);
        // The job is given the services and m_control when it is built, so the rollout is attached
        // to both beforehand.
        auto job =
            std::make_shared<BatchUpgradeJob>(services, m_control, BatchJobFiles::Standard());
        BatchProgressTicker ticker(m_control);
        ticker.open();
        // Blocks until the job is through. It returns 0 even when the rollout stopped it early, so
        // the tests read the reason from end().
        EXPECT_EQ(job->run(), 0);
        m_rollout->runEnded(false);
        // Verdicts may still be on their way after the last delivery. The bound makes a
        // verification that hangs fail the assertion below instead of blocking the test run.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!m_rollout->verificationEnded() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_TRUE(m_rollout->verificationEnded());
    }
    std::vector<std::string> delivered() const {
        std::vector<std::string> out;
        for (const std::string& e : m_events.all())
            if (e.rfind("deliver ", 0) == 0) out.push_back(e.substr(8, e.find(' ', 8) - 8));
        return out;
    }
    std::vector<std::string> verdicts() const {
        std::vector<std::string> out;
        // A row without a result, not sent or still awaited, gives "-", so a call in the middle of
        // a run shows how far verification is.
        for (const RolloutRow& row : m_rollout->rows())
            out.push_back(row.result ? std::string(UpgradeVerdictName(row.result->verdict))
                                     : std::string("-"));
        return out;
    }

    // Declared before the fakes because members are built in this order and the probe, delivery
    // and sink are given it. delivered() reads back what the delivery noted here.
    BatchEvents m_events;
    std::shared_ptr<BatchRunControl> m_control = std::make_shared<BatchRunControl>();
    std::shared_ptr<FromZeroClock> m_clock = std::make_shared<FromZeroClock>();
    std::shared_ptr<AnsweringDevices> m_devices = std::make_shared<AnsweringDevices>();
    std::shared_ptr<FakeBatchProbe> m_probe = std::make_shared<FakeBatchProbe>(m_events);
    std::shared_ptr<FakeBatchDelivery> m_delivery = std::make_shared<FakeBatchDelivery>(m_events);
    std::shared_ptr<RecordingBatchSink> m_sink = std::make_shared<RecordingBatchSink>(m_events);
    std::unique_ptr<Rollout> m_rollout;
};

TEST_F(RolloutTest, ACanaryThatIsNotUpgradedSendsNothingPastIt) {
    run({"10.0.0.3", "10.0.0.2", "10.0.0.4", "10.0.0.5"}, 2, 3);
    EXPECT_EQ(delivered(), (std::vector<std::string>{"10.0.0.3", "10.0.0.2"}));
    EXPECT_EQ(m_rollout->end(), RolloutEnd::Canary);
    EXPECT_EQ(verdicts(), (std::vector<std::string>{"upgraded", "unchanged", "-", "-"}));
    const RolloutCounts counts = m_rollout->counts();
    EXPECT_EQ(counts.upgraded, 1u);
    EXPECT_EQ(counts.failed, 1u);
    EXPECT_EQ(counts.notSent, 2u);
    EXPECT_EQ(counts.awaited, 0u);
}

// The canary's verdicts come before anything is handed to the targets behind it.
TEST_F(RolloutTest, AnUpgradedCanaryLetsTheRestFollowItsVerdicts) {
    std::vector<std::string> seenAtThird;
    // Called as a target is delivered, so this catches the verdicts at the moment the first target
    // behind the canary is handed over. Had the run not waited, the first two could still read
    // "-".
    m_delivery->hook = [&](const std::string& ip) {
        if (ip == "10.0.0.5") seenAtThird = verdicts();
    };
    run({"10.0.0.3", "10.0.0.4", "10.0.0.5"}, 2, 3);
    EXPECT_EQ(delivered(), (std::vector<std::string>{"10.0.0.3", "10.0.0.4", "10.0.0.5"}));
    EXPECT_EQ(seenAtThird, (std::vector<std::string>{"upgraded", "upgraded", "-"}));
    EXPECT_EQ(m_rollout->end(), RolloutEnd::Completed);
    EXPECT_EQ(verdicts(), (std::vector<std::string>{"upgraded", "upgraded", "upgraded"}));
    // This run's pacing, not the section's: one echo each (the section's 0 would send none
    // and read "Timeout."), and one group of ten (the section's 1 would wait 120 s).
    for (const std::string& line : m_sink->lines())
        EXPECT_NE(line.find("Successful."), std::string::npos) << line;
    const std::string job = ScopedWorkDir::readFile(m_dir.stateDir() / "up.tmp");
    EXPECT_NE(job.find("PingPacket=1\r\n"), std::string::npos) << job;
    EXPECT_NE(job.find("MaxDownLoadNum=10\r\n"), std::string::npos) << job;
    EXPECT_NE(job.find("WaitTime=10\r\n"), std::string::npos) << job;
    const ProfileFile ini = ProfileFile::SetupIni();
    // The section must stay as it was written: the rollout's pacing is not stored there. The
    // default of -1 tells a missing key from these values.
    EXPECT_EQ(ini.readInt(kBatchSection, kBatchPingCountKey, -1), 0);
    EXPECT_EQ(ini.readInt(kBatchSection, kBatchMaxDownloadNumKey, -1), 1);
}

TEST_F(RolloutTest, TheSafetyStopEndsTheRunAtNFailuresInARow) {
    m_delivery->codes = {{"10.0.0.4", kUpgradeNoConnection}, {"10.0.0.6", kUpgradeNoConnection},
                         {"10.0.0.7", kUpgradeNoConnection}};
    run({"10.0.0.3", "10.0.0.4", "10.0.0.5", "10.0.0.6", "10.0.0.7", "10.0.0.8"}, 0, 2);
    // One failure between successes does not stop it; the second of two in a row does.
    EXPECT_EQ(delivered(), (std::vector<std::string>{"10.0.0.3", "10.0.0.4", "10.0.0.5",
                                                     "10.0.0.6", "10.0.0.7"}));
    EXPECT_EQ(m_rollout->end(), RolloutEnd::Failures);
    // A target whose delivery failed reads not-verified, and not unchanged as for a device that
    // was sent the upgrade and kept its old version.
    EXPECT_EQ(verdicts(), (std::vector<std::string>{"upgraded", "not-verified", "upgraded",
                                                    "not-verified", "not-verified", "-"}));
    EXPECT_EQ(m_rollout->counts().notSent, 1u);
}

// Recorded: every target with its line, status and verdict, the one not sent as such, and
// the devices that answered with the version they answered.
TEST_F(RolloutTest, TheRecordHoldsEveryTargetAndTheVersionsVerificationSaw) {
    run({"10.0.0.3", "10.0.0.2", "10.0.0.4"}, 2, 3);
    const std::string path = (m_dir.root() / "fleet.db").string();
    FleetStore::Opened opened = FleetStore::Open({path});
    ASSERT_TRUE(opened.store) << opened.message;
    std::shared_ptr<FleetStore> store = std::move(opened.store);
    {
        FleetRecorder recorder(store, {});
        RunStart start;
        start.kind = RunKind::Rollout;
        const std::int64_t run = recorder.beginRun(start);
        m_rollout->record(recorder, run);
        recorder.endRun(run, 1);
        // The records are flushed, and the recorder is gone with the block, before the store is
        // read below.
        recorder.flush();
    }
    const std::vector<StoredRun> runs = store->runs("", 0);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].started.kind, RunKind::Rollout);
    const std::optional<StoredRun> run = store->run(runs[0].id);
    ASSERT_TRUE(run);
    std::map<std::string, RunTarget> targets;
    for (const RunTarget& t : run->targets) targets[t.address] = t;
    // Has to come before the lookups: operator[] would add an empty target for a missing address,
    // and its empty verdict would pass as that of a target not sent.
    ASSERT_EQ(targets.size(), 3u);
    EXPECT_EQ(targets["10.0.0.3"].status, "successful");
    EXPECT_EQ(targets["10.0.0.3"].verdict, "upgraded");
    EXPECT_EQ(targets["10.0.0.3"].versionBefore, "V0");
    EXPECT_EQ(targets["10.0.0.3"].versionAfter, "V1");
    EXPECT_EQ(targets["10.0.0.2"].verdict, "unchanged");
    EXPECT_EQ(targets["10.0.0.4"].status, "not_sent");
    EXPECT_EQ(targets["10.0.0.4"].line, "");
    EXPECT_EQ(targets["10.0.0.4"].verdict, "");
    // The upgraded device is on V1 in the store now; the one not sent was never seen there.
    const std::optional<StoredDevice> upgraded = store->device("10.0.0.3");
    ASSERT_TRUE(upgraded);
    EXPECT_STREQ(upgraded->identity.sw_version, "V1");
    EXPECT_FALSE(store->device("10.0.0.4"));
}

}  // namespace

namespace {

// Each address answers once with the MAC the test gives it; others stay silent.
class ScriptedAnswers final : public VerifyTransport {
public:
    void ask(std::uint32_t address) override {
        const auto found = macAt.find(NumberToAddress(address));
        if (found != macAt.end()) m_replies.push_back({address, found->second, "V0", 5});
    }
    void askBroadcast() override {}
    void receive(std::uint32_t waitMs, std::span<const int>,
                 std::vector<VerifyReply>& replies) override {
        // With nothing queued this sleeps at most 10 ms and no longer than waitMs, so that a
        // caller asking in a loop neither spins nor overruns its own deadline by much.
        if (m_replies.empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min(waitMs, 10u)));
        replies.insert(replies.end(), m_replies.begin(), m_replies.end());
        // Cleared so that one ask gives one reply, however often receive() is called afterwards.
        m_replies.clear();
    }
    std::map<std::string, std::string> macAt;

private:
    std::vector<VerifyReply> m_replies;
};

DeviceInfo Known(const std::string& ip, const std::string& mac) {
    DeviceInfo d = Device(ip);
    std::strncpy(d.mac_address, mac.c_str(), sizeof d.mac_address - 1);
    return d;
}

TEST(OthersAnsweringAtTest, NamesAnotherDevicesMacWhereItAnswersFromATargetsAddress) {
    ScriptedAnswers devices;
    devices.macAt = {{"10.0.0.2", "00-1A-2B-00-00-02"},
                     {"10.0.0.3", "00-1A-2B-00-00-99"},
                     {"10.0.0.5", "00-1A-2B-00-00-55"}};
    const std::vector<DeviceInfo> targets = {
        Known("10.0.0.2", "00:1a:2b:00:00:02"),  // itself, written another way
        Known("10.0.0.3", "00-1A-2B-00-00-03"),  // another device there now
        Known("10.0.0.4", "00-1A-2B-00-00-04"),  // silent: the run's probe decides
        Known("10.0.0.5", ""),                   // known by its address only
    };
    const auto start = std::chrono::steady_clock::now();
    // One entry per target, in the same order, empty where no other device was found. The second
    // names the MAC that answered, ending in 99 in place of 03. The first matches because letter
    // case and separators do not count, and the last has no MAC to compare with.
    EXPECT_EQ(OthersAnsweringAt(devices, targets, 300),
              (std::vector<std::string>{"", "00-1A-2B-00-00-99", "", ""}));
    // The silent one keeps it waiting to the end, and no longer.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

}  // namespace
