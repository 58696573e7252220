#include "app/paths.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "app/profile_file.h"
#include "support/temp_dir.h"

namespace {

// Sets or unsets one environment variable for the scope of a test.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : m_name(name) {
        if (const char* old = std::getenv(name)) m_old = old;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv() {
        if (m_old)
            ::setenv(m_name, m_old->c_str(), 1);
        else
            ::unsetenv(m_name);
    }

private:
    const char* m_name;
    std::optional<std::string> m_old;
};

struct PathCase {
    const char* name;
    const char* stateHome;
    const char* home;
    const char* expected;
};

class WorkingDirectoryTest : public ::testing::TestWithParam<PathCase> {};

TEST_P(WorkingDirectoryTest, FollowsEnvironment) {
    const PathCase& c = GetParam();
    ScopedEnv state("XDG_STATE_HOME", c.stateHome);
    ScopedEnv home("HOME", c.home);
    EXPECT_EQ(WorkingDirectory(), c.expected);
    EXPECT_EQ(WorkingFile("up.tmp"), std::string(c.expected) + "/up.tmp");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WorkingDirectoryTest,
    ::testing::Values(PathCase{"StateHome", "/srv/state", "/home/op", "/srv/state/korvadesk"},
                      PathCase{"NoStateHome", nullptr, "/home/op",
                               "/home/op/.local/state/korvadesk"},
                      PathCase{"EmptyStateHome", "", "/home/op", "/home/op/.local/state/korvadesk"},
                      PathCase{"RelativeStateHomeIgnored", "state", "/home/op",
                               "/home/op/.local/state/korvadesk"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PathsTest, WithoutHomeUsesThePasswordEntry) {
    ScopedEnv state("XDG_STATE_HOME", nullptr);
    ScopedEnv home("HOME", nullptr);
    const passwd* entry = ::getpwuid(::getuid());
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(WorkingDirectory(), std::string(entry->pw_dir) + "/.local/state/korvadesk");
}

TEST(PathsTest, ScopedWorkDirPointsTheWorkingDirectoryIntoIt) {
    ScopedWorkDir dir;
    EXPECT_EQ(WorkingDirectory(), dir.stateDir().string());
    EXPECT_EQ(SetupIniPath(), "./setup.ini");
}

TEST(PathsTest, ANamedSettingsFileIsWhatEveryReaderAndWriterUses) {
    ScopedWorkDir dir;
    struct Restored {
        ~Restored() { UseSetupIni(kCurrentDirectorySetupIni); }
    } restored;
    UseSetupIni((dir.root() / "named.ini").string());
    EXPECT_EQ(SetupIniPath(), (dir.root() / "named.ini").string());
    EXPECT_EQ(RunPaths::Resolve().setupIni, (dir.root() / "named.ini").string());
    EXPECT_TRUE(ProfileFile::SetupIni().writeString("A", "k", "v"));
    UseSetupIni(kCurrentDirectorySetupIni);
    EXPECT_EQ(ScopedWorkDir::readFile(dir.root() / "named.ini"), "[A]\nk=v\n");
    EXPECT_FALSE(std::filesystem::exists("setup.ini"));
    EXPECT_EQ(SetupIniPath(), "./setup.ini");
}

TEST(PathsTest, RunPathsStayAsResolvedWhenTheEnvironmentChanges) {
    ScopedEnv state("XDG_STATE_HOME", "/srv/first");
    const RunPaths paths = RunPaths::Resolve();
    ::setenv("XDG_STATE_HOME", "/srv/second", 1);
    EXPECT_EQ(paths.workingDirectory, "/srv/first/korvadesk");
    EXPECT_EQ(paths.workingFile("up.tmp"), "/srv/first/korvadesk/up.tmp");
    EXPECT_EQ(paths.setupIni, "./setup.ini");
    EXPECT_EQ(WorkingDirectory(), "/srv/second/korvadesk");
}

}  // namespace
