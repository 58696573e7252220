// The stand-in device, seen from the wire: what it answers and what it records.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/net_constants.h"
#include "app/unique_fd.h"
#include "support/device_fleet.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;

constexpr const char* kHostAddress = "127.3.0.1";

sockaddr_in endpoint(const std::string& address, std::uint16_t port) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    ::inet_pton(AF_INET, address.c_str(), &sa.sin_addr);
    return sa;
}

struct Datagram {
    std::string bytes;
    std::string fromAddress;
    std::uint16_t fromPort = 0;
};

// A UDP socket on the host address with a port the system chooses.
class UdpClient {
public:
    UdpClient() : m_fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
        const sockaddr_in local = endpoint(kHostAddress, 0);
        EXPECT_EQ(::bind(m_fd.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local), 0);
    }
    void send(const std::string& address, const std::string& payload) {
        const sockaddr_in to = endpoint(address, kDevicePort);
        ASSERT_EQ(::sendto(m_fd.get(), payload.data(), payload.size(), 0,
                           reinterpret_cast<const sockaddr*>(&to), sizeof to),
                  ssize_t(payload.size()));
    }
    std::optional<Datagram> receive(std::chrono::milliseconds timeout = 2000ms) {
        pollfd pfd{m_fd.get(), POLLIN, 0};
        if (::poll(&pfd, 1, int(timeout.count())) != 1) return std::nullopt;
        char buffer[4096];
        sockaddr_in from{};
        socklen_t length = sizeof from;
        const ssize_t got = ::recvfrom(m_fd.get(), buffer, sizeof buffer, 0,
                                       reinterpret_cast<sockaddr*>(&from), &length);
        if (got < 0) return std::nullopt;
        char text[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
        return Datagram{std::string(buffer, std::size_t(got)), text, ntohs(from.sin_port)};
    }
    int fd() const { return m_fd.get(); }

private:
    UniqueFd m_fd;
};

// A TCP connection from the host address to a device's port 14901; fd invalid on failure.
struct TcpResult {
    UniqueFd fd;
    int error = 0;
};
TcpResult connectTo(const std::string& address) {
    TcpResult result{UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)), 0};
    const sockaddr_in local = endpoint(kHostAddress, 0);
    const sockaddr_in remote = endpoint(address, kDevicePort);
    if (::bind(result.fd.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
        ::connect(result.fd.get(), reinterpret_cast<const sockaddr*>(&remote), sizeof remote) !=
            0) {
        result.error = errno;
        result.fd.reset();
    }
    return result;
}

void sendAll(int fd, const std::string& bytes) {
    ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size()));
}

// The reply read element by element, independently of the host's decoder.
struct Element {
    std::uint16_t type = 0;
    std::uint16_t claimed = 0;  // the length field
    std::string value;          // the bytes actually present (fewer when the claim overruns)
};
struct ParsedReply {
    std::vector<Element> elements;
    bool exact = true;  // every claimed length fits and nothing is left over
};
ParsedReply parseElements(const std::string& bytes) {
    ParsedReply reply;
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        if (bytes.size() - pos < 4) {
            reply.exact = false;
            break;
        }
        Element element;
        element.type = std::uint16_t(std::uint8_t(bytes[pos]) << 8 | std::uint8_t(bytes[pos + 1]));
        element.claimed =
            std::uint16_t(std::uint8_t(bytes[pos + 2]) << 8 | std::uint8_t(bytes[pos + 3]));
        pos += 4;
        element.value = bytes.substr(pos, element.claimed);
        if (element.value.size() < element.claimed) reply.exact = false;
        pos += element.value.size();
        reply.elements.push_back(std::move(element));
    }
    return reply;
}
std::map<std::uint16_t, std::string> byType(const ParsedReply& reply) {
    std::map<std::uint16_t, std::string> values;
    for (const auto& element : reply.elements) values.emplace(element.type, element.value);
    return values;
}
std::uint32_t bigEndian32(const std::string& value) {
    std::uint32_t number = 0;
    for (unsigned char c : value) number = number << 8 | c;
    return number;
}

