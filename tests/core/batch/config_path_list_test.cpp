#include "batch/config_path_list.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "support/recording_message_box.h"
#include "support/temp_dir.h"
#include "support/work_dir_test.h"
#include "upgrade/upgrade_config.h"

namespace fs = std::filesystem;

namespace {

DeviceInfo device(const std::string& address, const std::string& productType) {
    DeviceInfo info;
    std::strncpy(info.ip_address, address.c_str(), sizeof info.ip_address - 1);
    std::strncpy(info.product_type, productType.c_str(), sizeof info.product_type - 1);
    return info;
}

class ConfigPathListTest : public WorkDirTest {
protected:
    void configure(const std::string& productType) {
        ASSERT_TRUE(ProductTypeTable(ProfileFile::SetupIni())
                        .writeEntry(productType, "V1", "10.0.0.9", "u", "p", "f"));
    }
    std::string listPath() const { return (m_dir.stateDir() / "cfg_file_path.txt").string(); }
    std::string configPath(const std::string& productType) const {
        return (m_dir.stateDir() / (productType + ".tmp")).string();
    }
};

TEST_F(ConfigPathListTest, WritesConfigFilesAndListInTableOrderThenReadsItBack) {
    configure("X1");
    configure("X2");
    const std::vector<DeviceInfo> devices = {device("10.0.0.3", "X2"), device("10.0.0.1", "X1"),
                                             device("10.0.0.2", "X2")};
    EXPECT_TRUE(WriteConfigPathList(devices, m_messages, ProductTypeTable(ProfileFile::SetupIni()),
                                    ConfigPathListPath()));
    EXPECT_TRUE(m_messages.texts().empty());
    EXPECT_EQ(ConfigPathListPath(), listPath());
    EXPECT_EQ(ScopedWorkDir::readFile(listPath()),
              "3\r\n10.0.0.3,X2," + configPath("X2") + "\r\n10.0.0.1,X1," + configPath("X1") +
                  "\r\n10.0.0.2,X2," + configPath("X2") + "\r\n");
    EXPECT_NE(ScopedWorkDir::readFile(configPath("X1")).find("P_Type=X1\r\n"), std::string::npos);
    EXPECT_NE(ScopedWorkDir::readFile(configPath("X2")).find("P_Type=X2\r\n"), std::string::npos);

    const std::vector<ConfigPathRecord> records =
        ReadConfigPathList(m_log.file(), ConfigPathListPath());
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].address, "10.0.0.3");
    EXPECT_EQ(records[0].product_type, "X2");
    EXPECT_EQ(records[0].config_path, configPath("X2"));
    EXPECT_EQ(records[1].address, "10.0.0.1");
    EXPECT_EQ(records[1].config_path, configPath("X1"));
    EXPECT_EQ(records[2].address, "10.0.0.2");
    EXPECT_EQ(m_log.text(), "");
}

TEST_F(ConfigPathListTest, UnconfiguredProductTypeStopsBeforeAnyListIsWritten) {
    configure("X1");
    ScopedWorkDir::writeFile(listPath(), "1\r\n10.0.0.7,X1,older\r\n");
    const std::vector<DeviceInfo> devices = {device("10.0.0.1", "X1"), device("10.0.0.2", "X9"),
                                             device("10.0.0.3", "")};
    EXPECT_FALSE(WriteConfigPathList(devices, m_messages, ProductTypeTable(ProfileFile::SetupIni()),
                                     ConfigPathListPath()));
    EXPECT_EQ(m_messages.texts(), std::vector<std::string>{"Please add Product Style: [X9]"});
    EXPECT_EQ(m_messages.boxes().at(0).caption, std::nullopt);
    EXPECT_EQ(ScopedWorkDir::readFile(listPath()), "1\r\n10.0.0.7,X1,older\r\n");

    RecordingMessageBox again;
    EXPECT_FALSE(WriteConfigPathList(std::vector<DeviceInfo>{device("10.0.0.3", "")}, again,
                                     ProductTypeTable(ProfileFile::SetupIni()),
                                     ConfigPathListPath()));
    EXPECT_EQ(again.texts(), std::vector<std::string>{"Please add Product Style: []"});
}

