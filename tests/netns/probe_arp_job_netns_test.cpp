// korvadesk-probe's arp job is no tool for every user: only root and the group korvadesk
// may run it, and one job at a time per interface, so that jobs side by side never send
// faster than one. Every run is inside namespaces of the test's own; the group a user is
// in comes from a group file of the test's, bound over /etc/group in a mount namespace of
// the run's own (the host's file is never touched).

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/capable_probe_copy.h"
#include "support/net_namespace.h"
#include "support/temp_dir.h"
#include "support/test_case_name.h"
#include "support/test_paths.h"

using testnet::NetNamespace;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr char kNotMember[] =
    "korvadesk-probe: the arp job is for root and the group korvadesk only "
    "(sudo adduser USER korvadesk, then log in again)\n";
// The group korvadesk of the test's group file.
constexpr char kGroupId[] = "64123";

// argv run where getgrnam reads groupFile as /etc/group.
std::vector<std::string> withGroupFile(const std::string& groupFile,
                                       const std::vector<std::string>& argv) {
    const std::string bind = "/usr/bin/mount --bind \"$0\" /etc/group && exec \"$@\"";
    std::vector<std::string> out = {
        "/usr/bin/unshare", "--mount", "--propagation", "private", "/bin/sh", "-c", bind,
        groupFile};
    out.insert(out.end(), argv.begin(), argv.end());
    return out;
}

// argv run as user 65534 with setpriv's group options (e.g. --clear-groups).
std::vector<std::string> asUser(const std::vector<std::string>& groupOptions,
                                const std::vector<std::string>& argv) {
    std::vector<std::string> out = {"/usr/bin/setpriv", "--reuid=65534"};
    out.insert(out.end(), groupOptions.begin(), groupOptions.end());
    out.insert(out.end(), argv.begin(), argv.end());
    return out;
}

// A host namespace whose h0 (10.151.0.1/24) and h1 (10.152.0.1/24) lead over veth pairs to
// a peer namespace; 10.151.0.4 answers there, nothing else does. No IPv6, so that the
// helper's requests are all h0 sends.
class ArpJobRights : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        if (!NetNamespace::Supported(&why)) GTEST_SKIP() << why;
        m_host = std::make_unique<NetNamespace>("arph");
        m_peer = std::make_unique<NetNamespace>("arpp");
        for (const auto* ns : {m_host.get(), m_peer.get()}) {
            const auto r = ns->run({"sysctl", "-qw", "net.ipv6.conf.default.disable_ipv6=1"});
            ASSERT_EQ(r.exitCode, 0) << r.err;
        }
        m_host->addVethTo("h0", *m_peer, "p0");
        m_host->addVethTo("h1", *m_peer, "p1");
        m_host->addAddress("h0", "10.151.0.1/24");
        m_host->addAddress("h1", "10.152.0.1/24");
        m_peer->addAddress("p0", "10.151.0.4/24");
        m_peer->up("p1");
        m_peer->ip({"link", "set", "p0", "address", "02:00:0a:97:00:04"});
    }

    // A group file with the given line for the group korvadesk (none when empty).
    std::string groupFile(const std::string& korvadeskLine) {
        const auto path = m_dir.root() / "group";
        ScopedWorkDir::writeFile(path, "root:x:0:\nnogroup:x:65534:\n" + korvadeskLine);
        std::filesystem::permissions(path, std::filesystem::perms(0644));
        return path.string();
    }

    long txPackets(const std::string& dev) const {
        const auto r = m_host->run({"cat", "/sys/class/net/" + dev + "/statistics/tx_packets"});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return std::atol(r.out.c_str());
    }

    ScopedWorkDir m_dir;
    std::unique_ptr<NetNamespace> m_host;
    std::unique_ptr<NetNamespace> m_peer;
};

const std::vector<std::string> kShortJob = {"arp", "h0", "10.151.0.2", "10.151.0.6", "100"};
const std::string kShortJobOut = "open\n10.151.0.4 02:00:0a:97:00:04\ndone\n";

struct MembershipCase {
    std::string name;
    std::string korvadeskLine;              // in the group file
    std::vector<std::string> groupOptions;  // setpriv's
    bool runs;
};

class ArpJobMembership : public ArpJobRights,
                         public ::testing::WithParamInterface<MembershipCase> {};

