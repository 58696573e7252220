// korvadesk started as its desktop entry starts it: from the home folder, with the entry's
// command line. Settings must land in the configuration folder, not in the home folder.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"
#include "support/test_case_name.h"
#include "support/test_paths.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The arguments after the program name on the entry's Exec line.
std::vector<std::string> EntryArguments() {
    std::ifstream entry(std::string(testpaths::kSourceDir) +
                        "/data/org.korvadesk.Korvadesk.desktop");
    for (std::string line; std::getline(entry, line);) {
        if (line.rfind("Exec=", 0) != 0) continue;
        std::istringstream words(line.substr(5));
        std::vector<std::string> arguments;
        std::string program;
        words >> program;
        for (std::string word; words >> word;) arguments.push_back(word);
        return arguments;
    }
    return {};
}

struct MenuStartCase {
    const char* name;
    bool setConfigHome;  // XDG_CONFIG_HOME set (to <home>/cfg) or unset
};

class MenuStart : public ::testing::TestWithParam<MenuStartCase> {};

TEST_P(MenuStart, KeepsSetupIniInTheConfigurationFolder) {
    const MenuStartCase& c = GetParam();
    ScopedWorkDir dir;
    const fs::path home = dir.root() / "home";
    fs::create_directories(home);
    const fs::path settings =
        c.setConfigHome ? dir.root() / "cfg" / "korvadesk" : home / ".config" / "korvadesk";
    const std::vector<std::string> arguments = EntryArguments();
    ASSERT_FALSE(arguments.empty()) << "the entry passes no option";

    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        ::setenv("HOME", home.c_str(), 1);
        ::unsetenv("XDG_STATE_HOME");
        if (c.setConfigHome)
            ::setenv("XDG_CONFIG_HOME", (dir.root() / "cfg").c_str(), 1);
        else
            ::unsetenv("XDG_CONFIG_HOME");
        if (::chdir(home.c_str()) != 0) ::_exit(126);
        std::vector<char*> argv{const_cast<char*>(testpaths::kAppBin)};
        for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        ::execv(testpaths::kAppBin, argv.data());
        ::_exit(127);
    }
    ASSERT_GT(pid, 0);

    // The main window writes the batch defaults when it opens.
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (ScopedWorkDir::readFile(settings / "setup.ini").find("WaitTime=30") ==
               std::string::npos &&
           std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(20ms);
    int status = 0;
    const bool running = ::waitpid(pid, &status, WNOHANG) == 0;
    ::kill(pid, SIGTERM);
    ::waitpid(pid, &status, 0);

    EXPECT_TRUE(running) << "the window should be open";
    EXPECT_NE(ScopedWorkDir::readFile(settings / "setup.ini").find("[Batch Upgrade Setting]"),
              std::string::npos);
    EXPECT_FALSE(fs::exists(home / "setup.ini")) << "nothing in the home folder itself";
    struct stat folder {};
    ASSERT_EQ(::stat(settings.c_str(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 0777, 0700u);
    EXPECT_TRUE(fs::is_directory(home / ".local" / "state" / "korvadesk"))
        << "the working files stay in the state folder";
}

INSTANTIATE_TEST_SUITE_P(Cases, MenuStart,
                         ::testing::Values(MenuStartCase{"DefaultConfigHome", false},
                                           MenuStartCase{"XdgConfigHome", true}),
                         [](const auto& info) { return TestCaseName(info.param.name); });

}  // namespace
