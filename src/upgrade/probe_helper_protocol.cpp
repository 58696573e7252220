#include "probe/probe_helper_protocol.h"

#include <arpa/inet.h>

#include <array>
#include <cstdio>
#include <vector>

#include "probe/strict_decimal.h"

namespace {

std::vector<std::string_view> words(std::string_view line) {
    std::vector<std::string_view> out;
    while (!line.empty()) {
        const auto space = line.find(' ');
        out.push_back(line.substr(0, space));
        if (space == std::string_view::npos) break;
        line.remove_prefix(space + 1);
        if (line.empty()) out.emplace_back();  // a trailing space: an empty last word
    }
    return out;
}

std::optional<in_addr> parseAddress(std::string_view text) {
    // Digits and dots only: inet_pton would stop at an embedded NUL and take the rest.
    if (text.size() > 15 || text.find_first_not_of("0123456789.") != std::string_view::npos)
        return std::nullopt;
    const std::string copy(text);
    in_addr address{};
    if (::inet_pton(AF_INET, copy.c_str(), &address) != 1) return std::nullopt;
    return address;
}

std::string addressText(in_addr address) {
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &address, text, sizeof text);
    return text;
}

constexpr std::array<std::pair<EchoTimeoutOptions, const char*>, 3> kTimeoutWords{{
    {EchoTimeoutOptions::Set, "ok"},
    {EchoTimeoutOptions::ReceiveFailed, "recv-timeout-failed"},
    {EchoTimeoutOptions::SendFailed, "send-timeout-failed"},
}};
constexpr std::array<std::pair<EchoStatus, const char*>, 3> kSentWords{{
    {EchoStatus::Ok, "ok"},
    {EchoStatus::TimedOut, "timeout"},
    {EchoStatus::Failed, "error"},
}};
constexpr std::array<std::pair<EchoStatus, const char*>, 3> kWaitWords{{
    {EchoStatus::Ok, "reply"},
    {EchoStatus::TimedOut, "timeout"},
    {EchoStatus::Failed, "error"},
}};
constexpr std::array<std::pair<EchoReplyKind, const char*>, 3> kPassedWords{{
    {EchoReplyKind::TooShort, "short"},
    {EchoReplyKind::NotEcho, "other-type"},
    {EchoReplyKind::Foreign, "foreign"},
}};

template <typename T, std::size_t N>
const char* wordOf(const std::array<std::pair<T, const char*>, N>& table, T value) {
    for (const auto& [v, word] : table)
        if (v == value) return word;
    return "?";
}

template <typename T, std::size_t N>
std::optional<T> valueOf(const std::array<std::pair<T, const char*>, N>& table,
                         std::string_view word) {
    for (const auto& [v, w] : table)
        if (word == w) return v;
    return std::nullopt;
}

}  // namespace

std::optional<in_addr> ParseEchoTargetArgument(std::string_view text) {
    // inet_pton takes exactly four decimal numbers of 0-255 without leading zeros.
    const auto address = parseAddress(text);
    if (!address || !IsEchoTarget(*address)) return std::nullopt;
    return address;
}

std::optional<int> ParseEchoCountArgument(std::string_view text) {
    const auto count = ParseStrictDecimal(text, 1, kMaxEchoCount);
    if (!count) return std::nullopt;
    return int(*count);
}

std::string FormatHelperOpen(std::uint16_t identifier, EchoTimeoutOptions timeouts) {
    return "open " + std::to_string(identifier) + " " + wordOf(kTimeoutWords, timeouts);
}

std::optional<EchoTimeoutOptions> ParseHelperOpen(std::string_view line) {
    const auto w = words(line);
    if (w.size() != 3 || w[0] != "open" || !ParseStrictDecimal(w[1], 0, 0xFFFF))
        return std::nullopt;
    return valueOf(kTimeoutWords, w[2]);
}

