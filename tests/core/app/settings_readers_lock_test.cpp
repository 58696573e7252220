// Readers of setup.ini take no lock: every save replaces the file whole, so a reader sees
// one save or the next. A reader that waited for the lock hung behind any writer (or any
// process holding it), and left a setup.ini.lock wherever it read.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "app/profile_file.h"
#include "app/profile_file_lock.h"
#include "batch/batch_job_settings.h"
#include "batch/batch_setting_form.h"
#include "batch/batch_settings.h"
#include "discovery/scan_settings_store.h"
#include "support/child_exit.h"
#include "support/recording_message_box.h"
#include "support/temp_dir.h"
#include "support/test_case_name.h"
#include "upgrade/product_type_table.h"
#include "upgrade/upgrade_config.h"

namespace fs = std::filesystem;

namespace {

struct ReaderCase {
    const char* name;
    // True when it read what the file holds.
    std::function<bool()> read;
};

void PrintTo(const ReaderCase& c, std::ostream* os) {
    *os << c.name;
}

const ProfileFile kIni = ProfileFile::SetupIni();

class SettingsReaderTest : public ::testing::TestWithParam<ReaderCase> {
protected:
    void SetUp() override {
        fs::create_directories(m_dir.stateDir());
        ProfileFile ini = ProfileFile::SetupIni();
        ProductTypeTable table(ini);
        ASSERT_TRUE(table.writeEntry("X1", "V7", "10.0.0.9", "u", "p", "x1.bin"));
        ASSERT_TRUE(table.writeIndex({"X1"}));
        LoadBatchSettings(ini);
        ScanSettingsStore(ini).save({0, 1, "10.0.0.1", "10.0.0.2", "10.0.0.3"});
        fs::remove("setup.ini.lock");
    }

    ScopedWorkDir m_dir;
};

TEST_P(SettingsReaderTest, ReadsWhileAnotherProcessHoldsTheLock) {
    int holding[2];
    ASSERT_EQ(::pipe(holding), 0);
    const pid_t holder = ::fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        ProfileFileLock lock(ProfileFile::SetupIni());
        if (::write(holding[1], "h", 1) != 1) std::_Exit(2);
        ::pause();  // until killed
        std::_Exit(0);
    }
    char byte = 0;
    ASSERT_EQ(::read(holding[0], &byte, 1), 1);
    ::close(holding[0]);
    ::close(holding[1]);

    const pid_t reader = ::fork();
    ASSERT_GE(reader, 0);
    if (reader == 0) std::_Exit(GetParam().read() ? 0 : 1);
    const int code = ExitCodeWithin(reader, std::chrono::seconds(10));
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    EXPECT_EQ(code, 0) << (code == -1 ? "the reader waited for the lock" : "a wrong value");
}

TEST_P(SettingsReaderTest, LeavesNoLockFileBehind) {
    EXPECT_TRUE(GetParam().read());
    EXPECT_FALSE(fs::exists(fs::symlink_status("setup.ini.lock")));
}

INSTANTIATE_TEST_SUITE_P(
    Readers, SettingsReaderTest,
    ::testing::Values(
        ReaderCase{
            "ProductTypeIndex",
            [] { return ProductTypeTable(kIni).readIndex() == std::vector<std::string>{"X1"}; }},
        ReaderCase{"ProductTypeEntry",
                   [] {
                       const ProductTypeEntry entry = ProductTypeTable(kIni).readEntry("X1");
                       return entry.SwVer == "V7" && entry.PassWord == "p";
                   }},
        ReaderCase{"UpgradeConfigurationFile",
                   [] {
                       return WriteUpgradeConfigFile("X1", ProductTypeTable(kIni)).status ==
                              UpgradeConfigStatus::Written;
                   }},
        ReaderCase{"ScanSettingsAtStart",
                   [] { return ScanSettingsStore(kIni).readSection().EndIP == "10.0.0.2"; }},
        ReaderCase{"BatchValuesAtStart",
                   [] { return LoadBatchSettings(kIni).waitTime == kBatchDefaultWaitTime; }},
        ReaderCase{"BatchUpgradeSettingDialogOpening",
                   [] { return BatchSettingForm::load(kIni).pingCount == "3"; }},
        ReaderCase{"BatchJobFile",
                   [] {
                       RecordingMessageBox boxes;
                       return WriteBatchJobFile(boxes, kIni, BatchJobFilePath()).written;
                   }}),
    [](const auto& info) { return TestCaseName(info.param.name); });

}  // namespace
