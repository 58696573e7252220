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
#include "recorder.h"
#include "upgrade_session.h"

namespace kvdevice {

// What the server runs: the devices and where it records.
struct ServerOptions {
    std::vector<DeviceIdentity> devices;
    std::string recordDir;
    bool broadcast = false;   // also answer GETALL sent to 255.255.255.255
    bool watchStdin = false;  // end when standard input reaches its end (the launcher died)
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

    struct Device {
        DeviceIdentity identity;
        UniqueFd udp;
        UniqueFd otherPortUdp;
        UniqueFd listener;
        unsigned nextUpgrade = 1;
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
    Clock::time_point m_start = Clock::now();
    Clock::time_point m_lastCountFlush{};
    bool m_stop = false;
};

}  // namespace kvdevice
