#include "support/discovery_query.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdint>

#include "app/net_constants.h"
#include "app/unique_fd.h"

std::optional<DeviceInfo> QueryDevice(const std::string& address, std::chrono::milliseconds wait) {
    UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(kDevicePort);
    if (!fd || ::inet_pton(AF_INET, address.c_str(), &to.sin_addr) != 1) return std::nullopt;
    if (::sendto(fd.get(), kDiscoveryRequest, sizeof kDiscoveryRequest, 0,
                 reinterpret_cast<const sockaddr*>(&to), sizeof to) < 0)
        return std::nullopt;
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        pollfd pfd{fd.get(), POLLIN, 0};
        const int ready = ::poll(&pfd, 1, int(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return std::nullopt;
        std::uint8_t buffer[2048];
        sockaddr_in from{};
        socklen_t length = sizeof from;
        const ssize_t got = ::recvfrom(fd.get(), buffer, sizeof buffer, 0,
                                       reinterpret_cast<sockaddr*>(&from), &length);
        // Only the device's own reply counts.
        if (got < 0 || from.sin_addr.s_addr != to.sin_addr.s_addr || from.sin_port != to.sin_port)
            continue;
        return DecodeDeviceInfo(buffer, std::size_t(got));
    }
}

std::optional<DeviceInfo> WaitForDeviceReply(const std::string& address,
                                             std::chrono::milliseconds timeout,
                                             std::chrono::milliseconds every) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        if (auto reply = QueryDevice(address, std::min(every, left))) return reply;
    }
}
