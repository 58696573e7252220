#include "upgrade/product_type_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "upgrade/password_protection.h"

namespace {

// The key names of one section of setup.ini, in file order.
std::vector<std::string> keysOf(const std::string& section) {
    std::istringstream in(ScopedWorkDir::readFile("setup.ini"));
    std::vector<std::string> keys;
    bool inside = false;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty() && line.front() == '[') {
            inside = line == "[" + section + "]";
        } else if (inside && line.find('=') != std::string::npos) {
            keys.push_back(line.substr(0, line.find('=')));
        }
    }
    return keys;
}

std::string raw(const std::string& section, const std::string& key) {
    return ProfileFile::SetupIni().readString(section, key, "<missing>", 4096);
}

class ProductTypeTableTest : public ::testing::Test {
protected:
    ScopedWorkDir m_dir;
    ProductTypeTable m_table{ProfileFile::SetupIni()};

    void add(const std::string& name, const std::string& version = "V1.0") {
        ASSERT_TRUE(m_table.writeEntry(name, version, "10.0.0.5", "ftpuser", "ftp-secret",
                                       name + "_fw.bin"));
        std::vector<std::string> names = m_table.readIndex();
        if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
        ASSERT_TRUE(m_table.writeIndex(names));
    }
};

TEST_F(ProductTypeTableTest, EmptyOrMissingFileHasEmptyIndex) {
    EXPECT_TRUE(m_table.readIndex().empty());
    ScopedWorkDir::writeFile("setup.ini", "");
    EXPECT_TRUE(m_table.readIndex().empty());
    EXPECT_FALSE(m_table.isConfigured("X1"));
}

TEST_F(ProductTypeTableTest, AddingTwoThenDeletingFirstRenumbersIndex) {
    add("X1");
    add("X2");
    EXPECT_EQ(raw("ProductType", "Count"), "2");
    EXPECT_EQ(raw("ProductType", "key0"), "X1");
    EXPECT_EQ(raw("ProductType", "key1"), "X2");
    EXPECT_EQ(m_table.readIndex(), (std::vector<std::string>{"X1", "X2"}));
    EXPECT_TRUE(m_table.isConfigured("X1"));
    EXPECT_TRUE(m_table.isConfigured("X2"));

    ASSERT_TRUE(m_table.deleteEntry("X1"));
    ASSERT_TRUE(m_table.writeIndex({"X2"}));
    EXPECT_EQ(keysOf("ProductType"), (std::vector<std::string>{"Count", "key0"}));
    EXPECT_EQ(raw("ProductType", "Count"), "1");
    EXPECT_EQ(raw("ProductType", "key0"), "X2");
    EXPECT_FALSE(m_table.isConfigured("X1"));
    EXPECT_TRUE(keysOf("X1").empty());
    EXPECT_EQ(m_table.readEntry("X1").SwVer, "error");
}

TEST_F(ProductTypeTableTest, EntryHoldsEightKeysInOrderWithProtectedPassword) {
    add("X1");
    EXPECT_EQ(keysOf("X1"),
              (std::vector<std::string>{"P_Type", "SwVer", "HwVer", "ServerIP", "UserName",
                                        "PassWord", "FileType", "FileName"}));
    EXPECT_EQ(raw("X1", "P_Type"), "X1");
    EXPECT_EQ(raw("X1", "HwVer"), "Ver.A");
    EXPECT_EQ(raw("X1", "FileType"), "1");
    const std::string stored = raw("X1", "PassWord");
    EXPECT_TRUE(IsProtectedPassword(stored)) << stored;
    EXPECT_EQ(ScopedWorkDir::readFile("setup.ini").find("ftp-secret"), std::string::npos);

    const ProductTypeEntry entry = m_table.readEntry("X1");
    EXPECT_EQ(entry.name, "X1");
    EXPECT_EQ(entry.P_Type, "X1");
    EXPECT_EQ(entry.SwVer, "V1.0");
    EXPECT_EQ(entry.HwVer, "Ver.A");
    EXPECT_EQ(entry.ServerIP, "10.0.0.5");
    EXPECT_EQ(entry.UserName, "ftpuser");
    EXPECT_EQ(entry.PassWord, "ftp-secret");
    EXPECT_FALSE(entry.passwordUnreadable);
    EXPECT_EQ(entry.FileType, "1");
    EXPECT_EQ(entry.FileName, "X1_fw.bin");
}

