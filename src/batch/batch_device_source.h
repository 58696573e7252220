#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "discovery/device_table.h"

// Where a "Scan Result" run takes its targets: the DeviceTable, read one record at a time
// while the run lasts (a discovery still running may add records). Called on the worker.
class BatchDeviceSource {
public:
    virtual ~BatchDeviceSource() = default;
    // The ip_address text of the record at that position; std::nullopt past the end
    // (or when the table can no longer be read).
    virtual std::optional<std::string> addressAt(std::size_t position) = 0;
};

// A table shared with the worker (the command line's, a test's).
class SharedTableDeviceSource final : public BatchDeviceSource {
public:
    explicit SharedTableDeviceSource(std::shared_ptr<const DeviceTable> table)
        : m_table(std::move(table)) {}
    std::optional<std::string> addressAt(std::size_t position) override;

private:
    std::shared_ptr<const DeviceTable> m_table;
};
