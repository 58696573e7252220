#include "interrupt.h"

#include <signal.h>

#include <csignal>

namespace {

volatile std::sig_atomic_t g_interrupts = 0;

void onInterrupt(int) {
    g_interrupts = g_interrupts + 1;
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
