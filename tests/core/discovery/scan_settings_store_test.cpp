#include "discovery/scan_settings_store.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "support/temp_dir.h"

namespace {

class ScanSettingsStoreTest : public ::testing::Test {
protected:
    ScopedWorkDir m_dir;
    ScanSettingsStore m_store{ProfileFile::SetupIni()};  // ./setup.ini of the test's directory
};

TEST_F(ScanSettingsStoreTest, MissingSectionReadsMarkersAndKeepsTheMode) {
    const ScanSettingSection section = m_store.readSection();
    EXPECT_EQ(section.broadcast, -1);
    EXPECT_EQ(section.unicast, -1);
    EXPECT_EQ(section.StartIP, "error");
    EXPECT_EQ(section.EndIP, "error");
    EXPECT_EQ(section.LOCALIP_INTERFACE, "error");

    ScanSettings current;  // broadcast
    const ScanSettings loaded = m_store.load(current);
    EXPECT_EQ(loaded.broadcast, 1);
    EXPECT_EQ(loaded.unicast, 0);
    EXPECT_EQ(loaded.StartIP, "error");
    EXPECT_EQ(loaded.LOCALIP_INTERFACE, "error");
}

struct ModeCase {
    const char* name;
    const char* file;
    int broadcast;
    int unicast;
};

void PrintTo(const ModeCase& c, std::ostream* out) {
    for (const char* p = c.file; *p; ++p) *out << (*p == '\r' || *p == '\n' ? ' ' : *p);
}

class ScanSettingsModeTest : public ::testing::TestWithParam<ModeCase> {};

TEST_P(ScanSettingsModeTest, StartUpMode) {
    ScopedWorkDir dir;
    ScopedWorkDir::writeFile("setup.ini", GetParam().file);
    ScanSettings current;
    const ScanSettings loaded = ScanSettingsStore(ProfileFile::SetupIni()).load(current);
    EXPECT_EQ(loaded.broadcast, GetParam().broadcast) << GetParam().file;
    EXPECT_EQ(loaded.unicast, GetParam().unicast) << GetParam().file;
}

INSTANTIATE_TEST_SUITE_P(
    Table, ScanSettingsModeTest,
    ::testing::Values(
        ModeCase{"Broadcast", "[Scan Setting]\r\nbroadcast=1\r\nunicast=0\r\n", 1, 0},
        ModeCase{"Unicast", "[Scan Setting]\r\nbroadcast=0\r\nunicast=1\r\n", 0, 1},
        // Both 1: unicast is applied second and wins.
        ModeCase{"BothUnicastWins", "[Scan Setting]\r\nbroadcast=1\r\nunicast=1\r\n", 0, 1},
        // Neither 1: the mode stays as it was.
        ModeCase{"NeitherKeepsMode", "[Scan Setting]\r\nbroadcast=0\r\nunicast=0\r\n", 1, 0},
        ModeCase{"OtherValuesKeepMode", "[Scan Setting]\r\nbroadcast=2\r\nunicast=x\r\n", 1, 0},
        ModeCase{"NamesIgnoreCase", "[scan setting]\nUNICAST=1\n", 0, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ScanSettingsStoreTest, TextsAreCutTo31Characters) {
    ScopedWorkDir::writeFile("setup.ini",
                             "[Scan Setting]\r\nStartIP=192.168.1.10\r\nEndIP=\r\n"
                             "LOCALIP_INTERFACE=0123456789012345678901234567890123456789\r\n");
    const ScanSettings loaded = m_store.load(ScanSettings{});
    EXPECT_EQ(loaded.StartIP, "192.168.1.10");
    EXPECT_EQ(loaded.EndIP, "");
    EXPECT_EQ(loaded.LOCALIP_INTERFACE, "0123456789012345678901234567890");
}

TEST_F(ScanSettingsStoreTest, SaveReplacesTheSectionInKeyOrder) {
    ScopedWorkDir::writeFile("setup.ini",
                             "[Other]\r\nkeep=1\r\n[Scan Setting]\r\nstale=old\r\nunicast=1\r\n");
    ScanSettings settings;
    settings.broadcast = 0;
    settings.unicast = 1;
    settings.StartIP = "";
    settings.EndIP = "127.7.0.9";
    settings.LOCALIP_INTERFACE = "127.7.0.1";
    m_store.save(settings);

    const std::string text = ScopedWorkDir::readFile("setup.ini");
    EXPECT_EQ(text.find("stale"), std::string::npos) << text;
    const auto at = [&text](const char* line) { return text.find(line); };
    ASSERT_NE(at("broadcast=0"), std::string::npos) << text;
    EXPECT_LT(at("broadcast=0"), at("unicast=1"));
    EXPECT_LT(at("unicast=1"), at("StartIP=0.0.0.0"));
    EXPECT_LT(at("StartIP=0.0.0.0"), at("EndIP=127.7.0.9"));
    EXPECT_LT(at("EndIP=127.7.0.9"), at("LOCALIP_INTERFACE=127.7.0.1"));
    EXPECT_NE(at("keep=1"), std::string::npos);

    const ScanSettingSection back = m_store.readSection();
    EXPECT_EQ(back.broadcast, 0);
    EXPECT_EQ(back.unicast, 1);
    EXPECT_EQ(back.StartIP, "0.0.0.0");
    EXPECT_EQ(back.LOCALIP_INTERFACE, "127.7.0.1");
}

TEST_F(ScanSettingsStoreTest, SaveKeepsAnEmptyInterfaceAndTheErrorMarker) {
    ScanSettings settings;  // broadcast, texts as loaded on first use
    settings.StartIP = "error";
    settings.EndIP = "error";
    m_store.save(settings);
    const ScanSettingSection back = m_store.readSection();
    EXPECT_EQ(back.broadcast, 1);
    EXPECT_EQ(back.unicast, 0);
    EXPECT_EQ(back.StartIP, "error");
    EXPECT_EQ(back.EndIP, "error");
    EXPECT_EQ(back.LOCALIP_INTERFACE, "");  // present but empty, not the marker
}

TEST_F(ScanSettingsStoreTest, ReaderInAnotherProcessNeverSeesHalfASave) {
    constexpr int kSaves = 120;
    const pid_t writer = ::fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        ScanSettingsStore store(ProfileFile::SetupIni());
        for (int i = 0; i < kSaves; ++i) {
            ScanSettings settings;
            settings.StartIP = settings.EndIP = "127.7.0." + std::to_string(i);
            store.save(settings);
        }
        std::_Exit(0);
    }
    // The section is removed and then written key by key: unlocked, a reader sees it
    // missing or with a start from one save and an end from the previous one. The reader
    // goes on until the writer is gone (a fixed number of reads could all come before it
    // starts), and once more after.
    int mixed = 0;
    int status = 0;
    for (bool gone = false; !gone;) {
        gone = ::waitpid(writer, &status, WNOHANG) == writer;
        const ScanSettingSection section = m_store.readSection();
        if (section.StartIP != section.EndIP ||
            (section.StartIP == "error") != (section.broadcast == -1))
            ++mixed;
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(mixed, 0);
    EXPECT_EQ(m_store.readSection().EndIP, "127.7.0." + std::to_string(kSaves - 1));
}

}  // namespace
