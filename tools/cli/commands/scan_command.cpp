// scan: discovery from the command line, with table, CSV or JSON output (all at the end,
// or one JSON line per device as it answers).

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>

#include "cli_command.h"
#include "fleet_recording.h"
#include "inventory/run_origin.h"
#include "output/cli_output.h"
#include "output/device_output.h"
#include "discovery/device_table.h"
#include "discovery/discovery_engine.h"
#include "interrupt.h"
#include "output/inventory_report.h"
#include "output/scan_status.h"
#include "output/status_line.h"
#include "stderr_message_box_service.h"
#include "scan_cli_options.h"
#include "sweep_cli_options.h"
#include "output/table_sink.h"
#include "output/terminal_text.h"

namespace {

struct ScanOptions {
    ScanCliOptions scan;
    double seconds = kDefaultScanSeconds;
    std::string format = "table";
    bool verbose = false;
    std::string expect;
    std::optional<DeviceInventory> expected;
    bool noRecord = false;
};

// The scan as a run of its own, and every device that answered as its sighting.
void RecordScan(FleetRecorder& recorder, const ScanStart& start, double seconds,
                const std::vector<DeviceInfo>& devices) {
    if (!recorder.recording()) return;
    RunStart run = LocalRunStart(RunKind::Scan);
    run.scanSettings = ScanSettingsWords(start, seconds);
    const std::int64_t id = recorder.beginRun(std::move(run));
    recorder.sighting(SightingOf(start, devices));
    for (const DeviceInfo& d : devices) recorder.target(id, AnsweredTarget(d));
    recorder.endRun(id, StoreClockNow());
}

int runScan(const ScanOptions& options) {
    ScanStart start = ToScanStart(options.scan);
    const ScanStart recorded = start;
    // Opened before the scan: a refused file is said once, before the results.
    const std::shared_ptr<FleetRecorder> recorder = OpenCliRecorder(options.noRecord);

    auto table = std::make_shared<DeviceTable>();
    auto status = std::make_shared<StatusLine>();
    auto sink = std::make_shared<TableSink>(table, options.verbose, status);
    if (options.format == kFormatJsonLines)
        sink->onAdded([status](const DeviceInfo& d) { status->writeOut(JsonLine(DeviceJson(d))); });
    auto boxes = std::make_shared<StderrMessageBoxService>();

    InstallInterruptHandler();

    DiscoveryEngine engine;
    engine.setSweepOptions(start.sweep);
    if (!engine.start(start.settings, std::move(start.localInterfaces), sink, boxes)) return 1;
    const auto window = ScanWindow(options.seconds);
    ScanStatus shown(*status, engine.progress(), *table, start.settings, window);
    // Counted from the sweep's last request: a long range is not cut short.
    engine.listenAfterRequests(window, [&] {
        shown.update();
        return InterruptCount() != 0;
    });
    engine.stop();
    status->clear();

    // A run that failed (a bind, say) has no result to print, not even an empty one.
    if (engine.lastResult().value_or(0) < 0) return 1;
    // Every send failed (an interface that cannot reach the range, say): nothing was asked,
    // so an empty list says nothing about the devices.
    if (NothingWasAsked(engine.progress())) {
        std::fprintf(stderr, "korvadesk-cli: not one request could be sent\n");
        return 1;
    }
    const auto devices = table->snapshot();
    RecordScan(*recorder, recorded, options.seconds, devices);
    if (options.format == "csv")
        WriteStandardOutput(FormatDevicesCsv(devices, ::isatty(STDOUT_FILENO) == 1));
    else if (options.format == kFormatJson)
        WriteStandardOutput(FormatDevicesJson(devices));
    else if (options.format == "table")
        WriteStandardOutput(FormatDevicesTable(devices));
    if (options.expected) return ReportInventoryComparison(devices, *options.expected);
    return 0;
}

class ScanCommand final : public CliCommand {
public:
    CLI::App* add(CLI::App& app) override {
        CLI::App* scan = app.add_subcommand(
            "scan", "Discover devices (\"GETALL\" to port 14901) and print what answered");
        auto* unicast = scan->add_option("--unicast", m_options.scan.unicast,
                                         "Ask every address from START to END (inclusive), or "
                                         "every host address of one block (10.0.0.0/24)")
                            ->expected(1, 2)
                            ->type_name("START END|BLOCK");
        auto* broadcast = scan->add_flag("--broadcast", m_options.scan.broadcast,
                                         "Ask the broadcast address from each local address");
        unicast->excludes(broadcast);
        scan->add_option("--interface", m_options.scan.interface,
                         "Local address to send from (required with --unicast; with --broadcast "
                         "only this one instead of every local address)")
            ->type_name("ADDR");
        AddScanSecondsOption(*scan, m_options.seconds, "How long to listen after the last request");
        scan->add_option("--format", m_options.format,
                         "table (default), csv, json or jsonl (one JSON object per line as each "
                         "device answers); csv written to a terminal shows control characters "
                         "of device texts as \\xNN")
            ->check(CLI::IsMember({"table", "csv", kFormatJson, kFormatJsonLines}));
        scan->add_flag("--verbose,-v", m_options.verbose,
                       "Also write the discovery message lines to standard error");
        AddSweepCliOptions(*scan, m_options.scan.sweep);
        AddExpectOption(*scan, m_options.expect);
        AddNoRecordOption(*scan, m_options.noRecord);
        return scan;
    }

    int run(const CLI::App& app) override {
        ScanCliOptions& scan = m_options.scan;
        if (const int refused = CheckDiscoveryTargets(app, "scan", scan.unicast, scan.broadcast,
                                                      scan.interface, "ADDR"))
            return refused;
        if (!m_options.expect.empty()) {
            m_options.expected = LoadExpectedInventory(m_options.expect);
            if (!m_options.expected) return 1;
        }
        return runScan(m_options);
    }

private:
    ScanOptions m_options;
};

}  // namespace

std::unique_ptr<CliCommand> MakeScanCommand() {
    return std::make_unique<ScanCommand>();
}
