#pragma once

#include <netinet/in.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

#include "app/unique_fd.h"
#include "upgrade/icmp_echo.h"

class MessageBoxService;

// What the probe shows when it may open neither ICMP socket.
inline constexpr char kNoIcmpSocketText[] = "Error: sk == INVALID_SOCKET";

// Which ICMP socket the probe may use. A raw socket needs root or CAP_NET_RAW; the
// datagram ("ping") socket needs the group to be inside net.ipv4.ping_group_range.
enum class IcmpSocketChoice { RawThenDatagram, DatagramOnly };

// The ICMP echo probe: Ping(target, count) sends count echo requests one after the
// other, writing a commentary of each to its log, then IsReachable() gives the verdict
// of the last attempt.
class PingProbe {
public:
    // output: where the commentary goes while keepOutput is 1 (the caller's log; nullptr
    // writes none).
    PingProbe(const std::string& ownLogFileName, MessageBoxService& messageBoxes,
              std::FILE* output);
    virtual ~PingProbe();
    PingProbe(const PingProbe&) = delete;
    PingProbe& operator=(const PingProbe&) = delete;

    // 1: write to the output given; 0: write to the own log file (truncated) during Ping.
    int keepOutput = 0;

    void setSocketChoice(IcmpSocketChoice choice) { m_socketChoice = choice; }

    void Ping(const std::string& target, int count);
    bool IsReachable() const { return m_pingOk == 1 && m_sendOk == 1 && m_recvOk == 1; }

    int received() const { return m_received; }
    // True when the last Ping had to use the datagram socket.
    bool usedDatagramSocket() const { return m_datagram; }

private:
    void openSocket();
    void resolve(const std::string& target);
    void requestLoop();
    long sendRequest(int* error);
    long receiveDatagram(int* error);
    bool examine(long length);
    bool readableBefore(std::chrono::steady_clock::time_point deadline) const;
    bool isReplyToThisProbe(long length) const;
    void say(const char* format, ...) __attribute__((format(printf, 2, 3)));

    int m_received = 0;
    std::string m_targetText;
    sockaddr_in m_destination{};
    sockaddr_in m_source{};
    socklen_t m_sourceLength = sizeof(sockaddr_in);
    int m_count = 0;
    std::uint32_t m_sent = 0;  // requests of this Ping so far: the sequences a reply may carry
    int m_packetSize = 0;
    // Fixed buffers: the request and each received datagram.
    std::array<std::uint8_t, 1024> m_packet{};
    std::array<std::uint8_t, 1024> m_reply{};
    std::string m_ownLogFileName;
    std::FILE* m_output;
    std::FILE* m_log = nullptr;
    int m_recvOk = 0;
    int m_sendOk = 0;
    int m_pingOk = 0;
    UniqueFd m_socket;
    bool m_datagram = false;
    std::uint16_t m_identifier = 0;
    IcmpSocketChoice m_socketChoice = IcmpSocketChoice::RawThenDatagram;
    MessageBoxService& m_messageBoxes;
};

// The statistics line " Packets: Sent = ..., Lost = n (xx% loss)\n". A count of 0 or less
// sends nothing and so loses nothing: 0% rather than a division by zero.
std::string FormatPingStatistics(int count, int received);
