#include "batch/batch_upgrade_command.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>
#include <string>
#include <vector>

#include "app/address.h"
#include "app/profile_file.h"
#include "batch/batch_progress_ticker.h"
#include "batch/batch_settings.h"
#include "support/batch_fakes.h"
#include "support/work_dir_test.h"
#include "upgrade/product_type_table.h"

namespace {

using namespace std::chrono_literals;

const ProductTypeTable kTypes{ProfileFile::SetupIni()};

DeviceInfo Device(const std::string& ip, const std::string& type = "X1") {
    DeviceInfo d;
    std::strncpy(d.ip_address, ip.c_str(), sizeof d.ip_address - 1);
    std::strncpy(d.product_type, type.c_str(), sizeof d.product_type - 1);
    return d;
}

// The command on its real worker thread, with fakes; the test plays the window.
class BatchUpgradeCommandTest : public WorkDirTest {
protected:
    void SetUp() override {
        WorkDirTest::SetUp();
        ASSERT_TRUE(ProductTypeTable(ProfileFile::SetupIni())
                        .writeEntry("X1", "V1", "10.0.0.9", "u", "p", "f"));
        LoadBatchSettings(ProfileFile::SetupIni());  // the defaults: MaxDownloadNum 5, WaitTime 30
        ProfileFile::SetupIni().writeString(kBatchSection, kBatchMaxDownloadNumKey, "1");
        for (const char* ip : {"10.0.0.1", "10.0.0.2"}) {
            DeviceInfo d = Device(ip);
            table->add(d);
        }
    }

    bool prepare() {
        const auto devices = table->snapshot();
        return command.prepare(AddressToNumber("10.0.0.1"), AddressToNumber("10.0.0.2"), devices,
                               m_messages, kTypes, ConfigPathListPath());
    }

    struct Run {
        std::shared_ptr<BatchUpgradeJob> job;
        std::shared_ptr<RecordingBatchSink> sink;
        std::shared_ptr<FakeBatchProbe> probe;
    };
    Run start(BatchEvents& events, std::function<void(const std::string&)> probeHook = {}) {
        Run run;
        run.sink = std::make_shared<RecordingBatchSink>(events);
        run.probe = std::make_shared<FakeBatchProbe>(events);
        run.probe->hook = std::move(probeHook);
        BatchServices services;
        services.messageBoxes = std::shared_ptr<MessageBoxService>(&m_messages, [](auto*) {});
        services.probe = run.probe;
        services.delivery = std::make_shared<FakeBatchDelivery>(events);
        services.clock = clock;
        services.devices = std::make_shared<SharedTableDeviceSource>(table);
        services.progress = run.sink;
        auto control = std::make_shared<BatchRunControl>();
        control->ready = 1;  // the dialog is up
        run.job = command.start(services, control, BatchJobFiles::Standard());
        return run;
    }

