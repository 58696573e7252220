#include "discovery/udp_listen.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/address.h"
#include "app/net_constants.h"
#include "app/udp_socket.h"
#include "discovery/device_info.h"
#include "discovery/discovery_run.h"
#include "sweep/host_net_limits.h"
#include "sweep/neighbour_sweep.h"
#include "sweep/sweep_options.h"
#include "discovery/sweep_transport.h"

namespace {

constexpr std::size_t kMaxBroadcastInterfaces = 50;
constexpr int kBroadcastReceiveWaitMs = 500;
constexpr std::uint32_t kBroadcastAddress = 0xFFFFFFFFu;
// A send refused for a full queue is retried this long before it counts as failed.
constexpr auto kSendRetryLimit = std::chrono::seconds(10);
constexpr int kSendRetryPollMs = 100;
// Replies are drained after this many requests, so the receive queue never fills.
constexpr unsigned kDrainEvery = 8;
// While the sweep may not send, it handles replies and looks again this often.
constexpr int kPacingWaitMs = 1;
// Send room asked for when net.core.wmem_max cannot be read (the system caps it).
constexpr int kFallbackSendBuffer = 8 * 1024 * 1024;

const char kBroadcastSentOk[] = "Send broadcast packet OK!.";
const char kBroadcastSendFailed[] = "Failed to send broadcast packet.";
const char kUnicastSentOk[] = "Send Unicast Packet OK.";
const char kUnicastSendFailed[] = "Failed to send unicast packet.";
const char kInterfaceEmpty[] = "Local IP interface is empty.";
const char kCreateSocketFailed[] = "Creating Socket failed.";
const char kBindFailed[] = "Socket binds port failure. Please set the correct IP address.";

struct BroadcastSocket {
    std::string address;
    UniqueFd fd;
};

enum class SendResult { Sent, Failed, Stopped };

std::uint16_t BoundPort(int fd) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
    return ntohs(address.sin_port);
}

class Listener {
public:
    explicit Listener(DiscoveryRun& run)
        : m_run(run),
          m_range(AddressToNumber(run.settings().StartIP), AddressToNumber(run.settings().EndIP)),
          m_sweepPort(run.sweepOptions().portOfItsOwn ? 0 : kLocalPort) {}

    int run() {
        const ScanSettings& settings = m_run.settings();
        if (settings.broadcast == 1) {
            std::vector<BroadcastSocket> sockets;
            const int ret = InitBroadCastSocket(sockets);
            if (ret < 0) {
                pane("Udp_Listen: InitBroadCastSocket failed, ret " + std::to_string(ret));
                return -1;
            }
            RecvBroadCast(sockets);
        }
        if (settings.unicast == 1) {
            m_run.progress().unicast_status = 0;
            if (!InitUnicastSocket()) {
                m_run.progress().unicast_status = -1;
                pane("Udp_Listen: InitUnicastSocket failed");
                return -1;
            }
            const int ret = RecvUnicast();
            if (ret < 0) {
                m_run.progress().unicast_status = -2;
                pane("Udp_Listen: RecvUnicast failed, ret " + std::to_string(ret));
                return -1;
            }
        }
        return 0;
    }

private:
    int InitBroadCastSocket(std::vector<BroadcastSocket>& sockets) {
        const auto& interfaces = m_run.localInterfaces();
        const std::size_t count = std::min(interfaces.size(), kMaxBroadcastInterfaces);
        for (std::size_t i = 0; i < count; ++i) {
            BroadcastSocket s{interfaces[i], OpenUdpSocket()};
            if (s.fd) {
                SetAddressReuse(s.fd.get());
                RaiseReceiveBuffer(s.fd.get(), kDiscoveryReceiveBuffer);
            }
            sockets.push_back(std::move(s));
        }
        // Only the last address's bind decides; a socket whose bind failed still sends and
        // listens from a port the system picks.
        int ret = 0;
        for (auto& s : sockets) {
            const bool bound = s.fd && BindUdp(s.fd.get(), AddressToNumber(s.address),
                                               m_run.sweepOptions().portOfItsOwn ? 0 : kLocalPort);
            ret = bound ? 0 : -1;
        }
        SendBroadCast(sockets);
        m_run.progress().requests_out = true;
        ++m_run.progress().sweeps_out;
        m_run.notifyWaiters();
        m_run.sink().sweepOut();
        return ret;
    }

