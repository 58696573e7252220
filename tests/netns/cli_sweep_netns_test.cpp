// korvadesk-cli scan --unicast of a segment, inside namespaces of the test's own.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "support/device_fleet.h"
#include "support/net_namespace.h"
#include "support/test_paths.h"

using testnet::NetNamespace;

// A sweep that lasts longer than --seconds: requests to silent addresses wait for their
// neighbour to resolve, so the sweep is paced and takes seconds. The listening time
// counts from its last request, so the device at the top of the range is still found.
TEST(CliSweep, SecondsCountFromTheLastRequestOfALongSweep) {
    std::string why;
    if (!NetNamespace::Supported(&why)) GTEST_SKIP() << why;
    NetNamespace host("clsh"), devices("clsd");
    host.addVethTo("h0", devices, "d0");
    host.addAddress("h0", "10.78.0.1/18");
    devices.addAddress("d0", "10.78.0.2/18");
    devices.addAddress("d0", "10.78.63.254/18");
    // One solicitation, a second apart: a silent address holds its request for a second.
    host.ip({"ntable", "change", "name", "arp_cache", "dev", "h0", "mcast_probes", "1", "retrans",
             "1000"});
    DeviceFleet::Options options;
    options.netns = devices.name();
    DeviceFleet fleet("10.78.0.2,10.78.63.254", {}, options);

    const auto before = std::chrono::steady_clock::now();
    const auto r = host.run({testpaths::kCliBin, "scan", "--unicast", "10.78.0.2", "10.78.63.254",
                             "--interface", "10.78.0.1", "--seconds", "1", "--format", "json"},
                            std::chrono::seconds(120));
    const auto took = std::chrono::steady_clock::now() - before;
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::set<std::string> found;
    for (const auto& device : nlohmann::json::parse(r.out))
        found.insert(device["ip_address"].get<std::string>());
    EXPECT_EQ(found, (std::set<std::string>{"10.78.0.2", "10.78.63.254"})) << r.out;
    // The sweep itself was longer than the listening time (else this shows nothing).
    EXPECT_GT(took, std::chrono::milliseconds(2500));
}
