#pragma once

// korvadesk-probe echo TARGET COUNT: the echo exchange of the probe, one line per step on
// standard output. argv holds the job's own arguments (after the job's name).
int RunEchoJob(int argc, char** argv);
