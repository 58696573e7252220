#include "sweep/host_net_limits.h"

#include <gtest/gtest.h>

#include <string>

#include "support/net_namespace.h"

using testnet::NetNamespace;

namespace {

// The digits after the first "thresh3 " that has any (std::regex drew false warnings
// from GCC in the sanitizer build).
std::string Thresh3(const std::string& shown) {
    const std::string key = "thresh3 ";
    for (auto at = shown.find(key); at != std::string::npos; at = shown.find(key, at + 1)) {
        const auto from = at + key.size();
        const auto to = shown.find_first_not_of("0123456789", from);
        const auto digits = shown.substr(from, to == std::string::npos ? to : to - from);
        if (!digits.empty()) return digits;
    }
    return {};
}

}  // namespace

// The neighbour table is one for the whole host, but only the first network namespace
// shows its limit in /proc: a sweep started in any other (a container, a test's) must
// still read the host's limit rather than fall back to a guess.
TEST(NeighbourTableLimit, IsReadInsideAnyNetworkNamespace) {
    std::string why;
    if (!NetNamespace::Supported(&why)) GTEST_SKIP() << why;
    const auto shown = testnet::RunCommand({"ip", "ntable", "show", "name", "arp_cache"});
    const std::string limit = Thresh3(shown.out);
    ASSERT_FALSE(limit.empty()) << shown.out << shown.err;
    const std::size_t expected = std::stoul(limit);

    EXPECT_EQ(ReadNeighbourTableLimit(), expected);
    NetNamespace other("nlim");
    auto inside = other.enter();
    EXPECT_EQ(ReadNeighbourTableLimit(), expected);
}
