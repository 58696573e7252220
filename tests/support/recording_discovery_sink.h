#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "discovery/device_table.h"
#include "discovery/discovery_sink.h"

// A discovery sink for tests: records every pane line and add-device call (thread-safe),
// keeps a DeviceTable as the window does, and can hold add-device calls the way a busy
// UI thread would, until released or abandoned.
class RecordingDiscoverySink : public DiscoverySink {
public:
    struct PaneLine {
        std::string text;
        bool selected = false;
    };

    void appendPaneLine(const std::string& line, bool selectLine) override;
    void addDevice(const DeviceInfo& device) override;
    void abandon() override;

    // While held, addDevice waits until release() or abandon().
    void holdHandOffs();
    void release();

    std::vector<PaneLine> paneLines() const;
    std::vector<std::string> paneTexts() const;
    std::vector<DeviceInfo> addDeviceCalls() const;
    const DeviceTable& table() const { return m_table; }
    bool abandoned() const;
    // Number of addDevice calls that are waiting in a hold right now.
    std::size_t handOffsWaiting() const;

    // Waits until pred() holds (checked on every change); false on time-out.
    bool waitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout) const;
    bool waitForDevices(std::size_t count, std::chrono::milliseconds timeout) const;
    bool waitForPaneLines(std::size_t count, std::chrono::milliseconds timeout) const;

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::vector<PaneLine> m_lines;
    std::vector<DeviceInfo> m_calls;
    DeviceTable m_table;
    bool m_abandoned = false;
    bool m_held = false;
    std::size_t m_waiting = 0;
};
