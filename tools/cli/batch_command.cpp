// batch: discovery as scan does it, then the batch upgrade run as the window's Batch Upgrade
// command makes it, on the settings of ./setup.ini; one line per target as it is known.

#include <unistd.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/profile_file.h"
#include "app/startup.h"
#include "batch/batch_device_source.h"
#include "batch/batch_preflight.h"
#include "batch/batch_progress_ticker.h"
#include "batch/batch_run_guard.h"
#include "batch/batch_settings.h"
#include "batch/batch_target_recorder.h"
#include "batch/batch_upgrade_command.h"
#include "cli_command.h"
#include "cli_verification.h"
#include "discovery/device_table.h"
#include "discovery/discovery_engine.h"
#include "discovery/local_interfaces.h"
#include "interrupt.h"
#include "product_type_check.h"
#include "stderr_message_box_service.h"
#include "table_sink.h"
#include "terminal_text.h"
#include "upgrade/client_upgrade_delivery.h"
#include "upgrade/ping_reachability_probe.h"
#include "upgrade/product_type_table.h"

namespace {

constexpr int kDefaultScanSeconds = 3;
constexpr int kBarWidth = 20;
constexpr std::size_t kStatusIndent = 17;

// The boxes of the command and of its run on standard error, counted: any of them means
// the run did not do all it should.
class CountingStderrBoxes final : public MessageBoxService {
public:
    MessageAnswer show(const std::string& text, const std::optional<std::string>& caption,
                       MessageButtons buttons) override {
        ++shown;
        return m_inner.show(text, caption, buttons);
    }
    std::atomic<int> shown{0};

private:
    StderrMessageBoxService m_inner;
};

// Each target's line on standard output as soon as it is known (lines), or kept for one
// JSON array at the end (json).
class CliBatchSink final : public BatchProgressSink {
public:
    explicit CliBatchSink(bool json) : m_json(json), m_terminal(::isatty(STDOUT_FILENO) == 1) {}

