/*
 * Wraps SQLite's C handles in move-only owners and fits them to the store's database-neutral
 * interface. A connection's prepare renders the SQL into SQLite's spelling and hands back an
 * adapter that forwards binds, steps and column reads to the statement it owns, turning SQLite's
 * step codes into SqlStep. Values are bound first, then the statement is stepped, its columns are
 * read while a row is current, and reset readies it for the next use. The adapter borrows the
 * connection for its error text, so the connection has to outlive it.
 */
#include "inventory/sqlite_handle.h"

#include <sqlite3.h>

SqliteDb::~SqliteDb() {
    // Statements are finalized by their owners first; close_v2 copes with any left over.
    if (m_db) sqlite3_close_v2(m_db);
}

// The handle is cleared in other, so a connection is closed once. Without the self check,
// assigning an object to itself would close the handle it goes on holding.
SqliteDb& SqliteDb::operator=(SqliteDb&& other) noexcept {
    if (this != &other) {
        if (m_db) sqlite3_close_v2(m_db);
        m_db = other.m_db;
        other.m_db = nullptr;
    }
    return *this;
}

SqliteDb SqliteDb::Open(const std::string& path, int flags, int* rc, std::string* error) {
    sqlite3* db = nullptr;
    const int result = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
    if (rc) *rc = result;
    // sqlite3_open_v2 normally gives a handle even when it fails; it carries the message and still
    // has to be closed. The message is copied first, because its memory belongs to the handle.
    if (result != SQLITE_OK) {
        if (error) *error = db ? sqlite3_errmsg(db) : sqlite3_errstr(result);
        if (db) sqlite3_close_v2(db);
        return SqliteDb();
    }
    // Plain result codes: a busy database gives SQLITE_BUSY and not one of its extended forms.
    sqlite3_extended_result_codes(db, 0);
    return SqliteDb(db);
}

int SqliteDb::exec(const char* sql) const {
    return sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr);
}

std::string SqliteDb::errorMessage() const {
    return m_db ? sqlite3_errmsg(m_db) : "no database";
}

int SqliteDb::errorCode() const {
    return m_db ? sqlite3_errcode(m_db) : SQLITE_MISUSE;
}

// A text that does not prepare leaves the statement null, which its bool operator shows. The
// persistent flag tells SQLite that the statement will be kept and used many times.
SqliteStatement::SqliteStatement(const SqliteDb& db, const char* sql) {
    if (sqlite3_prepare_v3(db.get(), sql, -1, SQLITE_PREPARE_PERSISTENT, &m_stmt, nullptr) != SQLITE_OK)
        m_stmt = nullptr;
}

SqliteStatement::~SqliteStatement() {
    if (m_stmt) sqlite3_finalize(m_stmt);
}

SqliteStatement& SqliteStatement::operator=(SqliteStatement&& other) noexcept {
    if (this != &other) {
        if (m_stmt) sqlite3_finalize(m_stmt);
        m_stmt = other.m_stmt;
        m_lastError = other.m_lastError;
        other.m_stmt = nullptr;
    }
    return *this;
}

SqliteStatement& SqliteStatement::bind(int index, std::int64_t value) {
    sqlite3_bind_int64(m_stmt, index, value);
    return *this;
}

SqliteStatement& SqliteStatement::bind(int index, std::string_view text) {
    // SQLITE_TRANSIENT: SQLite takes its own copy, so the caller's buffer may go.
    sqlite3_bind_text64(m_stmt, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    return *this;
}

SqliteStatement& SqliteStatement::bindUncopied(int index, std::string_view text) {
    sqlite3_bind_text64(m_stmt, index, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8);
    return *this;
}

SqliteStatement& SqliteStatement::bindDouble(int index, double value) {
    sqlite3_bind_double(m_stmt, index, value);
    return *this;
}

SqliteStatement& SqliteStatement::bindNull(int index) {
    sqlite3_bind_null(m_stmt, index);
    return *this;
}

int SqliteStatement::step() {
    if (!m_stmt) return m_lastError = SQLITE_MISUSE;
    const int rc = sqlite3_step(m_stmt);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) m_lastError = rc;
    return rc;
}

