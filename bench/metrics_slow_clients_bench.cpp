// The watcher's metrics endpoint under clients that hold on: 10,000 devices on
// 127.91.0.0/18, scraped from 127.93.0.1
//  1. alone (20 scrapes),
//  2. with 500 slow clients (one byte a second, never a whole request) and 200 that send a
//     scrape and never read its answer,
//  3. with 1,500 slow clients, past the endpoint's connection limit,
// and how long SIGTERM takes to end the watcher under all of them, with the watcher's
// memory at each step. Needs a descriptor limit of 4,096 (raised where the hard limit allows).
//
// Binds 127.91.0.1 and 127.92-93.x.x: run it in a namespace of its own, e.g.
//   unshare -n sh -c 'ip link set lo up; build-bench/bench/metrics_slow_clients_bench'

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/address.h"
#include "spread.h"
#include "support/device_fleet.h"
#include "support/http_get.h"
#include "support/net_namespace.h"
#include "support/slow_clients.h"
#include "support/test_paths.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testnet::ChildProcess;

constexpr char kServer[] = "127.91.0.1";
constexpr std::uint16_t kPort = 9749;

long RssKib(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
}

// `count` client addresses from 127.92.<block>.1 on.
std::vector<std::string> Sources(int block, int count) {
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i)
        out.push_back("127.92." + std::to_string(block + i / 250) + "." +
                      std::to_string(i % 250 + 1));
    return out;
}

// Connections that send a whole scrape and never read the answer.
std::vector<int> StalledReaders(const std::vector<std::string>& sources, int perSource) {
    std::vector<int> fds;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(kPort);
    ::inet_pton(AF_INET, kServer, &to.sin_addr);
    static constexpr char kRequest[] = "GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n";
    for (const std::string& source : sources)
        for (int i = 0; i < perSource; ++i) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            const int small = 4096;
            ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
            sockaddr_in from{};
            from.sin_family = AF_INET;
            ::inet_pton(AF_INET, source.c_str(), &from.sin_addr);
            if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) == 0 &&
                ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 &&
                ::send(fd, kRequest, sizeof kRequest - 1, MSG_NOSIGNAL) > 0)
                fds.push_back(fd);
            else
                ::close(fd);
        }
    return fds;
}

// 20 scrapes from their own address: the spread in ms and how many failed.
Spread Scrapes(int* failed, std::size_t* bytes) {
    testnet::HttpRequest scrape;
    scrape.url = "http://127.91.0.1:9749/metrics";
    scrape.sourceAddress = "127.93.0.1";
    scrape.timeout = 10s;
    std::vector<double> ms;
    *failed = 0;
    for (int i = 0; i < 20; ++i) {
        const auto before = Clock::now();
        const testnet::HttpAnswer answer = testnet::HttpGet(scrape);
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - before).count());
        if (answer.status != 200) ++*failed;
        *bytes = answer.body.size();
        std::this_thread::sleep_for(100ms);
    }
    return SpreadOf(ms);
}

void Report(const char* what, const Spread& spread, int failed, std::size_t bytes, long rss) {
    std::printf("%-48s scrape min %7.1f ms, median %7.1f ms, max %7.1f ms; %d of 20 failed; "
                "%zu bytes; watcher RSS %ld KiB\n",
                what, spread.min, spread.median, spread.max, failed, bytes, rss);
    std::fflush(stdout);
}

}  // namespace

int main() {
    std::string why;
    if (!testnet::RaiseDescriptorLimit(4096, &why)) {
        std::fprintf(stderr, "%s\n", why.c_str());
        return 1;
    }
    DeviceFleet::Options quiet;
    quiet.record = false;
    quiet.readyTimeout = 60s;
    DeviceFleet fleet("127.91.0.2-" + NumberToAddress(0x7F5B0002 + 9999), {"--fault", "refuse"},
                      quiet);
    auto watcher = ChildProcess::Start({testpaths::kCliBin, "watch", "--unicast", "127.91.0.0/18",
                                        "--interface", kServer, "--every", "5", "--format",
                                        "jsonl", "--metrics", kServer});
    if (!watcher->waitForLine("\"event\":\"round\",\"round\":1,", 60s)) return 1;

    int failed = 0, allFailed = 0;
    std::size_t bytes = 0;
    Spread alone = Scrapes(&failed, &bytes);
    allFailed += failed;
    Report("alone:", alone, failed, bytes, RssKib(watcher->pid()));

    testnet::SlowClients slow(kServer, kPort, Sources(0, 50), 10);
    const std::size_t connected = slow.connectAll();
    const std::vector<int> stalled = StalledReaders(Sources(10, 20), 10);
    slow.waitPasses(2, 10s);
    std::printf("%zu slow clients connected (%zu still open), %zu stalled readers\n", connected,
                slow.open(), stalled.size());
    const Spread crowded = Scrapes(&failed, &bytes);
    allFailed += failed;
    Report("with 500 slow clients and 200 stalled readers:", crowded, failed, bytes,
           RssKib(watcher->pid()));

    testnet::SlowClients more(kServer, kPort, Sources(20, 100), 10);
    more.connectAll();
    more.waitPasses(2, 10s);
    std::printf("then 1,000 more slow clients: %zu of the first 500 and %zu of the 1,000 open\n",
                slow.open(), more.open());
    const Spread full = Scrapes(&failed, &bytes);
    allFailed += failed;
    Report("with 1,500 slow clients (past the limit):", full, failed, bytes,
           RssKib(watcher->pid()));

    const auto signalled = Clock::now();
    ::kill(watcher->pid(), SIGTERM);
    const int exitCode = watcher->waitForExit(10s);
    const double stopMs =
        std::chrono::duration<double, std::milli>(Clock::now() - signalled).count();
    std::printf("SIGTERM under them: ended after %.1f ms with exit code %d\n", stopMs, exitCode);
    for (const int fd : stalled) ::close(fd);
    const bool good = allFailed == 0 && crowded.max < 1000 && full.max < 1000 && stopMs < 1000 &&
                      exitCode == 0;
    return good ? 0 : 1;
}
