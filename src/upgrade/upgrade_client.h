#pragma once

#include <netinet/in.h>
#include <sys/types.h>

#include <array>
#include <cstdio>
#include <string>

#include "app/unique_fd.h"
#include "upgrade/delivery_control.h"

class MessageBoxService;
class TextChunkReader;

// What GetResult reports.
inline constexpr int kUpgradeVersionRead = 1;
inline constexpr int kUpgradeDelivered = 2;
inline constexpr int kUpgradeNoConnection = 3;
inline constexpr int kUpgradeDeliveryFailed = 4;

// The TCP client of a device's control port: Run(path, mode, ip) connects from local
// port 14902 and sends "UPDVER" followed by the configuration text (and/or "GETVER"),
// writing a commentary to its log; GetResult() evaluates the run.
class UpgradeClient {
public:
    // output: where the commentary goes while keepOutput is 1, and GetResult's lines.
    UpgradeClient(MessageBoxService& messageBoxes, std::FILE* output);
    virtual ~UpgradeClient();
    UpgradeClient(const UpgradeClient&) = delete;
    UpgradeClient& operator=(const UpgradeClient&) = delete;

    // 1: write to the output given; 0: write to single.txt in the working directory
    // (truncated) for the duration of Run.
    int keepOutput = 0;

    // mode: a decimal number, bit 0 = get version, bit 1 = update. Callers pass "2".
    void Run(const std::string& configPath, const std::string& mode, const std::string& deviceIp);
    int GetResult();

    // A stop that ends the run's waits, and a notice of the wait for the previous connection.
    void setControl(DeliveryControl control) { m_control = std::move(control); }
    // Why the caller could not write the configuration file (empty: it did, or it did not
    // try); told with the report that the file is missing.
    void setUnwrittenReason(std::string why) { m_unwrittenReason = std::move(why); }
    // The local address to connect from (port 14902 still); any local address unless set.
    void setLocalAddress(in_addr_t address) { m_localIp = address; }
    // After Run: whether the connection was made, and the GETVER reply as text (empty when
    // none came).
    bool connected() const { return m_result.iRtn == 0; }
    std::string versionReply() const;

private:
    // What one exchange came to; GetResult evaluates it. Every field starts as at the
    // start of an exchange.
    struct ExchangeResult {
        int iRtn = -1;              // the connection: 0 made, -1 not
        int send_gver_ret = -1;     // bytes sent for GETVER, or -1
        int iRtn_Recv = -1;         // the GETVER reply: bytes, 0 or -1
        int updverResult = -1;      // bytes sent for UPDVER, or -1
        int configSendResult = -1;  // bytes sent by the last chunk, or -1
        int iReadFilelen = 1;       // bytes of the last read from the configuration file
        // The whole configuration went out and the device acknowledged it and closed.
        bool delivered = false;
    };

    bool open();
    bool makeBoundSocket();
    ExchangeResult exchange(bool opened);
    void askVersion(ExchangeResult& result);
    int tryConnect();
    bool connectToDevice();
    int waitReady(short events, int timeoutMs);
    bool stopRequested() const;
    int sendWhole(const char* data, std::size_t length);
    ssize_t receiveNow();
    int waitForStop(int timeoutMs) const;
    // why: what keeps the file from being sent, when it is not opened.
    std::FILE* openConfiguration(std::string& why) const;
    void sendConfiguration(ExchangeResult& result);
    bool sendChunks(TextChunkReader& reader, ExchangeResult& result);
    bool deviceTookEverything();
    bool connectionFailed() const;
    int unacknowledgedBytes() const;
    void closeSocket();
    void say(const char* format, ...) __attribute__((format(printf, 2, 3)));

    sockaddr_in m_deviceAddress{};
    sockaddr_in m_localAddress{};
    UniqueFd m_socket;
    in_addr_t m_deviceAddressNumber = 0;
    int m_reuse = 1;
    int m_mode = 0;
    int m_getVersion = 0;
    int m_update = 0;
    std::array<char, 1024> m_buffer{};
    std::string m_configPath;
    std::string m_unwrittenReason;
    std::string m_deviceIp;
    ExchangeResult m_result;
    // Set when a send failed part way: the connection is then reset, not closed.
    bool m_abortOnClose = false;
    std::string m_ownLogFileName;
    std::FILE* m_output;
    std::FILE* m_log = nullptr;
    MessageBoxService& m_messageBoxes;
    DeliveryControl m_control;
    in_addr_t m_localIp = 0;  // INADDR_ANY
};
