#include "support/settings_savers.h"

#include <array>
#include <cstdint>

#include "app/profile_edit.h"
#include "app/profile_file.h"
#include "batch/batch_setting_form.h"
#include "batch/batch_settings.h"
#include "discovery/scan_settings_store.h"
#include "upgrade/product_type_table.h"

namespace {

// Keys and values of a section exactly as stored, for the comparison of whole sections.
using Keys = std::vector<std::pair<std::string, std::string>>;

bool SectionIs(const ProfileFile& file, const std::string& section, const Keys& keys) {
    const ProfileSection stored = file.readSection(section);
    for (const auto& [key, value] : keys)
        if (stored.value(key) != value) return false;
    return true;
}

// Every value differs between the two states, and state 1 is longer (for the full disk).
const std::array<BatchSettingForm::Input, 2> kBatchInputs{{
    {BatchSettingForm::kScanResult, Octets{10, 0, 0, 1}, Octets{10, 0, 0, 9}, "2", "1", "3", "20"},
    {BatchSettingForm::kSpecifiedRange, Octets{100, 100, 100, 101}, Octets{100, 100, 100, 199},
     "0004", "00005", "00007", "000090"},
}};

Keys BatchKeys(int state) {
    const BatchSettingForm::Input& in = kBatchInputs[state];
    const auto address = [](const Octets& o) { return OctetsToAddress(o[0], o[1], o[2], o[3]); };
    return {{kBatchUpgradeModeKey, std::to_string(in.choice)},
            {kBatchStartIpKey, address(in.start)},
            {kBatchEndIpKey, address(in.end)},
            {kBatchPingCountKey, in.pingCount},
            {kBatchGetVersionKey, "0"},
            {kBatchPingTimeOutKey, in.timeout},
            {kBatchIsUpgradeKey, "1"},
            {kBatchMaxDownloadNumKey, in.maxDownloadNum},
            {kBatchWaitTimeKey, in.downloadInterval}};
}

std::optional<int> BatchDialogState() {
    const ProfileFile file = ProfileFile::SetupIni().snapshot();
    for (int state : {0, 1})
        if (SectionIs(file, kBatchSection, BatchKeys(state))) return state;
    return std::nullopt;
}

const std::vector<std::string> kOtherTypes{"A1", "B2"};
constexpr char kSetType[] = "X1";

// korvadesk-cli product-type set: the entry and its index name as one change.
void SetProductType() {
    ProfileFile file = ProfileFile::SetupIni();
    ProfileEdit edit(file);
    ProductTypeTable table(file);
    table.writeEntry(kSetType, "V2.0-long-version", "10.20.30.40", "ftp-account", "ftp-secret",
                     "firmware-image-of-x1.bin");
    std::vector<std::string> names = table.readIndex();
    PutIndexName(names, kSetType);
    table.writeIndex(names);
    edit.commit();
}

// The Product Type Setting dialog's Delete: the section and the renumbered index.
void DeleteProductType() {
    ProfileFile file = ProfileFile::SetupIni();
    ProfileEdit edit(file);
    ProductTypeTable table(file);
    table.deleteEntry(kSetType);
    table.writeIndex(kOtherTypes);
    edit.commit();
}

std::optional<int> ProductTypeState() {
    const ProfileFile file = ProfileFile::SetupIni().snapshot();
    const ProductTypeTable table(file);
    const std::vector<std::string> index = table.readIndex();
    for (const std::string& other : kOtherTypes)
        if (!table.isConfigured(other)) return std::nullopt;
    std::vector<std::string> withSet = kOtherTypes;
    withSet.push_back(kSetType);
    if (index == kOtherTypes && file.readSection(kSetType).value("P_Type") == std::nullopt &&
        file.readSection(kSetType).value("FileName") == std::nullopt)
        return 1;
    if (index != withSet) return std::nullopt;
    const ProductTypeEntry entry = table.readEntry(kSetType, kUpgradeConfigRoom);
    if (entry.P_Type == kSetType && entry.SwVer == "V2.0-long-version" && entry.HwVer == "Ver.A" &&
        entry.ServerIP == "10.20.30.40" && entry.UserName == "ftp-account" &&
        entry.PassWord == "ftp-secret" && entry.FileType == "1" &&
        entry.FileName == "firmware-image-of-x1.bin")
        return 0;
    return std::nullopt;
}

const std::array<ScanSettings, 2> kScanSettings{{
    {1, 0, "10.0.0.1", "10.0.0.2", "10.0.0.3"},
    {0, 1, "172.16.100.101", "172.16.100.199", "172.16.100.100"},
}};

std::optional<int> ScanState() {
    const ScanSettingSection section = ScanSettingsStore(ProfileFile::SetupIni()).readSection();
    for (int state : {0, 1}) {
        const ScanSettings& s = kScanSettings[state];
        if (section.broadcast == s.broadcast && section.unicast == s.unicast &&
            section.StartIP == s.StartIP && section.EndIP == s.EndIP &&
            section.LOCALIP_INTERFACE == s.LOCALIP_INTERFACE)
            return state;
    }
    return std::nullopt;
}

Keys DefaultKeys() {
    return {{kBatchUpgradeModeKey, "0"},
            {kBatchStartIpKey, kBatchDefaultAddress},
            {kBatchEndIpKey, kBatchDefaultAddress},
            {kBatchPingCountKey, "3"},
            {kBatchGetVersionKey, "0"},
            {kBatchPingTimeOutKey, "3"},
            {kBatchIsUpgradeKey, "1"},
            {kBatchMaxDownloadNumKey, "5"},
            {kBatchWaitTimeKey, "30"}};
}

std::optional<int> DefaultsState() {
    const ProfileFile file = ProfileFile::SetupIni().snapshot();
    if (SectionIs(file, kBatchSection, DefaultKeys())) return 1;
    const ProfileSection section = file.readSection(kBatchSection);
    for (const auto& [key, value] : DefaultKeys())
        if (section.value(key)) return std::nullopt;
    return 0;
}

// What surrounds the section of each change, so that it lies between other sections.
void WriteNeighbours() {
    ProfileFile file = ProfileFile::SetupIni();
    file.writeString("Before", "k", "v");
    ProductTypeTable table(file);
    for (const std::string& other : kOtherTypes)
        table.writeEntry(other, "V1", "10.0.0.1", "u", "p", other + ".bin");
    table.writeIndex(kOtherTypes);
}

}  // namespace

