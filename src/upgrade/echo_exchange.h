#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <functional>

#include "probe/icmp_echo.h"

class EchoSocket;

inline constexpr int kEchoIoTimeoutMs = 1000;       // the send time-out and each request's wait
inline constexpr int kEchoPauseAfterReplyMs = 100;  // after a reply, before the next request
// The receive lengths are those of a raw socket, whose datagrams carry an IPv4 header.
inline constexpr long kIpv4HeaderSize = 20;

enum class EchoStatus { Ok, TimedOut, Failed };

// One step of an echo exchange, in the order they happen. Each request gives Sent; a
// request that went out gives Received (the first receive of its wait), at most one
// PassedOver, then WaitEnded. A Sent or WaitEnded that Failed ends the exchange.
struct EchoEvent {
    enum class Kind { Sent, Received, PassedOver, WaitEnded };
    Kind kind = Kind::Sent;
    std::uint16_t sequence = 0;  // Sent: the request's sequence number
    // Sent: the bytes sent, or -1. Received: the bytes received as a raw socket would have
    // them (the datagram socket's count plus an IPv4 header), or -1.
    long result = 0;
    EchoStatus status = EchoStatus::Ok;  // Sent and WaitEnded; WaitEnded Ok: a reply to us
    // Received: the sender of the last datagram of the exchange (a failed receive keeps it).
    in_addr source{};
    std::uint32_t fromLength = 0;      // Received: the length of the sender's address
    EchoReplyExamination examination;  // PassedOver: the first datagram from the target
                                       // in this wait that was not a reply to us
};

using EchoEventHandler = std::function<void(const EchoEvent&)>;

// Whether an address may be probed: IPv4 unicast only (no 0.0.0.0/8, no multicast, no
// 240.0.0.0/4, no limited broadcast).
bool IsEchoTarget(in_addr address);

// Sends count echo requests to destination, one after the other, each waiting up to
// kEchoIoTimeoutMs for its reply. A reply counts only when it comes from the destination
// with the socket's identifier and the sequence number of a request sent; every other
// datagram is passed over until the wait ends. Reports each step to onEvent.
void RunEchoExchange(const EchoSocket& socket, const sockaddr_in& destination, int count,
                     const EchoEventHandler& onEvent);
