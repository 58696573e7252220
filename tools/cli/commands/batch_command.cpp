// batch: discovery as scan does it, then the batch upgrade run as the window's Batch Upgrade
// command makes it, on the settings file; one line per target as it is known.

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/profile_file.h"
#include "app/startup.h"
#include "batch/batch_device_source.h"
#include "preflight/batch_preflight.h"
#include "batch/batch_progress_ticker.h"
#include "batch/batch_run_guard.h"
#include "batch/canary_gate.h"
#include "batch/batch_settings.h"
#include "verify/batch_target_recorder.h"
#include "batch/batch_upgrade_command.h"
#include "cli_command.h"
#include "fleet_recording.h"
#include "inventory/run_origin.h"
#include "output/batch_result_json.h"
#include "output/cli_output.h"
#include "cli_verification.h"
#include "discovery/device_table.h"
#include "discovery/discovery_engine.h"
#include "interrupt.h"
#include "inventory/batch_target_list.h"
#include "inventory/product_type_versions.h"
#include "commands/product_type_check_command.h"
#include "output/scan_status.h"
#include "output/status_line.h"
#include "stderr_message_box_service.h"
#include "scan_cli_options.h"
#include "sweep_cli_options.h"
#include "output/table_sink.h"
#include "output/terminal_text.h"
#include "upgrade/client_upgrade_delivery.h"
#include "upgrade/ping_reachability_probe.h"
#include "upgrade/product_type_table.h"

namespace {

constexpr int kBarWidth = 20;

// The boxes of the command and of its run on standard error, counted: any of them means
// the run did not do all it should.
// The status line makes room for them; the next tick draws it again.
class CountingStderrBoxes final : public MessageBoxService {
public:
    explicit CountingStderrBoxes(std::shared_ptr<StatusLine> status)
        : m_status(std::move(status)) {}

    MessageAnswer show(const std::string& text, const std::optional<std::string>& caption,
                       MessageButtons buttons) override {
        ++shown;
        m_status->clear();
        return m_inner.show(text, caption, buttons);
    }
    std::atomic<int> shown{0};

private:
    std::shared_ptr<StatusLine> m_status;
    StderrMessageBoxService m_inner;
};

// Each target's line on standard output as soon as it is known (lines, or one JSON object
// per line for jsonl), or kept for one JSON array at the end (json).
class CliBatchSink final : public BatchProgressSink {
public:
    CliBatchSink(const std::string& format, std::shared_ptr<StatusLine> status)
        : m_format(format), m_terminal(::isatty(STDOUT_FILENO) == 1), m_status(std::move(status)) {}

    void appendResult(const BatchTargetResult& result) override {
        std::lock_guard lock(m_mutex);
        m_results.push_back(result);
        if (m_format == kFormatJson) return;
        if (m_format == kFormatJsonLines) {
            m_status->writeOut(JsonLine(BatchResultJson(result)));
            return;
        }
        // Addresses come from discovery replies: outside text.
        const std::string line = result.line();
        m_status->writeOut((m_terminal ? EscapeForTerminal(line) : line) + "\n");
    }
    // Not a target's line: standard error, whatever the format.
    void warn(const std::string& line) override { m_status->writeErr(line + "\n"); }
    std::vector<BatchTargetResult> results() const {
        std::lock_guard lock(m_mutex);
        return m_results;
    }
    std::size_t count() const {
        std::lock_guard lock(m_mutex);
        return m_results.size();
    }

private:
    std::string m_format;
    bool m_terminal;
    std::shared_ptr<StatusLine> m_status;
    mutable std::mutex m_mutex;
    std::vector<BatchTargetResult> m_results;
};

nlohmann::ordered_json Json(const std::vector<BatchTargetResult>& results) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const BatchTargetResult& result : results) list.push_back(BatchResultJson(result));
    return list;
}

// Each target's verify object beside its line, in the order the run reached them; a target
// that took its configuration while a Stop kept its line back is added without a status.
void AddVerifyObjects(nlohmann::ordered_json& list,
                      const std::vector<CliVerification::Entry>& entries) {
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (i >= list.size()) {
            nlohmann::ordered_json object = nlohmann::ordered_json::object();
            object["address"] = entries[i].target.address;
            object["status"] = nullptr;
            list.push_back(object);
        }
        list[i]["verify"] = CliVerification::Json(entries[i].result);
    }
}

