// upgrade: the main window's single-device upgrade of one device found at its address.

#include <cstdio>
#include <memory>

#include "app/address.h"
#include "app/clock.h"
#include "app/paths.h"
#include "app/profile_file.h"
#include "app/startup.h"
#include "batch/batch_settings.h"
#include "cli_command.h"
#include "fleet_recording.h"
#include "inventory/run_origin.h"
#include "output/cli_output.h"
#include "cli_verification.h"
#include "discovery/device_info.h"
#include "discovery/device_table.h"
#include "discovery/discovery_engine.h"
#include "interrupt.h"
#include "commands/product_type_check_command.h"
#include "last_message_boxes.h"
#include "commands/product_type_check_command.h"
#include "stderr_message_box_service.h"
#include "output/table_sink.h"
#include "upgrade/client_upgrade_delivery.h"
#include "upgrade/ping_reachability_probe.h"
#include "upgrade/single_device_upgrade.h"
#include "upgrade/upgrade_client.h"

namespace {

constexpr int kDefaultSeconds = 2;
constexpr int kExitNoDevice = 1;
constexpr int kExitNoProductType = 5;
// --verify: delivered, but the device did not come back on its product type's version.
constexpr int kExitNotUpgraded = 7;

int exitCode(const SingleUpgradeOutcome& outcome) {
    switch (outcome.end) {
        case SingleUpgradeEnd::Delivered:
            return 0;
        case SingleUpgradeEnd::NotDelivered:
            return outcome.code == kUpgradeNoConnection ? kUpgradeNoConnection
                                                        : kUpgradeDeliveryFailed;
        case SingleUpgradeEnd::NoProductType:
            return kExitNoProductType;
        case SingleUpgradeEnd::ConfigurationRefused:
            return kUpgradeDeliveryFailed;
        case SingleUpgradeEnd::NoSelection:
        case SingleUpgradeEnd::NoDevice:
        case SingleUpgradeEnd::Silent:
            break;
    }
    return kExitNoDevice;
}

// The outcome's stable code for the JSON result, beside the message the outcome showed.
const char* StatusOf(const SingleUpgradeOutcome& outcome) {
    switch (outcome.end) {
        case SingleUpgradeEnd::Delivered:
            return "delivered";
        case SingleUpgradeEnd::NotDelivered:
            return outcome.code == kUpgradeNoConnection ? "no_connection" : "delivery_failed";
        case SingleUpgradeEnd::NoProductType:
            return "no_product_type";
        case SingleUpgradeEnd::Silent:
            return "silent";
        case SingleUpgradeEnd::ConfigurationRefused:
            return "configuration_refused";
        case SingleUpgradeEnd::NoSelection:
        case SingleUpgradeEnd::NoDevice:
            break;
    }
    return "no_device";
}

nlohmann::ordered_json OrNull(const std::optional<std::string>& text) {
    return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
}

class UpgradeCommand final : public CliCommand {
public:
    CLI::App* add(CLI::App& app) override {
        CLI::App* upgrade = app.add_subcommand(
            "upgrade",
            "Upgrade one device as the main window's Upgrade... does: ask ADDR alone with "
            "\"GETALL\", probe it (the batch settings' Ping Count), write its product type's "
            "configuration file and send it; messages on standard error, the log in single.txt. "
            "Exit 0 delivered, 1 no device answered at ADDR or it is silent to echo, 3 no "
            "connection, 4 not delivered (also a product type that is not configured), 5 the "
            "device reports no product type, 7 (--verify) delivered but not upgraded");
        upgrade->add_option("ADDR", m_address, "Device IPv4 address")->required();
        upgrade->add_option("--interface", m_interface, "Local address to ask from")
            ->required()
            ->type_name("LOCAL");
        upgrade
            ->add_option("--seconds", m_seconds,
                         "How long to wait for the device's reply (default 2; ends as soon as it "
                         "is there)")
            ->check(CLI::Range(1, 86400))
            ->type_name("N");
        upgrade->add_flag("--preflight", m_preflight,
                          "First check the FTP server, account and file of the device's product "
                          "type (as product-type check does); when not ok print that line on "
                          "standard error, send nothing and exit 6");
        upgrade
            ->add_option("--format", m_format,
                         "text (default: the messages on standard error only) or json (the "
                         "outcome on standard output as well)")
            ->check(CLI::IsMember({"text", kFormatJson}));
        AddVerifyOptions(*upgrade, m_verify, m_verifySeconds, m_verifySettle,
                         "One line \"ADDR  VERDICT  BEFORE -> AFTER  SECONDS\" on standard "
                         "output; exit 7 when delivered but not upgraded");
        AddNoRecordOption(*upgrade, m_noRecord);
        return upgrade;
    }

