#include "inventory/recording_choice.h"

#include <cstdlib>
#include <utility>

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

OpenedRecorder OpenFleetRecorder(const RecordingChoice& choice, FleetRecorder::Warn warn) {
    OpenedRecorder opened;
    if (choice.noRecord) {
        opened.recorder = std::make_shared<FleetRecorder>(nullptr, std::move(warn));
        return opened;
    }
    FleetStore::Opened store = FleetStore::Open({choice.databasePath, false});
    opened.message = std::move(store.message);
    std::shared_ptr<FleetStore> shared = std::move(store.store);
    opened.recorder = std::make_shared<FleetRecorder>(store.readOnly ? nullptr : shared, std::move(warn));
    return opened;
}

FleetStore::Opened OpenFleetStoreForReading(const RecordingChoice& choice) {
    return FleetStore::Open({choice.databasePath, true});
}
