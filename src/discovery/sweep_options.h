#pragma once

#include <cstddef>
#include <memory>

#include "discovery/sweep_transport.h"

// At most this many requests in flight, whatever the neighbour table allows. A request
// to a silent address is in flight for about 3 s, so this sweeps a /16 of silent
// addresses in about 50 s; more would raise the rate of neighbour solicitations, which
// every host on the segment receives, for little gain to the operator.
inline constexpr std::size_t kMaxSweepInFlight = 4096;
// At most this many sending sockets: with a stock net.core.wmem_max (212,992 bytes) a
// socket holds 512 queued requests, so 8 hold kMaxSweepInFlight.
inline constexpr std::size_t kMaxSweepSockets = 8;

// How a unicast sweep uses the host; the defaults are for the application. Benchmarks
// and tests set them to measure or to stand in for another host.
struct SweepOptions {
    // Requests in flight at most; 0: half the host's neighbour table, at most
    // kMaxSweepInFlight.
    std::size_t inFlightLimit = 0;
    // Sending sockets; 0: as many as the in-flight limit needs room for, at most
    // kMaxSweepSockets.
    std::size_t sockets = 0;
    // Send room asked for each socket; 0: the most allowed without privilege.
    int sendBufferBytes = 0;
    // null: the system's sockets.
    std::shared_ptr<SweepTransport> transport;
};

// Half the host's neighbour table, at most kMaxSweepInFlight: every request to an address
// not yet resolved holds an entry for about 3 s, and a full table refuses sends and
// evicts other hosts' entries.
std::size_t DefaultSweepInFlightLimit();

// Enough sockets that their send room (roomPerSocket requests each) holds the limit of
// requests in flight; at least 1, at most kMaxSweepSockets.
std::size_t SweepSocketsFor(std::size_t inFlightLimit, std::size_t roomPerSocket);
