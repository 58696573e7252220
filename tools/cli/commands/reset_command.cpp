// reset: the factory-reset handshake with one device, its messages one line each on
// standard output. Ctrl-C is the cancel command.

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "app/clock.h"
#include "cli_command.h"
#include "fleet_recording.h"
#include "inventory/run_origin.h"
#include "interrupt.h"
#include "reset/reset_handshake.h"
#include "reset/reset_wait_view.h"
#include "reset/udp_reset_request_sender.h"
#include "output/reset_result.h"
#include "stderr_message_box_service.h"
#include "upgrade/ping_reachability_probe.h"

namespace {

constexpr int kExitCompleted = 0;
constexpr int kExitFailed = 1;
constexpr int kExitCancelled = 2;

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// Messages as they change; timer 1 as the next due tick of the loop below.
class CliResetView final : public ResetWaitView {
public:
    CliResetView(Clock& clock, std::FILE* out) : m_clock(clock), m_out(out) {}

    void showMessage(const std::string& text) override {
        // The countdown repeats its text at every tick: print changes only.
        if (text == m_last) return;
        m_last = text;
        std::fprintf(m_out, "%s\n", text.c_str());
        std::fflush(m_out);
    }
    void setButtonCaption(const std::string&) override {}
    void startTimer(std::uint32_t periodMs) override {
        m_periodMs = periodMs;
        m_due = m_clock.tickMs() + periodMs;
        m_running = true;
    }
    void stopTimer() override { m_running = false; }

    bool running() const { return m_running; }
    // Milliseconds until the next tick; 0 when it is due.
    int msUntilDue() {
        const std::int32_t left = ElapsedMs(m_clock.tickMs(), m_due);
        return left > 0 ? left : 0;
    }
    // The tick now due is taken: the next one is a period later, or at once when the
    // tick ran past it (ticks that fell due meanwhile are not made up).
    void takeTick() { m_due += m_periodMs; }
    void afterTick() {
        if (m_running && ElapsedMs(m_clock.tickMs(), m_due) < 0) m_due = m_clock.tickMs();
    }

private:
    Clock& m_clock;
    std::FILE* m_out;
    std::string m_last;
    std::uint32_t m_periodMs = kResetTickPeriodMs;
    std::uint32_t m_due = 0;
    bool m_running = false;
};

// Interrupts stay pending while a tick probes and sends (a probe cut short by a signal
// would read as a silent device) and are taken only while the loop waits.
class HeldInterrupts {
public:
    HeldInterrupts() {
        sigset_t held;
        sigemptyset(&held);
        sigaddset(&held, SIGINT);
        sigaddset(&held, SIGTERM);
        ::sigprocmask(SIG_BLOCK, &held, &m_previous);
        m_waiting = m_previous;
        sigdelset(&m_waiting, SIGINT);
        sigdelset(&m_waiting, SIGTERM);
    }
    ~HeldInterrupts() { ::sigprocmask(SIG_SETMASK, &m_previous, nullptr); }
    HeldInterrupts(const HeldInterrupts&) = delete;
    HeldInterrupts& operator=(const HeldInterrupts&) = delete;

    const sigset_t* whileWaiting() const { return &m_waiting; }
    // Lets the interrupts that are pending reach the handler now, then holds them again.
    void take() {
        sigset_t held;
        ::sigprocmask(SIG_SETMASK, &m_waiting, &held);
        ::sigprocmask(SIG_SETMASK, &held, nullptr);
    }

private:
    sigset_t m_previous;
    sigset_t m_waiting;
};

class ResetRun {
public:
    ResetRun(const std::string& address, bool verbose, bool json, bool noRecord)
        : m_verbose(verbose), m_json(json), m_noRecord(noRecord), m_address(address) {}

