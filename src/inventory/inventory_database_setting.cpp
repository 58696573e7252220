/*
 * Loads, saves and tests the window's choice of fleet database and site. A setting moves between
 * the setup file and memory as two strings, and InventoryDatabaseRefusal judges it before it is
 * saved, used for recording or tested. The test opens the store to count its devices and sites,
 * then asks whether the site can be written: by file permission for a file, or over a second
 * connection for a server. An outcome of Failed is the starting value, so a test that stops early
 * need only say why.
 */
#include "inventory/inventory_database_setting.h"

#include <libpq-fe.h>

#include <cerrno>
#include <cstdlib>
#include <set>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "inventory/fleet_store.h"
#include "inventory/pg_connection.h"

namespace {

constexpr char kDatabaseKey[] = "Database";
constexpr char kSiteKey[] = "Site";
// Room for a long URI with its TLS words; a site name is short.
constexpr std::size_t kDatabaseRoom = 1024;
constexpr std::size_t kSiteRoom = 256;

// A test answers within this when the server's host does not (libpq waits on the system's
// own connect otherwise, minutes).
constexpr char kTestConnectTimeout[] = "10";

}  // namespace

std::string WithConnectTimeout(const std::string& conninfo) {
    char* error = nullptr;
    PQconninfoOption* options = PQconninfoParse(conninfo.c_str(), &error);
    if (error) PQfreemem(error);
    if (!options) return conninfo;
    bool given = false;
    // PQconninfoParse sets values only for what the string itself says, so a default or an
    // environment variable does not count as given. An empty value does not count either.
    for (const PQconninfoOption* o = options; o->keyword; ++o)
        if (std::string_view(o->keyword) == "connect_timeout" && o->val && o->val[0]) given = true;
    PQconninfoFree(options);
    if (given) return conninfo;
    const bool uri = conninfo.rfind("postgresql://", 0) == 0 || conninfo.rfind("postgres://", 0) == 0;
    if (!uri) return conninfo + " connect_timeout=" + kTestConnectTimeout;
    return conninfo + (conninfo.find('?') == std::string::npos ? "?" : "&") +
           "connect_timeout=" + kTestConnectTimeout;
}

namespace {

// Whether the connected role may write the site's devices: the table's rights, and where
// row-level security binds the role, the site among the role's own.
bool MayWriteSite(PgConnection& connection, const std::string& site, std::string* error) {
    auto rights = connection.prepare(
        "SELECT has_table_privilege('devices', 'INSERT') AND has_table_privilege('devices', 'UPDATE')");
    if (!rights || rights->step() != SqlStep::Row) {
        *error = connection.error();
        return false;
    }
    // int64() gives a boolean as 0 or 1. It has to be read before reset(), which drops the result
    // it comes from.
    const bool granted = rights->int64(0) != 0;
    rights->reset();
    if (!granted) return false;
    // The owner and a role that bypasses it are not bound by row-level security.
    auto bound = connection.prepare(
        "SELECT c.relrowsecurity AND NOT pg_has_role(c.relowner, 'USAGE') AND "
        "NOT (SELECT r.rolbypassrls OR r.rolsuper FROM pg_roles r WHERE r.rolname = current_user) "
        "FROM pg_class c WHERE c.oid = 'devices'::regclass");
    if (!bound || bound->step() != SqlStep::Row) {
        *error = connection.error();
        return false;
    }
    const bool rowSecurity = bound->int64(0) != 0;
    bound->reset();
    // With no row-level security binding the role, the table rights found above settle the answer.
    if (!rowSecurity) return true;
    auto own = connection.prepare(
        "SELECT to_regclass('korvadesk_site_roles') IS NOT NULL AND EXISTS (SELECT 1 FROM "
        "korvadesk_site_roles s WHERE s.role = current_user AND s.site = ?1)");
    if (!own) {
        // Without the roles' table no policy can name the site.
        return false;
    }
    own->bind(1, site);
    const bool listed = own->step() == SqlStep::Row && own->int64(0) != 0;
    own->reset();
    return listed;
}

}  // namespace

InventoryDatabaseSetting LoadInventoryDatabaseSetting(const ProfileFile& setup) {
    const ProfileSection section = setup.readSection(kInventoryDatabaseSection);
    InventoryDatabaseSetting setting;
    setting.database = section.readString(kDatabaseKey, "", kDatabaseRoom);
    setting.site = section.readString(kSiteKey, "", kSiteRoom);
    return setting;
}

