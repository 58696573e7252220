#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/message_box_service.h"
#include "app/profile_file.h"
#include "inventory/fleet_rows.h"
#include "inventory/recording_choice.h"
#include "sweep/sweep_options.h"

struct FleetLiveRefreshOptions {
    RecordingChoice choice;
    // Scan Setting, the ARP pace and the product types' SwVer, read again every round.
    ProfileFile setup = ProfileFile::SetupIni();
    std::chrono::milliseconds every{30000};
    FleetWords words;
    // Broadcast: the addresses to send from; empty: the host's own, listed when a watch starts.
    std::function<std::vector<std::string>()> localInterfaces;
    // arpRate 0: the settings file's. The requests always leave from a port of their own.
    SweepOptions sweep;
};

// One round of the live view: the store's devices as rows, once the round's replies and
// offline calls are written.
struct FleetRefreshRound {
    std::shared_ptr<const FleetRows> rows;
    std::uint64_t round = 0;
};

// The watcher's rounds for a window that lists the fleet: a watch with the scan settings of
// the settings file on a thread of its own, recorded into the store as the command line's
// watch records (presence, changes, offline after the watcher's rounds, a watch run), and
// after each round the store's devices read back as rows. A change of the scan settings
// starts the watch again with them. No Qt: the window hands the calls on to its thread.
class FleetLiveRefresh {
public:
    struct Callbacks {
        // After each round; on the refresh's thread.
        std::function<void(FleetRefreshRound)> round;
        // Something the operator should read once (a store refused, a write that failed);
        // on the refresh's or the recorder's thread.
        std::function<void(const std::string&)> message;
        // Discovery could not start or failed (its message box was shown): the refresh has
        // ended; on the refresh's thread.
        std::function<void()> failed;
    };

    FleetLiveRefresh(FleetLiveRefreshOptions options, Callbacks callbacks,
                     std::shared_ptr<MessageBoxService> messageBoxes);
    // Stops, waits for the thread a short while and lets it go after that: it owns all it
    // uses and ends by itself.
    ~FleetLiveRefresh();
    FleetLiveRefresh(const FleetLiveRefresh&) = delete;
    FleetLiveRefresh& operator=(const FleetLiveRefresh&) = delete;

    // Asks the thread to end (within about 50 ms and the listener's stop); returns at once.
    void stop();
    // Whether the thread ended within limit.
    bool waitFinished(std::chrono::milliseconds limit) const;

    // How long the destructor waits before it lets the thread go.
    static constexpr std::chrono::milliseconds kJoinLimit{2000};

private:
    struct State;
    std::shared_ptr<State> m_state;
};
