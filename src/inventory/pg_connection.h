#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "inventory/sql_connection.h"

struct pg_conn;

// One libpq connection, closed on every path.
class PgConnection final : public SqlConnection {
public:
    // Connects with a libpq connection string (an URI or key=value words); null after a
    // failure, with the reason in error.
    static std::unique_ptr<PgConnection> Connect(const std::string& conninfo, std::string* error);
    ~PgConnection() override;
    PgConnection(const PgConnection&) = delete;
    PgConnection& operator=(const PgConnection&) = delete;

    SqlDialect dialect() const override { return SqlDialect::Postgres; }
    std::unique_ptr<SqlStatement> prepare(std::string_view sql) override;
    bool exec(std::string_view sql) override;
    bool inTransaction() const override;
    std::string error() const override { return m_error; }

    // "DB on HOST:PORT as USER", for messages; never the password.
    std::string describe() const;
    // The statement names this connection hands out, one per prepared statement.
    std::string nextStatementName();
    // A connection the server dropped (a restart, a network gone) is made again before the
    // next statement that is not inside a transaction (the lost one's work is gone, and its
    // rest must not run on its own); statements prepared on the old one are prepared again
    // (the generation tells them).
    void reconnectIfLost(bool startsTransaction);
    // After each statement: whether the connection was outside a transaction.
    void noteStatus();
    bool idle() const { return m_idle; }
    // A transaction the server dropped with the connection: until the caller's ROLLBACK
    // (which it answers itself) or the next BEGIN, nothing else runs, so that none of the
    // transaction's rest runs on its own. False when the statement may go.
    bool holdBackForLostTransaction(const std::string& sql);
    // The server went away under the last statement.
    bool lost() const override;
    unsigned generation() const { return m_generation; }
    pg_conn* get() const { return m_conn; }
    void setError(std::string error) { m_error = std::move(error); }

private:
    explicit PgConnection(pg_conn* conn) : m_conn(conn) {}

    pg_conn* m_conn = nullptr;
    std::string m_error;
    unsigned m_statements = 0;
    unsigned m_generation = 0;
    bool m_idle = true;
    bool m_lostTransaction = false;
};

// A libpq connection string's password, when it carries one (a URI's user:password@ or
// password=...); libpq's own places (~/.pgpass, PGPASSFILE, a service file) are the only
// ones Korvadesk takes it from. False as well for a string libpq cannot read.
bool ConninfoCarriesPassword(const std::string& conninfo);

// Whether a --database value names a PostgreSQL database rather than a file: a URI
// (postgresql:// or postgres://) or libpq's key=value words (service=NAME, host=...).
bool IsPostgresLocation(const std::string& location);
