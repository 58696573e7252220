#pragma once

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "discovery/device_table.h"
#include "discovery/discovery_engine.h"
#include "output/status_line.h"
#include "output/terminal_text.h"

// Discovered devices into a table of their own; the pane lines go to standard error when
// asked for (escaped: they quote outside text), else nowhere. Called on the discovery thread.
class TableSink final : public DiscoverySink {
public:
    // status: shared, as the run may outlive its command's scope (a stop that timed out).
    explicit TableSink(std::shared_ptr<DeviceTable> table, bool paneLinesToStderr = false,
                       std::shared_ptr<StatusLine> status = nullptr)
        : m_table(std::move(table)),
          m_paneLinesToStderr(paneLinesToStderr),
          m_status(std::move(status)) {}

    // Called with each record the table took, its index set (the jsonl form).
    void onAdded(std::function<void(const DeviceInfo&)> added) { m_added = std::move(added); }

    void appendPaneLine(const std::string& line, bool) override {
        if (!m_paneLinesToStderr) return;
        const std::string text = EscapeForTerminal(line) + "\n";
        if (m_status)
            m_status->writeErr(text);
        else
            std::fputs(text.c_str(), stderr);
    }
    void addDevice(const DeviceInfo& device) override {
        DeviceInfo copy = device;
        if (m_table->add(copy) && m_added) m_added(copy);
    }

private:
    std::shared_ptr<DeviceTable> m_table;
    bool m_paneLinesToStderr;
    std::shared_ptr<StatusLine> m_status;
    std::function<void(const DeviceInfo&)> m_added;
};