// The capable copy, as the package installs it: a refusal is the group's doing, not a
// missing right.
TEST_P(ArpJobMembership, OnlyMembersAreAsked) {
    if (IsSkipped()) return;
    CapableProbeCopy copy;
    if (!copy.whyNot().empty()) GTEST_SKIP() << copy.whyNot();
    std::vector<std::string> job = {copy.probe()};
    job.insert(job.end(), kShortJob.begin(), kShortJob.end());
    const auto before = txPackets("h0");
    const auto r = m_host->run(
        withGroupFile(groupFile(GetParam().korvadeskLine), asUser(GetParam().groupOptions, job)));
    if (GetParam().runs) {
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out, kShortJobOut);
        EXPECT_EQ(r.err, "");
    } else {
        EXPECT_EQ(r.exitCode, 77) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, kNotMember);
        EXPECT_EQ(txPackets("h0"), before);
    }
}

const std::string kGroup = std::string("korvadesk:x:") + kGroupId + ":";

INSTANTIATE_TEST_SUITE_P(
    Users, ArpJobMembership,
    ::testing::Values(
        MembershipCase{"NotInTheGroup", kGroup + "\n", {"--regid=65534", "--clear-groups"}, false},
        MembershipCase{"NoSuchGroup", "", {"--regid=65534", "--clear-groups"}, false},
        // Listed in the file, but the process has not the group: not logged in again.
        MembershipCase{"ListedButNotLoggedInAgain",
                       kGroup + "nobody\n",
                       {"--regid=65534", "--clear-groups"},
                       false},
        // Another group than the one the name gives counts for nothing.
        MembershipCase{
            "InAGroupOfAnotherId", kGroup + "\n", {"--regid=65534", "--groups=64124"}, false},
        MembershipCase{
            "SupplementaryMember", kGroup + "nobody\n", {"--regid=65534", "--groups=64123"}, true},
        MembershipCase{"TheUsersOwnGroup",
                       kGroup + "\n",
                       {std::string("--regid=") + kGroupId, "--clear-groups"},
                       true}),
    [](const auto& info) { return TestCaseName(info.param.name); });

// The echo job stays every user's, as ping is.
TEST_F(ArpJobRights, TheEchoJobIsEveryUsers) {
    if (IsSkipped()) return;
    CapableProbeCopy copy;
    if (!copy.whyNot().empty()) GTEST_SKIP() << copy.whyNot();
    const auto r = m_host->run(withGroupFile(
        groupFile(kGroup + "\n"),
        asUser({"--regid=65534", "--clear-groups"}, {copy.probe(), "echo", "127.0.0.1", "1"})));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out.rfind("open ", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("wait reply"), std::string::npos) << r.out;
}

// 150 silent addresses at 300 a second, twice over: a job sends 300 requests in a little
// over a second. Two started together, by root and by a member, send one after the other:
// never faster together than one alone.
TEST_F(ArpJobRights, TwoJobsOnOneInterfaceNeverSendFasterThanOne) {
    if (IsSkipped()) return;
    constexpr int kRate = 300;
    constexpr long kRequestsPerJob = 2 * 150;
    const std::vector<std::string> job = {"arp", "h0", "10.151.1.2", "10.151.1.151",
                                          std::to_string(kRate)};
    m_host->ip({"address", "add", "10.151.1.1/24", "dev", "h0"});
    std::vector<std::string> first = {testpaths::kProbeBin};
    first.insert(first.end(), job.begin(), job.end());
    CapableProbeCopy copy;
    std::vector<std::string> second;
    if (copy.whyNot().empty()) {
        second = {copy.probe()};
        second.insert(second.end(), job.begin(), job.end());
        second = withGroupFile(groupFile(kGroup + "nobody\n"),
                               asUser({"--regid=65534", "--groups=64123"}, second));
    } else {
        std::printf("[ SKIPPED PART ] the member's job, run by root instead: %s\n",
                    copy.whyNot().c_str());
        second = first;
    }

    const auto before = txPackets("h0");
    const auto start = Clock::now();
    auto a = m_host->spawn(first);
    auto b = m_host->spawn(second);
    ASSERT_TRUE(a && b);
    const int aExit = a->waitForExit(20s);
    const int bExit = b->waitForExit(20s);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const long sent = txPackets("h0") - before;

    EXPECT_EQ(aExit, 0);
    EXPECT_EQ(bExit, 0);
    EXPECT_EQ(a->output(), "open\ndone\n");
    EXPECT_EQ(b->output(), "open\ndone\n");
    EXPECT_EQ(sent, 2 * kRequestsPerJob);
    // Side by side they would take about as long as one and send at twice its rate.
    EXPECT_LE(double(sent) / seconds, kRate) << sent << " frames in " << seconds << " s";
    std::printf("two jobs: %ld frames in %.2f s, %.0f a second (one job's rate %d)\n", sent,
                seconds, double(sent) / seconds, kRate);
}

