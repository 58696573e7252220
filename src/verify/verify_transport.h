#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

// A discovery reply to a verification request, as verification reads it.
struct VerifyReply {
    std::uint32_t source = 0;  // host number
    std::string mac;
    std::string version;
    // The device's up time in seconds; none when its reply carries none (or a negative one).
    std::optional<std::uint32_t> upTime;
};

// Where verification's requests leave from.
struct VerifyEndpoints {
    // The scan interface: the local address of the unicast requests; empty: any.
    std::string unicastFrom;
    // The scan mode is broadcast: broadcast requests leave from each of these addresses
    // (from any address when there is none).
    bool broadcast = false;
    std::vector<std::string> broadcastFrom;
};

// How verification asks devices and takes their replies. Tests put a scripted device here.
class VerifyTransport {
public:
    virtual ~VerifyTransport() = default;
    // "GETALL" to port 14901 of address (a host number).
    virtual void ask(std::uint32_t address) = 0;
    // "GETALL" to the broadcast address, from each local address of the broadcast mode.
    virtual void askBroadcast() = 0;
    // Waits up to waitMs for replies, or until one of wakeFds is readable, and appends
    // every reply that has come.
    virtual void receive(std::uint32_t waitMs, std::span<const int> wakeFds,
                         std::vector<VerifyReply>& replies) = 0;
    // Requests asked for and not sent yet (a transport may send them while it receives).
    virtual std::size_t unsent() const { return 0; }
};

// Opens a transport from those endpoints; nullptr with the reason in failure when it cannot.
using VerifyTransportOpener =
    std::function<std::shared_ptr<VerifyTransport>(const VerifyEndpoints&, std::string& failure)>;
