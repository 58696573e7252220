#include "upgrade/upgrade_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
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
// A send that makes no progress for this long has failed: a device that accepts and
// never reads must not hold the caller for good.
constexpr int kSendStallMs = 10000;
// After the last chunk: how long the device has to close its side.
constexpr int kDeviceCloseWaitMs = 2000;
// While the device keeps the bytes still unacknowledged, look again this often.
constexpr int kAcknowledgeCheckMs = 10;
// Our end of the last connection from port 14902 stays in TIME_WAIT for 60 s; toward a
// device without TCP timestamps no new connection from that port can be made meanwhile.
constexpr int kPreviousConnectionRetryMs = 1000;
constexpr int kPreviousConnectionWaitMs = 65000;
// Configuration files are a few hundred bytes; anything past this is no configuration.
constexpr off_t kMaxConfigBytes = 1 << 20;
constexpr std::size_t kDeviceIpRoom = 32;
constexpr char kGetVersionCommand[] = "GETVER";
constexpr char kUpdateCommand[] = "UPDVER";
constexpr int kCommandLength = 6;

using SteadyTime = std::chrono::steady_clock;

// Rounded up, so that a wait of that length never ends before the deadline.
int msUntil(SteadyTime::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - SteadyTime::now());
    return left.count() <= 0 ? 0 : int(std::min<long long>(left.count(), INT_MAX));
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
    m_result = exchange(opened);
    closeSocket();

    if (ownLog && std::fclose(ownLog) != 0) {
        m_log = m_output;
        say("Redirect stdout error.");
    }
    m_log = nullptr;
}

bool UpgradeClient::makeBoundSocket() {
    m_socket.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP));
    if (!m_socket) return false;
    ::setsockopt(m_socket.get(), SOL_SOCKET, SO_REUSEADDR, &m_reuse, sizeof m_reuse);
    return ::bind(m_socket.get(), reinterpret_cast<const sockaddr*>(&m_localAddress),
                  sizeof m_localAddress) == 0;
}

bool UpgradeClient::open() {
    m_buffer.fill(0);
    m_localAddress = {};
    m_localAddress.sin_family = AF_INET;
    m_localAddress.sin_addr.s_addr = m_localIp;
    m_localAddress.sin_port = htons(kLocalPort);

    if (!makeBoundSocket()) {
        if (!m_socket)
            say("Error: Creating socket failed %d.\r\n", -1);
        else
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

bool UpgradeClient::stopRequested() const {
    return m_control.stop && m_control.stop->raised();
}

// Waits until the socket is ready for events, at most timeoutMs: 1 ready, 0 time-out,
// -1 stopped or failed.
int UpgradeClient::waitReady(short events, int timeoutMs) {
    const auto deadline = SteadyTime::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        pollfd fds[2] = {{m_socket.get(), events, 0}, {-1, POLLIN, 0}};
        if (m_control.stop) fds[1].fd = m_control.stop->fd();
        const int ready = ::poll(fds, 2, msUntil(deadline));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return -1;
        if (fds[1].revents != 0) return -1;
        if (ready == 0) return 0;
        return 1;
    }
}

// One connection attempt on the bound socket, with our own time-out: 0 or the errno.
int UpgradeClient::tryConnect() {
    const int fd = m_socket.get();
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return errno;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&m_deviceAddress),
                  sizeof m_deviceAddress) == 0)
        return 0;
    if (errno != EINPROGRESS && errno != EINTR) return errno;
    if (waitReady(POLLOUT, kConnectTimeoutMs) != 1) return ETIMEDOUT;
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return errno;
    return error;
}

bool UpgradeClient::connectToDevice() {
    int error = tryConnect();
    if (error != EADDRNOTAVAIL) return error == 0;

    char line[160];
    std::snprintf(line, sizeof line,
                  "The previous connection to %s from port %d has not closed yet: waiting for "
                  "it (at most %d s).\n",
                  m_deviceIp.c_str(), int(kLocalPort), kPreviousConnectionWaitMs / 1000);
    say("%s", line);
    if (m_log) std::fflush(m_log);
    if (m_control.notice) m_control.notice(line);

    const auto deadline = SteadyTime::now() + std::chrono::milliseconds(kPreviousConnectionWaitMs);
    while (error == EADDRNOTAVAIL && msUntil(deadline) > 0) {
        const int woken = waitForStop(std::min(kPreviousConnectionRetryMs, msUntil(deadline)));
        if (woken > 0 || (woken < 0 && errno != EINTR)) return false;
        // A fresh socket for each attempt: a failed connect leaves nothing to reuse.
        if (!makeBoundSocket()) return false;
        error = tryConnect();
    }
    return error == 0;
}

