#include "upgrade/ping_probe.h"

#include <arpa/inet.h>
#include <linux/icmp.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <thread>

#include "app/message_box_service.h"
#include "app/private_file.h"

namespace {

constexpr int kIoTimeoutMs = 1000;
constexpr int kPauseAfterReplyMs = 100;

bool isTimeout(int error) {
    return error == EAGAIN || error == EWOULDBLOCK;
}

std::string addressText(const in_addr& address) {
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &address, text, sizeof text);
    return text;
}

}  // namespace

std::string FormatPingStatistics(int count, int received) {
    const double loss = count > 0 ? double(count - received) * 100.0 / double(count) : 0.0;
    char line[160];
    std::snprintf(line, sizeof line,
                  " Packets: Sent = %d,Received = %d, Lost = %d (%2.0f%% loss)\n", count, received,
                  count - received, loss);
    return line;
}

PingProbe::PingProbe(const std::string& ownLogFileName, MessageBoxService& messageBoxes,
                     std::FILE* output)
    : m_ownLogFileName(ownLogFileName), m_output(output), m_messageBoxes(messageBoxes) {}

PingProbe::~PingProbe() = default;

void PingProbe::say(const char* format, ...) {
    if (!m_log) return;
    va_list args;
    va_start(args, format);
    std::vfprintf(m_log, format, args);
    va_end(args);
}

void PingProbe::Ping(const std::string& target, int count) {
    m_pingOk = 0;
    // Our own file rather than a redirected stdout: other threads keep their stdout.
    std::FILE* ownLog = nullptr;
    if (keepOutput == 0) {
        ownLog = CreatePrivateStream(m_ownLogFileName);
        m_log = ownLog;
    } else {
        m_log = m_output;
    }
    m_count = count;
    openSocket();
    resolve(target);
    m_packetSize = int(kEchoRequestSize);
    m_packet.fill(0);
    const EchoRequest request = BuildEchoRequest(m_identifier, 0);
    std::copy(request.begin(), request.end(), m_packet.begin());

    requestLoop();

    say("\nPing statistics for %s \n", m_targetText.c_str());
    say("%s", FormatPingStatistics(count, m_received).c_str());
    m_socket.reset();
    say("\nping (ok:1): %d \n", m_pingOk);
    say("send (ok:1): %d \n", m_sendOk);
    say("recv (ok:1): %d \n", m_recvOk);
    if (m_log) std::fflush(m_log);
    if (ownLog) std::fclose(ownLog);
    m_log = nullptr;
}

void PingProbe::openSocket() {
    // Its own identifier, not the process id: two probes at once must not take each
    // other's replies.
    m_identifier = NextEchoIdentifier();
    m_datagram = false;
    int fd = -1;
    if (m_socketChoice == IcmpSocketChoice::RawThenDatagram)
        fd = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (fd >= 0) {
        // A raw socket also gets every echo request the host sees (our own on loopback);
        // let only replies and the error reports through, as a network would deliver.
        icmp_filter filter{};
        filter.data =
            ~((1u << ICMP_ECHOREPLY) | (1u << ICMP_DEST_UNREACH) | (1u << ICMP_SOURCE_QUENCH) |
              (1u << ICMP_REDIRECT) | (1u << ICMP_TIME_EXCEEDED) | (1u << ICMP_PARAMETERPROB));
        ::setsockopt(fd, SOL_RAW, ICMP_FILTER, &filter, sizeof filter);
    } else {
        // EPERM without CAP_NET_RAW: the ping socket, which strips the IP header and
        // puts its own identifier (its port) into every request.
        fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP);
        if (fd >= 0) {
            m_datagram = true;
            sockaddr_in local{};
            local.sin_family = AF_INET;
            socklen_t length = sizeof local;
            if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0 &&
                ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) == 0)
                m_identifier = GetLittleEndian16(reinterpret_cast<std::uint8_t*>(&local.sin_port));
        }
    }
    if (fd < 0) {
        m_messageBoxes.show(kNoIcmpSocketText);
        return;
    }
    m_socket.reset(fd);
    timeval timeout{};
    timeout.tv_sec = kIoTimeoutMs / 1000;
    timeout.tv_usec = (kIoTimeoutMs % 1000) * 1000;
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) != 0) {
        m_messageBoxes.show("Error: bread == SOCKET_ERROR 1");
        return;
    }
    if (::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout) != 0)
        m_messageBoxes.show("Error: bread == SOCKET_ERROR 2");
}

void PingProbe::resolve(const std::string& target) {
    m_destination = {};
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_RAW;
    addrinfo* found = nullptr;
    bool resolved = false;
    if (::getaddrinfo(target.c_str(), nullptr, &hints, &found) == 0 && found) {
        m_destination.sin_addr = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr;
        resolved = true;
    }
    if (found) ::freeaddrinfo(found);
    in_addr numeric{};
    if (!resolved && ::inet_aton(target.c_str(), &numeric)) {
        m_destination.sin_addr = numeric;
        resolved = true;
    }
    if (resolved) {
        m_destination.sin_family = AF_INET;
        m_targetText = addressText(m_destination.sin_addr);
    } else {
        say("Unable to resolve addr %s\n", target.c_str());
    }
}

