#pragma once

#include <sys/types.h>

#include <chrono>

// Waits up to limit for a forked child; kills and reaps it when it is still running then.
// Its exit code, or -1 when it was killed or did not exit normally.
int ExitCodeWithin(pid_t child, std::chrono::milliseconds limit);
