#include "device_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/signalfd.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <utility>

#include "address_list.h"
#include "app/net_constants.h"
#include "app/socket_address.h"
#include "discovery_reply.h"
#include "preflight/ftp_url.h"
#include "upgrade_configuration.h"

namespace kvdevice {

namespace {

enum Kind : std::uint64_t {
    kSignal = 1,
    kStdin = 2,
    kUdp = 3,
    kListener = 4,
    kConnection = 5,
    kBroadcast = 6,
    kFetch = 7,
};
constexpr int kKindShift = 56;
constexpr std::uint64_t kValueMask = (std::uint64_t(1) << kKindShift) - 1;

std::uint64_t tag(Kind kind, std::uint64_t value) {
    return (std::uint64_t(kind) << kKindShift) | value;
}

constexpr std::string_view kDiscoveryRequest = "GETALL";
constexpr std::string_view kResetFirst = "KVDREQFIRST";
constexpr std::string_view kResetSecond = "KVDREQSECOND";

constexpr int kMaxEvents = 256;
constexpr int kMaxDatagramsPerWake = 64;  // keeps one busy socket from starving the rest
constexpr std::size_t kMaxStreamBytes = 16 * 1024 * 1024;
constexpr auto kCountFlushInterval = std::chrono::milliseconds(100);
constexpr int kRetryMs = 1;

// What a recorded line may hold of a received text: no line breaks, no terminal controls.
std::string printable(const std::string& text) {
    std::string shown = text;
    for (char& c : shown)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    return shown;
}

bool isLoopback(const std::string& address) {
    in_addr parsed{};
    return ::inet_pton(AF_INET, address.c_str(), &parsed) == 1 &&
           (ntohl(parsed.s_addr) >> 24) == 127;
}

bool fail(const char* what, std::uint32_t address, std::uint16_t port) {
    std::fprintf(stderr, "korvadesk-device: cannot %s %s:%u: %s\n", what,
                 FormatAddress(address).c_str(), unsigned(port), std::strerror(errno));
    return false;
}

UniqueFd boundSocket(int type, std::uint32_t address, std::uint16_t port, const char* what) {
    UniqueFd fd(::socket(AF_INET, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd) {
        fail("create a socket for", address, port);
        return {};
    }
    const int on = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    const sockaddr_in sa = SocketAddress(address, port);
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
        fail(what, address, port);
        return {};
    }
    return fd;
}

}  // namespace

DeviceServer::DeviceServer(ServerOptions options)
    : m_options(std::move(options)), m_recorder(m_options.recordDir, m_options.logDiscovery) {}

bool DeviceServer::watch(int fd, std::uint64_t value, std::uint32_t events) {
    epoll_event ev{};
    ev.events = events;
    ev.data.u64 = value;
    if (::epoll_ctl(m_epoll.get(), EPOLL_CTL_ADD, fd, &ev) == 0) return true;
    std::fprintf(stderr, "korvadesk-device: cannot watch a descriptor: %s\n", std::strerror(errno));
    return false;
}

bool DeviceServer::open() {
    m_epoll.reset(::epoll_create1(EPOLL_CLOEXEC));
    if (!m_epoll) {
        std::fprintf(stderr, "korvadesk-device: epoll: %s\n", std::strerror(errno));
        return false;
    }
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    m_signals.reset(::signalfd(-1, &stopSignals, SFD_NONBLOCK | SFD_CLOEXEC));
    if (!m_signals || !watch(m_signals.get(), tag(kSignal, 0), EPOLLIN)) return false;
    if (m_options.watchStdin && !watch(STDIN_FILENO, tag(kStdin, 0), EPOLLIN)) return false;
    m_spareFd.reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));

    m_devices.reserve(m_options.devices.size());
    for (std::size_t i = 0; i < m_options.devices.size(); ++i) {
        Device device;
        device.identity = m_options.devices[i];
        const std::uint32_t address = device.identity.address;
        const FaultSet& faults = device.identity.faults;

        device.udp = boundSocket(SOCK_DGRAM, address, kDevicePort, "bind UDP");
        if (!device.udp || !watch(device.udp.get(), tag(kUdp, i), EPOLLIN)) return false;
        if (faults.has(Fault::OtherPort)) {
            // Any port but the device port: let the system choose.
            device.otherPortUdp = boundSocket(SOCK_DGRAM, address, 0, "bind UDP");
            if (!device.otherPortUdp) return false;
        }
        m_devices.push_back(std::move(device));
        if (!openListener(i)) return false;
    }
    if (m_options.upgrade.enabled) {
        if (!m_fetcher.start()) {
            std::fprintf(stderr, "korvadesk-device: cannot start the downloads\n");
            return false;
        }
        if (!watch(m_fetcher.readyFd(), tag(kFetch, 0), EPOLLIN)) return false;
    }
    if (m_options.broadcast) {
        m_broadcast = boundSocket(SOCK_DGRAM, INADDR_BROADCAST, kDevicePort, "bind UDP");
        if (!m_broadcast || !watch(m_broadcast.get(), tag(kBroadcast, 0), EPOLLIN)) return false;
    }
    m_start = Clock::now();
    for (Device& device : m_devices) device.bootedAt = m_start;
    return true;
}