// "3 of 30 targets done", and during a wait its bar and the seconds left.
std::string BatchStatusText(std::size_t done, std::int64_t total,
                            const BatchProgressTicker* waiting) {
    std::string text = std::to_string(done) + " of " + std::to_string(total) + " targets done";
    if (!waiting) return text;
    const std::int64_t maximum = waiting->barMaximum();
    const int filled =
        maximum > 0 ? static_cast<int>(std::int64_t(waiting->barPosition()) * kBarWidth / maximum)
                    : 0;
    const long long secondsLeft = (waiting->waitMsLeft() + 999) / 1000;
    return text + ", waiting [" + std::string(filled, '#') + std::string(kBarWidth - filled, '.') +
           "] " + std::to_string(secondsLeft) + "s left";
}

struct CliBatchRunRecord {
    StoreTime started = 0;
    std::string scanSettings;
    BatchSettings settings;
    std::vector<BatchTargetResult> results;
    std::vector<CliVerification::Entry> verdicts;
    std::shared_ptr<DeviceTable> table;
};

struct BatchOptions {
    ScanCliOptions scan;
    double seconds = kDefaultScanSeconds;
    std::string format = "lines";
    bool preflight = false;
    bool verify = false;
    int verifySeconds = int(kDefaultVerifySeconds);
    int verifySettle = int(kDefaultVerifySettleSeconds);
    int maxFailures = 0;
    int canary = 0;
    bool noRecord = false;
    // --targets FILE ("-": standard input), or --outdated [--product-type NAME].
    std::string targetsFile;
    bool outdated = false;
    std::string productType;
};

bool ChoosesTargets(const BatchOptions& options) {
    return !options.targetsFile.empty() || options.outdated;
}

// The targets of --targets FILE as named, read before anything is sent; std::nullopt after
// the usage error's message (a line that is neither an address nor a MAC, a file that cannot
// be read, a list naming no target).
std::optional<std::vector<BatchTargetName>> ReadTargetsFile(const CLI::App& app,
                                                            const std::string& file,
                                                            int& refused) {
    std::ifstream opened;
    if (file != "-") {
        opened.open(file, std::ios::binary);
        if (!opened) {
            refused = UsageError(app, "cannot read the targets of " + file);
            return std::nullopt;
        }
    }
    std::istream& in = file == "-" ? std::cin : opened;
    std::string error;
    std::optional<std::vector<BatchTargetName>> names = ReadBatchTargetList(in, &error);
    if (!names) {
        const std::string from = file == "-" ? std::string("standard input") : file;
        refused = UsageError(app, EscapeForTerminal(from + ": " + error));
        return std::nullopt;
    }
    if (in.bad()) {
        refused = UsageError(app, "cannot read the targets of " + file);
        return std::nullopt;
    }
    if (names->empty()) {
        refused = UsageError(app, file + " names no target");
        return std::nullopt;
    }
    return names;
}

// The addresses of the run's chosen targets after discovery; std::nullopt after a message on
// standard error (a MAC that cannot be placed, the database cannot be read for --outdated).
// The store is read even with --no-record: that keeps the run out of it, not the choice.
std::optional<std::vector<std::string>> ChosenAddresses(
    const BatchOptions& options, std::vector<BatchTargetName> names, const DeviceTable& table,
    const BatchJobFiles& files) {
    const std::vector<DeviceInfo> discovered = table.snapshot();
    std::shared_ptr<FleetStore> store;
    if (options.outdated) {
        store = OpenCliStore(false);
        if (!store) return std::nullopt;
        DeviceFilter filter;
        if (!options.productType.empty()) filter.productType = options.productType;
        names = OutdatedTargets(store->devices(filter), discovered,
                                ProductTypeVersions(files.settings));
    } else {
        // Only a MAC that discovery did not see needs the store.
        bool unseen = false;
        for (const BatchTargetName& name : names)
            if (!name.mac.empty() && !table.findByMac(name.mac)) unseen = true;
        if (unseen) store = OpenCliStore(false);
    }
    const ResolvedBatchTargets resolved = ResolveBatchTargets(names, discovered, store.get());
    for (const std::string& note : resolved.notes)
        std::fprintf(stderr, "korvadesk-cli: %s\n", EscapeForTerminal(note).c_str());
    for (const std::string& refusal : resolved.refusals)
        std::fprintf(stderr, "korvadesk-cli: %s\n", EscapeForTerminal(refusal).c_str());
    if (!resolved.refusals.empty()) {
        std::fprintf(stderr, "korvadesk-cli: nothing was sent\n");
        return std::nullopt;
    }
    return resolved.addresses;
}

