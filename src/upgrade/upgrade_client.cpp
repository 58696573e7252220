#include "upgrade/upgrade_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstring>

#include "app/leading_int.h"
#include "app/message_box_service.h"
#include "app/net_constants.h"
#include "app/paths.h"
#include "app/private_file.h"
#include "app/text_chunk_reader.h"

namespace {

// Our own bound: without it a silent address holds the caller for the kernel's
// default of about two minutes.
constexpr int kConnectTimeoutMs = 5000;
constexpr std::size_t kDeviceIpRoom = 32;
constexpr char kGetVersionCommand[] = "GETVER";
constexpr char kUpdateCommand[] = "UPDVER";
constexpr int kCommandLength = 6;

// One send call; MSG_NOSIGNAL so that a device that reset the connection cannot
// kill the process with SIGPIPE.
int sendOnce(int fd, const void* data, std::size_t length) {
    ssize_t sent;
    do {
        sent = ::send(fd, data, length, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    return int(sent);
}

}  // namespace

UpgradeClient::UpgradeClient(MessageBoxService& messageBoxes, std::FILE* output)
    : m_output(output), m_messageBoxes(messageBoxes) {}

UpgradeClient::~UpgradeClient() = default;

void UpgradeClient::say(const char* format, ...) {
    if (!m_log) return;
    va_list args;
    va_start(args, format);
    std::vfprintf(m_log, format, args);
    va_end(args);
}

void UpgradeClient::Run(const std::string& configPath, const std::string& mode,
                        const std::string& deviceIp) {
    // Our own file rather than a redirected stdout: other threads keep their stdout.
    std::FILE* ownLog = nullptr;
    m_log = m_output;
    if (keepOutput == 0) {
        m_ownLogFileName = WorkingFile("single.txt");
        ownLog = CreatePrivateStream(m_ownLogFileName);
        if (ownLog)
            m_log = ownLog;
        else
            say("Redirect stdout error.");
    }
    m_deviceIp = deviceIp.substr(0, kDeviceIpRoom - 1);
    m_mode = LeadingIntClamped(mode);
    if (m_mode & 1) m_getVersion = 1;
    if (m_mode & 2) m_update = 1;
    if (m_getVersion != 1 && m_update != 1)
        say("Usage: %s Get or update version? \r\n", "Upgrade programmer");
    // The path is kept whole: our working directory may be deeper than 128 bytes.
    m_configPath = configPath;

    const bool opened = open();
    exchange(opened);
    m_socket.reset();

    if (ownLog && std::fclose(ownLog) != 0) {
        m_log = m_output;
        say("Redirect stdout error.");
    }
    m_log = nullptr;
}

bool UpgradeClient::open() {
    m_buffer.fill(0);
    m_localAddress = {};
    m_localAddress.sin_family = AF_INET;
    m_localAddress.sin_addr.s_addr = htonl(INADDR_ANY);
    m_localAddress.sin_port = htons(kLocalPort);

    m_socket.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP));
    if (!m_socket) {
        say("Error: Creating socket failed %d.\r\n", -1);
        return false;
    }
    ::setsockopt(m_socket.get(), SOL_SOCKET, SO_REUSEADDR, &m_reuse, sizeof m_reuse);
    if (::bind(m_socket.get(), reinterpret_cast<const sockaddr*>(&m_localAddress),
               sizeof m_localAddress) != 0) {
        say("Error: Binding failed.\r\n");
        m_socket.reset();
        return false;
    }
    m_deviceAddressNumber = ::inet_addr(m_deviceIp.c_str());
    if (m_deviceAddressNumber == INADDR_NONE) {
        say("Error: Server IP address is wrong.\n");
        m_socket.reset();
        return false;
    }
    m_deviceAddress = {};
    m_deviceAddress.sin_family = AF_INET;
    m_deviceAddress.sin_addr.s_addr = m_deviceAddressNumber;
    m_deviceAddress.sin_port = htons(kDevicePort);
    return true;
}

bool UpgradeClient::connectToDevice() {
    const int fd = m_socket.get();
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return false;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&m_deviceAddress),
                  sizeof m_deviceAddress) != 0) {
        if (errno != EINPROGRESS && errno != EINTR) return false;
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(kConnectTimeoutMs);
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd waiting{fd, POLLOUT, 0};
            const int ready = ::poll(&waiting, 1, int(left.count()));
            if (ready < 0 && errno == EINTR) continue;
            if (ready <= 0) return false;
            break;
        }
        int error = 0;
        socklen_t length = sizeof error;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0)
            return false;
    }
    return ::fcntl(fd, F_SETFL, flags) == 0;
}

