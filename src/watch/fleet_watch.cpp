/*
 * Keeps what is known of each device and turns replies and silence into fleet events. A round is
 * beginRound, then observe for each reply, then endRound, which counts the silent devices, reports
 * offline and missing ones, forgets old ones and closes with the Round event. Inventory devices
 * are entered by the constructor and remembered ones by seed. Both observe and endRound accept a
 * reply through take, the one place where a device comes online. The code takes no lock, so calls
 * must not overlap.
 */
#include "watch/fleet_watch.h"

#include <utility>

#include "app/whole_number.h"

namespace {

// The up time as the decoder writes it (signed decimal); std::nullopt for anything else.
std::optional<long long> UpTimeSeconds(const DeviceInfo& device) {
    return ParseWholeNumber(FieldView(device.up_time));
}

template <std::size_t N>
void CompareField(const char* name, const char (&before)[N], const char (&after)[N],
                  std::vector<FieldChange>& changes) {
    // Compares the text that FieldView reads from the arrays, not their raw bytes.
    if (FieldView(before) != FieldView(after))
        changes.push_back({name, FieldText(before), FieldText(after)});
}

}  // namespace

FleetWatch::FleetWatch(FleetWatchOptions options, std::optional<DeviceInventory> inventory)
    : m_options(options),
      m_inventory(std::move(inventory)),
      m_hasInventory(m_inventory.has_value()) {
    if (m_options.offlineAfterRounds == 0) m_options.offlineAfterRounds = 1;
    if (!m_inventory) return;
    for (const DeviceInfo& listed : m_inventory->devices()) {
        // Keyed by the MAC alone so that endRound can look the key up in the inventory again. The
        // entry starts as not answered, so its first reply makes it Appeared.
        WatchedDevice& watched = m_devices[FieldText(listed.mac_address)];
        watched.device = listed;
        watched.expected = true;
    }
}

// The prefix keeps address keys apart from MAC keys. A device without a MAC that changes its
// address counts as another device.
std::string FleetWatch::keyOf(const DeviceInfo& device) {
    const std::string mac = FieldText(device.mac_address);
    return mac.empty() ? "ip:" + FieldText(device.ip_address) : mac;
}

// Copies the device and lastSeenRound as they are at the call, so callers choose the moment with
// care.
FleetEvent FleetWatch::event(FleetEventType type, const WatchedDevice& watched) const {
    FleetEvent e;
    e.type = type;
    e.round = m_round;
    e.device = watched.device;
    e.lastSeenRound = watched.lastSeenRound;
    if (m_hasInventory) e.expected = watched.expected;
    return e;
}

void FleetWatch::compare(const WatchedDevice& watched, const DeviceInfo& reply,
                         FleetEvent& changed) const {
    const DeviceInfo& before = watched.device;
    CompareField("ip_address", before.ip_address, reply.ip_address, changed.changes);
    CompareField("sw_version", before.sw_version, reply.sw_version, changed.changes);
    CompareField("product_type", before.product_type, reply.product_type, changed.changes);
    // Up time only counts when it goes backwards: the device started again.
    const auto oldUp = UpTimeSeconds(before);
    const auto newUp = UpTimeSeconds(reply);
    // Both up times must be readable. From 5000 to 40 is a restart; from 5000 to 5030 is no change
    // at all.
    if (oldUp && newUp && *newUp < *oldUp) {
        changed.changes.push_back({"up_time", FieldText(before.up_time), FieldText(reply.up_time)});
        changed.rebooted = true;
    }
}

void FleetWatch::seed(const DeviceInfo& device, bool online, TimePoint lastSeen,
                      unsigned missedRounds) {
    WatchedDevice& watched = m_devices[keyOf(device)];
    watched.device = device;
    watched.answered = true;
    watched.online = online;
    watched.lastSeen = lastSeen;
    // An online device carries its misses on: seeded with 1 and a limit of 3, it goes offline
    // after two more silent rounds.
    watched.missedRounds = online ? missedRounds : 0;
    // Makes the first reply count as a new arrival in take, so an unlisted device is reported as
    // Unexpected even when it was seeded online.
    watched.seeded = true;
}

void FleetWatch::beginRound(TimePoint) {
    ++m_round;
    m_repliesThisRound = 0;
    for (auto& [key, watched] : m_devices) watched.seenThisRound = false;
}

std::vector<FleetEvent> FleetWatch::observe(const DeviceInfo& reply, TimePoint now) {
    std::vector<FleetEvent> events;
    // Counts each reply, including repeats and those from another address that are set aside
    // below.
    ++m_repliesThisRound;
    const std::string key = keyOf(reply);
    auto found = m_devices.find(key);
    if (found == m_devices.end()) found = m_devices.emplace(key, WatchedDevice{}).first;
    WatchedDevice& watched = found->second;

    if (watched.answered && FieldView(watched.device.ip_address) != FieldView(reply.ip_address)) {
        // The same MAC from another address: the known address wins within a round (two
        // devices that share a MAC do not swap every round); the move is taken at the
        // round's end when the known address did not answer.
        if (!watched.seenThisRound && !watched.otherAddressReply) {
            watched.otherAddressReply = reply;
            watched.otherAddressSeen = now;
        }
        return events;
    }
    take(watched, reply, now, events);
    return events;
}

