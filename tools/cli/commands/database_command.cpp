// database init: creates the fleet database's schema, or brings it up to this program's.
// Twice is harmless; two programs at once on an empty PostgreSQL database take turns (an
// advisory lock), so only one of them makes it.

#include <cstdio>
#include <nlohmann/json.hpp>

#include "cli_command.h"
#include "fleet_recording.h"
#include "inventory/fleet_store.h"
#include "inventory/pg_connection.h"
#include "inventory/recording_choice.h"
#include "output/cli_output.h"
#include "output/terminal_text.h"

namespace {

// Turns one optional location argument into an opened fleet store and reports how that went.
// Opening is the whole job: FleetStore::Open returns the store, the schema found beforehand, a
// read-only mark and a message, and run only reads these. The option parser fills the members
// bound in add, so add has to come before parsing and parsing before run. Results go to standard
// output and the message to standard error, so JSON output stays parseable.
class DatabaseCommand final : public CliCommand {
public:
    CLI::App* add(CLI::App& app) override {
        CLI::App* database = app.add_subcommand("database", "Set up the fleet database");
        // Exactly one subcommand is required, so "database" alone is refused while parsing.
        database->require_subcommand(1);
        m_init = database->add_subcommand(
            "init",
            "Create the fleet database's schema or update it to this program's (a file, a "
            "postgresql:// URI or service=NAME; default: --database). Exit 0 when it is ready, "
            "1 when it cannot be reached or updated");
        m_init->add_option("URI", m_location, "The database (default: --database or KORVADESK_DATABASE)")
            ->type_name("URI|FILE")
            ->check([](const std::string& value) {
                // A check accepts a value by returning an empty string; other text is the parse
                // error. A plain file path fails the first test, so it is never examined for a
                // password.
                if (IsPostgresLocation(value) && ConninfoCarriesPassword(value))
                    return std::string("the connection string carries a password; give it in ~/.pgpass, "
                                       "PGPASSFILE or a service file instead");
                return std::string();
            });
        m_init->add_option("--format", m_format, "text (default) or json ({database, status, schema, found, message})")
            ->check(CLI::IsMember({"text", "json"}));
        return database;
    }

    int run(const CLI::App&) override {
        const RecordingChoice choice =
            RecordingChoice::From(m_location.empty() ? CliDatabaseOption() : m_location, false);
        FleetStore::Opened opened = FleetStore::Open({choice.databasePath, false});
        if (!opened.message.empty())
            std::fprintf(stderr, "korvadesk-cli: %s\n", EscapeForTerminal(opened.message).c_str());
        // A store that opened read-only counts as not ready, so it is reported as refused and
        // exits 1.
        const bool ready = opened.store && !opened.readOnly;
        // Readiness is tested first, because the found schema decides nothing once the database is
        // refused. If this program's schema were 5, a found 0 would give "created", 3 "updated"
        // and 5 "up_to_date".
        const char* status = !ready                                      ? "refused"
                             : opened.schemaBefore == 0                  ? "created"
                             : opened.schemaBefore < kFleetSchemaVersion ? "updated"
                                                                         : "up_to_date";
        if (m_format == kFormatJson) {
            nlohmann::ordered_json object = nlohmann::ordered_json::object();
            // The location as given has no password (refused before this); a server's is
            // named as the connection found it.
            object["database"] = opened.store ? opened.store->path() : DatabasePathOf(choice);
            object["status"] = status;
            object["schema"] = ready ? nlohmann::ordered_json(kFleetSchemaVersion) : nullptr;
            // A negative value means no schema number is known and becomes null, while 0 is
            // printed as 0.
            object["found"] = opened.schemaBefore >= 0 ? nlohmann::ordered_json(opened.schemaBefore) : nullptr;
            object["message"] = opened.message.empty() ? nullptr : nlohmann::ordered_json(opened.message);
            WriteStandardOutput(JsonDocument(object));
        } else if (ready) {
            // The same cases as status above, in words; a change to one belongs in the other. In
            // text format a refusal writes nothing to standard output.
            std::string how = "already up to date";
            if (opened.schemaBefore == 0) how = "created";
            else if (opened.schemaBefore < kFleetSchemaVersion) how = "updated from schema " + std::to_string(opened.schemaBefore);
            WriteStandardOutput("The fleet database " + EscapeForTerminal(opened.store->path()) + " is at schema " +
                                std::to_string(kFleetSchemaVersion) + " (" + how + ").\n");
        }
        return ready ? 0 : 1;
    }

private:
    CLI::App* m_init = nullptr;
    std::string m_location;
    std::string m_format = "text";
};

}  // namespace

std::unique_ptr<CliCommand> MakeDatabaseCommand() {
    return std::make_unique<DatabaseCommand>();
}
