// korvadesk-cli scan and batch with --unicast over a segment, inside namespaces of the
// test's own.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "app/profile_file.h"
#include "batch/batch_settings.h"
#include "batch/batch_upgrade_job.h"
#include "support/device_fleet.h"
#include "support/net_namespace.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"
#include "upgrade/product_type_table.h"

using testnet::NetNamespace;

namespace {

// A sweep that lasts longer than --seconds: requests to silent addresses wait for their
// neighbour to resolve, so the sweep is paced and takes seconds. The listening time
// counts from its last request, so the device at the top of the range is still found.
// Devices at the bottom and the top of a /18 (net = "10.78"). The ARP phase is left out
// (--arp-rate -1): it would spare the silent addresses their requests; and the requests in
// flight are those of a smaller table than this host may have (--max-in-flight 4096).
class LongSweep : public ::testing::Test {
protected:
    void segment(const std::string& tag, const std::string& net,
                 const std::vector<std::string>& deviceArgs = {}) {
        std::string why;
        if (!NetNamespace::Supported(&why)) GTEST_SKIP() << why;
        m_net = net;
        host = std::make_unique<NetNamespace>(tag + "h");
        devices = std::make_unique<NetNamespace>(tag + "d");
        host->addVethTo("h0", *devices, "d0");
        host->addAddress("h0", net + ".0.1/18");
        devices->addAddress("d0", first() + "/18");
        devices->addAddress("d0", last() + "/18");
        // One solicitation, a second apart: a silent address holds its request for a second.
        host->ip({"ntable", "change", "name", "arp_cache", "dev", "h0", "mcast_probes", "1",
                  "retrans", "1000"});
        DeviceFleet::Options options;
        options.netns = devices->name();
        fleet = std::make_unique<DeviceFleet>(first() + "," + last(), deviceArgs, options);
    }
    std::string first() const { return m_net + ".0.2"; }
    std::string last() const { return m_net + ".63.254"; }

    // The command inside the host namespace; how long it took goes to `took`.
    testnet::CommandResult run(std::vector<std::string> argv,
                               std::chrono::steady_clock::duration& took) {
        const auto before = std::chrono::steady_clock::now();
        auto r = host->run(argv, std::chrono::seconds(120));
        took = std::chrono::steady_clock::now() - before;
        return r;
    }

    std::unique_ptr<NetNamespace> host, devices;  // declared first, gone last
    std::unique_ptr<DeviceFleet> fleet;
    std::string m_net;
};

}  // namespace

TEST_F(LongSweep, ScanSecondsCountFromTheLastRequest) {
    segment("clsh", "10.78");
    if (IsSkipped()) return;
    std::chrono::steady_clock::duration took{};
    const auto r = run(
        {testpaths::kCliBin, "scan", "--unicast", first(), last(), "--interface", m_net + ".0.1",
         "--seconds", "1", "--format", "json", "--arp-rate", "-1", "--max-in-flight", "4096"},
        took);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::set<std::string> found;
    for (const auto& device : nlohmann::json::parse(r.out))
        found.insert(device["ip_address"].get<std::string>());
    EXPECT_EQ(found, (std::set<std::string>{first(), last()})) << r.out;
    // The sweep itself was longer than the listening time (else this shows nothing).
    EXPECT_GT(took, std::chrono::milliseconds(2500));
}

// batch discovers as scan does: the device at the top of the range is discovered and
// upgraded, not reported "Unidentified".
TEST_F(LongSweep, BatchSecondsCountFromTheLastRequest) {
    ScopedWorkDir dir;  // the program runs in it too (ip netns exec keeps both)
    segment("clbh", "10.89", {"--product-type", "X1"});
    if (IsSkipped()) return;
    ASSERT_TRUE(ProductTypeTable(ProfileFile::SetupIni())
                    .writeEntry("X1", "V3", "10.89.0.99", "ftp", "pw", "x1.bin"));
    ProfileFile ini = ProfileFile::SetupIni();
    // Range mode over both devices; short waits.
    ini.writeString(kBatchSection, kBatchUpgradeModeKey, "1");
    ini.writeString(kBatchSection, kBatchStartIpKey, last());
    ini.writeString(kBatchSection, kBatchEndIpKey, last());
    ini.writeString(kBatchSection, kBatchPingCountKey, "1");
    ini.writeString(kBatchSection, kBatchGetVersionKey, "0");
    ini.writeString(kBatchSection, kBatchPingTimeOutKey, "3");
    ini.writeString(kBatchSection, kBatchIsUpgradeKey, "1");
    ini.writeString(kBatchSection, kBatchMaxDownloadNumKey, "1");
    ini.writeString(kBatchSection, kBatchWaitTimeKey, "1");

    std::chrono::steady_clock::duration took{};
    const auto r =
        run({testpaths::kCliBin, "batch", "--unicast", first(), last(), "--interface",
             m_net + ".0.1", "--seconds", "1", "--arp-rate", "-1", "--max-in-flight", "4096"},
            took);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, last() + kBatchSuccessful + "\n") << r.err;
    EXPECT_EQ(fleet->upgradeStreams(last(), 1).size(), 1u);
    EXPECT_GT(took, std::chrono::milliseconds(2500));
}
