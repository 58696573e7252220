#include "upgrade/upgrade_config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "upgrade/password_protection.h"

namespace fs = std::filesystem;

namespace {

constexpr fs::perms kOwnerOnly = fs::perms::owner_read | fs::perms::owner_write;

fs::perms modeOf(const fs::path& path) {
    return fs::status(path).permissions() & fs::perms::mask;
}

class UpgradeConfigTest : public ::testing::Test {
protected:
    void SetUp() override { fs::create_directories(m_dir.stateDir()); }

    void configure(const std::string& name, const std::string& version = "V2.1",
                   const std::string& fileName = "fw.bin") {
        ASSERT_TRUE(
            m_table.writeEntry(name, version, "192.168.1.10", "admin", "pa ss=word", fileName));
    }

    ScopedWorkDir m_dir;
    ProductTypeTable m_table{ProfileFile::SetupIni()};
};

TEST_F(UpgradeConfigTest, WritesTheTenLinesWithClearPasswordOwnerOnly) {
    configure("X1");
    const std::string path = WriteUpgradeConfig("X1", ProductTypeTable(ProfileFile::SetupIni()));
    EXPECT_EQ(path, (m_dir.stateDir() / "X1.tmp").string());
    EXPECT_EQ(ScopedWorkDir::readFile(path),
              "[equip]\r\nP_Type=X1\r\nSwVer=V2.1\r\nHwVer=Ver.A\r\n[FTPServer]\r\n"
              "SeverIP=192.168.1.10\r\nUserName=admin\r\nPassWord=pa ss=word\r\nFileType=1\r\n"
              "FileName=fw.bin\r\n");
    EXPECT_EQ(modeOf(path), kOwnerOnly);
    // In setup.ini the same password is kept protected.
    const std::string ini = ScopedWorkDir::readFile("setup.ini");
    EXPECT_EQ(ini.find("pa ss=word"), std::string::npos);
    EXPECT_NE(ini.find("PassWord=" + std::string(kProtectedPasswordPrefix)), std::string::npos);
}

TEST_F(UpgradeConfigTest, SecondWriteReplacesFirstAndNarrowsAnOpenFile) {
    configure("X1", "a-long-version-text", "a-very-long-firmware-file-name.bin");
    ASSERT_FALSE(WriteUpgradeConfig("X1", ProductTypeTable(ProfileFile::SetupIni())).empty());
    const fs::path path = m_dir.stateDir() / "X1.tmp";
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                              fs::perms::others_read);
    configure("X1", "V3", "f");
    ASSERT_EQ(WriteUpgradeConfig("X1", ProductTypeTable(ProfileFile::SetupIni())), path.string());
    const std::string text = ScopedWorkDir::readFile(path);
    EXPECT_NE(text.find("SwVer=V3\r\n"), std::string::npos);
    EXPECT_EQ(text.find("long"), std::string::npos);
    EXPECT_EQ(text.substr(text.size() - 12), "FileName=f\r\n");
    EXPECT_EQ(modeOf(path), kOwnerOnly);
}

TEST_F(UpgradeConfigTest, UnconfiguredProductTypeGivesEmptyAndLeavesOldFile) {
    const fs::path old = m_dir.stateDir() / "X1.tmp";
    ScopedWorkDir::writeFile(old, "earlier file");
    ScopedWorkDir::writeFile("setup.ini", "[X1]\nSwVer=1\nServerIP=1.2.3.4\n[X2]\nP_Type=-1\n");
    EXPECT_EQ(WriteUpgradeConfig("X1", ProductTypeTable(ProfileFile::SetupIni())), "");
    EXPECT_EQ(ScopedWorkDir::readFile(old), "earlier file");
    EXPECT_EQ(WriteUpgradeConfig("NoSection", ProductTypeTable(ProfileFile::SetupIni())), "");
    EXPECT_EQ(WriteUpgradeConfig("X2", ProductTypeTable(ProfileFile::SetupIni())), "");
    EXPECT_EQ(WriteUpgradeConfig("", ProductTypeTable(ProfileFile::SetupIni())), "");
    EXPECT_FALSE(fs::exists(m_dir.stateDir() / "NoSection.tmp"));
    EXPECT_FALSE(fs::exists(m_dir.stateDir() / ".tmp"));
}

struct LineCase {
    std::string name;
    std::string section;  // the product type's section as the file holds it
    std::string expected;
};

void PrintTo(const LineCase& c, std::ostream* os) {
    *os << c.name;
}

class UpgradeConfigLineTest : public UpgradeConfigTest,
                              public ::testing::WithParamInterface<LineCase> {};