bool SaveInventoryDatabaseSetting(ProfileFile& setup, const InventoryDatabaseSetting& setting) {
    // Judged before either key is touched, so a refused setting leaves the file's old values in
    // place.
    if (InventoryDatabaseRefusal(setting) != InventoryDatabaseProblem::None) return false;
    const auto put = [&setup](const char* key, const std::string& value) {
        return value.empty() ? setup.removeKey(kInventoryDatabaseSection, key)
                             : setup.writeString(kInventoryDatabaseSection, key, value);
    };
    // The && stops at the first failure: if the database cannot be written, the site key is not
    // touched.
    return put(kDatabaseKey, setting.database) && put(kSiteKey, setting.site);
}

InventoryDatabaseProblem InventoryDatabaseRefusal(const InventoryDatabaseSetting& setting) {
    if (IsPostgresLocation(setting.database) && ConninfoCarriesPassword(setting.database))
        return InventoryDatabaseProblem::PasswordInConnection;
    // The bytes are taken as unsigned so that UTF-8 passes: as signed chars, the two bytes of an
    // accented letter would be negative and so below 0x20. An empty site passes too.
    for (const unsigned char c : setting.site)
        if (c < 0x20 || c == 0x7f) return InventoryDatabaseProblem::BadSiteName;
    return InventoryDatabaseProblem::None;
}

RecordingChoice WindowRecordingChoice(const ProfileFile& setup) {
    InventoryDatabaseSetting setting = LoadInventoryDatabaseSetting(setup);
    RecordingChoice choice = RecordingChoice::From({}, false);
    // A password put in by hand is passed on: the store refuses it and says so, rather than
    // the window recording somewhere else unseen.
    if (choice.databasePath.empty()) choice.databasePath = setting.database;
    // Cleared so that the refusal below judges the site alone; otherwise a password in the
    // database string would cost the window its site name as well.
    setting.database.clear();
    if (InventoryDatabaseRefusal(setting) == InventoryDatabaseProblem::None) choice.site = setting.site;
    return choice;
}

InventoryDatabaseCheck CheckInventoryDatabase(const InventoryDatabaseSetting& setting) {
    InventoryDatabaseCheck check;
    check.problem = InventoryDatabaseRefusal(setting);
    if (check.problem != InventoryDatabaseProblem::None) {
        check.outcome = InventoryDatabaseCheck::Outcome::Refused;
        return check;
    }
    const bool postgres = IsPostgresLocation(setting.database);
    const std::string site = setting.site.empty() ? DefaultSiteName() : setting.site;
    if (!postgres) {
        check.where = setting.database.empty() ? DefaultFleetStorePath() : setting.database;
        struct stat info {};
        // lstat looks at a link itself, so a link to a missing file is not taken for a file yet to
        // be made. Errors other than ENOENT, such as a directory that may not be searched, go on
        // to Open, which gives the message.
        if (::lstat(check.where.c_str(), &info) != 0 && errno == ENOENT) {
            check.outcome = InventoryDatabaseCheck::Outcome::NotYetMade;
            return check;
        }
    }
    const std::string location = postgres ? WithConnectTimeout(setting.database) : setting.database;
    // Only looked at: a test makes no schema and changes nothing.
    FleetStore::Opened opened = FleetStore::Open({location, true, site});
    if (!opened.store) {
        check.detail = opened.message;
        return check;
    }
    check.where = opened.store->path();
    std::set<std::string> sites;
    const std::vector<StoredDevice> devices = opened.store->devices({});
    // The set keeps one entry for each site: five devices at two sites give devices 5 and sites 2.
    for (const StoredDevice& device : devices) sites.insert(device.site);
    check.devices = devices.size();
    check.sites = sites.size();
    // The counts are taken and schemaBefore lives in opened itself, so the store can go before the
    // rights are asked for.
    opened.store.reset();
    // A newer program's schema is only ever read.
    bool writable = opened.schemaBefore <= kFleetSchemaVersion;
    if (postgres && writable) {
        std::string error;
        std::unique_ptr<PgConnection> connection = PgConnection::Connect(location, &error);
        if (!connection) {
            check.detail = error;
            return check;
        }
        writable = MayWriteSite(*connection, site, &error);
        // MayWriteSite also returns false for a plain lack of rights; a filled error is what marks
        // a failed query, which is reported as Failed and not as ReadOnly.
        if (!error.empty()) {
            check.detail = error;
            return check;
        }
    } else if (!postgres && writable) {
        writable = ::access(check.where.c_str(), W_OK) == 0;
    }
    check.outcome = writable ? InventoryDatabaseCheck::Outcome::Ready : InventoryDatabaseCheck::Outcome::ReadOnly;
    return check;
}
