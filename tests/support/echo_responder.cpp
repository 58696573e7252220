#include "support/echo_responder.h"

#include <arpa/inet.h>
#include <linux/icmp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <stdexcept>

#include "probe/icmp_echo.h"

namespace {

void sendIcmp(int fd, std::vector<std::uint8_t> icmp, const sockaddr_in& to) {
    PutLittleEndian16(&icmp[2], 0);
    PutLittleEndian16(&icmp[2], InternetChecksum(icmp.data(), icmp.size()));
    ::sendto(fd, icmp.data(), icmp.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

}  // namespace

EchoResponder::EchoResponder(std::vector<Answer> script) : m_script(std::move(script)) {
    m_socket.reset(::socket(AF_INET, SOCK_RAW, IPPROTO_ICMP));
    m_thirdHost.reset(::socket(AF_INET, SOCK_RAW, IPPROTO_ICMP));
    if (!m_socket || !m_thirdHost) throw std::runtime_error("responder sockets");
    icmp_filter onlyRequests{~(1u << ICMP_ECHO)};
    ::setsockopt(m_socket.get(), SOL_RAW, ICMP_FILTER, &onlyRequests, sizeof onlyRequests);
    icmp_filter nothing{~0u};
    ::setsockopt(m_thirdHost.get(), SOL_RAW, ICMP_FILTER, &nothing, sizeof nothing);
    sockaddr_in third{};
    third.sin_family = AF_INET;
    ::inet_pton(AF_INET, "127.0.0.2", &third.sin_addr);
    if (::bind(m_thirdHost.get(), reinterpret_cast<sockaddr*>(&third), sizeof third) != 0)
        throw std::runtime_error("responder bind");
    m_thread = std::thread([this] { loop(); });
}

EchoResponder::~EchoResponder() {
    m_stop = true;
    m_thread.join();
}

std::vector<EchoResponder::SeenRequest> EchoResponder::seen() const {
    std::lock_guard lock(m_mutex);
    return m_seen;
}

void EchoResponder::loop() {
    std::size_t next = 0;
    while (!m_stop) {
        pollfd p{m_socket.get(), POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        std::uint8_t buf[1500];
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        const ssize_t n = ::recvfrom(m_socket.get(), buf, sizeof buf, 0,
                                     reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (n < 20) continue;
        const std::size_t header = 4 * (buf[0] & 0x0F);
        if (std::size_t(n) < header + 8 || buf[header] != ICMP_ECHO) continue;
        std::vector<std::uint8_t> request(buf + header, buf + n);
        {
            std::lock_guard lock(m_mutex);
            m_seen.push_back({request});
        }
        const Answer answer = next < m_script.size() ? m_script[next] : Answer::Silent;
        ++next;
        std::vector<std::uint8_t> reply = request;
        reply[0] = ICMP_ECHOREPLY;
        std::vector<std::uint8_t> unreachable = {
            ICMP_DEST_UNREACH, ICMP_HOST_UNREACH, 0, 0, 0, 0, 0, 0};
        unreachable.insert(unreachable.end(), buf, buf + header + 8);
        const auto foreignBurst = [&] {
            std::vector<std::uint8_t> foreign = reply;
            for (int i = 0; i < kForeignBurst; ++i) {
                PutLittleEndian16(&foreign[4], std::uint16_t(GetLittleEndian16(&reply[4]) + 1 + i));
                sendIcmp(m_socket.get(), foreign, from);
            }
        };
        switch (answer) {
            case Answer::Reply:
                sendIcmp(m_socket.get(), reply, from);
                break;
            case Answer::Silent:
                break;
            case Answer::OtherId:
                reply[4] ^= 0xFF;
                sendIcmp(m_socket.get(), reply, from);
                break;
            case Answer::OtherSequence:
                reply[7] ^= 0x80;
                sendIcmp(m_socket.get(), reply, from);
                break;
            case Answer::Unreachable:
                sendIcmp(m_socket.get(), unreachable, from);
                break;
            case Answer::Short:
                sendIcmp(m_socket.get(), {ICMP_ECHOREPLY, 0, 0, 0}, from);
                break;
            case Answer::ThirdHostTwice:
                sendIcmp(m_thirdHost.get(), unreachable, from);
                sendIcmp(m_thirdHost.get(), reply, from);
                break;
            case Answer::NoiseThenReply:
                sendIcmp(m_thirdHost.get(), unreachable, from);
                sendIcmp(m_thirdHost.get(), unreachable, from);
                sendIcmp(m_socket.get(), reply, from);
                break;
            case Answer::OtherHostCopies:
                sendIcmp(m_thirdHost.get(), reply, from);
                sendIcmp(m_thirdHost.get(), reply, from);
                break;
            case Answer::ForeignFlood:
                foreignBurst();
                break;
            case Answer::ForeignThenReply:
                foreignBurst();
                sendIcmp(m_socket.get(), reply, from);
                break;
            case Answer::UnreachableThenReply:
                sendIcmp(m_socket.get(), unreachable, from);
                sendIcmp(m_socket.get(), reply, from);
                break;
        }
    }
}
