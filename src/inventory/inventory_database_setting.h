#pragma once

#include <string>

#include "app/profile_file.h"
#include "inventory/recording_choice.h"

// The window's fleet database, kept in a setup.ini section of its own: a file (empty: the
// default one) or a PostgreSQL database (a URI or service=NAME, never with its password),
// and the site the window's writes carry (empty: the host's name). No Qt.
inline constexpr char kInventoryDatabaseSection[] = "Inventory Database";

struct InventoryDatabaseSetting {
    std::string database;
    std::string site;
};

InventoryDatabaseSetting LoadInventoryDatabaseSetting(const ProfileFile& setup);
// Refuses (false) what InventoryDatabaseRefusal refuses; an empty value removes its key.
bool SaveInventoryDatabaseSetting(ProfileFile& setup, const InventoryDatabaseSetting& setting);

enum class InventoryDatabaseProblem {
    None,
    PasswordInConnection,  // libpq takes it from ~/.pgpass, PGPASSFILE or a service file
    BadSiteName,           // a control character in it
};
InventoryDatabaseProblem InventoryDatabaseRefusal(const InventoryDatabaseSetting& setting);

// Where the window records and what its Fleet window reads: $KORVADESK_DATABASE wins, then
// setup.ini's database, then the default file; the site is setup.ini's. Reads take every site.
RecordingChoice WindowRecordingChoice(const ProfileFile& setup);

// What a look at the chosen database found (blocks on the network: for a worker).
struct InventoryDatabaseCheck {
    enum class Outcome {
        Ready,      // it can be read and written as the site
        ReadOnly,   // it can be read; this role (or the file) takes no writes of the site
        NotYetMade, // a file that does not exist yet: the first recording makes it
        Refused,    // see problem
        Failed,     // see detail
    };
    Outcome outcome = Outcome::Failed;
    InventoryDatabaseProblem problem = InventoryDatabaseProblem::None;
    std::string where;   // the file, or "postgresql database DB on HOST:PORT as USER"
    std::string detail;  // why it failed; never the password
    std::size_t devices = 0;
    std::size_t sites = 0;
};
InventoryDatabaseCheck CheckInventoryDatabase(const InventoryDatabaseSetting& setting);

// A libpq string with a connect_timeout for the check, unless it gives its own.
std::string WithConnectTimeout(const std::string& conninfo);
