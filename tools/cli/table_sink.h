#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <utility>

#include "discovery/device_table.h"
#include "discovery/discovery_engine.h"
#include "terminal_text.h"

// Discovered devices into a table of their own; the pane lines go to standard error when
// asked for (escaped: they quote outside text), else nowhere.
class TableSink final : public DiscoverySink {
public:
    explicit TableSink(std::shared_ptr<DeviceTable> table, bool paneLinesToStderr = false)
        : m_table(std::move(table)), m_paneLinesToStderr(paneLinesToStderr) {}

    void appendPaneLine(const std::string& line, bool) override {
        if (!m_paneLinesToStderr) return;
        std::fprintf(stderr, "%s\n", EscapeForTerminal(line).c_str());
    }
    void addDevice(const DeviceInfo& device) override {
        DeviceInfo copy = device;
        m_table->add(copy);
    }

private:
    std::shared_ptr<DeviceTable> m_table;
    bool m_paneLinesToStderr;
};
