#include "probe/probe_helper_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <thread>

#include "probe/probe_helper_protocol.h"

namespace {

using Clock = std::chrono::steady_clock;

// Longer than any line the helper writes.
constexpr std::size_t kMaxLineLength = 200;

// posix_spawn's file actions and attributes, released on every path.
struct SpawnSetup {
    SpawnSetup() {
        ok = ::posix_spawn_file_actions_init(&actions) == 0;
        if (ok && ::posix_spawnattr_init(&attributes) != 0) {
            ::posix_spawn_file_actions_destroy(&actions);
            ok = false;
        }
    }
    ~SpawnSetup() {
        if (!ok) return;
        ::posix_spawnattr_destroy(&attributes);
        ::posix_spawn_file_actions_destroy(&actions);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    bool ok = false;
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
};

int exitCode(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

}  // namespace

std::string ProbeHelperPathBesideProgram() {
    std::error_code failed;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", failed);
    if (failed || program.empty()) return {};
    return (program.parent_path() / kProbeHelperName).string();
}

std::unique_ptr<ProbeHelperProcess> ProbeHelperProcess::Start(
    const std::string& path, const std::vector<std::string>& arguments) {
    int pipeEnds[2];
    // Close-on-exec: a program another thread starts meanwhile must not hold our pipe.
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0) return nullptr;
    UniqueFd readEnd(pipeEnds[0]);
    UniqueFd writeEnd(pipeEnds[1]);

    SpawnSetup setup;
    if (!setup.ok) return nullptr;
    bool ok =
        ::posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY,
                                           0) == 0 &&
        ::posix_spawn_file_actions_adddup2(&setup.actions, writeEnd.get(), STDOUT_FILENO) == 0 &&
        ::posix_spawn_file_actions_addopen(&setup.actions, STDERR_FILENO, "/dev/null", O_WRONLY,
                                           0) == 0;
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    // Descriptors of other threads that are not close-on-exec stay here too.
    ok = ok && ::posix_spawn_file_actions_addclosefrom_np(&setup.actions, STDERR_FILENO + 1) == 0;
#endif
    // Our handlers and blocked signals are no business of the helper's; and a group of its
    // own, so that a Ctrl-C reaches us, who decide what it ends, and not the probe midway.
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    ok = ok && ::posix_spawnattr_setsigmask(&setup.attributes, &none) == 0 &&
         ::posix_spawnattr_setsigdefault(&setup.attributes, &all) == 0 &&
         ::posix_spawnattr_setpgroup(&setup.attributes, 0) == 0 &&
         ::posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSIGMASK |
                                                           POSIX_SPAWN_SETSIGDEF |
                                                           POSIX_SPAWN_SETPGROUP) == 0;
    if (!ok) return nullptr;

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    char* noEnvironment[] = {nullptr};
    pid_t pid = -1;
    // glibc reports a failed exec here and reaps that child itself.
    if (::posix_spawn(&pid, path.c_str(), &setup.actions, &setup.attributes, argv.data(),
                      noEnvironment) != 0)
        return nullptr;
    writeEnd.reset();
    return std::unique_ptr<ProbeHelperProcess>(new ProbeHelperProcess(pid, std::move(readEnd)));
}

ProbeHelperProcess::~ProbeHelperProcess() {
    killAndReap();
}

std::optional<std::string> ProbeHelperProcess::readLine(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        const auto newline = m_pending.find('\n');
        if (newline != std::string::npos) {
            std::string line = m_pending.substr(0, newline);
            m_pending.erase(0, newline + 1);
            return line;
        }
        if (m_pending.size() > kMaxLineLength || !m_output) return std::nullopt;
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd readable{m_output.get(), POLLIN, 0};
        const int ready = ::poll(&readable, 1, int(std::max<long long>(0, left)));
        if (ready == 0) return std::nullopt;
        if (ready < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        char chunk[256];
        const ssize_t got = ::read(m_output.get(), chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            m_output.reset();
            return std::nullopt;
        }
        m_pending.append(chunk, std::size_t(got));
    }
}

int ProbeHelperProcess::finish(std::chrono::milliseconds grace) {
    const auto deadline = Clock::now() + grace;
    while (!m_reaped) {
        int status = 0;
        const pid_t r = ::waitpid(m_pid, &status, WNOHANG);
        if (r == m_pid) {
            m_reaped = true;
            m_status = exitCode(status);
        } else if (r < 0 && errno != EINTR) {
            m_reaped = true;  // someone else reaped it
        } else if (Clock::now() >= deadline) {
            killAndReap();
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    m_output.reset();
    return m_status;
}

void ProbeHelperProcess::killAndReap() {
    m_output.reset();
    if (m_reaped) return;
    ::kill(m_pid, SIGKILL);
    int status = 0;
    pid_t r;
    do {
        r = ::waitpid(m_pid, &status, 0);
    } while (r < 0 && errno == EINTR);
    m_reaped = true;
    if (r == m_pid) m_status = exitCode(status);
}
