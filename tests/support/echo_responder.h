#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "app/unique_fd.h"

// What the responder does with the n-th echo request it sees.
enum class Answer {
    Reply,             // a proper echo reply
    Silent,            // nothing
    OtherId,           // an echo reply with another identifier
    OtherSequence,     // an echo reply with a sequence number not sent
    Unreachable,       // destination unreachable (host), quoting the request
    Short,             // a 4-byte ICMP message
    ThirdHostTwice,    // from 127.0.0.2: first an unreachable, then a proper reply
    NoiseThenReply,    // from 127.0.0.2: two unreachables; then the proper reply from the target
    OtherHostCopies,   // from 127.0.0.2: two proper replies; the target stays silent
    ForeignFlood,      // from the target: a burst of replies with other identifiers, nothing else
    ForeignThenReply,  // the same burst, then the proper reply
    UnreachableThenReply,  // from the target: an unreachable, then the proper reply
};

// Replies of other identifiers in one burst (some thousand a second on a live segment).
inline constexpr int kForeignBurst = 100;

// Answers echo requests to 127.0.0.1 by script, in place of the kernel (switch its replies
// off with net.ipv4.icmp_echo_ignore_all=1). Build it inside the namespace: its sockets
// belong to the namespace it is made in.
class EchoResponder {
public:
    struct SeenRequest {
        std::vector<std::uint8_t> icmp;
    };

    explicit EchoResponder(std::vector<Answer> script);
    ~EchoResponder();
    EchoResponder(const EchoResponder&) = delete;
    EchoResponder& operator=(const EchoResponder&) = delete;

    std::vector<SeenRequest> seen() const;

private:
    void loop();

    std::vector<Answer> m_script;
    UniqueFd m_socket;
    UniqueFd m_thirdHost;
    std::atomic<bool> m_stop{false};
    mutable std::mutex m_mutex;
    std::vector<SeenRequest> m_seen;
    std::thread m_thread;
};
