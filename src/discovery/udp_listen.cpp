#include "discovery/udp_listen.h"

#include <poll.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/address.h"
#include "app/net_constants.h"
#include "app/udp_socket.h"
#include "discovery/device_info.h"
#include "discovery/discovery_run.h"

namespace {

constexpr std::size_t kMaxBroadcastInterfaces = 50;
constexpr int kBroadcastReceiveWaitMs = 500;
constexpr std::uint32_t kBroadcastAddress = 0xFFFFFFFFu;
// A send refused for a full queue is retried this long before it counts as failed.
constexpr auto kSendRetryLimit = std::chrono::seconds(10);
constexpr int kSendRetryPollMs = 100;
// Replies are drained after this many requests, so the receive queue never fills.
constexpr unsigned kDrainEvery = 8;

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

class Listener {
public:
    explicit Listener(DiscoveryRun& run) : m_run(run) {}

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
            UniqueFd fd = InitUnicastSocket();
            if (!fd) {
                m_run.progress().unicast_status = -1;
                pane("Udp_Listen: InitUnicastSocket failed");
                return -1;
            }
            const int ret = RecvUnicast(std::move(fd));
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
            const bool bound = s.fd && BindUdp(s.fd.get(), AddressToNumber(s.address), kLocalPort);
            ret = bound ? 0 : -1;
        }
        SendBroadCast(sockets);
        return ret;
    }

    void SendBroadCast(std::vector<BroadcastSocket>& sockets) {
        for (auto& s : sockets) {
            SendResult sent = SendResult::Failed;
            if (s.fd) {
                SetBroadcastPermission(s.fd.get());
                sent = sendRequest(s.fd.get(), kBroadcastAddress, false);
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
        std::vector<pollfd> fds;
        fds.push_back({m_run.wakeFd(), POLLIN, 0});
        for (auto& s : sockets) {
            if (!s.fd) continue;
            fds.push_back({s.fd.get(), POLLIN, 0});
        }
        while (m_run.listening()) {
            for (auto& p : fds) p.revents = 0;
            const int ready = ::poll(fds.data(), fds.size(), kBroadcastReceiveWaitMs);
            if (ready <= 0 || fds[0].revents != 0) continue;
            for (std::size_t i = 1; i < fds.size() && m_run.listening(); ++i) {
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

    UniqueFd InitUnicastSocket() {
        ScanProgress& progress = m_run.progress();
        progress.sweep_total = 0;
        const std::string& scanInterface = m_run.settings().LOCALIP_INTERFACE;
        if (scanInterface.empty()) {
            messageBox(kInterfaceEmpty);
            return {};
        }
        UniqueFd fd = OpenUdpSocket();
        if (!fd) {
            messageBox(kCreateSocketFailed);
            return {};
        }
        SetAddressReuse(fd.get());
        if (!BindUdp(fd.get(), AddressToNumber(scanInterface), kLocalPort)) {
            messageBox(kBindFailed);
            return {};
        }
        RaiseReceiveBuffer(fd.get(), kDiscoveryReceiveBuffer);

        const std::uint32_t start = AddressToNumber(m_run.settings().StartIP);
        const std::uint32_t end = AddressToNumber(m_run.settings().EndIP);
        const AddressRange range(start, end);
        progress.sweep_total = static_cast<std::int32_t>(range.size());
        progress.sweep_started = true;

        m_sentOkLine = scanInterface + " : " + kUnicastSentOk;
        m_sendFailedLine = scanInterface + " : " + kUnicastSendFailed;
        bool stopped = false;
        unsigned sinceDrain = 0;
        range.forEach([&](std::uint32_t target) {
            if (!m_run.listening()) {
                stopped = true;
                return false;
            }
            if (NumberToAddress(target) == scanInterface) return true;
            if (SendUnicast(fd.get(), target) == SendResult::Stopped) {
                stopped = true;
                return false;
            }
            if (++sinceDrain == kDrainEvery) {
                sinceDrain = 0;
                drain(fd.get());
            }
            return true;
        });
        if (!stopped) progress.sweep_done = true;
        return fd;
    }

    SendResult SendUnicast(int fd, std::uint32_t target) {
        const SendResult sent = sendRequest(fd, target, true);
        if (sent == SendResult::Sent) ++m_run.progress().requests_sent;
        if (sent != SendResult::Stopped)
            pane(sent == SendResult::Sent ? m_sentOkLine : m_sendFailedLine);
        return sent;
    }

    int RecvUnicast(UniqueFd fd) {
        if (m_receiveFailed) return -1;
        pollfd fds[2] = {{m_run.wakeFd(), POLLIN, 0}, {fd.get(), POLLIN, 0}};
        while (m_run.listening()) {
            fds[0].revents = fds[1].revents = 0;
            // No time limit: a stop request wakes this wait through the run's wake-up.
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return -1;
            }
            if (fds[0].revents != 0) continue;
            if (fds[1].revents == 0) continue;
            ReceivedDatagram datagram;
            switch (ReceiveDatagram(fd.get(), m_buffer.data(), m_buffer.size(), datagram)) {
                case ReceiveOutcome::Failed:
                    // Once stopped, whatever the receive gave is no longer the run's.
                    return m_run.listening() ? -1 : 0;
                case ReceiveOutcome::Empty:
                case ReceiveOutcome::Oversize:
                    // Any host may send one; it must not end every scan on the LAN.
                    break;
                case ReceiveOutcome::Datagram:
                    if (datagram.sourcePort == kDevicePort) handleReply(datagram);
                    break;
            }
        }
        return 0;
    }

    // Handles every reply already queued. A failed receive ends the draining; the receive
    // loop then reports it.
    void drain(int fd) {
        while (!m_receiveFailed && m_run.listening()) {
            ReceivedDatagram datagram;
            const ReceiveOutcome outcome =
                ReceiveDatagram(fd, m_buffer.data(), m_buffer.size(), datagram);
            if (outcome == ReceiveOutcome::Empty) return;
            if (outcome == ReceiveOutcome::Oversize) continue;
            if (outcome == ReceiveOutcome::Failed) {
                m_receiveFailed = m_run.listening();
                return;
            }
            if (datagram.sourcePort == kDevicePort) handleReply(datagram);
        }
    }

    // Sends the request without ever blocking: a full queue (a sweep on a real segment
    // fills it with packets waiting for their neighbours to resolve) is waited out,
    // replies drained meanwhile, and a stop request ends the wait at once.
    SendResult sendRequest(int fd, std::uint32_t address, bool drainReplies) {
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
            short events = drainReplies && !m_receiveFailed ? POLLIN : 0;
            // Writable yet refused (ENOBUFS): wait a moment instead of spinning.
            if (!backOff) events |= POLLOUT;
            pollfd fds[2] = {{m_run.wakeFd(), POLLIN, 0}, {fd, events, 0}};
            ::poll(fds, 2, backOff ? 1 : kSendRetryPollMs);
            if (fds[0].revents != 0) return SendResult::Stopped;
            if (fds[1].revents & POLLIN) drain(fd);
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
    std::array<std::uint8_t, kMaxReplySize> m_buffer{};
    DeviceInfo m_record;
    std::string m_sentOkLine;
    std::string m_sendFailedLine;
    bool m_receiveFailed = false;
};

}  // namespace

int Udp_Listen(DiscoveryRun& run) {
    return Listener(run).run();
}