std::string FormatEchoEvent(const EchoEvent& event) {
    char line[160] = {};
    switch (event.kind) {
        case EchoEvent::Kind::Sent:
            std::snprintf(line, sizeof line, "sent %u %ld %s", unsigned(event.sequence),
                          event.result, wordOf(kSentWords, event.status));
            break;
        case EchoEvent::Kind::Received:
            std::snprintf(line, sizeof line, "received %ld %s %u", event.result,
                          addressText(event.source).c_str(), unsigned(event.fromLength));
            break;
        case EchoEvent::Kind::PassedOver: {
            const EchoReplyExamination& e = event.examination;
            std::snprintf(line, sizeof line, "passed %s %u %u %u %u %u",
                          wordOf(kPassedWords, e.kind), unsigned(e.type), unsigned(e.code),
                          unsigned(e.checksum), unsigned(e.identifier), unsigned(e.sequence));
            break;
        }
        case EchoEvent::Kind::WaitEnded:
            std::snprintf(line, sizeof line, "wait %s", wordOf(kWaitWords, event.status));
            break;
    }
    return line;
}

std::optional<EchoEvent> ParseEchoEvent(std::string_view line) {
    const auto w = words(line);
    if (w.empty()) return std::nullopt;
    EchoEvent event;
    if (w[0] == "sent" && w.size() == 4) {
        const auto sequence = ParseStrictDecimal(w[1], 0, 0xFFFF);
        const auto result = ParseStrictDecimal(w[2], -1, 0xFFFF);
        const auto status = valueOf(kSentWords, w[3]);
        // A send that failed says how; one that went out has nothing more to say.
        if (!sequence || !result || !status || (*result < 0) != (*status != EchoStatus::Ok))
            return std::nullopt;
        event.kind = EchoEvent::Kind::Sent;
        event.sequence = std::uint16_t(*sequence);
        event.result = *result;
        event.status = *status;
        return event;
    }
    if (w[0] == "received" && w.size() == 4) {
        const auto result = ParseStrictDecimal(w[1], -1, 0xFFFF);
        const auto source = parseAddress(w[2]);
        const auto fromLength = ParseStrictDecimal(w[3], 0, 128);
        if (!result || !source || !fromLength) return std::nullopt;
        event.kind = EchoEvent::Kind::Received;
        event.result = *result;
        event.source = *source;
        event.fromLength = std::uint32_t(*fromLength);
        return event;
    }
    if (w[0] == "passed" && w.size() == 7) {
        const auto kind = valueOf(kPassedWords, w[1]);
        const auto type = ParseStrictDecimal(w[2], 0, 0xFF);
        const auto code = ParseStrictDecimal(w[3], 0, 0xFF);
        const auto checksum = ParseStrictDecimal(w[4], 0, 0xFFFF);
        const auto identifier = ParseStrictDecimal(w[5], 0, 0xFFFF);
        const auto sequence = ParseStrictDecimal(w[6], 0, 0xFFFF);
        if (!kind || !type || !code || !checksum || !identifier || !sequence) return std::nullopt;
        event.kind = EchoEvent::Kind::PassedOver;
        event.examination.kind = *kind;
        event.examination.type = std::uint8_t(*type);
        event.examination.code = std::uint8_t(*code);
        event.examination.checksum = std::uint16_t(*checksum);
        event.examination.identifier = std::uint16_t(*identifier);
        event.examination.sequence = std::uint16_t(*sequence);
        return event;
    }
    if (w[0] == "wait" && w.size() == 2) {
        const auto status = valueOf(kWaitWords, w[1]);
        if (!status) return std::nullopt;
        event.kind = EchoEvent::Kind::WaitEnded;
        event.status = *status;
        return event;
    }
    return std::nullopt;
}

void EchoTranscriptOrder::requestDone(bool failed) {
    m_passed = false;
    m_next = failed || m_left == 0 ? Next::Done : Next::Sent;
}

bool EchoTranscriptOrder::accept(const EchoEvent& event) {
    switch (event.kind) {
        case EchoEvent::Kind::Sent:
            if (m_next != Next::Sent || event.sequence != m_sequence) return false;
            --m_left;
            ++m_sequence;
            if (event.status == EchoStatus::Ok)
                m_next = Next::Received;
            else
                requestDone(event.status == EchoStatus::Failed);
            return true;
        case EchoEvent::Kind::Received:
            if (m_next != Next::Received) return false;
            m_next = Next::Wait;
            return true;
        case EchoEvent::Kind::PassedOver:
            if (m_next != Next::Wait || m_passed) return false;
            m_passed = true;
            return true;
        case EchoEvent::Kind::WaitEnded:
            if (m_next != Next::Wait) return false;
            requestDone(event.status == EchoStatus::Failed);
            return true;
    }
    return false;
}
