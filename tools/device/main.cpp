// korvadesk-device: stand-in for the managed devices, many per process, for tests,
// demos and benchmarks. Each device answers discovery, upgrade and reset requests on
// its own address, port 14901. See --help.

#include <signal.h>
#include <sys/resource.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <exception>
#include <optional>
#include <unordered_map>
#include <utility>

#include "address_list.h"
#include "device_identity.h"
#include "device_server.h"
#include "fault_set.h"
#include "identity_file.h"

#ifndef KORVADESK_VERSION
#error "KORVADESK_VERSION comes from the build"
#endif

namespace {

constexpr int kExitUsage = 2;
constexpr int kExitFailure = 1;

void raiseDescriptorLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

std::vector<std::string> splitCommas(const std::string& text) {
    std::vector<std::string> parts;
    std::size_t pos = 0;
    while (pos <= text.size()) {
        auto comma = text.find(',', pos);
        if (comma == std::string::npos) comma = text.size();
        if (comma > pos) parts.push_back(text.substr(pos, comma - pos));
        pos = comma + 1;
    }
    return parts;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace kvdevice;

    CLI::App app{
        "Stand-in for Korvadesk's managed devices: every address given answers discovery "
        "(\"GETALL\"), upgrade connections (\"GETVER\", \"UPDVER\") and reset datagrams on port "
        "14901. Prints one \"ready N devices\" line once every socket is bound."};
    app.name("korvadesk-device");
    app.get_formatter()->column_width(34);
    app.set_version_flag("--version", std::string("korvadesk-device ") + KORVADESK_VERSION,
                         "Print the version and exit");

    std::string addresses;
    app.add_option("--addresses", addresses,
                   "Device addresses: ranges and single addresses, comma-separated "
                   "(127.0.0.2-127.0.0.41,127.0.1.5)")
        ->required();
    std::string recordDir;
    app.add_option("--record", recordDir,
                   "Write what the devices receive under DIR: <addr>/upgrade-<n>.bin, "
                   "<addr>/upgrade.log (each connection's sender), <addr>/reset.log, "
                   "<addr>/getall.count; in upgrade mode also <addr>/fetch-<n>.bin (the bytes "
                   "downloaded for connection n), <addr>/fetch.log (\"upgrade-<n> ok bytes=N "
                   "sha256=HEX server=A file=F\" or \"upgrade-<n> failed reason=WORD ...\") and "
                   "<addr>/state.log (\"<monotonic ms> fetching upgrade-<n>|rebooting MS|up "
                   "VERSION|gone|failed upgrade-<n> WORD\")");
    std::string identityFile;
    app.add_option("--identity-file", identityFile,
                   "Per-device values: lines \"ADDRESS key=value ...\" ('#' comments); keys "
                   "serial, model, product-type, description, sw-version, hw-version, mac, "
                   "network-mode, uptime, fault, late-ms, reboot-ms");

    // Values for every device; the identity file can still override them per device.
    const std::pair<const char*, const char*> valueOptions[] = {
        {"serial", "Serial number"},
        {"model", "Model"},
        {"product-type", "Product type"},
        {"description", "Description"},
        {"sw-version", "Software version (also the GETVER reply)"},
        {"hw-version", "Hardware version"},
        {"mac", "MAC address, 00-1A-2B-3C-4D-5E"},
        {"network-mode", "Network mode"},
        {"uptime", "Seconds already up at start"},
    };
    std::unordered_map<std::string, std::optional<std::string>> values;
    for (const auto& [key, help] : valueOptions)
        app.add_option(std::string("--") + key, values[key], help);
    std::string productTypes;
    auto* cycle = app.add_option("--product-types", productTypes,
                                 "Product types given to the devices in turn (A,B,C)");
    cycle->excludes("--product-type");

    std::vector<std::string> faultNames;
    app.add_option("--fault", faultNames,
                   "Misbehave on purpose, every device (repeatable): " + FaultSet::allNames());
    std::optional<unsigned> lateMs;
    app.add_option("--late-ms", lateMs, "Delay of the late fault in milliseconds (1500)");
    UpgradeModeOptions upgrade;
    app.add_flag("--upgrade", upgrade.enabled,
                 "Upgrade mode (off by default): once the connection of an \"UPDVER\" closes, "
                 "fetch FileName from SeverIP port 21 over FTP with UserName and PassWord, from "
                 "the device's own address; on success stay silent for the reboot time (no "
                 "discovery reply, no TCP, no reset) and come back reporting the "
                 "configuration's SwVer with a fresh up time; on failure stay up on the old "
                 "version and record why. Faults stays-old, never-back, other-version "
                 "(SwVer + \"-other\") and slow-fetch change that per device");
    std::optional<unsigned> rebootMs;
    app.add_option("--reboot-ms", rebootMs,
                   "Upgrade mode: how long a device is silent after its download (3000)");
    app.add_option("--slow-fetch-bps", upgrade.slowFetchBytesPerSecond,
                   "Upgrade mode: the download rate of the slow-fetch fault in bytes per second "
                   "(16384)")
        ->check(CLI::Range(std::uint64_t(1), std::uint64_t(1) << 40));
    app.add_flag("--fetch-from-any-server", upgrade.anyServer,
                 "Upgrade mode: also fetch from FTP servers outside 127.0.0.0/8 (network "
                 "namespaces only; without it such a configuration fails as "
                 "server-not-allowed)");
    bool broadcast = false;
    app.add_flag("--broadcast", broadcast,
                 "Also answer GETALL sent to 255.255.255.255 (network namespaces only)");
    bool watchStdin = false;
    app.add_flag("--watch-stdin", watchStdin, "Exit when standard input reaches its end");
    bool logDiscovery = false;
    app.add_flag("--record-getall", logDiscovery,
                 "With --record: also <addr>/getall.log, one line per discovery request the "
                 "device received, also while it reboots (\"<monotonic ms> from A:P\")");

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        const int code = app.exit(e);
        return code == 0 ? 0 : kExitUsage;
    }

