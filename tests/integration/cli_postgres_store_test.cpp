// korvadesk-cli on a PostgreSQL server of the test's own (127.34.2.x), with stand-in
// devices on 127.34.3.x: database init (twice, and racing itself), sites on the command
// line, a password never taken from the command line, TLS with sslmode=verify-full.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "support/device_fleet.h"
#include "support/net_namespace.h"
#include "support/pg_server.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"

using testnet::CommandResult;
using testnet::RunCommand;
using Json = nlohmann::json;
namespace fs = std::filesystem;

namespace {

class CliPostgresStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (PgServer::MissingPrograms()) GTEST_SKIP() << "PostgreSQL is not installed";
        std::string why;
        PgServerOptions options;
        options.address = "127.34.2.1";
        m_server = PgServer::Start(options, &why);
        ASSERT_TRUE(m_server) << why;
        m_db = m_server->createDatabase("fleet_owner");
        m_location = m_server->socketConninfo(m_db, "fleet_owner");
    }

    CommandResult cli(std::vector<std::string> args, const std::string& location = "") const {
        args.insert(args.begin(), {testpaths::kCliBin, "--database", location.empty() ? m_location : location});
        return RunCommand(args, std::chrono::seconds(30));
    }
    std::size_t rows(std::vector<std::string> args) const {
        const CommandResult r = cli(args);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return r.exitCode == 0 ? Json::parse(r.out).size() : 0;
    }

    ScopedWorkDir m_dir;
    std::unique_ptr<PgServer> m_server;
    std::string m_db;
    std::string m_location;
};

TEST_F(CliPostgresStoreTest, DatabaseInitRacingItselfMakesTheSchemaOnceAndTwiceIsHarmless) {
    constexpr int kAtOnce = 6;
    std::vector<CommandResult> results(kAtOnce);
    std::vector<std::thread> starts;
    for (int i = 0; i < kAtOnce; ++i)
        starts.emplace_back([&, i] {
            results[i] = RunCommand({testpaths::kCliBin, "database", "init", m_location}, std::chrono::seconds(30));
        });
    for (auto& t : starts) t.join();
    int created = 0;
    for (const CommandResult& r : results) {
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.err, "");
        if (r.out.find("(created)") != std::string::npos) ++created;
        else EXPECT_NE(r.out.find("(already up to date)"), std::string::npos) << r.out;
    }
    EXPECT_EQ(created, 1);
    EXPECT_EQ(m_server->query("SELECT count(*) || ':' || max(version) FROM korvadesk_schema", m_db), "1:5");

    const CommandResult again = cli({"database", "init"});
    EXPECT_EQ(again.exitCode, 0) << again.err;
    EXPECT_NE(again.out.find("is at schema 5 (already up to date)"), std::string::npos) << again.out;
    // And a file works the same way.
    const std::string file = (m_dir.root() / "init.db").string();
    EXPECT_NE(RunCommand({testpaths::kCliBin, "database", "init", file}).out.find("(created)"), std::string::npos);
    EXPECT_NE(RunCommand({testpaths::kCliBin, "database", "init", file}).out.find("(already up to date)"),
              std::string::npos);
}

TEST_F(CliPostgresStoreTest, EachSiteRecordsItsOwnAndTheReadsTakeOneSiteOrAll) {
    std::ofstream("ids.txt") << "127.34.3.2 mac=00-1A-2B-34-03-02 product-type=PTA sw-version=1.0\n"
                                "127.34.3.3 mac=00-1A-2B-34-03-03 product-type=PTA sw-version=1.0\n";
    DeviceFleet fleet("127.34.3.2-127.34.3.3", {"--identity-file", "ids.txt"});
    const std::vector<std::string> scan = {"scan", "--unicast", "127.34.3.2", "127.34.3.3",
                                           "--interface", "127.34.3.1", "--seconds", "0.3"};
    std::vector<std::string> north = scan, south = scan;
    north.insert(north.end(), {"--site", "north"});
    south[3] = "127.34.3.2";  // one device only
    south.insert(south.end(), {"--site", "south"});
    for (const auto& args : {north, south}) {
        const CommandResult r = cli(args);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.err.find("korvadesk-cli:"), std::string::npos) << r.err;
    }
    EXPECT_EQ(rows({"inventory", "--format", "json"}), 3u);
    EXPECT_EQ(rows({"inventory", "--format", "json", "--all-sites"}), 3u);
    EXPECT_EQ(rows({"inventory", "--format", "json", "--site", "north"}), 2u);
    EXPECT_EQ(rows({"inventory", "--format", "json", "--site", "south"}), 1u);
    EXPECT_EQ(rows({"runs", "--format", "json", "--site", "south"}), 1u);
    EXPECT_EQ(rows({"runs", "--format", "json"}), 2u);
    const CommandResult history = cli({"history", "00-1A-2B-34-03-03", "--site", "south"});
    EXPECT_NE(history.exitCode, 0) << history.out;  // south never saw it
    EXPECT_EQ(cli({"inventory", "--site", "north", "--all-sites"}).exitCode, 64);
    // Without --site a run records as its host.
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    ASSERT_EQ(cli(scan).exitCode, 0);
    EXPECT_EQ(rows({"inventory", "--format", "json", "--site", host}), 2u);
}

