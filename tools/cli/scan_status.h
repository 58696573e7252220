#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "output/status_line.h"

class DeviceTable;
struct ScanProgress;
struct ScanSettings;

// "12 of 254 addresses asked, 3 devices found" (a sweep) or "2 broadcast requests sent, 3
// devices found", then ", 2s left" once every request is out and the listening window runs.
std::string ScanStatusText(std::int32_t asked, std::int32_t sweepTotal, bool sweep,
                           std::size_t found, std::optional<std::int64_t> secondsLeft);

// The status line of one discovery run: update() as often as the run is looked at. The
// window counts from the moment update() first sees every request out. A sweep never asks
// its own scan interface: that address does not count among those to ask.
class ScanStatus {
public:
    ScanStatus(StatusLine& line, const ScanProgress& progress, const DeviceTable& table,
               const ScanSettings& settings, std::chrono::milliseconds window);
    void update();

private:
    StatusLine& m_line;
    const ScanProgress& m_progress;
    const DeviceTable& m_table;
    bool m_sweep;
    std::int32_t m_notAsked = 0;
    std::chrono::milliseconds m_window;
    std::optional<std::chrono::steady_clock::time_point> m_deadline;
};
