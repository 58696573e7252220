#include "support/console.h"

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

Console::Console(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    m_pid = ::forkpty(&m_master, nullptr, nullptr, nullptr);
    if (m_pid == 0) {
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
}

Console::~Console() {
    if (m_master >= 0) ::close(m_master);
    if (m_pid > 0 && !m_reaped) {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
}

bool Console::waitFor(const std::string& needle, std::size_t from,
                      std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (m_screen.find(needle, from) == std::string::npos) {
        if (std::chrono::steady_clock::now() > deadline || !readSome(50)) return false;
    }
    return true;
}

bool Console::type(const std::string& keys) {
    return ::write(m_master, keys.data(), keys.size()) == ssize_t(keys.size());
}

int Console::exitCode(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_reaped = true;
            while (readSome(0)) {
            }
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        if (std::chrono::steady_clock::now() > deadline) return -1;
        readSome(20);
    }
}

bool Console::readSome(int waitMs) {
    pollfd p{m_master, POLLIN, 0};
    const int ready = ::poll(&p, 1, waitMs);
    if (ready == 0 || (ready < 0 && errno == EINTR)) return ready == 0 && waitMs > 0;
    if (ready < 0) return false;
    char buffer[4096];
    const ssize_t n = ::read(m_master, buffer, sizeof buffer);
    if (n <= 0) return false;
    m_screen.append(buffer, std::size_t(n));
    return true;
}
