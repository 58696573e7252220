#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

// One SQLite connection, closed on every path.
class SqliteDb {
public:
    SqliteDb() = default;
    explicit SqliteDb(sqlite3* db) : m_db(db) {}
    ~SqliteDb();
    SqliteDb(SqliteDb&& other) noexcept : m_db(other.m_db) { other.m_db = nullptr; }
    SqliteDb& operator=(SqliteDb&& other) noexcept;
    SqliteDb(const SqliteDb&) = delete;
    SqliteDb& operator=(const SqliteDb&) = delete;

    // Opens path with the sqlite3_open_v2 flags; the result code comes back in rc and the
    // reason in error when it fails.
    static SqliteDb Open(const std::string& path, int flags, int* rc, std::string* error);

    sqlite3* get() const { return m_db; }
    explicit operator bool() const { return m_db != nullptr; }
    // Runs fixed statements that take no parameters (schema, pragmas, transaction control).
    int exec(const char* sql) const;
    std::string errorMessage() const;
    int errorCode() const;

private:
    sqlite3* m_db = nullptr;
};

// One prepared statement; every value reaches SQLite through bind, never inside the text.
class SqliteStatement {
public:
    SqliteStatement() = default;
    SqliteStatement(const SqliteDb& db, const char* sql);
    ~SqliteStatement();
    SqliteStatement(SqliteStatement&& other) noexcept : m_stmt(other.m_stmt) { other.m_stmt = nullptr; }
    SqliteStatement& operator=(SqliteStatement&& other) noexcept;
    SqliteStatement(const SqliteStatement&) = delete;
    SqliteStatement& operator=(const SqliteStatement&) = delete;

    explicit operator bool() const { return m_stmt != nullptr; }

    // Parameters count from 1. Text keeps its exact bytes (its length is passed, so a zero
    // byte inside goes in too).
    SqliteStatement& bind(int index, std::int64_t value);
    SqliteStatement& bind(int index, std::string_view text);
    // Without a copy: the text must stay as it is until the statement is reset (run() does).
    SqliteStatement& bindUncopied(int index, std::string_view text);
    SqliteStatement& bindDouble(int index, double value);
    SqliteStatement& bindNull(int index);

    // SQLITE_ROW, SQLITE_DONE or an error code.
    int step();
    // Steps a statement that returns no rows and resets it: true on SQLITE_DONE.
    bool run();
    void reset();

    std::int64_t int64(int column) const;
    double real(int column) const;
    std::string text(int column) const;
    bool isNull(int column) const;

    // The code of the last failing step (SQLITE_OK before one).
    int lastError() const { return m_lastError; }

private:
    sqlite3_stmt* m_stmt = nullptr;
    int m_lastError = 0;
};

#include <memory>

#include "inventory/sql_connection.h"

// The store's seam over one SQLite connection.
class SqliteConnection final : public SqlConnection {
public:
    explicit SqliteConnection(SqliteDb db) : m_db(std::move(db)) {}

    SqlDialect dialect() const override { return SqlDialect::Sqlite; }
    std::unique_ptr<SqlStatement> prepare(std::string_view sql) override;
    bool exec(std::string_view sql) override;
    bool inTransaction() const override;
    std::string error() const override { return m_db.errorMessage(); }

    const SqliteDb& db() const { return m_db; }

private:
    SqliteDb m_db;
};
