// korvadesk-cli run as a program against stand-in devices on loopback (127.5.3.x).

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <nlohmann/json.hpp>
#include <set>

#include "app/unique_fd.h"
#include "support/device_fleet.h"
#include "support/net_namespace.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"

using testnet::CommandResult;
using testnet::NetNamespace;
using testnet::RunCommand;

namespace {

const std::vector<std::string> kFieldNames = {
    "index",         "ip_address",    "model",         "elem8_address", "mac_address",
    "description",   "hw_version",    "serial_number", "product_type",  "sw_version",
    "elem7_number",  "elem9_address", "network_mode",  "elem11_text",   "elem13_number",
    "elem14_number", "elem15_pair",   "up_time"};

// A description with an escape sequence, a C1 control (CSI, as UTF-8), a comma, quotes and
// a byte that is no UTF-8.
const std::string kHostileDescription = "bad\x1b[31m\xc2\x9b,\"q\"\xff";

CommandResult cli(std::vector<std::string> args) {
    args.insert(args.begin(), testpaths::kCliBin);
    return RunCommand(args, std::chrono::seconds(20));
}

// RFC 4180 records (CR LF separated, quoted fields may hold anything).
std::vector<std::vector<std::string>> parseCsv(const std::string& text) {
    std::vector<std::vector<std::string>> records;
    std::vector<std::string> record;
    std::string field;
    bool quoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                field += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            record.push_back(field);
            field.clear();
        } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            record.push_back(field);
            field.clear();
            records.push_back(record);
            record.clear();
            ++i;
        } else {
            field += c;
        }
    }
    EXPECT_TRUE(field.empty() && record.empty()) << "CSV does not end with CR LF";
    return records;
}

// Five devices at NET.2-NET.6 that answer every request twice; each test its own NET so
// that parallel tests never share a device or the scan's local address NET.1.
class CliScan {
public:
    explicit CliScan(const std::string& net)
        : m_net(net),
          m_fleet(net + ".2-" + net + ".6",
                  {"--description", kHostileDescription, "--fault", "twice"}) {}

    CommandResult scan(const std::string& format, std::vector<std::string> extra = {}) const {
        std::vector<std::string> args = {"scan",        "--unicast",  m_net + ".1", m_net + ".9",
                                         "--interface", m_net + ".1", "--seconds",  "1",
                                         "--format",    format};
        args.insert(args.end(), extra.begin(), extra.end());
        return cli(args);
    }
    std::set<std::string> addresses() const {
        std::set<std::string> out;
        for (int i = 2; i <= 6; ++i) out.insert(m_net + "." + std::to_string(i));
        return out;
    }

private:
    std::string m_net;
    DeviceFleet m_fleet;
};

// Runs the CLI with its standard output on a pseudo-terminal, as an operator's shell
// would; returns what the terminal received (the pty turns each LF into CR LF).
std::string cliOnTerminal(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {testpaths::kCliBin};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> raw;
    for (auto& a : argv) raw.push_back(a.data());
    raw.push_back(nullptr);
    int master = -1;
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
    if (pid < 0) return "forkpty failed";
    if (pid == 0) {
        ::execv(raw[0], raw.data());
        ::_exit(127);
    }
    std::string out;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
        if (std::chrono::steady_clock::now() > deadline) break;
        pollfd p{master, POLLIN, 0};
        const int ready = ::poll(&p, 1, 100);
        if (ready == 0 || (ready < 0 && errno == EINTR)) continue;
        if (ready < 0) break;
        char buf[4096];
        const ssize_t n = ::read(master, buf, sizeof buf);
        if (n > 0)
            out.append(buf, std::size_t(n));
        else if (n == 0 || errno != EINTR)
            break;  // EIO once the program has ended
    }
    ::close(master);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return out;
}

}  // namespace

