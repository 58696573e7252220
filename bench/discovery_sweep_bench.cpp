// Unicast sweep of 127.0.0.0/16 (65,534 addresses, scan interface 127.0.0.1) against
// 1,000 stand-in devices spread over the range: the discovery engine side by side with a
// bare sendto/recvfrom loop doing the same exchange from the same kind of socket.
//
// Binds 127.0.0.1:14902: run it by hand, never while tests that use that address run.
//   build-bench/bench/discovery_sweep_bench [rounds]

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "app/address.h"
#include "app/net_constants.h"
#include "app/udp_socket.h"
#include "app/unique_fd.h"
#include "discovery/device_table.h"
#include "discovery/discovery_engine.h"
#include "support/device_fleet.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kDevices = 1000;
constexpr std::uint32_t kFirst = 0x7F000001;  // 127.0.0.1, also the scan interface
constexpr std::uint32_t kLast = 0x7F00FFFE;   // 127.0.255.254
constexpr auto kQuiet = 500ms;

struct Figures {
    std::size_t found = 0;
    std::size_t replies = 0;
    double seconds = 0;
};

std::vector<std::uint32_t> DeviceAddresses() {
    std::vector<std::uint32_t> out;
    const std::uint32_t step = (kLast - kFirst) / kDevices;
    for (int i = 0; i < kDevices; ++i) out.push_back(kFirst + 1 + std::uint32_t(i) * step);
    return out;
}

// Counts what the window would show; keeps the DeviceTable the window keeps.
class CountingSink : public DiscoverySink {
public:
    void appendPaneLine(const std::string&, bool) override {
        m_lines.fetch_add(1, std::memory_order_relaxed);
    }
    void addDevice(const DeviceInfo& device) override {
        DeviceInfo copy = device;
        m_table.add(copy);
        std::lock_guard lock(m_mutex);
        ++m_replies;
        m_lastReply = Clock::now();
    }
    std::size_t replies() {
        std::lock_guard lock(m_mutex);
        return m_replies;
    }
    Clock::time_point lastReply() {
        std::lock_guard lock(m_mutex);
        return m_lastReply;
    }
    std::size_t found() const { return m_table.size(); }
    std::size_t lines() const { return m_lines.load(); }

private:
    DeviceTable m_table;
    std::atomic<std::size_t> m_lines{0};
    std::mutex m_mutex;
    std::size_t m_replies = 0;
    Clock::time_point m_lastReply{};
};

class SilentBoxes : public MessageBoxService {
public:
    MessageAnswer show(const std::string& text, const std::optional<std::string>&,
                       MessageButtons) override {
        std::fprintf(stderr, "message box: %s\n", text.c_str());
        return MessageAnswer::Ok;
    }
};

Figures RunEngine() {
    ScanSettings settings;
    settings.broadcast = 0;
    settings.unicast = 1;
    settings.StartIP = NumberToAddress(kFirst);
    settings.EndIP = NumberToAddress(kLast);
    settings.LOCALIP_INTERFACE = NumberToAddress(kFirst);
    auto sink = std::make_shared<CountingSink>();
    DiscoveryEngine engine;
    const auto start = Clock::now();
    if (!engine.start(settings, {}, sink, std::make_shared<SilentBoxes>())) std::exit(1);
    while (!engine.progress().sweep_done && engine.running()) std::this_thread::sleep_for(1ms);
    // Until every device answered, or nothing came for a while.
    for (;;) {
        const std::size_t before = sink->replies();
        if (sink->found() >= kDevices) break;
        std::this_thread::sleep_for(kQuiet);
        if (sink->replies() == before) break;
    }
    Figures f;
    f.found = sink->found();
    f.replies = sink->replies();
    f.seconds = std::chrono::duration<double>(sink->lastReply() - start).count();
    engine.stop();
    if (sink->lines() < std::size_t(kLast - kFirst))
        std::fprintf(stderr, "engine wrote only %zu send lines\n", sink->lines());
    return f;
}

// raiseBuffer false: the system's default receive queue, as a sweep that sends everything
// before it receives would have it; shows what such a sweep loses.
Figures RunBaseline(bool raiseBuffer) {
    UniqueFd fd = OpenUdpSocket();
    SetAddressReuse(fd.get());
    if (raiseBuffer) RaiseReceiveBuffer(fd.get(), kDiscoveryReceiveBuffer);
    if (!BindUdp(fd.get(), kFirst, kLocalPort)) {
        std::perror("bind 127.0.0.1:14902");
        std::exit(1);
    }
    std::unordered_set<std::uint32_t> seen;
    std::size_t replies = 0;
    Clock::time_point last{};
    const auto start = Clock::now();
    for (std::uint32_t n = kFirst; n <= kLast; ++n) {
        if (n == kFirst) continue;
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(kDevicePort);
        to.sin_addr.s_addr = htonl(n);
        ::sendto(fd.get(), "GETALL", 6, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
    std::uint8_t buffer[kMaxReplySize];
    for (;;) {
        pollfd p{fd.get(), POLLIN, 0};
        if (::poll(&p, 1, int(kQuiet.count())) <= 0) break;
        sockaddr_in from{};
        socklen_t len = sizeof from;
        const ssize_t got = ::recvfrom(fd.get(), buffer, sizeof buffer, 0,
                                       reinterpret_cast<sockaddr*>(&from), &len);
        if (got < 0 || ntohs(from.sin_port) != kDevicePort) continue;
        ++replies;
        seen.insert(ntohl(from.sin_addr.s_addr));
        last = Clock::now();
        if (seen.size() >= std::size_t(kDevices)) break;
    }
    return {seen.size(), replies, std::chrono::duration<double>(last - start).count()};
}

void Print(const char* name, int round, const Figures& f) {
    std::printf("%-9s %5d %8zu %8zu %6d %10.3f\n", name, round, f.found, f.replies,
                kDevices - int(f.found), f.seconds);
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    std::string list;
    for (std::uint32_t a : DeviceAddresses()) {
        if (!list.empty()) list += ',';
        list += NumberToAddress(a);
    }
    // The fleet records nothing: writing a thousand request counts every 100 ms can pause
    // its replies past the quiet time on a busy disk, which read as lost devices.
    DeviceFleet::Options fleetOptions;
    fleetOptions.record = false;
    DeviceFleet fleet(list, {}, fleetOptions);
    std::printf("sweep %s - %s (%u addresses), %d devices\n", NumberToAddress(kFirst).c_str(),
                NumberToAddress(kLast).c_str(), kLast - kFirst + 1, kDevices);
    std::printf("%-9s %5s %8s %8s %6s %10s\n", "run", "round", "found", "replies", "lost",
                "seconds");
    std::vector<double> engineTimes, baselineTimes;
    for (int r = 1; r <= rounds; ++r) {
        const Figures e = RunEngine();
        Print("engine", r, e);
        engineTimes.push_back(e.seconds);
        const Figures b = RunBaseline(true);
        Print("baseline", r, b);
        baselineTimes.push_back(b.seconds);
        Print("default", r, RunBaseline(false));
    }
    std::sort(engineTimes.begin(), engineTimes.end());
    std::sort(baselineTimes.begin(), baselineTimes.end());
    const double e = engineTimes[engineTimes.size() / 2];
    const double b = baselineTimes[baselineTimes.size() / 2];
    std::printf("(default: the bare loop with the system's default receive queue)\n");
    std::printf("median: engine %.3f s, baseline %.3f s, ratio %.2f\n", e, b, e / b);
    return 0;
}
