#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/unique_fd.h"
#include "discovery/device_info.h"
#include "discovery/scan_settings.h"
#include "verify/verify_transport.h"

// As a discovery run of these settings sends: the scan interface, and in broadcast mode the
// first 50 local addresses.
VerifyEndpoints VerifyEndpointsFor(const ScanSettings& settings,
                                   const std::vector<std::string>& localInterfaces);

// Verification's own UDP sockets. Each is bound to its local address on a port the system
// picks, never 14902: devices answer to the port a request came from, so neither a discovery
// run that keeps listening on 14902 nor verification takes the other's replies (two
// sockets sharing 14902 would have the system hand each reply to one of them only).
class UdpVerifyTransport final : public VerifyTransport {
public:
    // The sockets, or nullptr with the reason in failure.
    static std::unique_ptr<UdpVerifyTransport> Open(const VerifyEndpoints& endpoints,
                                                    std::string& failure);
    // Open() as an opener.
    static VerifyTransportOpener Opener();

    void ask(std::uint32_t address) override;
    void askBroadcast() override;
    void receive(std::uint32_t waitMs, std::span<const int> wakeFds,
                 std::vector<VerifyReply>& replies) override;
    std::size_t unsent() const override { return m_queued.size(); }

    // The local port of the unicast requests (tests).
    std::uint16_t unicastPort() const;

private:
    UdpVerifyTransport() = default;
    // Sends queued requests, at most a slice; false when the system refused one.
    bool sendSlice();
    void drain(int fd, std::vector<VerifyReply>& replies);

    struct Queued {
        int fd;
        std::uint32_t address;
    };
    UniqueFd m_unicast;
    std::vector<UniqueFd> m_broadcast;
    // Requests not sent yet: a round goes out in slices with the replies taken in between,
    // so that a round to thousands of devices never overruns a receive queue.
    std::deque<Queued> m_queued;
    std::array<std::uint8_t, kMaxReplySize> m_buffer{};
};
