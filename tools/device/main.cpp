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

// Values for every device; the identity file can still override them per device.
constexpr std::pair<const char*, const char*> kValueOptions[] = {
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

// What the command line gives, before the devices are built from it.
struct CommandLine {
    std::string addresses;
    std::string recordDir;
    std::string identityFile;
    std::unordered_map<std::string, std::optional<std::string>> values;
    std::string productTypes;
    std::vector<std::string> faultNames;
    std::optional<unsigned> lateMs;
    kvdevice::UpgradeModeOptions upgrade;
    std::optional<unsigned> rebootMs;
    bool broadcast = false;
    bool watchStdin = false;
    bool logDiscovery = false;
};

void addOptions(CLI::App& app, CommandLine& line) {
    using kvdevice::FaultSet;
    app.get_formatter()->column_width(34);
    app.add_option("--addresses", line.addresses,
                   "Device addresses: ranges and single addresses, comma-separated "
                   "(127.0.0.2-127.0.0.41,127.0.1.5)")
        ->required();
    app.add_option("--record", line.recordDir,
                   "Write what the devices receive under DIR: <addr>/upgrade-<n>.bin, "
                   "<addr>/upgrade.log (each connection's sender), <addr>/reset.log, "
                   "<addr>/getall.count; in upgrade mode also <addr>/fetch-<n>.bin (the bytes "
                   "downloaded for connection n), <addr>/fetch.log (\"upgrade-<n> ok bytes=N "
                   "sha256=HEX server=A file=F\" or \"upgrade-<n> failed reason=WORD ...\") and "
                   "<addr>/state.log (\"<monotonic ms> fetching upgrade-<n>|rebooting MS|up "
                   "VERSION|gone|failed upgrade-<n> WORD\")");
    app.add_option("--identity-file", line.identityFile,
                   "Per-device values: lines \"ADDRESS key=value ...\" ('#' comments); keys "
                   "serial, model, product-type, description, sw-version, hw-version, mac, "
                   "network-mode, uptime, fault, late-ms, reboot-ms");
    for (const auto& [key, help] : kValueOptions)
        app.add_option(std::string("--") + key, line.values[key], help);
    auto* cycle = app.add_option("--product-types", line.productTypes,
                                 "Product types given to the devices in turn (A,B,C)");
    cycle->excludes("--product-type");

    app.add_option("--fault", line.faultNames,
                   "Misbehave on purpose, every device (repeatable): " + FaultSet::allNames());
    app.add_option("--late-ms", line.lateMs, "Delay of the late fault in milliseconds (1500)");
    app.add_flag("--upgrade", line.upgrade.enabled,
                 "Upgrade mode (off by default): once the connection of an \"UPDVER\" closes, "
                 "fetch FileName from SeverIP port 21 over FTP with UserName and PassWord, from "
                 "the device's own address; on success stay silent for the reboot time (no "
                 "discovery reply, no TCP, no reset) and come back reporting the "
                 "configuration's SwVer with a fresh up time; on failure stay up on the old "
                 "version and record why. Faults stays-old, never-back, other-version "
                 "(SwVer + \"-other\"), reboots-twice (up on the old version for the reboot "
                 "time in between) and slow-fetch change that per device");
    app.add_option("--reboot-ms", line.rebootMs,
                   "Upgrade mode: how long a device is silent after its download (3000)");
    app.add_option("--slow-fetch-bps", line.upgrade.slowFetchBytesPerSecond,
                   "Upgrade mode: the download rate of the slow-fetch fault in bytes per second "
                   "(16384)")
        ->check(CLI::Range(std::uint64_t(1), std::uint64_t(1) << 40));
    app.add_flag("--fetch-from-any-server", line.upgrade.anyServer,
                 "Upgrade mode: also fetch from FTP servers outside 127.0.0.0/8 (network "
                 "namespaces only; without it such a configuration fails as "
                 "server-not-allowed)");
    app.add_flag("--broadcast", line.broadcast,
                 "Also answer GETALL sent to 255.255.255.255 (network namespaces only)");
    app.add_flag("--watch-stdin", line.watchStdin, "Exit when standard input reaches its end");
    app.add_flag("--record-getall", line.logDiscovery,
                 "With --record: also <addr>/getall.log, one line per discovery request the "
                 "device received, also while it reboots (\"<monotonic ms> from A:P\")");
}

// One device per address, with the values and faults given for all of them.
std::vector<kvdevice::DeviceIdentity> buildDevices(const CommandLine& line,
                                                   const std::vector<std::uint32_t>& list) {
    using namespace kvdevice;
    const std::vector<std::string> cycleTypes = splitCommas(line.productTypes);
    FaultSet faults;
    for (const auto& name : line.faultNames) faults.addNames(name);

    std::vector<DeviceIdentity> devices;
    for (std::size_t i = 0; i < list.size(); ++i) {
        DeviceIdentity identity = DeviceIdentity::ForAddress(list[i]);
        if (!cycleTypes.empty()) identity.productType = cycleTypes[i % cycleTypes.size()];
        for (const auto& [key, help] : kValueOptions) {
            const auto& value = line.values.at(key);
            if (value) identity.set(key, *value);
        }
        identity.faults = faults;
        if (line.lateMs) identity.lateMs = *line.lateMs;
        if (line.rebootMs) identity.rebootMs = *line.rebootMs;
        devices.push_back(std::move(identity));
    }
    return devices;
}

// The identity file's lines over the devices they name; every address a line names must
// be among the devices. Throws std::invalid_argument with the file and line.
void applyIdentityFile(const std::string& path, const std::vector<std::uint32_t>& list,
                       std::vector<kvdevice::DeviceIdentity>& devices) {
    using namespace kvdevice;
    std::unordered_map<std::uint32_t, std::size_t> byAddress;
    for (std::size_t i = 0; i < list.size(); ++i) byAddress[list[i]] = i;

    for (const IdentityEntry& entry : ReadIdentityFile(path)) {
        const auto where = path + ":" + std::to_string(entry.line) + ": ";
        try {
            for (const std::uint32_t address : ParseAddressList(entry.addresses)) {
                const auto found = byAddress.find(address);
                if (found == byAddress.end())
                    throw std::invalid_argument(FormatAddress(address) +
                                                " is not among --addresses");
                for (const auto& [key, value] : entry.settings)
                    devices[found->second].set(key, value);
            }
        } catch (const std::invalid_argument& e) {
            throw std::invalid_argument(where + e.what());
        }
    }
}

kvdevice::ServerOptions serverOptions(const CommandLine& line) {
    kvdevice::ServerOptions options;
    options.recordDir = line.recordDir;
    options.broadcast = line.broadcast;
    options.watchStdin = line.watchStdin;
    options.logDiscovery = line.logDiscovery;
    options.upgrade = line.upgrade;
    const std::vector<std::uint32_t> list = kvdevice::ParseAddressList(line.addresses);
    options.devices = buildDevices(line, list);
    if (!line.identityFile.empty()) applyIdentityFile(line.identityFile, list, options.devices);
    return options;
}

// Stop requests arrive through a signalfd, so they wait in the queue until the loop reads them.
void blockStopSignals() {
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    ::sigprocmask(SIG_BLOCK, &stopSignals, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{
        "Stand-in for Korvadesk's managed devices: every address given answers discovery "
        "(\"GETALL\"), upgrade connections (\"GETVER\", \"UPDVER\") and reset datagrams on port "
        "14901. Prints one \"ready N devices\" line once every socket is bound."};
    app.name("korvadesk-device");
    app.set_version_flag("--version", std::string("korvadesk-device ") + KORVADESK_VERSION,
                         "Print the version and exit");
    CommandLine line;
    addOptions(app, line);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        const int code = app.exit(e);
        return code == 0 ? 0 : kExitUsage;
    }

    kvdevice::ServerOptions options;
    try {
        options = serverOptions(line);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "korvadesk-device: %s\n", e.what());
        return kExitUsage;
    }

    raiseDescriptorLimit();
    blockStopSignals();

    kvdevice::DeviceServer server(std::move(options));
    const std::size_t count = server.deviceCount();
    if (!server.open()) return kExitFailure;
    std::printf("ready %zu devices\n", count);
    std::fflush(stdout);
    return server.run();
}
