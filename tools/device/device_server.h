#pragma once

#include <netinet/in.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <queue>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/unique_fd.h"
#include "device_identity.h"
#include "firmware_fetcher.h"
#include "recorder.h"
#include "upgrade_session.h"

namespace kvdevice {

// Upgrade mode: a device fetches the firmware its configuration names, reboots and comes
// back on the configuration's version.
struct UpgradeModeOptions {
    bool enabled = false;
    std::uint64_t slowFetchBytesPerSecond = 16384;  // the rate of the slow-fetch fault
    bool anyServer = false;  // also fetch from servers outside 127.0.0.0/8 (namespaces only)
};

// What the server runs: the devices and where it records.
struct ServerOptions {
    std::vector<DeviceIdentity> devices;
    std::string recordDir;
    bool broadcast = false;     // also answer GETALL sent to 255.255.255.255
    bool watchStdin = false;    // end when standard input reaches its end (the launcher died)
    bool logDiscovery = false;  // record every discovery request with its time (getall.log)
    UpgradeModeOptions upgrade;
};

// All devices of the process on one epoll loop: per device a UDP socket and a TCP
// listener on its address, port 14901. Never blocks on one device.
class DeviceServer {
public:
    explicit DeviceServer(ServerOptions options);

    // Creates and binds every socket; on failure writes the reason to stderr and returns false.
    bool open();
    std::size_t deviceCount() const { return m_options.devices.size(); }
    // Serves until SIGINT or SIGTERM (SIGINT/SIGTERM must be blocked by the caller);
    // returns the exit code.
    int run();

private:
    using Clock = std::chrono::steady_clock;

    // Up answers everything; Fetching too, but takes no second configuration; Rebooting and
    // Gone answer nothing.
    enum class Phase { Up, Fetching, Rebooting, Gone };
    struct Device {
        DeviceIdentity identity;
        UniqueFd udp;
        UniqueFd otherPortUdp;
        UniqueFd listener;
        unsigned nextUpgrade = 1;
        Phase phase = Phase::Up;
        Clock::time_point bootedAt{};  // the up time counts from here
        // The download under way: what fetch.log names, and the version it comes back on.
        std::string fetchServer;
        std::string fetchFile;
        std::string nextVersion;
        bool secondRebootDue = false;  // reboots-twice: up on the old version in between
    };
    struct Connection {
        std::uint64_t id = 0;
        UniqueFd fd;
        std::size_t device = 0;
        unsigned number = 0;
        UpgradeSession session;
        std::string outgoing;
        bool watchingWrite = false;
        std::uint32_t fromAddress = 0;  // the client's end, host order
        std::uint16_t fromPort = 0;
    };
    struct LateReply {
        Clock::time_point due;
        std::size_t device;
        sockaddr_in to;
        bool operator>(const LateReply& other) const { return due > other.due; }
    };
    struct Reboot {
        Clock::time_point due;
        std::size_t device;
        bool goesDown = false;  // the second reboot of reboots-twice, not a coming back
        bool operator>(const Reboot& other) const { return due > other.due; }
    };
    struct PendingDatagram {
        int fd;
        sockaddr_in to;
        std::string payload;
    };

    bool watch(int fd, std::uint64_t tag, std::uint32_t events);
    void onDatagrams(int fd, std::size_t device, bool broadcastSocket);
    void onDiscovery(std::size_t device, const sockaddr_in& from);
    void sendReply(std::size_t device, const sockaddr_in& to);
    void sendDatagram(int fd, const sockaddr_in& to, const std::string& payload);
    void onAccept(std::size_t device);
    void onConnection(std::uint64_t id, std::uint32_t events);
    bool flushOutgoing(Connection& connection);
    void closeConnection(std::uint64_t id);
    bool onSignalOrStdin(std::uint64_t tag);
    int nextTimeoutMs() const;
    void runTimers();
    std::uint32_t upTime(const Device& device) const;
    bool openListener(std::size_t device);
    bool answers(const Device& device) const;
    void startUpgrade(std::size_t device, unsigned number, std::string_view configuration);
    void refuseUpgrade(std::size_t device, unsigned number, const std::string& reason,
                       const std::string& server, const std::string& file);
    void onFetched();
    void reboot(std::size_t device);
    void comeBack(std::size_t device);

    ServerOptions m_options;
    std::vector<Device> m_devices;
    Recorder m_recorder;
    UniqueFd m_epoll;
    UniqueFd m_signals;
    UniqueFd m_broadcast;
    UniqueFd m_spareFd;  // given up when descriptors run out, to turn away a connection
    std::unordered_map<std::uint64_t, Connection> m_connections;
    std::uint64_t m_nextConnection = 1;
    std::priority_queue<LateReply, std::vector<LateReply>, std::greater<>> m_lateReplies;
    std::deque<PendingDatagram> m_pending;
    std::priority_queue<Reboot, std::vector<Reboot>, std::greater<>> m_reboots;
    FirmwareFetcher m_fetcher;
    Clock::time_point m_start = Clock::now();
    Clock::time_point m_lastCountFlush{};
    bool m_stop = false;
};

}  // namespace kvdevice
