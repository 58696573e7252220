#pragma once

#include <chrono>

#include "app/unique_fd.h"

// Whether the caller may run the arp job: its real user is root, or the group named
// kArpGroupName is its real group or one of its supplementary groups (those it logged in
// with; neither the effective ids nor the environment count).
bool MayRunArpJob();

// The interface's job lock: an abstract Unix socket bound under ArpLockName(interface),
// held as long as the descriptor (and so the process) lives. Waits up to wait while
// another process holds it; an invalid descriptor when it never came free (*error
// EADDRINUSE) or no socket could be made (*error its errno).
UniqueFd TakeInterfaceLock(const char* interface, std::chrono::milliseconds wait, int* error);
