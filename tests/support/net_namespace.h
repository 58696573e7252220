#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// Throw-away network namespaces for tests that must not touch the host's network
// (broadcasts, sweeps of non-loopback ranges, silent hosts). Needs root and iproute2.
//
//   if (!NetNamespace::Supported(&why)) GTEST_SKIP() << why;
//   NetNamespace host("scan"), device("dev");
//   host.addVethTo("h0", device, "d0");          // h0 in host, d0 in device
//   host.addAddress("h0", "10.77.0.1/24");       // also brings h0 up
//   device.addAddress("d0", "10.77.0.2/24");
//   auto r = host.run({"ping", "-c1", "10.77.0.2"});   // r.exitCode, r.out, r.err
//   {
//       auto inside = host.enter();   // this thread (and every thread or process it
//       ...                           // starts from now on) is inside `host`
//   }                                 // back in the original namespace
//
// Every interface lives inside a namespace of ours, so no name can clash with the host's.
// The destructor kills whatever still runs inside and deletes the namespace, whose
// interfaces then vanish with it; namespaces left behind by a killed test run (their
// creator's pid is gone) are removed by the next constructor.

namespace testnet {

struct CommandResult {
    int exitCode = -1;  // the exit status, 128 + signal when killed, -1 when not started
    bool timedOut = false;
    std::string out;
    std::string err;
};

// Runs argv (no shell) with a time-out, capturing stdout and stderr, standard input read
// from stdinPath. On time-out the command's process group is killed.
CommandResult RunCommand(const std::vector<std::string>& argv,
                         std::chrono::milliseconds timeout = std::chrono::seconds(10),
                         const std::string& stdinPath = "/dev/null");

// A long-running process started by a test; stdout is collected on a reader thread
// (so a chatty process never blocks on a full pipe), stderr is the test's own.
// Destroying it stops it: SIGTERM, then SIGKILL after a grace period.
class ChildProcess {
public:
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return m_pid; }
    // Waits until a line containing `needle` has been printed; false on time-out or exit.
    bool waitForLine(const std::string& needle, std::chrono::milliseconds timeout);
    // Everything printed to stdout so far.
    std::string output() const;
    // Waits until the process ends by itself (and its output is read); its exit status as
    // stop() gives it, or -1 when it is still running after `timeout` (it is left running).
    int waitForExit(std::chrono::milliseconds timeout);
    // Stops the process (idempotent) and returns its exit status as CommandResult does.
    int stop(std::chrono::milliseconds grace = std::chrono::seconds(2));

    // Starts argv; when netnsFd >= 0 the child enters that namespace before exec.
    static std::unique_ptr<ChildProcess> Start(const std::vector<std::string>& argv,
                                               int netnsFd = -1);

private:
    ChildProcess() = default;
    void readLoop(int fd);

    pid_t m_pid = -1;
    int m_status = -1;
    bool m_reaped = false;
    std::thread m_reader;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::string m_output;
    bool m_eof = false;
};

// Runs body in a child process and, however the child ends (returns, exits, throws,
// Ctrl-C, killed), then removes every namespace the child made, stops whatever still runs
// inside them and removes the child's temporary files (its TMPDIR is a directory of ours).
// SIGINT, SIGTERM and SIGHUP sent to this process are passed on to the child. Call it
// before any thread is started. Returns the child's exit code (128 + signal when killed).
int RunWithCleanup(const std::function<int()>& body);

class NetNamespace {
public:
    // True when namespaces can be made here (root, `ip` present); otherwise why not.
    static bool Supported(std::string* why = nullptr);

    // Creates "kdt-<tag>-<pid>-<n>" with lo up. Throws std::runtime_error on failure.
    explicit NetNamespace(const std::string& tag = "t");
    ~NetNamespace();
    NetNamespace(const NetNamespace&) = delete;
    NetNamespace& operator=(const NetNamespace&) = delete;

    const std::string& name() const { return m_name; }

    // Configuration; each step throws std::runtime_error carrying ip's message.
    // Interface names must be at most 15 characters.
    void addBridge(const std::string& bridge);                      // created and up
    void addVeth(const std::string& end, const std::string& peer);  // both ends here, up
    void addVethTo(const std::string& end, NetNamespace& other, const std::string& peer);
    void attachToBridge(const std::string& dev, const std::string& bridge);
    void addAddress(const std::string& dev, const std::string& cidr);  // "10.1.0.1/24"; up
    void up(const std::string& dev);
    // A permanent neighbour entry: frames to `ip` leave on `dev` without ARP (a silent host).
    void addNeighbour(const std::string& dev, const std::string& ip, const std::string& mac);
    // Runs `ip -n NAME <args>` and throws on failure.
    void ip(const std::vector<std::string>& args) const;

    // `ip netns exec NAME argv...` with a time-out.
    CommandResult run(const std::vector<std::string>& argv,
                      std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    // A long-running process inside (stopped when the ChildProcess or this namespace goes).
    std::unique_ptr<ChildProcess> spawn(const std::vector<std::string>& argv) const;
    // Forks, enters the namespace in the child and runs body there; returns its result
    // as the child's exit status (128 + signal, or -1 on time-out). Use for a few
    // lines of socket code; gtest assertions inside the child are not reported.
    int runInChild(const std::function<int()>& body,
                   std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;

    // Moves the calling thread into the namespace until destroyed (on the same thread).
    // Threads and processes started meanwhile stay inside for their whole life.
    class Entered {
    public:
        explicit Entered(int targetFd);
        ~Entered();
        Entered(Entered&& other) noexcept;
        Entered(const Entered&) = delete;
        Entered& operator=(const Entered&) = delete;
        Entered& operator=(Entered&&) = delete;

    private:
        int m_previous = -1;
    };
    Entered enter() const;

private:
    void removeAll() noexcept;

    std::string m_name;
    int m_fd = -1;
};

// Every raw ICMP socket of a network namespace receives every echo reply in it, and the
// probe examines whatever arrives after a stranger's datagram: probes of tests that run
// side by side take each other's replies. A test whose probe runs as root (raw socket)
// therefore enters a namespace of its own for its whole life, on the test's thread, so
// that the devices, programs and workers it starts are inside too. Without root the
// probe's datagram socket gets only its own replies, and the test stays where it is.
class OwnEchoNamespace {
public:
    explicit OwnEchoNamespace(const std::string& tag);
    OwnEchoNamespace(const OwnEchoNamespace&) = delete;
    OwnEchoNamespace& operator=(const OwnEchoNamespace&) = delete;

    // Whether the probe can send echo here: inside the namespace (root), or with an ICMP
    // datagram socket (ping_group_range) or CAP_NET_RAW. Otherwise `why` says what is missing,
    // for the test to skip with: a stock host gives a user neither.
    bool echoAllowed(std::string* why) const;

private:
    std::unique_ptr<NetNamespace> m_ns;
    std::optional<NetNamespace::Entered> m_inside;  // left before m_ns goes
};

}  // namespace testnet
