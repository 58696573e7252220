#include "app/wake_signal.h"

#include <poll.h>
#include <sys/eventfd.h>

#include <cstdint>

WakeSignal::WakeSignal() : m_fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

void WakeSignal::raise() {
    const std::uint64_t one = 1;
    // Never read back: the counter stays non-zero and the descriptor readable.
    [[maybe_unused]] ssize_t written = ::write(m_fd.get(), &one, sizeof one);
}

bool WakeSignal::raised() const {
    pollfd p{m_fd.get(), POLLIN, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN);
}
