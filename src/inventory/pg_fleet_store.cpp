#include <optional>
#include <string>

#include "inventory/fleet_store.h"
#include "inventory/pg_connection.h"
#include "inventory/store_backends.h"

namespace {

// Held while one program creates or updates the schema, so that two started at once on an
// empty database do not both make it ("Korv" in ASCII; any fixed number of ours would do).
constexpr char kSchemaLock[] = "SELECT pg_advisory_xact_lock(1265594998)";

std::string Refused(const std::string& where, const std::string& reason) {
    return "The fleet database " + where + " " + reason + "; nothing is recorded.";
}

// The schema's version, 0 when the database has none yet; none when it cannot be read.
std::optional<int> SchemaVersion(PgConnection& connection) {
    auto query = connection.prepare(
        "SELECT CASE WHEN to_regclass('korvadesk_schema') IS NULL THEN 0 "
        "ELSE 1 END");
    if (!query || query->step() != SqlStep::Row) return std::nullopt;
    const bool exists = query->int64(0) != 0;
    query->reset();
    if (!exists) return 0;
    auto version = connection.prepare("SELECT coalesce(max(version), 0) FROM korvadesk_schema");
    if (!version || version->step() != SqlStep::Row) return std::nullopt;
    return static_cast<int>(version->int64(0));
}

// found: the version seen under the lock (another program may have made it meanwhile).
bool Migrate(PgConnection& connection, const std::string& site, int* found, std::string* error) {
    const auto failed = [&] {
        *error = connection.error();
        connection.exec("ROLLBACK");
        return false;
    };
    if (!connection.exec("BEGIN") || !connection.exec(kSchemaLock) ||
        !connection.exec("CREATE TABLE IF NOT EXISTS korvadesk_schema (version BIGINT NOT NULL)"))
        return failed();
    // Read again under the lock: another program may have done it meanwhile.
    const std::optional<int> version = SchemaVersion(connection);
    if (!version) return failed();
    *found = *version;
    if (*version >= kFleetSchemaVersion) return connection.exec("COMMIT") || failed();
    if (!RunSchemaSteps(connection, *version, site, error)) {
        connection.exec("ROLLBACK");
        return false;
    }
    auto set = connection.prepare("INSERT INTO korvadesk_schema(version) VALUES (?1)");
    if (!connection.exec("DELETE FROM korvadesk_schema") || !set ||
        !set->bind(1, std::int64_t{kFleetSchemaVersion}).run())
        return failed();
    return connection.exec("COMMIT") || failed();
}

}  // namespace

FleetStore::Opened OpenPostgresFleetStore(const std::string& conninfo, bool readOnly, const std::string& site) {
    FleetStore::Opened opened;
    // Said without the string itself: it is not to be echoed with its secret.
    if (ConninfoCarriesPassword(conninfo)) {
        opened.message =
            "The fleet database's connection string carries a password; Korvadesk takes it only from "
            "~/.pgpass, PGPASSFILE or a service file, and records nothing.";
        return opened;
    }
    std::string error;
    std::unique_ptr<PgConnection> connection = PgConnection::Connect(conninfo, &error);
    if (!connection) {
        opened.message = Refused(conninfo, "cannot be reached (" + error + ")");
        opened.unreachable = true;
        return opened;
    }
    const std::string where = connection->describe();
    std::optional<int> version = SchemaVersion(*connection);
    if (!version) {
        opened.message = Refused(where, "cannot be read (" + connection->error() + ")");
        return opened;
    }
    opened.schemaBefore = *version;
    if (*version > kFleetSchemaVersion) {
        readOnly = true;
        opened.message = "The fleet database " + where + " was written by a newer Korvadesk (schema " +
                         std::to_string(*version) + "); it is opened read-only and nothing is recorded.";
    } else if (*version < kFleetSchemaVersion) {
        if (readOnly) {
            opened.message = Refused(where, *version == 0 ? "has no Korvadesk schema yet (korvadesk-cli database init makes it)"
                                                          : "has an older schema and cannot be updated read-only");
            return opened;
        }
        if (!Migrate(*connection, site, &opened.schemaBefore, &error)) {
            opened.message = Refused(where, "cannot be updated to this Korvadesk's schema (" + error + ")");
            return opened;
        }
    }
    auto store = MakeSqlFleetStore(where, std::move(connection), readOnly, site, &error);
    if (!store) {
        opened.message = Refused(where, "has tables this Korvadesk cannot read (" + error + ")");
        return opened;
    }
    opened.store = std::move(store);
    opened.readOnly = readOnly;
    return opened;
}
