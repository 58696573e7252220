#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "discovery/device_info.h"

// One "GETALL" to ADDRESS:14901 from a port of the system's choice, in the calling
// thread's network namespace; the decoded reply when one came within `wait`.
std::optional<DeviceInfo> QueryDevice(const std::string& address, std::chrono::milliseconds wait);

// Asks again and again (every `every`) until the device answers or `timeout` ends.
std::optional<DeviceInfo> WaitForDeviceReply(
    const std::string& address, std::chrono::milliseconds timeout,
    std::chrono::milliseconds every = std::chrono::milliseconds(50));
