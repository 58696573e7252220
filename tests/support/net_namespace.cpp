#include "support/net_namespace.h"

#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <utility>

namespace testnet {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kPrefix = "kdt-";
constexpr const char* kNetnsDir = "/var/run/netns/";

int statusToCode(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

std::vector<char*> toArgv(const std::vector<std::string>& argv) {
    std::vector<char*> out;
    for (const auto& a : argv) out.push_back(const_cast<char*>(a.c_str()));
    out.push_back(nullptr);
    return out;
}

// Waits for pid until the deadline; kills its process group then. Returns the status code.
int waitUntil(pid_t pid, Clock::time_point deadline, bool* timedOut) {
    for (;;) {
        int status = 0;
        pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) return statusToCode(status);
        if (r < 0 && errno != EINTR) return -1;
        if (Clock::now() >= deadline) {
            if (timedOut) *timedOut = true;
            ::kill(-pid, SIGKILL);
            ::kill(pid, SIGKILL);
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            return statusToCode(status);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

std::string joined(const std::vector<std::string>& argv) {
    std::string s;
    for (const auto& a : argv) s += (s.empty() ? "" : " ") + a;
    return s;
}

void mustRun(const std::vector<std::string>& argv) {
    CommandResult r = RunCommand(argv);
    if (r.exitCode != 0)
        throw std::runtime_error("'" + joined(argv) + "' failed (" + std::to_string(r.exitCode) +
                                 "): " + r.err);
}

// Kills whatever still runs inside (it would keep the namespace and its interfaces
// alive after its name is gone), then deletes the namespace.
void removeNamespace(const std::string& name) noexcept {
    try {
        CommandResult pids = RunCommand({"ip", "netns", "pids", name}, std::chrono::seconds(5));
        size_t pos = 0;
        while (pos < pids.out.size()) {
            size_t end = pids.out.find('\n', pos);
            if (end == std::string::npos) end = pids.out.size();
            pid_t pid = std::atoi(pids.out.substr(pos, end - pos).c_str());
            if (pid > 0 && pid != ::getpid()) ::kill(pid, SIGKILL);
            pos = end + 1;
        }
        RunCommand({"ip", "netns", "del", name}, std::chrono::seconds(10));
    } catch (...) {
    }
}

// The pid in a name of ours ("kdt-<tag>-<pid>-<n>"); 0 for other names.
pid_t creatorOf(const std::string& name) {
    if (name.rfind(kPrefix, 0) != 0) return 0;
    auto last = name.rfind('-');
    if (last == std::string::npos || last == 0) return 0;
    auto before = name.rfind('-', last - 1);
    if (before == std::string::npos) return 0;
    return std::atoi(name.substr(before + 1, last - before - 1).c_str());
}

template <typename Pick>
void removeNamespacesWhere(Pick pick) {
    DIR* dir = ::opendir(kNetnsDir);
    if (!dir) return;
    std::vector<std::string> picked;
    while (dirent* e = ::readdir(dir)) {
        const std::string n = e->d_name;
        const pid_t creator = creatorOf(n);
        if (creator > 0 && pick(creator)) picked.push_back(n);
    }
    ::closedir(dir);
    for (const auto& n : picked) removeNamespace(n);
}

// Namespaces whose creating process no longer exists are left-overs of a killed run.
void removeStale() {
    removeNamespacesWhere([](pid_t creator) { return ::kill(creator, 0) != 0 && errno == ESRCH; });
}

volatile sig_atomic_t g_supervised = 0;

void passOn(int signal) {
    if (g_supervised > 0) ::kill(pid_t(g_supervised), signal);
}

std::atomic<int> g_counter{0};

}  // namespace

CommandResult RunCommand(const std::vector<std::string>& argv, std::chrono::milliseconds timeout,
                         const std::string& stdinPath) {
    CommandResult result;
    if (argv.empty()) return result;
    int outPipe[2], errPipe[2];
    if (::pipe2(outPipe, O_CLOEXEC) != 0) return result;
    if (::pipe2(errPipe, O_CLOEXEC) != 0) {
        ::close(outPipe[0]);
        ::close(outPipe[1]);
        return result;
    }
    auto args = toArgv(argv);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::setpgid(0, 0);
        ::dup2(outPipe[1], 1);
        ::dup2(errPipe[1], 2);
        int input = ::open(stdinPath.c_str(), O_RDONLY);
        if (input >= 0) ::dup2(input, 0);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    if (pid < 0) {
        ::close(outPipe[0]);
        ::close(errPipe[0]);
        return result;
    }
    const auto deadline = Clock::now() + timeout;
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open = 2;
    while (open > 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) break;
        int n = ::poll(fds, 2, int(left.count()));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buf[4096];
            ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
            if (got > 0) {
                sinks[i]->append(buf, size_t(got));
            } else if (got == 0 || errno != EINTR) {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    for (auto& f : fds)
        if (f.fd >= 0) ::close(f.fd);
    result.exitCode = waitUntil(pid, open > 0 ? Clock::now() : deadline, &result.timedOut);
    return result;
}

// ---------------------------------------------------------------------------------------

std::unique_ptr<ChildProcess> ChildProcess::Start(const std::vector<std::string>& argv,
                                                  int netnsFd) {
    if (argv.empty()) return nullptr;
    int outPipe[2];
    if (::pipe2(outPipe, O_CLOEXEC) != 0) return nullptr;
    // Closed by the exec: once it reads end of file the child runs the program inside the
    // namespace, so a clean-up that looks for the namespace's processes right after finds it.
    int execPipe[2];
    if (::pipe2(execPipe, O_CLOEXEC) != 0) {
        ::close(outPipe[0]);
        ::close(outPipe[1]);
        return nullptr;
    }
    auto args = toArgv(argv);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::setpgid(0, 0);
        if (netnsFd >= 0 && ::setns(netnsFd, CLONE_NEWNET) != 0) ::_exit(126);
        ::dup2(outPipe[1], 1);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    ::close(outPipe[1]);
    ::close(execPipe[1]);
    if (pid < 0) {
        ::close(outPipe[0]);
        ::close(execPipe[0]);
        return nullptr;
    }
    char ignored;
    while (::read(execPipe[0], &ignored, 1) < 0 && errno == EINTR) {
    }
    ::close(execPipe[0]);
    std::unique_ptr<ChildProcess> child(new ChildProcess());
    child->m_pid = pid;
    child->m_reader = std::thread([c = child.get(), fd = outPipe[0]] { c->readLoop(fd); });
    return child;
}

void ChildProcess::readLoop(int fd) {
    char buf[4096];
    for (;;) {
        ssize_t got = ::read(fd, buf, sizeof buf);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        std::lock_guard lock(m_mutex);
        m_output.append(buf, size_t(got));
        m_changed.notify_all();
    }
    ::close(fd);
    std::lock_guard lock(m_mutex);
    m_eof = true;
    m_changed.notify_all();
}

bool ChildProcess::waitForLine(const std::string& needle, std::chrono::milliseconds timeout) {
    // Only complete lines count, so a ready line is never matched half-written.
    auto found = [&] {
        auto end = m_output.rfind('\n');
        return end != std::string::npos && m_output.find(needle) < end;
    };
    std::unique_lock lock(m_mutex);
    m_changed.wait_for(lock, timeout, [&] { return found() || m_eof; });
    return found();
}

std::string ChildProcess::output() const {
    std::lock_guard lock(m_mutex);
    return m_output;
}

int ChildProcess::waitForExit(std::chrono::milliseconds timeout) {
    if (m_reaped || m_pid <= 0) return m_status;
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        int status = 0;
        const pid_t r = ::waitpid(m_pid, &status, WNOHANG);
        if (r == m_pid) {
            m_status = statusToCode(status);
            m_reaped = true;
            // Everything it printed, unless something it started still holds the pipe.
            std::unique_lock lock(m_mutex);
            m_changed.wait_until(lock, deadline, [&] { return m_eof; });
            return m_status;
        }
        if ((r < 0 && errno != EINTR) || Clock::now() >= deadline) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

int ChildProcess::stop(std::chrono::milliseconds grace) {
    if (!m_reaped && m_pid > 0) {
        ::kill(m_pid, SIGTERM);
        m_status = waitUntil(m_pid, Clock::now() + grace, nullptr);
        m_reaped = true;
    }
    // The reader ends when every holder of the pipe's write end has gone.
    if (m_reader.joinable()) {
        bool eof;
        {
            std::lock_guard lock(m_mutex);
            eof = m_eof;
        }
        if (!eof) ::kill(-m_pid, SIGKILL);
        m_reader.join();
    }
    return m_status;
}

ChildProcess::~ChildProcess() {
    stop();
}

// ---------------------------------------------------------------------------------------

int RunWithCleanup(const std::function<int()>& body) {
    std::string pattern = (std::filesystem::temp_directory_path() / "kdt-run-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    const std::filesystem::path scratch = pattern;
    // Held back until the handlers that pass them on are in place.
    const int signals[3] = {SIGINT, SIGTERM, SIGHUP};
    sigset_t held, mask;
    sigemptyset(&held);
    for (int s : signals) sigaddset(&held, s);
    ::sigprocmask(SIG_BLOCK, &held, &mask);
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child < 0) {
        ::sigprocmask(SIG_SETMASK, &mask, nullptr);
        std::filesystem::remove_all(scratch);
        throw std::runtime_error("fork failed");
    }
    if (child == 0) {
        ::sigprocmask(SIG_SETMASK, &mask, nullptr);
        ::setenv("TMPDIR", scratch.c_str(), 1);
        int code = 1;
        try {
            code = body();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s\n", e.what());
        }
        std::exit(code);
    }

    g_supervised = child;
    struct sigaction pass {};
    pass.sa_handler = passOn;
    sigemptyset(&pass.sa_mask);
    struct sigaction previous[3];
    for (int i = 0; i < 3; ++i) {
        ::sigaction(signals[i], nullptr, &previous[i]);
        // One that this process was started to ignore (a background job) the child ignores too.
        if (previous[i].sa_handler != SIG_IGN) ::sigaction(signals[i], &pass, nullptr);
    }
    ::sigprocmask(SIG_SETMASK, &mask, nullptr);
    // Ended but not reaped yet, so that a signal passed on cannot reach a reused pid.
    siginfo_t ended{};
    while (::waitid(P_PID, id_t(child), &ended, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
    }
    g_supervised = 0;
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }

    // A second Ctrl-C does not cut the clean-up short.
    removeNamespacesWhere([child](pid_t creator) { return creator == child; });
    std::error_code ignored;
    std::filesystem::remove_all(scratch, ignored);
    for (int i = 0; i < 3; ++i) ::sigaction(signals[i], &previous[i], nullptr);
    return statusToCode(status);
}

bool NetNamespace::Supported(std::string* why) {
    if (::geteuid() != 0) {
        if (why) *why = "needs root (network namespaces)";
        return false;
    }
    CommandResult r = RunCommand({"ip", "-V"}, std::chrono::seconds(5));
    if (r.exitCode != 0) {
        if (why) *why = "needs iproute2 ('ip' not found)";
        return false;
    }
    return true;
}

NetNamespace::NetNamespace(const std::string& tag) {
    removeStale();
    m_name = std::string(kPrefix) + tag + "-" + std::to_string(::getpid()) + "-" +
             std::to_string(g_counter++);
    mustRun({"ip", "netns", "add", m_name});
    try {
        m_fd = ::open((kNetnsDir + m_name).c_str(), O_RDONLY | O_CLOEXEC);
        if (m_fd < 0) throw std::runtime_error("cannot open namespace " + m_name);
        up("lo");
    } catch (...) {
        removeAll();
        throw;
    }
}

NetNamespace::~NetNamespace() {
    removeAll();
}

void NetNamespace::removeAll() noexcept {
    removeNamespace(m_name);
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
}

void NetNamespace::ip(const std::vector<std::string>& args) const {
    std::vector<std::string> argv = {"ip", "-n", m_name};
    argv.insert(argv.end(), args.begin(), args.end());
    mustRun(argv);
}

void NetNamespace::up(const std::string& dev) {
    ip({"link", "set", dev, "up"});
}

void NetNamespace::addBridge(const std::string& bridge) {
    ip({"link", "add", bridge, "type", "bridge"});
    up(bridge);
}

void NetNamespace::addVeth(const std::string& end, const std::string& peer) {
    ip({"link", "add", end, "type", "veth", "peer", "name", peer});
    up(end);
    up(peer);
}

void NetNamespace::addVethTo(const std::string& end, NetNamespace& other, const std::string& peer) {
    ip({"link", "add", end, "type", "veth", "peer", "name", peer, "netns", other.name()});
    up(end);
    other.up(peer);
}

void NetNamespace::attachToBridge(const std::string& dev, const std::string& bridge) {
    ip({"link", "set", dev, "master", bridge});
}

void NetNamespace::addAddress(const std::string& dev, const std::string& cidr) {
    ip({"addr", "add", cidr, "dev", dev});
    up(dev);
}

void NetNamespace::addNeighbour(const std::string& dev, const std::string& address,
                                const std::string& mac) {
    ip({"neigh", "replace", address, "lladdr", mac, "dev", dev, "nud", "permanent"});
}

CommandResult NetNamespace::run(const std::vector<std::string>& argv,
                                std::chrono::milliseconds timeout) const {
    std::vector<std::string> full = {"ip", "netns", "exec", m_name};
    full.insert(full.end(), argv.begin(), argv.end());
    return RunCommand(full, timeout);
}

std::unique_ptr<ChildProcess> NetNamespace::spawn(const std::vector<std::string>& argv) const {
    return ChildProcess::Start(argv, m_fd);
}

int NetNamespace::runInChild(const std::function<int()>& body,
                             std::chrono::milliseconds timeout) const {
    pid_t pid = ::fork();
    if (pid == 0) {
        ::setpgid(0, 0);
        if (::setns(m_fd, CLONE_NEWNET) != 0) ::_exit(126);
        int code = body();
        ::_exit(code & 0xff);
    }
    if (pid < 0) return -1;
    bool timedOut = false;
    int code = waitUntil(pid, Clock::now() + timeout, &timedOut);
    return timedOut ? -1 : code;
}

NetNamespace::Entered NetNamespace::enter() const {
    return Entered(m_fd);
}

NetNamespace::Entered::Entered(int targetFd) {
    m_previous = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    if (m_previous < 0) throw std::runtime_error("cannot open this thread's namespace");
    if (::setns(targetFd, CLONE_NEWNET) != 0) {
        int err = errno;
        ::close(m_previous);
        throw std::runtime_error(std::string("setns failed: ") + std::strerror(err));
    }
}

NetNamespace::Entered::Entered(Entered&& other) noexcept
    : m_previous(std::exchange(other.m_previous, -1)) {}

NetNamespace::Entered::~Entered() {
    if (m_previous < 0) return;
    ::setns(m_previous, CLONE_NEWNET);
    ::close(m_previous);
}

OwnEchoNamespace::OwnEchoNamespace(const std::string& tag) {
    if (!NetNamespace::Supported()) return;
    m_ns = std::make_unique<NetNamespace>(tag);
    m_inside.emplace(m_ns->enter());
}

bool OwnEchoNamespace::echoAllowed(std::string* why) const {
    if (m_ns) return true;
    for (const int type : {SOCK_DGRAM, SOCK_RAW}) {
        const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, IPPROTO_ICMP);
        if (fd >= 0) {
            ::close(fd);
            return true;
        }
    }
    std::string range = "unreadable";
    if (FILE* file = std::fopen("/proc/sys/net/ipv4/ping_group_range", "re")) {
        unsigned long low = 0, high = 0;
        if (std::fscanf(file, "%lu %lu", &low, &high) == 2)
            range = std::to_string(low) + " " + std::to_string(high);
        std::fclose(file);
    }
    *why = "no ICMP echo for this user: net.ipv4.ping_group_range is \"" + range + "\" (group " +
           std::to_string(::getegid()) +
           " not in it) and there is no CAP_NET_RAW; as root the test runs in a network "
           "namespace of its own";
    return false;
}

}  // namespace testnet
