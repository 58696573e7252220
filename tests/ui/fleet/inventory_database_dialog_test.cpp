// Settings > Inventory Database... against a PostgreSQL server of the test's own: the Test
// button's answers (ok, a password in the string, a server that is not there, a role that
// only reads) and what OK keeps in setup.ini.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "app/profile_file.h"
#include "inventory/fleet_store.h"
#include "inventory/inventory_database_setting.h"
#include "support/pg_server.h"
#include "support/recording_message_box.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"
#include "ui/fleet/inventory_database_dialog.h"
#include "ui/ui_wait.h"

namespace {

// The address comes from the MAC's last digit plus one: a MAC ending in 1 gives 10.0.0.2. The MAC
// must therefore be non-empty and end in a decimal digit.
DeviceInfo Reply(const std::string& mac) {
    DeviceInfo d{};
    std::snprintf(d.ip_address, sizeof d.ip_address, "10.0.0.%d", int(mac.back() - '0') + 1);
    std::snprintf(d.mac_address, sizeof d.mac_address, "%s", mac.c_str());
    std::snprintf(d.product_type, sizeof d.product_type, "KV");
    std::snprintf(d.sw_version, sizeof d.sw_version, "1.0");
    std::snprintf(d.up_time, sizeof d.up_time, "100");
    return d;
}

class InventoryDatabaseDialogTest : public ::testing::Test {
protected:
    // A failure here cannot be tied to one test, so each step that can fail leaves its reason in
    // s_why and returns with s_ready still false. SetUp then fails the tests with that reason.
    static void SetUpTestSuite() {
        if (PgServer::MissingPrograms()) return;
        PgServerOptions options;
        options.address = "127.34.6.1";
        s_server = PgServer::Start(options, &s_why).release();
        if (!s_server) return;
        s_db = s_server->createDatabase("fleet_admin");
        // The owner makes the schema and two sites' devices, then the roles go in.
        for (const char* site : {"north", "south"}) {
            // Each pass opens the database as the owner under another site name and records one
            // device, north's MAC ending in 1 and south's in 2. The counts of devices and sites
            // expected below rest on these two rows.
            FleetStore::Opened opened =
                FleetStore::Open({s_server->socketConninfo(s_db, "fleet_admin"), false, site});
            if (!opened.store) {
                s_why = opened.message;
                return;
            }
            opened.store->recordSighting(
                {1000, {Reply(std::string("02:00:00:00:00:0") + (site[0] == 'n' ? "1" : "2"))},
                 {{{0x0A000000u, 0x0A0000FFu}}}, true});
        }
        std::ifstream file(std::string(testpaths::kSourceDir) + "/data/postgresql/roles.sql");
        std::stringstream roles;
        roles << file.rdbuf();
        // The steps are chained so that the first failure stops the rest. Their order matters: IN
        // ROLE needs a group role that exists already. Roles belong to the whole server, so they
        // can be created from the postgres database, but the row that ties watcher_north to north
        // has to go into s_db.
        if (!s_server->exec(roles.str(), s_db, &s_why) ||
            !s_server->exec("CREATE ROLE watcher_north LOGIN PASSWORD 'pw-of-the-test' "
                            "IN ROLE korvadesk_watcher;"
                            "CREATE ROLE looker LOGIN IN ROLE korvadesk_reader;",
                            "postgres", &s_why) ||
            !s_server->exec("INSERT INTO korvadesk_site_roles VALUES ('watcher_north', 'north')",
                            s_db, &s_why))
            return;
        // Set last, so it is true only when the server, both sites and the roles are in place.
        s_ready = true;
    }
    static void TearDownTestSuite() {
        // The pointer was released from its unique_ptr at the start and is owned here. It is null
        // if no server was started, and deleting null does nothing.
        delete s_server;
        s_server = nullptr;
    }

    void SetUp() override {
        // Comes before the check of s_ready, which is false in this case too: without PostgreSQL
        // the tests are skipped, not failed.
        if (PgServer::MissingPrograms()) GTEST_SKIP() << "PostgreSQL is not installed";
        ASSERT_TRUE(s_ready) << s_why;
        ::unsetenv(kDatabaseEnvironment);
        // Starts from an empty file with the environment variable cleared, since that variable
        // would win over what OK writes to the file.
        setupPath = (dir.root() / "setup.ini").string();
        ScopedWorkDir::writeFile(setupPath, "");
    }

