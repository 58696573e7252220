#pragma once

#include "app/unique_fd.h"

// A request that poll() can wait on next to the sockets, unlike a WakeSignal cleared by
// the side that serves it: requests raised before it is taken count as one.
class SweepRequest {
public:
    SweepRequest();

    void raise();
    // True (and cleared) when at least one request was raised since the last take().
    bool take();
    int fd() const { return m_fd.get(); }

private:
    UniqueFd m_fd;
};
