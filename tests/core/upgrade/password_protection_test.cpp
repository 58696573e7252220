#include "upgrade/password_protection.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/child_exit.h"
#include "support/temp_dir.h"
#include "support/test_case_name.h"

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

// Something other than a regular file of ours at the key's path.
struct KeyFileCase {
    const char* name;
    std::function<void(const fs::path& key)> make;
    const char* why;
};

void PrintTo(const KeyFileCase& c, std::ostream* os) {
    *os << c.name;
}

class PasswordKeyFileTest : public ::testing::TestWithParam<KeyFileCase> {};

// A FIFO at the key's path blocked the open for good (product-type set, upgrade, batch).
TEST_P(PasswordKeyFileTest, IsRefusedAtOnceAndLeftAsItIs) {
    ScopedWorkDir dir;
    const std::optional<std::string> stored = ProtectPassword("pw");
    ASSERT_TRUE(stored);
    const fs::path key = dir.stateDir() / kPasswordKeyFileName;
    const std::string keyBytes = ScopedWorkDir::readFile(key);
    fs::rename(key, dir.root() / "saved.key");
    GetParam().make(key);
    if (IsSkipped()) return;
    const auto before = fs::symlink_status(key).type();

    // In a child: a blocking open would hang it, and the test ends it instead of waiting.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::string sealWhy;
        std::string openWhy;
        const bool refused =
            !ProtectPassword("new", &sealWhy) && !UnprotectPassword(*stored, &openWhy);
        const bool explained = sealWhy.find(GetParam().why) != std::string::npos &&
                               openWhy.find(GetParam().why) != std::string::npos &&
                               openWhy.find(key.string()) != std::string::npos;
        std::_Exit(refused ? (explained ? 0 : 2) : 1);
    }
    const int code = ExitCodeWithin(child, std::chrono::seconds(5));
    EXPECT_NE(code, -1) << "the key file was waited on";
    EXPECT_NE(code, 1) << "a key that is no regular file of ours was used";
    EXPECT_EQ(code, 0) << "the reason does not say \"" << GetParam().why << "\"";
    EXPECT_EQ(fs::symlink_status(key).type(), before) << "it was replaced";
    EXPECT_EQ(ScopedWorkDir::readFile(dir.root() / "saved.key"), keyBytes);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PasswordKeyFileTest,
    ::testing::Values(
        KeyFileCase{"Fifo", [](const fs::path& key) { ASSERT_EQ(::mkfifo(key.c_str(), 0600), 0); },
                    "is not a regular file of this user"},
        KeyFileCase{"LinkToTheKey",
                    [](const fs::path& key) {
                        fs::create_symlink(
                            key.parent_path().parent_path().parent_path() / "saved.key", key);
                    },
                    "is a symbolic link"},
        KeyFileCase{"Folder", [](const fs::path& key) { fs::create_directory(key); },
                    "is not a regular file of this user"},
        KeyFileCase{"AnotherUsersKey",
                    [](const fs::path& key) {
                        fs::copy_file(key.parent_path().parent_path().parent_path() / "saved.key",
                                      key);
                        // Root gives the copy away; any other user cannot, and skips the case.
                        if (::geteuid() != 0)
                            GTEST_SKIP() << "needs root to make another user's file";
                        ASSERT_EQ(::chown(key.c_str(), 65534, 65534), 0);
                    },
                    "is not a regular file of this user"}),
    [](const auto& info) { return TestCaseName(info.param.name); });

}  // namespace