TEST_P(UpgradeConfigLineTest, ValuesAsRead) {
    ScopedWorkDir::writeFile("setup.ini", "[P]\r\n" + GetParam().section);
    const std::string path = WriteUpgradeConfig("P", ProductTypeTable(ProfileFile::SetupIni()));
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(ScopedWorkDir::readFile(path), GetParam().expected);
}

const std::string k70(70, 'n');

INSTANTIATE_TEST_SUITE_P(
    Cases, UpgradeConfigLineTest,
    ::testing::Values(
        LineCase{"OnlyPType", "P_Type=P\r\n",
                 "[equip]\r\nP_Type=P\r\nSwVer=error\r\nHwVer=error\r\n[FTPServer]\r\n"
                 "SeverIP=error\r\nUserName=error\r\nPassWord=error\r\nFileType=error\r\n"
                 "FileName=error\r\n"},
        LineCase{"UserNameMissing",
                 "P_Type=P\r\nSwVer=1\r\nHwVer=Ver.A\r\nServerIP=10.0.0.1\r\nPassWord=old-clear\r\n"
                 "FileType=1\r\nFileName=f\r\n",
                 "[equip]\r\nP_Type=P\r\nSwVer=1\r\nHwVer=Ver.A\r\n[FTPServer]\r\n"
                 "SeverIP=10.0.0.1\r\nUserName=error\r\nPassWord=old-clear\r\nFileType=1\r\n"
                 "FileName=f\r\n"},
        LineCase{"PTypeDiffersFromName", "P_Type=Other\r\nSwVer=1\r\n",
                 "[equip]\r\nP_Type=Other\r\nSwVer=1\r\nHwVer=error\r\n[FTPServer]\r\n"
                 "SeverIP=error\r\nUserName=error\r\nPassWord=error\r\nFileType=error\r\n"
                 "FileName=error\r\n"},
        LineCase{"FileNameOf70CutTo63", "P_Type=P\r\nFileName=" + k70 + "\r\n",
                 "[equip]\r\nP_Type=P\r\nSwVer=error\r\nHwVer=error\r\n[FTPServer]\r\n"
                 "SeverIP=error\r\nUserName=error\r\nPassWord=error\r\nFileType=error\r\n"
                 "FileName=" +
                     k70.substr(0, 63) + "\r\n"},
        LineCase{"ValueWithBlanksAndEquals", "P_Type=P\r\nSwVer=v 1 = 2\r\n",
                 "[equip]\r\nP_Type=P\r\nSwVer=v 1 = 2\r\nHwVer=error\r\n[FTPServer]\r\n"
                 "SeverIP=error\r\nUserName=error\r\nPassWord=error\r\nFileType=error\r\n"
                 "FileName=error\r\n"}),
    [](const auto& info) { return info.param.name; });

// It was sent as "PassWord=error" and the upgrade reported success.
TEST_F(UpgradeConfigTest, PasswordThatDoesNotOpenIsRefusedAndLeavesNoFile) {
    configure("X1");
    // setup.ini used under another working directory: another key, or none.
    ::setenv("XDG_STATE_HOME", (m_dir.root() / "other").c_str(), 1);
    const fs::path otherFile = m_dir.root() / "other" / "korvadesk" / "X1.tmp";
    fs::create_directories(otherFile.parent_path());
    ScopedWorkDir::writeFile(otherFile, "an older file of X1");
    const UpgradeConfigResult result =
        WriteUpgradeConfigFile("X1", ProductTypeTable(ProfileFile::SetupIni()));
    EXPECT_EQ(result.status, UpgradeConfigStatus::PasswordUnreadable);
    EXPECT_EQ(result.path, otherFile.string());
    EXPECT_FALSE(fs::exists(otherFile)) << "an older file would be sent instead";
    EXPECT_NE(result.refusal.find("[X1]"), std::string::npos) << result.refusal;
    EXPECT_NE(result.refusal.find("Enter the password of X1 again"), std::string::npos);
    EXPECT_NE(result.refusal.find("is missing"), std::string::npos) << result.refusal;
}

TEST_F(UpgradeConfigTest, MissingWorkingDirectoryGivesPathWithoutFile) {
    configure("X1");
    fs::remove_all(m_dir.stateDir());
    const std::string path = WriteUpgradeConfig("X1", ProductTypeTable(ProfileFile::SetupIni()));
    EXPECT_EQ(path, (m_dir.stateDir() / "X1.tmp").string());
    EXPECT_FALSE(fs::exists(path));
}

