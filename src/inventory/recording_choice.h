#pragma once

#include <memory>
#include <optional>
#include <utility>
#include <string>
#include <vector>

#include "inventory/fleet_recorder.h"
#include "inventory/fleet_store.h"
#include "inventory/store_queue.h"

// Where a program records, and whether at all: --database FILE, else $KORVADESK_DATABASE,
// else the default file; --no-record records nothing.
struct RecordingChoice {
    RecordingChoice(std::string databasePath_ = {}, bool noRecord_ = false)
        : databasePath(std::move(databasePath_)), noRecord(noRecord_) {}

    std::string databasePath;  // empty: DefaultFleetStorePath(); or a PostgreSQL database
    bool noRecord = false;
    std::string site;  // the site a run records as; empty: the host's name
    // What the reads take: one site, or (none) every site.
    std::optional<std::string> readSite;
    // A watcher's writes to a PostgreSQL database wait in a queue on disk while the server
    // is away (DefaultStoreQueuePath of its site).
    bool queueOutages = false;

    // The option's value wins over the environment's; both empty leave the default.
    static RecordingChoice From(const std::string& databaseOption, bool noRecord);
};

inline constexpr char kDatabaseEnvironment[] = "KORVADESK_DATABASE";

// The file a choice names (the default spelled out).
std::string DatabasePathOf(const RecordingChoice& choice);

struct OpenedRecorder {
    std::shared_ptr<FleetRecorder> recorder;  // never null; records nothing when it cannot
    std::string message;                      // to show once; empty when all is well
    bool opened = false;                      // a file was opened (perhaps read-only)
    std::shared_ptr<QueuedFleetStore> queue;  // the store behind the recorder, when queued
};

// Opens the store for writing and starts its recorder. A refused or read-only file leaves a
// recorder that records nothing, and the message says why.
// known (the watcher's): filled with the file's devices, read before the recorder's thread
// has the store; without recording an existing file is then only read, and none is made.
OpenedRecorder OpenFleetRecorder(const RecordingChoice& choice, FleetRecorder::Warn warn,
                                 std::vector<StoredDevice>* known = nullptr);

// The store for the commands that read it (inventory, history, runs) or, forEditing, change
// it (forget, import). Opened as the writers open it: a first look makes the empty file a
// first scan would, an older one is brought up to date. A newer program's file is only read:
// for editing it comes back without a store (the message says why).
FleetStore::Opened OpenFleetStoreForReading(const RecordingChoice& choice,
                                            bool forEditing = false);
