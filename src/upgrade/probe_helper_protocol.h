#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "probe/echo_exchange.h"
#include "probe/echo_socket.h"

// What korvadesk-probe, the one program that holds the raw-socket right, and the probe
// that runs it say to each other:
//
//   korvadesk-probe echo TARGET COUNT
//
// and on its standard output one line per step, each a word and its fields:
//
//   open IDENTIFIER TIMEOUTS          socket open, every capability dropped
//   sent SEQUENCE RESULT STATUS       RESULT bytes or -1; STATUS ok|timeout|error
//   received RESULT SOURCE FROMLEN    the first receive of the request's wait
//   passed KIND TYPE CODE CHECKSUM IDENTIFIER SEQUENCE
//                                     KIND short|other-type|foreign
//   wait STATUS                       reply|timeout|error
//
// TIMEOUTS is ok, recv-timeout-failed or send-timeout-failed. Numbers are decimal.

inline constexpr char kProbeHelperName[] = "korvadesk-probe";
inline constexpr char kEchoJobName[] = "echo";
// The most requests one echo job sends (the largest count a caller of the probe asks).
inline constexpr int kMaxEchoCount = 32767;

inline constexpr int kHelperExitUsage = 64;       // an argument refused
inline constexpr int kHelperExitPrivileges = 71;  // rights that could not be dropped
inline constexpr int kHelperExitOutput = 74;      // standard output failed
inline constexpr int kHelperExitNoSocket = 77;    // no right to the raw socket

// An IPv4 unicast address in dotted-quad form (four decimal numbers, no leading zeros).
std::optional<in_addr> ParseEchoTargetArgument(std::string_view text);
// 1 to kMaxEchoCount, decimal digits only.
std::optional<int> ParseEchoCountArgument(std::string_view text);

// Lines without their newline.
std::string FormatHelperOpen(std::uint16_t identifier, EchoTimeoutOptions timeouts);
std::optional<EchoTimeoutOptions> ParseHelperOpen(std::string_view line);
std::string FormatEchoEvent(const EchoEvent& event);
std::optional<EchoEvent> ParseEchoEvent(std::string_view line);

// Whether the events of a transcript come in an order an exchange of count requests has.
class EchoTranscriptOrder {
public:
    explicit EchoTranscriptOrder(int count) : m_left(count) {
        if (count <= 0) m_next = Next::Done;
    }
    // False when event cannot come next.
    bool accept(const EchoEvent& event);
    // The exchange is over: nothing more may come.
    bool ended() const { return m_next == Next::Done; }

private:
    enum class Next { Sent, Received, Wait, Done };
    void requestDone(bool failed);

    Next m_next = Next::Sent;
    int m_left;
    std::uint16_t m_sequence = 0;
    bool m_passed = false;
};
