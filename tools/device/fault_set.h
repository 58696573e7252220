#pragma once

#include <cstdint>
#include <string>

namespace kvdevice {

// Ways a device can misbehave on purpose, for tests of the host side.
enum class Fault : std::uint32_t {
    NoReply = 1u << 0,           // "no-reply": discovery requests are ignored
    OtherPort = 1u << 1,         // "other-port": the reply leaves from another source port
    TruncatedElement = 1u << 2,  // "truncated-element": the last element claims more than remains
    OverlongLength = 1u << 3,    // "overlong-length": an element claims 65535 bytes
    TwentyElements = 1u << 4,    // "twenty-elements": the reply holds 20 elements
    Empty = 1u << 5,             // "empty": the reply is an empty datagram
    FirstMac = 1u << 6,          // "first-mac": the first element is type 6, length 6
    Oversize = 1u << 7,          // "oversize": the reply is larger than 1024 bytes
    Twice = 1u << 8,             // "twice": every request is answered twice
    AcceptClose = 1u << 9,       // "accept-close": upgrade connections are closed at once
    Refuse = 1u << 10,           // "refuse": no upgrade listener at all
    Late = 1u << 11,             // "late": discovery is answered after a delay
    // Upgrade mode only:
    StaysOld = 1u << 12,      // "stays-old": fetches, reboots, comes back on the old version
    NeverBack = 1u << 13,     // "never-back": fetches, reboots and stays silent for good
    OtherVersion = 1u << 14,  // "other-version": comes back on a version no one sent it
    SlowFetch = 1u << 15,     // "slow-fetch": downloads at the slow-fetch rate
    // "reboots-twice": after its download comes back on the old version for the reboot
    // time, then reboots once more and comes back on the new one
    RebootsTwice = 1u << 16,
};

// A set of faults; empty for a well-behaved device.
class FaultSet {
public:
    bool has(Fault fault) const { return (m_bits & std::uint32_t(fault)) != 0; }
    void add(Fault fault) { m_bits |= std::uint32_t(fault); }
    void add(FaultSet other) { m_bits |= other.m_bits; }
    void clear() { m_bits = 0; }
    bool empty() const { return m_bits == 0; }

    // Adds the faults named in a comma-separated list; "none" clears the set.
    // Throws std::invalid_argument on an unknown name.
    void addNames(const std::string& names);

    // The accepted names, comma-separated, for usage texts.
    static std::string allNames();

private:
    std::uint32_t m_bits = 0;
};

}  // namespace kvdevice
