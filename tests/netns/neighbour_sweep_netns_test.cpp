// The neighbour sweep: the on-link part of a unicast range is asked with ARP through
// korvadesk-probe first, and only the addresses that answered get "GETALL". Every run is
// inside namespaces of the test's own.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/capable_probe_copy.h"
#include "support/device_fleet.h"
#include "support/net_namespace.h"
#include "support/temp_dir.h"
#include "support/test_case_name.h"
#include "support/test_paths.h"

using testnet::NetNamespace;
using namespace std::chrono_literals;

namespace {

constexpr char kSentOk[] = "Send Unicast Packet OK.";
constexpr char kSendFailed[] = "Failed to send unicast packet.";

std::size_t countLines(const std::string& text, const std::string& line) {
    std::size_t n = 0;
    for (std::size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1))
        ++n;
    return n;
}

std::string silentLine(std::size_t silent) {
    return "Neighbour sweep: " + std::to_string(silent) +
           " on-link addresses did not answer ARP and got no request.";
}

std::set<std::string> foundAddresses(const std::string& json) {
    std::set<std::string> found;
    for (const auto& device : nlohmann::json::parse(json))
        found.insert(device["ip_address"].get<std::string>());
    return found;
}

// A host namespace whose h0 (net.0.1/prefix) reaches a device namespace over a veth pair;
// the stand-in devices listen on the given addresses of d0.
class Segment : public ::testing::Test {
protected:
    void build(const std::string& tag, const std::string& hostCidr,
               const std::vector<std::string>& deviceCidrs) {
        std::string why;
        if (!NetNamespace::Supported(&why)) GTEST_SKIP() << why;
        host = std::make_unique<NetNamespace>(tag + "h");
        devices = std::make_unique<NetNamespace>(tag + "d");
        host->addVethTo("h0", *devices, "d0");
        host->addAddress("h0", hostCidr);
        std::string list;
        for (const auto& cidr : deviceCidrs) {
            devices->addAddress("d0", cidr);
            const std::string address = cidr.substr(0, cidr.find('/'));
            list += (list.empty() ? "" : ",") + address;
            addresses.insert(address);
        }
        // One solicitation, a second apart, for the requests sent without ARP first.
        host->ip({"ntable", "change", "name", "arp_cache", "dev", "h0", "mcast_probes", "1",
                  "retrans", "1000"});
        DeviceFleet::Options options;
        options.netns = devices->name();
        fleet = std::make_unique<DeviceFleet>(list, std::vector<std::string>{}, options);
    }