    void SendBroadCast(std::vector<BroadcastSocket>& sockets) {
        for (auto& s : sockets) {
            SendResult sent = SendResult::Failed;
            if (s.fd) {
                SetBroadcastPermission(s.fd.get());
                sent = sendRequest(s.fd.get(), kBroadcastAddress);
            }
            if (sent == SendResult::Stopped) return;
            if (sent == SendResult::Sent) ++m_run.progress().requests_sent;
            pane(s.address + " : " +
                 (sent == SendResult::Sent ? kBroadcastSentOk : kBroadcastSendFailed));
        }
    }

    int RecvBroadCast(std::vector<BroadcastSocket>& sockets) {
        // One wait over all sockets at once: waiting 500 ms on each idle socket in turn would
        // hold back the replies queued on the others.
        std::vector<int> open;
        for (auto& s : sockets)
            if (s.fd) open.push_back(s.fd.get());
        std::vector<pollfd> fds = receiveFds(open);
        while (m_run.listening()) {
            // A failed wait is passed over like one that timed out.
            if (waitForReplies(fds, kBroadcastReceiveWaitMs) != Wait::Ready) continue;
            if (fds[1].revents != 0 && m_run.takeSweepRequest()) {
                SendBroadCast(sockets);
                if (m_run.listening()) {
                    ++m_run.progress().sweeps_out;
                    m_run.sink().sweepOut();
                }
                m_run.notifyWaiters();
            }
            for (std::size_t i = 2; i < fds.size() && m_run.listening(); ++i) {
                if (fds[i].revents == 0) continue;
                ReceivedDatagram datagram;
                if (ReceiveDatagram(fds[i].fd, m_buffer.data(), m_buffer.size(), datagram) ==
                        ReceiveOutcome::Datagram &&
                    datagram.sourcePort == kDevicePort) {
                    handleReply(datagram);
                }
            }
        }
        sockets.clear();
        return 0;
    }

    // Opens the sweep's sockets and sends every request; false when the first socket
    // cannot be set up. Further sockets are extra room only: one that fails is left out.
    bool InitUnicastSocket() {
        ScanProgress& progress = m_run.progress();
        progress.sweep_total = 0;
        const std::string& scanInterface = m_run.settings().LOCALIP_INTERFACE;
        if (scanInterface.empty()) {
            messageBox(kInterfaceEmpty);
            return false;
        }
        const SweepOptions& options = m_run.sweepOptions();
        m_transport = options.transport ? options.transport : MakeSystemSweepTransport();
        m_inFlightLimit =
            options.inFlightLimit != 0 ? options.inFlightLimit : DefaultSweepInFlightLimit();
        m_local = AddressToNumber(scanInterface);

        UniqueFd first = OpenUdpSocket();
        if (!first) {
            messageBox(kCreateSocketFailed);
            return false;
        }
        if (!bindSweepSocket(first.get(), m_local)) {
            messageBox(kBindFailed);
            return false;
        }
        const std::size_t room = m_transport->room(first.get());
        m_sockets.push_back(std::move(first));
        const std::size_t wanted =
            options.sockets != 0 ? options.sockets : SweepSocketsFor(m_inFlightLimit, room);
        while (m_sockets.size() < wanted) {
            UniqueFd more = OpenUdpSocket();
            if (!more || !bindSweepSocket(more.get(), m_local)) break;
            m_sockets.push_back(std::move(more));
        }
        for (const auto& fd : m_sockets) m_fds.push_back(fd.get());

        progress.sweep_total = static_cast<std::int32_t>(m_range.size());
        progress.sweep_started = true;

        m_sentOkLine = scanInterface + " : " + kUnicastSentOk;
        m_sendFailedLine = scanInterface + " : " + kUnicastSendFailed;
        sweepRange();
        return true;
    }

