// The real korvadesk program on the offscreen platform: what its start-up leaves on disk.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "support/temp_dir.h"
#include "support/test_paths.h"

namespace {

using namespace std::chrono_literals;

// Starts korvadesk in the current directory; the window cannot be driven from here,
// so the test only watches what start-up writes and then ends the process.
class RunningApp {
public:
    RunningApp() {
        m_pid = ::fork();
        if (m_pid == 0) {
            ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
            ::execl(testpaths::kAppBin, testpaths::kAppBin, static_cast<char*>(nullptr));
            ::_exit(127);
        }
    }
    ~RunningApp() { stop(); }

    bool alive() {
        if (m_pid <= 0) return false;
        int status = 0;
        return ::waitpid(m_pid, &status, WNOHANG) == 0;
    }
    void stop() {
        if (m_pid <= 0) return;
        ::kill(m_pid, SIGTERM);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_pid = -1;
    }

private:
    pid_t m_pid = -1;
};

bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit = 10s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

TEST(KorvadeskApp, FirstStartOpensTheWindowWithBatchDefaultsAndNoScanSection) {
    ScopedWorkDir dir;
    RunningApp app;
    ASSERT_TRUE(WaitFor([] {
        return ScopedWorkDir::readFile("setup.ini").find("WaitTime=30") != std::string::npos;
    }));
    EXPECT_TRUE(app.alive()) << "the main window runs until it is closed";
    const std::string ini = ScopedWorkDir::readFile("setup.ini");
    EXPECT_NE(ini.find("[Batch Upgrade Setting]"), std::string::npos);
    EXPECT_EQ(ini.find("[Scan Setting]"), std::string::npos);
    EXPECT_TRUE(std::filesystem::is_directory(dir.stateDir()));
    EXPECT_EQ(std::filesystem::status("setup.ini").permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST(KorvadeskApp, LaterStartLeavesAFilledSetupIniUnchanged) {
    ScopedWorkDir dir;
    const std::string preset =
        "[Scan Setting]\nbroadcast=0\nunicast=1\nStartIP=127.6.3.2\nEndIP=127.6.3.9\n"
        "LOCALIP_INTERFACE=127.6.3.1\n[Batch Upgrade Setting]\nUpgradeMode=1\nPing Count=2\n";
    ScopedWorkDir::writeFile("setup.ini", preset);
    RunningApp app;
    // The window is up once the working directory exists and the process lives on.
    ASSERT_TRUE(WaitFor([&] { return std::filesystem::is_directory(dir.stateDir()); }));
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(app.alive());
    EXPECT_EQ(ScopedWorkDir::readFile("setup.ini"), preset);
}

}  // namespace
