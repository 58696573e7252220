#include "discovery/sweep_request.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

SweepRequest::SweepRequest() : m_fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

void SweepRequest::raise() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(m_fd.get(), &one, sizeof one);
}

bool SweepRequest::take() {
    std::uint64_t count = 0;
    // Reading an eventfd returns its counter and sets it back to zero.
    return ::read(m_fd.get(), &count, sizeof count) == sizeof count && count != 0;
}
