#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "discovery/device_info.h"
#include "inventory/device_inventory.h"
#include "watch/fleet_event.h"

inline constexpr unsigned kDefaultOfflineAfterRounds = 3;
inline constexpr std::chrono::seconds kDefaultForgetAfter{24 * 60 * 60};

struct FleetWatchOptions {
    // Rounds in a row without a reply after which an online device is offline.
    unsigned offlineAfterRounds = kDefaultOfflineAfterRounds;
    // An offline device silent this long is forgotten (it leaves the list and the
    // metrics; a device of the inventory goes back to what the inventory says).
    std::chrono::seconds forgetAfter = kDefaultForgetAfter;
};

// One device as the watch knows it.
struct WatchedDevice {
    DeviceInfo device;  // its last reply; what the inventory lists until it answers
    bool answered = false;
    bool online = false;
    bool expected = false;  // listed in the inventory
    std::uint64_t lastSeenRound = 0;
    std::chrono::steady_clock::time_point lastSeen{};
    unsigned missedRounds = 0;
    bool seenThisRound = false;
    bool missingReported = false;
    // Taken from the store, not yet answered in this watch: an unlisted one is reported
    // unexpected at its first answer all the same.
    bool seeded = false;
    // A reply from another address this round, taken at the round's end only when the
    // known address stayed silent: while both answer, the device stays where it was.
    std::optional<DeviceInfo> otherAddressReply;
    std::chrono::steady_clock::time_point otherAddressSeen{};

    bool missing() const { return expected && !online; }
};

// The rounds of a watch and the events between them, with the time handed in (so that
// a test drives it with a clock of its own). Devices are keyed by MAC address, a device
// that sends none by its IP address. The caller feeds each round:
//   beginRound(now); observe(reply, now)...; endRound(now, summary)
// and gets every event as it happens. Not thread-safe: one owner, or its lock.
class FleetWatch {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    explicit FleetWatch(FleetWatchOptions options = {},
                        std::optional<DeviceInventory> inventory = std::nullopt);

    // A device known from before this watch (the fleet store), before the first round: it
    // does not appear again when it answers. `online`: it was online when last seen, at
    // `lastSeen`; `missedRounds`: rounds that count as missed already (offline-after - 1
    // makes it offline at the end of the first round that it leaves unanswered).
    void seed(const DeviceInfo& device, bool online, TimePoint lastSeen, unsigned missedRounds);

    // The next round begins: its requests are about to go out.
    void beginRound(TimePoint now);
    // A reply of the current round, ip_address filled in.
    std::vector<FleetEvent> observe(const DeviceInfo& reply, TimePoint now);
    // The current round is over. `summary` brings the round's requests and duration;
    // the counts and the replies are filled in here. Ends with the Round event.
    std::vector<FleetEvent> endRound(TimePoint now, RoundSummary summary);

    std::uint64_t round() const { return m_round; }
    bool hasInventory() const { return m_hasInventory; }
    const FleetWatchOptions& options() const { return m_options; }
    // Every device known now, by key (MAC address, or "ip:" and the address).
    const std::map<std::string, WatchedDevice>& devices() const { return m_devices; }
    // The counts as a Round event has them, for now.
    RoundSummary counts() const;

    // The key of a reply: its MAC address, or "ip:" and its address when it sent none.
    static std::string keyOf(const DeviceInfo& device);

private:
    FleetEvent event(FleetEventType type, const WatchedDevice& watched) const;
    void compare(const WatchedDevice& watched, const DeviceInfo& reply, FleetEvent& changed) const;

    FleetWatchOptions m_options;
    std::optional<DeviceInventory> m_inventory;
    bool m_hasInventory = false;
    std::map<std::string, WatchedDevice> m_devices;
    std::uint64_t m_round = 0;
    std::uint64_t m_repliesThisRound = 0;

    void take(WatchedDevice& watched, const DeviceInfo& reply, TimePoint now,
              std::vector<FleetEvent>& events);
};