    // Sends the request to every address of the range but the scan interface's, handling
    // the replies that come in meanwhile. Where the segment was asked with ARP first, the
    // on-link addresses that did not answer get no request.
    void sweepRange() {
        ScanProgress& progress = m_run.progress();
        const NeighbourAnswers neighbours =
            AskSegmentFirst(m_run.sweepOptions(), m_local, m_range, m_inFlightLimit,
                            m_run.wakeFd());
        if (neighbours.outcome == NeighbourAnswers::Outcome::Stopped) return;
        // The address whose text is the scan interface's: none when that text is not in
        // the dotted form that addresses are written in.
        const bool canonical = NumberToAddress(m_local) == m_run.settings().LOCALIP_INTERFACE;
        bool stopped = false;
        unsigned sinceDrain = 0;
        m_range.forEach([&](std::uint32_t target) {
            if (!m_run.listening()) {
                stopped = true;
                return false;
            }
            if (canonical && target == m_local) return true;
            if (neighbours.skips(target)) return true;
            if (SendUnicast(target) == SendResult::Stopped) {
                stopped = true;
                return false;
            }
            if (++sinceDrain == kDrainEvery) {
                sinceDrain = 0;
                drainReady(0);
            }
            return true;
        });
        if (!stopped) {
            if (neighbours.outcome == NeighbourAnswers::Outcome::Answered) {
                progress.arp_silent += std::int32_t(neighbours.silentCount());
                pane(FormatSilentNeighboursLine(neighbours.silentCount()));
            }
            progress.sweep_done = true;
            progress.requests_out = true;
            ++progress.sweeps_out;
            m_run.notifyWaiters();
            m_run.sink().sweepOut();
        }
    }

    // A watch's round between its sweeps: only these addresses (the devices it knows),
    // each one request and no ARP phase, since each answered before. Addresses outside the
    // range are not asked.
    void askAddresses(const std::vector<std::uint32_t>& targets) {
        const bool canonical = NumberToAddress(m_local) == m_run.settings().LOCALIP_INTERFACE;
        unsigned sinceDrain = 0;
        for (const std::uint32_t target : targets) {
            if (!m_run.listening()) return;
            if (target < m_range.start() || target > m_range.end()) continue;
            if (canonical && target == m_local) continue;
            if (SendUnicast(target) == SendResult::Stopped) return;
            if (++sinceDrain == kDrainEvery) {
                sinceDrain = 0;
                drainReady(0);
            }
        }
        ++m_run.progress().sweeps_out;
        m_run.sink().sweepOut();
        m_run.notifyWaiters();
    }