TEST_F(UpgradeConfigTest, ProductTypeKeepsItsNameWhenItCannotChangeThePath) {
    for (const std::string name : {"X1", "X 1", "a.b", "...", "-x_", "a\\b", "[x]", "µ"}) {
        configure(name);
        EXPECT_EQ(WriteUpgradeConfig(name, ProductTypeTable(ProfileFile::SetupIni())),
                  (m_dir.stateDir() / (name + ".tmp")).string())
            << name;
    }
}

struct TraversalCase {
    const char* name;
    std::string productType;
    const char* fileName;
};

void PrintTo(const TraversalCase& c, std::ostream* os) {
    *os << c.name;
}

class UpgradeConfigTraversalTest : public UpgradeConfigTest,
                                   public ::testing::WithParamInterface<TraversalCase> {};

TEST_P(UpgradeConfigTraversalTest, StaysInsideWorkingDirectory) {
    const TraversalCase& c = GetParam();
    // Files a traversal would reach: beside the working directory, and setup.ini itself.
    const fs::path outside = m_dir.root() / "state" / "x.tmp";
    ScopedWorkDir::writeFile(outside, "outside");
    fs::create_directories(m_dir.root() / "a");
    ScopedWorkDir::writeFile(m_dir.root() / "a" / "b.tmp", "outside too");
    ScopedWorkDir::writeFile(m_dir.stateDir() / "x.tmp", "a product type of its own");
    ScopedWorkDir::writeFile("setup.ini",
                             "[" + c.productType + "]\nP_Type=" + c.productType + "\nSwVer=7\n");
    const std::string before = ScopedWorkDir::readFile("setup.ini");

    const std::string path =
        WriteUpgradeConfig(c.productType, ProductTypeTable(ProfileFile::SetupIni()));
    EXPECT_EQ(path, (m_dir.stateDir() / c.fileName).string());
    EXPECT_EQ(fs::path(path).parent_path(), m_dir.stateDir());
    EXPECT_NE(ScopedWorkDir::readFile(path).find("SwVer=7\r\n"), std::string::npos);
    EXPECT_EQ(UpgradeConfigFileName(c.productType), c.fileName);
    EXPECT_EQ(ScopedWorkDir::readFile(outside), "outside");
    EXPECT_EQ(ScopedWorkDir::readFile(m_dir.root() / "a" / "b.tmp"), "outside too");
    EXPECT_EQ(ScopedWorkDir::readFile(m_dir.stateDir() / "x.tmp"), "a product type of its own");
    EXPECT_EQ(ScopedWorkDir::readFile("setup.ini"), before);
}