TEST(CliScan, JsonListsEveryDeviceOnceKeyedByFieldNames) {
    CliScan fleet("127.5.3");
    const auto r = fleet.scan("json");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto devices = nlohmann::ordered_json::parse(r.out);
    ASSERT_TRUE(devices.is_array());
    ASSERT_EQ(devices.size(), 5u) << r.out;  // each device answered twice
    std::set<std::string> addresses;
    for (std::size_t i = 0; i < devices.size(); ++i) {
        const auto& d = devices[i];
        std::vector<std::string> keys;
        for (const auto& [key, value] : d.items()) keys.push_back(key);
        EXPECT_EQ(keys, kFieldNames);
        EXPECT_EQ(d["index"].get<int>(), int(i));
        // JSON text is UTF-8: the stray byte becomes U+FFFD.
        EXPECT_EQ(d["description"].get<std::string>(), "bad\x1b[31m\xc2\x9b,\"q\"\xef\xbf\xbd");
        addresses.insert(d["ip_address"].get<std::string>());
    }
    EXPECT_EQ(addresses, fleet.addresses());
    // Nothing but ASCII on the wire: the C1 control arrives escaped.
    EXPECT_TRUE(std::all_of(r.out.begin(), r.out.end(),
                            [](char c) { return c == '\n' || (c >= 0x20 && c < 0x7f); }));
}

TEST(CliScan, CsvQuotesWhatNeedsItAndReadsBack) {
    CliScan fleet("127.5.4");
    const auto r = fleet.scan("csv");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto records = parseCsv(r.out);
    ASSERT_EQ(records.size(), 6u) << r.out;
    EXPECT_EQ(records[0], kFieldNames);
    std::set<std::string> addresses;
    for (std::size_t i = 1; i < records.size(); ++i) {
        ASSERT_EQ(records[i].size(), kFieldNames.size());
        EXPECT_EQ(records[i][0], std::to_string(i - 1));
        EXPECT_EQ(records[i][5], kHostileDescription);
        addresses.insert(records[i][1]);
    }
    EXPECT_EQ(addresses, fleet.addresses());
    EXPECT_NE(r.out.find(",\"bad\x1b[31m\xc2\x9b,\"\"q\"\"\xff\","), std::string::npos);
}

TEST(CliScan, CsvOnATerminalCarriesNoControlCharacters) {
    DeviceFleet fleet("127.11.1.2", {"--description", "bad\x1b]0;owned\x07\r\n\xc2\x9b,"});
    const std::string out =
        cliOnTerminal({"scan", "--unicast", "127.11.1.1", "127.11.1.3", "--interface", "127.11.1.1",
                       "--seconds", "1", "--format", "csv"});
    EXPECT_NE(out.find(",\"bad\\x1B]0;owned\\x07\\x0D\\x0A\\xC2\\x9B,\","), std::string::npos)
        << out;
    EXPECT_EQ(out.find('\x1b'), std::string::npos) << out;
    EXPECT_EQ(out.find('\x07'), std::string::npos) << out;
    EXPECT_EQ(out.find("\xc2\x9b"), std::string::npos) << out;
}

TEST(CliScan, TableEscapesControlCharacters) {
    CliScan fleet("127.5.5");
    const auto r = fleet.scan("table");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
    EXPECT_EQ(r.out.find("\xc2\x9b"), std::string::npos);
    EXPECT_NE(r.out.find("bad\\x1B[31m\\xC2\\x9B,\"q\"\\xFF"), std::string::npos) << r.out;
    // Header, five rows, the total.
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 7);
    EXPECT_EQ(r.out.rfind("index  ip_address  model", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("\nTotal: 5\n"), std::string::npos) << r.out;
    for (const auto& address : fleet.addresses()) EXPECT_NE(r.out.find(address), std::string::npos);
    // Pane lines only with --verbose.
    EXPECT_EQ(r.err, "");
}