    ServerOptions options;
    options.recordDir = recordDir;
    options.broadcast = broadcast;
    options.watchStdin = watchStdin;
    options.logDiscovery = logDiscovery;
    options.upgrade = upgrade;
    try {
        const std::vector<std::uint32_t> list = ParseAddressList(addresses);
        const std::vector<std::string> cycleTypes = splitCommas(productTypes);
        FaultSet faults;
        for (const auto& name : faultNames) faults.addNames(name);

        std::unordered_map<std::uint32_t, std::size_t> byAddress;
        for (std::size_t i = 0; i < list.size(); ++i) {
            DeviceIdentity identity = DeviceIdentity::ForAddress(list[i]);
            if (!cycleTypes.empty()) identity.productType = cycleTypes[i % cycleTypes.size()];
            for (const auto& [key, help] : valueOptions) {
                const auto& value = values[key];
                if (value) identity.set(key, *value);
            }
            identity.faults = faults;
            if (lateMs) identity.lateMs = *lateMs;
            if (rebootMs) identity.rebootMs = *rebootMs;
            byAddress[list[i]] = i;
            options.devices.push_back(std::move(identity));
        }

        if (!identityFile.empty()) {
            for (const IdentityEntry& entry : ReadIdentityFile(identityFile)) {
                const auto where = identityFile + ":" + std::to_string(entry.line) + ": ";
                std::vector<std::uint32_t> targets;
                try {
                    targets = ParseAddressList(entry.addresses);
                    for (const std::uint32_t address : targets) {
                        const auto found = byAddress.find(address);
                        if (found == byAddress.end())
                            throw std::invalid_argument(FormatAddress(address) +
                                                        " is not among --addresses");
                        for (const auto& [key, value] : entry.settings)
                            options.devices[found->second].set(key, value);
                    }
                } catch (const std::invalid_argument& e) {
                    throw std::invalid_argument(where + e.what());
                }
            }
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "korvadesk-device: %s\n", e.what());
        return kExitUsage;
    }

    raiseDescriptorLimit();
    // Stop requests arrive through a signalfd, so they wait in the queue until the loop reads them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    ::sigprocmask(SIG_BLOCK, &stopSignals, nullptr);
    ::signal(SIGPIPE, SIG_IGN);

    DeviceServer server(std::move(options));
    const std::size_t count = server.deviceCount();
    if (!server.open()) return kExitFailure;
    std::printf("ready %zu devices\n", count);
    std::fflush(stdout);
    return server.run();
}