const std::vector<SettingsSaver>& SettingsSavers() {
    static const std::vector<SettingsSaver> savers{
        {"BatchUpgradeSettingDialog",
         [] {
             WriteNeighbours();
             ProfileFile file = ProfileFile::SetupIni();
             BatchSettingForm::confirm(kBatchInputs[0], file);
             file.writeString("After", "k", "v");
         },
         [](int state) {
             ProfileFile file = ProfileFile::SetupIni();
             BatchSettingForm::confirm(kBatchInputs[state], file);
         },
         BatchDialogState},
        {"ProductTypeSetAndDelete",
         [] {
             WriteNeighbours();
             SetProductType();
             ProfileFile::SetupIni().writeString("After", "k", "v");
         },
         [](int state) { state == 0 ? SetProductType() : DeleteProductType(); }, ProductTypeState},
        {"ScanSettingDialog",
         [] {
             WriteNeighbours();
             ScanSettingsStore(ProfileFile::SetupIni()).save(kScanSettings[0]);
             ProfileFile::SetupIni().writeString("After", "k", "v");
         },
         [](int state) { ScanSettingsStore(ProfileFile::SetupIni()).save(kScanSettings[state]); },
         ScanState},
        {"StartUpDefaults",
         [] {
             WriteNeighbours();
             ProfileFile::SetupIni().writeString("After", "k", "v");
         },
         [](int state) {
             if (state == 1)
                 LoadBatchSettings(ProfileFile::SetupIni());
             else
                 ProfileFile::SetupIni().removeSection(kBatchSection);
         },
         DefaultsState},
    };
    return savers;
}
