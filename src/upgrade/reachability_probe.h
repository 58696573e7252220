#pragma once

#include <cstdio>
#include <string>

// Whether a device answers before it is touched. The real one sends ICMP echo
// (PingReachabilityProbe); tests of the upgrade, batch and reset code give a fake.
class ReachabilityProbe {
public:
    virtual ~ReachabilityProbe() = default;

    // Probes target with count requests, writing the commentary to log (nullptr: none).
    // True when the last attempt got a valid reply.
    virtual bool isReachable(const std::string& target, int count, std::FILE* log) = 0;
};
