#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "app/udp_socket.h"

// How the unicast sweep hands its requests to the system and takes the replies, on the
// sockets the sweep opened. Tests put a layer in between that refuses sends or fails
// receives as a crowded host would.
class SweepTransport {
public:
    virtual ~SweepTransport() = default;

    // Prepares a socket of the sweep (already bound) for this transport.
    virtual void prepare(int fd) = 0;
    // One non-blocking send of the discovery request to address:14901. WouldBlock means
    // "try again later": the socket's send room or the neighbour table is full.
    virtual SendOutcome send(int fd, std::uint32_t address) = 0;
    // One non-blocking receive, as ReceiveDatagram.
    virtual ReceiveOutcome receive(int fd, std::uint8_t* buffer, std::size_t capacity,
                                   ReceivedDatagram& datagram) = 0;
    // How many queued requests the socket's send room holds.
    virtual std::size_t room(int fd) = 0;
    // Requests that the system still holds on these sockets: on a segment, requests to
    // addresses whose neighbour entry is still being resolved.
    virtual std::size_t inFlight(const std::vector<int>& fds) = 0;
};

// The system's sockets: refusals of the neighbour layer are reported to the sender (else
// Linux drops such a request and reports it sent), and what the host reports back about
// a request (a port or host that is unreachable) is taken off the socket, not mistaken
// for a failure of it.
std::shared_ptr<SweepTransport> MakeSystemSweepTransport();
