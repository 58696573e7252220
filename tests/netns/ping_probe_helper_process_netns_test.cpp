// The probe's runs of its helper end cleanly whatever the helper does: stand-in helpers
// (small scripts) that talk nonsense, fall silent or have no right, and the real helper
// run from many threads at once. No run may leave a process, a zombie or a descriptor.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/unique_fd.h"
#include "support/captured_log.h"
#include "support/net_namespace.h"
#include "support/recording_message_box.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"
#include "upgrade/ping_probe.h"

using testnet::NetNamespace;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

std::size_t openDescriptors() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++n;
    return n;
}

// True when this process has no child at all, running or waiting to be reaped.
bool noChildLeft() {
    siginfo_t info{};
    return ::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) < 0 && errno == ECHILD;
}

bool processGone(pid_t pid) {
    return ::kill(pid, 0) != 0 && errno == ESRCH;
}

class PingProbeHelperProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        if (!NetNamespace::Supported(&why)) GTEST_SKIP() << why;
        m_ns = std::make_unique<NetNamespace>("phproc");
        ASSERT_TRUE(noChildLeft());
    }

    // A stand-in helper: writes its pid and the environment it was given, then the lines
    // given, then runs `then`.
    std::string fakeHelper(const std::string& lines, const std::string& then) {
        const auto path = m_dir.root() / "fake-probe";
        ScopedWorkDir::writeFile(path, "#!/bin/sh\n/bin/cat /proc/$$/environ > " +
                                           environmentFile() + "\necho $$ > " + pidFile() + "\n" +
                                           lines + then + "\n");
        ::chmod(path.c_str(), 0755);
        return path.string();
    }
    std::string pidFile() const { return (m_dir.root() / "pid").string(); }
    std::string environmentFile() const { return (m_dir.root() / "environment").string(); }
    pid_t fakePid() const {
        std::ifstream in(pidFile());
        pid_t pid = -1;
        in >> pid;
        return pid;
    }

    std::string ping(const std::string& helper, int count, RecordingMessageBox& boxes) {
        auto inside = m_ns->enter();
        CapturedLog log;
        PingProbe probe("", boxes, log.file());
        probe.keepOutput = 1;
        probe.setSocketChoice(IcmpSocketChoice::HelperOnly);
        probe.setHelperPath(helper);
        probe.Ping("127.0.0.1", count);
        m_reachable = probe.IsReachable();
        return log.text();
    }

    std::unique_ptr<NetNamespace> m_ns;
    ScopedWorkDir m_dir;
    bool m_reachable = true;
};

TEST_F(PingProbeHelperProcessTest, NonsenseEndsTheRunAtOnceAndTheHelperIsKilledAndReaped) {
    const auto helper = fakeHelper("echo 'open 1 ok'\necho 'sent 0 40 ok'\necho 'sent 0 40 ok'\n",
                                   "exec /bin/sleep 30");
    const std::size_t descriptors = openDescriptors();
    RecordingMessageBox boxes;
    const auto started = Clock::now();
    const std::string log = ping(helper, 2, boxes);

    // Nothing more is taken from it once it says what no exchange says.
    EXPECT_EQ(log,
              "\nPinging 127.0.0.1 ....\n"
              "Ping 127.0.0.1: sendto return 40, datasize 40\n"
              "\nPing statistics for 127.0.0.1 \n"
              " Packets: Sent = 2,Received = 0, Lost = 2 (100% loss)\n"
              "\nping (ok:1): 0 \nsend (ok:1): 1 \nrecv (ok:1): 0 \n");
    EXPECT_FALSE(m_reachable);
    EXPECT_LT(Clock::now() - started, 4s);  // not the watchdog's 5 s, not the sleeper's 30
    EXPECT_TRUE(processGone(fakePid()));
    EXPECT_TRUE(noChildLeft());
    EXPECT_EQ(openDescriptors(), descriptors);
}

