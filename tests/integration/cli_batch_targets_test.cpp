// korvadesk-cli batch --targets and --outdated as a program against stand-in devices on
// loopback (127.67.x.x): only the chosen devices are handed their configuration, in the
// order named, with the lines and pacing of any batch; a list with a mistake sends nothing.
// Every address of 127.0.0.0/8 answers echo, so an address without a device answers but
// was never discovered.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/profile_file.h"
#include "batch/batch_settings.h"
#include "batch/batch_target_result.h"
#include "support/device_fleet.h"
#include "support/net_namespace.h"
#include "support/temp_dir.h"
#include "support/test_case_name.h"
#include "support/test_paths.h"
#include "upgrade/product_type_table.h"

using testnet::CommandResult;
using testnet::RunCommand;
using namespace std::chrono_literals;

namespace {

const std::string kOk = kBatchSuccessful;
const std::string kUnidentified = kBatchUnidentified;

std::vector<std::string> Lines(const std::string& out) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(out.substr(start, end - start));
    return lines;
}

class CliBatchTargetsTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto r = RunCommand({testpaths::kCliBin, "ping", "--count", "1", "127.67.0.250"});
        if (r.exitCode != 0)
            GTEST_SKIP() << "no ICMP echo here (root, CAP_NET_RAW or ping_group_range needed)";
        ProductTypeTable table(ProfileFile::SetupIni());
        ASSERT_TRUE(table.writeEntry("X1", "V3", "127.67.0.99", "ftp", "pw", "x1.bin"));
        ASSERT_TRUE(table.writeEntry("PTA", "2.0", "127.67.0.99", "ftp", "pw", "a.bin"));
        ASSERT_TRUE(table.writeEntry("PTB", "2.0", "127.67.0.99", "ftp", "pw", "b.bin"));
        // "Scan Result" with two per group: without a list every device would be a target.
        ProfileFile ini = ProfileFile::SetupIni();
        for (const auto& [key, value] :
             std::vector<std::pair<const char*, const char*>>{{kBatchUpgradeModeKey, "0"},
                                                              {kBatchStartIpKey, "127.67.0.2"},
                                                              {kBatchEndIpKey, "127.67.0.2"},
                                                              {kBatchPingCountKey, "2"},
                                                              {kBatchGetVersionKey, "0"},
                                                              {kBatchPingTimeOutKey, "3"},
                                                              {kBatchIsUpgradeKey, "1"},
                                                              {kBatchMaxDownloadNumKey, "2"},
                                                              {kBatchWaitTimeKey, "1"}})
            ini.writeString(kBatchSection, key, value);
        m_db = (m_dir.root() / "fleet.db").string();
    }

    // korvadesk-cli --database DB <command> discovering 127.67.BLOCK.2-.9 from .1.
    CommandResult cli(const std::string& command, int block, std::vector<std::string> extra,
                      const std::string& input = "/dev/null") const {
        const std::string prefix = "127.67." + std::to_string(block) + ".";
        std::vector<std::string> a = {testpaths::kCliBin, "--database", m_db, command,
                                      "--unicast",       prefix + "2", prefix + "9",
                                      "--interface",     prefix + "1", "--seconds", "1"};
        a.insert(a.end(), extra.begin(), extra.end());
        return RunCommand(a, 60s, input);
    }
    std::string file(const std::string& name, const std::string& text) const {
        const std::string path = (m_dir.root() / name).string();
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    static bool received(const DeviceFleet& fleet, const std::string& address) {
        return !fleet.upgradeStreams(address, 1, 300ms).empty();
    }

    testnet::OwnEchoNamespace m_echo{"clitargets"};
    ScopedWorkDir m_dir;
    std::string m_db;
};

// The stand-in's MAC of 127.67.1.3, in small letters: found where discovery saw it.
constexpr char kList[] =
    "# the lab's rack\n"
    "\n"
    "  127.67.1.5\t\n"
    "00-1a-2b-43-01-03   # by its MAC\n"
    "127.67.1.9\n"
    "127.67.1.5\n";

