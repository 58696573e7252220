/*
 * Settles which database a run uses and opens it for recording or for reading. OpenFleetRecorder
 * opens the store, reads the known devices from it if asked, puts a queue in front of it where
 * outages are to be bridged, and gives the result to a FleetRecorder. That order matters, because
 * the store is moved away at each handover and cannot be used here afterwards.
 */
#include "inventory/recording_choice.h"

#include <cstdlib>
#include <filesystem>
#include <utility>

#include "inventory/pg_connection.h"

RecordingChoice RecordingChoice::From(const std::string& databaseOption, bool noRecord) {
    RecordingChoice choice;
    choice.noRecord = noRecord;
    if (!databaseOption.empty()) {
        choice.databasePath = databaseOption;
    } else if (const char* env = std::getenv(kDatabaseEnvironment); env != nullptr && env[0] != '\0') {
        choice.databasePath = env;
    }
    return choice;
}

std::string DatabasePathOf(const RecordingChoice& choice) {
    return choice.databasePath.empty() ? DefaultFleetStorePath() : choice.databasePath;
}

OpenedRecorder OpenFleetRecorder(const RecordingChoice& choice, FleetRecorder::Warn warn,
                                 std::vector<StoredDevice>* known) {
    OpenedRecorder opened;
    std::shared_ptr<FleetStore> shared;
    std::error_code ignored;
    // Without recording, a store is opened only for a caller that wants the known devices, and
    // then only for a PostgreSQL location or a file that exists. The error_code overload returns
    // false on a failed check instead of throwing.
    if (!choice.noRecord ||
        (known != nullptr && (IsPostgresLocation(choice.databasePath) ||
                              std::filesystem::exists(DatabasePathOf(choice), ignored)))) {
        FleetStore::Opened store = FleetStore::Open({choice.databasePath, choice.noRecord, choice.site});
        if (!store.store && store.unreachable && choice.queueOutages && !choice.noRecord) {
            // A watcher started while its server is away: it watches, and what it writes
            // waits in its queue until the server takes it.
            const std::string site = choice.site.empty() ? DefaultSiteName() : choice.site;
            // Captured by value in the opener below, which may run after this function and its
            // choice are gone.
            const StoreOpenOptions again{choice.databasePath, false, site};
            store.store = MakeDeferredFleetStore([again] { return FleetStore::Open(again); }, choice.databasePath, site);
            store.message.clear();
        }
        opened.message = std::move(store.message);
        opened.opened = store.store != nullptr;
        // The watcher starts from its own site's devices.
        if (store.store && known != nullptr) {
            // The scope is narrowed just for this read and then set to the caller's readSite,
            // which later reads through the store use.
            store.store->scopeReads(store.store->site());
            *known = store.store->devices(DeviceFilter{});
            store.store->scopeReads(choice.readSite);
        }
        if (!choice.noRecord && !store.readOnly && store.store && choice.queueOutages &&
            IsPostgresLocation(choice.databasePath)) {
            StoreQueueOptions queue;
            queue.path = DefaultStoreQueuePath(store.store->site());
            queue.say = warn;
            std::string error;
            std::shared_ptr<QueuedFleetStore> queued =
                QueuedFleetStore::Open(std::move(store.store), std::move(queue), &error);
            // When the queue cannot be opened, shared stays null, so the recorder records nothing
            // rather than writing without a queue.
            if (queued) {
                opened.queue = queued;
                shared = std::move(queued);
            } else {
                opened.message += (opened.message.empty() ? "" : " ") + error + "; nothing is recorded.";
            }
        } else if (!choice.noRecord && !store.readOnly) {
            shared = std::move(store.store);
        }
    }
    // shared is null here after a refusal, a read-only open or noRecord. warn can be moved now
    // because the queue took its own copy.
    opened.recorder = std::make_shared<FleetRecorder>(std::move(shared), std::move(warn));
    return opened;
}

FleetStore::Opened OpenFleetStoreForReading(const RecordingChoice& choice, bool forEditing) {
    FleetStore::Opened opened = FleetStore::Open({choice.databasePath, false, choice.site});
    // Only the store is dropped; the message stays for the caller to show.
    if (opened.store && opened.readOnly && forEditing) opened.store.reset();
    if (opened.store) opened.store->scopeReads(choice.readSite);
    return opened;
}