INSTANTIATE_TEST_SUITE_P(Cases, UpgradeConfigTraversalTest,
                         ::testing::Values(TraversalCase{"ParentThenName", "../x", "%2E.%2Fx.tmp"},
                                           TraversalCase{"Subfolder", "a/b", "a%2Fb.tmp"},
                                           TraversalCase{"DeepParent", "../../a/b",
                                                         "%2E.%2F..%2Fa%2Fb.tmp"},
                                           TraversalCase{"Parent", "..", "%2E..tmp"},
                                           TraversalCase{"Self", ".", "%2E.tmp"},
                                           TraversalCase{"Absolute", "/tmp/x", "%2Ftmp%2Fx.tmp"},
                                           TraversalCase{"Tab", "x\ty", "x%09y.tmp"},
                                           TraversalCase{"Delete", "x\x7f", "x%7F.tmp"},
                                           TraversalCase{"Percent", "a%2Fb", "a%252Fb.tmp"},
                                           TraversalCase{"BatchJobFile", "up", "%75p.tmp"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(UpgradeConfigTest, EncodedNamesNeverMeetPlainOnes) {
    const std::vector<std::string> names = {"a/b",  "a%2Fb", "a%2Fb.tmp", "..",
                                            "%2E.", ".",     "up",        "%75p"};
    for (std::size_t i = 0; i < names.size(); ++i)
        for (std::size_t j = i + 1; j < names.size(); ++j)
            EXPECT_NE(UpgradeConfigFileName(names[i]), UpgradeConfigFileName(names[j]))
                << names[i] << " / " << names[j];
}

// up.tmp is the batch job file: a product type named "up" must neither overwrite it
// nor be overwritten by it, or its devices would be sent the job file.
TEST_F(UpgradeConfigTest, ProductTypeUpKeepsClearOfTheBatchJobFile) {
    const fs::path job = m_dir.stateDir() / "up.tmp";
    ScopedWorkDir::writeFile(job, "[Init]\r\n");
    configure("up");
    const std::string path = WriteUpgradeConfig("up", ProductTypeTable(ProfileFile::SetupIni()));
    EXPECT_NE(path, job.string());
    EXPECT_EQ(ScopedWorkDir::readFile(job), "[Init]\r\n");
    EXPECT_EQ(ScopedWorkDir::readFile(path).rfind("[equip]\r\nP_Type=up\r\n", 0), 0u);
    for (const std::string name : {"Up", "UP", "up2", "upx"})
        EXPECT_EQ(UpgradeConfigFileName(name), name + ".tmp") << name;
}

}  // namespace

namespace {

// A hand edit of setup.ini whose value would change the lines of the device's file.
struct ControlCase {
    const char* name;
    std::string section;  // the X1 section as setup.ini holds it (CR LF lines)
    const char* key;      // named in the refusal; nullptr: written and sent as it is
};

void PrintTo(const ControlCase& c, std::ostream* os) {
    *os << c.name;
}

std::string X1Section(const std::string& swVer, const std::string& userName = "ftp",
                      const std::string& fileName = "x1.bin") {
    return "[X1]\r\nP_Type=X1\r\nSwVer=" + swVer + "\r\nHwVer=Ver.A\r\nServerIP=10.0.0.9\r\n" +
           "UserName=" + userName + "\r\nPassWord=pw\r\nFileType=1\r\nFileName=" + fileName +
           "\r\n";
}

class UpgradeConfigControlTest : public UpgradeConfigTest,
                                 public ::testing::WithParamInterface<ControlCase> {};

TEST_P(UpgradeConfigControlTest, ALineBreakOrAnotherControlCharacterIsRefused) {
    const ControlCase& c = GetParam();
    const fs::path older = m_dir.stateDir() / "X1.tmp";
    ScopedWorkDir::writeFile(older, "an older file of X1");
    ScopedWorkDir::writeFile("setup.ini", c.section);
    const UpgradeConfigResult result =
        WriteUpgradeConfigFile("X1", ProductTypeTable(ProfileFile::SetupIni()));
    EXPECT_EQ(result.path, older.string());
    if (!c.key) {
        EXPECT_EQ(result.status, UpgradeConfigStatus::Written);
        EXPECT_EQ(result.refusal, "");
        EXPECT_EQ(ScopedWorkDir::readFile(older).find("an older"), std::string::npos);
        return;
    }
    EXPECT_EQ(result.status, UpgradeConfigStatus::ControlCharacter);
    EXPECT_EQ(result.refusal, "The " + std::string(c.key) +
                                  " of product type [X1] in setup.ini holds a line break or "
                                  "another control character. Correct it, or save X1 again "
                                  "(Product Type Setting, or korvadesk-cli product-type set); "
                                  "nothing was sent.");
    EXPECT_FALSE(fs::exists(older)) << "an older file would be sent instead";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UpgradeConfigControlTest,
    ::testing::Values(
        ControlCase{"CarriageReturnAddsALine", X1Section("V\rPassWord=INJECTED"), "SwVer"},
        ControlCase{"VerticalTab", X1Section("V2", "ftp", "x1\v.bin"), "FileName"},
        ControlCase{"FormFeed", X1Section("V2", "f\ftp"), "UserName"},
        ControlCase{"Escape", X1Section("\x1b[2JV2"), "SwVer"},
        ControlCase{"CarriageReturnInServerIP",
                    "[X1]\nP_Type=X1\nSwVer=V\nServerIP=10.0.0.9\r\rSeverIP=6.6.6.6\n", "ServerIP"},
        // A tab is a blank inside its line: the settings file's own reader takes it as one.
        ControlCase{"TabIsSent", X1Section("V\t2"), nullptr},
        ControlCase{"DeleteIsSent", X1Section("V\x7f"), nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// The password as it was entered may hold anything the profile file can: it is checked once
// it is clear text.
TEST_F(UpgradeConfigTest, AControlCharacterInTheClearPasswordIsRefused) {
    ASSERT_TRUE(m_table.writeEntry("X1", "V2", "10.0.0.9", "ftp", "pw\nFileName=evil.bin", "f"));
    const UpgradeConfigResult result =
        WriteUpgradeConfigFile("X1", ProductTypeTable(ProfileFile::SetupIni()));
    EXPECT_EQ(result.status, UpgradeConfigStatus::ControlCharacter);
    EXPECT_NE(result.refusal.find("The PassWord of product type [X1]"), std::string::npos)
        << result.refusal;
    EXPECT_FALSE(fs::exists(m_dir.stateDir() / "X1.tmp"));
}

}  // namespace
