#include "discovery/scan_setting_form.h"

namespace {

constexpr int kLastOctet = 3;
constexpr int kNetworkNumber = 0;
constexpr int kBroadcastNumber = 255;

bool BadLastNumber(const IpEntryState& entry) {
    const int last = entry.octets()[kLastOctet];
    return last == kNetworkNumber || last == kBroadcastNumber;
}

}  // namespace

ScanSettingForm::Outcome ScanSettingForm::confirm(const ScanSettings& current, const Input& input) {
    Outcome outcome{std::nullopt, current};
    ScanSettings& settings = outcome.settings;
    const auto refuse = [&outcome](const char* message) {
        outcome.refusal = message;
        return outcome;
    };

    if (input.choice == ScanModeChoice::Broadcast) {
        settings.broadcast = 1;
        settings.unicast = 0;
    } else if (input.choice == ScanModeChoice::Unicast) {
        if (input.start.empty() || input.end.empty()) return refuse(kRangeEmpty);
        settings.unicast = 1;
        settings.broadcast = 0;
        if (input.start.incomplete()) return refuse(kStartError);
        if (BadLastNumber(input.start)) return refuse(kStartLastNumber);
        const Octets start = input.start.octets();
        settings.StartIP = OctetsToAddress(start[0], start[1], start[2], start[3]);
        if (input.end.incomplete()) return refuse(kEndError);
        if (BadLastNumber(input.end)) return refuse(kEndLastNumber);
        const Octets end = input.end.octets();
        settings.EndIP = OctetsToAddress(end[0], end[1], end[2], end[3]);
    }

    if (input.interfaceEntries > 0)
        settings.LOCALIP_INTERFACE = input.selectedInterface.value_or("");
    if (settings.LOCALIP_INTERFACE.empty() && settings.unicast == 1) return refuse(kNoInterface);
    return outcome;
}