void UpgradeClient::exchange(bool opened) {
    iRtn = -1;
    send_gver_ret = -1;
    iRtn_Recv = -1;
    m_updverResult = -1;
    m_configSendResult = -1;
    iReadFilelen = 1;

    // A failed open step leaves no socket and no device address: nothing is sent.
    iRtn = opened && connectToDevice() ? 0 : -1;
    if (iRtn != 0) {
        say("Error: Connecting to server %s failed %d. \n", m_deviceIp.c_str(), iRtn);
        m_socket.reset();
        return;
    }

    if (m_getVersion == 1) {
        send_gver_ret = sendOnce(m_socket.get(), kGetVersionCommand, kCommandLength);
        if (send_gver_ret < 0) {
            say("Error: Sending CMD GETVER failed.\n");
        } else {
            say("Get Version of %s:", m_deviceIp.c_str());
            m_buffer.fill(0);
            ssize_t got;
            do {
                got = ::recv(m_socket.get(), m_buffer.data(), m_buffer.size(), 0);
            } while (got < 0 && errno == EINTR);
            iRtn_Recv = int(got);
            if (iRtn_Recv > 0)
                say("%.*s\n", int(::strnlen(m_buffer.data(), std::size_t(iRtn_Recv))),
                    m_buffer.data());
            else
                say("Failed.\n");
        }
    }

    if (m_update != 1) return;

    m_updverResult = sendOnce(m_socket.get(), kUpdateCommand, kCommandLength);
    if (m_updverResult < 0) {
        const char* text = "Error: Sending CMD UPDVER failed.\n";
        say("%s", text);
        m_messageBoxes.show(text);
        return;
    }
    sendConfiguration();
}

void UpgradeClient::sendConfiguration() {
    std::FILE* file = m_configPath.empty() ? nullptr : std::fopen(m_configPath.c_str(), "r");
    // A directory opens on Linux and then reads as empty: it is no configuration file.
    struct stat info {};
    if (file && (::fstat(::fileno(file), &info) != 0 || S_ISDIR(info.st_mode))) {
        std::fclose(file);
        file = nullptr;
    }
    if (!file) {
        const char* text = "Error: Upgrade configuration file not found.\n";
        say("%s", text);
        m_messageBoxes.show(text);
        return;
    }
    say("Configuration is sent to %s ", m_deviceIp.c_str());
    TextChunkReader reader(file);
    for (;;) {
        m_buffer.fill(0);
        iReadFilelen = int(reader.read(m_buffer.data(), m_buffer.size()));
        if (iReadFilelen <= 0) break;
        m_configSendResult = sendOnce(m_socket.get(), m_buffer.data(), std::size_t(iReadFilelen));
        if (m_configSendResult < 0) {
            say("Error: Sending upgrade configuration file failed.\n");
            break;
        }
    }
    // A read error is no end of file: the device got part of its configuration at most.
    if (iReadFilelen <= 0 && reader.failed()) {
        iReadFilelen = 1;
        m_configSendResult = -1;
    }
    say(iReadFilelen <= 0 ? " successfully!\n" : "Failed.\n");
    if (m_log) std::fflush(m_log);
    std::fclose(file);
}

int UpgradeClient::GetResult() {
    m_log = m_output;
    int code = 0;
    if (iRtn == -1) {
        code = kUpgradeNoConnection;
        say("Connecting to server failed.");
    }
    if (iRtn == 0 && send_gver_ret >= 0 && iRtn_Recv > 0) {
        code = kUpgradeVersionRead;
        say("iRtn=%d, send_gver_ret=%d,iRtn_Recv=%d \n", iRtn, send_gver_ret, iRtn_Recv);
    }
    if (iRtn == 0 && m_configSendResult < 0) {
        code = kUpgradeDeliveryFailed;
        say("send configuration file failure.");
    }
    if (iRtn == 0 && iReadFilelen <= 0) {
        code = kUpgradeDelivered;
        say("iRtn=%d, iReadFilelen= %d .\n", iRtn, iReadFilelen);
    }
    say("successful or failed:  %d \n", code);
    if (m_log) std::fflush(m_log);
    m_log = nullptr;
    m_resultCode = code;
    return code;
}