// The discovered devices the chosen targets reach: only their configurations are needed.
std::vector<DeviceInfo> DevicesAt(const std::vector<std::string>& addresses,
                                  const DeviceTable& table) {
    std::vector<DeviceInfo> devices;
    for (const std::string& address : addresses)
        if (std::optional<DeviceInfo> device = table.findByIp(address))
            devices.push_back(*device);
    return devices;
}

// The batch as a run of its own: its settings (never a password), every target's line and
// status, and with --verify each verdict with the versions before and after.
void RecordBatch(FleetRecorder& recorder, const CliBatchRunRecord& what) {
    if (!recorder.recording()) return;
    RunStart start = LocalRunStart(RunKind::Batch);
    start.start = what.started;
    start.scanSettings = what.scanSettings;
    start.batchSettings = "ping_count=" + std::to_string(what.settings.pingCount) +
                          " max_download_number=" + std::to_string(what.settings.maxDownloadNum) +
                          " download_interval=" + std::to_string(what.settings.waitTime);
    const std::int64_t run = recorder.beginRun(std::move(start));
    for (std::size_t i = 0; i < what.results.size(); ++i) {
        const BatchTargetResult& result = what.results[i];
        RunTarget target;
        target.address = result.address;
        target.line = result.line();
        target.status = result.status();
        if (const std::optional<DeviceInfo> device = what.table->findByIp(result.address)) {
            target.key = FieldText(device->mac_address);
            target.versionBefore = FieldText(device->sw_version);
        }
        for (const CliVerification::Entry& entry : what.verdicts)
            if (entry.target.address == result.address) {
                AddVerdict(target, entry.result);
                if (const std::optional<DeviceInfo> device = what.table->findByIp(result.address))
                    RecordVerifiedVersion(recorder, *device, entry.result);
            }
        recorder.target(run, std::move(target));
    }
    recorder.endRun(run, StoreClockNow());
}

// Discovery as scan makes it; nullptr (a message on standard error) when it failed.
std::shared_ptr<DeviceTable> Discover(const ScanStart& start, std::chrono::milliseconds window,
                                      std::shared_ptr<MessageBoxService> boxes,
                                      StatusLine& status) {
    auto table = std::make_shared<DeviceTable>();
    DiscoveryEngine engine;
    engine.setSweepOptions(start.sweep);
    if (!engine.start(start.settings, start.localInterfaces, std::make_shared<TableSink>(table),
                      std::move(boxes)))
        return nullptr;
    ScanStatus shown(status, engine.progress(), *table, start.settings, window);
    // Counted from the sweep's last request: a long range is not cut short.
    engine.listenAfterRequests(window, [&] {
        shown.update();
        return InterruptCount() != 0;
    });
    engine.stop();
    status.clear();
    if (engine.lastResult().value_or(0) < 0) return nullptr;
    if (NothingWasAsked(engine.progress())) {
        std::fprintf(stderr, "korvadesk-cli: not one request could be sent\n");
        return nullptr;
    }
    return table;
}

// The parts of one run beside its services: each shared by the job and this command.
struct CliBatchRun {
    std::shared_ptr<BatchRunControl> control;
    std::shared_ptr<CliBatchSink> sink;
    std::shared_ptr<CliVerification> verification;  // with --verify
    std::shared_ptr<CanaryGate> canary;             // with --canary
    std::shared_ptr<BatchRunGuard> guard;           // the sink as the run sees it
};

