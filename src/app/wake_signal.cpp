#include "app/wake_signal.h"

#include <sys/eventfd.h>

#include <cstdint>

WakeSignal::WakeSignal() : m_fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

void WakeSignal::raise() {
    const std::uint64_t one = 1;
    // Never read back: the counter stays non-zero and the descriptor readable.
    [[maybe_unused]] ssize_t written = ::write(m_fd.get(), &one, sizeof one);
}
