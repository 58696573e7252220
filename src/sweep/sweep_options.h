#pragma once

#include <cstddef>
#include <memory>
#include <string>

// Discovery's seam to the system, handed through untouched.
class SweepTransport;

// At most this many requests in flight, whatever the neighbour table allows: half a /16.
// A request to a silent address is in flight for about 3 s while the kernel asks for it
// once a second, so the segment sees at most about 32,768 neighbour solicitations a
// second (some 22 Mbit/s of broadcast frames, a fifth of a 100 Mbit/s link) and a /16
// of silent addresses is swept in about 6 s. Only a host whose table was raised to
// 65,536 entries reaches it; half the table stays free for the host's other neighbours.
inline constexpr std::size_t kMaxSweepInFlight = 32768;
// At most this many sending sockets: with a stock net.core.wmem_max (212,992 bytes) a
// socket holds 512 queued requests, so 64 hold kMaxSweepInFlight.
inline constexpr std::size_t kMaxSweepSockets = 64;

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
    // ARP requests a second of the neighbour sweep's first phase; 0: the default rate,
    // negative: no ARP phase (every address gets its request).
    int arpRate = 0;
    // The probe helper that asks the segment; empty: the one beside the running program.
    std::string arpHelperPath;
    // null: the system's sockets.
    std::shared_ptr<SweepTransport> transport;
    // Requests go out from a port the system picks rather than 14902: devices answer to
    // the port a request came from, so a run beside the window's Scan (which keeps
    // listening on 14902) takes none of its replies and loses none of its own.
    bool portOfItsOwn = false;
};

// Half the host's neighbour table, at most kMaxSweepInFlight: every request to an address
// not yet resolved holds an entry for about 3 s, and a full table refuses sends and
// evicts other hosts' entries.
std::size_t DefaultSweepInFlightLimit();

// Enough sockets that their send room (roomPerSocket requests each) holds the limit of
// requests in flight; at least 1, at most kMaxSweepSockets.
std::size_t SweepSocketsFor(std::size_t inFlightLimit, std::size_t roomPerSocket);
