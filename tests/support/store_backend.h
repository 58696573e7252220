#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/pg_server.h"

// The back ends the store's suite runs on: every rule is checked on both.
enum class StoreBackend { Sqlite, Postgres };

std::string StoreBackendName(const ::testing::TestParamInfo<StoreBackend>& info);

// The process's own PostgreSQL server, started on first use at address (each test file
// gives its own) and stopped when the process ends. Null with the reason in why.
PgServer* SharedPgServer(const std::string& address, std::string* why);

// Where one case's store lives: a file in the case's folder, or a database of its own on
// the shared server, owned by a role that is no superuser.
class StoreLocation {
public:
    StoreLocation(StoreBackend backend, std::filesystem::path folder, std::string address);

    // False with the reason when the back end cannot be had; skipped when PostgreSQL is
    // not installed at all.
    bool ready(std::string* why);
    StoreBackend backend() const { return m_backend; }
    // FleetStore::Open's location.
    const std::string& location() const { return m_location; }
    // An empty store again (the file removed, or another database).
    void fresh();
    PgServer* server() const { return m_server; }

private:
    StoreBackend m_backend;
    std::filesystem::path m_folder;
    std::string m_address;
    std::string m_location;
    PgServer* m_server = nullptr;
};

// In a case's SetUp: skips when the back end is missing from this machine, fails when it
// is there and will not start.
#define KD_REQUIRE_STORE(location)                                                       \
    do {                                                                                 \
        std::string why_;                                                                \
        if (!(location).ready(&why_)) {                                                  \
            if ((location).backend() == StoreBackend::Postgres && PgServer::MissingPrograms()) \
                GTEST_SKIP() << "PostgreSQL is not installed: " << why_;                 \
            FAIL() << why_;                                                              \
        }                                                                                \
    } while (0)
