#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "discovery/device_info.h"

// What a watch of the fleet reports, each once when it happens.
enum class FleetEventType {
    Appeared,    // a device answered for the first time (or after it was forgotten)
    Changed,     // a device answered with other values than before (FleetEvent::changes)
    Offline,     // a device left unanswered offline-after rounds in a row
    Back,        // an offline device answered again
    Missing,     // a device of the inventory is not online (never seen yet, or gone offline)
    Unexpected,  // a device that the inventory does not list came online
    Round,       // a round ended (FleetEvent::summary)
};

// "appeared", "changed", "offline", "back", "missing", "unexpected", "round".
const char* FleetEventName(FleetEventType type);

// One value of a device that changed between two replies, as DeviceInfo names the field.
struct FieldChange {
    std::string field;
    std::string before;
    std::string after;
};

// The tally of one round.
struct RoundSummary {
    std::uint64_t requests = 0;  // requests sent in the round
    std::uint64_t replies = 0;   // replies taken in the round
    double durationSeconds = 0;  // from its first request to its last request or reply
    std::size_t online = 0;
    std::size_t offline = 0;     // answered once, not online now
    std::size_t missing = 0;     // listed in the inventory, not online
    std::size_t unexpected = 0;  // online, not listed in the inventory
};

struct FleetEvent {
    FleetEventType type = FleetEventType::Appeared;
    std::uint64_t round = 0;
    // The device as it answered last; for Missing, as the last reply or the inventory has it.
    DeviceInfo device;
    std::vector<FieldChange> changes;  // Changed
    bool rebooted = false;             // Changed: its up time went backwards
    std::uint64_t roundsMissed = 0;    // Offline
    std::uint64_t lastSeenRound = 0;   // Offline, Back, Missing (0: never seen)
    std::optional<bool> expected;      // device events, when there is an inventory
    RoundSummary summary;              // Round
};