    testnet::CommandResult scan(const std::string& cli, const std::string& first,
                                const std::string& last, const std::string& local,
                                std::vector<std::string> extra = {}) {
        std::vector<std::string> argv = {cli,  "scan",        "--unicast", first,
                                         last, "--interface", local,       "--seconds",
                                         "1",  "--format",    "json",      "--verbose"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        return host->run(argv, 60s);
    }

    std::unique_ptr<NetNamespace> host, devices;  // declared first, gone last
    std::unique_ptr<DeviceFleet> fleet;
    std::set<std::string> addresses;
};

TEST_F(Segment, EveryDeviceOfAnOnLinkRangeIsFoundAndOnlyTheyAreAsked) {
    build("nbon", "10.141.0.1/22",
          {"10.141.0.2/22", "10.141.1.77/22", "10.141.2.130/22", "10.141.3.254/22"});
    if (IsSkipped()) return;
    // 1,022 host addresses, the local one left out, above a stock table's bound.
    const auto r = scan(testpaths::kCliBin, "10.141.0.1", "10.141.3.254", "10.141.0.1",
                        {"--arp-rate", "5000", "--max-in-flight", "512"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(foundAddresses(r.out), addresses) << r.out;
    EXPECT_EQ(countLines(r.err, kSentOk), addresses.size()) << r.err;
    EXPECT_EQ(countLines(r.err, kSendFailed), 0u) << r.err;
    EXPECT_EQ(countLines(r.err, silentLine(1021 - addresses.size())), 1u) << r.err;
}

// The subnet ends inside the range: its broadcast address and what lies beyond it are sent
// to as without the neighbour sweep (the next /24 is reached through the same link).
TEST_F(Segment, ARangeCrossingTheSubnetsEndSendsTheRestAsBefore) {
    build("nbcr", "10.142.0.1/24", {"10.142.0.210/24", "10.142.1.5/24"});
    if (IsSkipped()) return;
    host->ip({"route", "add", "10.142.1.0/24", "dev", "h0"});
    // A bound below the on-link part's 55 addresses: the ARP phase runs.
    const auto r = scan(testpaths::kCliBin, "10.142.0.200", "10.142.1.10", "10.142.0.1",
                        {"--max-in-flight", "16"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(foundAddresses(r.out), addresses) << r.out;
    // .210 answered ARP; .255 and 10.142.1.0 to .10 went out as before: the subnet's
    // broadcast address is refused to a socket without the broadcast right, as ever.
    EXPECT_EQ(countLines(r.err, kSentOk), 1u + 11u) << r.err;
    EXPECT_EQ(countLines(r.err, kSendFailed), 1u) << r.err;
    EXPECT_EQ(countLines(r.err, silentLine(54)), 1u) << r.err;
}

// ARP requests (who-has) for the given addresses are dropped on dev before they leave, so
// that sending them fails (ENOBUFS): an HTB class whose queue holds nothing, chosen by the
// request's target address.
void failArpRequestsTo(const NetNamespace& ns, const std::string& dev,
                       const std::vector<std::string>& addresses) {
    const auto tc = [&](std::vector<std::string> args) {
        args.insert(args.begin(), "tc");
        const auto r = ns.run(args);
        ASSERT_EQ(r.exitCode, 0) << r.err;
    };
    tc({"qdisc", "add", "dev", dev, "root", "handle", "1:", "htb", "default", "10"});
    tc({"class", "add", "dev", dev, "parent", "1:", "classid", "1:10", "htb", "rate", "1gbit"});
    tc({"class", "add", "dev", dev, "parent", "1:", "classid", "1:20", "htb", "rate", "1gbit"});
    tc({"qdisc", "add", "dev", dev, "parent", "1:20", "handle", "20:", "pfifo", "limit", "0"});
    for (const auto& address : addresses) {
        in_addr a{};
        ASSERT_EQ(::inet_pton(AF_INET, address.c_str(), &a), 1);
        char target[16];
        std::snprintf(target, sizeof target, "0x%08x", ntohl(a.s_addr));
        tc({"filter", "add", "dev",    dev,          "parent", "1:", "protocol", "arp", "u32",  //
            "match",  "u16", "0x0001", "0xffff",     "at",     "6",   // who-has
            "match",  "u32", target,   "0xffffffff", "at",     "24",  // for target
            "flowid", "1:20"});
    }
}

// An address whose request could not be sent is not known to be silent: the job says so
// ("unknown"), a device among them too.
TEST_F(Segment, TheArpJobReportsTheAddressesItCouldNotAsk) {
    build("nbun", "10.149.0.1/24", {"10.149.0.20/24", "10.149.0.33/24"});
    if (IsSkipped()) return;
    devices->ip({"link", "set", "d0", "address", "02:00:0a:95:00:14"});
    failArpRequestsTo(*host, "h0", {"10.149.0.7", "10.149.0.33"});
    if (HasFatalFailure()) return;
    const auto r =
        host->run({testpaths::kProbeBin, "arp", "h0", "10.149.0.2", "10.149.0.40", "1000"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out,
              "open\n10.149.0.20 02:00:0a:95:00:14\nunknown 10.149.0.7\nunknown 10.149.0.33\n"
              "done\n");
}

// The device whose ARP request could not be sent still gets its "GETALL" (it is reached
// through a permanent neighbour entry) and is found.
TEST_F(Segment, ADeviceWhoseArpRequestCouldNotBeSentIsStillFound) {
    build("nbuf", "10.150.0.1/24", {"10.150.0.20/24", "10.150.0.33/24"});
    if (IsSkipped()) return;
    devices->ip({"link", "set", "d0", "address", "02:00:0a:96:00:14"});
    host->addNeighbour("h0", "10.150.0.33", "02:00:0a:96:00:14");
    failArpRequestsTo(*host, "h0", {"10.150.0.33"});
    if (HasFatalFailure()) return;
    const auto r = scan(testpaths::kCliBin, "10.150.0.2", "10.150.0.40", "10.150.0.1",
                        {"--max-in-flight", "16"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(foundAddresses(r.out), addresses) << r.out;
    EXPECT_EQ(countLines(r.err, kSentOk), 2u) << r.err;
    EXPECT_EQ(countLines(r.err, silentLine(37)), 1u) << r.err;
}

// A user outside the group korvadesk is refused the ARP job by the helper (exit 77): the
// sweep is as without the helper.
TEST_F(Segment, ForAUserOutsideTheGroupTheSweepIsAsWithoutTheHelper) {
    build("nbnm", "10.153.0.1/24", {"10.153.0.7/24", "10.153.0.30/24"});
    if (IsSkipped()) return;
    CapableProbeCopy copy(true);
    if (!copy.whyNot().empty()) GTEST_SKIP() << copy.whyNot();
    const auto refused =
        host->run(AsNobody({copy.probe(), "arp", "h0", "10.153.0.2", "10.153.0.40", "100"}));
    ASSERT_EQ(refused.exitCode, 77) << refused.out << refused.err;
    const auto r = host->run(
        AsNobody({copy.cli(), "scan", "--unicast", "10.153.0.2", "10.153.0.40", "--interface",
                  "10.153.0.1", "--seconds", "1", "--format", "json", "--verbose",
                  "--max-in-flight", "16"}),
        60s);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(foundAddresses(r.out), addresses) << r.out;
    EXPECT_EQ(countLines(r.err, kSentOk), 39u) << r.err;
    EXPECT_EQ(r.err.find("Neighbour sweep"), std::string::npos) << r.err;
}

// Without the helper beside the program, or with the ARP phase turned off, every address
// gets its request as before and no line about ARP is written.
TEST_F(Segment, WithoutTheHelperEveryAddressIsAskedAsBefore) {
    build("nbmh", "10.143.0.1/24", {"10.143.0.7/24", "10.143.0.30/24"});
    if (IsSkipped()) return;
    ScopedWorkDir dir;
    const std::string lonely = (dir.root() / "korvadesk-cli").string();
    std::filesystem::copy_file(testpaths::kCliBin, lonely);
    std::filesystem::permissions(lonely, std::filesystem::perms::owner_all);
    for (const auto& [cli, extra] : std::vector<std::pair<std::string, std::vector<std::string>>>{
             {lonely, {"--max-in-flight", "16"}},
             {testpaths::kCliBin, {"--arp-rate", "-1", "--max-in-flight", "16"}}}) {
        const auto r = scan(cli, "10.143.0.2", "10.143.0.40", "10.143.0.1", extra);
        ASSERT_EQ(r.exitCode, 0) << cli << r.err;
        EXPECT_EQ(foundAddresses(r.out), addresses) << r.out;
        EXPECT_EQ(countLines(r.err, kSentOk), 39u) << cli << r.err;
        EXPECT_EQ(r.err.find("Neighbour sweep"), std::string::npos) << cli << r.err;
    }
}

// The ARP phase only where it helps: a range within the in-flight bound gets every request
// at once and starts no helper; one above it is asked with ARP first. The helper beside the
// program is the real one behind a script that notes each start.
TEST_F(Segment, OnlyARangeAboveTheInFlightBoundIsAskedWithArpFirst) {
    build("nbib", "10.155.0.1/24", {"10.155.0.7/24", "10.155.0.30/24"});
    if (IsSkipped()) return;
    ScopedWorkDir dir;
    const std::string cli = (dir.root() / "korvadesk-cli").string();
    std::filesystem::copy_file(testpaths::kCliBin, cli);
    std::filesystem::permissions(cli, std::filesystem::perms::owner_all);
    const auto starts = dir.root() / "starts";
    const auto script = dir.root() / "korvadesk-probe";
    ScopedWorkDir::writeFile(script, "#!/bin/sh\necho \"$@\" >> '" + starts.string() +
                                         "'\nexec '" + testpaths::kProbeBin + "' \"$@\"\n");
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    const auto startsSoFar = [&] {
        std::ifstream in(starts);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };

    // 39 addresses within the bound of a stock table (512).
    auto r = scan(cli, "10.155.0.2", "10.155.0.40", "10.155.0.1");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(foundAddresses(r.out), addresses) << r.out;
    EXPECT_EQ(countLines(r.err, kSentOk), 39u) << r.err;
    EXPECT_EQ(r.err.find("Neighbour sweep"), std::string::npos) << r.err;
    EXPECT_EQ(startsSoFar(), "");

    // The same range above a bound of 16.
    r = scan(cli, "10.155.0.2", "10.155.0.40", "10.155.0.1", {"--max-in-flight", "16"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(foundAddresses(r.out), addresses) << r.out;
    EXPECT_EQ(countLines(r.err, kSentOk), 2u) << r.err;
    EXPECT_EQ(countLines(r.err, silentLine(37)), 1u) << r.err;
    EXPECT_EQ(startsSoFar(), "arp h0 10.155.0.2 10.155.0.40 2000\n");
}

// Loopback has no ARP: the helper is beside the program, yet every address is asked.
TEST_F(Segment, OnLoopbackEveryAddressIsAskedAsBefore) {
    std::string why;
    if (!NetNamespace::Supported(&why)) GTEST_SKIP() << why;
    host = std::make_unique<NetNamespace>("nblo");
    DeviceFleet::Options options;
    options.netns = host->name();
    fleet = std::make_unique<DeviceFleet>("127.61.0.5", std::vector<std::string>{}, options);
    const auto r = scan(testpaths::kCliBin, "127.61.0.2", "127.61.0.30", "127.0.0.1");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(foundAddresses(r.out), std::set<std::string>{"127.61.0.5"}) << r.out;
    EXPECT_EQ(countLines(r.err, kSentOk), 29u) << r.err;
    EXPECT_EQ(r.err.find("Neighbour sweep"), std::string::npos) << r.err;
}

// Stop (Ctrl-C) while the segment is asked at a slow pace: the run ends at once and leaves
// no helper sending.
TEST_F(Segment, StopDuringTheArpPhaseEndsTheRunAtOnce) {
    build("nbst", "10.144.0.1/16", {"10.144.200.9/16"});
    if (IsSkipped()) return;
    auto cli = host->spawn({testpaths::kCliBin, "scan", "--unicast", "10.144.0.2", "10.144.255.254",
                            "--interface", "10.144.0.1", "--arp-rate", "50"});
    ASSERT_TRUE(cli);
    std::this_thread::sleep_for(1500ms);
    // The CLI's own helper (other tests run helpers of their own meanwhile).
    const auto r =
        testnet::RunCommand({"pgrep", "-x", "-P", std::to_string(cli->pid()), "korvadesk-probe"});
    const pid_t helper = std::atoi(r.out.c_str());
    ASSERT_GT(helper, 0) << r.out << r.err;
    const auto before = std::chrono::steady_clock::now();
    ::kill(cli->pid(), SIGINT);
    const int status = cli->waitForExit(5s);
    EXPECT_LT(std::chrono::steady_clock::now() - before, 1500ms);
    EXPECT_NE(status, -1);
    // Gone, or a zombie that nobody waits for yet: it sends nothing any more.
    const auto running = [helper] {
        std::ifstream stat("/proc/" + std::to_string(helper) + "/stat");
        std::string pid, name, state;
        return stat >> pid >> name >> state && state != "Z";
    };
    const auto deadline = std::chrono::steady_clock::now() + 1s;
    while (running() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(running());
}

// The helper's ARP job asks only inside an interface's subnet, only on an Ethernet-like
// link that is up: h0 (10.145.0.1/24) is up, h1 (10.146.0.1/24) is down.
struct ArpRefusalCase {
    std::string name;
    std::vector<std::string> arguments;
    std::string why;  // part of the refusal's message
};

class ArpJobRefusal : public ::testing::TestWithParam<ArpRefusalCase> {};

TEST_P(ArpJobRefusal, RefusesWithAMessageAndExit64) {
    std::string why;
    if (!NetNamespace::Supported(&why)) GTEST_SKIP() << why;
    NetNamespace ns("nbref"), peer("nbrep");
    ns.addVethTo("h0", peer, "p0");
    ns.addAddress("h0", "10.145.0.1/24");
    ns.addVeth("h1", "h2");
    ns.addAddress("h1", "10.146.0.1/24");
    ns.ip({"link", "set", "h1", "down"});
    std::vector<std::string> argv = {testpaths::kProbeBin, "arp"};
    argv.insert(argv.end(), GetParam().arguments.begin(), GetParam().arguments.end());
    const auto r = ns.run(argv);
    EXPECT_EQ(r.exitCode, 64) << r.out << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(GetParam().why), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("usage: korvadesk-probe echo TARGET COUNT\n"
                         "       korvadesk-probe arp INTERFACE FIRST LAST RATE\n"),
              std::string::npos)
        << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, ArpJobRefusal,
    ::testing::Values(
        ArpRefusalCase{"OutsideTheSubnet",
                       {"h0", "10.145.1.5", "10.145.1.5", "100"},
                       "inside the interface's subnet"},
        ArpRefusalCase{"RangeLeavesTheSubnet",
                       {"h0", "10.145.0.250", "10.145.1.2", "100"},
                       "inside the interface's subnet"},
        ArpRefusalCase{"TheSubnetsBroadcastAddress",
                       {"h0", "10.145.0.2", "10.145.0.255", "100"},
                       "host addresses"},
        ArpRefusalCase{
            "TheSubnetsOwnAddress", {"h0", "10.145.0.0", "10.145.0.9", "100"}, "host addresses"},
        ArpRefusalCase{"InterfaceDown", {"h1", "10.146.0.2", "10.146.0.3", "100"}, "not up"},
        ArpRefusalCase{"Loopback", {"lo", "127.0.0.2", "127.0.0.3", "100"}, "has no ARP"},
        ArpRefusalCase{"UnknownInterface",
                       {"h9", "10.145.0.2", "10.145.0.3", "100"},
                       "no interface of that name"},
        ArpRefusalCase{
            "InterfacePath", {"../h0", "10.145.0.2", "10.145.0.3", "100"}, "no interface name"},
        ArpRefusalCase{"Descending", {"h0", "10.145.0.9", "10.145.0.2", "100"}, "ascending"},
        ArpRefusalCase{"RateZero", {"h0", "10.145.0.2", "10.145.0.3", "0"}, "RATE must"},
        ArpRefusalCase{
            "RateAboveTheBound", {"h0", "10.145.0.2", "10.145.0.3", "500001"}, "RATE must"},
        ArpRefusalCase{
            "AddressLeadingZero", {"h0", "10.145.0.02", "10.145.0.3", "100"}, "dotted-quad"},
        ArpRefusalCase{"NoRate", {"h0", "10.145.0.2", "10.145.0.3"}, "exactly four"}),
    [](const auto& info) { return TestCaseName(info.param.name); });

// What the job writes: "open", one line per address that answered, with its MAC, "done".
TEST_F(Segment, TheArpJobAnswersAddressAndMac) {
    build("nbjo", "10.147.0.1/24", {"10.147.0.20/24", "10.147.0.33/24"});
    if (IsSkipped()) return;
    devices->ip({"link", "set", "d0", "address", "02:00:0a:93:00:14"});
    const auto r =
        host->run({testpaths::kProbeBin, "arp", "h0", "10.147.0.2", "10.147.0.40", "1000"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "open\n10.147.0.20 02:00:0a:93:00:14\n10.147.0.33 02:00:0a:93:00:14\ndone\n");
}

// Once every address of the range has answered (the job's own address needs none), the job
// ends at once: "done" comes before even the first answer wait could be over. With one
// silent address it waits out both waits as before.
TEST_F(Segment, TheArpJobEndsOnceEveryAddressAnswered) {
    build("nbea", "10.156.0.1/24", {"10.156.0.2/24", "10.156.0.3/24", "10.156.0.4/24"});
    if (IsSkipped()) return;
    devices->ip({"link", "set", "d0", "address", "02:00:0a:9c:00:02"});
    const std::string answers =
        "10.156.0.2 02:00:0a:9c:00:02\n10.156.0.3 02:00:0a:9c:00:02\n"
        "10.156.0.4 02:00:0a:9c:00:02\n";
    struct Case {
        std::string first, last;
        bool everyoneAnswers;
    };
    for (const Case& c : {Case{"10.156.0.2", "10.156.0.4", true},
                          Case{"10.156.0.1", "10.156.0.4", true},
                          Case{"10.156.0.2", "10.156.0.5", false}}) {
        host->ip({"neigh", "flush", "all"});
        auto job = host->spawn({testpaths::kProbeBin, "arp", "h0", c.first, c.last, "1000"});
        ASSERT_TRUE(job && job->waitForLine("open", 5s)) << c.first;
        const auto opened = std::chrono::steady_clock::now();
        ASSERT_EQ(job->waitForExit(10s), 0) << c.first;
        const auto took = std::chrono::steady_clock::now() - opened;
        std::set<std::string> lines;
        std::istringstream out(job->output());
        for (std::string line; std::getline(out, line);) lines.insert(line);
        std::istringstream expected("open\n" + answers + "done\n");
        std::set<std::string> wanted;
        for (std::string line; std::getline(expected, line);) wanted.insert(line);
        EXPECT_EQ(lines, wanted) << c.first << " " << c.last << "\n" << job->output();
        EXPECT_EQ(job->output().rfind("done\n"), job->output().size() - 5) << job->output();
        if (c.everyoneAnswers)
            EXPECT_LT(took, 300ms) << c.first << " " << c.last;
        else
            EXPECT_GE(took, 500ms) << c.first << " " << c.last;
    }
}

// A device that was silent when first asked (its address came a second later) answers
// the one retry, which comes only after the first pass of 60 addresses at 30 a second.
TEST_F(Segment, ADeviceAnsweringOnlyTheRetryIsFound) {
    build("nbre", "10.148.0.1/24", {"10.148.0.50/24"});
    if (IsSkipped()) return;
    devices->ip({"link", "set", "d0", "address", "02:00:0a:94:00:32"});
    auto job = host->spawn({testpaths::kProbeBin, "arp", "h0", "10.148.0.2", "10.148.0.61", "30"});
    ASSERT_TRUE(job && job->waitForLine("open", 5s));
    // 10.148.0.2 was the first address asked, right after "open"; the retry is 2 s away.
    std::this_thread::sleep_for(1s);
    devices->addAddress("d0", "10.148.0.2/24");
    ASSERT_EQ(job->waitForExit(15s), 0);
    EXPECT_EQ(job->output(),
              "open\n10.148.0.50 02:00:0a:94:00:32\n10.148.0.2 02:00:0a:94:00:32\ndone\n");
}

}  // namespace
