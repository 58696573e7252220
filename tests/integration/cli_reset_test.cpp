// korvadesk-cli reset on loopback (127.27.2.x), where a device always answers echo: the
// handshake waits in its first state, so these tests are about the cancel command.

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>

#include "support/device_fleet.h"
#include "support/net_namespace.h"
#include "support/test_paths.h"

using testnet::ChildProcess;
using testnet::RunCommand;
using namespace std::chrono_literals;

namespace {

constexpr char kDevice[] = "127.27.2.2";
const std::string kFirstSent = "For security, please restart the device in 5 minutes.";
const std::string kQuestion = "Confirm to cancel operation?";

// The reset needs the echo probe; without the right to send ICMP the device looks silent.
bool CanProbe(std::string* why) {
    const auto r = RunCommand({testpaths::kCliBin, "ping", "--count", "1", kDevice});
    if (r.exitCode == 0) return true;
    *why = "no ICMP echo here (root, CAP_NET_RAW or ping_group_range needed)";
    return false;
}

// korvadesk-cli on a pseudo-terminal, as an operator at a console runs it.
class Console {
public:
    explicit Console(std::vector<std::string> args) {
        args.insert(args.begin(), testpaths::kCliBin);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        m_pid = ::forkpty(&m_master, nullptr, nullptr, nullptr);
        if (m_pid == 0) {
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
    }
    ~Console() {
        if (m_master >= 0) ::close(m_master);
        if (m_pid > 0 && !m_reaped) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }

    bool started() const { return m_pid > 0; }
    // Reads until `needle` occurs after `from` in what the terminal showed.
    bool waitFor(const std::string& needle, std::size_t from = 0,
                 std::chrono::milliseconds timeout = 10s) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (m_screen.find(needle, from) == std::string::npos) {
            if (std::chrono::steady_clock::now() > deadline || !readSome(50)) return false;
        }
        return true;
    }
    void type(const std::string& keys) {
        ASSERT_EQ(::write(m_master, keys.data(), keys.size()), ssize_t(keys.size()));
    }
    // The exit status once the program has ended, or -1.
    int exitCode(std::chrono::milliseconds timeout = 5s) {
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
    const std::string& screen() const { return m_screen; }

private:
    // False once the terminal has nothing more to give (EIO after the program ended).
    bool readSome(int waitMs) {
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

    int m_master = -1;
    pid_t m_pid = -1;
    bool m_reaped = false;
    std::string m_screen;
};

class CliResetTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        if (!CanProbe(&why)) GTEST_SKIP() << why;
        m_device = std::make_unique<DeviceFleet>(kDevice);
    }
    // First made, last gone: the probing program and the device run inside.
    testnet::OwnEchoNamespace m_echo{"clireset"};
    std::unique_ptr<DeviceFleet> m_device;
};

}  // namespace

TEST(CliReset, TextThatIsNoIpv4AddressIsAUsageError) {
    const auto r = RunCommand({testpaths::kCliBin, "reset", "device.example"});
    EXPECT_EQ(r.exitCode, 64);
    EXPECT_NE(r.err.find("not an IPv4 address: device.example"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
}

TEST(CliReset, HelpDocumentsTheCancelCommandAndTheExitCodes) {
    const auto r = RunCommand({testpaths::kCliBin, "reset", "--help"});
    EXPECT_EQ(r.exitCode, 0);
    for (const char* text :
         {"KVDREQFIRST", "KVDREQSECOND", "Ctrl-C", "y/N", "0 completed", "1 failed", "2 cancelled"})
        EXPECT_NE(r.out.find(text), std::string::npos) << text;
}

TEST_F(CliResetTest, WithoutATerminalCtrlCPrintsTheQuestionAndCancelsAtOnce) {
    const std::string command =
        std::string("exec ") + testpaths::kCliBin + " reset " + kDevice + " </dev/null 2>&1";
    auto cli = ChildProcess::Start({"sh", "-c", command});
    ASSERT_TRUE(cli->waitForLine(kFirstSent, 10s)) << cli->output();
    ::kill(cli->pid(), SIGINT);
    EXPECT_EQ(cli->waitForExit(5s), 2);
    EXPECT_EQ(cli->output(), kFirstSent + "\n" + kQuestion + "\n");
    EXPECT_EQ(m_device->resetDatagrams(kDevice, 2, 300ms), std::vector<std::string>{"KVDREQFIRST"});
}

TEST_F(CliResetTest, OnATerminalCtrlCAsksWhileTheProbingGoesOnAndOnlyYesCancels) {
    Console console({"reset", "--verbose", kDevice});
    ASSERT_TRUE(console.started());
    ASSERT_TRUE(console.waitFor(kFirstSent)) << console.screen();

    console.type("\x03");
    const std::string prompt = kQuestion + " [y/N] ";
    ASSERT_TRUE(console.waitFor(prompt)) << console.screen();
    // The next tick probes while the question waits.
    const std::size_t asked = console.screen().find(prompt);
    ASSERT_TRUE(console.waitFor("Pinging " + std::string(kDevice), asked)) << console.screen();

    console.type("n\n");
    EXPECT_EQ(console.exitCode(500ms), -1);  // still running
    console.type("\x03");
    ASSERT_TRUE(console.waitFor(prompt, asked + prompt.size())) << console.screen();
    console.type("y\n");
    EXPECT_EQ(console.exitCode(), 2);
    EXPECT_EQ(m_device->resetDatagrams(kDevice, 2, 300ms), std::vector<std::string>{"KVDREQFIRST"});
}

TEST_F(CliResetTest, OnATerminalCtrlCAgainWhileAskedCancelsAtOnce) {
    Console console({"reset", kDevice});
    ASSERT_TRUE(console.waitFor(kFirstSent)) << console.screen();
    console.type("\x03");
    ASSERT_TRUE(console.waitFor(kQuestion + " [y/N] ")) << console.screen();
    console.type("\x03");
    EXPECT_EQ(console.exitCode(), 2);
}
