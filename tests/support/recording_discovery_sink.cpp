#include "support/recording_discovery_sink.h"

void RecordingDiscoverySink::appendPaneLine(const std::string& line, bool selectLine) {
    {
        std::lock_guard lock(m_mutex);
        if (m_abandoned) return;
        m_lines.push_back({line, selectLine});
    }
    m_changed.notify_all();
}

void RecordingDiscoverySink::addDevice(const DeviceInfo& device) {
    {
        std::unique_lock lock(m_mutex);
        ++m_waiting;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return !m_held || m_abandoned; });
        --m_waiting;
        if (m_abandoned) return;
        m_calls.push_back(device);
        DeviceInfo copy = device;
        m_table.add(copy);
    }
    m_changed.notify_all();
}

void RecordingDiscoverySink::abandon() {
    {
        std::lock_guard lock(m_mutex);
        m_abandoned = true;
    }
    m_changed.notify_all();
}

void RecordingDiscoverySink::holdHandOffs() {
    std::lock_guard lock(m_mutex);
    m_held = true;
}

void RecordingDiscoverySink::release() {
    {
        std::lock_guard lock(m_mutex);
        m_held = false;
    }
    m_changed.notify_all();
}

std::vector<RecordingDiscoverySink::PaneLine> RecordingDiscoverySink::paneLines() const {
    std::lock_guard lock(m_mutex);
    return m_lines;
}

std::vector<std::string> RecordingDiscoverySink::paneTexts() const {
    std::lock_guard lock(m_mutex);
    std::vector<std::string> texts;
    texts.reserve(m_lines.size());
    for (const auto& l : m_lines) texts.push_back(l.text);
    return texts;
}

std::vector<DeviceInfo> RecordingDiscoverySink::addDeviceCalls() const {
    std::lock_guard lock(m_mutex);
    return m_calls;
}

bool RecordingDiscoverySink::abandoned() const {
    std::lock_guard lock(m_mutex);
    return m_abandoned;
}

std::size_t RecordingDiscoverySink::handOffsWaiting() const {
    std::lock_guard lock(m_mutex);
    return m_waiting;
}

bool RecordingDiscoverySink::waitUntil(const std::function<bool()>& pred,
                                       std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        // Woken on each change; the short step also covers state outside the sink.
        std::unique_lock lock(m_mutex);
        m_changed.wait_for(lock, std::chrono::milliseconds(10));
    }
    return true;
}

bool RecordingDiscoverySink::waitForDevices(std::size_t count,
                                            std::chrono::milliseconds timeout) const {
    return waitUntil([this, count] { return m_table.size() >= count; }, timeout);
}

bool RecordingDiscoverySink::waitForPaneLines(std::size_t count,
                                              std::chrono::milliseconds timeout) const {
    return waitUntil([this, count] { return paneLines().size() >= count; }, timeout);
}