// The run's parts; std::nullopt (the reason on standard error) when the verification's
// sockets cannot be had.
std::optional<CliBatchRun> MakeRun(const BatchOptions& options, const ScanStart& start,
                                   std::shared_ptr<Clock> clock,
                                   std::shared_ptr<StatusLine> status) {
    CliBatchRun run;
    run.control = std::make_shared<BatchRunControl>();
    run.sink = std::make_shared<CliBatchSink>(options.format, std::move(status));
    if (options.verify) {
        // Verification speaks from where discovery did.
        run.verification =
            CliVerification::Start(VerifyEndpointsFor(start.settings, start.localInterfaces),
                                   options.verifySeconds, options.verifySettle, std::move(clock));
        if (!run.verification) return std::nullopt;
    }
    std::function<bool()> canaryPassed;
    if (options.canary > 0 && run.verification) {
        run.canary = std::make_shared<CanaryGate>(
            [verification = run.verification](std::size_t count,
                                              const std::function<bool()>& stopped) {
                return verification->waitUpgraded(count, stopped);
            },
            run.control, std::size_t(options.canary));
        canaryPassed = [canary = run.canary] { return canary->passed(); };
    }
    run.guard = std::make_shared<BatchRunGuard>(
        run.sink, run.control, BatchGuardOptions{options.maxFailures, options.canary},
        std::move(canaryPassed));
    return run;
}

// What the job uses: the command line's boxes, echo probe and delivery, the discovered
// devices, the guarded sink and, with --verify, the recorder of the hand-offs.
BatchServices MakeServices(const CliBatchRun& run, std::shared_ptr<CountingStderrBoxes> boxes,
                           std::shared_ptr<Clock> clock, std::shared_ptr<DeviceTable> table,
                           const BatchJobFiles& files,
                           std::shared_ptr<AddressListDeviceSource> chosen) {
    BatchServices services;
    services.probe = std::make_shared<PingReachabilityProbe>(*boxes);
    services.delivery = std::make_shared<ClientUpgradeDelivery>(*boxes);
    services.messageBoxes = std::move(boxes);
    services.clock = clock;
    services.devices = std::make_shared<SharedTableDeviceSource>(table);
    services.chosenTargets = std::move(chosen);
    services.progress = run.guard;
    if (run.verification)
        services.handOffs = std::make_shared<BatchTargetRecorder>(
            VerifyTargetBuilder(table->snapshot(), ProductTypeTable(files.settings)),
            std::move(clock), [verification = run.verification](VerifyTarget target) {
                verification->add(std::move(target));
            });
    return services;
}

// --preflight: 0 when every product type the run needs passed its check, else the exit code.
int CheckProductTypes(const std::vector<DeviceInfo>& devices, const BatchJobFiles& files) {
    if (const int failed = RunPreflight(BatchPreflightProductTypes(devices, files.settings),
                                        ProductTypeTable(files.settings)))
        return failed;
    return InterruptCount() != 0 ? 1 : 0;
}

// This thread plays the progress dialog until the run has ended: its opening, its 100 ms
// timer, Stop at the first Ctrl-C (the second ends the process from the signal handler),
// and the status line. True when Stop was pressed.
bool PlayProgressDialog(BatchUpgradeJob& job, const CliBatchRun& run, const DeviceTable& table,
                        const AddressListDeviceSource* chosen, StatusLine& status) {
    BatchProgressTicker ticker(run.control);
    ticker.open();
    bool stopped = false;
    while (!job.waitEnded(std::chrono::milliseconds(BatchRunControl::kTimerPeriodMs))) {
        if (InterruptCount() != 0 && !stopped) {
            ticker.pressStop();
            stopped = true;
        }
        ticker.tick();
        // Once the run knows its targets: those of the range, or every discovered device.
        const BatchRunControl& control = *run.control;
        const int mode = control.upgradeMode;
        if (run.canary && run.canary->held()) {
            status.show("canary: " + std::to_string(run.verification->awaited()) + " awaited");
        } else if (mode >= 0) {
            const std::int64_t total =
                chosen        ? static_cast<std::int64_t>(chosen->size())
                : mode == 0 ? static_cast<std::int64_t>(table.size())
                            : control.rangeTargets.load();
            status.show(BatchStatusText(run.sink->count(), total,
                                        control.waiting == 1 ? &ticker : nullptr));
        }
    }
    status.clear();
    return stopped;
}

