#pragma once

#include <netinet/in.h>

#include <cstdio>
#include <memory>
#include <string>

#include "probe/echo_exchange.h"
#include "probe/echo_socket.h"

class MessageBoxService;
class ProbeHelperProcess;

// What the probe shows when it has no way to send ICMP echo.
inline constexpr char kNoIcmpSocketText[] = "Error: sk == INVALID_SOCKET";

// The ways to send ICMP echo, in the order the probe tries them: the datagram socket
// (where net.ipv4.ping_group_range admits the group), the probe helper beside the
// program (which alone holds the raw-socket right), a raw socket of our own (root).
enum class IcmpPath { None, Datagram, Helper, Raw };
// Which of them the probe may take; tests pin one.
enum class IcmpSocketChoice { FirstAvailable, DatagramOnly, HelperOnly, RawOnly };

// The ICMP echo probe: Ping(target, count) sends count echo requests one after the
// other, writing a commentary of each to its log, then IsReachable() gives the verdict
// of the last attempt. The commentary is the same whichever way the requests go.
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
    // The helper program; ProbeHelperPathBesideProgram() unless a test says otherwise.
    void setHelperPath(std::string path) { m_helperPath = std::move(path); }

    void Ping(const std::string& target, int count);
    bool IsReachable() const { return m_pingOk == 1 && m_sendOk == 1 && m_recvOk == 1; }

    int received() const { return m_received; }
    // The way the last Ping sent its requests (None: it had none).
    IcmpPath usedPath() const { return m_path; }

private:
    bool resolve(const std::string& target);
    void openPath(bool helperMayRun);
    bool openSocket(EchoSocket socket, IcmpPath path);
    bool startHelper();
    void requestLoop();
    void readHelperTranscript();
    void apply(const EchoEvent& event);
    void showTimeoutFailure(EchoTimeoutOptions timeouts);
    void say(const char* format, ...) __attribute__((format(printf, 2, 3)));

    int m_received = 0;
    std::string m_targetText;
    sockaddr_in m_destination{};
    int m_count = 0;
    int m_packetSize = 0;
    std::string m_ownLogFileName;
    std::FILE* m_output;
    std::FILE* m_log = nullptr;
    int m_recvOk = 0;
    int m_sendOk = 0;
    int m_pingOk = 0;
    EchoSocket m_socket;
    std::unique_ptr<ProbeHelperProcess> m_helper;
    IcmpPath m_path = IcmpPath::None;
    IcmpSocketChoice m_socketChoice = IcmpSocketChoice::FirstAvailable;
    std::string m_helperPath;
    MessageBoxService& m_messageBoxes;
};

// The statistics line " Packets: Sent = ..., Lost = n (xx% loss)\n". A count of 0 or less
// sends nothing and so loses nothing: 0% rather than a division by zero.
std::string FormatPingStatistics(int count, int received);
