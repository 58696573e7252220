#include "discovery/scan_settings_store.h"

#include "app/profile_file_lock.h"

namespace {

constexpr const char* kBroadcastKey = "broadcast";
constexpr const char* kUnicastKey = "unicast";
constexpr const char* kStartKey = "StartIP";
constexpr const char* kEndKey = "EndIP";
constexpr const char* kInterfaceKey = "LOCALIP_INTERFACE";
constexpr const char* kEmptyAddress = "0.0.0.0";
constexpr int kMissingMode = -1;

}  // namespace

ScanSettingSection ScanSettingsStore::readSection() const {
    // One save's values, never half of two.
    ProfileFileLock lock(m_file);
    ScanSettingSection section;
    section.broadcast = m_file.readInt(kSection, kBroadcastKey, kMissingMode);
    section.unicast = m_file.readInt(kSection, kUnicastKey, kMissingMode);
    section.StartIP = m_file.readString(kSection, kStartKey, kMissing, kTextCapacity);
    section.EndIP = m_file.readString(kSection, kEndKey, kMissing, kTextCapacity);
    section.LOCALIP_INTERFACE = m_file.readString(kSection, kInterfaceKey, kMissing, kTextCapacity);
    return section;
}

ScanSettings ScanSettingsStore::load(const ScanSettings& current) const {
    const ScanSettingSection section = readSection();
    ScanSettings settings = current;
    if (section.broadcast == 1) {
        settings.broadcast = 1;
        settings.unicast = 0;
    }
    if (section.unicast == 1) {
        settings.unicast = 1;
        settings.broadcast = 0;
    }
    settings.StartIP = section.StartIP;
    settings.EndIP = section.EndIP;
    settings.LOCALIP_INTERFACE = section.LOCALIP_INTERFACE;
    return settings;
}

void ScanSettingsStore::save(const ScanSettings& settings) {
    ProfileFileLock lock(m_file);
    m_file.removeSection(kSection);
    m_file.writeString(kSection, kBroadcastKey, std::to_string(settings.broadcast));
    m_file.writeString(kSection, kUnicastKey, std::to_string(settings.unicast));
    m_file.writeString(kSection, kStartKey,
                       settings.StartIP.empty() ? kEmptyAddress : settings.StartIP);
    m_file.writeString(kSection, kEndKey, settings.EndIP.empty() ? kEmptyAddress : settings.EndIP);
    m_file.writeString(kSection, kInterfaceKey, settings.LOCALIP_INTERFACE);
}