    // The dialog is filled in but neither shown nor run as modal; the tests press its buttons and
    // read result() themselves.
    std::unique_ptr<InventoryDatabaseDialog> dialog(const std::string& database,
                                                    const std::string& site) {
        auto d = std::make_unique<InventoryDatabaseDialog>(ProfileFile(setupPath), messages);
        d->findChild<QLineEdit*>("databaseEdit")->setText(QString::fromStdString(database));
        d->findChild<QLineEdit*>("siteEdit")->setText(QString::fromStdString(site));
        return d;
    }

    // Presses Test and waits for its answer.
    static QString Tested(InventoryDatabaseDialog& d) {
        // Connected before the click, so an answer that comes during the click itself is not
        // missed. By the time testEnded arrives the dialog must no longer count as testing, and
        // its label must hold the answer.
        bool ended = false;
        QObject::connect(&d, &InventoryDatabaseDialog::testEnded, [&ended] { ended = true; });
        d.findChild<QPushButton*>("databaseTestButton")->click();
        EXPECT_TRUE(WaitUntil([&] { return ended; }, 30000));
        EXPECT_FALSE(d.testing());
        return d.findChild<QLabel*>("databaseTestResult")->text();
    }

    // Null if the PostgreSQL programs are missing or the server did not start.
    static PgServer* s_server;
    static std::string s_db;
    static std::string s_why;
    static bool s_ready;