// After the run: why a limit stopped it, the verdicts, the JSON document; the exit code.
int FinishRun(const CliBatchRun& run, const BatchOptions& options, bool stopped, int boxesShown) {
    const BatchGuardStop stoppedBy = run.guard->stoppedBy();
    if (stoppedBy == BatchGuardStop::Failures)
        std::fprintf(stderr, "Stopped after %d failures in a row.\n", options.maxFailures);
    if (stoppedBy == BatchGuardStop::Canary)
        std::fprintf(stderr,
                     "The canary of %d targets did not all upgrade: the run ends here, no "
                     "target behind it was sent anything.\n",
                     options.canary);
    // The verdict lines follow the lines; JSON carries a verify object in each target instead.
    if (run.verification) run.verification->finish(InterruptCount(), options.format == "lines");

    const std::vector<BatchTargetResult> results = run.sink->results();
    if (options.format == kFormatJson) {
        nlohmann::ordered_json list = Json(results);
        if (run.verification) AddVerifyObjects(list, run.verification->entries());
        WriteStandardOutput(JsonDocument(list));
    }
    // A stopped run did not reach every target, whatever the lines it showed say.
    if (stopped || boxesShown > 0 || stoppedBy != BatchGuardStop::None) return 1;
    if (run.verification && !run.verification->allUpgraded()) return 1;
    for (const BatchTargetResult& result : results)
        if (!result.successful()) return 1;
    return 0;
}

int RunBatch(const BatchOptions& options, std::vector<BatchTargetName> named) {
    InstallInterruptHandler();
    EndOnSecondInterrupt(1);
    // The window's start-up makes the working directory; so do we (the job files, batch.txt).
    if (std::optional<std::string> failure = EnsureWorkingDirectory()) {
        std::fprintf(stderr, "%s\n", failure->c_str());
        return 1;
    }
    // Shared with the runs, which may outlive this scope when a stop times out.
    auto status = std::make_shared<StatusLine>();
    auto boxes = std::make_shared<CountingStderrBoxes>(status);
    // Ctrl-C before the run has started ends the command: there is nothing to stop yet.
    const ScanStart start = ToScanStart(options.scan);
    const std::shared_ptr<FleetRecorder> recorder = OpenCliRecorder(options.noRecord);
    const StoreTime started = StoreClockNow();
    std::shared_ptr<DeviceTable> table =
        Discover(start, ScanWindow(options.seconds), boxes, *status);
    if (!table || InterruptCount() != 0) return 1;
    if (recorder->recording()) recorder->sighting(SightingOf(start, table->snapshot()));

    // As the window at its opening: the batch values, with the defaults written when missing.
    const BatchJobFiles files = BatchJobFiles::Of(RunPaths::Resolve());
    const BatchSettings range = LoadBatchSettings(files.settings);
    std::shared_ptr<AddressListDeviceSource> chosen;
    std::vector<DeviceInfo> devices = table->snapshot();
    if (ChoosesTargets(options)) {
        // The store answers --outdated with this discovery's sighting in it.
        recorder->flush();
        std::optional<std::vector<std::string>> addresses =
            ChosenAddresses(options, std::move(named), *table, files);
        if (!addresses) return 1;
        if (addresses->empty()) {
            std::fprintf(stderr, "korvadesk-cli: no device is outdated; nothing was sent\n");
            return 0;
        }
        devices = DevicesAt(*addresses, *table);
        chosen = std::make_shared<AddressListDeviceSource>(std::move(*addresses));
    }
    if (options.preflight)
        if (const int failed = CheckProductTypes(devices, files)) return failed;
    auto clock = std::make_shared<SteadyClock>();
    BatchUpgradeCommand command(clock);
    if (!command.prepare(range.startIp, range.endIp, devices, *boxes,
                         ProductTypeTable(files.settings), files.configPathList) ||
        InterruptCount() != 0)
        return 1;

    const std::optional<CliBatchRun> run = MakeRun(options, start, clock, status);
    if (!run) return 1;
    const std::shared_ptr<BatchUpgradeJob> job =
        command.start(MakeServices(*run, boxes, clock, table, files, chosen), run->control, files);
    const bool stopped = PlayProgressDialog(*job, *run, *table, chosen.get(), *status);
    // The worker's thread lets go of the job here: what it shared ends on this thread.
    command.waitEnded();
    const int code = FinishRun(*run, options, stopped, boxes->shown);
    RecordBatch(*recorder, {started, ScanSettingsWords(start, options.seconds), range,
                            run->sink->results(),
                            run->verification ? run->verification->entries()
                                              : std::vector<CliVerification::Entry>{},
                            table});
    return code;
}

