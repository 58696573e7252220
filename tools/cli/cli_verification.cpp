#include "cli_verification.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>

#include "interrupt.h"
#include "output/terminal_text.h"

namespace {

constexpr auto kPollPeriod = std::chrono::milliseconds(100);
constexpr char kUnknown[] = "-";

std::string Seconds(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", seconds);
    return text;
}

}  // namespace

CliVerification::CliVerification(std::shared_ptr<VerifyTransport> transport,
                                 std::shared_ptr<Clock> clock, VerifyOptions options)
    : m_verifier(std::move(transport), std::move(clock), options) {}

std::unique_ptr<CliVerification> CliVerification::Start(const VerifyEndpoints& endpoints,
                                                        int seconds, int settleSeconds,
                                                        std::shared_ptr<Clock> clock) {
    std::string failure;
    std::shared_ptr<VerifyTransport> transport = UdpVerifyTransport::Open(endpoints, failure);
    if (!transport) {
        std::fprintf(stderr, "korvadesk-cli: cannot verify: %s\n", failure.c_str());
        return nullptr;
    }
    VerifyOptions options;
    options.deadlineMs = std::uint32_t(seconds) * 1000u;
    options.settleMs = std::uint32_t(settleSeconds) * 1000u;
    options.broadcast = endpoints.broadcast;
    std::unique_ptr<CliVerification> verification(
        new CliVerification(std::move(transport), std::move(clock), options));
    CliVerification* self = verification.get();
    verification->m_thread =
        std::thread([self] { self->m_verifier.run(*self, self->m_stop.fd()); });
    return verification;
}

CliVerification::~CliVerification() {
    m_stop.raise();
    m_verifier.close();
    if (m_thread.joinable()) m_thread.join();
}

void CliVerification::add(VerifyTarget target) {
    {
        std::lock_guard lock(m_mutex);
        m_targets.push_back(target);
        m_results.emplace_back();
        m_lastDeadline = std::max(m_lastDeadline,
                                  std::chrono::steady_clock::now() +
                                      std::chrono::milliseconds(m_verifier.options().deadlineMs));
    }
    m_verifier.add(std::move(target));
}

void CliVerification::decided(std::size_t target, const VerifyResult& result) {
    {
        std::lock_guard lock(m_mutex);
        if (target >= m_results.size()) return;
        m_results[target] = result;
        m_order.push_back(target);
    }
    m_decidedChanged.notify_all();
}

bool CliVerification::waitUpgraded(std::size_t count, const std::function<bool()>& stopped) {
    std::unique_lock lock(m_mutex);
    for (;;) {
        std::size_t known = 0;
        bool upgraded = true;
        for (std::size_t i = 0; i < count && i < m_results.size(); ++i) {
            if (!m_results[i]) continue;
            ++known;
            upgraded = upgraded && m_results[i]->verdict == UpgradeVerdict::Upgraded;
        }
        // A canary found bad needs no more verdicts to say so.
        if (!upgraded) return false;
        if (known == count) return true;
        if (stopped && stopped()) return false;
        m_decidedChanged.wait_for(lock, kPollPeriod);
    }
}

CLI::Option* AddVerifyOptions(CLI::App& command, bool& verify, int& seconds, int& settleSeconds,
                              const std::string& help) {
    CLI::Option* flag = command.add_flag(
        "--verify", verify,
        "Verify each target after its hand-off: ask it with \"GETALL\" every 2 s until it "
        "has rebooted and answers with its product type's SwVer in two rounds in a row "
        "(upgraded), or until the deadline (unchanged, other-version, not-back); answers "
        "that disagree within one round are a conflict; a failed hand-off is not-verified. " +
            help);
    command
        .add_option("--verify-seconds", seconds,
                    "The verification's deadline after each hand-off (default 300)")
        ->check(CLI::Range(1, 86400))
        ->type_name("N")
        ->needs(flag);
    command
        .add_option("--verify-settle", settleSeconds,
                    "A target seen rebooting that answers its old version again for this long is "
                    "unchanged before the deadline (default 30)")
        ->check(CLI::Range(1, 86400))
        ->type_name("SECONDS")
        ->needs(flag);
    return flag;
}

