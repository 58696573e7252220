#include "support/device_fleet.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "app/unique_fd.h"
#include "support/test_paths.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

constexpr auto kStopBound = 5s;
constexpr auto kPollStep = 10ms;

std::string readWhole(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Upgrade files in connection order (upgrade-2.bin before upgrade-10.bin).
std::vector<std::string> readStreams(const std::filesystem::path& dir) {
    std::vector<std::pair<unsigned long, std::filesystem::path>> files;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("upgrade-", 0) != 0 || name.size() < 13 ||
            name.compare(name.size() - 4, 4, ".bin") != 0)
            continue;
        files.emplace_back(std::stoul(name.substr(8, name.size() - 12)), entry.path());
    }
    std::sort(files.begin(), files.end());
    std::vector<std::string> streams;
    for (const auto& file : files) streams.push_back(readWhole(file.second));
    return streams;
}

std::vector<std::string> readLines(const std::filesystem::path& path) {
    std::vector<std::string> lines;
    std::istringstream in(readWhole(path));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

template <typename Read>
auto waitFor(Read read, std::size_t minCount, std::chrono::milliseconds wait) {
    const auto deadline = SteadyClock::now() + wait;
    auto result = read();
    while (result.size() < minCount && SteadyClock::now() < deadline) {
        std::this_thread::sleep_for(kPollStep);
        result = read();
    }
    return result;
}

}  // namespace

