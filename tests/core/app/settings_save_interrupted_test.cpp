// The changes of several keys of setup.ini, killed at random moments and counted by their
// renames: each reaches the disk whole or not at all, never half of it.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/rename_counter.h"
#include "support/settings_savers.h"
#include "support/temp_dir.h"
#include "support/test_case_name.h"

namespace fs = std::filesystem;

namespace {

constexpr int kRounds = 60;

// The temporaries of setup.ini's saves in the current directory.
std::vector<fs::path> Temporaries() {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator("."))
        if (entry.path().filename().string().rfind(".setup.ini.", 0) == 0)
            found.push_back(entry.path());
    return found;
}

class SettingsSaveTest : public ::testing::TestWithParam<SettingsSaver> {
protected:
    void SetUp() override {
        fs::create_directories(m_dir.stateDir());
        GetParam().prepare();
        ASSERT_EQ(GetParam().stateOnDisk(), 0);
    }

    ScopedWorkDir m_dir;
};

TEST_P(SettingsSaveTest, EachChangeReachesTheFileAsOneRename) {
    const SettingsSaver& saver = GetParam();
    for (int state : {1, 0, 1}) {
        RenameCounter renames(m_dir.root(), "setup.ini");
        saver.save(state);
        EXPECT_EQ(renames.count(), 1) << "to state " << state;
        EXPECT_EQ(saver.stateOnDisk(), state);
    }
}

// A child saves the two states in turn, without end, and is killed with SIGKILL at a random
// moment of its saves; the file must then hold one state whole. Saved key by key, 60 rounds
// tore the Batch Upgrade Setting section 8 times (once only UpgradeMode was left).
TEST_P(SettingsSaveTest, KilledAtAnyMomentTheFileHoldsOneSaveWhole) {
    const SettingsSaver& saver = GetParam();
    std::mt19937 random(20261222);
    std::uniform_int_distribution<int> delayUs(0, 4000);
    int torn = 0;
    int killedInside = 0;
    for (int round = 0; round < kRounds; ++round) {
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(ready[0]);
            saver.save(1);
            // Saving from here on: the kill lands inside the loop, not before it.
            if (::write(ready[1], "s", 1) != 1) std::_Exit(2);
            for (int i = 0;; ++i) saver.save(i % 2);
        }
        ::close(ready[1]);
        char byte = 0;
        ASSERT_EQ(::read(ready[0], &byte, 1), 1);
        ::close(ready[0]);
        std::this_thread::sleep_for(std::chrono::microseconds(delayUs(random)));
        ASSERT_EQ(::kill(child, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        killedInside += WIFSIGNALED(status) ? 1 : 0;
        if (!saver.stateOnDisk()) {
            ++torn;
            ADD_FAILURE() << "round " << round << ": torn\n"
                          << ScopedWorkDir::readFile("setup.ini");
        }
    }
    EXPECT_EQ(killedInside, kRounds);
    EXPECT_EQ(torn, 0);

    // A kill between a temporary's creation and its rename leaves it behind; the next save
    // removes those that are old enough, and leaves no other.
    const std::size_t left = Temporaries().size();
    const auto longAgo = fs::file_time_type::clock::now() - std::chrono::minutes(5);
    for (const fs::path& temporary : Temporaries()) fs::last_write_time(temporary, longAgo);
    saver.save(0);
    EXPECT_EQ(Temporaries().size(), 0u) << left << " were left by the kills";
    EXPECT_EQ(saver.stateOnDisk(), 0);
}

INSTANTIATE_TEST_SUITE_P(Savers, SettingsSaveTest, ::testing::ValuesIn(SettingsSavers()),
                         [](const auto& info) { return TestCaseName(info.param.name); });

}  // namespace
