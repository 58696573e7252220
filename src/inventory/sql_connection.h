#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

// The little the fleet store needs of a database, so that its rules are written once and
// run on SQLite (one file) and on PostgreSQL (one server for many sites).
//
// Statements are written once, in SQLite's spelling with numbered parameters (?1, ?2 ...);
// the few words that differ between the two are written as markers that each connection
// spells its own way (RenderSql in sql_dialect.h). Every value reaches the server through
// a bound parameter, never inside the text.
enum class SqlDialect { Sqlite, Postgres };

enum class SqlStep { Row, Done, Error };

class SqlStatement {
public:
    virtual ~SqlStatement() = default;

    // Parameters count from 1. Text keeps its exact bytes, zero bytes included.
    virtual SqlStatement& bind(int index, std::int64_t value) = 0;
    virtual SqlStatement& bind(int index, std::string_view text) = 0;
    // Without a copy where the back end allows it: the text must stay as it is until the
    // statement is reset (run() does).
    virtual SqlStatement& bindUncopied(int index, std::string_view text) { return bind(index, text); }
    virtual SqlStatement& bindDouble(int index, double value) = 0;
    virtual SqlStatement& bindNull(int index) = 0;

    virtual SqlStep step() = 0;
    // Forgets the rows and every bound value.
    virtual void reset() = 0;

    // Steps a statement that returns no rows and resets it: true when it is done.
    bool run() {
        const SqlStep result = step();
        reset();
        return result == SqlStep::Done;
    }

    // The columns of the current row.
    virtual std::int64_t int64(int column) const = 0;
    virtual double real(int column) const = 0;
    virtual std::string text(int column) const = 0;
    virtual bool isNull(int column) const = 0;

    // Why the last step failed; empty before one.
    virtual std::string error() const = 0;
};

class SqlConnection {
public:
    virtual ~SqlConnection() = default;

    virtual SqlDialect dialect() const = 0;
    // Null when the text does not prepare (error() says why).
    virtual std::unique_ptr<SqlStatement> prepare(std::string_view sql) = 0;
    // Fixed statements that take no parameters (schema steps, transaction control).
    virtual bool exec(std::string_view sql) = 0;
    virtual bool inTransaction() const = 0;
    virtual std::string error() const = 0;
    // The server went away under the last statement (a file never does).
    virtual bool lost() const { return false; }
};