class CliBatchTargetsSourceTest : public CliBatchTargetsTest,
                                  public ::testing::WithParamInterface<bool> {};

// In the list's order, each once, the pacing's wait after two successes; the devices not
// named get nothing although "Scan Result" would have taken them.
TEST_P(CliBatchTargetsSourceTest, OnlyTheNamedTargetsInTheirOrderWithTheBatchsLines) {
    DeviceFleet devices("127.67.1.2-127.67.1.6", {"--product-type", "X1"});
    const std::string list = file("targets.txt", kList);
    const bool fromStdin = GetParam();
    const CommandResult r = fromStdin ? cli("batch", 1, {"--targets", "-"}, list)
                                      : cli("batch", 1, {"--targets", list});
    EXPECT_EQ(r.exitCode, 1) << r.err;  // the undiscovered address is no success
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(Lines(r.out), (std::vector<std::string>{"127.67.1.5" + kOk, "127.67.1.3" + kOk,
                                                      "127.67.1.9" + kUnidentified}));
    EXPECT_EQ(devices.upgradeStreams("127.67.1.5", 1).size(), 1u);
    EXPECT_EQ(devices.upgradeStreams("127.67.1.3", 1).size(), 1u);
    for (const char* other : {"127.67.1.2", "127.67.1.4", "127.67.1.6"})
        EXPECT_FALSE(received(devices, other)) << other;
}

INSTANTIATE_TEST_SUITE_P(Sources, CliBatchTargetsSourceTest, ::testing::Bool(),
                         [](const auto& info) {
                             return std::string(info.param ? "StandardInput" : "File");
                         });

struct BadListCase {
    const char* name;
    const char* list;
    const char* err;
};

class CliBatchBadListTest : public CliBatchTargetsTest,
                            public ::testing::WithParamInterface<BadListCase> {};

// A mistake in the list is found before discovery: exit 64, no request, no hand-off.
TEST_P(CliBatchBadListTest, IsAUsageErrorNamingItsLineAndNothingIsSent) {
    DeviceFleet devices("127.67.2.2-127.67.2.3", {"--product-type", "X1"});
    const CommandResult r = cli("batch", 2, {"--targets", file("t.txt", GetParam().list)});
    EXPECT_EQ(r.exitCode, 64) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(GetParam().err), std::string::npos) << r.err;
    std::this_thread::sleep_for(DeviceFleet::kCountFlushLag);
    EXPECT_EQ(devices.discoveryRequests("127.67.2.2"), 0u);
    EXPECT_FALSE(received(devices, "127.67.2.2"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CliBatchBadListTest,
    ::testing::Values(
        BadListCase{"HostName", "127.67.2.2\n# next\nrack-7.example\n127.67.2.3\n",
                    "line 3: neither an IPv4 address nor a MAC address: rack-7.example"},
        BadListCase{"ShortMac", "00-1A-2B-43-02-0\n", "line 1: neither"},
        BadListCase{"AddressWithPort", "127.67.2.2:14901\n", "line 1: neither"},
        BadListCase{"OnlyComments", "# nothing yet\n\n", "names no target"}),
    [](const auto& info) { return TestCaseName(info.param.name); });

TEST_F(CliBatchTargetsTest, AListThatCannotBeReadIsAUsageError) {
    const CommandResult r = cli("batch", 2, {"--targets", (m_dir.root() / "none").string()});
    EXPECT_EQ(r.exitCode, 64) << r.err;
    EXPECT_NE(r.err.find("cannot read the targets of"), std::string::npos) << r.err;
}

// A MAC this discovery did not see goes to its last address in the store, and says so,
// unless another device answers there now: then nothing at all is sent.
TEST_F(CliBatchTargetsTest, AMacNotDiscoveredTakesItsStoredAddressUnlessAnotherDeviceIsThere) {
    {
        DeviceFleet gone("127.67.3.2", {"--product-type", "X1"});
        ASSERT_EQ(cli("scan", 3, {}).exitCode, 0);
    }
    const std::string list = file("t.txt", "00-1A-2B-43-03-02\n");
    const CommandResult r = cli("batch", 3, {"--targets", list});
    // Nothing answers discovery: the batch's own message, and the note before it.
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("line 1: 00-1A-2B-43-03-02 was not discovered; its last address "
                         "127.67.3.2 is taken"),
              std::string::npos)
        << r.err;

    // Another device (another MAC) now answers from that address.
    file("ids.txt", "127.67.3.2 mac=00-1A-2B-77-77-77 product-type=X1\n");
    DeviceFleet other("127.67.3.2-127.67.3.3",
                      {"--product-type", "X1", "--identity-file", (m_dir.root() / "ids.txt").string()});
    const CommandResult moved =
        cli("batch", 3, {"--targets", file("t2.txt", "127.67.3.3\n00-1A-2B-43-03-02\n")});
    EXPECT_EQ(moved.exitCode, 1);
    EXPECT_EQ(moved.out, "");
    EXPECT_NE(moved.err.find("line 2: 00-1A-2B-43-03-02 was not discovered, and its last "
                             "address 127.67.3.2 now answers as 00-1A-2B-77-77-77"),
              std::string::npos)
        << moved.err;
    EXPECT_FALSE(received(other, "127.67.3.2"));
    EXPECT_FALSE(received(other, "127.67.3.3"));

    const CommandResult unknown =
        cli("batch", 3, {"--targets", file("t3.txt", "00-1A-2B-00-00-01\n")});
    EXPECT_EQ(unknown.exitCode, 1);
    EXPECT_NE(unknown.err.find("00-1A-2B-00-00-01 was not discovered and the fleet database "
                               "has no address for it"),
              std::string::npos)
        << unknown.err;
    EXPECT_FALSE(received(other, "127.67.3.3"));
}