bool DeviceServer::openListener(std::size_t index) {
    Device& device = m_devices[index];
    if (device.identity.faults.has(Fault::Refuse)) return true;
    const std::uint32_t address = device.identity.address;
    device.listener = boundSocket(SOCK_STREAM, address, kDevicePort, "bind TCP");
    if (!device.listener) return false;
    if (::listen(device.listener.get(), SOMAXCONN) != 0) {
        device.listener.reset();
        return fail("listen on", address, kDevicePort);
    }
    if (!watch(device.listener.get(), tag(kListener, index), EPOLLIN)) {
        device.listener.reset();
        return false;
    }
    return true;
}

std::uint32_t DeviceServer::upTime(const Device& device) const {
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - device.bootedAt);
    return device.identity.upTimeBase + std::uint32_t(elapsed.count());
}

bool DeviceServer::answers(const Device& device) const {
    return device.phase == Phase::Up || device.phase == Phase::Fetching;
}

void DeviceServer::sendDatagram(int fd, const sockaddr_in& to, const std::string& payload) {
    // Replies waiting for room go out first, so that their order is kept.
    if (m_pending.empty()) {
        const ssize_t sent = ::sendto(fd, payload.data(), payload.size(), MSG_NOSIGNAL,
                                      reinterpret_cast<const sockaddr*>(&to), sizeof to);
        if (sent >= 0 ||
            (errno != EAGAIN && errno != EWOULDBLOCK && errno != ENOBUFS && errno != EINTR))
            return;
    }
    m_pending.push_back({fd, to, payload});
}

void DeviceServer::sendReply(std::size_t index, const sockaddr_in& to) {
    const Device& device = m_devices[index];
    if (!answers(device)) return;  // a late reply due while it reboots
    const FaultSet& faults = device.identity.faults;
    const std::string payload = BuildDiscoveryReply(device.identity, upTime(device));
    const int fd = faults.has(Fault::OtherPort) ? device.otherPortUdp.get() : device.udp.get();
    sendDatagram(fd, to, payload);
    if (faults.has(Fault::Twice)) sendDatagram(fd, to, payload);
}

void DeviceServer::onDiscovery(std::size_t index, const sockaddr_in& from) {
    const Device& device = m_devices[index];
    m_recorder.discoveryReceived(device.identity.address, ntohl(from.sin_addr.s_addr),
                                 ntohs(from.sin_port));
    if (!answers(device)) return;
    m_recorder.discoveryRequest(device.identity.address);
    const FaultSet& faults = device.identity.faults;
    if (faults.has(Fault::NoReply)) return;
    if (faults.has(Fault::Late)) {
        m_lateReplies.push(
            {Clock::now() + std::chrono::milliseconds(device.identity.lateMs), index, from});
        return;
    }
    sendReply(index, from);
}