TEST(DeviceTest, DiscoveryReplyCarriesEachDevicesIdentity) {
    ScopedWorkDir work;
    const auto identityFile = work.root() / "identities.txt";
    ScopedWorkDir::writeFile(
        identityFile,
        "# per-device values\n"
        "127.3.1.7 model=KV-CUSTOM description=\"Lobby camera\"  # the odd one\n"
        "\n");
    DeviceFleet fleet("127.3.1.2-127.3.1.3,127.3.1.7",
                      {"--product-types", "PT-A,PT-B", "--sw-version", "2.4.1", "--uptime", "86400",
                       "--identity-file", identityFile.string()});
    EXPECT_EQ(fleet.readyLine(), "ready 3 devices");

    struct Expected {
        std::string address, model, productType, description, mac;
    };
    const Expected expected[] = {
        {"127.3.1.2", "KV-2", "PT-A", "Korvadesk stand-in device",
         std::string("\x00\x1A\x2B\x03\x01\x02", 6)},
        {"127.3.1.3", "KV-3", "PT-B", "Korvadesk stand-in device",
         std::string("\x00\x1A\x2B\x03\x01\x03", 6)},
        {"127.3.1.7", "KV-CUSTOM", "PT-A", "Lobby camera",
         std::string("\x00\x1A\x2B\x03\x01\x07", 6)},
    };
    UdpClient client;
    std::set<std::string> serials;
    for (const auto& want : expected) {
        SCOPED_TRACE(want.address);
        client.send(want.address, "GETALL");
        const auto reply = client.receive();
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->fromAddress, want.address);
        EXPECT_EQ(reply->fromPort, kDevicePort);
        EXPECT_LE(reply->bytes.size(), 1024u);

        const ParsedReply parsed = parseElements(reply->bytes);
        EXPECT_TRUE(parsed.exact);
        ASSERT_FALSE(parsed.elements.empty());
        EXPECT_NE(parsed.elements.front().type, 6)
            << "a first MAC element reads as an empty record";
        EXPECT_LE(parsed.elements.size(), 17u) << "the host looks at 17 elements only";
        auto values = byType(parsed);
        EXPECT_EQ(values[1], want.model);
        EXPECT_EQ(values[2], want.productType);
        EXPECT_EQ(values[3], want.description);
        EXPECT_EQ(values[4], "2.4.1");
        EXPECT_EQ(values[6], want.mac);
        EXPECT_FALSE(values[0].empty());
        EXPECT_FALSE(values[5].empty());
        EXPECT_FALSE(values[10].empty());
        EXPECT_EQ(values[8].size(), 4u);
        EXPECT_EQ(values[9].size(), 4u);
        ASSERT_EQ(values[12].size(), 4u);
        const std::uint32_t upTime = bigEndian32(values[12]);
        EXPECT_GE(upTime, 86400u);
        EXPECT_LT(upTime, 86400u + 60u);
        serials.insert(values[0]);
    }
    EXPECT_EQ(serials.size(), 3u) << "every device has its own serial number";

    // Only the exact six bytes are a request.
    for (const std::string& other :
         std::vector<std::string>{"GETAL", "GETALL\n", std::string("GETALL\0", 7), "getall"})
        client.send("127.3.1.2", other);
    EXPECT_FALSE(client.receive(300ms));
    EXPECT_EQ(fleet.discoveryRequests("127.3.1.2"), 1u);
}

TEST(DeviceTest, ThousandDevicesEachAnswerOnce) {
    const int kDevices = 1000;
    DeviceFleet fleet("127.3.16.1-127.3.19.232");
    EXPECT_EQ(fleet.readyLine(), "ready 1000 devices");

    UdpClient client;
    std::set<std::string> answered;
    int replies = 0;
    const auto drain = [&](std::chrono::milliseconds wait) {
        while (auto reply = client.receive(wait)) {
            ++replies;
            answered.insert(reply->fromAddress);
            wait = 0ms;
        }
    };
    // A window of requests in flight keeps the socket's queue short even on a loaded machine.
    const int kWindow = 64;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    int sent = 0;
    while (int(answered.size()) < kDevices && std::chrono::steady_clock::now() < deadline) {
        while (sent < kDevices && sent - replies < kWindow) {
            ++sent;
            client.send(
                "127.3." + std::to_string(16 + sent / 256) + "." + std::to_string(sent % 256),
                "GETALL");
        }
        drain(sent == kDevices ? 200ms : 20ms);
    }
    EXPECT_EQ(int(answered.size()), kDevices);
    EXPECT_EQ(replies, kDevices);
}

