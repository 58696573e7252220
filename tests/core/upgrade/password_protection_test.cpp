#include "upgrade/password_protection.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

fs::perms modeOf(const fs::path& path) {
    return fs::status(path).permissions() & fs::perms::mask;
}

struct PasswordCase {
    const char* name;
    std::string clear;
};

class PasswordProtectionTest : public ::testing::TestWithParam<PasswordCase> {
protected:
    ScopedWorkDir m_dir;
};

TEST_P(PasswordProtectionTest, RoundTripsAndKeepsNoClearText) {
    const std::string& clear = GetParam().clear;
    const std::optional<std::string> stored = ProtectPassword(clear);
    ASSERT_TRUE(stored);
    EXPECT_TRUE(IsProtectedPassword(*stored));
    EXPECT_EQ(stored->rfind(std::string(kProtectedPasswordPrefix), 0), 0u);
    EXPECT_EQ(stored->find_first_of("\r\n"), std::string::npos);
    for (char c : *stored) EXPECT_TRUE(c > ' ' && c < 0x7F) << *stored;
    if (clear.size() >= 3) {
        EXPECT_EQ(stored->find(clear), std::string::npos);
    }
    EXPECT_EQ(UnprotectPassword(*stored), clear);
}

INSTANTIATE_TEST_SUITE_P(
    Passwords, PasswordProtectionTest,
    ::testing::Values(PasswordCase{"Empty", std::string()}, PasswordCase{"Word", "secret"},
                      PasswordCase{"Long32", std::string(32, 'p')},
                      PasswordCase{"Punctuation", "with blanks = and ; and [x]"},
                      PasswordCase{"NonAscii", "pässwörd-ünïcode"},
                      PasswordCase{"ZeroInside", std::string("zero\0inside", 11)},
                      PasswordCase{"LooksSealed", "kvd1:looks-sealed"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PasswordProtection, EachSealIsDifferent) {
    ScopedWorkDir dir;
    EXPECT_NE(ProtectPassword("same"), ProtectPassword("same"));
}

TEST(PasswordProtection, FirstUseCreatesPrivateKeyFileAndFolder) {
    ScopedWorkDir dir;
    ASSERT_FALSE(fs::exists(dir.stateDir()));
    ASSERT_TRUE(ProtectPassword("pw"));
    const fs::path key = dir.stateDir() / kPasswordKeyFileName;
    ASSERT_TRUE(fs::exists(key));
    EXPECT_EQ(fs::file_size(key), 32u);
    EXPECT_EQ(modeOf(key), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(modeOf(dir.stateDir()), fs::perms::owner_all);
    // No temporary key file is left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.stateDir()), fs::directory_iterator()), 1);
    // The key stays the same for later seals.
    const std::string before = ScopedWorkDir::readFile(key);
    ASSERT_TRUE(ProtectPassword("pw2"));
    EXPECT_EQ(ScopedWorkDir::readFile(key), before);
}

TEST(PasswordProtection, ClearTextOfOlderFilesComesBackUnchanged) {
    ScopedWorkDir dir;
    EXPECT_EQ(UnprotectPassword("plain-old"), "plain-old");
    EXPECT_EQ(UnprotectPassword(""), "");
    EXPECT_EQ(UnprotectPassword("KVD1:not-our-prefix"), "KVD1:not-our-prefix");
    EXPECT_FALSE(fs::exists(dir.stateDir() / kPasswordKeyFileName));
}

TEST(PasswordProtection, AnotherUsersKeyDoesNotOpenIt) {
    ScopedWorkDir dir;
    const std::optional<std::string> stored = ProtectPassword("mine");
    ASSERT_TRUE(stored);
    // Another user: another working directory with a key of its own.
    ::setenv("XDG_STATE_HOME", (dir.root() / "other").c_str(), 1);
    EXPECT_FALSE(UnprotectPassword(*stored));
    EXPECT_FALSE(fs::exists(dir.root() / "other" / "korvadesk" / kPasswordKeyFileName))
        << "reading must not create a key";
    ASSERT_TRUE(ProtectPassword("theirs"));
    EXPECT_FALSE(UnprotectPassword(*stored));
}

TEST(PasswordProtection, DamagedValuesAreRefused) {
    ScopedWorkDir dir;
    const std::string stored = ProtectPassword("password").value();
    std::string flipped = stored;
    flipped[kProtectedPasswordPrefix.size() + 30] =
        flipped[kProtectedPasswordPrefix.size() + 30] == 'A' ? 'B' : 'A';
    const std::vector<std::string> damaged = {
        std::string(kProtectedPasswordPrefix),
        std::string(kProtectedPasswordPrefix) + "!!!!",
        stored.substr(0, stored.size() - 4),
        stored + "AAAA",
        stored + " ",
        flipped,
    };
    for (const std::string& value : damaged) EXPECT_FALSE(UnprotectPassword(value)) << value;
}

TEST(PasswordProtection, BrokenKeyFileIsNeitherUsedNorReplaced) {
    ScopedWorkDir dir;
    fs::create_directories(dir.stateDir());
    const fs::path key = dir.stateDir() / kPasswordKeyFileName;
    ScopedWorkDir::writeFile(key, "short");
    EXPECT_FALSE(ProtectPassword("pw"));
    EXPECT_EQ(ScopedWorkDir::readFile(key), "short");
}

TEST(PasswordProtection, ConcurrentFirstUseAgreesOnOneKey) {
    ScopedWorkDir dir;
    constexpr int kThreads = 8;
    std::vector<std::optional<std::string>> sealed(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back(
            [&sealed, i] { sealed[i] = ProtectPassword("pw" + std::to_string(i)); });
    for (std::thread& t : threads) t.join();
    for (int i = 0; i < kThreads; ++i) {
        ASSERT_TRUE(sealed[i]);
        EXPECT_EQ(UnprotectPassword(*sealed[i]), "pw" + std::to_string(i));
    }
}

}  // namespace
