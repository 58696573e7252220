// korvadesk-cli scan --broadcast, only ever inside namespaces of the test's own.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>

#include "support/device_fleet.h"
#include "support/net_namespace.h"
#include "support/test_paths.h"

using testnet::NetNamespace;

namespace {

std::set<std::string> addressesIn(const std::string& json) {
    std::set<std::string> out;
    for (const auto& device : nlohmann::json::parse(json))
        out.insert(device["ip_address"].get<std::string>());
    return out;
}

}  // namespace

TEST(CliBroadcast, FindsTheDevicesOnTheSegment) {
    std::string why;
    if (!NetNamespace::Supported(&why)) GTEST_SKIP() << why;
    NetNamespace host("clih"), devices("clid");
    host.addVethTo("h0", devices, "d0");
    host.addAddress("h0", "10.79.0.1/24");
    devices.addAddress("d0", "10.79.0.2/24");
    devices.addAddress("d0", "10.79.0.3/24");
    DeviceFleet::Options options;
    options.netns = devices.name();
    // --broadcast: the devices also answer GETALL sent to 255.255.255.255.
    DeviceFleet fleet("10.79.0.2,10.79.0.3", {"--broadcast"}, options);

    const std::set<std::string> expected = {"10.79.0.2", "10.79.0.3"};
    for (const bool oneInterface : {true, false}) {
        std::vector<std::string> args = {
            testpaths::kCliBin, "scan", "--broadcast", "--seconds", "1", "--format", "json"};
        if (oneInterface) {
            args.push_back("--interface");
            args.push_back("10.79.0.1");
        }
        const auto r = host.run(args);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(addressesIn(r.out), expected) << r.out;
    }
}