TEST(CliScan, VerboseWritesThePaneLinesToStandardError) {
    CliScan fleet("127.5.6");
    const auto r = fleet.scan("table", {"--verbose"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("> Device IP Address: 127.5.6.2,  Port:14901."), std::string::npos)
        << r.err;
}

TEST(CliPing, LoopbackIsReachable) {
    // Raw echo traffic of parallel tests would mix on the shared loopback: as root the
    // probe runs in a namespace of its own.
    std::unique_ptr<NetNamespace> ns;
    CommandResult r;
    if (NetNamespace::Supported()) {
        ns = std::make_unique<NetNamespace>("cliping");
        r = ns->run({testpaths::kCliBin, "ping", "127.0.0.1"});
    } else {
        UniqueFd probe(::socket(AF_INET, SOCK_DGRAM, IPPROTO_ICMP));
        if (!probe) GTEST_SKIP() << "neither root nor an ICMP datagram socket (ping_group_range)";
        r = cli({"ping", "127.0.0.1"});
    }
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(r.out.rfind("\nPinging 127.0.0.1 ....\n", 0), 0u) << r.out;
    EXPECT_NE(r.out.find(" Packets: Sent = 3,Received = 3, Lost = 0 ( 0% loss)\n"),
              std::string::npos)
        << r.out;

    if (ns) {
        // No route inside the namespace: the send fails, the verdict is no.
        const auto unreachable = ns->run({testpaths::kCliBin, "ping", "10.9.9.9", "--count", "1"});
        EXPECT_EQ(unreachable.exitCode, 1) << unreachable.out;
        EXPECT_NE(unreachable.out.find("sendto return -1"), std::string::npos) << unreachable.out;
    }
}

TEST(CliSendConfig, ExitCodesFollowTheResult) {
    ScopedWorkDir dir;
    const auto file = dir.root() / "X1.tmp";
    ScopedWorkDir::writeFile(file, "[equip]\r\nP_Type=X1\r\n");
    DeviceFleet fleet("127.5.3.20");
    DeviceFleet refusing("127.5.3.21", {"--fault", "refuse"});

    auto delivered = cli({"send-config", "127.5.3.20", file.string()});
    EXPECT_EQ(delivered.exitCode, 0) << delivered.out << delivered.err;
    EXPECT_EQ(delivered.out,
              "Configuration is sent to 127.5.3.20  successfully!\n"
              "iRtn=0, iReadFilelen= 0 .\nsuccessful or failed:  2 \n");
    const auto streams = fleet.upgradeStreams("127.5.3.20");
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_EQ(streams[0], "UPDVER[equip]\nP_Type=X1\n");

    auto noConnection = cli({"send-config", "127.5.3.21", file.string()});
    EXPECT_EQ(noConnection.exitCode, 3);
    EXPECT_EQ(noConnection.out,
              "Error: Connecting to server 127.5.3.21 failed -1. \n"
              "Connecting to server failed.successful or failed:  3 \n");

    auto missing = cli({"send-config", "127.5.3.20", (dir.root() / "none.tmp").string()});
    EXPECT_EQ(missing.exitCode, 4);
    EXPECT_EQ(missing.err, "Error: Upgrade configuration file not found.\n" +
                               (dir.root() / "none.tmp").string() +
                               ": No such file or directory\n");
}

struct UsageCase {
    const char* name;
    std::vector<std::string> args;
};

class CliUsageTest : public ::testing::TestWithParam<UsageCase> {};

TEST_P(CliUsageTest, BadArgumentsExitWith64) {
    const auto r = cli(GetParam().args);
    EXPECT_EQ(r.exitCode, 64) << r.out << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("--help"), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, CliUsageTest,
    ::testing::Values(
        UsageCase{"NoCommand", {}}, UsageCase{"UnknownCommand", {"bogus"}},
        UsageCase{"ScanNoMode", {"scan"}},
        UsageCase{"UnicastOneAddress", {"scan", "--unicast", "127.5.3.1"}},
        UsageCase{"UnicastNoInterface", {"scan", "--unicast", "127.5.3.1", "127.5.3.2"}},
        UsageCase{"UnicastStartAboveEnd",
                  {"scan", "--unicast", "127.5.3.9", "127.5.3.1", "--interface", "127.5.3.1"}},
        UsageCase{"UnicastBadStart",
                  {"scan", "--unicast", "127.5.3", "127.5.3.2", "--interface", "127.5.3.1"}},
        UsageCase{"UnicastBadInterface",
                  {"scan", "--unicast", "127.5.3.1", "127.5.3.2", "--interface", "here"}},
        UsageCase{"BothModes",
                  {"scan", "--broadcast", "--unicast", "127.5.3.1", "127.5.3.2", "--interface",
                   "127.5.3.1"}},
        UsageCase{"UnknownFormat", {"scan", "--broadcast", "--format", "xml"}},
        UsageCase{"ZeroSeconds", {"scan", "--broadcast", "--seconds", "0"}},
        UsageCase{"SecondsNotANumber", {"scan", "--broadcast", "--seconds", "x"}},
        UsageCase{"PingNoAddress", {"ping"}},
        UsageCase{"PingNegativeCount", {"ping", "127.0.0.1", "--count", "-1"}},
        UsageCase{"PingExtraArgument", {"ping", "127.0.0.1", "extra"}},
        UsageCase{"SendConfigNoFile", {"send-config", "127.5.3.20"}},
        UsageCase{"SendConfigBadAddress", {"send-config", "127.5.3", "file"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CliHelp, HelpExitsZero) {
    const auto r = cli({"scan", "--help"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_NE(r.out.find("--unicast"), std::string::npos) << r.out;
}
