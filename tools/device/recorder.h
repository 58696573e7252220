#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace kvdevice {

// Writes what the devices received under one directory, for tests to read:
//   DIR/<address>/upgrade-<n>.bin  one upgrade connection's raw stream, byte for byte
//                                  ("GETVER"/"UPDVER" included); n counts the device's
//                                  connections from 1 in accept order; written under a
//                                  temporary name and renamed when the connection closes
//   DIR/<address>/upgrade.log      one line per upgrade connection, once its stream is
//                                  written: "upgrade-1.bin from 10.0.0.1:14902"
//   DIR/<address>/reset.log        one line per reset datagram, with its sender:
//                                  "KVDREQFIRST from 10.0.0.1:40312" (or "KVDREQSECOND ...")
//   DIR/<address>/getall.count     number of discovery requests, a decimal line, rewritten
//                                  (by rename) at most every 100 ms while requests come
//   DIR/<address>/getall.log       with logDiscovery only: one line per discovery request the
//                                  device received, also while silent: "<ms> from 10.0.0.1:40312"
//                                  (ms of CLOCK_MONOTONIC)
// In upgrade mode also:
//   DIR/<address>/fetch-<n>.bin    the bytes downloaded for upgrade connection n, complete
//                                  (renamed into place when the download has ended well)
//   DIR/<address>/fetch.log        one line per upgrade configuration, once its download ended:
//                                  "upgrade-1 ok bytes=1234 sha256=<hex> server=A file=F" or
//                                  "upgrade-1 failed reason=login-refused bytes=0 server=A file=F"
//                                  (the file name as received, last, control bytes as '?')
//   DIR/<address>/state.log        "<ms> <event>" lines, ms of CLOCK_MONOTONIC (steady_clock):
//                                  "fetching upgrade-1", "rebooting 3000", "up 2.0.0",
//                                  "gone" (never-back), "failed upgrade-1 <reason>"
// With an empty directory nothing is written.
class Recorder {
public:
    explicit Recorder(std::string dir, bool logDiscovery = false);

    bool enabled() const { return !m_dir.empty(); }
    void upgradeStream(std::uint32_t address, unsigned number, std::string_view bytes,
                       std::uint32_t fromAddress, std::uint16_t fromPort);
    void resetDatagram(std::uint32_t address, std::string_view payload, std::uint32_t fromAddress,
                       std::uint16_t fromPort);
    void discoveryRequest(std::uint32_t address);
    // Every discovery request that reaches the device, answered or not (getall.log).
    void discoveryReceived(std::uint32_t address, std::uint32_t fromAddress,
                           std::uint16_t fromPort);
    // Where the download of connection n is kept; empty when nothing is recorded.
    std::string fetchPath(std::uint32_t address, unsigned number);
    void fetchResult(std::uint32_t address, const std::string& line);
    void state(std::uint32_t address, const std::string& event);
    // Writes the discovery counts that changed since the last flush.
    void flushCounts();
    bool countsPending() const { return !m_dirtyCounts.empty(); }

private:
    std::string deviceDir(std::uint32_t address);
    void writeAtomically(const std::string& path, std::string_view bytes);
    void appendLine(const std::string& path, std::string line);

    std::string m_dir;
    bool m_logDiscovery = false;
    std::unordered_set<std::uint32_t> m_madeDirs;
    std::unordered_map<std::uint32_t, std::uint64_t> m_counts;
    std::unordered_set<std::uint32_t> m_dirtyCounts;
};

}  // namespace kvdevice