bool SqliteStatement::run() {
    // The code is taken before the reset; a statement that gives a row counts as failed here.
    const int rc = step();
    reset();
    return rc == SQLITE_DONE;
}

void SqliteStatement::reset() {
    if (!m_stmt) return;
    // sqlite3_reset keeps the bindings; clearing them sets the parameters to NULL and lets go of
    // text bound without a copy.
    sqlite3_reset(m_stmt);
    sqlite3_clear_bindings(m_stmt);
}

std::int64_t SqliteStatement::int64(int column) const {
    return sqlite3_column_int64(m_stmt, column);
}

double SqliteStatement::real(int column) const {
    return sqlite3_column_double(m_stmt, column);
}

std::string SqliteStatement::text(int column) const {
    // The text is asked for before its size, since the conversion can change the byte count. NULL
    // and empty text both come back empty; isNull tells them apart.
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, column));
    const int size = sqlite3_column_bytes(m_stmt, column);
    return bytes ? std::string(bytes, static_cast<std::size_t>(size)) : std::string();
}

bool SqliteStatement::isNull(int column) const {
    return sqlite3_column_type(m_stmt, column) == SQLITE_NULL;
}

#include "inventory/sql_dialect.h"

namespace {

class SqliteSqlStatement final : public SqlStatement {
public:
    SqliteSqlStatement(const SqliteDb& db, SqliteStatement statement)
        : m_db(db), m_statement(std::move(statement)) {}

    SqlStatement& bind(int index, std::int64_t value) override {
        m_statement.bind(index, value);
        return *this;
    }
    SqlStatement& bind(int index, std::string_view text) override {
        m_statement.bind(index, text);
        return *this;
    }
    SqlStatement& bindUncopied(int index, std::string_view text) override {
        m_statement.bindUncopied(index, text);
        return *this;
    }
    SqlStatement& bindDouble(int index, double value) override {
        m_statement.bindDouble(index, value);
        return *this;
    }
    SqlStatement& bindNull(int index) override {
        m_statement.bindNull(index);
        return *this;
    }
    SqlStep step() override {
        switch (m_statement.step()) {
        case SQLITE_ROW: return SqlStep::Row;
        case SQLITE_DONE: return SqlStep::Done;
        default: {
            // The connection's text names the cause more closely than the code's.
            m_error = sqlite3_errstr(m_statement.lastError());
            if (const char* detail = sqlite3_errmsg(m_db.get()); detail && m_error != detail) m_error = detail;
            return SqlStep::Error;
        }
        }
    }
    void reset() override { m_statement.reset(); }
    std::int64_t int64(int column) const override { return m_statement.int64(column); }
    double real(int column) const override { return m_statement.real(column); }
    std::string text(int column) const override { return m_statement.text(column); }
    bool isNull(int column) const override { return m_statement.isNull(column); }
    std::string error() const override { return m_error; }

private:
    const SqliteDb& m_db;
    SqliteStatement m_statement;
    std::string m_error;
};

}  // namespace

std::unique_ptr<SqlStatement> SqliteConnection::prepare(std::string_view sql) {
    // The rendered string is a temporary that lasts to the end of this statement, which is enough
    // because SQLite keeps its own copy of the SQL.
    SqliteStatement statement(m_db, RenderSql(sql, SqlDialect::Sqlite).c_str());
    if (!statement) return nullptr;
    return std::make_unique<SqliteSqlStatement>(m_db, std::move(statement));
}

bool SqliteConnection::exec(std::string_view sql) {
    return m_db.exec(RenderSql(sql, SqlDialect::Sqlite).c_str()) == SQLITE_OK;
}

// Autocommit is off between BEGIN and the end of the transaction, and comes back on if SQLite
// rolls back by itself after an error.
bool SqliteConnection::inTransaction() const {
    return m_db && !sqlite3_get_autocommit(m_db.get());
}
