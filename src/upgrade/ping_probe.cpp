#include "upgrade/ping_probe.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <unistd.h>

#include <cstdarg>

#include "app/message_box_service.h"
#include "app/private_file.h"
#include "probe/probe_helper_process.h"
#include "probe/probe_helper_protocol.h"

namespace {

// A running helper is never silent for longer than a send time-out plus a wait (~2 s).
constexpr std::chrono::milliseconds kHelperLineTimeout{5000};
constexpr std::chrono::milliseconds kHelperExitGrace{2000};

std::string addressText(const in_addr& address) {
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &address, text, sizeof text);
    return text;
}

bool allows(IcmpSocketChoice choice, IcmpPath path) {
    switch (choice) {
        case IcmpSocketChoice::FirstAvailable:
            return true;
        case IcmpSocketChoice::DatagramOnly:
            return path == IcmpPath::Datagram;
        case IcmpSocketChoice::HelperOnly:
            return path == IcmpPath::Helper;
        case IcmpSocketChoice::RawOnly:
            return path == IcmpPath::Raw;
    }
    return false;
}

}  // namespace

std::string FormatPingStatistics(int count, int received) {
    const double loss = count > 0 ? double(count - received) * 100.0 / double(count) : 0.0;
    char line[160];
    std::snprintf(line, sizeof line,
                  " Packets: Sent = %d,Received = %d, Lost = %d (%2.0f%% loss)\n", count, received,
                  count - received, loss);
    return line;
}

PingProbe::PingProbe(const std::string& ownLogFileName, MessageBoxService& messageBoxes,
                     std::FILE* output)
    : m_ownLogFileName(ownLogFileName),
      m_output(output),
      m_helperPath(ProbeHelperPathBesideProgram()),
      m_messageBoxes(messageBoxes) {}

PingProbe::~PingProbe() = default;

void PingProbe::say(const char* format, ...) {
    if (!m_log) return;
    va_list args;
    va_start(args, format);
    std::vfprintf(m_log, format, args);
    va_end(args);
}

void PingProbe::Ping(const std::string& target, int count) {
    m_pingOk = 0;
    // Our own file rather than a redirected stdout: other threads keep their stdout.
    std::FILE* ownLog = nullptr;
    if (keepOutput == 0) {
        ownLog = CreatePrivateStream(m_ownLogFileName);
        m_log = ownLog;
    } else {
        m_log = m_output;
    }
    m_count = count;
    // Resolved first, for the helper is started with its address; the line comes after
    // the socket, where it always has.
    const bool resolved = resolve(target);
    openPath(resolved);
    if (!resolved) say("Unable to resolve addr %s\n", target.c_str());
    m_packetSize = int(kEchoRequestSize);

    requestLoop();

    say("\nPing statistics for %s \n", m_targetText.c_str());
    say("%s", FormatPingStatistics(count, m_received).c_str());
    m_socket = EchoSocket();
    m_helper.reset();
    say("\nping (ok:1): %d \n", m_pingOk);
    say("send (ok:1): %d \n", m_sendOk);
    say("recv (ok:1): %d \n", m_recvOk);
    if (m_log) std::fflush(m_log);
    if (ownLog) std::fclose(ownLog);
    m_log = nullptr;
}

bool PingProbe::resolve(const std::string& target) {
    m_destination = {};
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_RAW;
    addrinfo* found = nullptr;
    bool resolved = false;
    if (::getaddrinfo(target.c_str(), nullptr, &hints, &found) == 0 && found) {
        m_destination.sin_addr = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr;
        resolved = true;
    }
    if (found) ::freeaddrinfo(found);
    in_addr numeric{};
    if (!resolved && ::inet_aton(target.c_str(), &numeric)) {
        m_destination.sin_addr = numeric;
        resolved = true;
    }
    if (resolved) {
        m_destination.sin_family = AF_INET;
        m_targetText = addressText(m_destination.sin_addr);
    }
    return resolved;
}

void PingProbe::openPath(bool resolved) {
    m_path = IcmpPath::None;
    if (allows(m_socketChoice, IcmpPath::Datagram) &&
        openSocket(EchoSocket::OpenDatagram(), IcmpPath::Datagram))
        return;
    if (allows(m_socketChoice, IcmpPath::Helper) && !m_helperPath.empty() &&
        ::access(m_helperPath.c_str(), X_OK) == 0) {
        // Nothing to send (no request, or no address a request may go to): the helper
        // need not run, and every way would say the same.
        if (m_count <= 0 || !resolved || !IsEchoTarget(m_destination.sin_addr)) {
            m_path = IcmpPath::Helper;
            return;
        }
        if (m_count <= kMaxEchoCount && startHelper()) {
            m_path = IcmpPath::Helper;
            return;
        }
    }
    if (allows(m_socketChoice, IcmpPath::Raw) && openSocket(EchoSocket::OpenRaw(), IcmpPath::Raw))
        return;
    m_messageBoxes.show(kNoIcmpSocketText);
}