class BatchCommand final : public CliCommand {
public:
    CLI::App* add(CLI::App& app) override {
        CLI::App* batch = app.add_subcommand(
            "batch",
            "Discover devices, then hand each target of the \"Batch Upgrade Setting\" section its "
            "upgrade configuration as the window's Batch Upgrade does; first Ctrl-C stops the "
            "run at its next check, a second ends at once. Exit 0 when every line is "
            "\"Successful.\", 1 otherwise, 64 on bad arguments");
        auto* unicast = batch
                            ->add_option("--unicast", m_options.scan.unicast,
                                         "Discover by asking every address from START to END, "
                                         "or every host address of one block (10.0.0.0/24)")
                            ->expected(1, 2)
                            ->type_name("START END|BLOCK");
        auto* broadcast = batch->add_flag("--broadcast", m_options.scan.broadcast,
                                          "Discover through the broadcast address");
        unicast->excludes(broadcast);
        batch
            ->add_option("--interface", m_options.scan.interface,
                         "Local address to send from (required with --unicast)")
            ->type_name("LOCAL");
        AddScanSecondsOption(*batch, m_options.seconds,
                             "How long discovery listens after the last request");
        batch
            ->add_option("--format", m_options.format,
                         "lines (default: each target's line as the progress dialog lists it), "
                         "json (one array of {address, status, message} at the end) or jsonl "
                         "(one such object per line as each target is done)")
            ->check(CLI::IsMember({"lines", kFormatJson, kFormatJsonLines}));
        batch->add_flag("--preflight", m_options.preflight,
                        "First check the FTP server, account and file of every product type the "
                        "run needs (as product-type check does); when one is not ok print those "
                        "lines on standard error, send nothing and exit 6");
        AddSweepCliOptions(*batch, m_options.scan.sweep);
        CLI::Option* verify = AddVerifyOptions(
            *batch, m_options.verify, m_options.verifySeconds, m_options.verifySettle,
            "After the run's lines, one line per target as its verdict is known (json: a "
            "verify object in each target); exit 0 only when every target is upgraded");
        batch
            ->add_option("--max-failures", m_options.maxFailures,
                         "Stop the run as Stop does after N targets in a row whose line is not "
                         "\"Successful.\" (\"Stopped after N failures in a row.\" on standard "
                         "error, exit 1)")
            ->check(CLI::Range(1, 1 << 30))
            ->type_name("N");
        batch
            ->add_option("--canary", m_options.canary,
                         "Hand off and verify the first K targets first; the run goes on only "
                         "when all K are upgraded, else it ends there (exit 1) and the targets "
                         "behind them are sent nothing and not listed")
            ->check(CLI::Range(1, 1 << 30))
            ->type_name("K")
            ->needs(verify);
        AddNoRecordOption(*batch, m_options.noRecord);
        auto* targets =
            batch
                ->add_option("--targets", m_options.targetsFile,
                             "Hand off to these targets only, in this order, instead of the "
                             "section's mode: one IPv4 address or MAC address per line of FILE "
                             "(- for standard input; blank lines and # comments skipped). A MAC "
                             "goes to the address discovery saw it at, else to its last address "
                             "in the fleet database. A line that is neither: exit 64, nothing "
                             "sent")
                ->type_name("FILE");
        auto* outdated = batch->add_flag(
            "--outdated", m_options.outdated,
            "Hand off to the devices of the fleet database whose version differs from their "
            "product type's SwVer (as inventory --outdated lists them after this discovery), "
            "instead of the section's mode");
        batch
            ->add_option("--product-type", m_options.productType,
                         "With --outdated: only the devices of this product type")
            ->type_name("NAME")
            ->needs(outdated);
        targets->excludes(outdated);
        return batch;
    }

    int run(const CLI::App& app) override {
        ScanCliOptions& scan = m_options.scan;
        if (const int refused = CheckDiscoveryTargets(app, "batch", scan.unicast, scan.broadcast,
                                                      scan.interface, "LOCAL"))
            return refused;
        std::vector<BatchTargetName> named;
        if (!m_options.targetsFile.empty()) {
            int refused = 0;
            std::optional<std::vector<BatchTargetName>> read =
                ReadTargetsFile(app, m_options.targetsFile, refused);
            if (!read) return refused;
            named = std::move(*read);
        }
        return RunBatch(m_options, std::move(named));
    }

private:
    BatchOptions m_options;
};

}  // namespace

std::unique_ptr<CliCommand> MakeBatchCommand() {
    return std::make_unique<BatchCommand>();
}
