#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/unique_fd.h"

// Where the probe helper must be: beside the running program, never looked up through
// PATH or the environment. Empty when the running program cannot be named.
std::string ProbeHelperPathBesideProgram();

// One run of the probe helper: started with an empty environment, standard input and
// error on /dev/null, standard output on a pipe read line by line. Whatever way the run
// ends, the process is killed if it still runs and reaped, and the pipe closed.
class ProbeHelperProcess {
public:
    // nullptr when the program cannot be started.
    static std::unique_ptr<ProbeHelperProcess> Start(const std::string& path,
                                                     const std::vector<std::string>& arguments);
    ~ProbeHelperProcess();
    ProbeHelperProcess(const ProbeHelperProcess&) = delete;
    ProbeHelperProcess& operator=(const ProbeHelperProcess&) = delete;

    // The next line of its output without the newline; none at its end, when nothing
    // comes within timeout, or for a line longer than any the helper writes.
    std::optional<std::string> readLine(std::chrono::milliseconds timeout);
    // The pipe its output comes on, for a wait on it beside others; -1 once it ended.
    int outputFd() const { return m_output.get(); }
    // Waits up to grace for it to end by itself (then kills it); its exit code, or 128 +
    // the signal that ended it.
    int finish(std::chrono::milliseconds grace);

private:
    ProbeHelperProcess(pid_t pid, UniqueFd output) : m_pid(pid), m_output(std::move(output)) {}
    void killAndReap();

    pid_t m_pid;
    UniqueFd m_output;
    std::string m_pending;
    bool m_reaped = false;
    int m_status = -1;
};