// Sends all bytes, going on after partial sends; fails when no byte moves for
// kSendStallMs, on a stop, or on an error. Returns the length sent, or -1.
int UpgradeClient::sendWhole(const char* data, std::size_t length) {
    std::size_t done = 0;
    while (done < length) {
        // MSG_NOSIGNAL: a device that reset the connection must not kill us with SIGPIPE.
        const ssize_t sent =
            ::send(m_socket.get(), data + done, length - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent > 0) {
            done += std::size_t(sent);
            continue;
        }
        if (sent < 0 && errno == EINTR) continue;
        if ((sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK) ||
            waitReady(POLLOUT, kSendStallMs) != 1) {
            m_abortOnClose = true;
            return -1;
        }
    }
    return int(done);
}

// An orderly close of a failed delivery would go on offering the unsent bytes (and then
// the end of the stream, which the device takes as the end of a configuration) from port
// 14902 for minutes, and the next connection to that device would have to wait for it.
// A reset drops them at once and leaves no TIME_WAIT behind.
void UpgradeClient::closeSocket() {
    if (m_socket && m_abortOnClose) {
        const linger reset{1, 0};
        ::setsockopt(m_socket.get(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    }
    m_socket.reset();
}

UpgradeClient::ExchangeResult UpgradeClient::exchange(bool opened) {
    ExchangeResult result;
    m_abortOnClose = false;

    // A failed open step leaves no socket and no device address: nothing is sent.
    result.iRtn = opened && connectToDevice() ? 0 : -1;
    if (result.iRtn != 0) {
        say("Error: Connecting to server %s failed %d. \n", m_deviceIp.c_str(), result.iRtn);
        m_socket.reset();
        return result;
    }

    if (m_getVersion == 1) askVersion(result);
    if (m_update != 1) return result;

    result.updverResult = sendWhole(kUpdateCommand, kCommandLength);
    if (result.updverResult < 0) {
        const char* text = "Error: Sending CMD UPDVER failed.\n";
        say("%s", text);
        m_messageBoxes.show(text);
        return result;
    }
    sendConfiguration(result);
    return result;
}

void UpgradeClient::askVersion(ExchangeResult& result) {
    result.send_gver_ret = sendWhole(kGetVersionCommand, kCommandLength);
    if (result.send_gver_ret < 0) {
        say("Error: Sending CMD GETVER failed.\n");
        return;
    }
    say("Get Version of %s:", m_deviceIp.c_str());
    m_buffer.fill(0);
    result.iRtn_Recv = waitReady(POLLIN, kSendStallMs) == 1 ? int(receiveNow()) : -1;
    if (result.iRtn_Recv > 0)
        say("%.*s\n", int(::strnlen(m_buffer.data(), std::size_t(result.iRtn_Recv))),
            m_buffer.data());
    else
        say("Failed.\n");
}

// One receive into the transfer buffer without waiting: bytes, 0 at the end of the
// device's stream, or -1.
ssize_t UpgradeClient::receiveNow() {
    ssize_t got;
    do {
        got = ::recv(m_socket.get(), m_buffer.data(), m_buffer.size(), MSG_DONTWAIT);
    } while (got < 0 && errno == EINTR);
    return got;
}

// Sleeps at most timeoutMs, woken early by a stop: the poll's result.
int UpgradeClient::waitForStop(int timeoutMs) const {
    pollfd stop{m_control.stop ? m_control.stop->fd() : -1, POLLIN, 0};
    return ::poll(&stop, 1, timeoutMs);
}

// Only a regular file of a bounded size is a configuration file: a FIFO, a device or a
// huge file would hold the caller for good.
std::FILE* UpgradeClient::openConfiguration(std::string& why) const {
    // No path: the product type is not configured, which the one line says.
    if (m_configPath.empty()) return nullptr;
    if (!m_unwrittenReason.empty()) {
        why = m_configPath + ": could not be written: " + m_unwrittenReason;
        return nullptr;
    }
    UniqueFd fd(::open(m_configPath.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat info {};
    if (!fd || ::fstat(fd.get(), &info) != 0) {
        why = m_configPath + ": " + std::strerror(errno);
        return nullptr;
    }
    if (!S_ISREG(info.st_mode)) {
        why = m_configPath + ": not a regular file";
        return nullptr;
    }
    if (info.st_size > kMaxConfigBytes) {
        why = m_configPath + ": file larger than 1 MiB";
        return nullptr;
    }
    std::FILE* file = ::fdopen(fd.get(), "r");
    if (file)
        fd.release();
    else
        why = m_configPath + ": " + std::strerror(errno);
    return file;
}

void UpgradeClient::sendConfiguration(ExchangeResult& result) {
    std::string why;
    std::FILE* file = openConfiguration(why);
    if (!file) {
        const char* text = "Error: Upgrade configuration file not found.\n";
        say("%s", text);
        // The log keeps its one line; the operator is told the reason as well.
        m_messageBoxes.show(why.empty() ? std::string(text) : text + why + "\n");
        return;
    }
    say("Configuration is sent to %s ", m_deviceIp.c_str());
    TextChunkReader reader(file);
    bool delivered = sendChunks(reader, result);
    // The sends only filled our socket buffer: the configuration is delivered once the
    // device has acknowledged every byte and closed its side.
    if (delivered && !deviceTookEverything()) {
        say("Error: Sending upgrade configuration file failed.\n");
        delivered = false;
    }
    if (!delivered) {
        result.configSendResult = -1;
        m_abortOnClose = true;
    }
    result.delivered = delivered;
    say(delivered ? " successfully!\n" : "Failed.\n");
    if (m_log) std::fflush(m_log);
    std::fclose(file);
}

// Reads and sends the file chunk by chunk: true when it was read to its end and every
// chunk went out.
bool UpgradeClient::sendChunks(TextChunkReader& reader, ExchangeResult& result) {
    off_t total = 0;
    for (;;) {
        m_buffer.fill(0);
        result.iReadFilelen = int(reader.read(m_buffer.data(), m_buffer.size()));
        // A read error is no end of file: the device got part of its configuration at most.
        if (result.iReadFilelen <= 0) return !reader.failed();
        total += result.iReadFilelen;
        // A file that grows while it is read is cut off here, and the delivery fails.
        if (total > kMaxConfigBytes) return false;
        result.configSendResult = sendWhole(m_buffer.data(), std::size_t(result.iReadFilelen));
        if (result.configSendResult < 0) {
            say("Error: Sending upgrade configuration file failed.\n");
            return false;
        }
    }
}

// Ends our sending side (the device takes the end of the stream as the end of the
// configuration) and waits, at most kDeviceCloseWaitMs, for the device to close its side
// with every byte acknowledged. A reset or a receive error means it did not take it all.
// A device that keeps its side open past the wait but has acknowledged everything has it,
// and that connection is closed normally.
bool UpgradeClient::deviceTookEverything() {
    if (::shutdown(m_socket.get(), SHUT_WR) != 0) return false;
    const auto deadline = SteadyTime::now() + std::chrono::milliseconds(kDeviceCloseWaitMs);
    bool deviceClosed = false;
    for (;;) {
        if (connectionFailed()) return false;
        if (deviceClosed && unacknowledgedBytes() == 0) return true;
        const int left = msUntil(deadline);
        if (left == 0) return unacknowledgedBytes() == 0;
        if (deviceClosed) {
            // Readable for good after the end of the stream: only the stop is watched.
            if (waitForStop(std::min(left, kAcknowledgeCheckMs)) > 0) return false;
            continue;
        }
        const int ready = waitReady(POLLIN, left);
        if (ready < 0) return false;
        if (ready == 0) continue;
        // Whatever the device says is read and dropped: unread bytes would turn our close
        // into a reset.
        const ssize_t got = receiveNow();
        if (got == 0) deviceClosed = true;
        if (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
    }
}

// A reset by the device, or no way to tell.
bool UpgradeClient::connectionFailed() const {
    int error = 0;
    socklen_t length = sizeof error;
    return ::getsockopt(m_socket.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0;
}

// Bytes sent but not yet acknowledged by the device; 1 when that cannot be told.
int UpgradeClient::unacknowledgedBytes() const {
    int queued = 0;
    return ::ioctl(m_socket.get(), TIOCOUTQ, &queued) == 0 ? queued : 1;
}

std::string UpgradeClient::versionReply() const {
    if (m_result.iRtn_Recv <= 0) return {};
    return std::string(m_buffer.data(),
                       ::strnlen(m_buffer.data(), std::size_t(m_result.iRtn_Recv)));
}

int UpgradeClient::GetResult() {
    const ExchangeResult& r = m_result;
    m_log = m_output;
    int code = 0;
    if (r.iRtn == -1) {
        code = kUpgradeNoConnection;
        say("Connecting to server failed.");
    }
    if (r.iRtn == 0 && r.send_gver_ret >= 0 && r.iRtn_Recv > 0) {
        code = kUpgradeVersionRead;
        say("iRtn=%d, send_gver_ret=%d,iRtn_Recv=%d \n", r.iRtn, r.send_gver_ret, r.iRtn_Recv);
    }
    if (r.iRtn == 0 && r.configSendResult < 0) {
        code = kUpgradeDeliveryFailed;
        say("send configuration file failure.");
    }
    if (r.iRtn == 0 && r.delivered) {
        code = kUpgradeDelivered;
        say("iRtn=%d, iReadFilelen= %d .\n", r.iRtn, r.iReadFilelen);
    }
    say("successful or failed:  %d \n", code);
    if (m_log) std::fflush(m_log);
    m_log = nullptr;
    return code;
}