TEST_F(ConfigPathListTest, UnwritableListIsPassedOverSilently) {
    configure("X1");
    fs::create_directories(listPath());  // a folder where the file should be
    EXPECT_TRUE(WriteConfigPathList(std::vector<DeviceInfo>{device("10.0.0.1", "X1")}, m_messages,
                                    ProductTypeTable(ProfileFile::SetupIni()),
                                    ConfigPathListPath()));
    EXPECT_TRUE(m_messages.texts().empty());
}

TEST_F(ConfigPathListTest, MissingListReadsNoRecords) {
    EXPECT_TRUE(ReadConfigPathList(m_log.file(), ConfigPathListPath()).empty());
    EXPECT_EQ(m_log.text(), "product style config file not found.\n");
}

TEST_F(ConfigPathListTest, MoreThanThreeHundredRecordsAreAllRead) {
    configure("X1");
    std::vector<DeviceInfo> devices;
    for (int i = 0; i < 700; ++i)
        devices.push_back(
            device("10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256), "X1"));
    ASSERT_TRUE(WriteConfigPathList(devices, m_messages, ProductTypeTable(ProfileFile::SetupIni()),
                                    ConfigPathListPath()));
    const std::vector<ConfigPathRecord> records =
        ReadConfigPathList(m_log.file(), ConfigPathListPath());
    ASSERT_EQ(records.size(), 700u);
    EXPECT_EQ(records[300].address, "10.0.1.44");
    EXPECT_EQ(records[699].address, "10.0.2.187");
    EXPECT_EQ(records[699].config_path, configPath("X1"));
}

TEST_F(ConfigPathListTest, BlanksAndCommasInPathsAndProductTypesSurvive) {
    // A working directory with blanks and a comma in its path.
    const fs::path state = m_dir.root() / "my state, here";
    ::setenv("XDG_STATE_HOME", state.c_str(), 1);
    const fs::path work = state / "korvadesk";
    fs::create_directories(work);
    for (const char* type : {"X1", "Model A", "a,b", "a"}) configure(type);
    const std::vector<DeviceInfo> devices = {device("10.0.0.1", "X1"),
                                             device("10.0.0.2", "Model A"),
                                             device("10.0.0.3", "a,b"), device("10.0.0.4", "a")};
    ASSERT_TRUE(WriteConfigPathList(devices, m_messages, ProductTypeTable(ProfileFile::SetupIni()),
                                    ConfigPathListPath()));
    const std::vector<ConfigPathRecord> records =
        ReadConfigPathList(m_log.file(), ConfigPathListPath());
    ASSERT_EQ(records.size(), 4u);
    const char* types[] = {"X1", "Model A", "a,b", "a"};
    for (std::size_t i = 0; i < records.size(); ++i) {
        EXPECT_EQ(records[i].address, "10.0.0." + std::to_string(i + 1));
        EXPECT_EQ(records[i].product_type, types[i]);
        EXPECT_EQ(records[i].config_path, (work / (std::string(types[i]) + ".tmp")).string());
        EXPECT_TRUE(fs::exists(records[i].config_path)) << records[i].config_path;
    }
}

TEST_F(ConfigPathListTest, LongPathsAreReadWhole) {
    const fs::path state = m_dir.root() / std::string(150, 'd');
    ::setenv("XDG_STATE_HOME", state.c_str(), 1);
    fs::create_directories(state / "korvadesk");
    configure("X1");
    ASSERT_TRUE(WriteConfigPathList(
        std::vector<DeviceInfo>{device("10.0.0.1", "X1"), device("10.0.0.2", "X1")}, m_messages,
        ProductTypeTable(ProfileFile::SetupIni()), ConfigPathListPath()));
    const std::vector<ConfigPathRecord> records =
        ReadConfigPathList(m_log.file(), ConfigPathListPath());
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1].address, "10.0.0.2");
    EXPECT_EQ(records[1].config_path, UpgradeConfigPath("X1"));
}