    BatchEvents events;
    std::shared_ptr<FastBatchClock> clock = std::make_shared<FastBatchClock>(&events);
    std::shared_ptr<DeviceTable> table = std::make_shared<DeviceTable>();
    BatchUpgradeCommand command{clock};
};

TEST_F(BatchUpgradeCommandTest, PausesThenChecksTheRangeAndTheDevicesInThatOrder) {
    const auto devices = table->snapshot();
    EXPECT_FALSE(command.prepare(0, AddressToNumber("10.0.0.2"), devices, m_messages, kTypes,
                                 ConfigPathListPath()));
    EXPECT_FALSE(command.prepare(AddressToNumber("10.0.0.1"), 0, {}, m_messages, kTypes,
                                 ConfigPathListPath()));
    EXPECT_FALSE(command.prepare(AddressToNumber("10.0.0.1"), AddressToNumber("10.0.0.1"), {},
                                 m_messages, kTypes, ConfigPathListPath()));
    EXPECT_EQ(m_messages.texts(),
              (std::vector<std::string>{"Please Set correct batch IP address Range.",
                                        "Please Set correct batch IP address Range.",
                                        "Please Discover the Devices first."}));
    EXPECT_EQ(events.all(), (std::vector<std::string>{"sleep 1500", "sleep 1500", "sleep 1500"}));
    EXPECT_FALSE(std::filesystem::exists(m_dir.stateDir() / "cfg_file_path.txt"));
}

TEST_F(BatchUpgradeCommandTest, AProductTypeWithoutSettingsStartsNoRun) {
    DeviceInfo unknown = Device("10.0.0.3", "Z9");
    table->add(unknown);
    EXPECT_FALSE(prepare());
    EXPECT_EQ(m_messages.texts(), (std::vector<std::string>{"Please add Product Style: [Z9]"}));
    EXPECT_FALSE(std::filesystem::exists(m_dir.stateDir() / "cfg_file_path.txt"));
    EXPECT_FALSE(command.running());
}

TEST_F(BatchUpgradeCommandTest, ARunHandsEveryDeviceItsConfiguration) {
    ASSERT_TRUE(prepare());
    Run run = start(events);
    // The test's thread plays the dialog's timer (the wait of MaxDownloadNum 1).
    BatchProgressTicker ticker(run.job->sharedControl());
    while (!run.job->waitEnded(1ms)) ticker.tick();
    EXPECT_FALSE(command.running());
    const std::string ok = kBatchSuccessful;
    EXPECT_EQ(run.sink->lines(), (std::vector<std::string>{"10.0.0.1" + ok, "10.0.0.2" + ok}));
    const std::string list = ScopedWorkDir::readFile(m_dir.stateDir() / "cfg_file_path.txt");
    EXPECT_EQ(list.substr(0, 3), "2\r\n");
}

// X2's password was saved under another working directory, so its key is not this one.
TEST_F(BatchUpgradeCommandTest, ADeviceWhosePasswordCannotBeReadIsSentNothing) {
    const std::string state = std::getenv("XDG_STATE_HOME");
    ::setenv("XDG_STATE_HOME", (m_dir.root() / "other").c_str(), 1);
    ASSERT_TRUE(ProductTypeTable(ProfileFile::SetupIni())
                    .writeEntry("X2", "V1", "10.0.0.9", "u", "p", "f"));
    ::setenv("XDG_STATE_HOME", state.c_str(), 1);
    DeviceInfo lost = Device("10.0.0.3", "X2");
    table->add(lost);
    ASSERT_TRUE(prepare());
    EXPECT_TRUE(m_messages.texts().empty());
    EXPECT_FALSE(std::filesystem::exists(m_dir.stateDir() / "X2.tmp"));
    Run run = start(events);
    BatchProgressTicker ticker(run.job->sharedControl());
    while (!run.job->waitEnded(1ms)) ticker.tick();
    const std::string ok = kBatchSuccessful;
    EXPECT_EQ(run.sink->lines(),
              (std::vector<std::string>{"10.0.0.1" + ok, "10.0.0.2" + ok,
                                        "10.0.0.3" + std::string(kBatchPasswordUnreadable)}));
    for (const std::string& e : events.all())
        EXPECT_EQ(e.rfind("deliver 10.0.0.3", 0), std::string::npos) << e;
    const std::string log = ScopedWorkDir::readFile(m_dir.stateDir() / "batch.txt");
    EXPECT_NE(log.find("The FTP password of product type [X2] cannot be read"), std::string::npos)
        << log;
}

// A hand edit that would add lines to the device's file ends the command, as a product type
// without settings does: nothing is sent to any device.
TEST_F(BatchUpgradeCommandTest, AValueWithALineBreakStartsNoRun) {
    ProfileFile ini = ProfileFile::SetupIni();
    ASSERT_TRUE(ini.writeString("X3", "P_Type", "X3"));
    ScopedWorkDir::writeFile(
        "setup.ini", ScopedWorkDir::readFile("setup.ini") + "[X4]\nP_Type=X4\nSwVer=V\r1\n");
    DeviceInfo fine = Device("10.0.0.3", "X3");
    table->add(fine);
    DeviceInfo broken = Device("10.0.0.4", "X4");
    table->add(broken);
    EXPECT_FALSE(prepare());
    EXPECT_EQ(m_messages.texts(),
              (std::vector<std::string>{
                  "The SwVer of product type [X4] in setup.ini holds a line break or another "
                  "control character. Correct it, or save X4 again (Product Type Setting, or "
                  "korvadesk-cli product-type set); nothing was sent."}));
    EXPECT_FALSE(std::filesystem::exists(m_dir.stateDir() / "cfg_file_path.txt"));
    EXPECT_FALSE(std::filesystem::exists(m_dir.stateDir() / "X4.tmp"));
    EXPECT_FALSE(command.running());
}

// A second Batch Upgrade while the first worker is inside a probe: that worker is told to
// stop and not waited for; it finishes its probe, shows nothing more and ends by itself.
TEST_F(BatchUpgradeCommandTest, ASecondCommandStopsTheFirstWorkerWithoutWaitingForIt) {
    std::promise<void> release;
    auto released = release.get_future().share();
    std::promise<void> entered;
    BatchEvents firstEvents;
    ASSERT_TRUE(prepare());
    Run first = start(firstEvents, [&](const std::string&) {
        entered.set_value();
        released.wait();
    });
    entered.get_future().wait();
    std::weak_ptr<BatchUpgradeJob> firstJob = first.job;
    first.job.reset();

    ASSERT_TRUE(prepare());
    EXPECT_EQ(first.sink->abandoned, true);
    BatchEvents secondEvents;
    Run second = start(secondEvents);
    release.set_value();
    BatchProgressTicker ticker(second.job->sharedControl());
    while (!second.job->waitEnded(1ms)) ticker.tick();
    EXPECT_EQ(second.sink->lines().size(), 2u);
    // The first job lives until its worker has ended, then goes.
    for (int i = 0; i < 500 && !firstJob.expired(); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(firstJob.expired());
    EXPECT_TRUE(first.sink->lines().empty());
}

// Exit (or the dialog gone) while the worker waits between groups: nobody counts the wait
// out any more, and the run still ends at once.
TEST_F(BatchUpgradeCommandTest, AWaitWhoseDialogIsGoneStillEnds) {
    ASSERT_TRUE(prepare());
    Run run = start(events);
    for (int i = 0; i < 500 && run.job->control().waiting == 0; ++i)
        std::this_thread::sleep_for(10ms);
    ASSERT_EQ(run.job->control().waiting, 1);
    command.abandon();
    EXPECT_TRUE(run.job->waitEnded(5s));
    EXPECT_FALSE(command.running());
    EXPECT_EQ(run.sink->lines().size(), 1u);
}

TEST_F(BatchUpgradeCommandTest, TheCommandOutlivedByItsWorkerLeavesItRunningSafely) {
    std::promise<void> release;
    auto released = release.get_future().share();
    std::promise<void> entered;
    std::weak_ptr<BatchUpgradeJob> job;
    std::shared_ptr<RecordingBatchSink> sink;
    {
        BatchUpgradeCommand exiting{clock};
        const auto devices = table->snapshot();
        ASSERT_TRUE(exiting.prepare(AddressToNumber("10.0.0.1"), AddressToNumber("10.0.0.2"),
                                    devices, m_messages, kTypes, ConfigPathListPath()));
        BatchServices services;
        services.messageBoxes = std::make_shared<RecordingMessageBox>();
        auto probe = std::make_shared<FakeBatchProbe>(events);
        probe->hook = [&](const std::string&) {
            entered.set_value();
            released.wait();
        };
        services.probe = probe;
        services.delivery = std::make_shared<FakeBatchDelivery>(events);
        services.clock = clock;
        services.devices = std::make_shared<SharedTableDeviceSource>(table);
        sink = std::make_shared<RecordingBatchSink>(events);
        services.progress = sink;
        auto control = std::make_shared<BatchRunControl>();
        control->ready = 1;
        job = exiting.start(services, control, BatchJobFiles::Standard());
        entered.get_future().wait();
    }
    release.set_value();
    for (int i = 0; i < 500 && !job.expired(); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(job.expired());
    EXPECT_TRUE(sink->lines().empty());
}

}  // namespace