// Each content fault and what the datagram must then look like.
struct ReplyFaultCase {
    const char* fault;
    const char* address;
    std::function<void(const std::vector<Datagram>&)> check;
};
void PrintTo(const ReplyFaultCase& c, std::ostream* os) {
    *os << c.fault;
}

class DeviceReplyFaultTest : public ::testing::TestWithParam<ReplyFaultCase> {};

TEST_P(DeviceReplyFaultTest, ReplyHasTheFault) {
    const ReplyFaultCase& c = GetParam();
    DeviceFleet fleet(c.address, {"--fault", c.fault});
    UdpClient client;
    client.send(c.address, "GETALL");
    std::vector<Datagram> replies;
    if (auto first = client.receive(1000ms)) {
        replies.push_back(*first);
        while (auto more = client.receive(300ms)) replies.push_back(*more);
    }
    c.check(replies);
}

const Datagram& only(const std::vector<Datagram>& replies) {
    static const Datagram none;
    EXPECT_EQ(replies.size(), 1u);
    return replies.empty() ? none : replies.front();
}

INSTANTIATE_TEST_SUITE_P(
    Faults, DeviceReplyFaultTest,
    ::testing::Values(
        ReplyFaultCase{"no-reply", "127.3.2.1", [](const auto& r) { EXPECT_TRUE(r.empty()); }},
        ReplyFaultCase{"other-port", "127.3.2.2",
                       [](const auto& r) {
                           const Datagram& d = only(r);
                           EXPECT_EQ(d.fromAddress, "127.3.2.2");
                           EXPECT_NE(d.fromPort, kDevicePort);
                           EXPECT_NE(d.fromPort, 0);
                           EXPECT_TRUE(parseElements(d.bytes).exact);
                       }},
        ReplyFaultCase{"truncated-element", "127.3.2.3",
                       [](const auto& r) {
                           const ParsedReply p = parseElements(only(r).bytes);
                           ASSERT_GE(p.elements.size(), 2u);
                           EXPECT_FALSE(p.exact);
                           const Element& last = p.elements.back();
                           EXPECT_GT(last.claimed, last.value.size());
                           EXPECT_FALSE(last.value.empty()) << "some of its bytes are there";
                           for (std::size_t i = 0; i + 1 < p.elements.size(); ++i)
                               EXPECT_EQ(p.elements[i].claimed, p.elements[i].value.size());
                       }},
        ReplyFaultCase{"overlong-length", "127.3.2.4",
                       [](const auto& r) {
                           const Datagram& d = only(r);
                           const ParsedReply p = parseElements(d.bytes);
                           EXPECT_FALSE(p.exact);
                           ASSERT_FALSE(p.elements.empty());
                           EXPECT_GT(p.elements.back().claimed, 10 * d.bytes.size());
                       }},
        ReplyFaultCase{"twenty-elements", "127.3.2.5",
                       [](const auto& r) {
                           const ParsedReply p = parseElements(only(r).bytes);
                           EXPECT_TRUE(p.exact);
                           EXPECT_EQ(p.elements.size(), 20u);
                       }},
        ReplyFaultCase{"empty", "127.3.2.6",
                       [](const auto& r) {
                           const Datagram& d = only(r);
                           EXPECT_EQ(d.bytes.size(), 0u);
                           EXPECT_EQ(d.fromPort, kDevicePort);
                       }},
        ReplyFaultCase{"first-mac", "127.3.2.7",
                       [](const auto& r) {
                           const ParsedReply p = parseElements(only(r).bytes);
                           ASSERT_GE(p.elements.size(), 2u);
                           EXPECT_EQ(p.elements.front().type, 6);
                           EXPECT_EQ(p.elements.front().claimed, 6);
                       }},
        ReplyFaultCase{"oversize", "127.3.2.8",
                       [](const auto& r) {
                           const Datagram& d = only(r);
                           EXPECT_GT(d.bytes.size(), 1024u);
                           EXPECT_TRUE(parseElements(d.bytes).exact);
                       }},
        ReplyFaultCase{"twice", "127.3.2.9",
                       [](const auto& r) {
                           ASSERT_EQ(r.size(), 2u);
                           EXPECT_EQ(r[0].fromPort, kDevicePort);
                           EXPECT_EQ(r[1].fromPort, kDevicePort);
                           EXPECT_EQ(parseElements(r[0].bytes).elements.size(),
                                     parseElements(r[1].bytes).elements.size());
                       }}),
    [](const auto& info) {
        std::string name = info.param.fault;
        for (char& ch : name)
            if (ch == '-') ch = '_';
        return name;
    });