void FleetWatch::take(WatchedDevice& watched, const DeviceInfo& reply, TimePoint now,
                      std::vector<FleetEvent>& events) {
    // A reply that is taken settles the round for this device, so one set aside from another
    // address is dropped.
    watched.otherAddressReply.reset();
    if (!watched.answered) {
        watched.device = reply;
        events.push_back(event(FleetEventType::Appeared, watched));
    } else {
        const bool back = !watched.online;
        // Built before lastSeenRound is updated below, so Changed and Back tell when the device
        // was seen before this reply: last seen in round 4 and back in round 9, they carry 4.
        FleetEvent changed = event(FleetEventType::Changed, watched);
        compare(watched, reply, changed);
        watched.device = reply;
        if (back) events.push_back(event(FleetEventType::Back, watched));
        if (!changed.changes.empty()) {
            changed.device = reply;
            events.push_back(std::move(changed));
        }
    }
    // Must be read before online and seeded are overwritten. Unexpected itself is added after the
    // update and carries the current round.
    const bool newlyHere = !watched.online || watched.seeded;
    watched.seeded = false;
    watched.answered = true;
    watched.online = true;
    watched.missingReported = false;
    watched.seenThisRound = true;
    watched.missedRounds = 0;
    watched.lastSeenRound = m_round;
    watched.lastSeen = now;
    if (newlyHere && m_hasInventory && !watched.expected)
        events.push_back(event(FleetEventType::Unexpected, watched));
}

std::vector<FleetEvent> FleetWatch::endRound(TimePoint now, RoundSummary summary) {
    std::vector<FleetEvent> events;
    // Runs before the misses are counted: take marks the moved device as seen, so it is not
    // counted as silent under its old address.
    for (auto& [key, watched] : m_devices)
        if (watched.otherAddressReply && !watched.seenThisRound) {
            // A copy, because take resets otherAddressReply while it still uses the reply.
            const DeviceInfo moved = *watched.otherAddressReply;
            take(watched, moved, watched.otherAddressSeen, events);
        }
    for (auto it = m_devices.begin(); it != m_devices.end();) {
        WatchedDevice& watched = it->second;
        // The counter rises only for an online device that stayed silent. With a limit of 3, the
        // third silent round in a row takes it offline.
        if (watched.online && !watched.seenThisRound &&
            ++watched.missedRounds >= m_options.offlineAfterRounds) {
            watched.online = false;
            FleetEvent offline = event(FleetEventType::Offline, watched);
            offline.roundsMissed = watched.missedRounds;
            events.push_back(std::move(offline));
        }
        // Looked at after the offline step, so a listed device that goes offline gives Offline and
        // then Missing in the same round.
        if (watched.missing() && !watched.missingReported) {
            watched.missingReported = true;
            events.push_back(event(FleetEventType::Missing, watched));
        }
        if (watched.answered && !watched.online && now - watched.lastSeen > m_options.forgetAfter) {
            if (!watched.expected) {
                it = m_devices.erase(it);
                // erase has already returned the next entry, so the increment at the loop's end
                // must be skipped.
                continue;
            }
            const std::string mac = it->first;
            // A listed device is not erased but put back to its inventory record. Its next reply
            // is Appeared again, and Missing is not repeated because it was reported before. The
            // lookup relies on expected being set only for keys taken from the inventory.
            WatchedDevice listed;
            listed.device = *m_inventory->find(mac);
            listed.expected = true;
            listed.missingReported = true;
            watched = listed;
        }
        ++it;
    }
    FleetEvent round;
    round.type = FleetEventType::Round;
    round.round = m_round;
    // Tallied after the loop, so forgotten devices are no longer in it. Requests and duration come
    // from the caller; replies are the watch's own count, whatever summary holds.
    round.summary = counts();
    round.summary.requests = summary.requests;
    round.summary.durationSeconds = summary.durationSeconds;
    round.summary.replies = m_repliesThisRound;
    events.push_back(std::move(round));
    return events;
}

RoundSummary FleetWatch::counts() const {
    RoundSummary counts;
    for (const auto& [key, watched] : m_devices) {
        // The tests are independent, so one device can add to two counts: offline and missing, or
        // online and unexpected.
        if (watched.online) ++counts.online;
        if (watched.answered && !watched.online) ++counts.offline;
        if (watched.missing()) ++counts.missing;
        if (m_hasInventory && watched.online && !watched.expected) ++counts.unexpected;
    }
    counts.replies = m_repliesThisRound;
    return counts;
}
