// runs: the runs the fleet database holds with their counts, or one run with every target.

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "cli_command.h"
#include "fleet_recording.h"
#include "inventory/store_time_text.h"
#include "output/cli_output.h"
#include "output/table_writer.h"
#include "output/terminal_text.h"

namespace {

constexpr int kExitUnknownRun = 3;

nlohmann::ordered_json TimeOrNull(StoreTime time) {
    return time != 0 ? nlohmann::ordered_json(FormatStoreTime(time)) : nullptr;
}

nlohmann::ordered_json RunJson(const StoredRun& run) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["id"] = run.id;
    j["kind"] = RunKindName(run.started.kind);
    j["start"] = FormatStoreTime(run.started.start);
    j["end"] = TimeOrNull(run.end);
    j["incomplete"] = run.incomplete;
    j["user"] = run.started.user;
    j["host"] = run.started.host;
    j["scan_settings"] = run.started.scanSettings;
    j["batch_settings"] = run.started.batchSettings;
    j["product_type"] = run.started.productType;
    j["sw_version"] = run.started.swVersion;
    j["ftp_server"] = run.started.ftpServer;
    j["ftp_file"] = run.started.ftpFile;
    j["targets"] = run.targetCount;
    j["site"] = run.site;
    return j;
}

nlohmann::ordered_json TargetJson(const RunTarget& t) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["address"] = t.address;
    j["mac_address"] = t.key;
    j["line"] = t.line;
    j["status"] = t.status;
    j["verdict"] = t.verdict.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(t.verdict);
    j["version_before"] = t.versionBefore;
    j["version_after"] = t.versionAfter;
    j["seconds"] = t.seconds;
    return j;
}

std::string Dash(const std::string& text) {
    return text.empty() ? "-" : EscapeForTerminal(text);
}

class RunsCommand final : public CliCommand {
public:
    CLI::App* add(CLI::App& app) override {
        CLI::App* runs = app.add_subcommand(
            "runs",
            "The runs of the fleet database (scan, upgrade, batch, verification, reset, watch, rollout) "
            "with their counts, or run ID with every target's line and verdict. Exit 0, 1 the "
            "database cannot be opened, 3 no such run");
        runs->add_option("ID", m_id, "One run's number")->check(CLI::PositiveNumber);
        AddSiteScopeOptions(*runs);
        runs->add_option("--format", m_format, "table (default) or json")
            ->check(CLI::IsMember({"table", kFormatJson}));
        return runs;
    }

    int run(const CLI::App&) override {
        const std::shared_ptr<FleetStore> store = OpenCliStore(false);
        if (!store) return 1;
        if (m_id != 0) return one(*store);
        const std::vector<StoredRun> runs = store->runs("", 0);
        if (m_format == kFormatJson) {
            nlohmann::ordered_json list = nlohmann::ordered_json::array();
            for (const StoredRun& r : runs) list.push_back(RunJson(r));
            WriteStandardOutput(JsonDocument(list));
            return 0;
        }
        std::vector<std::vector<std::string>> rows{
            {"id", "kind", "start", "end", "user", "host", "targets", "complete", "site"}};
        for (const StoredRun& r : runs)
            rows.push_back({std::to_string(r.id), RunKindName(r.started.kind),
                            FormatStoreTime(r.started.start),
                            r.end ? FormatStoreTime(r.end) : "-", Dash(r.started.user),
                            Dash(r.started.host), std::to_string(r.targetCount),
                            r.incomplete ? "no" : "yes", Dash(r.site)});
        WriteStandardOutput(FormatAlignedTable(rows) + "Total: " + std::to_string(runs.size()) +
                            "\n");
        return 0;
    }

private:
    int one(const FleetStore& store) {
        const std::optional<StoredRun> run = store.run(m_id);
        if (!run) {
            std::fprintf(stderr, "korvadesk-cli: no run %lld in the fleet database\n",
                         static_cast<long long>(m_id));
            return kExitUnknownRun;
        }
        if (m_format == kFormatJson) {
            nlohmann::ordered_json j = RunJson(*run);
            nlohmann::ordered_json list = nlohmann::ordered_json::array();
            for (const RunTarget& t : run->targets) list.push_back(TargetJson(t));
            j["target_list"] = list;
            WriteStandardOutput(JsonDocument(j));
            return 0;
        }
        std::string out = "run " + std::to_string(run->id) + " " + RunKindName(run->started.kind) +
                          " " + FormatStoreTime(run->started.start) + " by " +
                          Dash(run->started.user) + "@" + Dash(run->started.host) + " at site " +
                          Dash(run->site) + "\n";
        if (!run->started.productType.empty())
            out += "product type " + Dash(run->started.productType) + " SwVer " +
                   Dash(run->started.swVersion) + " server " + Dash(run->started.ftpServer) +
                   " file " + Dash(run->started.ftpFile) + "\n";
        if (!run->started.scanSettings.empty())
            out += "scan " + EscapeForTerminal(run->started.scanSettings) + "\n";
        if (!run->started.batchSettings.empty())
            out += "batch " + EscapeForTerminal(run->started.batchSettings) + "\n";
        std::vector<std::vector<std::string>> rows{
            {"address", "mac_address", "status", "verdict", "before", "after", "line"}};
        for (const RunTarget& t : run->targets)
            rows.push_back({Dash(t.address), Dash(t.key), Dash(t.status), Dash(t.verdict),
                            Dash(t.versionBefore), Dash(t.versionAfter), Dash(t.line)});
        WriteStandardOutput(out + FormatAlignedTable(rows));
        return 0;
    }

    std::int64_t m_id = 0;
    std::string m_format = "table";
};

}  // namespace

std::unique_ptr<CliCommand> MakeRunsCommand() {
    return std::make_unique<RunsCommand>();
}
