#pragma once

// Ctrl-C (SIGINT) and SIGTERM for the long-running subcommands: the handler only counts,
// and the command looks at the count between its steps.
void InstallInterruptHandler();

// How many interrupts arrived since InstallInterruptHandler().
int InterruptCount();