// A store made by a real scan; the product type's SwVer differs from some devices: exactly
// the outdated ones of that product type are handed off, a current one and another product
// type's outdated one are not.
TEST_F(CliBatchTargetsTest, OutdatedHandsOffExactlyTheOutdatedDevicesOfTheProductType) {
    const std::string ids = file("ids.txt",
                                 "127.67.4.2 product-type=PTA sw-version=1.0\n"
                                 "127.67.4.3 product-type=PTA sw-version=2.0\n"
                                 "127.67.4.4 product-type=PTB sw-version=1.0\n"
                                 "127.67.4.5 product-type=PTA sw-version=1.9\n");
    DeviceFleet devices("127.67.4.2-127.67.4.5", {"--identity-file", ids});
    ASSERT_EQ(cli("scan", 4, {}).exitCode, 0);
    const CommandResult r = cli("batch", 4, {"--outdated", "--product-type", "PTA"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(Lines(r.out),
              (std::vector<std::string>{"127.67.4.2" + kOk, "127.67.4.5" + kOk}));
    for (const char* outdated : {"127.67.4.2", "127.67.4.5"}) {
        const std::vector<std::string> streams = devices.upgradeStreams(outdated, 1);
        ASSERT_EQ(streams.size(), 1u) << outdated;
        EXPECT_NE(streams[0].find("P_Type=PTA\nSwVer=2.0\n"), std::string::npos) << streams[0];
    }
    EXPECT_FALSE(received(devices, "127.67.4.3"));
    EXPECT_FALSE(received(devices, "127.67.4.4"));

    // Without a product type every outdated device; none left of one: nothing to send.
    const CommandResult all = cli("batch", 4, {"--outdated", "--no-record"});
    EXPECT_EQ(Lines(all.out), (std::vector<std::string>{"127.67.4.2" + kOk, "127.67.4.4" + kOk,
                                                        "127.67.4.5" + kOk}))
        << all.err;
}

TEST_F(CliBatchTargetsTest, NoOutdatedDeviceSendsNothingAndSaysSo) {
    DeviceFleet devices("127.67.5.2", {"--identity-file",
                                       file("ids.txt", "127.67.5.2 product-type=PTA sw-version=2.0\n")});
    const CommandResult r = cli("batch", 5, {"--outdated"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("no device is outdated; nothing was sent"), std::string::npos) << r.err;
    EXPECT_FALSE(received(devices, "127.67.5.2"));
}

}  // namespace