    int run() {
        InstallInterruptHandler();
        HeldInterrupts held;
        std::unique_ptr<std::FILE, FileCloser> quiet;
        std::FILE* probeLog = openProbeLog(quiet);
        m_terminal = ::isatty(STDIN_FILENO) == 1 && ::isatty(STDERR_FILENO) == 1;

        SteadyClock clock;
        StderrMessageBoxService boxes;
        PingReachabilityProbe probe(boxes);
        UdpResetRequestSender sender;
        // The messages as lines on standard output, or on standard error beside the JSON result.
        CliResetView view(clock, m_json ? stderr : stdout);
        ResetHandshake handshake(m_address, clock, probe, sender, view, probeLog);
        m_handshake = &handshake;
        // A Ctrl-C held back during the probe that decided a request is taken before the
        // request goes out, so that a cancel stops it.
        handshake.setCancelBeforeSend([this, &held] {
            held.take();
            return interruptCancels();
        });
        const std::shared_ptr<FleetRecorder> recorder = OpenCliRecorder(m_noRecord);
        const StoreTime started = StoreClockNow();
        handshake.start();
        serve(handshake, view, held);
        const int code = finish(handshake);
        record(*recorder, handshake, started);
        return code;
    }

private:
    // The handshake as a run of kind reset with its one target's outcome.
    void record(FleetRecorder& recorder, const ResetHandshake& handshake, StoreTime started) {
        if (!recorder.recording()) return;
        RunStart start = LocalRunStart(RunKind::Reset);
        start.start = started;
        const std::int64_t run = recorder.beginRun(std::move(start));
        RunTarget target;
        target.address = m_address;
        target.status = ResetStatusOf(handshake.outcome());
        target.line = handshake.message().empty() ? target.status : handshake.message();
        target.seconds = double(StoreClockNow() - started);
        recorder.target(run, std::move(target));
        recorder.endRun(run, StoreClockNow());
    }

    // The echo probe's commentary: standard error with --verbose, else nowhere.
    std::FILE* openProbeLog(std::unique_ptr<std::FILE, FileCloser>& quiet) const {
        if (m_verbose) return stderr;
        quiet.reset(std::fopen("/dev/null", "we"));
        return quiet ? quiet.get() : stderr;
    }

    // Ticks the handshake until it ends or the operator cancels it.
    void serve(ResetHandshake& handshake, CliResetView& view, HeldInterrupts& held) {
        while (handshake.outcome() == ResetOutcome::Running) {
            if (interruptCancels()) {
                handshake.cancel();
                return;
            }
            const int ready = waitForAnswerOrTick(view, held);
            if (ready < 0 && errno == EINTR) continue;
            if (m_asking && ready > 0 && answeredYes()) {
                // Yes ends whatever state the handshake has reached.
                handshake.cancel();
                return;
            }
            if (view.running() && view.msUntilDue() == 0) {
                view.takeTick();
                handshake.tick();
                view.afterTick();
            }
        }
    }

    // Waits for the next tick, for input while a question is open, and for an interrupt:
    // the ppoll's result.
    int waitForAnswerOrTick(CliResetView& view, const HeldInterrupts& held) {
        pollfd input{STDIN_FILENO, POLLIN, 0};
        const int wait = view.running() ? view.msUntilDue() : -1;
        const timespec timeout{wait / 1000, (wait % 1000) * 1'000'000L};
        return ::ppoll(&input, m_asking ? 1 : 0, wait < 0 ? nullptr : &timeout,
                       held.whileWaiting());
    }

    // Reads what the operator typed to the open question: true once a line answers yes.
    // A line, or the end of the input, closes the question.
    bool answeredYes() {
        char buffer[256];
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got > 0) m_answer.append(buffer, std::size_t(got));
        const bool ended = got <= 0;
        if (!ended && m_answer.find('\n') == std::string::npos) return false;
        m_asking = false;
        if (ended) {
            std::fputc('\n', stderr);
            return false;
        }
        return m_answer[0] == 'y' || m_answer[0] == 'Y';
    }