DeviceFleet::DeviceFleet(std::string addresses, std::vector<std::string> extraArgs,
                         Options options) {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "korvadesk-fleet-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    m_root = pattern;
    m_recordDir = m_root / "record";
    std::filesystem::create_directory(m_recordDir);
    const std::filesystem::path errorPath = m_root / "stderr.txt";

    std::vector<std::string> args;
    if (!options.netns.empty()) args = {"ip", "netns", "exec", options.netns};
    args.push_back(testpaths::kDeviceBin);
    args.insert(args.end(), {"--addresses", addresses, "--watch-stdin"});
    if (options.record) args.insert(args.end(), {"--record", m_recordDir.string()});
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);

    int outPipe[2];
    int inPipe[2];
    if (::pipe2(outPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    UniqueFd outRead(outPipe[0]), outWrite(outPipe[1]);
    if (::pipe2(inPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    UniqueFd inRead(inPipe[0]), inWrite(inPipe[1]);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, inRead.get(), STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, outWrite.get(), STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errorPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    const int spawned = ::posix_spawnp(&m_pid, argv[0], &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    inRead.reset();
    outWrite.reset();
    if (spawned != 0) {
        m_pid = -1;
        std::filesystem::remove_all(m_root);
        throw std::runtime_error(std::string("cannot start ") + argv[0] + ": " +
                                 std::strerror(spawned));
    }
    m_stdinWrite = inWrite.release();

    // The ready line, or the end of output when the device gives up.
    std::string output;
    const auto deadline = SteadyClock::now() + options.readyTimeout;
    bool ready = false;
    while (!ready) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
        if (left.count() <= 0) break;
        pollfd pfd{outRead.get(), POLLIN, 0};
        const int polled = ::poll(&pfd, 1, int(left.count()));
        if (polled < 0 && errno == EINTR) continue;
        if (polled <= 0) break;
        char buffer[256];
        const ssize_t got = ::read(outRead.get(), buffer, sizeof buffer);
        if (got <= 0) break;
        output.append(buffer, std::size_t(got));
        const auto newline = output.find('\n');
        if (newline != std::string::npos && output.rfind("ready", 0) == 0) {
            m_readyLine = output.substr(0, newline);
            ready = true;
        }
    }
    if (!ready) {
        stop();
        const std::string why = readWhole(errorPath);
        std::filesystem::remove_all(m_root);
        throw std::runtime_error("korvadesk-device --addresses " + addresses +
                                 " did not become ready: " + (why.empty() ? output : why));
    }
}

DeviceFleet::~DeviceFleet() {
    stop();
    std::error_code ignored;
    std::filesystem::remove_all(m_root, ignored);
}

int DeviceFleet::stop() {
    if (m_pid > 0) {
        ::kill(m_pid, SIGTERM);
        const auto deadline = SteadyClock::now() + kStopBound;
        pid_t done = 0;
        while ((done = ::waitpid(m_pid, &m_status, WNOHANG)) == 0 && SteadyClock::now() < deadline)
            std::this_thread::sleep_for(kPollStep / 2);
        if (done == 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, &m_status, 0);
        }
        m_pid = -1;
    }
    if (m_stdinWrite >= 0) {
        ::close(m_stdinWrite);
        m_stdinWrite = -1;
    }
    return m_status;
}

std::vector<std::string> DeviceFleet::upgradeStreams(const std::string& address,
                                                     std::size_t minCount,
                                                     std::chrono::milliseconds wait) const {
    const auto dir = m_recordDir / address;
    return waitFor([&] { return readStreams(dir); }, minCount, wait);
}

std::vector<std::string> DeviceFleet::upgradeSenders(const std::string& address,
                                                     std::size_t minCount,
                                                     std::chrono::milliseconds wait) const {
    // "upgrade-1.bin from 127.0.0.1:14902"
    std::vector<std::string> senders;
    for (const std::string& line : waitFor(
             [&] { return readLines(m_recordDir / address / "upgrade.log"); }, minCount, wait)) {
        const auto from = line.find(" from ");
        senders.push_back(from == std::string::npos ? line : line.substr(from + 6));
    }
    return senders;
}

std::vector<std::string> DeviceFleet::resetDatagrams(const std::string& address,
                                                     std::size_t minCount,
                                                     std::chrono::milliseconds wait) const {
    const auto path = m_recordDir / address / "reset.log";
    std::vector<std::string> payloads;
    for (const ResetDatagram& datagram : resetDatagramsWithSenders(address, minCount, wait))
        payloads.push_back(datagram.payload);
    return payloads;
}

std::vector<DeviceFleet::ResetDatagram> DeviceFleet::resetDatagramsWithSenders(
    const std::string& address, std::size_t minCount, std::chrono::milliseconds wait) const {
    const auto path = m_recordDir / address / "reset.log";
    const auto lines = waitFor([&] { return readLines(path); }, minCount, wait);
    // "KVDREQFIRST from 10.0.0.1:40312"
    std::vector<ResetDatagram> datagrams;
    for (const std::string& line : lines) {
        ResetDatagram datagram;
        const auto from = line.find(" from ");
        datagram.payload = line.substr(0, from);
        if (from != std::string::npos) {
            const std::string sender = line.substr(from + 6);
            const auto colon = sender.rfind(':');
            datagram.fromAddress = sender.substr(0, colon);
            if (colon != std::string::npos)
                datagram.fromPort = unsigned(std::stoul(sender.substr(colon + 1)));
        }
        datagrams.push_back(datagram);
    }
    return datagrams;
}

std::vector<std::string> DeviceFleet::fetchResults(const std::string& address, std::size_t minCount,
                                                   std::chrono::milliseconds wait) const {
    return waitFor([&] { return readLines(m_recordDir / address / "fetch.log"); }, minCount, wait);
}

std::string DeviceFleet::fetchedBytes(const std::string& address, unsigned number) const {
    return readWhole(m_recordDir / address / ("fetch-" + std::to_string(number) + ".bin"));
}

std::vector<DeviceFleet::StateEvent> DeviceFleet::stateEvents(
    const std::string& address, std::size_t minCount, std::chrono::milliseconds wait) const {
    // "<steady ms> <event>"
    std::vector<StateEvent> events;
    for (const std::string& line :
         waitFor([&] { return readLines(m_recordDir / address / "state.log"); }, minCount, wait)) {
        const auto space = line.find(' ');
        if (space == std::string::npos) continue;
        const SteadyClock::time_point at{
            std::chrono::milliseconds(std::stoll(line.substr(0, space)))};
        events.push_back({at, line.substr(space + 1)});
    }
    return events;
}

unsigned DeviceFleet::discoveryRequests(const std::string& address) const {
    const std::string text = readWhole(m_recordDir / address / "getall.count");
    return text.empty() ? 0u : unsigned(std::stoul(text));
}

std::vector<DeviceFleet::DiscoveryRequest> DeviceFleet::discoveryLog(
    const std::string& address) const {
    // "<steady ms> from A:P"
    std::vector<DiscoveryRequest> requests;
    for (const std::string& line : readLines(m_recordDir / address / "getall.log")) {
        const auto from = line.find(" from ");
        if (from == std::string::npos) continue;
        const SteadyClock::time_point at{
            std::chrono::milliseconds(std::stoll(line.substr(0, from)))};
        requests.push_back({at, line.substr(from + 6)});
    }
    return requests;
}

std::string DeviceFleet::errorOutput() const {
    return readWhole(m_root / "stderr.txt");
}