TEST_F(ProductTypeTableTest, SavingAgainReplacesWholeSectionAndKeepsOneIndexEntry) {
    add("X1", "V1.0");
    ASSERT_TRUE(ProfileFile::SetupIni().writeString("X1", "Extra", "left over"));
    add("X1", "V2.0");
    EXPECT_EQ(m_table.readIndex(), std::vector<std::string>{"X1"});
    EXPECT_EQ(m_table.readEntry("X1").SwVer, "V2.0");
    EXPECT_EQ(raw("X1", "Extra"), "<missing>");
    EXPECT_EQ(keysOf("X1").size(), 8u);
}

TEST_F(ProductTypeTableTest, HandWrittenSectionOutsideIndexIsConfigured) {
    ScopedWorkDir::writeFile("setup.ini",
                             "[ProductType]\nCount=1\nkey0=X1\n[X1]\nP_Type=X1\n"
                             "[X3]\nP_Type=X3\nSwVer=3\nPassWord=clear-old\n[X4]\nSwVer=4\n");
    EXPECT_TRUE(m_table.isConfigured("X3"));
    EXPECT_FALSE(m_table.isConfigured("X4"));
    EXPECT_EQ(m_table.readIndex(), std::vector<std::string>{"X1"});
    // A clear-text password of an older file is still accepted.
    EXPECT_EQ(m_table.readEntry("X3").PassWord, "clear-old");
}

TEST_F(ProductTypeTableTest, IndexCountBeyondKeysReadsError) {
    ScopedWorkDir::writeFile("setup.ini", "[ProductType]\nCount=3\nkey0=X1\nkey2=X3\n");
    EXPECT_EQ(m_table.readIndex(), (std::vector<std::string>{"X1", "error", "X3"}));
}

// A hand-edited Count: the index is read once and at most 4096 names come back; below that
// bound every position is a row ("error" where its key is missing).
struct CountCase {
    const char* name;
    const char* count;
    std::size_t rows;
};

class ProductTypeCountTest : public ::testing::TestWithParam<CountCase> {
protected:
    ScopedWorkDir m_dir;
};

TEST_P(ProductTypeCountTest, IndexIsBoundAt4096) {
    const CountCase& c = GetParam();
    ScopedWorkDir::writeFile("setup.ini", std::string("[ProductType]\nCount=") + c.count +
                                              "\nkey0=X1\nkey4095=XL\nkey4096=XB\n[X1]\n"
                                              "P_Type=X1\n");
    const std::vector<std::string> names = ProductTypeTable(ProfileFile::SetupIni()).readIndex();
    ASSERT_EQ(names.size(), c.rows);
    EXPECT_EQ(names.front(), "X1");
    if (c.rows > 1) {
        EXPECT_EQ(names[1], "error");
    }
    if (c.rows == 4096) {
        EXPECT_EQ(names.back(), "XL");
    }
    EXPECT_EQ(std::count(names.begin(), names.end(), "XB"), 0);
}

