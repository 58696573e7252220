#include "discovery/scan_settings_store.h"

#include "app/profile_edit.h"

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
    // One read of the file: one save's values, never half of two.
    const ProfileSection stored = m_file.readSection(kSection);
    ScanSettingSection section;
    section.broadcast = stored.readInt(kBroadcastKey, kMissingMode);
    section.unicast = stored.readInt(kUnicastKey, kMissingMode);
    section.StartIP = stored.readString(kStartKey, kMissing, kTextCapacity);
    section.EndIP = stored.readString(kEndKey, kMissing, kTextCapacity);
    section.LOCALIP_INTERFACE = stored.readString(kInterfaceKey, kMissing, kTextCapacity);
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
    // The section reaches the disk whole, or not at all.
    ProfileEdit edit(m_file);
    m_file.removeSection(kSection);
    m_file.writeString(kSection, kBroadcastKey, std::to_string(settings.broadcast));
    m_file.writeString(kSection, kUnicastKey, std::to_string(settings.unicast));
    m_file.writeString(kSection, kStartKey,
                       settings.StartIP.empty() ? kEmptyAddress : settings.StartIP);
    m_file.writeString(kSection, kEndKey, settings.EndIP.empty() ? kEmptyAddress : settings.EndIP);
    m_file.writeString(kSection, kInterfaceKey, settings.LOCALIP_INTERFACE);
    edit.commit();
}
