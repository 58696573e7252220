#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "app/clock.h"
#include "app/unique_fd.h"
#include "verify/upgrade_verdict.h"
#include "verify/verification_table.h"
#include "verify/verify_target.h"
#include "verify/verify_transport.h"

// Where verification tells what it sees and concludes; called on the verifier's thread.
class VerificationSink {
public:
    virtual ~VerificationSink() = default;
    // A target's address, version or silence changed.
    virtual void observed(std::size_t /*target*/, const VerifyObservation& /*observation*/) {}
    // A target's verdict; exactly one per target.
    virtual void decided(std::size_t target, const VerifyResult& result) = 0;
};

// Verification of the targets of one upgrade run: asks each delivered target every period
// with "GETALL" through the transport until it has its verdict (VerificationTable says
// when). Targets may be added while it runs, from any thread, as the run hands them off.
class UpgradeVerifier {
public:
    UpgradeVerifier(std::shared_ptr<VerifyTransport> transport, std::shared_ptr<Clock> clock,
                    VerifyOptions options);
    UpgradeVerifier(const UpgradeVerifier&) = delete;
    UpgradeVerifier& operator=(const UpgradeVerifier&) = delete;

    // Any thread. The target's handOffTick is of this verifier's clock. Returns its number
    // (0, 1, ... in the order of adding).
    std::size_t add(VerifyTarget target);
    // Any thread: no more targets come.
    void close();

    // Runs until it is closed and every target has its verdict, or until stopFd becomes
    // readable (the targets still without one get "stopped"). The sink is called here.
    void run(VerificationSink& sink, int stopFd = -1);

    // Targets added and not decided yet (any thread).
    std::size_t awaited() const { return m_added.load() - m_decided.load(); }
    const VerifyOptions& options() const { return m_options; }

private:
    // Moves the added targets into the table; true once closed.
    bool takeAdded(VerificationTable& table, std::int64_t nowMs, std::uint32_t nowTick);
    void report(VerificationTable& table, VerificationSink& sink);

    std::shared_ptr<VerifyTransport> m_transport;
    std::shared_ptr<Clock> m_clock;
    VerifyOptions m_options;
    UniqueFd m_wake;  // an eventfd: readable once targets were added or close() was called

    std::mutex m_mutex;
    std::vector<VerifyTarget> m_inbox;
    bool m_closed = false;
    std::atomic<std::size_t> m_added{0};
    std::atomic<std::size_t> m_decided{0};
};
