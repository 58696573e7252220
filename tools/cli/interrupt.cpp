#include "interrupt.h"

#include <signal.h>

#include <csignal>

namespace {

volatile std::sig_atomic_t g_interrupts = 0;
volatile std::sig_atomic_t g_lastSignal = 0;

void onInterrupt(int signal) {
    g_interrupts = g_interrupts + 1;
    g_lastSignal = signal;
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
