#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

namespace {

// Sets one environment variable for a test and puts the old value back.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : m_name(name) {
        if (const char* old = std::getenv(name)) m_previous = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (m_previous)
            ::setenv(m_name, m_previous->c_str(), 1);
        else
            ::unsetenv(m_name);
    }

private:
    const char* m_name;
    std::optional<std::string> m_previous;
};

}  // namespace

// Where no folder can be made (a full disk, a folder that takes none) the test fails
// with the reason, before it changes the current or the working directory.
TEST(ScopedWorkDirTest, SaysWhyWhenNoFolderCanBeMade) {
    const std::filesystem::path cwd = std::filesystem::current_path();
    ScopedEnv state("XDG_STATE_HOME", "/state-before");
    {
        // A folder that exists and where no one, root neither, can make a folder.
        ScopedEnv tmp("TMPDIR", "/proc");
        try {
            ScopedWorkDir dir;
            ADD_FAILURE() << "made " << dir.root();
        } catch (const std::system_error& e) {
            EXPECT_TRUE(e.code()) << e.what();
            EXPECT_NE(std::string(e.what()).find("mkdtemp /proc/korvadesk-test-"),
                      std::string::npos)
                << e.what();
        }
    }
    EXPECT_EQ(std::filesystem::current_path(), cwd);
    EXPECT_STREQ(std::getenv("XDG_STATE_HOME"), "/state-before");
}