void DeviceServer::onDatagrams(int fd, std::size_t index, bool broadcastSocket) {
    char buffer[2048];
    for (int n = 0; n < kMaxDatagramsPerWake; ++n) {
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        const ssize_t got = ::recvfrom(fd, buffer, sizeof buffer, 0,
                                       reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (got < 0) {
            if (errno == EINTR) continue;
            return;  // drained, or an error report that left nothing to read
        }
        const std::string_view payload(buffer, std::size_t(got));
        if (payload == kDiscoveryRequest) {
            if (!broadcastSocket) {
                onDiscovery(index, from);
            } else {
                for (std::size_t i = 0; i < m_devices.size(); ++i) onDiscovery(i, from);
            }
        } else if (!broadcastSocket && answers(m_devices[index]) &&
                   (payload == kResetFirst || payload == kResetSecond)) {
            m_recorder.resetDatagram(m_devices[index].identity.address, payload,
                                     ntohl(from.sin_addr.s_addr), ntohs(from.sin_port));
        }
    }
}

void DeviceServer::onAccept(std::size_t index) {
    Device& device = m_devices[index];
    for (;;) {
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        UniqueFd fd(::accept4(device.listener.get(), reinterpret_cast<sockaddr*>(&from),
                              &fromLength, SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (!fd) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            if ((errno == EMFILE || errno == ENFILE) && m_spareFd) {
                // Out of descriptors: turn the connection away rather than spin on it.
                std::fprintf(stderr, "korvadesk-device: out of descriptors, connection refused\n");
                m_spareFd.reset();
                UniqueFd(::accept(device.listener.get(), nullptr, nullptr));
                m_spareFd.reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
            }
            return;
        }
        if (device.identity.faults.has(Fault::AcceptClose)) continue;  // closed here at once

        const std::uint64_t id = m_nextConnection++;
        if (!watch(fd.get(), tag(kConnection, id), EPOLLIN)) continue;
        Connection connection{id,
                              std::move(fd),
                              index,
                              device.nextUpgrade++,
                              UpgradeSession(device.identity.swVersion),
                              {},
                              false,
                              ntohl(from.sin_addr.s_addr),
                              ntohs(from.sin_port)};
        m_connections.emplace(id, std::move(connection));
    }
}

bool DeviceServer::flushOutgoing(Connection& connection) {
    while (!connection.outgoing.empty()) {
        const ssize_t sent = ::send(connection.fd.get(), connection.outgoing.data(),
                                    connection.outgoing.size(), MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
            break;
        }
        connection.outgoing.erase(0, std::size_t(sent));
    }
    const bool wantWrite = !connection.outgoing.empty();
    if (wantWrite != connection.watchingWrite) {
        epoll_event ev{};
        ev.events = EPOLLIN | (wantWrite ? EPOLLOUT : 0u);
        ev.data.u64 = tag(kConnection, connection.id);
        ::epoll_ctl(m_epoll.get(), EPOLL_CTL_MOD, connection.fd.get(), &ev);
        connection.watchingWrite = wantWrite;
    }
    return true;
}

void DeviceServer::onConnection(std::uint64_t id, std::uint32_t events) {
    const auto found = m_connections.find(id);
    if (found == m_connections.end()) return;
    Connection& connection = found->second;
    bool finished = false;
    if (events & (EPOLLIN | EPOLLHUP | EPOLLERR)) {
        char buffer[65536];
        for (;;) {
            const ssize_t got = ::read(connection.fd.get(), buffer, sizeof buffer);
            if (got > 0) {
                connection.outgoing +=
                    connection.session.feed(std::string_view(buffer, std::size_t(got)));
                if (connection.session.stream().size() > kMaxStreamBytes) {
                    std::fprintf(stderr,
                                 "korvadesk-device: upgrade stream over %zu bytes, closed\n",
                                 kMaxStreamBytes);
                    finished = true;
                    break;
                }
                continue;
            }
            if (got < 0 && errno == EINTR) continue;
            if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
            finished = true;  // the peer closed, or the connection broke
            break;
        }
    }
    if (!flushOutgoing(connection)) finished = true;
    if (finished) closeConnection(id);
}

void DeviceServer::closeConnection(std::uint64_t id) {
    const auto found = m_connections.find(id);
    if (found == m_connections.end()) return;
    const Connection& connection = found->second;
    m_recorder.upgradeStream(m_devices[connection.device].identity.address, connection.number,
                             connection.session.stream(), connection.fromAddress,
                             connection.fromPort);
    // The configuration ends where the host closed the connection.
    if (m_options.upgrade.enabled && !m_stop && connection.session.updating())
        startUpgrade(connection.device, connection.number, connection.session.configuration());
    m_connections.erase(found);  // closing the descriptor also takes it off the epoll set
}

void DeviceServer::refuseUpgrade(std::size_t index, unsigned number, const std::string& reason,
                                 const std::string& server, const std::string& file) {
    const std::uint32_t address = m_devices[index].identity.address;
    const std::string name = "upgrade-" + std::to_string(number);
    // The state first: a reader that saw the fetch line finds the state written too.
    m_recorder.state(address, "failed " + name + " " + reason);
    m_recorder.fetchResult(address, name + " failed reason=" + reason + " bytes=0 server=" +
                                        printable(server) + " file=" + printable(file));
}

void DeviceServer::startUpgrade(std::size_t index, unsigned number,
                                std::string_view configuration) {
    Device& device = m_devices[index];
    const UpgradeConfiguration config = ParseUpgradeConfiguration(configuration);
    if (device.phase != Phase::Up)
        return refuseUpgrade(index, number, "busy", config.SeverIP, config.FileName);
    in_addr server{};
    if (::inet_pton(AF_INET, config.SeverIP.c_str(), &server) != 1 || config.FileName.empty())
        return refuseUpgrade(index, number, "bad-configuration", config.SeverIP, config.FileName);
    // Outside a network namespace of its own a test may reach loopback only.
    if (!m_options.upgrade.anyServer && !isLoopback(config.SeverIP))
        return refuseUpgrade(index, number, "server-not-allowed", config.SeverIP, config.FileName);

    const FaultSet& faults = device.identity.faults;
    device.phase = Phase::Fetching;
    device.fetchServer = config.SeverIP;
    device.fetchFile = config.FileName;
    if (faults.has(Fault::StaysOld))
        device.nextVersion = device.identity.swVersion;
    else if (faults.has(Fault::OtherVersion))
        device.nextVersion =
            (config.SwVer.empty() ? device.identity.swVersion : config.SwVer) + "-other";
    else
        device.nextVersion = config.SwVer.empty() ? device.identity.swVersion : config.SwVer;
    device.secondRebootDue = faults.has(Fault::RebootsTwice);

    FetchJob job;
    job.device = index;
    job.number = number;
    job.url = FtpFileUrl(config.SeverIP, kFtpPort, config.FileName);
    job.userName = config.UserName;
    job.password = config.PassWord;
    job.localAddress = FormatAddress(device.identity.address);
    if (faults.has(Fault::SlowFetch))
        job.maxBytesPerSecond = m_options.upgrade.slowFetchBytesPerSecond;
    job.savePath = m_recorder.fetchPath(device.identity.address, number);
    m_recorder.state(device.identity.address, "fetching upgrade-" + std::to_string(number));
    m_fetcher.add(std::move(job));
}

void DeviceServer::onFetched() {
    for (const FetchOutcome& outcome : m_fetcher.takeFinished()) {
        Device& device = m_devices[outcome.device];
        const std::uint32_t address = device.identity.address;
        const std::string name = "upgrade-" + std::to_string(outcome.number);
        const std::string where =
            " server=" + printable(device.fetchServer) + " file=" + printable(device.fetchFile);
        if (!outcome.ok) {
            // It stays up on the version it has.
            device.phase = Phase::Up;
            m_recorder.state(address, "failed " + name + " " + outcome.reason);
            m_recorder.fetchResult(address, name + " failed reason=" + outcome.reason +
                                                " bytes=" + std::to_string(outcome.bytes) + where);
            continue;
        }
        m_recorder.fetchResult(address, name + " ok bytes=" + std::to_string(outcome.bytes) +
                                            " sha256=" + outcome.sha256 + where);
        reboot(outcome.device);
    }
}

// Silent while it reboots: no discovery reply, no listener, no reset; the connections
// it had are cut.
void DeviceServer::reboot(std::size_t index) {
    Device& device = m_devices[index];
    device.listener.reset();
    std::vector<std::uint64_t> open;
    for (const auto& [id, connection] : m_connections)
        if (connection.device == index) open.push_back(id);
    if (device.identity.faults.has(Fault::NeverBack)) {
        device.phase = Phase::Gone;
        m_recorder.state(device.identity.address, "gone");
    } else {
        device.phase = Phase::Rebooting;
        m_reboots.push({Clock::now() + std::chrono::milliseconds(device.identity.rebootMs), index});
        m_recorder.state(device.identity.address,
                         "rebooting " + std::to_string(device.identity.rebootMs));
    }
    for (const std::uint64_t id : open) closeConnection(id);
}

void DeviceServer::comeBack(std::size_t index) {
    Device& device = m_devices[index];
    const bool between = std::exchange(device.secondRebootDue, false);
    if (between)
        m_reboots.push(
            {Clock::now() + std::chrono::milliseconds(device.identity.rebootMs), index, true});
    else
        device.identity.swVersion = device.nextVersion;
    device.identity.upTimeBase = 0;
    device.bootedAt = Clock::now();
    if (!openListener(index)) {
        device.phase = Phase::Gone;
        m_recorder.state(device.identity.address, "gone");
        return;
    }
    device.phase = Phase::Up;
    m_recorder.state(device.identity.address, "up " + printable(device.identity.swVersion));
}

bool DeviceServer::onSignalOrStdin(std::uint64_t value) {
    if ((value >> kKindShift) == kSignal) {
        signalfd_siginfo info{};
        if (::read(m_signals.get(), &info, sizeof info) == ssize_t(sizeof info)) return true;
        return false;
    }
    char buffer[256];
    const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
    return got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN);
}

int DeviceServer::nextTimeoutMs() const {
    int timeout = -1;
    const auto now = Clock::now();
    const auto consider = [&](Clock::time_point due) {
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(due - now).count();
        const int wait = ms < 0 ? 0 : int(ms);
        if (timeout < 0 || wait < timeout) timeout = wait;
    };
    if (!m_lateReplies.empty()) consider(m_lateReplies.top().due);
    if (!m_reboots.empty()) consider(m_reboots.top().due);
    if (m_recorder.countsPending()) consider(m_lastCountFlush + kCountFlushInterval);
    if (!m_pending.empty() && (timeout < 0 || timeout > kRetryMs)) timeout = kRetryMs;
    return timeout;
}

void DeviceServer::runTimers() {
    const auto now = Clock::now();
    while (!m_lateReplies.empty() && m_lateReplies.top().due <= now) {
        const LateReply reply = m_lateReplies.top();
        m_lateReplies.pop();
        sendReply(reply.device, reply.to);
    }
    while (!m_reboots.empty() && m_reboots.top().due <= now) {
        const Reboot due = m_reboots.top();
        m_reboots.pop();
        if (due.goesDown)
            reboot(due.device);
        else
            comeBack(due.device);
    }
    while (!m_pending.empty()) {
        const PendingDatagram& next = m_pending.front();
        const ssize_t sent =
            ::sendto(next.fd, next.payload.data(), next.payload.size(), MSG_NOSIGNAL,
                     reinterpret_cast<const sockaddr*>(&next.to), sizeof next.to);
        if (sent < 0 &&
            (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS || errno == EINTR))
            break;
        m_pending.pop_front();
    }
    if (m_recorder.countsPending() && now - m_lastCountFlush >= kCountFlushInterval) {
        m_recorder.flushCounts();
        m_lastCountFlush = now;
    }
}

int DeviceServer::run() {
    epoll_event events[kMaxEvents];
    while (!m_stop) {
        const int ready = ::epoll_wait(m_epoll.get(), events, kMaxEvents, nextTimeoutMs());
        if (ready < 0 && errno != EINTR) {
            std::fprintf(stderr, "korvadesk-device: epoll_wait: %s\n", std::strerror(errno));
            break;
        }
        for (int e = 0; e < ready; ++e) {
            const std::uint64_t value = events[e].data.u64;
            const std::uint64_t index = value & kValueMask;
            switch (value >> kKindShift) {
                case kSignal:
                case kStdin:
                    if (onSignalOrStdin(value)) m_stop = true;
                    break;
                case kUdp:
                    onDatagrams(m_devices[index].udp.get(), index, false);
                    break;
                case kBroadcast:
                    onDatagrams(m_broadcast.get(), 0, true);
                    break;
                case kListener:
                    onAccept(index);
                    break;
                case kConnection:
                    onConnection(index, events[e].events);
                    break;
                case kFetch:
                    onFetched();
                    break;
            }
        }
        runTimers();
    }
    // What arrived on connections still open is recorded too.
    while (!m_connections.empty()) closeConnection(m_connections.begin()->first);
    m_recorder.flushCounts();
    return 0;
}

}  // namespace kvdevice
