#include "recorder.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "address_list.h"
#include "app/unique_fd.h"
#include "app/write_all.h"

namespace kvdevice {

namespace {

void complain(const std::string& what, const std::string& path) {
    std::fprintf(stderr, "korvadesk-device: cannot %s %s: %s\n", what.c_str(), path.c_str(),
                 std::strerror(errno));
}

}  // namespace

Recorder::Recorder(std::string dir, bool logDiscovery)
    : m_dir(std::move(dir)), m_logDiscovery(logDiscovery) {
    if (enabled() && ::mkdir(m_dir.c_str(), 0755) != 0 && errno != EEXIST)
        complain("create", m_dir);
}

std::string Recorder::deviceDir(std::uint32_t address) {
    const std::string dir = m_dir + "/" + FormatAddress(address);
    if (m_madeDirs.insert(address).second && ::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST)
        complain("create", dir);
    return dir;
}

void Recorder::writeAtomically(const std::string& path, std::string_view bytes) {
    const std::string temp = path + ".tmp";
    UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!fd) return complain("create", temp);
    if (!WriteAll(fd.get(), bytes)) return complain("write", temp);
    fd.reset();
    if (::rename(temp.c_str(), path.c_str()) != 0) complain("rename", temp);
}

void Recorder::appendLine(const std::string& path, std::string line) {
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
    if (!fd) return complain("open", path);
    // One write per line, so a reader never sees half a line.
    line += "\n";
    if (!WriteAll(fd.get(), line)) complain("write", path);
}

void Recorder::upgradeStream(std::uint32_t address, unsigned number, std::string_view bytes,
                             std::uint32_t fromAddress, std::uint16_t fromPort) {
    if (!enabled()) return;
    const std::string name = "upgrade-" + std::to_string(number) + ".bin";
    writeAtomically(deviceDir(address) + "/" + name, bytes);
    appendLine(deviceDir(address) + "/upgrade.log",
               name + " from " + FormatAddress(fromAddress) + ":" + std::to_string(fromPort));
}

void Recorder::resetDatagram(std::uint32_t address, std::string_view payload,
                             std::uint32_t fromAddress, std::uint16_t fromPort) {
    if (!enabled()) return;
    appendLine(deviceDir(address) + "/reset.log", std::string(payload) + " from " +
                                                      FormatAddress(fromAddress) + ":" +
                                                      std::to_string(fromPort));
}

std::string Recorder::fetchPath(std::uint32_t address, unsigned number) {
    if (!enabled()) return {};
    return deviceDir(address) + "/fetch-" + std::to_string(number) + ".bin";
}

void Recorder::fetchResult(std::uint32_t address, const std::string& line) {
    if (!enabled()) return;
    appendLine(deviceDir(address) + "/fetch.log", line);
}

void Recorder::state(std::uint32_t address, const std::string& event) {
    if (!enabled()) return;
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
    appendLine(deviceDir(address) + "/state.log", std::to_string(now.count()) + " " + event);
}

void Recorder::discoveryRequest(std::uint32_t address) {
    if (!enabled()) return;
    ++m_counts[address];
    m_dirtyCounts.insert(address);
}

void Recorder::discoveryReceived(std::uint32_t address, std::uint32_t fromAddress,
                                 std::uint16_t fromPort) {
    if (!enabled() || !m_logDiscovery) return;
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
    appendLine(deviceDir(address) + "/getall.log", std::to_string(now.count()) + " from " +
                                                       FormatAddress(fromAddress) + ":" +
                                                       std::to_string(fromPort));
}

void Recorder::flushCounts() {
    for (const std::uint32_t address : m_dirtyCounts) {
        writeAtomically(deviceDir(address) + "/getall.count",
                        std::to_string(m_counts[address]) + "\n");
    }
    m_dirtyCounts.clear();
}

}  // namespace kvdevice
