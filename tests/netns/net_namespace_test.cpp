#include "support/net_namespace.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/unique_fd.h"

using testnet::NetNamespace;

namespace {

class NetNamespaceTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        if (!NetNamespace::Supported(&why)) GTEST_SKIP() << why;
    }
};

bool bindsTo(const char* address) {
    UniqueFd fd(::socket(AF_INET, SOCK_DGRAM, 0));
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    ::inet_pton(AF_INET, address, &sa.sin_addr);
    return fd && ::bind(fd.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
}

}  // namespace

TEST_F(NetNamespaceTest, LinksTwoNamespacesAndRemovesThem) {
    std::string name;
    {
        NetNamespace host("nsh"), device("nsd");
        name = host.name();
        host.addVethTo("h0", device, "d0");
        host.addAddress("h0", "10.250.0.1/24");
        device.addAddress("d0", "10.250.0.2/24");

        // A listener made inside `device` answers a connect made inside `host`.
        UniqueFd listener;
        {
            auto inside = device.enter();
            listener.reset(::socket(AF_INET, SOCK_STREAM, 0));
            sockaddr_in sa{};
            sa.sin_family = AF_INET;
            sa.sin_port = htons(14999);
            ::inet_pton(AF_INET, "10.250.0.2", &sa.sin_addr);
            ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
            ASSERT_EQ(::listen(listener.get(), 1), 0);
        }
        {
            auto inside = host.enter();
            UniqueFd client(::socket(AF_INET, SOCK_STREAM, 0));
            sockaddr_in sa{};
            sa.sin_family = AF_INET;
            sa.sin_port = htons(14999);
            ::inet_pton(AF_INET, "10.250.0.2", &sa.sin_addr);
            EXPECT_EQ(::connect(client.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
        }
        auto lo = device.run({"ip", "-br", "link", "show", "lo"});
        EXPECT_NE(lo.out.find("UNKNOWN"), std::string::npos) << lo.out;  // lo is up

        EXPECT_FALSE(bindsTo("10.250.0.1"));
        {
            auto inside = host.enter();
            EXPECT_TRUE(bindsTo("10.250.0.1"));
        }
        EXPECT_FALSE(bindsTo("10.250.0.1"));

        EXPECT_EQ(device.runInChild([] { return bindsTo("10.250.0.2") ? 7 : 1; }), 7);
    }
    EXPECT_FALSE(std::filesystem::exists("/var/run/netns/" + name));
}

TEST_F(NetNamespaceTest, BridgeJoinsSeveralEnds) {
    NetNamespace lan("nsb");
    lan.addBridge("br0");
    lan.addVeth("a0", "a1");
    lan.addVeth("b0", "b1");
    lan.attachToBridge("a1", "br0");
    lan.attachToBridge("b1", "br0");
    lan.addAddress("a0", "10.251.0.1/24");
    lan.addAddress("b0", "10.251.0.2/24");
    auto r = lan.run({"ip", "-br", "addr"});
    EXPECT_NE(r.out.find("10.251.0.1/24"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("10.251.0.2/24"), std::string::npos) << r.out;
}

TEST_F(NetNamespaceTest, SpawnedProcessIsStoppedAndCommandsTimeOut) {
    NetNamespace ns("nsp");
    auto child = ns.spawn({"sh", "-c", "echo ready; exec sleep 30"});
    ASSERT_TRUE(child);
    EXPECT_TRUE(child->waitForLine("ready", std::chrono::seconds(5)));
    EXPECT_FALSE(child->waitForLine("never", std::chrono::milliseconds(50)));
    EXPECT_EQ(child->stop(), 128 + SIGTERM);

    auto slow = ns.run({"sleep", "5"}, std::chrono::milliseconds(200));
    EXPECT_TRUE(slow.timedOut);
    auto failing = ns.run({"sh", "-c", "echo oops >&2; exit 3"});
    EXPECT_EQ(failing.exitCode, 3);
    EXPECT_EQ(failing.err, "oops\n");
    EXPECT_THROW(ns.addAddress("nosuchdev", "10.252.0.1/24"), std::runtime_error);
}

namespace {

// Ended, or a zombie waiting for a parent that is not ours.
bool processGone(pid_t pid) {
    for (int i = 0; i < 500; ++i) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        if (!std::getline(stat, line)) return true;
        const auto close = line.rfind(')');
        if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z')
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

struct EndCase {
    const char* name;
    int expectedCode;
    void (*end)();
};

}  // namespace

// However a run ends, nothing it made is left behind: not the namespace with its veth
// pair, not the process it started inside, not its temporary files.
TEST_F(NetNamespaceTest, RunWithCleanupRemovesWhatTheChildLeft) {
    const EndCase cases[] = {
        {"exits without destructors", 0, [] { std::exit(0); }},
        {"throws", 1, [] { throw std::runtime_error("thrown on purpose"); }},
        {"Ctrl-C", 128 + SIGINT, [] { ::raise(SIGINT); }},
        {"killed", 128 + SIGKILL, [] { ::raise(SIGKILL); }},
        // This process is told to end; the child hears it and ends too.
        {"supervisor terminated", 128 + SIGTERM,
         [] {
             ::kill(::getppid(), SIGTERM);
             for (;;) ::pause();
         }},
    };
    for (const EndCase& c : cases) {
        SCOPED_TRACE(c.name);
        int report[2];
        ASSERT_EQ(::pipe(report), 0);
        const int code = testnet::RunWithCleanup([&] {
            ::close(report[0]);
            // Never destroyed; held by a static so that the leak checker of a sanitizer
            // build does not count it and change the exit code.
            static NetNamespace* ns = nullptr;
            ns = new NetNamespace("nsr");
            ns->addVeth("r0", "r1");
            auto sleeper = ns->spawn({"sleep", "30"});
            const auto file = std::filesystem::temp_directory_path() /
                              ("left-over-" + std::to_string(::getpid()));
            std::ofstream(file) << "x";
            const std::string line =
                ns->name() + " " + std::to_string(sleeper->pid()) + " " + file.string() + "\n";
            if (::write(report[1], line.data(), line.size()) != ssize_t(line.size())) return 2;
            ::close(report[1]);
            sleeper.release();
            c.end();
            return 3;
        });
        ::close(report[1]);
        char buffer[512] = {};
        const ssize_t got = ::read(report[0], buffer, sizeof buffer - 1);
        ::close(report[0]);
        ASSERT_GT(got, 0);
        char name[128] = {}, file[256] = {};
        int pid = 0;
        ASSERT_EQ(std::sscanf(buffer, "%127s %d %255s", name, &pid, file), 3) << buffer;

        EXPECT_EQ(code, c.expectedCode);
        EXPECT_FALSE(std::filesystem::exists(std::string("/var/run/netns/") + name));
        EXPECT_TRUE(processGone(pid));
        EXPECT_FALSE(std::filesystem::exists(file));
        EXPECT_NE(std::string(file).find("kdt-run-"), std::string::npos) << file;
    }
}