// Blanks at a product type's ends belong to it: read back as "A", "A " would no longer
// match its device.
TEST_F(ConfigPathListTest, ProductTypesWithBlanksAtTheirEndsReadBackExactly) {
    const std::vector<std::string> types = {"A ", " B", " C, D ", "\tE\t"};
    std::vector<DeviceInfo> devices;
    for (std::size_t i = 0; i < types.size(); ++i) {
        configure(types[i]);
        devices.push_back(device("10.0.0." + std::to_string(i + 1), types[i]));
    }
    ASSERT_TRUE(WriteConfigPathList(devices, m_messages, ProductTypeTable(ProfileFile::SetupIni()),
                                    ConfigPathListPath()));
    const std::vector<ConfigPathRecord> records =
        ReadConfigPathList(m_log.file(), ConfigPathListPath());
    ASSERT_EQ(records.size(), types.size());
    for (std::size_t i = 0; i < types.size(); ++i) {
        EXPECT_EQ(records[i].product_type, types[i]) << i;
        EXPECT_EQ(records[i].config_path, UpgradeConfigPath(types[i])) << i;
    }
}

struct ReadCase {
    std::string name;
    std::string file;
    std::vector<std::vector<std::string>> records;  // address, product type, path
};

void PrintTo(const ReadCase& c, std::ostream* os) {
    *os << c.name;
}

class ConfigPathListReadTest : public ConfigPathListTest,
                               public ::testing::WithParamInterface<ReadCase> {};

TEST_P(ConfigPathListReadTest, ReadsRecords) {
    ScopedWorkDir::writeFile(listPath(), GetParam().file);
    const std::vector<ConfigPathRecord> records =
        ReadConfigPathList(m_log.file(), ConfigPathListPath());
    ASSERT_EQ(records.size(), GetParam().records.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
        EXPECT_EQ(records[i].address, GetParam().records[i][0]) << i;
        EXPECT_EQ(records[i].product_type, GetParam().records[i][1]) << i;
        EXPECT_EQ(records[i].config_path, GetParam().records[i][2]) << i;
    }
    EXPECT_EQ(m_log.text(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConfigPathListReadTest,
    ::testing::Values(
        ReadCase{"LineFeedsOnly",
                 "2\n1.1.1.1,A,/p/A.tmp\n2.2.2.2,B,/p/B.tmp\n",
                 {{"1.1.1.1", "A", "/p/A.tmp"}, {"2.2.2.2", "B", "/p/B.tmp"}}},
        ReadCase{"CountBelowLines",
                 "1\r\n1.1.1.1,A,/p/A.tmp\r\n2.2.2.2,B,/p/B.tmp\r\n",
                 {{"1.1.1.1", "A", "/p/A.tmp"}}},
        ReadCase{"CountBeyondLinesStopsAtEnd",
                 "5\r\n1.1.1.1,A,/p/A.tmp\r\n",
                 {{"1.1.1.1", "A", "/p/A.tmp"}}},
        ReadCase{"NoFinalLineEnd", "1\n1.1.1.1,A,/p/A.tmp", {{"1.1.1.1", "A", "/p/A.tmp"}}},
        ReadCase{"NoCount", "x\n1.1.1.1,A,/p/A.tmp\n", {}},
        ReadCase{"NegativeCount", "-3\n1.1.1.1,A,/p/A.tmp\n", {}}, ReadCase{"EmptyFile", "", {}},
        // The list holds no blanks around its commas: those at the product type's ends are its own.
        ReadCase{"BlanksAroundFields",
                 "1\n 1.1.1.1 , A , /p/A.tmp \n",
                 {{"1.1.1.1", " A ", "/p/A.tmp"}}},
        ReadCase{"MissingFields",
                 "2\n1.1.1.1\n2.2.2.2,B\n",
                 {{"1.1.1.1", "", ""}, {"2.2.2.2", "B", ""}}}),
    [](const auto& info) { return info.param.name; });

}  // namespace
