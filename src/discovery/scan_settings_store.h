#pragma once

#include <string>
#include <utility>

#include "app/profile_file.h"
#include "discovery/scan_settings.h"

// The "Scan Setting" section exactly as read: -1 for a missing mode key, "error"
// for a missing text, each text cut to 31 characters.
struct ScanSettingSection {
    int broadcast = -1;
    int unicast = -1;
    std::string StartIP;
    std::string EndIP;
    std::string LOCALIP_INTERFACE;
};

// Reads and writes the "Scan Setting" section of a settings file.
class ScanSettingsStore {
public:
    static constexpr const char* kSection = "Scan Setting";
    static constexpr const char* kMissing = "error";
    static constexpr std::size_t kTextCapacity = 32;  // 31 characters

    explicit ScanSettingsStore(ProfileFile file) : m_file(std::move(file)) {}

    ScanSettingSection readSection() const;

    // The main window's start-up reading over its current values: a mode key equal to
    // 1 sets its flag and clears the other ("unicast" is applied second, so it wins);
    // the three texts are taken as read. Nothing is validated.
    ScanSettings load(const ScanSettings& current) const;

    // Removes the section, then writes broadcast, unicast, StartIP, EndIP and
    // LOCALIP_INTERFACE in this order; an empty start or end text is written "0.0.0.0".
    // A file that cannot be written is not reported.
    void save(const ScanSettings& settings);

private:
    ProfileFile m_file;
};
