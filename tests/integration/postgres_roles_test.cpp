// The roles of data/postgresql/roles.sql on a PostgreSQL server of the test's own
// (127.34.4.1), each store opened as those roles and never as a superuser: a site's
// watcher writes its own site's rows and cannot touch another's; the reader only reads.

#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "inventory/fleet_store.h"
#include "support/pg_server.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"

namespace {

template <std::size_t N>
void Set(char (&field)[N], const std::string& text) {
    std::memset(field, 0, N);
    std::memcpy(field, text.data(), std::min(N, text.size()));
}

Sighting Round(StoreTime time, const std::string& mac, const std::string& version) {
    DeviceInfo d{};
    Set(d.ip_address, "10.0.0.5");
    Set(d.mac_address, mac);
    Set(d.sw_version, version);
    return {time, {d}, {{{0x0A000000u, 0x0A0000FFu}}}, true};
}

// A statement as one role over the socket: the server's error text, empty when it went.
std::string ExecAs(const PgServer& server, const std::string& database, const std::string& role,
                   const std::string& sql) {
    PGconn* conn = PQconnectdb(server.socketConninfo(database, role).c_str());
    std::string error;
    if (PQstatus(conn) != CONNECTION_OK) {
        error = PQerrorMessage(conn);
    } else {
        PGresult* result = PQexec(conn, sql.c_str());
        if (PQresultStatus(result) != PGRES_COMMAND_OK && PQresultStatus(result) != PGRES_TUPLES_OK)
            error = PQresultErrorMessage(result);
        PQclear(result);
    }
    PQfinish(conn);
    return error;
}

TEST(PostgresRolesTest, ASitesWatcherWritesOnlyItsOwnRowsAndTheReaderOnlyReads) {
    if (PgServer::MissingPrograms()) GTEST_SKIP() << "PostgreSQL is not installed";
    ScopedWorkDir dir;
    PgServerOptions options;
    options.address = "127.34.4.1";
    std::string why;
    auto server = PgServer::Start(options, &why);
    ASSERT_TRUE(server) << why;
    const std::string db = server->createDatabase("fleet_admin");
    {
        // The owner makes the schema, as `database init` does, then the roles.
        FleetStore::Opened opened = FleetStore::Open({server->socketConninfo(db, "fleet_admin"), false, "setup"});
        ASSERT_TRUE(opened.store) << opened.message;
    }
    std::ifstream file(std::string(testpaths::kSourceDir) + "/data/postgresql/roles.sql");
    std::stringstream roles;
    roles << file.rdbuf();
    ASSERT_FALSE(roles.str().empty());
    std::string error;
    ASSERT_TRUE(server->exec(roles.str(), db, &error)) << error;
    ASSERT_TRUE(server->exec("CREATE ROLE watcher_north LOGIN IN ROLE korvadesk_watcher;"
                             "CREATE ROLE watcher_south LOGIN IN ROLE korvadesk_watcher;"
                             "CREATE ROLE looker LOGIN IN ROLE korvadesk_reader;"));
    ASSERT_TRUE(server->exec("INSERT INTO korvadesk_site_roles VALUES ('watcher_north', 'north'), "
                             "('watcher_south', 'south')",
                             db));
    EXPECT_EQ(server->query("SELECT rolsuper::text FROM pg_roles WHERE rolname = 'watcher_north'"), "false");

    const auto open = [&](const std::string& role, const std::string& site) {
        FleetStore::Opened opened = FleetStore::Open({server->socketConninfo(db, role), false, site});
        EXPECT_TRUE(opened.store) << opened.message;
        return std::move(opened.store);
    };
    auto north = open("watcher_north", "north");
    auto south = open("watcher_south", "south");
    ASSERT_TRUE(north && south);
    ASSERT_TRUE(north->recordSighting(Round(1000, "00:1a:2b:3c:4d:01", "1.0"))) << north->lastError();
    ASSERT_TRUE(south->recordSighting(Round(1000, "00:1a:2b:3c:4d:02", "1.0"))) << south->lastError();
    ASSERT_TRUE(north->recordSighting(Round(1010, "00:1a:2b:3c:4d:01", "2.0"))) << north->lastError();
    const auto run = north->beginRun({});
    ASSERT_TRUE(run) << north->lastError();
    ASSERT_TRUE(north->recordTargets(*run, {{"10.0.0.5", "00:1a:2b:3c:4d:01", "l", "0", "", "", "", 1}}));
    ASSERT_TRUE(north->endRun(*run, 1020, false));
    ASSERT_TRUE(north->prune(2000, 1)) << north->lastError();
    // Its own site's rows only, even when it reads every site.
    EXPECT_EQ(north->devices({}).size(), 1u);

    // Writing as another site is refused by the server, and nothing of it stays.
    auto impostor = open("watcher_north", "south");
    ASSERT_TRUE(impostor);
    EXPECT_FALSE(impostor->recordSighting(Round(1030, "00:1a:2b:3c:4d:09", "1.0")));
    EXPECT_NE(impostor->lastError().find("row-level security"), std::string::npos) << impostor->lastError();
    EXPECT_FALSE(impostor->beginRun({}));
    // Straight SQL does no better: another site's rows are not there to change or delete.
    EXPECT_EQ(ExecAs(*server, db, "watcher_north", "UPDATE devices SET model = 'x'; DELETE FROM changes"), "");
    EXPECT_NE(ExecAs(*server, db, "watcher_north",
                     "INSERT INTO runs(kind, start, site) VALUES ('scan', 1, 'south')"),
              "");
    EXPECT_NE(ExecAs(*server, db, "watcher_north", "DROP TABLE devices"), "");
    EXPECT_EQ(server->query("SELECT count(*) FROM changes WHERE site = 'south'", db), "1");
    EXPECT_EQ(server->query("SELECT count(*) FROM devices WHERE site = 'south' AND model = ''", db), "1");
    EXPECT_EQ(server->query("SELECT count(*) FROM runs WHERE site = 'south'", db), "0");

    // The reader sees every site and writes nothing.
    auto looker = open("looker", "north");
    ASSERT_TRUE(looker);
    EXPECT_EQ(looker->devices({}).size(), 2u);
    EXPECT_EQ(looker->runs("", 0).size(), 1u);
    EXPECT_FALSE(looker->recordSighting(Round(1040, "00:1a:2b:3c:4d:01", "3.0")));
    EXPECT_FALSE(looker->beginRun({}));
    EXPECT_NE(ExecAs(*server, db, "looker", "DELETE FROM devices"), "");
    EXPECT_EQ(server->query("SELECT count(*) FROM devices", db), "2");
}

}  // namespace
