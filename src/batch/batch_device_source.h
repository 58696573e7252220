#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "discovery/device_table.h"

// Where a run takes its targets one at a time: the DeviceTable of a "Scan Result" run, read
// while the run lasts (a discovery still running may add records), or a list of addresses
// chosen before the run. Called on the worker.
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

// These addresses, in this order: the targets chosen before the run (a list of targets, the
// rows of a rollout).
class AddressListDeviceSource final : public BatchDeviceSource {
public:
    explicit AddressListDeviceSource(std::vector<std::string> addresses)
        : m_addresses(std::move(addresses)) {}
    std::optional<std::string> addressAt(std::size_t position) override;
    std::size_t size() const { return m_addresses.size(); }

private:
    const std::vector<std::string> m_addresses;
};