TEST(DeviceTest, LateFaultAnswersAfterTheDelay) {
    DeviceFleet fleet("127.3.3.1", {"--fault", "late", "--late-ms", "400"});
    UdpClient client;
    const auto sent = std::chrono::steady_clock::now();
    client.send("127.3.3.1", "GETALL");
    EXPECT_FALSE(client.receive(300ms)) << "answered before the delay";
    const auto reply = client.receive(2000ms);
    ASSERT_TRUE(reply);
    EXPECT_GE(std::chrono::steady_clock::now() - sent, 400ms);
    EXPECT_EQ(reply->fromPort, kDevicePort);
    EXPECT_TRUE(parseElements(reply->bytes).exact);
}

TEST(DeviceTest, UpgradeStreamsAreRecordedByteForByte) {
    DeviceFleet fleet("127.3.4.1");
    std::string config = "UPDVER";
    for (int i = 0; i < 3000; ++i) config += char(i * 7 % 256);  // zeros, CR, LF, high bytes
    const std::string other = "UPDVERserver=10.0.0.1\nfile=fw.bin\n";

    // Two connections open at once; the second closes first.
    TcpResult first = connectTo("127.3.4.1");
    TcpResult second = connectTo("127.3.4.1");
    ASSERT_TRUE(first.fd) << std::strerror(first.error);
    ASSERT_TRUE(second.fd) << std::strerror(second.error);
    sendAll(first.fd.get(), config.substr(0, 1024));
    sendAll(second.fd.get(), other);
    std::this_thread::sleep_for(20ms);
    sendAll(first.fd.get(), config.substr(1024, 1024));
    second.fd.reset();
    ASSERT_EQ(fleet.upgradeStreams("127.3.4.1", 1).size(), 1u) << "the closed one is recorded";
    sendAll(first.fd.get(), config.substr(2048));
    first.fd.reset();

    const auto streams = fleet.upgradeStreams("127.3.4.1", 2);
    ASSERT_EQ(streams.size(), 2u);
    EXPECT_TRUE(streams[0] == config) << "first connection: " << streams[0].size() << " bytes";
    EXPECT_EQ(streams[1], other);
}

TEST(DeviceTest, GetverIsAnsweredWithTheVersionText) {
    DeviceFleet fleet("127.3.4.2", {"--sw-version", "3.1.4-beta"});
    TcpResult connection = connectTo("127.3.4.2");
    ASSERT_TRUE(connection.fd) << std::strerror(connection.error);
    sendAll(connection.fd.get(), "GETVER");
    char buffer[2048];
    pollfd pfd{connection.fd.get(), POLLIN, 0};
    ASSERT_EQ(::poll(&pfd, 1, 2000), 1);
    const ssize_t got = ::recv(connection.fd.get(), buffer, sizeof buffer, 0);
    EXPECT_EQ(std::string(buffer, std::size_t(std::max<ssize_t>(got, 0))), "3.1.4-beta");
    // The same connection may go on with an update.
    sendAll(connection.fd.get(), "UPDVERa=b\n");
    connection.fd.reset();
    EXPECT_EQ(fleet.upgradeStreams("127.3.4.2"), std::vector<std::string>{"GETVERUPDVERa=b\n"});
}

