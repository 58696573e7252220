#pragma once

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

// The changes of several keys that Korvadesk makes to ./setup.ini, each between two states
// of the file: the Batch Upgrade Setting dialog's save, a product type set with its index
// name and deleted again (as the CLI and the Product Type Setting dialog do), the Scan
// Setting dialog's save, and the start-up defaults. For tests that interrupt them (kill -9,
// a full disk) or count how they reach the disk.
struct SettingsSaver {
    const char* name;
    // Puts setup.ini of the current directory in state 0.
    std::function<void()> prepare;
    // Changes the file to that state (0 or 1) as the system does.
    std::function<void(int state)> save;
    // The state the file holds, or std::nullopt when it holds neither whole (a torn save).
    std::function<std::optional<int>()> stateOnDisk;
};

const std::vector<SettingsSaver>& SettingsSavers();

inline void PrintTo(const SettingsSaver& saver, std::ostream* os) {
    *os << saver.name;
}
