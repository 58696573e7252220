/*
 * Carries the store's SQL to a PostgreSQL server through libpq and brings rows back as plain
 * values. A PgStatement takes bindings, sends the statement at the first step(), then walks the
 * rows of the result held in memory until reset() clears it for another run. The connection counts
 * its reconnects in a generation number, by which statements learn that their server-side names
 * are gone. It also remembers whether a transaction was open when the link broke: work is then
 * refused until a BEGIN or ROLLBACK, while outside a transaction a lost link is simply reopened.
 */
#include "inventory/pg_connection.h"

#include <libpq-fe.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

#include "inventory/sql_dialect.h"

namespace {

// The types of the values the store binds and reads (pg_type.h's numbers).
constexpr Oid kBoolOid = 16;
constexpr Oid kByteaOid = 17;
constexpr Oid kInt8Oid = 20;
constexpr Oid kInt2Oid = 21;
constexpr Oid kInt4Oid = 23;
constexpr Oid kFloat4Oid = 700;
constexpr Oid kFloat8Oid = 701;

// libpq's messages on one line: their line breaks and tabs become single spaces.
std::string Trimmed(const char* text) {
    std::string out;
    for (const char* p = text ? text : ""; *p; ++p) {
        const bool space = std::isspace(static_cast<unsigned char>(*p));
        if (space && (out.empty() || out.back() == ' ')) continue;
        out += space ? ' ' : *p;
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

// The highest $N in a statement: its parameters' count.
int HighestParameter(const std::string& sql) {
    int highest = 0;
    bool quoted = false;
    for (std::size_t i = 0; i < sql.size(); ++i) {
        // A doubled quote inside a literal flips this twice and so leaves the scan inside it. In
        // "a = $2 AND b = '$9'" the highest is 2.
        if (sql[i] == '\'') quoted = !quoted;
        if (quoted || sql[i] != '$' || i + 1 >= sql.size() || !std::isdigit(static_cast<unsigned char>(sql[i + 1])))
            continue;
        int n = 0;
        while (i + 1 < sql.size() && std::isdigit(static_cast<unsigned char>(sql[i + 1]))) n = n * 10 + (sql[++i] - '0');
        highest = std::max(highest, n);
    }
    return highest;
}

// Fills from the last byte backwards: 258 becomes six zero bytes, then 1, then 2. This is the byte
// order of PostgreSQL's binary format, whatever the host's own.
void PutBigEndian(std::string& out, std::uint64_t value) {
    out.resize(8);
    for (int i = 7; i >= 0; --i) {
        out[static_cast<std::size_t>(i)] = static_cast<char>(value & 0xff);
        value >>= 8;
    }
}

// Takes values of one to eight bytes and does not extend the sign; int64() does that.
std::uint64_t GetBigEndian(const char* bytes, int size) {
    std::uint64_t value = 0;
    for (int i = 0; i < size; ++i) value = (value << 8) | static_cast<unsigned char>(bytes[i]);
    return value;
}

// Results owned, cleared on every path.
struct ResultDeleter {
    void operator()(PGresult* result) const { PQclear(result); }
};
using PgResult = std::unique_ptr<PGresult, ResultDeleter>;

// Every value goes over as binary: bytea keeps its bytes exactly, numbers need no text.
class PgStatement final : public SqlStatement {
public:
    PgStatement(PgConnection& connection, std::string sql) : m_connection(connection), m_sql(std::move(sql)) {
        // Counts in m_sql, as sql has already been moved from. A parameter that is never bound
        // still has its slot here and goes over as null.
        m_params.resize(static_cast<std::size_t>(HighestParameter(m_sql)));
    }
    // The name means something only in the session that prepared it. After a reconnect the
    // generations differ, and there is nothing to free on the server.
    ~PgStatement() override {
        // A statement's name would otherwise stay with the connection until it closes.
        if (!m_name.empty() && m_generation == m_connection.generation()) {
            const std::string deallocate = "DEALLOCATE " + m_name;
            PgResult(PQexec(m_connection.get(), deallocate.c_str()));
        }
    }

    SqlStatement& bind(int index, std::int64_t value) override {
        Param& p = param(index);
        p.type = kInt8Oid;
        p.null = false;
        PutBigEndian(p.bytes, static_cast<std::uint64_t>(value));
        return *this;
    }
    // The bytes are copied, so the caller's text need not outlive the call. An empty text is a
    // value of zero bytes, not a null.
    SqlStatement& bind(int index, std::string_view text) override {
        Param& p = param(index);
        p.type = kByteaOid;
        p.null = false;
        p.bytes.assign(text.data(), text.size());
        return *this;
    }
    SqlStatement& bindDouble(int index, double value) override {
        Param& p = param(index);
        p.type = kFloat8Oid;
        p.null = false;
        std::uint64_t bits = 0;
        std::memcpy(&bits, &value, sizeof bits);
        PutBigEndian(p.bytes, bits);
        return *this;
    }
    // Leaves the type of an earlier bind in place; without one the parameter is a null bytea.
    SqlStatement& bindNull(int index) override {
        Param& p = param(index);
        p.null = true;
        p.bytes.clear();
        return *this;
    }

    // The first call runs the statement and the later ones only move through its result: two rows
    // give Row, Row, Done. After Done it does not run again until reset(). After a failed run
    // there is no result, so the next call tries once more.
    SqlStep step() override {
        if (!m_result) {
            if (!execute()) return SqlStep::Error;
            m_row = -1;
        }
        if (PQresultStatus(m_result.get()) != PGRES_TUPLES_OK) return SqlStep::Done;
        ++m_row;
        return m_row < PQntuples(m_result.get()) ? SqlStep::Row : SqlStep::Done;
    }
    // Drops the bindings along with the result, so every value must be bound again before the next
    // run.
    void reset() override {
        m_result.reset();
        m_row = -1;
        for (Param& p : m_params) p = Param{};
    }

    std::int64_t int64(int column) const override {
        if (isNull(column)) return 0;
        const char* value = PQgetvalue(m_result.get(), m_row, column);
        const int size = PQgetlength(m_result.get(), m_row, column);
        switch (PQftype(m_result.get(), column)) {
        case kInt8Oid:
        case kInt4Oid:
        case kInt2Oid:
        case kBoolOid: {
            // Sign-extended from the column's width.
            const std::uint64_t raw = GetBigEndian(value, size);
            // Moves the value's top bit to bit 63 so that the shift back copies the sign. An int2
            // of -2 arrives as 0xFFFE; shifted by 48 both ways it is -2 again. A boolean is one
            // byte, and true stays 1.
            const int shift = 64 - 8 * size;
            return shift > 0 ? static_cast<std::int64_t>(raw << shift) >> shift : static_cast<std::int64_t>(raw);
        }
        case kFloat8Oid:
        // The fraction is cut off, so 2.9 gives 2.
        case kFloat4Oid: return static_cast<std::int64_t>(real(column));
        default: return 0;
        }
    }
    double real(int column) const override {
        if (isNull(column)) return 0;
        const char* value = PQgetvalue(m_result.get(), m_row, column);
        const int size = PQgetlength(m_result.get(), m_row, column);
        switch (PQftype(m_result.get(), column)) {
        case kFloat8Oid: {
            const std::uint64_t bits = GetBigEndian(value, size);
            double d = 0;
            std::memcpy(&d, &bits, sizeof d);
            return d;
        }
        case kFloat4Oid: {
            const auto bits = static_cast<std::uint32_t>(GetBigEndian(value, size));
            float f = 0;
            std::memcpy(&f, &bits, sizeof f);
            return f;
        }
        // Both float types are handled above, so int64() does not call back here.
        default: return static_cast<double>(int64(column));
        }
    }
    std::string text(int column) const override {
        if (isNull(column)) return {};
        switch (PQftype(m_result.get(), column)) {
        case kInt8Oid:
        case kInt4Oid:
        case kInt2Oid:
        case kBoolOid: return std::to_string(int64(column));
        default: {
            // bytea and text alike: the bytes as they came.
            const char* value = PQgetvalue(m_result.get(), m_row, column);
            // The length comes from libpq, since a bytea may hold NUL bytes that would cut a C
            // string short.
            return std::string(value, static_cast<std::size_t>(PQgetlength(m_result.get(), m_row, column)));
        }
        }
    }
    // Also true before the first step() and after the last row, which lets the readers above
    // return 0 or an empty string there without touching the result.
    bool isNull(int column) const override {
        return !m_result || m_row < 0 || m_row >= PQntuples(m_result.get()) ||
               PQgetisnull(m_result.get(), m_row, column);
    }
    // Holds the text of the last failure; a later run that succeeds does not clear it.
    std::string error() const override { return m_error; }

private:
    struct Param {
        // Unbound or null: a null of the text type. The store leaves out only texts ("?1 IS
        // NULL OR ..."), and the server cannot infer a type from IS NULL.
        Oid type = kByteaOid;
        bool null = true;
        std::string bytes;
    };

    // Indexes start at 1 as in the SQL. An index beyond the count grows the list, which may move
    // the entries, so the reference must not be kept across another call.
    Param& param(int index) {
        const auto at = static_cast<std::size_t>(index > 0 ? index - 1 : 0);
        if (m_params.size() <= at) m_params.resize(at + 1);
        return m_params[at];
    }

    // A statement that failed because the server had dropped an idle connection (it
    // restarted since the last write) runs once more on a new one: nothing of a
    // transaction was lost, as none was open.
    bool execute() {
        if (m_connection.holdBackForLostTransaction(m_sql)) {
            // A ROLLBACK succeeds without the server, because the broken session took its
            // transaction with it. Other statements held back here fail.
            m_error = m_sql == "ROLLBACK" ? "" : "the connection to the server was lost";
            m_connection.setError(m_error);
            m_result.reset(PQmakeEmptyPGresult(nullptr, PGRES_COMMAND_OK));
            return m_sql == "ROLLBACK";
        }
        // Noted before the run, while the connection still shows the state this statement started
        // from.
        const bool wasIdle = m_connection.idle() || m_sql == "BEGIN";
        if (executeOnce()) return true;
        // An ordinary SQL error leaves the link up and is not tried again. Nor is a statement
        // inside a transaction, as the ones before it are gone.
        if (!wasIdle || !m_connection.lost()) return false;
        return executeOnce();
    }

    // The first run goes as it is; a statement that runs again is prepared once, so that
    // the server plans it once (statements of one use are never left behind).
    bool executeOnce() {
        const int count = static_cast<int>(m_params.size());
        std::vector<Oid> types(m_params.size());
        std::vector<const char*> values(m_params.size());
        std::vector<int> lengths(m_params.size());
        // Format 1 is libpq's binary format, and the last argument of both calls below asks for
        // the results in it too.
        std::vector<int> formats(m_params.size(), 1);
        for (std::size_t i = 0; i < m_params.size(); ++i) {
            types[i] = m_params[i].type;
            // libpq takes a null pointer as SQL null. An empty string's data() is not null, so an
            // empty text stays distinct from one.
            values[i] = m_params[i].null ? nullptr : m_params[i].bytes.data();
            lengths[i] = static_cast<int>(m_params[i].bytes.size());
        }
        // Has to come before the generation test: a reconnect raises the generation, and a name
        // prepared in the old session is unknown to the new one.
        m_connection.reconnectIfLost(m_sql == "BEGIN");
        PGconn* conn = m_connection.get();
        if (m_generation != m_connection.generation()) {
            m_name.clear();
            m_runs = 0;
            m_generation = m_connection.generation();
        }
        // True on the second run only. If preparing fails the name stays empty, and this run and
        // later ones go out unprepared. The parameter types are fixed here, as PQexecPrepared
        // takes none, so later runs must bind each parameter with the same kind of value.
        if (m_runs == 1 && m_name.empty()) {
            std::string name = m_connection.nextStatementName();
            PgResult prepared(PQprepare(conn, name.c_str(), m_sql.c_str(), count, types.data()));
            if (prepared && PQresultStatus(prepared.get()) == PGRES_COMMAND_OK) m_name = std::move(name);
        }
        ++m_runs;
        if (m_name.empty())
            m_result.reset(PQexecParams(conn, m_sql.c_str(), count, types.data(), values.data(), lengths.data(),
                                        formats.data(), 1));
        else
            m_result.reset(
                PQexecPrepared(conn, m_name.c_str(), count, values.data(), lengths.data(), formats.data(), 1));
        m_connection.noteStatus();
        // libpq returns no result at all when it runs out of memory or cannot send, which counts
        // as a failure like the rest.
        const ExecStatusType status = m_result ? PQresultStatus(m_result.get()) : PGRES_FATAL_ERROR;
        if (status == PGRES_TUPLES_OK || status == PGRES_COMMAND_OK) return true;
        m_error = Trimmed(m_result ? PQresultErrorMessage(m_result.get()) : PQerrorMessage(conn));
        if (m_error.empty()) m_error = Trimmed(PQerrorMessage(conn));
        m_connection.setError(m_error);
        // Without this the next step() would find the failed result and answer Done instead of
        // running the statement again.
        m_result.reset();
        return false;
    }

    // Held by reference, so the connection must outlive its statements; the destructor uses it
    // too.
    PgConnection& m_connection;
    unsigned m_generation = m_connection.generation();
    std::string m_sql;
    std::string m_name;
    int m_runs = 0;
    std::vector<Param> m_params;
    PgResult m_result;
    int m_row = -1;
    std::string m_error;
};

void QuietNotices(void*, const char*) {}

}  // namespace

std::unique_ptr<PgConnection> PgConnection::Connect(const std::string& conninfo, std::string* error) {
    // Unless the string says otherwise: a server that is gone is noticed within seconds, not
    // after the kernel's retries (a watcher's writes wait on it).
    const char* const keywords[] = {"connect_timeout", "tcp_user_timeout", "keepalives_idle",
                                    "keepalives_interval", "keepalives_count", "dbname", nullptr};
    // libpq lets a later keyword override an earlier one, and the final 1 makes it expand dbname
    // as a connection string. With dbname last, a connect_timeout=10 in conninfo replaces the 5
    // given here.
    const char* const values[] = {"5", "15000", "10", "5", "3", conninfo.c_str(), nullptr};
    PGconn* conn = PQconnectdbParams(keywords, values, 1);
    if (!conn) {
        if (error) *error = "out of memory";
        return nullptr;
    }
    // Owned before the status is looked at, since libpq returns an object even for a failed
    // connection and it must still be freed. The message is copied out before that happens.
    std::unique_ptr<PgConnection> connection(new PgConnection(conn));
    if (PQstatus(conn) != CONNECTION_OK) {
        if (error) *error = Trimmed(PQerrorMessage(conn));
        return nullptr;
    }
    // The server's notices ("already exists, skipping") are no news to the operator.
    PQsetNoticeProcessor(conn, QuietNotices, nullptr);
    return connection;
}

PgConnection::~PgConnection() {
    if (m_conn) PQfinish(m_conn);
}

std::unique_ptr<SqlStatement> PgConnection::prepare(std::string_view sql) {
    // Nothing is sent yet: a faulty statement shows itself at the first step().
    return std::make_unique<PgStatement>(*this, RenderSql(sql, SqlDialect::Postgres));
}

// Inside a transaction the link is left broken: on a new session the remaining statements would
// run one by one, without those before them. The generation rises even if PQreset fails; the
// status then stays bad and the next command tries again.
void PgConnection::reconnectIfLost(bool startsTransaction) {
    if (PQstatus(m_conn) != CONNECTION_BAD || !(m_idle || startsTransaction)) return;
    PQreset(m_conn);
    ++m_generation;
    m_idle = true;
}

bool PgConnection::lost() const {
    return PQstatus(m_conn) == CONNECTION_BAD;
}

// Called after each command. While the link is up, m_idle follows the server; once it is down,
// m_idle still tells how things stood before. After BEGIN it is false, so a break during the next
// INSERT marks the transaction as lost.
void PgConnection::noteStatus() {
    if (PQstatus(m_conn) == CONNECTION_OK) m_idle = PQtransactionStatus(m_conn) == PQTRANS_IDLE;
    else if (!m_idle) m_lostTransaction = true;
}

// Returns true for a statement that must not reach the server. COMMIT is among those refused, so
// lost writes cannot pass for saved. BEGIN clears the mark and goes through, to start on a new
// session; ROLLBACK clears it and is answered by the caller. The text must be exactly one of these
// two words to count.
bool PgConnection::holdBackForLostTransaction(const std::string& sql) {
    if (!m_lostTransaction) return false;
    if (sql == "BEGIN" || sql == "ROLLBACK") {
        m_lostTransaction = false;
        m_idle = true;
        return sql == "ROLLBACK";
    }
    return true;
}

// Sends the text without parameters. Unlike a PgStatement it does not run again when the link
// proves to be broken: this call fails and the next one reconnects.
bool PgConnection::exec(std::string_view sql) {
    const std::string text = RenderSql(sql, SqlDialect::Postgres);
    if (holdBackForLostTransaction(text)) {
        m_error = text == "ROLLBACK" ? "" : "the connection to the server was lost";
        return text == "ROLLBACK";
    }
    reconnectIfLost(text == "BEGIN");
    PgResult result(PQexec(m_conn, text.c_str()));
    noteStatus();
    const ExecStatusType status = result ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) return true;
    m_error = Trimmed(result ? PQresultErrorMessage(result.get()) : PQerrorMessage(m_conn));
    if (m_error.empty()) m_error = Trimmed(PQerrorMessage(m_conn));
    return false;
}

bool PgConnection::inTransaction() const {
    // A lost transaction still counts as open, so that a caller who asks goes on to roll back,
    // which is what clears the mark.
    if (m_lostTransaction) return true;
    const PGTransactionStatusType status = PQtransactionStatus(m_conn);
    return status == PQTRANS_INTRANS || status == PQTRANS_INERROR || status == PQTRANS_ACTIVE;
}

// Asks libpq what it settled on, so values from defaults or a service file appear as well.
std::string PgConnection::describe() const {
    const char* db = PQdb(m_conn);
    const char* host = PQhost(m_conn);
    const char* port = PQport(m_conn);
    const char* user = PQuser(m_conn);
    std::string out = "postgresql database ";
    out += db ? db : "";
    out += " on ";
    out += host ? host : "";
    if (port && *port) out += std::string(":") + port;
    if (user && *user) out += std::string(" as ") + user;
    return out;
}

// The counter does not go back, even after a reconnect, so a name is not used twice on one
// connection.
std::string PgConnection::nextStatementName() {
    return "korvadesk_" + std::to_string(++m_statements);
}

bool ConninfoCarriesPassword(const std::string& conninfo) {
    char* error = nullptr;
    PQconninfoOption* options = PQconninfoParse(conninfo.c_str(), &error);
    if (error) PQfreemem(error);
    if (!options) return false;
    bool carries = false;
    for (PQconninfoOption* o = options; o->keyword; ++o)
        if (std::strcmp(o->keyword, "password") == 0 && o->val && *o->val) carries = true;
    PQconninfoFree(options);
    return carries;
}

// "service=fleet" and " host = h" are connections. "fleet.db" and "/srv/fleet.db" are files, as
// the dot or slash ends the word before any '='. A file named "a=b.db" has to be given as
// "./a=b.db".
bool IsPostgresLocation(const std::string& location) {
    if (location.rfind("postgresql://", 0) == 0 || location.rfind("postgres://", 0) == 0) return true;
    // key=value words: a word of letters and underscores, then '='.
    std::size_t i = 0;
    while (i < location.size() && std::isspace(static_cast<unsigned char>(location[i]))) ++i;
    const std::size_t start = i;
    while (i < location.size() && (std::isalpha(static_cast<unsigned char>(location[i])) || location[i] == '_')) ++i;
    if (i == start) return false;
    while (i < location.size() && std::isspace(static_cast<unsigned char>(location[i]))) ++i;
    return i < location.size() && location[i] == '=';
}
