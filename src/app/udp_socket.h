#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "app/unique_fd.h"

// Small helpers over POSIX UDP sockets (discovery, the reset requests). Addresses are
// host numbers.

// A UDP/IPv4 socket (close-on-exec); invalid on failure.
UniqueFd OpenUdpSocket();
bool SetAddressReuse(int fd);
bool SetBroadcastPermission(int fd);
bool BindUdp(int fd, std::uint32_t address, std::uint16_t port);

// Replies to a sweep arrive faster than they are handled: a default-sized receive
// queue overflows and drops them. Asks for `bytes` (beyond the system's cap where the
// process may) and returns what the socket got.
int RaiseReceiveBuffer(int fd, int bytes);

inline constexpr int kDiscoveryReceiveBuffer = 8 * 1024 * 1024;

enum class ReceiveOutcome {
    Datagram,  // a datagram that fit the buffer
    Empty,     // nothing queued
    Oversize,  // a datagram longer than the buffer: dropped, the socket is fine
    Failed,    // an error of the socket itself
};

struct ReceivedDatagram {
    std::size_t length = 0;
    std::uint32_t sourceAddress = 0;
    std::uint16_t sourcePort = 0;
};

// One non-blocking receive into buffer[0, capacity).
ReceiveOutcome ReceiveDatagram(int fd, std::uint8_t* buffer, std::size_t capacity,
                               ReceivedDatagram& datagram);

enum class SendOutcome {
    Sent,
    WouldBlock,  // the send queue is full (or the neighbour table): worth a retry later
    Failed,
};

// One non-blocking send of data to address:port.
SendOutcome SendDatagram(int fd, const void* data, std::size_t length, std::uint32_t address,
                         std::uint16_t port);
