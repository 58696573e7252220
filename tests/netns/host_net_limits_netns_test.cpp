#include "discovery/host_net_limits.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "support/net_namespace.h"

using testnet::NetNamespace;

// The neighbour table is one for the whole host, but only the first network namespace
// shows its limit in /proc: a sweep started in any other (a container, a test's) must
// still read the host's limit rather than fall back to a guess.
TEST(NeighbourTableLimit, IsReadInsideAnyNetworkNamespace) {
    std::string why;
    if (!NetNamespace::Supported(&why)) GTEST_SKIP() << why;
    const auto shown = testnet::RunCommand({"ip", "ntable", "show", "name", "arp_cache"});
    std::smatch m;
    static const std::regex thresh3(R"(thresh3 ([0-9]+))");
    ASSERT_TRUE(std::regex_search(shown.out, m, thresh3)) << shown.out << shown.err;
    const std::size_t expected = std::stoul(m[1].str());

    EXPECT_EQ(ReadNeighbourTableLimit(), expected);
    NetNamespace other("nlim");
    auto inside = other.enter();
    EXPECT_EQ(ReadNeighbourTableLimit(), expected);
}