void CliVerification::drawAwaited(const char* what) const {
    const auto left =
        std::chrono::ceil<std::chrono::seconds>(m_lastDeadline - std::chrono::steady_clock::now());
    SetStderrLineOpen(true);
    std::fprintf(stderr, "\r%s: %zu awaited, at most %llds left ", what, m_verifier.awaited(),
                 static_cast<long long>(std::max<std::int64_t>(left.count(), 0)));
    std::fflush(stderr);
}

void CliVerification::finish(int interruptsBefore, bool printLines) {
    m_verifier.close();
    const bool terminal = ::isatty(STDERR_FILENO) == 1;
    const bool escape = ::isatty(STDOUT_FILENO) == 1;
    bool drawn = false;
    std::size_t printed = 0;
    for (;;) {
        if (InterruptCount() > interruptsBefore) m_stop.raise();
        std::vector<Entry> ready;
        bool done = false;
        {
            std::unique_lock lock(m_mutex);
            m_decidedChanged.wait_for(lock, kPollPeriod, [&] { return m_order.size() > printed; });
            for (; printed < m_order.size(); ++printed) {
                const std::size_t n = m_order[printed];
                ready.push_back({m_targets[n], *m_results[n]});
            }
            done = printed == m_targets.size() && m_verifier.awaited() == 0;
        }
        if (drawn && (!ready.empty() || done)) {
            std::fprintf(stderr, "\r%*s\r", 60, "");
            SetStderrLineOpen(false);
            drawn = false;
        }
        if (printLines) {
            for (const Entry& e : ready) {
                const std::string line = Line(e.target, e.result);
                // Versions and addresses come from devices: outside text.
                std::fprintf(stdout, "%s\n",
                             escape ? EscapeForTerminal(line).c_str() : line.c_str());
            }
            if (!ready.empty()) std::fflush(stdout);
        }
        if (done) break;
        if (terminal) {
            drawAwaited("verifying");
            drawn = true;
        }
    }
    m_stop.raise();
    if (m_thread.joinable()) m_thread.join();
}

std::vector<CliVerification::Entry> CliVerification::entries() const {
    std::lock_guard lock(m_mutex);
    std::vector<Entry> all;
    for (std::size_t i = 0; i < m_targets.size(); ++i) {
        VerifyResult stopped;
        stopped.verdict = UpgradeVerdict::Stopped;
        stopped.before = m_targets[i].before;
        all.push_back({m_targets[i], m_results[i].value_or(stopped)});
    }
    return all;
}

bool CliVerification::allUpgraded() const {
    std::lock_guard lock(m_mutex);
    for (const auto& result : m_results)
        if (!result || result->verdict != UpgradeVerdict::Upgraded) return false;
    return true;
}

std::string CliVerification::Line(const VerifyTarget& target, const VerifyResult& result) {
    std::string line = target.address + "  " + std::string(UpgradeVerdictName(result.verdict)) +
                       "  " + result.before.value_or(kUnknown) + " -> " +
                       result.after.value_or(kUnknown) + "  " + Seconds(result.seconds);
    if (!result.detail.empty()) line += "  " + result.detail;
    return line;
}

nlohmann::ordered_json CliVerification::Json(const VerifyResult& result) {
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    object["verdict"] = std::string(UpgradeVerdictName(result.verdict));
    object["before"] = result.before ? nlohmann::ordered_json(*result.before) : nullptr;
    object["after"] = result.after ? nlohmann::ordered_json(*result.after) : nullptr;
    object["rebooted"] = result.rebooted;
    object["seconds"] = std::round(result.seconds * 10) / 10;
    if (!result.detail.empty()) object["detail"] = result.detail;
    return object;
}