TEST_F(CliPostgresStoreTest, TwoSitesWatchersWriteIntoOneServerAtOnce) {
    std::ofstream("east.txt") << "127.34.5.2 mac=00-1A-2B-34-05-02\n127.34.5.3 mac=00-1A-2B-34-05-03\n"
                                 "127.34.5.4 mac=00-1A-2B-34-05-04\n";
    std::ofstream("west.txt") << "127.34.6.2 mac=00-1A-2B-34-06-02\n127.34.6.3 mac=00-1A-2B-34-06-03\n";
    DeviceFleet east("127.34.5.2-127.34.5.4", {"--identity-file", "east.txt"});
    DeviceFleet west("127.34.6.2-127.34.6.3", {"--identity-file", "west.txt"});
    const auto watch = [&](const std::string& site, const std::string& first, const std::string& last,
                           const std::string& rounds) {
        // Each site's watcher from a host of its own: on one address both would take each
        // other's replies.
        const std::string local = first.substr(0, first.rfind('.')) + ".1";
        return std::vector<std::string>{"watch", "--unicast", first, last, "--interface", local,
                                        "--every", "0.3", "--offline-after", "2", "--rounds", rounds,
                                        "--format", "jsonl", "--site", site};
    };
    CommandResult results[2];
    std::thread eastWatch([&] { results[0] = cli(watch("east", "127.34.5.2", "127.34.5.4", "4")); });
    std::thread westWatch([&] { results[1] = cli(watch("west", "127.34.6.2", "127.34.6.3", "4")); });
    eastWatch.join();
    westWatch.join();
    for (const CommandResult& r : results) {
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.err.find("korvadesk-cli:"), std::string::npos) << r.err;
    }
    EXPECT_EQ(rows({"inventory", "--format", "json", "--site", "east"}), 3u);
    EXPECT_EQ(rows({"inventory", "--format", "json", "--site", "west"}), 2u);
    EXPECT_EQ(rows({"inventory", "--format", "json"}), 5u);
    const CommandResult runs = cli({"runs", "--format", "json"});
    ASSERT_EQ(runs.exitCode, 0) << runs.err;
    const Json list = Json::parse(runs.out);
    ASSERT_EQ(list.size(), 2u);
    for (const Json& run : list) EXPECT_EQ(run["kind"], "watch");
    // A watcher started again at one site starts from that site's devices only: nothing
    // of the other site appears or goes offline in its rounds.
    const CommandResult again = cli(watch("east", "127.34.5.2", "127.34.5.4", "2"));
    ASSERT_EQ(again.exitCode, 0) << again.err;
    EXPECT_EQ(again.out.find("34-06"), std::string::npos) << again.out;
    EXPECT_EQ(again.out.find("appeared"), std::string::npos) << again.out;
}

