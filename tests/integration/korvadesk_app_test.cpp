// The real korvadesk program on the offscreen platform: what its start-up leaves on disk.
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/device_fleet.h"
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

#ifdef KORVADESK_WINDOW_DRIVER_BIN
// The application's own start-up and window, driven from inside by a separate program
// (korvadesk-window-driver) that tells each step on its standard output.
class DrivenApp {
public:
    explicit DrivenApp(int devices) {
        int out[2];
        if (::pipe(out) != 0) return;
        m_pid = ::fork();
        if (m_pid == 0) {
            ::dup2(out[1], STDOUT_FILENO);
            ::close(out[0]);
            ::close(out[1]);
            ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
            const std::string count = std::to_string(devices);
            ::execl(KORVADESK_WINDOW_DRIVER_BIN, KORVADESK_WINDOW_DRIVER_BIN, count.c_str(),
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(out[1]);
        m_out = out[0];
    }
    ~DrivenApp() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        if (m_out >= 0) ::close(m_out);
    }

    // Reads lines until one equals `line`; false when the output ends or the time is up.
    bool waitForLine(const std::string& line, std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        for (;;) {
            for (std::size_t n; (n = m_pending.find('\n')) != std::string::npos;) {
                m_lines.push_back(m_pending.substr(0, n));
                m_pending.erase(0, n + 1);
                if (m_lines.back() == line) return true;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd pfd{m_out, POLLIN, 0};
            if (::poll(&pfd, 1, static_cast<int>(left.count())) <= 0) continue;
            char buffer[512];
            const ssize_t got = ::read(m_out, buffer, sizeof buffer);
            if (got <= 0) return false;
            m_pending.append(buffer, static_cast<std::size_t>(got));
        }
    }

    // The exit status once the process has ended within `limit`; -1 when it still runs.
    int waitForExit(std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        for (;;) {
            int status = 0;
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            if (std::chrono::steady_clock::now() > end) return -1;
            std::this_thread::sleep_for(5ms);
        }
    }

    const std::vector<std::string>& lines() const { return m_lines; }

private:
    pid_t m_pid = -1;
    int m_out = -1;
    std::string m_pending;
    std::vector<std::string> m_lines;
};

TEST(KorvadeskApp, ExitWithYesWhileAUnicastRunListensEndsTheProcessAtOnce) {
    ScopedWorkDir dir;
    // The unicast listener ends up waiting in its receive: nothing answers after the sweep.
    ScopedWorkDir::writeFile("setup.ini",
                             "[Scan Setting]\r\nbroadcast=0\r\nunicast=1\r\nStartIP=127.13.1.1\r\n"
                             "EndIP=127.13.1.20\r\nLOCALIP_INTERFACE=127.13.1.1\r\n");
    DeviceFleet fleet("127.13.1.2-127.13.1.6");
    DrivenApp app(5);
    ASSERT_TRUE(app.waitForLine("answered-yes", 20s)) << ::testing::PrintToString(app.lines());
    const auto answered = std::chrono::steady_clock::now();
    const int status = app.waitForExit(2s);
    const auto took = std::chrono::steady_clock::now() - answered;
    ASSERT_NE(status, -1) << "still running 2 s after Yes";
    EXPECT_EQ(status, 0);
    EXPECT_LT(took, 1s);
    app.waitForLine("returned", 1s);
    EXPECT_EQ(app.lines(),
              (std::vector<std::string>{"scan", "listening 1",
                                        "confirm Are you sure you want to exit?|Korvadesk",
                                        "answered-yes", "returned"}));
}
#endif

}  // namespace
