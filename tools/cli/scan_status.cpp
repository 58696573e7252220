#include "output/scan_status.h"

#include "app/address.h"
#include "discovery/device_table.h"
#include "discovery/scan_progress.h"
#include "discovery/scan_settings.h"

std::string ScanStatusText(std::int32_t asked, std::int32_t sweepTotal, bool sweep,
                           std::size_t found, std::optional<std::int64_t> secondsLeft) {
    std::string text =
        sweep ? std::to_string(asked) + " of " + std::to_string(sweepTotal) + " addresses asked"
              : std::to_string(asked) + " broadcast request" + (asked == 1 ? "" : "s") + " sent";
    text += ", " + std::to_string(found) + (found == 1 ? " device" : " devices") + " found";
    if (secondsLeft) text += ", " + std::to_string(*secondsLeft) + "s left";
    return text;
}

ScanStatus::ScanStatus(StatusLine& line, const ScanProgress& progress, const DeviceTable& table,
                       const ScanSettings& settings, std::chrono::milliseconds window)
    : m_line(line),
      m_progress(progress),
      m_table(table),
      m_sweep(settings.unicast == 1),
      m_window(window) {
    if (!m_sweep) return;
    const std::uint32_t own = AddressToNumber(settings.LOCALIP_INTERFACE);
    const AddressRange range(AddressToNumber(settings.StartIP), AddressToNumber(settings.EndIP));
    if (NumberToAddress(own) == settings.LOCALIP_INTERFACE && own >= range.start() &&
        own <= range.end())
        m_notAsked = 1;
}

void ScanStatus::update() {
    if (!m_line.on()) return;
    // Nothing to count before the sweep has its range.
    if (m_sweep && !m_progress.sweep_started) return;
    const auto now = std::chrono::steady_clock::now();
    if (!m_deadline && m_progress.requests_out) m_deadline = now + m_window;
    std::optional<std::int64_t> secondsLeft;
    if (m_deadline) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*m_deadline - now);
        // Whole seconds, rounded up: "1s left" until the very end.
        secondsLeft = left.count() <= 0 ? 0 : (left.count() + 999) / 1000;
    }
    m_line.show(ScanStatusText(m_progress.requests_sent, m_progress.sweep_total - m_notAsked,
                               m_sweep, m_table.size(), secondsLeft));
}