    int run(const CLI::App& app) override {
        if (!IsIpv4Address(m_address)) return UsageError(app, "not an IPv4 address: " + m_address);
        if (!IsIpv4Address(m_interface))
            return UsageError(app, "not an IPv4 address: " + m_interface);
        LastMessageBoxes messages;
        // The window's start-up makes the working directory; so do we (single.txt, X.tmp).
        if (std::optional<std::string> failure = EnsureWorkingDirectory()) {
            std::fprintf(stderr, "%s\n", failure->c_str());
            return kUpgradeDeliveryFailed;
        }

        m_recorder = OpenCliRecorder(m_noRecord);
        bool discoveryFailed = false;
        const std::optional<DeviceInfo> device = discover(discoveryFailed);
        if (!discoveryFailed) recordDiscovery(device);
        // From here on nothing looks at the interrupt count: Ctrl-C ends the probe, the
        // delivery and the wait for the previous connection at once.
        EndOnInterrupt();
        if (discoveryFailed) return kExitNoDevice;
        if (!device) {
            std::fprintf(stderr, "korvadesk-cli: no device answered at %s\n", m_address.c_str());
            printResult(SingleUpgradeOutcome{}, std::nullopt, std::nullopt, nullptr);
            recordRun(nullptr, SingleUpgradeOutcome{}, std::nullopt, nullptr, paths());
            return exitCode(SingleUpgradeOutcome{});
        }

        DeviceTable table;
        DeviceInfo record = *device;
        table.add(record);
        const RunPaths paths = RunPaths::Resolve();
        const ProfileFile setup(paths.setupIni);
        // The window's value: the batch settings' ping count, 3 when setup.ini holds none.
        const int pingCount =
            setup.readInt(kBatchSection, kBatchPingCountKey, kBatchDefaultPingCount);
        if (m_preflight)
            if (const int failed =
                    RunPreflight({FieldText(record.product_type)}, ProductTypeTable(setup)))
                return failed;

        DeliveryControl control;
        control.notice = [](const std::string&) {
            std::fprintf(stderr,
                         "korvadesk-cli: waiting for the previous connection from port 14902 to "
                         "close (at most 65 s)\n");
        };
        PingReachabilityProbe probe(messages);
        ClientUpgradeDelivery delivery(messages, control);
        SteadyClock clock;
        SingleDeviceUpgrade upgrade(table, probe, delivery, clock, messages,
                                    ProductTypeTable(setup), paths.workingFile("single.txt"));
        const std::string key = FieldText(record.mac_address);
        SingleUpgradeOutcome outcome = upgrade.run({UpgradeEntryPoint::MainWindow, key, pingCount});
        const std::string productType = FieldText(record.product_type);
        if (!m_verify) {
            printResult(outcome, productType, messages.last(), nullptr);
            recordRun(&record, outcome, messages.last(), nullptr, paths);
            return exitCode(outcome);
        }
        if (outcome.end != SingleUpgradeEnd::Delivered) outcome.handOffTick = clock.tickMs();
        const int code = verify(record, outcome, ProductTypeTable(setup));
        printResult(outcome, productType, messages.last(), &m_verifyJson);
        recordRun(&record, outcome, messages.last(), m_verifyResult ? &*m_verifyResult : nullptr,
                  paths);
        return code;
    }

private:
    static RunPaths paths() { return RunPaths::Resolve(); }

    // The reply at ADDR, or its silence there, as a sighting of that one address.
    void recordDiscovery(const std::optional<DeviceInfo>& device) {
        if (!m_recorder->recording()) return;
        Sighting sighting;
        sighting.time = StoreClockNow();
        if (device) sighting.replies.push_back(*device);
        const std::uint32_t address = AddressToNumber(m_address);
        sighting.coverage.ranges.push_back({address, address});
        m_recorder->sighting(std::move(sighting));
    }

    // The run of kind upgrade: its product type's SwVer, server and file, and its one
    // target with the outcome and, with --verify, the verdict.
    void recordRun(const DeviceInfo* device, const SingleUpgradeOutcome& outcome,
                   const std::optional<std::string>& message, const VerifyResult* verdict,
                   const RunPaths& runPaths) {
        if (!m_recorder->recording()) return;
        RunStart start = LocalRunStart(RunKind::Upgrade);
        start.start = m_started;
        if (device)
            DescribeProductType(start, ProfileFile(runPaths.setupIni),
                                FieldText(device->product_type));
        const std::int64_t run = m_recorder->beginRun(std::move(start));
        RunTarget target;
        target.address = m_address;
        if (device) {
            target.key = FieldText(device->mac_address);
            target.versionBefore = FieldText(device->sw_version);
        }
        target.status = StatusOf(outcome);
        target.line = message.value_or(target.status);
        if (verdict) {
            AddVerdict(target, *verdict);
            if (device) RecordVerifiedVersion(*m_recorder, *device, *verdict);
        }
        target.seconds = double(StoreClockNow() - m_started);
        m_recorder->target(run, std::move(target));
        m_recorder->endRun(run, StoreClockNow());
    }

