#pragma once

#include <QString>

#include <cstdint>
#include <functional>
#include <string>

#include "verify/verify_transport.h"

struct RolloutParts;

// Who hears of a rollout beyond its dialog (the main window): where verification asks
// from, each device verification saw answer (its MAC, address and version), and the line
// that tells how the rollout ended.
struct RolloutHooks {
    std::function<VerifyEndpoints()> endpoints;
    std::function<void(const std::string& mac, const std::string& address,
                       const std::string& version)>
        verified;
    std::function<void(const QString& line)> ended;
    // Tests: in place of RolloutParts::Real().
    std::function<RolloutParts()> parts;
};

// A device of the Fleet window the rollout may take.
struct RolloutCandidate {
    std::string key;
    std::string productType;
    std::uint32_t address = 0;  // its last address; 0 when not IPv4
    bool outdated = false;
    bool selected = false;
};
