#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/profile_file.h"
#include "inventory/fleet_store.h"
#include "inventory/inventory_database_setting.h"
#include "support/temp_dir.h"

namespace {

class InventoryDatabaseSettingTest : public ::testing::Test {
protected:
    void SetUp() override { ::unsetenv(kDatabaseEnvironment); }
    void TearDown() override { ::unsetenv(kDatabaseEnvironment); }
    ScopedWorkDir dir;
    ProfileFile setup{(dir.root() / "setup.ini").string()};
};

TEST_F(InventoryDatabaseSettingTest, KeptInItsOwnSectionAndEmptyValuesRemoved) {
    ASSERT_TRUE(setup.writeString("Scan Setting", "broadcast", "1"));
    const std::string uri = "postgresql://watcher@db.example:5432/fleet?sslmode=verify-full";
    ASSERT_TRUE(SaveInventoryDatabaseSetting(setup, {uri, "north"}));
    EXPECT_EQ(setup.readString("Inventory Database", "Database", "", 2048), uri);
    EXPECT_EQ(setup.readString("Inventory Database", "Site", "", 64), "north");
    EXPECT_EQ(setup.readString("Scan Setting", "broadcast", "", 32), "1");
    const InventoryDatabaseSetting back = LoadInventoryDatabaseSetting(setup);
    EXPECT_EQ(back.database, uri);
    EXPECT_EQ(back.site, "north");

    ASSERT_TRUE(SaveInventoryDatabaseSetting(setup, {"", ""}));
    EXPECT_FALSE(setup.readSection("Inventory Database").value("Database").has_value());
    EXPECT_FALSE(setup.readSection("Inventory Database").value("Site").has_value());
}

TEST_F(InventoryDatabaseSettingTest, PasswordsAndControlCharactersAreRefused) {
    struct Case {
        InventoryDatabaseSetting setting;
        InventoryDatabaseProblem problem;
    };
    const Case cases[] = {
        {{"postgresql://watcher:secret@db/fleet", ""}, InventoryDatabaseProblem::PasswordInConnection},
        {{"postgres://watcher:secret@db/fleet", ""}, InventoryDatabaseProblem::PasswordInConnection},
        {{"host=db dbname=fleet password=secret", ""}, InventoryDatabaseProblem::PasswordInConnection},
        {{"postgresql://db/fleet?password=secret", ""}, InventoryDatabaseProblem::PasswordInConnection},
        {{"service=fleet", "north\nsouth"}, InventoryDatabaseProblem::BadSiteName},
        {{"service=fleet", "north"}, InventoryDatabaseProblem::None},
        {{"postgresql://watcher@db/fleet", ""}, InventoryDatabaseProblem::None},
        // A file's name may hold anything a file's name holds.
        {{"/srv/fleet:secret@x.db", ""}, InventoryDatabaseProblem::None},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting.database + " / " + c.setting.site);
        EXPECT_EQ(InventoryDatabaseRefusal(c.setting), c.problem);
        EXPECT_EQ(SaveInventoryDatabaseSetting(setup, c.setting),
                  c.problem == InventoryDatabaseProblem::None);
        if (c.problem != InventoryDatabaseProblem::None) {
            EXPECT_EQ(setup.readString("Inventory Database", "Database", "", 2048).find("secret"),
                      std::string::npos);
        }
    }
}

TEST_F(InventoryDatabaseSettingTest, TheEnvironmentWinsThenTheSettingThenTheDefault) {
    RecordingChoice choice = WindowRecordingChoice(setup);
    EXPECT_EQ(choice.databasePath, "");
    EXPECT_EQ(choice.site, "");
    EXPECT_FALSE(choice.readSite.has_value());

    ASSERT_TRUE(SaveInventoryDatabaseSetting(setup, {"service=fleet", "north"}));
    choice = WindowRecordingChoice(setup);
    EXPECT_EQ(choice.databasePath, "service=fleet");
    EXPECT_EQ(choice.site, "north");
    EXPECT_FALSE(choice.readSite.has_value());  // the window reads every site

    ::setenv(kDatabaseEnvironment, "/tmp/elsewhere.db", 1);
    choice = WindowRecordingChoice(setup);
    EXPECT_EQ(choice.databasePath, "/tmp/elsewhere.db");
    EXPECT_EQ(choice.site, "north");

    // A site with a control character put in by hand is not taken: the host's name is.
    ::unsetenv(kDatabaseEnvironment);
    ASSERT_TRUE(setup.writeString("Inventory Database", "Site", "no\trth"));
    choice = WindowRecordingChoice(setup);
    EXPECT_EQ(choice.databasePath, "service=fleet");
    EXPECT_EQ(choice.site, "");
}

// A password put into setup.ini by hand reaches the store, which refuses it (the window then
// says so), rather than the window recording into the default file unseen.
TEST_F(InventoryDatabaseSettingTest, APasswordPutInByHandIsRefusedByTheStore) {
    ASSERT_TRUE(setup.writeString("Inventory Database", "Database",
                                  "postgresql://w:secret@127.0.0.1:1/f"));
    const RecordingChoice choice = WindowRecordingChoice(setup);
    EXPECT_EQ(choice.databasePath, "postgresql://w:secret@127.0.0.1:1/f");
    FleetStore::Opened opened = FleetStore::Open({choice.databasePath, false, "north"});
    EXPECT_FALSE(opened.store);
    EXPECT_NE(opened.message.find("carries a password"), std::string::npos) << opened.message;
    EXPECT_EQ(opened.message.find("secret"), std::string::npos) << opened.message;
    EXPECT_FALSE(std::filesystem::exists(DefaultFleetStorePath()));
}

TEST(InventoryDatabaseCheckTest, ATestWaitsForAConnectionOnlySoLong) {
    const std::pair<std::string, std::string> cases[] = {
        {"postgresql://w@db/f", "postgresql://w@db/f?connect_timeout=10"},
        {"postgresql://w@db/f?sslmode=verify-full", "postgresql://w@db/f?sslmode=verify-full&connect_timeout=10"},
        {"postgres://db", "postgres://db?connect_timeout=10"},
        {"service=fleet", "service=fleet connect_timeout=10"},
        // Its own timeout stays.
        {"postgresql://db/f?connect_timeout=3", "postgresql://db/f?connect_timeout=3"},
        {"host=db connect_timeout=3", "host=db connect_timeout=3"},
        // What libpq cannot read is left for it to say so.
        {"host='db", "host='db"},
    };
    for (const auto& [given, used] : cases) EXPECT_EQ(WithConnectTimeout(given), used) << given;
}

}  // namespace