    // Address and port reuse: every socket of the sweep on the scan interface's port,
    // the replies shared out between them by the system.
    bool bindSweepSocket(int fd, std::uint32_t local) {
        const int on = 1;
        SetAddressReuse(fd);
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
        if (!BindUdp(fd, local, m_sweepPort)) return false;
        // The first socket's port, picked by the system, is every further socket's too.
        if (m_sweepPort == 0) m_sweepPort = BoundPort(fd);
        const int sendRoom = m_run.sweepOptions().sendBufferBytes != 0
                                 ? m_run.sweepOptions().sendBufferBytes
                                 : ReadSendBufferLimit().value_or(kFallbackSendBuffer);
        // Capped by the system at net.core.wmem_max: no privilege asked for.
        ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sendRoom, sizeof sendRoom);
        RaiseReceiveBuffer(fd, kDiscoveryReceiveBuffer);
        m_transport->prepare(fd);
        return true;
    }

    SendResult SendUnicast(std::uint32_t target) {
        const SendResult sent = sendPaced(target);
        if (sent == SendResult::Sent) ++m_run.progress().requests_sent;
        if (sent != SendResult::Stopped)
            pane(sent == SendResult::Sent ? m_sentOkLine : m_sendFailedLine);
        return sent;
    }

    int RecvUnicast() {
        if (m_receiveFailed) return -1;
        std::vector<pollfd> fds = receiveFds(m_fds);
        while (m_run.listening()) {
            // No time limit: a stop request wakes this wait through the run's wake-up.
            const Wait wait = waitForReplies(fds, -1);
            if (wait == Wait::Failed) return -1;
            if (wait == Wait::Idle) continue;
            std::optional<std::vector<std::uint32_t>> only;
            if (fds[1].revents != 0 && m_run.takeSweepRequest(&only)) {
                if (only)
                    askAddresses(*only);
                else
                    sweepRange();
            }
            for (std::size_t i = 2; i < fds.size(); ++i)
                if (fds[i].revents != 0) drain(fds[i].fd);
            // Once stopped, whatever the receive gave is no longer the run's.
            if (m_receiveFailed) return m_run.listening() ? -1 : 0;
        }
        return 0;
    }

    // What both receive loops wait on: the run's wake-up, its sweep requests, then the
    // sockets.
    std::vector<pollfd> receiveFds(const std::vector<int>& sockets) const {
        std::vector<pollfd> fds;
        fds.push_back({m_run.wakeFd(), POLLIN, 0});
        fds.push_back({m_run.sweepRequestFd(), POLLIN, 0});
        for (int fd : sockets) fds.push_back({fd, POLLIN, 0});
        return fds;
    }

    enum class Wait { Ready, Idle, Failed };
    // One wait of a receive loop: Idle after a time-out, an interrupted wait or the run's
    // wake-up; Failed when the wait itself failed.
    Wait waitForReplies(std::vector<pollfd>& fds, int timeoutMs) {
        for (auto& p : fds) p.revents = 0;
        const int ready = ::poll(fds.data(), fds.size(), timeoutMs);
        if (ready < 0) return errno == EINTR ? Wait::Idle : Wait::Failed;
        if (ready == 0 || fds[0].revents != 0) return Wait::Idle;
        return Wait::Ready;
    }

    // Handles every reply queued on the socket. A failed receive ends the draining; the
    // receive loop then reports it.
    void drain(int fd) {
        while (!m_receiveFailed && m_run.listening()) {
            ReceivedDatagram datagram;
            const ReceiveOutcome outcome =
                m_transport->receive(fd, m_buffer.data(), m_buffer.size(), datagram);
            if (outcome == ReceiveOutcome::Empty) return;
            // Any host may send one; it must not end every scan on the LAN.
            if (outcome == ReceiveOutcome::Oversize) continue;
            if (outcome == ReceiveOutcome::Failed) {
                m_receiveFailed = m_run.listening();
                return;
            }
            if (datagram.sourcePort == kDevicePort) handleReply(datagram);
        }
    }

    // Waits up to waitMs for replies on any socket (or the stop request) and handles
    // what came; false once the run is told to stop.
    bool drainReady(int waitMs) {
        m_pollFds.clear();
        m_pollFds.push_back({m_run.wakeFd(), POLLIN, 0});
        if (!m_receiveFailed)
            for (int fd : m_fds) m_pollFds.push_back({fd, POLLIN, 0});
        if (::poll(m_pollFds.data(), m_pollFds.size(), waitMs) > 0) {
            if (m_pollFds[0].revents != 0) return false;
            for (std::size_t i = 1; i < m_pollFds.size(); ++i)
                if (m_pollFds[i].revents != 0) drain(m_pollFds[i].fd);
        }
        return m_run.listening();
    }

    // True while fewer requests than the limit are in flight. Counts what the system
    // holds only when the requests sent since the last count could reach the limit.
    bool roomInFlight() {
        if (m_counted + m_sentSinceCount < m_inFlightLimit) return true;
        m_counted = m_transport->inFlight(m_fds);
        m_sentSinceCount = 0;
        return m_counted < m_inFlightLimit;
    }

    // Sends the request to the target, never blocking and never skipping it: while the
    // limit of requests in flight is reached, or every socket refuses (send room or
    // neighbour table full), replies are handled and the same address tried again. Only
    // a send refused for kSendRetryLimit, or failing outright, counts as failed.
    SendResult sendPaced(std::uint32_t target) {
        const auto deadline = std::chrono::steady_clock::now() + kSendRetryLimit;
        for (;;) {
            if (roomInFlight()) {
                for (std::size_t k = 0; k < m_fds.size(); ++k) {
                    const std::size_t i = (m_nextSocket + k) % m_fds.size();
                    const SendOutcome outcome = m_transport->send(m_fds[i], target);
                    if (outcome == SendOutcome::Failed) return SendResult::Failed;
                    if (outcome == SendOutcome::Sent) {
                        m_nextSocket = (i + 1) % m_fds.size();
                        ++m_sentSinceCount;
                        return SendResult::Sent;
                    }
                }
            }
            if (!m_run.listening()) return SendResult::Stopped;
            if (std::chrono::steady_clock::now() >= deadline) return SendResult::Failed;
            if (!drainReady(kPacingWaitMs)) return SendResult::Stopped;
        }
    }

    // Sends a broadcast request; a full queue is waited out (a stop request ends the
    // wait at once).
    SendResult sendRequest(int fd, std::uint32_t address) {
        const auto deadline = std::chrono::steady_clock::now() + kSendRetryLimit;
        bool backOff = false;
        for (;;) {
            switch (SendDatagram(fd, kDiscoveryRequest, sizeof kDiscoveryRequest, address,
                                 kDevicePort)) {
                case SendOutcome::Sent:
                    return SendResult::Sent;
                case SendOutcome::Failed:
                    return SendResult::Failed;
                case SendOutcome::WouldBlock:
                    break;
            }
            if (!m_run.listening()) return SendResult::Stopped;
            if (std::chrono::steady_clock::now() >= deadline) return SendResult::Failed;
            // Writable yet refused (ENOBUFS): wait a moment instead of spinning.
            pollfd fds[2] = {{m_run.wakeFd(), POLLIN, 0}, {fd, short(backOff ? 0 : POLLOUT), 0}};
            ::poll(fds, 2, backOff ? 1 : kSendRetryPollMs);
            if (fds[0].revents != 0) return SendResult::Stopped;
            backOff = (fds[1].revents & POLLOUT) != 0;
        }
    }

    void handleReply(const ReceivedDatagram& datagram) {
        // A reply taken after the stop request is not reported, whatever the sink does.
        if (!m_run.listening()) return;
        const std::string source = NumberToAddress(datagram.sourceAddress);
        char line[128];
        std::snprintf(line, sizeof line, "> Device IP Address: %s,  Port:%d.  %d bytes received.",
                      source.c_str(), static_cast<int>(datagram.sourcePort),
                      static_cast<int>(datagram.length));
        m_run.sink().appendPaneLine(line, true);
        m_record = DecodeDeviceInfo(m_buffer.data(), datagram.length);
        std::strncpy(m_record.ip_address, source.c_str(), sizeof m_record.ip_address - 1);
        m_run.sink().addDevice(m_record);
    }

    void pane(const std::string& line) { m_run.sink().appendPaneLine(line, false); }

    void messageBox(const char* text) {
        // A run that is being stopped no longer speaks to the operator.
        if (m_run.listening()) m_run.messageBoxes().show(text);
    }

    DiscoveryRun& m_run;
    const AddressRange m_range;
    std::uint32_t m_local = 0;  // the scan interface's address, unicast only
    std::uint16_t m_sweepPort = kLocalPort;  // 0 until the system picked one
    std::array<std::uint8_t, kMaxReplySize> m_buffer{};
    DeviceInfo m_record;
    std::string m_sentOkLine;
    std::string m_sendFailedLine;
    bool m_receiveFailed = false;

    // The unicast sweep's sockets (closed when the run ends) and its pacing.
    std::shared_ptr<SweepTransport> m_transport;
    std::vector<UniqueFd> m_sockets;
    std::vector<int> m_fds;
    std::vector<pollfd> m_pollFds;
    std::size_t m_nextSocket = 0;
    std::size_t m_inFlightLimit = 1;
    std::size_t m_counted = 0;
    std::size_t m_sentSinceCount = 0;
};

}  // namespace

int Udp_Listen(DiscoveryRun& run) {
    return Listener(run).run();
}