    int finish(const ResetHandshake& handshake) {
        // The handshake ended while a question was open: the question is moot.
        if (m_asking) std::fputc('\n', stderr);
        std::fflush(stdout);
        std::fflush(stderr);
        m_handshake = nullptr;
        if (m_json) PrintResetResult(handshake);

        switch (handshake.outcome()) {
            case ResetOutcome::Completed:
                return kExitCompleted;
            case ResetOutcome::Cancelled:
                return kExitCancelled;
            default:
                return kExitFailed;
        }
    }

    // Takes the interrupts that arrived since the last look: true when they cancel now.
    // Before the first request there is nothing to ask; on a terminal the first Ctrl-C
    // asks and a second one while asked cancels; without one the question is printed and
    // the handshake cancelled at once.
    bool interruptCancels() {
        if (InterruptCount() == m_interruptsSeen) return false;
        m_interruptsSeen = InterruptCount();
        const std::optional<std::string> question = m_handshake->cancelQuestion();
        if (!question) return true;
        if (m_asking || !m_terminal) {
            std::fprintf(stderr, m_asking ? "\n" : "%s\n", question->c_str());
            return true;
        }
        std::fprintf(stderr, "%s [y/N] ", question->c_str());
        std::fflush(stderr);
        m_asking = true;
        m_answer.clear();
        return false;
    }

    bool m_verbose;
    bool m_json;
    bool m_noRecord;
    std::string m_address;
    bool m_terminal = false;
    ResetHandshake* m_handshake = nullptr;
    int m_interruptsSeen = 0;
    bool m_asking = false;
    std::string m_answer;
};

class ResetCommand final : public CliCommand {
public:
    CLI::App* add(CLI::App& app) override {
        CLI::App* reset = app.add_subcommand(
            "reset",
            "Factory-reset handshake with one device; exit 0 when completed, 1 when it failed, 2 "
            "when cancelled");
        reset->footer(
            "Sends \"KVDREQFIRST\" to the device's UDP port 14901 when it answers ICMP echo, then "
            "probes it every 3 seconds: the operator restarts the device within 5 minutes, and "
            "once it answers again \"KVDREQSECOND\" goes out; the operator restarts it once more, "
            "and the device going silent completes the handshake. After \"KVDREQSECOND\" there "
            "is no time limit: while the device keeps answering, the command waits for that "
            "restart or a cancel (bound it with timeout(1) and standard input from /dev/null). "
            "Each message is printed on standard output as it changes, one line each.\n\n"
            "Ctrl-C is the cancel command: on a terminal it asks \"Confirm to cancel operation?\" "
            "(after the second request with a warning that the device will still reset at its "
            "next restart) on standard error, y/N, while the probing goes on; Ctrl-C again cancels "
            "at once. Without a terminal it prints the question and cancels at once. Before the "
            "first request there is nothing to ask: Ctrl-C during the first probe cancels at once. "
            "A cancel sends nothing to the device, also one that comes while the probe before a "
            "request is under way.\n\n"
            "Exit status: 0 completed; 1 failed (silent at the first probe, or not down and back "
            "within 300 seconds of the first request); 2 cancelled; 64 usage error.");
        reset->add_option("ADDR", m_address, "Device IPv4 address")->required();
        reset->add_flag("--verbose,-v", m_verbose,
                        "Also write the echo probe's commentary to standard error");
        reset
            ->add_option("--format", m_format,
                         "text (default: the messages on standard output) or json (the "
                         "outcome at the end; the messages then go to standard error)")
            ->check(CLI::IsMember({"text", "json"}));
        AddNoRecordOption(*reset, m_noRecord);
        return reset;
    }

    int run(const CLI::App& app) override {
        if (!IsIpv4Address(m_address)) return UsageError(app, "not an IPv4 address: " + m_address);
        return ResetRun(m_address, m_verbose, m_format == "json", m_noRecord).run();
    }

private:
    std::string m_address;
    bool m_verbose = false;
    std::string m_format = "text";
    bool m_noRecord = false;
};

}  // namespace

std::unique_ptr<CliCommand> MakeResetCommand() {
    return std::make_unique<ResetCommand>();
}
