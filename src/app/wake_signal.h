#pragma once

#include "app/unique_fd.h"

// A one-shot wake-up that poll() can wait on next to a socket: once raised it stays
// readable, so a waiter that arrives late still returns at once.
class WakeSignal {
public:
    WakeSignal();

    void raise();
    bool raised() const;
    int fd() const { return m_fd.get(); }

private:
    UniqueFd m_fd;
};