TEST_F(CliPostgresStoreTest, APasswordOnTheCommandLineOrInTheEnvironmentIsRefused) {
    const std::string uri = "postgresql://fleet_owner:hunter2@127.34.2.1:" + std::to_string(m_server->port()) + "/" + m_db;
    for (const CommandResult& r :
         {cli({"inventory"}, uri), cli({"database", "init", "host=127.34.2.1 password=hunter2"}),
          RunCommand({"env", "KORVADESK_DATABASE=" + uri, testpaths::kCliBin, "inventory"})}) {
        EXPECT_EQ(r.exitCode, 64) << r.err;
        EXPECT_NE(r.err.find("carries a password"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("hunter2"), std::string::npos) << r.err;
    }
    EXPECT_EQ(m_server->query("SELECT count(*) FROM pg_tables WHERE tablename = 'devices'", m_db), "0");
}

// A certificate authority and a server certificate for the server's address, made here.
bool MakeCertificates(const fs::path& dir, const std::string& address) {
    const std::string d = dir.string();
    std::ofstream(dir / "san.ext") << "subjectAltName=IP:" << address << "\n";
    const std::string script =
        "set -e; cd '" + d + "'; "
        "openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.crt -days 2 -subj /CN=korvadesk-test-ca; "
        "openssl req -x509 -newkey rsa:2048 -nodes -keyout other.key -out other.crt -days 2 -subj /CN=other-ca; "
        "openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr -subj /CN=" + address + "; "
        "openssl x509 -req -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial -out server.crt -days 2 "
        "-extfile san.ext";
    return RunCommand({"sh", "-c", script + " 2>&1"}, std::chrono::seconds(60)).exitCode == 0;
}

TEST(CliPostgresTlsTest, VerifyFullWithThePasswordFromPgpass) {
    if (PgServer::MissingPrograms()) GTEST_SKIP() << "PostgreSQL is not installed";
    ScopedWorkDir dir;
    const std::string address = "127.34.2.2";
    ASSERT_TRUE(MakeCertificates(dir.root(), address));
    PgServerOptions options;
    options.address = address;
    options.certificate = (dir.root() / "server.crt").string();
    options.key = (dir.root() / "server.key").string();
    // Over TCP only TLS, and a password.
    options.hbaLines = {"hostssl all all 127.0.0.0/8 scram-sha-256", "host all all 127.0.0.0/8 reject"};
    std::string why;
    auto server = PgServer::Start(options, &why);
    ASSERT_TRUE(server) << why;
    ASSERT_TRUE(server->exec("CREATE ROLE watcher LOGIN PASSWORD 'pw-of-the-test'"));
    ASSERT_TRUE(server->exec("CREATE DATABASE tls_fleet OWNER watcher"));
    const fs::path pgpass = dir.root() / "pgpass";
    std::ofstream(pgpass) << address << ":" << server->port() << ":tls_fleet:watcher:pw-of-the-test\n";
    ::chmod(pgpass.c_str(), 0600);

    const auto uri = [&](const std::string& ca) {
        return server->uri("tls_fleet", "watcher", "sslmode=verify-full&sslrootcert=" + (dir.root() / ca).string());
    };
    const CommandResult ok =
        RunCommand({"env", "PGPASSFILE=" + pgpass.string(), testpaths::kCliBin, "database", "init", uri("ca.crt")},
                   std::chrono::seconds(30));
    EXPECT_EQ(ok.exitCode, 0) << ok.err;
    EXPECT_NE(ok.out.find("(created)"), std::string::npos) << ok.out;
    EXPECT_EQ(server->query("SELECT max(version) FROM korvadesk_schema", "tls_fleet"), "5");

    // A server the trusted authority did not sign is refused, and so is one without the password.
    const CommandResult untrusted =
        RunCommand({"env", "PGPASSFILE=" + pgpass.string(), testpaths::kCliBin, "database", "init", uri("other.crt")},
                   std::chrono::seconds(30));
    EXPECT_EQ(untrusted.exitCode, 1);
    EXPECT_NE(untrusted.err.find("certificate verify failed"), std::string::npos) << untrusted.err;
    const CommandResult plain =
        RunCommand({"env", "PGPASSFILE=" + pgpass.string(), testpaths::kCliBin, "database", "init",
                    server->uri("tls_fleet", "watcher", "sslmode=disable")},
                   std::chrono::seconds(30));
    EXPECT_EQ(plain.exitCode, 1);
    EXPECT_NE(plain.err.find("pg_hba.conf rejects"), std::string::npos) << plain.err;
    const CommandResult nopass = RunCommand({"env", "PGPASSFILE=" + (dir.root() / "none").string(),
                                             testpaths::kCliBin, "database", "init", uri("ca.crt")},
                                            std::chrono::seconds(30));
    EXPECT_EQ(nopass.exitCode, 1);
    EXPECT_NE(nopass.err.find("cannot be reached"), std::string::npos) << nopass.err;
}

}  // namespace
