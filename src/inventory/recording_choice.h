#pragma once

#include <memory>
#include <string>

#include "inventory/fleet_recorder.h"
#include "inventory/fleet_store.h"

// Where a program records, and whether at all: --database FILE, else $KORVADESK_DATABASE,
// else the default file; --no-record records nothing.
struct RecordingChoice {
    std::string databasePath;  // empty: DefaultFleetStorePath()
    bool noRecord = false;

    // The option's value wins over the environment's; both empty leave the default.
    static RecordingChoice From(const std::string& databaseOption, bool noRecord);
};

inline constexpr char kDatabaseEnvironment[] = "KORVADESK_DATABASE";

// The file a choice names (the default spelled out).
std::string DatabasePathOf(const RecordingChoice& choice);

struct OpenedRecorder {
    std::shared_ptr<FleetRecorder> recorder;  // never null; records nothing when it cannot
    std::string message;                      // to show once; empty when all is well
};

// Opens the store for writing and starts its recorder. A refused or read-only file leaves a
// recorder that records nothing, and the message says why.
OpenedRecorder OpenFleetRecorder(const RecordingChoice& choice, FleetRecorder::Warn warn);

// The store for the commands that only read it (inventory, history, runs).
FleetStore::Opened OpenFleetStoreForReading(const RecordingChoice& choice);