INSTANTIATE_TEST_SUITE_P(Counts, ProductTypeCountTest,
                         ::testing::Values(CountCase{"Two", "2", 2},
                                           CountCase{"Bound", "4096", 4096},
                                           CountCase{"JustAbove", "4097", 4096},
                                           CountCase{"Million", "1000000", 4096},
                                           CountCase{"IntMax", "2147483647", 4096}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ProductTypeTableTest, IndexNamesAreCutTo31AndANegativeCountIsEmpty) {
    const std::string longName(40, 'n');
    ScopedWorkDir::writeFile("setup.ini", "[ProductType]\nCount=1\nkey0=" + longName + "\n");
    EXPECT_EQ(m_table.readIndex(), std::vector<std::string>{longName.substr(0, 31)});
    ScopedWorkDir::writeFile("setup.ini", "[ProductType]\nCount=-3\nkey0=X1\n");
    EXPECT_TRUE(m_table.readIndex().empty());
}

TEST_F(ProductTypeTableTest, MissingKeysReadError) {
    ScopedWorkDir::writeFile("setup.ini", "[X1]\nP_Type=X1\n");
    const ProductTypeEntry entry = m_table.readEntry("X1");
    EXPECT_EQ(entry.SwVer, "error");
    EXPECT_EQ(entry.UserName, "error");
    EXPECT_EQ(entry.PassWord, "error");
    EXPECT_FALSE(entry.passwordUnreadable);
    EXPECT_EQ(entry.FileName, "error");
}

TEST_F(ProductTypeTableTest, ValuesAreCutToTheReadersRoom) {
    const std::string longName(70, 'f');
    const std::string longPassword(40, 'p');
    ASSERT_TRUE(m_table.writeEntry("X1", "V", "1.2.3.4", "u", longPassword, longName));
    EXPECT_EQ(m_table.readEntry("X1").FileName, longName.substr(0, 31));
    EXPECT_EQ(m_table.readEntry("X1").PassWord, longPassword.substr(0, 31));
    EXPECT_EQ(m_table.readEntry("X1", kUpgradeConfigRoom).FileName, longName.substr(0, 63));
    EXPECT_EQ(m_table.readEntry("X1", kUpgradeConfigRoom).PassWord, longPassword);
}

TEST_F(ProductTypeTableTest, PasswordOfAnotherUserReadsAsUnreadable) {
    add("X1");
    ::setenv("XDG_STATE_HOME", (m_dir.root() / "other").c_str(), 1);
    const ProductTypeEntry entry = m_table.readEntry("X1");
    EXPECT_TRUE(entry.passwordUnreadable);
    EXPECT_EQ(entry.PassWord, "error");
    EXPECT_EQ(entry.UserName, "ftpuser");
}

TEST_F(ProductTypeTableTest, PasswordIsNeverStoredInClearWhenNoKeyCanBeMade) {
    // The working directory cannot be created: a file stands where its parent should be.
    ScopedWorkDir::writeFile(m_dir.root() / "state", "not a folder");
    std::string whyNot;
    EXPECT_FALSE(m_table.writeEntry("X1", "V", "1.2.3.4", "u", "ftp-secret", "f.bin", &whyNot));
    EXPECT_EQ(ScopedWorkDir::readFile("setup.ini").find("ftp-secret"), std::string::npos);
    EXPECT_EQ(raw("X1", "PassWord"), "<missing>");
    // Nothing at all: an entry without its password counted as configured and was sent.
    EXPECT_FALSE(m_table.isConfigured("X1"));
    EXPECT_FALSE(std::filesystem::exists("setup.ini"));
    EXPECT_NE(whyNot.find("cannot be created"), std::string::npos) << whyNot;
}

}  // namespace

TEST(PutIndexNameTest, UpdatesTheFirstNameEqualWithoutRegardToCaseOrAppends) {
    std::vector<std::string> names{"X1", "x10", "X1"};
    EXPECT_EQ(PutIndexName(names, "x1"), 0u);
    EXPECT_EQ(names, (std::vector<std::string>{"x1", "x10", "X1"}));
    EXPECT_EQ(PutIndexName(names, "X2"), 3u);
    EXPECT_EQ(names, (std::vector<std::string>{"x1", "x10", "X1", "X2"}));
}