    // With --format json the outcome on standard output (and the verdict, when verified).
    void printResult(const SingleUpgradeOutcome& outcome,
                     const std::optional<std::string>& productType,
                     const std::optional<std::string>& message,
                     const nlohmann::ordered_json* verification) const {
        if (m_format != kFormatJson) return;
        nlohmann::ordered_json object = nlohmann::ordered_json::object();
        object["address"] = m_address;
        object["product_type"] = OrNull(productType);
        object["status"] = StatusOf(outcome);
        object["message"] = OrNull(message);
        object["result"] = outcome.code != 0 ? nlohmann::ordered_json(outcome.code)
                                             : nlohmann::ordered_json(nullptr);
        if (verification) object["verify"] = *verification;
        WriteStandardOutput(JsonDocument(object));
    }

    // The device's verdict line after the hand-off (its JSON object with --format json);
    // Ctrl-C stops the verification (the verdict reads "stopped"), a second one ends at once.
    int verify(const DeviceInfo& record, const SingleUpgradeOutcome& outcome,
               const ProductTypeTable& productTypes) {
        const bool delivered = outcome.end == SingleUpgradeEnd::Delivered;
        InstallInterruptHandler();
        EndOnSecondInterrupt(delivered ? kExitNotUpgraded : exitCode(outcome));
        std::unique_ptr<CliVerification> verification =
            CliVerification::Start(VerifyEndpoints{m_interface, false, {}}, m_verifySeconds,
                                   m_verifySettle, std::make_shared<SteadyClock>());
        if (!verification) return delivered ? kExitNotUpgraded : exitCode(outcome);
        verification->add(VerifyTargetBuilder(std::span<const DeviceInfo>(&record, 1), productTypes)
                              .make(m_address, delivered, outcome.handOffTick));
        verification->finish(InterruptCount(), m_format != kFormatJson);
        const auto entries = verification->entries();
        if (!entries.empty()) {
            m_verifyJson = CliVerification::Json(entries.front().result);
            m_verifyResult = entries.front().result;
        }
        if (!delivered) return exitCode(outcome);
        return verification->allUpgraded() ? 0 : kExitNotUpgraded;
    }

    // ADDR alone, unicast from the interface; the first record that answers, if any.
    // failed: no answer because the run itself failed (a bind, say; its message is on
    // standard error).
    std::optional<DeviceInfo> discover(bool& failed) {
        ScanSettings settings;
        settings.broadcast = 0;
        settings.unicast = 1;
        settings.StartIP = m_address;
        settings.EndIP = m_address;
        settings.LOCALIP_INTERFACE = m_interface;
        auto table = std::make_shared<DeviceTable>();
        auto sink = std::make_shared<TableSink>(table);
        auto boxes = std::make_shared<StderrMessageBoxService>();
        InstallInterruptHandler();
        DiscoveryEngine engine;
        if (!engine.start(settings, {m_interface}, sink, boxes)) {
            failed = true;
            return std::nullopt;
        }
        engine.listenAfterRequests(std::chrono::seconds(m_seconds),
                                   [&] { return !table->empty() || InterruptCount() != 0; });
        engine.stop();
        if (InterruptCount() != 0) return std::nullopt;
        std::optional<DeviceInfo> found = table->findByIp(m_address);
        failed = !found && engine.lastResult().value_or(0) < 0;
        return found;
    }

    std::string m_address;
    std::string m_interface;
    int m_seconds = kDefaultSeconds;
    bool m_preflight = false;
    std::string m_format = "text";
    bool m_verify = false;
    int m_verifySeconds = int(kDefaultVerifySeconds);
    int m_verifySettle = int(kDefaultVerifySettleSeconds);
    nlohmann::ordered_json m_verifyJson = nullptr;
    std::optional<VerifyResult> m_verifyResult;
    bool m_noRecord = false;
    StoreTime m_started = StoreClockNow();
    std::shared_ptr<FleetRecorder> m_recorder;
};

}  // namespace

std::unique_ptr<CliCommand> MakeUpgradeCommand() {
    return std::make_unique<UpgradeCommand>();
}
