#pragma once

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/clock.h"
#include "app/wake_signal.h"
#include "verify/udp_verify_transport.h"
#include "verify/upgrade_verifier.h"
#include "verify/verify_target.h"

// --verify of upgrade and batch: the targets an upgrade run reaches are verified on a thread
// of their own while the run goes on; their lines follow the run's own lines.
class CliVerification final : public VerificationSink {
public:
    // Opens the verifier's sockets and starts its thread; nullptr (the reason on standard
    // error) when the sockets cannot be had.
    // seconds: the deadline after each hand-off; settleSeconds: see VerifyOptions.
    static std::unique_ptr<CliVerification> Start(const VerifyEndpoints& endpoints, int seconds,
                                                  int settleSeconds, std::shared_ptr<Clock> clock);
    // Stops the verification if it still runs and waits for its thread.
    ~CliVerification() override;

    // Any thread: a target the run has reached (its handOffTick of the clock given to Start).
    void add(VerifyTarget target);
    // Waits until the first `count` targets have their verdicts, or stopped() says so
    // (asked every 100 ms); true when every one of them is "upgraded".
    bool waitUpgraded(std::size_t count, const std::function<bool()>& stopped);

    // After the run's own lines: no more targets; prints one line per target on standard
    // output as each verdict is known (those known already first) while a terminal shows
    // on standard error how many are awaited. An interrupt beyond interruptsBefore stops it:
    // the targets still without a verdict read "stopped". Returns when all are printed.
    void finish(int interruptsBefore, bool printLines);

    // Every target with its verdict, in the order they were reached (after finish()).
    struct Entry {
        VerifyTarget target;
        VerifyResult result;
    };
    std::vector<Entry> entries() const;
    bool allUpgraded() const;
    std::size_t awaited() const { return m_verifier.awaited(); }
    // "\rWHAT: N awaited, at most S s left" over itself on standard error.
    void drawAwaited(const char* what) const;

    // The verdict line "ADDRESS  VERDICT  BEFORE -> AFTER  SECONDS" ("-" for a version
    // that is not known; a conflict adds "  DETAIL") and the JSON object {verdict, before,
    // after, rebooted, seconds}, with detail for a conflict.
    static std::string Line(const VerifyTarget& target, const VerifyResult& result);
    static nlohmann::ordered_json Json(const VerifyResult& result);

    void decided(std::size_t target, const VerifyResult& result) override;

private:
    CliVerification(std::shared_ptr<VerifyTransport> transport, std::shared_ptr<Clock> clock,
                    VerifyOptions options);

    UpgradeVerifier m_verifier;
    WakeSignal m_stop;
    std::thread m_thread;
    mutable std::mutex m_mutex;
    std::condition_variable m_decidedChanged;
    std::vector<VerifyTarget> m_targets;
    std::vector<std::optional<VerifyResult>> m_results;
    std::vector<std::size_t> m_order;  // target numbers in the order of their verdicts
    std::chrono::steady_clock::time_point m_lastDeadline{};
};

// --verify, --verify-seconds N and --verify-settle SECONDS of a subcommand; returns --verify.
CLI::Option* AddVerifyOptions(CLI::App& command, bool& verify, int& seconds, int& settleSeconds,
                              const std::string& help);