TEST(DeviceTest, ResetDatagramsAreRecordedAndNotAnswered) {
    DeviceFleet fleet("127.3.5.1");
    UdpClient client;
    client.send("127.3.5.1", "KVDREQFIRST");
    client.send("127.3.5.1", "KVDREQTHIRD");
    client.send("127.3.5.1", "KVDREQSECOND");
    const auto datagrams = fleet.resetDatagrams("127.3.5.1", 2);
    EXPECT_EQ(datagrams, (std::vector<std::string>{"KVDREQFIRST", "KVDREQSECOND"}));
    EXPECT_FALSE(client.receive(200ms));

    // Each with its sender, so that a test can tell where a request came from.
    sockaddr_in local{};
    socklen_t length = sizeof local;
    ASSERT_EQ(::getsockname(client.fd(), reinterpret_cast<sockaddr*>(&local), &length), 0);
    const auto senders = fleet.resetDatagramsWithSenders("127.3.5.1", 2);
    ASSERT_EQ(senders.size(), 2u);
    for (const auto& datagram : senders) {
        EXPECT_EQ(datagram.fromAddress, kHostAddress);
        EXPECT_EQ(datagram.fromPort, ntohs(local.sin_port));
    }
}

TEST(DeviceTest, ConnectionFaults) {
    DeviceFleet fleet("127.3.6.1-127.3.6.2", {}, {});
    ScopedWorkDir work;
    const auto file = work.root() / "faults.txt";
    ScopedWorkDir::writeFile(file, "127.3.6.3 fault=refuse\n127.3.6.4 fault=accept-close\n");
    DeviceFleet faulty("127.3.6.3-127.3.6.4", {"--identity-file", file.string()});

    const TcpResult refused = connectTo("127.3.6.3");
    EXPECT_FALSE(refused.fd);
    EXPECT_EQ(refused.error, ECONNREFUSED);

    TcpResult closed = connectTo("127.3.6.4");
    ASSERT_TRUE(closed.fd) << std::strerror(closed.error);
    pollfd pfd{closed.fd.get(), POLLIN, 0};
    ASSERT_EQ(::poll(&pfd, 1, 2000), 1);
    char byte;
    EXPECT_LE(::recv(closed.fd.get(), &byte, 1, 0), 0) << "the device closed the connection";

    // The faults stay with their devices; discovery still works on both.
    UdpClient client;
    client.send("127.3.6.3", "GETALL");
    EXPECT_TRUE(client.receive());
    EXPECT_TRUE(connectTo("127.3.6.1").fd);
}

TEST(DeviceTest, StartFailuresThrowWithTheReason) {
    ScopedWorkDir work;
    const auto file = work.root() / "bad.txt";
    ScopedWorkDir::writeFile(file, "127.3.7.1 colour=blue\n");
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"--fault", "sometimes"}, "unknown fault"},
        {{"--identity-file", file.string()}, "unknown key"},
        {{"--mac", "00-1A-2B"}, "not a MAC address"},
    };
    for (const auto& [args, reason] : cases) {
        try {
            DeviceFleet fleet("127.3.7.1", args);
            ADD_FAILURE() << "started with " << args[0] << " " << args[1];
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(reason), std::string::npos) << e.what();
        }
    }
    // An address the host does not have cannot be bound.
    try {
        DeviceFleet fleet("127.3.7.2,192.0.2.1");
        ADD_FAILURE() << "bound 192.0.2.1";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("cannot bind UDP 192.0.2.1:14901"), std::string::npos)
            << e.what();
    }
}

TEST(DeviceTest, TermEndsCleanlyAndKeepsWhatArrived) {
    DeviceFleet fleet("127.3.8.1");
    TcpResult connection = connectTo("127.3.8.1");
    ASSERT_TRUE(connection.fd);
    sendAll(connection.fd.get(), "UPDVERhalf");
    std::this_thread::sleep_for(100ms);
    const auto recordDir = fleet.recordDir();
    const int status = fleet.stop();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    std::ifstream in(recordDir / "127.3.8.1" / "upgrade-1.bin", std::ios::binary);
    const std::string stream{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_EQ(stream, "UPDVERhalf");
}

}  // namespace
