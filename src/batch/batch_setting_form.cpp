#include "batch/batch_setting_form.h"

#include <algorithm>
#include <cstdint>

#include "app/leading_int.h"
#include "app/profile_edit.h"

namespace {

constexpr std::size_t kAddressRoom = 32;

bool AllDigits(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<std::string> CheckText(const std::string& text, const char* empty,
                                     const char* badChar) {
    if (text.empty()) return std::string(empty);
    if (!AllDigits(text)) return std::string(badChar);
    return std::nullopt;
}

bool InRange(int value, int low, int high) {
    return value >= low && value <= high;
}

std::string AddressText(const Octets& octets) {
    return OctetsToAddress(octets[0], octets[1], octets[2], octets[3]);
}

Octets OctetsOf(const std::string& text) {
    const std::uint32_t number = AddressToNumber(text);
    return Octets{static_cast<std::uint8_t>(number >> 24), static_cast<std::uint8_t>(number >> 16),
                  static_cast<std::uint8_t>(number >> 8), static_cast<std::uint8_t>(number)};
}

}  // namespace

BatchSettingForm::Input BatchSettingForm::load(const ProfileFile& file) {
    const ProfileSection section = file.readSection(kBatchSection);
    Input input;
    input.choice = section.readInt(kBatchUpgradeModeKey, kScanResult);
    input.start =
        OctetsOf(section.readString(kBatchStartIpKey, kBatchDefaultAddress, kAddressRoom));
    input.end = OctetsOf(section.readString(kBatchEndIpKey, kBatchDefaultAddress, kAddressRoom));
    input.pingCount = std::to_string(section.readInt(kBatchPingCountKey, kBatchDefaultPingCount));
    input.timeout = std::to_string(section.readInt(kBatchPingTimeOutKey, kBatchDefaultPingTimeOut));
    input.maxDownloadNum =
        std::to_string(section.readInt(kBatchMaxDownloadNumKey, kBatchDefaultMaxDownloadNum));
    input.downloadInterval =
        std::to_string(section.readInt(kBatchWaitTimeKey, kBatchDefaultWaitTime));
    return input;
}

std::optional<std::string> BatchSettingForm::check(const Input& input) {
    // Characters first, in this order; the Ping Count and the Timeout threshold name the
    // range [1-5] in their character message, the other two [0-9].
    if (auto refusal = CheckText(input.pingCount, kPingCountEmpty, kPingCountChar)) return refusal;
    if (auto refusal = CheckText(input.maxDownloadNum, kMaxDownloadEmpty, kDigitChar))
        return refusal;
    if (auto refusal = CheckText(input.downloadInterval, kIntervalEmpty, kDigitChar))
        return refusal;
    if (auto refusal = CheckText(input.timeout, kTimeoutEmpty, kTimeoutChar)) return refusal;

    if (!InRange(LeadingDigitsClamped(input.pingCount), kBatchMinPingCount, kBatchMaxPingCount))
        return std::string(kPingCountRange);
    if (!InRange(LeadingDigitsClamped(input.maxDownloadNum), kBatchMinMaxDownloadNum,
                 kBatchMaxMaxDownloadNum))
        return std::string(kMaxDownloadRange);
    if (!InRange(LeadingDigitsClamped(input.downloadInterval), kBatchMinWaitTime,
                 kBatchMaxWaitTime))
        return std::string(kIntervalRange);
    if (!InRange(LeadingDigitsClamped(input.timeout), kBatchMinPingTimeOut, kBatchMaxPingTimeOut))
        return std::string(kTimeoutRange);
    return std::nullopt;
}

BatchSettingForm::Outcome BatchSettingForm::confirm(const Input& input, ProfileFile& file) {
    Outcome outcome;
    if ((outcome.refusal = check(input))) return outcome;

    const std::string startText = AddressText(input.start);
    const std::string endText = AddressText(input.end);
    BatchSettings& values = outcome.values;
    values.startIp = AddressToNumber(startText);
    values.endIp = AddressToNumber(endText);
    values.pingCount = static_cast<std::int16_t>(LeadingDigitsClamped(input.pingCount));
    values.pingTimeOut = static_cast<std::int16_t>(LeadingDigitsClamped(input.timeout));
    values.maxDownloadNum = static_cast<std::int16_t>(LeadingDigitsClamped(input.maxDownloadNum));
    values.waitTime = static_cast<std::int16_t>(LeadingDigitsClamped(input.downloadInterval));

    if (values.startIp == 0 || values.endIp == 0 || values.endIp < values.startIp) {
        outcome.notSaved = kAddressEmpty;
        return outcome;
    }

    // The whole section anew, in the loader's key order; the four texts as typed. One save:
    // the section reaches the disk whole or not at all (a half of it would lose the range).
    ProfileEdit edit(file);
    bool ok = file.removeSection(kBatchSection);
    ok = file.writeString(kBatchSection, kBatchUpgradeModeKey, std::to_string(input.choice)) && ok;
    ok = file.writeString(kBatchSection, kBatchStartIpKey, startText) && ok;
    ok = file.writeString(kBatchSection, kBatchEndIpKey, endText) && ok;
    ok = file.writeString(kBatchSection, kBatchPingCountKey, input.pingCount) && ok;
    ok = file.writeString(kBatchSection, kBatchGetVersionKey, "0") && ok;
    ok = file.writeString(kBatchSection, kBatchPingTimeOutKey, input.timeout) && ok;
    ok = file.writeString(kBatchSection, kBatchIsUpgradeKey, "1") && ok;
    ok = file.writeString(kBatchSection, kBatchMaxDownloadNumKey, input.maxDownloadNum) && ok;
    ok = file.writeString(kBatchSection, kBatchWaitTimeKey, input.downloadInterval) && ok;
    outcome.written = ok && edit.commit();
    return outcome;
}