    ScopedWorkDir dir;
    std::string setupPath;
    std::shared_ptr<RecordingMessageBox> messages = std::make_shared<RecordingMessageBox>();
};

PgServer* InventoryDatabaseDialogTest::s_server = nullptr;
std::string InventoryDatabaseDialogTest::s_db;
std::string InventoryDatabaseDialogTest::s_why;
bool InventoryDatabaseDialogTest::s_ready = false;

TEST_F(InventoryDatabaseDialogTest, OwnerOverTcpWithThePasswordFromPgpassIsOk) {
    // The watcher's password only in PGPASSFILE; the string names no password.
    const std::string pgpass = (dir.root() / "pgpass").string();
    // The fields are host, port, database, user and password, and the first four must match the
    // connection for libpq to use the line. The temporary stream is closed at the end of the
    // statement, so the file is complete before it is read. libpq ignores a password file that
    // others may read, hence mode 0600.
    std::ofstream(pgpass) << s_server->address() << ":" << s_server->port() << ":" << s_db
                          << ":watcher_north:pw-of-the-test\n";
    ::chmod(pgpass.c_str(), 0600);
    ::setenv("PGPASSFILE", pgpass.c_str(), 1);
    const std::string uri = s_server->uri(s_db, "watcher_north");
    auto d = dialog(uri, "north");
    // The variable has to stay set until the answer is in, because the connection is made during
    // the test. It is removed before the checks, so it does not reach later tests.
    const QString text = Tested(*d);
    ::unsetenv("PGPASSFILE");
    EXPECT_TRUE(text.startsWith("Ok: ")) << text.toStdString();
    EXPECT_TRUE(text.contains("can be read and written")) << text.toStdString();
    // Its own site's rows are all a watcher sees.
    EXPECT_TRUE(text.contains("(1 devices of 1 sites)")) << text.toStdString();

    d->findChild<QPushButton*>("databaseOkButton")->click();
    EXPECT_EQ(d->result(), QDialog::Accepted);
    EXPECT_TRUE(messages->texts().empty());
    // Read back through a new ProfileFile, so the values come from the file and not from the
    // dialog. The string is kept exactly as typed.
    const InventoryDatabaseSetting kept = LoadInventoryDatabaseSetting(ProfileFile(setupPath));
    EXPECT_EQ(kept.database, uri);
    EXPECT_EQ(kept.site, "north");
    const RecordingChoice choice = WindowRecordingChoice(ProfileFile(setupPath));
    EXPECT_EQ(choice.databasePath, uri);
    EXPECT_EQ(choice.site, "north");
    EXPECT_FALSE(choice.readSite.has_value());
}

TEST_F(InventoryDatabaseDialogTest, OwnerSeesEverySite) {
    // The owner sees the rows of north and south alike, even with the site left empty.
    auto d = dialog(s_server->socketConninfo(s_db, "fleet_admin"), "");
    const QString text = Tested(*d);
    EXPECT_TRUE(text.startsWith("Ok: ")) << text.toStdString();
    EXPECT_TRUE(text.contains("(2 devices of 2 sites)")) << text.toStdString();
}

TEST_F(InventoryDatabaseDialogTest, PasswordInTheUriIsRefusedAndNotKept) {
    const std::string uri = "postgresql://watcher_north:pw-of-the-test@" + s_server->address() +
                            ":" + std::to_string(s_server->port()) + "/" + s_db;
    // Both ways of writing a connection string are tried, the URI and the key=value form, since
    // either can carry a password.
    for (const std::string& database :
         {uri, "host=" + s_server->address() + " password=pw-of-the-test dbname=" + s_db}) {
        SCOPED_TRACE(database);
        // The recorder is shared by both passes, and the check for exactly one message counts from
        // here.
        messages->clear();
        auto d = dialog(database, "north");
        const QString text = Tested(*d);
        EXPECT_TRUE(text.contains("carries a password")) << text.toStdString();
        EXPECT_FALSE(text.contains("pw-of-the-test"));
        d->findChild<QPushButton*>("databaseOkButton")->click();
        EXPECT_NE(d->result(), QDialog::Accepted);
        ASSERT_EQ(messages->texts().size(), 1u);
        EXPECT_NE(messages->texts()[0].find("~/.pgpass"), std::string::npos);
        EXPECT_EQ(messages->texts()[0].find("pw-of-the-test"), std::string::npos);
    }
    // The raw text of the file is searched, not the loaded setting, so the password would be found
    // under any key. Both passes wrote to the same path, so one look at the end covers them.
    std::ifstream file(setupPath);
    const std::string kept((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_EQ(kept.find("pw-of-the-test"), std::string::npos) << kept;
}

TEST_F(InventoryDatabaseDialogTest, ServerThatIsNotThereSaysWhy) {
    // The server's address, a port nobody listens on.
    const std::string uri = "postgresql://looker@" + s_server->address() + ":" +
                            std::to_string(s_server->port() + 1) + "/" + s_db;
    auto d = dialog(uri, "north");
    // The role does not matter here, as the attempt ends before any login.
    const QString text = Tested(*d);
    EXPECT_TRUE(text.startsWith("Not usable: ")) << text.toStdString();
    EXPECT_TRUE(text.contains("cannot be reached")) << text.toStdString();
}

TEST_F(InventoryDatabaseDialogTest, RolesThatOnlyReadTheSiteSaySo) {
    struct Case {
        std::string role;
        std::string site;
        std::string devices;
    };
    // looker reads both sites but may write to neither. watcher_north still sees its one north
    // device when it asks as south, and cannot write there, so the answer is read only in both
    // cases.
    for (const Case& c : {Case{"looker", "north", "(2 devices of 2 sites)"},
                          // A watcher's role as another site's: row-level security.
                          Case{"watcher_north", "south", "(1 devices of 1 sites)"}}) {
        SCOPED_TRACE(c.role + " as " + c.site);
        auto d = dialog(s_server->socketConninfo(s_db, c.role), c.site);
        const QString text = Tested(*d);
        EXPECT_TRUE(text.startsWith("Ok, read only: ")) << text.toStdString();
        EXPECT_TRUE(text.contains(QString::fromStdString(c.devices))) << text.toStdString();
    }
    // The counterpart: the same role under its own site may write. The colon in "Ok: " keeps this
    // answer apart from "Ok, read only: ".
    auto own = dialog(s_server->socketConninfo(s_db, "watcher_north"), "north");
    EXPECT_TRUE(Tested(*own).startsWith("Ok: "));
}

TEST_F(InventoryDatabaseDialogTest, FileNotYetMadeAndTheEnvironmentWins) {
    // A plain path in place of a connection string. That the file is not there yet is reported by
    // Test but does not keep OK from accepting it.
    auto d = dialog((dir.root() / "other.db").string(), "");
    EXPECT_TRUE(Tested(*d).contains("does not exist yet"));
    d->findChild<QPushButton*>("databaseOkButton")->click();
    EXPECT_EQ(d->result(), QDialog::Accepted);
    EXPECT_EQ(WindowRecordingChoice(ProfileFile(setupPath)).databasePath,
              (dir.root() / "other.db").string());
    ::setenv(kDatabaseEnvironment, (dir.root() / "env.db").c_str(), 1);
    // setup.ini still names other.db from the OK above, so env.db can only have come from the
    // environment.
    EXPECT_EQ(WindowRecordingChoice(ProfileFile(setupPath)).databasePath,
              (dir.root() / "env.db").string());
    // Built while the variable is set, as the note is looked for right after construction.
    InventoryDatabaseDialog noted(ProfileFile(setupPath), messages);
    EXPECT_NE(noted.findChild<QLabel*>("databaseEnvironmentNote"), nullptr);
    ::unsetenv(kDatabaseEnvironment);
}

}  // namespace
