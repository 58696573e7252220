// Verification against a forger on the device's segment (namespaces of the test's own on one
// bridge: the CLI and the FTP server, the devices, the forger): replies sprayed with the
// device's own source address and MAC while it answers its old version, and a host that
// answers broadcasts for the device's MAC from its own address, never make it "upgraded".

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/ip.h>
#include <netinet/udp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/unique_fd.h"
#include "support/device_fleet.h"
#include "support/ftp_server.h"
#include "support/net_namespace.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"
#include "support/verdict_line.h"
#include "upgrade/product_type_table.h"

using testnet::CommandResult;
using testnet::NetNamespace;
using namespace std::chrono_literals;

namespace {

constexpr char kHub[] = "10.91.0.1";
constexpr char kDevice[] = "10.91.0.2";
constexpr char kOther[] = "10.91.0.3";
constexpr char kForgerAddress[] = "10.91.0.66";
// The stand-in's MAC for 10.91.0.2: 00-1A-2B and the address's last three octets.
constexpr std::uint8_t kDeviceMac[6] = {0x00, 0x1A, 0x2B, 0x5B, 0x00, 0x02};
constexpr char kOld[] = "1.0.0";
constexpr char kNew[] = "2.0.0";
constexpr std::uint16_t kDevicePort = 14901;
// The system's ephemeral ports (ip_local_port_range), where verification's socket is.
constexpr int kFirstEphemeral = 32768;
constexpr int kLastEphemeral = 60999;

// A discovery reply for the device: its MAC, product type X1, the new version, just booted.
std::string ForgedReply() {
    std::string out;
    const auto element = [&out](std::uint16_t type, const void* data, std::size_t size) {
        out += char(type >> 8);
        out += char(type & 0xFF);
        out += char(size >> 8);
        out += char(size & 0xFF);
        out.append(static_cast<const char*>(data), size);
    };
    const auto text = [&](std::uint16_t type, const std::string& value) {
        element(type, value.data(), value.size());
    };
    text(0, "KVD-FORGED");
    text(1, "KV-2");
    text(2, "X1");
    text(4, kNew);
    element(6, kDeviceMac, sizeof kDeviceMac);
    const std::uint8_t upTime[4] = {0, 0, 0, 0};
    element(12, upTime, sizeof upTime);
    return out;
}

std::uint32_t Number(const char* address) {
    in_addr a{};
    ::inet_pton(AF_INET, address, &a);
    return a.s_addr;  // network order
}

// A host of the segment that sees none of the traffic: once a second it sends the forged
// reply to every ephemeral port of the CLI's host, with the device's address as source.
class SpoofingSprayer {
public:
    explicit SpoofingSprayer(const NetNamespace& ns) {
        m_thread = std::thread([this, &ns] {
            auto inside = ns.enter();
            UniqueFd fd(::socket(AF_INET, SOCK_RAW, IPPROTO_RAW));
            if (!fd) {
                m_failed = true;
                return;
            }
            const std::string payload = ForgedReply();
            std::vector<char> packet(sizeof(iphdr) + sizeof(udphdr) + payload.size());
            auto* ip = reinterpret_cast<iphdr*>(packet.data());
            auto* udp = reinterpret_cast<udphdr*>(packet.data() + sizeof(iphdr));
            ip->version = 4;
            ip->ihl = 5;
            ip->ttl = 64;
            ip->protocol = IPPROTO_UDP;
            ip->saddr = Number(kDevice);
            ip->daddr = Number(kHub);
            udp->source = htons(kDevicePort);
            udp->len = htons(std::uint16_t(sizeof(udphdr) + payload.size()));
            std::memcpy(packet.data() + sizeof(iphdr) + sizeof(udphdr), payload.data(),
                        payload.size());
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_addr.s_addr = Number(kHub);
            while (!m_stop) {
                for (int port = kFirstEphemeral; port <= kLastEphemeral && !m_stop; ++port) {
                    udp->dest = htons(std::uint16_t(port));
                    if (::sendto(fd.get(), packet.data(), packet.size(), 0,
                                 reinterpret_cast<const sockaddr*>(&to), sizeof to) > 0)
                        ++m_sent;
                }
                for (int i = 0; i < 10 && !m_stop; ++i) std::this_thread::sleep_for(100ms);
            }
        });
    }
    ~SpoofingSprayer() {
        m_stop = true;
        m_thread.join();
    }
    bool failed() const { return m_failed; }
    long sent() const { return m_sent; }

private:
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_failed{false};
    std::atomic<long> m_sent{0};
    std::thread m_thread;
};

// A host that answers every GETALL it gets, broadcasts too, from its own address with the
// device's MAC and the new version.
class BroadcastAnswerer {
public:
    explicit BroadcastAnswerer(const NetNamespace& ns) {
        m_thread = std::thread([this, &ns] {
            auto inside = ns.enter();
            UniqueFd fd(::socket(AF_INET, SOCK_DGRAM, 0));
            const int on = 1;
            ::setsockopt(fd.get(), SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
            sockaddr_in any{};
            any.sin_family = AF_INET;
            any.sin_port = htons(kDevicePort);
            if (!fd || ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0) {
                m_failed = true;
                return;
            }
            const std::string payload = ForgedReply();
            while (!m_stop) {
                pollfd p{fd.get(), POLLIN, 0};
                if (::poll(&p, 1, 100) <= 0) continue;
                char request[64];
                sockaddr_in from{};
                socklen_t length = sizeof from;
                if (::recvfrom(fd.get(), request, sizeof request, 0,
                               reinterpret_cast<sockaddr*>(&from), &length) <= 0)
                    continue;
                if (::sendto(fd.get(), payload.data(), payload.size(), 0,
                             reinterpret_cast<const sockaddr*>(&from), length) > 0)
                    ++m_answered;
            }
        });
    }
    ~BroadcastAnswerer() {
        m_stop = true;
        m_thread.join();
    }
    bool failed() const { return m_failed; }
    long answered() const { return m_answered; }

private:
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_failed{false};
    std::atomic<long> m_answered{0};
    std::thread m_thread;
};

std::map<std::string, VerdictLine> Verdicts(const std::string& out) {
    std::map<std::string, VerdictLine> verdicts;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
        if (const std::optional<VerdictLine> v = ParseVerdictLine(line)) verdicts[v->address] = *v;
    return verdicts;
}

// The hub (CLI, FTP server, bridge), the devices and the forger, each in a namespace.
class VerifyForgerNetnsTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        if (!FtpServer::Supported(&why)) GTEST_SKIP() << why;
        m_hub = std::make_unique<NetNamespace>("vfh");
        m_devices = std::make_unique<NetNamespace>("vfd");
        m_forger = std::make_unique<NetNamespace>("vff");
        m_hub->addBridge("br0");
        m_hub->addAddress("br0", std::string(kHub) + "/24");
        m_hub->addVethTo("hd0", *m_devices, "d0");
        m_hub->addVethTo("hf0", *m_forger, "f0");
        for (const char* end : {"hd0", "hf0"}) {
            m_hub->attachToBridge(end, "br0");
            m_hub->up(end);
        }
        m_devices->addAddress("d0", std::string(kDevice) + "/24");
        m_devices->addAddress("d0", std::string(kOther) + "/24");
        m_forger->addAddress("f0", std::string(kForgerAddress) + "/24");

