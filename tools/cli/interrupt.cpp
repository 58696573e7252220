#include "interrupt.h"

#include <signal.h>
#include <unistd.h>

#include <csignal>

namespace {

volatile std::sig_atomic_t g_interrupts = 0;
volatile std::sig_atomic_t g_lastSignal = 0;
volatile std::sig_atomic_t g_exitOnSecond = -1;
volatile std::sig_atomic_t g_stderrLineOpen = 0;

void onInterrupt(int signal) {
    g_interrupts = g_interrupts + 1;
    g_lastSignal = signal;
    if (g_interrupts >= 2 && g_exitOnSecond >= 0) {
        // Only async-signal-safe calls here.
        if (g_stderrLineOpen) {
            [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, "\n", 1);
        }
        ::_exit(g_exitOnSecond);
    }
}

}  // namespace

void InstallInterruptHandler() {
    struct sigaction interrupt {};
    interrupt.sa_handler = onInterrupt;
    ::sigaction(SIGINT, &interrupt, nullptr);
    ::sigaction(SIGTERM, &interrupt, nullptr);
}

int InterruptCount() {
    return g_interrupts;
}

void EndOnInterrupt() {
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    ::sigaction(SIGINT, &standard, nullptr);
    ::sigaction(SIGTERM, &standard, nullptr);
    if (g_lastSignal != 0) ::raise(g_lastSignal);
}

void EndOnSecondInterrupt(int exitCode) {
    g_exitOnSecond = exitCode;
}

void SetStderrLineOpen(bool open) {
    g_stderrLineOpen = open ? 1 : 0;
}