    void appendLine(const std::string& line) override {
        std::lock_guard lock(m_mutex);
        m_lines.push_back(line);
        if (m_json) return;
        // Addresses come from discovery replies: outside text.
        const std::string shown = m_terminal ? EscapeForTerminal(line) : line;
        std::fprintf(stdout, "%s\n", shown.c_str());
        std::fflush(stdout);
    }
    std::vector<std::string> lines() const {
        std::lock_guard lock(m_mutex);
        return m_lines;
    }

private:
    bool m_json;
    bool m_terminal;
    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

// The address and the status word of a line: the line ends in one of the status words
// (an address from a discovery reply may itself hold spaces).
std::pair<std::string, std::string> SplitLine(const std::string& line) {
    for (const char* status : {kBatchSuccessful, kBatchConnectionFailed, kBatchSendingFailed,
                               kBatchUnidentified, kBatchUpgradingFailed, kBatchTimeout}) {
        const std::string word = status;
        if (line.size() >= word.size() &&
            line.compare(line.size() - word.size(), word.size(), word) == 0)
            return {line.substr(0, line.size() - word.size()), word.substr(kStatusIndent)};
    }
    return {line, ""};
}

bool IsSuccessful(const std::string& line) {
    return SplitLine(line).second == std::string(kBatchSuccessful).substr(kStatusIndent);
}

nlohmann::ordered_json Json(const std::vector<std::string>& lines) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const std::string& line : lines) {
        const auto [address, status] = SplitLine(line);
        nlohmann::ordered_json object = nlohmann::ordered_json::object();
        object["address"] = address;
        object["status"] = status;
        list.push_back(object);
    }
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

// The wait bar and the seconds left, drawn over itself on a terminal.
void DrawWaitBar(const BatchProgressTicker& ticker) {
    const std::int64_t maximum = ticker.barMaximum();
    const int filled =
        maximum > 0 ? static_cast<int>(std::int64_t(ticker.barPosition()) * kBarWidth / maximum)
                    : 0;
    const long long secondsLeft = (ticker.waitMsLeft() + 999) / 1000;
    SetStderrLineOpen(true);
    std::fprintf(stderr, "\rwaiting [%s%s] %llds left ", std::string(filled, '#').c_str(),
                 std::string(kBarWidth - filled, '.').c_str(), secondsLeft);
    std::fflush(stderr);
}

void ClearWaitBar() {
    std::fprintf(stderr, "\r%*s\r", kBarWidth + 30, "");
    std::fflush(stderr);
    SetStderrLineOpen(false);
}

struct BatchOptions {
    std::vector<std::string> unicast;
    bool broadcast = false;
    std::string interface;
    int seconds = kDefaultScanSeconds;
    std::string format = "lines";
    bool preflight = false;
    bool verify = false;
    int verifySeconds = int(kDefaultVerifySeconds);
    int maxFailures = 0;
    int canary = 0;
};

// Verification speaks from where discovery did.
VerifyEndpoints EndpointsOf(const BatchOptions& options) {
    ScanSettings settings;
    settings.broadcast = options.broadcast ? 1 : 0;
    settings.LOCALIP_INTERFACE = options.interface;
    std::vector<std::string> interfaces;
    if (options.broadcast && !options.interface.empty())
        interfaces.push_back(options.interface);
    else if (options.broadcast)
        ListLocalAddresses(interfaces);
    return VerifyEndpointsFor(settings, interfaces);
}

// Discovery as scan makes it; nullptr (a message on standard error) when it failed.
std::shared_ptr<DeviceTable> Discover(const BatchOptions& options,
                                      std::shared_ptr<MessageBoxService> boxes) {
    ScanSettings settings;
    settings.broadcast = options.broadcast ? 1 : 0;
    settings.unicast = options.broadcast ? 0 : 1;
    if (!options.broadcast) {
        settings.StartIP = options.unicast[0];
        settings.EndIP = options.unicast[1];
    }
    settings.LOCALIP_INTERFACE = options.interface;
    std::vector<std::string> interfaces;
    if (options.broadcast && !options.interface.empty())
        interfaces.push_back(options.interface);
    else
        ListLocalAddresses(interfaces);

    auto table = std::make_shared<DeviceTable>();
    DiscoveryEngine engine;
    if (!engine.start(settings, interfaces, std::make_shared<TableSink>(table), std::move(boxes)))
        return nullptr;
    // Counted from the sweep's last request: a long range is not cut short.
    engine.listenAfterRequests(std::chrono::seconds(options.seconds),
                               [] { return InterruptCount() != 0; });
    engine.stop();
    if (engine.lastResult().value_or(0) < 0) return nullptr;
    if (engine.progress().requests_sent == 0) {
        std::fprintf(stderr, "korvadesk-cli: not one request could be sent\n");
        return nullptr;
    }
    return table;
}

int RunBatch(const BatchOptions& options) {
    InstallInterruptHandler();
    EndOnSecondInterrupt(1);
    // The window's start-up makes the working directory; so do we (the job files, batch.txt).
    if (std::optional<std::string> failure = EnsureWorkingDirectory()) {
        std::fprintf(stderr, "%s\n", failure->c_str());
        return 1;
    }
    auto boxes = std::make_shared<CountingStderrBoxes>();
    // Ctrl-C before the run has started ends the command: there is nothing to stop yet.
    std::shared_ptr<DeviceTable> table = Discover(options, boxes);
    if (!table || InterruptCount() != 0) return 1;

    // As the window at its opening: the batch values, with the defaults written when missing.
    const BatchJobFiles files = BatchJobFiles::Of(RunPaths::Resolve());
    const BatchSettings range = LoadBatchSettings(files.settings);
    if (options.preflight) {
        const std::vector<DeviceInfo> devices = table->snapshot();
        if (const int failed = RunPreflight(BatchPreflightProductTypes(devices, files.settings),
                                            ProductTypeTable(files.settings)))
            return failed;
        if (InterruptCount() != 0) return 1;
    }
    auto clock = std::make_shared<SteadyClock>();
    BatchUpgradeCommand command(clock);
    if (!command.prepare(range.startIp, range.endIp, table->snapshot(), *boxes,
                         ProductTypeTable(files.settings), files.configPathList) ||
        InterruptCount() != 0)
        return 1;

    auto control = std::make_shared<BatchRunControl>();
    BatchProgressTicker ticker(control);
    auto sink = std::make_shared<CliBatchSink>(options.format == "json");
    std::unique_ptr<CliVerification> verification;
    if (options.verify) {
        verification = CliVerification::Start(EndpointsOf(options), options.verifySeconds, clock);
        if (!verification) return 1;
    }
    std::atomic<bool> canaryHeld{false};
    auto guard = std::make_shared<BatchRunGuard>(
        sink, control, BatchGuardOptions{options.maxFailures, options.canary},
        [&verification, &canaryHeld, control, canary = std::size_t(options.canary)] {
            canaryHeld = true;
            const bool upgraded =
                verification->waitUpgraded(canary, [control] { return control->stop == 1; });
            canaryHeld = false;
            return upgraded;
        });
    BatchServices services;
    services.messageBoxes = boxes;
    services.probe = std::make_shared<PingReachabilityProbe>(*boxes);
    services.delivery = std::make_shared<ClientUpgradeDelivery>(*boxes);
    services.clock = clock;
    services.devices = std::make_shared<SharedTableDeviceSource>(table);
    services.progress = guard;
    if (verification)
        services.handOffs = std::make_shared<BatchTargetRecorder>(
            VerifyTargetBuilder(table->snapshot(), ProductTypeTable(files.settings)), clock,
            [&verification](VerifyTarget target) { verification->add(std::move(target)); });
    std::shared_ptr<BatchUpgradeJob> job = command.start(std::move(services), control, files);

    // This thread plays the progress dialog: its opening, its 100 ms timer, Stop.
    ticker.open();
    const bool drawBar = ::isatty(STDERR_FILENO) == 1;
    bool barShown = false;
    bool stopped = false;
    while (!job->waitEnded(std::chrono::milliseconds(BatchRunControl::kTimerPeriodMs))) {
        // The second Ctrl-C ends the process from the signal handler.
        if (InterruptCount() != 0 && !stopped) {
            ticker.pressStop();
            stopped = true;
        }
        ticker.tick();
        if (drawBar && control->waiting == 1) {
            DrawWaitBar(ticker);
            barShown = true;
        } else if (drawBar && canaryHeld) {
            verification->drawAwaited("canary");
            barShown = true;
        } else if (barShown) {
            ClearWaitBar();
            barShown = false;
        }
    }
    if (barShown) ClearWaitBar();
    if (guard->stoppedBy() == BatchGuardStop::Failures)
        std::fprintf(stderr, "Stopped after %d failures in a row.\n", options.maxFailures);
    if (guard->stoppedBy() == BatchGuardStop::Canary)
        std::fprintf(stderr,
                     "The canary of %d targets did not all upgrade: the run ends here, no "
                     "target behind it was sent anything.\n",
                     options.canary);
    if (verification) verification->finish(InterruptCount(), options.format != "json");

    const std::vector<std::string> lines = sink->lines();
    if (options.format == "json") {
        nlohmann::ordered_json list = Json(lines);
        if (verification) AddVerifyObjects(list, verification->entries());
        const std::string out =
            list.dump(2, ' ', true, nlohmann::ordered_json::error_handler_t::replace) + "\n";
        std::fwrite(out.data(), 1, out.size(), stdout);
        std::fflush(stdout);
    }
    // A stopped run did not reach every target, whatever the lines it showed say.
    if (stopped || boxes->shown > 0 || guard->stoppedBy() != BatchGuardStop::None) return 1;
    if (verification && !verification->allUpgraded()) return 1;
    for (const std::string& line : lines)
        if (!IsSuccessful(line)) return 1;
    return 0;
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
                            ->add_option("--unicast", m_options.unicast,
                                         "Discover by asking every address from START to END")
                            ->expected(2)
                            ->type_name("START END");
        auto* broadcast = batch->add_flag("--broadcast", m_options.broadcast,
                                          "Discover through the broadcast address");
        unicast->excludes(broadcast);
        batch
            ->add_option("--interface", m_options.interface,
                         "Local address to send from (required with --unicast)")
            ->type_name("LOCAL");
        batch
            ->add_option("--seconds", m_options.seconds,
                         "How long discovery listens after the last request (default 3)")
            ->check(CLI::Range(1, 86400))
            ->type_name("N");
        batch
            ->add_option("--format", m_options.format,
                         "lines (default: each target's line as the progress dialog lists it) "
                         "or json (one array of {address, status} at the end)")
            ->check(CLI::IsMember({"lines", "json"}));
        batch->add_flag("--preflight", m_options.preflight,
                        "First check the FTP server, account and file of every product type the "
                        "run needs (as product-type check does); when one is not ok print those "
                        "lines on standard error, send nothing and exit 6");
        CLI::Option* verify = AddVerifyOptions(
            *batch, m_options.verify, m_options.verifySeconds,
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
        return batch;
    }

    int run(const CLI::App& app) override {
        if (const int refused = CheckDiscoveryTargets(
                app, "batch", m_options.unicast, m_options.broadcast, m_options.interface, "LOCAL"))
            return refused;
        return RunBatch(m_options);
    }

private:
    BatchOptions m_options;
};

}  // namespace

std::unique_ptr<CliCommand> MakeBatchCommand() {
    return std::make_unique<BatchCommand>();
}