        std::filesystem::create_directories(m_dir.stateDir());
        m_ftp = std::make_unique<FtpServer>(
            *m_hub, FtpServer::Options{.address = kHub, .accounts = {{"fw", "Pw-forge-7"}}});
        m_ftp->addFile("fw/x1-2.0.0.bin", std::string(8192, 'f'));
        ProductTypeTable table(ProfileFile::SetupIni());
        ASSERT_TRUE(table.writeEntry("X1", kNew, kHub, "fw", "Pw-forge-7", "fw/x1-2.0.0.bin"));
        ASSERT_TRUE(table.writeIndex({"X1"}));
        const CommandResult r =
            testnet::RunCommand({testpaths::kCliBin, "batch-settings", "--mode", "scan-result",
                                 "--range", kDevice, kDevice, "--ping-count", "1", "--timeout", "1",
                                 "--max-downloads", "10", "--wait", "10"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
    }
    void TearDown() override {
        m_fleet.reset();
        m_ftp.reset();
        m_forger.reset();
        m_devices.reset();
        m_hub.reset();
    }

    // Stand-ins of X1 on 1.0.0 in upgrade mode; identities as the identity file takes them.
    void startDevices(const std::string& addresses, const std::string& identities, int rebootMs) {
        const auto path = m_dir.root() / "identities.txt";
        ScopedWorkDir::writeFile(path, identities);
        DeviceFleet::Options options;
        options.netns = m_devices->name();
        m_fleet = std::make_unique<DeviceFleet>(
            addresses,
            std::vector<std::string>{"--upgrade", "--fetch-from-any-server", "--broadcast",
                                     "--product-type", "X1", "--sw-version", kOld, "--reboot-ms",
                                     std::to_string(rebootMs), "--identity-file", path.string()},
            options);
    }

    ScopedWorkDir m_dir;
    std::unique_ptr<NetNamespace> m_hub, m_devices, m_forger;
    std::unique_ptr<FtpServer> m_ftp;
    std::unique_ptr<DeviceFleet> m_fleet;
};

// The device fails its download (no such file) and stays up on 1.0.0, answering every round,
// while the forger's replies reach verification's port in the same rounds.
TEST_F(VerifyForgerNetnsTest, SprayedRepliesWithTheDevicesAddressAreAConflict) {
    startDevices(kDevice, "", 800);
    std::filesystem::remove(m_ftp->root() / "fw" / "x1-2.0.0.bin");
    SpoofingSprayer sprayer(*m_forger);
    const CommandResult r = m_hub->run({testpaths::kCliBin, "upgrade", kDevice, "--interface", kHub,
                                        "--verify", "--verify-seconds", "20"},
                                       60s);
    ASSERT_FALSE(sprayer.failed()) << "no raw socket in the forger's namespace";
    EXPECT_GT(sprayer.sent(), 0);
    EXPECT_EQ(r.exitCode, 7) << r.out << r.err;
    EXPECT_EQ(r.out.find("upgraded"), std::string::npos) << r.out;
    const auto verdicts = Verdicts(r.out);
    ASSERT_TRUE(verdicts.contains(kDevice)) << r.out;
    const VerdictLine& v = verdicts.at(kDevice);
    EXPECT_EQ(v.verdict, "conflict") << r.out;
    EXPECT_EQ(v.before, kOld);
    EXPECT_NE(v.detail.find("1.0.0 from 10.91.0.2"), std::string::npos) << v.detail;
    EXPECT_NE(v.detail.find("2.0.0 from 10.91.0.2"), std::string::npos) << v.detail;
    EXPECT_LT(v.value(), 20.0);
}

// Broadcast mode: the device reboots for longer than a period (so that rounds turn to
// broadcast) and comes back on its old version; a host answers them from its own address
// with the device's MAC, the new version and an up time of 0. The device must not be
// followed there, nor counted as upgraded. A second device of the run is upgraded.
TEST_F(VerifyForgerNetnsTest, AForgerWithTheMacUnderBroadcastIsNoUpgrade) {
    startDevices(std::string(kDevice) + "," + kOther, std::string(kDevice) + " fault=stays-old\n",
                 2500);
    BroadcastAnswerer forger(*m_forger);
    const CommandResult r =
        m_hub->run({testpaths::kCliBin, "batch", "--broadcast", "--interface", kHub, "--seconds",
                    "1", "--verify", "--verify-seconds", "20"},
                   90s);
    ASSERT_FALSE(forger.failed());
    EXPECT_GT(forger.answered(), 1);
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    const auto verdicts = Verdicts(r.out);
    ASSERT_TRUE(verdicts.contains(kDevice)) << r.out;
    const VerdictLine& v = verdicts.at(kDevice);
    EXPECT_NE(v.verdict, "upgraded") << r.out;
    EXPECT_EQ(v.verdict, "conflict") << r.out;
    EXPECT_NE(v.detail.find("from 10.91.0.66"), std::string::npos) << v.detail;
    EXPECT_NE(v.detail.find("1.0.0 from 10.91.0.2"), std::string::npos) << v.detail;
    ASSERT_TRUE(verdicts.contains(kOther)) << r.out;
    EXPECT_EQ(verdicts.at(kOther).verdict, "upgraded") << r.out;
}

}  // namespace