// At the top rate the requests go out in batches: every one of both passes over 4,093
// silent addresses leaves h0 and reaches the peer.
TEST_F(ArpJobRights, AtTheTopRateEveryRequestReachesThePeer) {
    if (IsSkipped()) return;
    m_host->ip({"address", "add", "10.151.16.1/20", "dev", "h0"});
    const auto peerReceived = [this] {
        const auto r = m_peer->run({"cat", "/sys/class/net/p0/statistics/rx_packets"});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return std::atol(r.out.c_str());
    };
    const long sentBefore = txPackets("h0");
    const long receivedBefore = peerReceived();
    const auto r = m_host->run(
        {testpaths::kProbeBin, "arp", "h0", "10.151.16.2", "10.151.31.254", "500000"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "open\ndone\n");
    constexpr long kRequests = 2 * 4093;
    EXPECT_EQ(txPackets("h0") - sentBefore, kRequests);
    EXPECT_EQ(peerReceived() - receivedBefore, kRequests);
}

// Above a few thousand a second the pace is kept in bursts of what is due, not with a
// wake-up per request (one costs more than the frame): both passes over 4,093 silent
// addresses at 100,000 a second, every request sent, with far fewer sleeps than requests.
TEST_F(ArpJobRights, AtHighRatesThePaceNeedsNoWakeUpPerRequest) {
    if (IsSkipped()) return;
    m_host->ip({"address", "add", "10.151.16.1/20", "dev", "h0"});
    const long sentBefore = txPackets("h0");
    rusage before{};
    ::getrusage(RUSAGE_CHILDREN, &before);
    // The job replaces ip netns exec: its sleeps are counted as this process's child's.
    const auto r = m_host->run(
        {testpaths::kProbeBin, "arp", "h0", "10.151.16.2", "10.151.31.254", "100000"});
    rusage after{};
    ::getrusage(RUSAGE_CHILDREN, &after);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "open\ndone\n");
    constexpr long kRequests = 2 * 4093;
    EXPECT_EQ(txPackets("h0") - sentBefore, kRequests);
    const long sleeps = after.ru_nvcsw - before.ru_nvcsw;
    std::printf("%ld requests at 100,000 a second: %ld sleeps\n", kRequests, sleeps);
    // Bursts of 25 (a wake-up each 250 us) make at most about 330; a wake-up for each
    // request, or each few the timer's slack lets through, makes 800 and more.
    EXPECT_LT(sleeps, 500);
}

// A job that holds the interface longer than the wait: the second gives up after it with
// exit 75, having sent nothing; a job on another interface is not held up; and the lock
// goes with its holder however that ends.
TEST_F(ArpJobRights, ASecondJobWaitsBoundedThenGivesUp) {
    if (IsSkipped()) return;
    m_host->ip({"address", "add", "10.151.1.1/24", "dev", "h0"});
    // 250 addresses at 50 a second: five seconds a pass.
    auto holder =
        m_host->spawn({testpaths::kProbeBin, "arp", "h0", "10.151.1.2", "10.151.1.251", "50"});
    ASSERT_TRUE(holder && holder->waitForLine("open", 5s)) << holder->output();

    const auto other =
        m_host->run({testpaths::kProbeBin, "arp", "h1", "10.152.0.2", "10.152.0.3", "100"});
    EXPECT_EQ(other.exitCode, 0) << other.err;
    EXPECT_EQ(other.out, "open\ndone\n");

    const auto before = txPackets("h0");
    const auto start = Clock::now();
    std::vector<std::string> second = {testpaths::kProbeBin};
    second.insert(second.end(), kShortJob.begin(), kShortJob.end());
    const auto r = m_host->run(second);
    const double waited = std::chrono::duration<double>(Clock::now() - start).count();
    const long sent = txPackets("h0") - before;
    EXPECT_EQ(r.exitCode, 75) << r.out << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "korvadesk-probe: another arp job on h0 did not end within 3 s\n");
    EXPECT_GE(waited, 3.0);
    EXPECT_LT(waited, 4.5);
    // Only the holder sent meanwhile, at its own pace.
    EXPECT_LE(sent, long(50 * waited) + 2) << sent << " frames in " << waited << " s";
    EXPECT_EQ(holder->output().find("done"), std::string::npos);

    // Killed, the holder leaves the interface free at once.
    ::kill(holder->pid(), SIGKILL);
    holder->waitForExit(5s);
    const auto freed = Clock::now();
    const auto after = m_host->run(second);
    EXPECT_EQ(after.exitCode, 0) << after.err;
    EXPECT_EQ(after.out, kShortJobOut);
    EXPECT_LT(Clock::now() - freed, 2s);
}

}  // namespace