long PingProbe::sendRequest(int* error) {
    // An unresolved target has no destination; the kernel would take it as 0.0.0.0.
    if (m_destination.sin_family != AF_INET) {
        *error = EDESTADDRREQ;
        return -1;
    }
    if (!m_socket) {
        *error = EBADF;
        return -1;
    }
    ssize_t sent;
    do {
        sent = ::sendto(m_socket.get(), m_packet.data(), size_t(m_packetSize), 0,
                        reinterpret_cast<const sockaddr*>(&m_destination), sizeof m_destination);
    } while (sent < 0 && errno == EINTR);
    *error = errno;
    return long(sent);
}

long PingProbe::receiveDatagram(int* error) {
    m_reply.fill(0);
    if (!m_socket) {
        *error = EBADF;
        return -1;
    }
    ssize_t got;
    do {
        m_sourceLength = sizeof m_source;
        got = ::recvfrom(m_socket.get(), m_reply.data(), m_reply.size(), 0,
                         reinterpret_cast<sockaddr*>(&m_source), &m_sourceLength);
    } while (got < 0 && errno == EINTR);
    *error = errno;
    return long(got);
}

void PingProbe::requestLoop() {
    m_received = 0;
    m_sent = 0;
    std::uint16_t sequence = 0;
    say("\nPinging %s ....\n", m_targetText.c_str());
    for (int attempt = 0; attempt < m_count; ++attempt) {
        PutLittleEndian16(&m_packet[2], 0);
        PutLittleEndian16(&m_packet[6], sequence++);
        PutLittleEndian16(&m_packet[2], InternetChecksum(m_packet.data(), size_t(m_packetSize)));

        int error = 0;
        const long sent = sendRequest(&error);
        // Counted as asked: a request whose send failed may still have gone out.
        ++m_sent;
        say("Ping %s: sendto return %d, datasize %d\n", addressText(m_destination.sin_addr).c_str(),
            int(sent), m_packetSize);
        if (sent < 0) {
            m_sendOk = 0;
            if (isTimeout(error)) {
                say("Send ping... timed out.\n");
                continue;
            }
            break;
        }
        m_sendOk = 1;
        if (sent < m_packetSize) say("Wrote %d bytes\n", int(sent));

        const auto waitEnds =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(kIoTimeoutMs);
        long got = receiveDatagram(&error);
        say("Ping %s: recvfrom %s return %d, fromlen %d\n", m_targetText.c_str(),
            addressText(m_source.sin_addr).c_str(), int(got), int(m_sourceLength));
        // Someone else spoke first: the next datagram is examined instead. A raw socket gets
        // every ICMP message of the host, so others' messages that are no reply to this
        // probe are passed over until the request's wait ends.
        if (got >= 0 && m_source.sin_addr.s_addr != m_destination.sin_addr.s_addr) {
            do {
                if (!readableBefore(waitEnds)) {
                    got = -1;
                    error = EAGAIN;
                    break;
                }
                got = receiveDatagram(&error);
            } while (got >= 0 && m_source.sin_addr.s_addr != m_destination.sin_addr.s_addr &&
                     !isReplyToThisProbe(got));
        }
        if (got < 0) {
            m_recvOk = 0;
            if (isTimeout(error)) {
                say("Request timed out.\n");
                continue;
            }
            break;
        }
        m_recvOk = 1;
        if (examine(got)) ++m_received;
        std::this_thread::sleep_for(std::chrono::milliseconds(kPauseAfterReplyMs));
    }
}

bool PingProbe::readableBefore(std::chrono::steady_clock::time_point deadline) const {
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd readable{m_socket.get(), POLLIN, 0};
        const int ready = ::poll(&readable, 1, int(std::max<long long>(0, left.count())));
        if (ready > 0) return true;
        if (ready == 0 || errno != EINTR) return false;
    }
}

bool PingProbe::isReplyToThisProbe(long length) const {
    return ExamineEchoReply(m_reply.data(), std::size_t(length), !m_datagram, m_identifier, m_sent)
               .kind == EchoReplyKind::Ours;
}

bool PingProbe::examine(long length) {
    m_pingOk = 0;
    const EchoReplyExamination reply =
        ExamineEchoReply(m_reply.data(), std::size_t(length), !m_datagram, m_identifier, m_sent);
    switch (reply.kind) {
        case EchoReplyKind::TooShort:
            say("Too few bytes from %s\n", addressText(m_source.sin_addr).c_str());
            return false;
        case EchoReplyKind::NotEcho:
            say("non-echo type %d recvd\n", int(reply.type));
            say("type %d code %x cksum %x id %x seq %x\n", int(reply.type), unsigned(reply.code),
                unsigned(reply.checksum), unsigned(reply.identifier), unsigned(reply.sequence));
            return false;
        case EchoReplyKind::Foreign:
            say("someone else's packet!\n");
            return false;
        case EchoReplyKind::Ours:
            break;
    }
    m_pingOk = 1;
    return true;
}