TEST_F(PingProbeHelperProcessTest, ASilentHelperIsGivenUpAndItGetsNoEnvironmentAndNoDescriptor) {
    const auto helper = fakeHelper("echo 'open 1 ok'\n", "exec /bin/sleep 30");
    // A descriptor of ours that is not close-on-exec must not reach the helper.
    UniqueFd devNull(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    UniqueFd stray(::fcntl(devNull.get(), F_DUPFD, 20));
    ASSERT_TRUE(stray.valid());
    const std::size_t descriptors = openDescriptors();
    ::setenv("KORVADESK_TEST_SECRET", "must-not-reach-the-helper", 1);

    RecordingMessageBox boxes;
    std::string log;
    const auto started = Clock::now();
    std::thread run([&] { log = ping(helper, 1, boxes); });
    pid_t pid = -1;
    std::string command;
    while (Clock::now() - started < 4s) {
        pid = fakePid();
        std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
        if (pid > 0 && std::getline(comm, command) && command == "sleep") break;
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(command, "sleep");
    std::vector<std::string> fds;
    for (const auto& entry :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd"))
        fds.push_back(entry.path().filename().string());
    std::sort(fds.begin(), fds.end());
    EXPECT_EQ(fds, (std::vector<std::string>{"0", "1", "2"}));
    // The shell adds PWD for what it starts; what it was given is in the file.
    EXPECT_EQ(ScopedWorkDir::readFile(environmentFile()), "");
    run.join();
    ::unsetenv("KORVADESK_TEST_SECRET");

    EXPECT_GE(Clock::now() - started, 4s);  // the watchdog, not the first silence
    EXPECT_LT(Clock::now() - started, 20s);
    EXPECT_NE(log.find("\nPinging 127.0.0.1 ....\n\nPing statistics"), std::string::npos) << log;
    EXPECT_FALSE(m_reachable);
    EXPECT_TRUE(processGone(pid));
    EXPECT_TRUE(noChildLeft());
    EXPECT_EQ(openDescriptors(), descriptors);
}

TEST_F(PingProbeHelperProcessTest, AHelperWithoutTheRightLeavesTheProbeWithoutAWay) {
    const auto helper = fakeHelper("echo 'korvadesk-probe: no raw ICMP socket' >&2\n", "exit 77");
    RecordingMessageBox boxes;
    const std::string log = ping(helper, 1, boxes);
    ASSERT_EQ(boxes.boxes().size(), 1u);
    EXPECT_EQ(boxes.boxes()[0].text, kNoIcmpSocketText);
    EXPECT_NE(log.find("sendto return -1, datasize 40\n"), std::string::npos) << log;
    EXPECT_TRUE(noChildLeft());
}

// The batch probes on its worker thread while the window's thread may probe too.
TEST_F(PingProbeHelperProcessTest, ProbesOnManyThreadsAtOnceEachGetTheirOwnReplies) {
    const std::size_t descriptors = openDescriptors();
    std::atomic<int> reachable{0};
    std::atomic<int> replies{0};
    std::vector<std::thread> threads;
    constexpr int kThreads = 8;
    constexpr int kRounds = 2;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            for (int round = 0; round < kRounds; ++round) {
                RecordingMessageBox boxes;
                auto inside = m_ns->enter();
                CapturedLog log;
                PingProbe probe("", boxes, log.file());
                probe.keepOutput = 1;
                probe.setSocketChoice(IcmpSocketChoice::HelperOnly);
                probe.setHelperPath(testpaths::kProbeBin);
                probe.Ping("127.0.0.1", 2);
                reachable += probe.IsReachable() && probe.usedPath() == IcmpPath::Helper;
                replies += probe.received();
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(reachable.load(), kThreads * kRounds);
    EXPECT_EQ(replies.load(), kThreads * kRounds * 2);
    EXPECT_TRUE(noChildLeft());
    EXPECT_EQ(openDescriptors(), descriptors);
}

// A caller killed outright (kill -9, or Ctrl-C while a probe cannot look at it) leaves no
// helper behind that goes on sending.
TEST_F(PingProbeHelperProcessTest, TheHelperEndsWithAKilledCaller) {
    m_ns->addVeth("h0", "d0");
    m_ns->addAddress("h0", "10.77.11.1/24");
    m_ns->addNeighbour("h0", "10.77.11.2", "02:00:00:00:00:02");
    auto cli = m_ns->spawn({testpaths::kCliBin, "ping", "10.77.11.2", "--count", "20"});
    // Its child, once that has become the helper (for a moment it is still a copy of the CLI).
    pid_t helper = -1;
    std::string name;
    for (const auto started = Clock::now(); Clock::now() - started < 5s;) {
        std::ifstream children("/proc/" + std::to_string(cli->pid()) + "/task/" +
                               std::to_string(cli->pid()) + "/children");
        if (children >> helper) {
            std::ifstream comm("/proc/" + std::to_string(helper) + "/comm");
            if (std::getline(comm, name) && name == "korvadesk-probe") break;
        }
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_EQ(name, "korvadesk-probe");

    ::kill(cli->pid(), SIGKILL);
    cli->stop();
    // Gone, or a zombie of whoever adopted it: in either case it sends nothing more.
    const auto alive = [&] {
        std::ifstream status("/proc/" + std::to_string(helper) + "/status");
        std::string line;
        while (std::getline(status, line))
            if (line.rfind("State:", 0) == 0) return line.find('Z') == std::string::npos;
        return false;
    };
    const auto killed = Clock::now();
    while (alive() && Clock::now() - killed < 3s) std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(alive());
}

}  // namespace