bool PingProbe::openSocket(EchoSocket socket, IcmpPath path) {
    if (!socket.valid()) return false;
    m_socket = std::move(socket);
    m_path = path;
    showTimeoutFailure(m_socket.setTimeouts(kEchoIoTimeoutMs));
    return true;
}

bool PingProbe::startHelper() {
    auto helper = ProbeHelperProcess::Start(
        m_helperPath, {kEchoJobName, addressText(m_destination.sin_addr), std::to_string(m_count)});
    if (!helper) return false;
    // No first line: it has no right to the raw socket either (or is no helper of ours).
    const auto line = helper->readLine(kHelperLineTimeout);
    const auto timeouts = line ? ParseHelperOpen(*line) : std::nullopt;
    if (!timeouts) return false;
    m_helper = std::move(helper);
    showTimeoutFailure(*timeouts);
    return true;
}

void PingProbe::showTimeoutFailure(EchoTimeoutOptions timeouts) {
    if (timeouts == EchoTimeoutOptions::ReceiveFailed)
        m_messageBoxes.show("Error: bread == SOCKET_ERROR 1");
    else if (timeouts == EchoTimeoutOptions::SendFailed)
        m_messageBoxes.show("Error: bread == SOCKET_ERROR 2");
}

void PingProbe::requestLoop() {
    m_received = 0;
    say("\nPinging %s ....\n", m_targetText.c_str());
    if (m_count <= 0) return;
    if (m_helper) {
        readHelperTranscript();
        return;
    }
    if (m_socket.valid()) {
        RunEchoExchange(m_socket, m_destination, m_count,
                        [this](const EchoEvent& event) { apply(event); });
        return;
    }
    // No way to send, or nowhere to send to: the first send fails and ends the loop.
    EchoEvent failed;
    failed.result = -1;
    failed.status = EchoStatus::Failed;
    apply(failed);
}

void PingProbe::readHelperTranscript() {
    EchoTranscriptOrder order(m_count);
    while (!order.ended()) {
        const auto line = m_helper->readLine(kHelperLineTimeout);
        const auto event = line ? ParseEchoEvent(*line) : std::nullopt;
        if (!event || !order.accept(*event)) {
            // It stopped early or said what no exchange says: nothing more is taken from
            // it, and the last request reads as unanswered.
            m_recvOk = 0;
            m_helper.reset();
            return;
        }
        apply(*event);
    }
    m_helper->finish(kHelperExitGrace);
    m_helper.reset();
}

void PingProbe::apply(const EchoEvent& event) {
    switch (event.kind) {
        case EchoEvent::Kind::Sent:
            say("Ping %s: sendto return %d, datasize %d\n",
                addressText(m_destination.sin_addr).c_str(), int(event.result), m_packetSize);
            if (event.result < 0) {
                m_sendOk = 0;
                if (event.status == EchoStatus::TimedOut) say("Send ping... timed out.\n");
                return;
            }
            m_sendOk = 1;
            if (event.result < m_packetSize) say("Wrote %d bytes\n", int(event.result));
            return;
        case EchoEvent::Kind::Received:
            say("Ping %s: recvfrom %s return %d, fromlen %d\n", m_targetText.c_str(),
                addressText(event.source).c_str(), int(event.result), int(event.fromLength));
            return;
        case EchoEvent::Kind::PassedOver: {
            // The examination of the target's first datagram that was no reply to us.
            m_pingOk = 0;
            const EchoReplyExamination& reply = event.examination;
            switch (reply.kind) {
                case EchoReplyKind::TooShort:
                    say("Too few bytes from %s\n", addressText(m_destination.sin_addr).c_str());
                    break;
                case EchoReplyKind::NotEcho:
                    say("non-echo type %d recvd\n", int(reply.type));
                    say("type %d code %x cksum %x id %x seq %x\n", int(reply.type),
                        unsigned(reply.code), unsigned(reply.checksum), unsigned(reply.identifier),
                        unsigned(reply.sequence));
                    break;
                case EchoReplyKind::Foreign:
                    say("someone else's packet!\n");
                    break;
                case EchoReplyKind::Ours:
                    break;
            }
            return;
        }
        case EchoEvent::Kind::WaitEnded:
            if (event.status == EchoStatus::Ok) {
                m_recvOk = 1;
                m_pingOk = 1;
                ++m_received;
                return;
            }
            m_recvOk = 0;
            if (event.status == EchoStatus::TimedOut) say("Request timed out.\n");
            return;
    }
}
