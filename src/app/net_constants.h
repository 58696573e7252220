#pragma once

#include <cstdint>

// Every exchange with a device uses its port 14901; we always speak from 14902.
inline constexpr std::uint16_t kDevicePort = 14901;
inline constexpr std::uint16_t kLocalPort = 14902;
