#pragma once

// Where the build put the programs that integration tests start.
namespace testpaths {
inline constexpr const char* kDeviceBin = KORVADESK_DEVICE_BIN;
inline constexpr const char* kCliBin = KORVADESK_CLI_BIN;
inline constexpr const char* kProbeBin = KORVADESK_PROBE_BIN;
inline constexpr const char* kAppBin = KORVADESK_APP_BIN;
inline constexpr const char* kSourceDir = KORVADESK_SOURCE_DIR;
inline constexpr const char* kBinaryDir = KORVADESK_BINARY_DIR;
}  // namespace testpaths
