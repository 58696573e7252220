#pragma once

// Ctrl-C (SIGINT) and SIGTERM for the long-running subcommands: the handler only counts,
// and the command looks at the count between its steps.
void InstallInterruptHandler();

// How many interrupts arrived since InstallInterruptHandler().
int InterruptCount();

// Back to the default action for steps that cannot look at the count (a probe, a delivery
// waiting for the device): an interrupt then ends the process at once. One that arrived
// while the handler counted ends it now.
void EndOnInterrupt();

// From now on the second interrupt ends the process at once with exitCode, from the
// handler itself: the command's threads may all be busy (a probe, a hand-off, a pause).
void EndOnSecondInterrupt(int exitCode);

// Whether standard error holds an unfinished line (a progress bar) that such an end
// must close first.
void SetStderrLineOpen(bool open);
