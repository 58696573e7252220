// The window of the real program as a launcher sees it: its WM_CLASS must name the desktop
// entry's StartupWMClass, or a dock shows a second, anonymous icon beside the entry's.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"
#include "support/test_paths.h"
#include "x_session.h"

namespace {

using namespace std::chrono_literals;

constexpr char kEntryId[] = "org.korvadesk.Korvadesk";

std::optional<std::string> EntryValue(const std::string& key) {
    std::ifstream entry(std::string(testpaths::kSourceDir) + "/data/" + kEntryId + ".desktop");
    for (std::string line; std::getline(entry, line);)
        if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
    return std::nullopt;
}

std::vector<xcb_window_t> Windows(const std::optional<std::string>& list) {
    std::vector<xcb_window_t> windows;
    if (!list || list->size() < sizeof(xcb_window_t)) return windows;
    windows.resize(list->size() / sizeof(xcb_window_t));
    std::memcpy(windows.data(), list->data(), windows.size() * sizeof(xcb_window_t));
    return windows;
}

std::optional<std::uint32_t> Cardinal(const std::optional<std::string>& value) {
    if (!value || value->size() < sizeof(std::uint32_t)) return std::nullopt;
    std::uint32_t number = 0;
    std::memcpy(&number, value->data(), sizeof number);
    return number;
}

// The program as the entry starts it, ended by this fixture.
class StartedProgram {
public:
    StartedProgram(const std::string& display, const std::filesystem::path& home) {
        m_pid = ::fork();
        if (m_pid != 0) return;
        ::setenv("DISPLAY", display.c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        ::setenv("HOME", home.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (home / "cfg").c_str(), 1);
        if (::chdir(home.c_str()) != 0) ::_exit(126);
        ::execl(testpaths::kAppBin, testpaths::kAppBin, "--config-home", nullptr);
        ::_exit(127);
    }
    ~StartedProgram() {
        if (m_pid <= 0) return;
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
    StartedProgram(const StartedProgram&) = delete;
    StartedProgram& operator=(const StartedProgram&) = delete;
    pid_t pid() const { return m_pid; }

private:
    pid_t m_pid = -1;
};

TEST(DesktopEntryMatch, TheWindowsClassIsTheEntrysStartupWMClass) {
    XSession* session = CurrentXSession();
    if (!session || !session->running())
        GTEST_SKIP() << (session ? session->whyNot() : "no X session");
    const std::optional<std::string> wmClass = EntryValue("StartupWMClass");
    ASSERT_TRUE(wmClass) << "the entry names no StartupWMClass";
    ScopedWorkDir dir;
    XPropertyReader reader(session->display());
    ASSERT_TRUE(reader.connected());

    StartedProgram program(session->display(), dir.root());
    ASSERT_GT(program.pid(), 0);
    std::optional<xcb_window_t> window;
    const auto end = std::chrono::steady_clock::now() + 15s;
    while (!window && std::chrono::steady_clock::now() < end) {
        for (xcb_window_t candidate :
             Windows(reader.property(reader.rootWindow(), "_NET_CLIENT_LIST"))) {
            if (Cardinal(reader.property(candidate, "_NET_WM_PID")) ==
                static_cast<std::uint32_t>(program.pid()))
                window = candidate;
        }
        if (!window) std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(window) << "the main window was never managed";

    // WM_CLASS is "instance\0class\0"; launchers match the class.
    const std::optional<std::string> classes = reader.property(*window, "WM_CLASS");
    ASSERT_TRUE(classes);
    const std::size_t split = classes->find('\0');
    ASSERT_NE(split, std::string::npos);
    const std::string className =
        classes->substr(split + 1, classes->find('\0', split + 1) - split - 1);
    EXPECT_EQ(className, *wmClass);
    EXPECT_EQ(reader.property(*window, "_NET_WM_NAME"), std::optional<std::string>("Korvadesk"));
}

}  // namespace
