/*
 * Checks how many sockets a sweep opens for a number of requests in flight, and that the default
 * limit on those requests follows the kernel's neighbour table. The second check reads the table's
 * limit through ip, so its numbers depend on the machine it runs on.
 */
#include "sweep/sweep_options.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <sstream>
#include <string>

#include "support/net_namespace.h"
#include "support/test_case_name.h"

namespace {

struct SocketsCase {
    const char* name;
    std::size_t limit;
    std::size_t roomPerSocket;
    std::size_t sockets;
};

class SweepSockets : public ::testing::TestWithParam<SocketsCase> {};

// The limit is divided by the room and rounded up, 513 / 512 giving 2, then kept between 1 and
// kMaxSweepSockets. A room of 0 counts as 1, so a limit of 3 needs 3.
TEST_P(SweepSockets, AreAsManyAsTheLimitNeedsRoomFor) {
    EXPECT_EQ(SweepSocketsFor(GetParam().limit, GetParam().roomPerSocket), GetParam().sockets);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SweepSockets,
    ::testing::Values(SocketsCase{"OneSocketHoldsAStockTablesHalf", 512, 512, 1},
                      SocketsCase{"OneMoreRequestNeedsASecond", 513, 512, 2},
                      SocketsCase{"StockSendRoomAtTheLimit", kMaxSweepInFlight, 512, 64},
                      SocketsCase{"LargeSendRoom", kMaxSweepInFlight, 10083, 4},
                      SocketsCase{"NeverMoreThanTheMost", kMaxSweepInFlight, 10, kMaxSweepSockets},
                      SocketsCase{"NoRoomReadIsOneRequest", 3, 0, 3},
                      SocketsCase{"NeverNone", 0, 512, 1}),
    [](const auto& info) { return TestCaseName(info.param.name); });

// The neighbour table's limit as iproute2 reports it ("thresh3 N" of arp_cache).
std::optional<std::size_t> NeighbourTableLimitFromIp() {
    const testnet::CommandResult r =
        testnet::RunCommand({"ip", "ntable", "show", "name", "arp_cache"});
    std::istringstream words(r.out);
    for (std::string word; words >> word;) {
        std::size_t value = 0;
        // The number is read only after the word thresh3; if none follows, the stream fails, which
        // ends the loop with nothing found.
        if (word == "thresh3" && words >> value) return value;
    }
    return std::nullopt;
}

TEST(SweepInFlightLimit, IsHalfTheNeighbourTableAtMostTheMost) {
    const std::optional<std::size_t> table = NeighbourTableLimitFromIp();
    if (!table) GTEST_SKIP() << "ip ntable shows no arp_cache limit here";
    // A thresh3 of 1024 gives 512, 1 gives 1 rather than 0, and 100000 gives 32768.
    EXPECT_EQ(DefaultSweepInFlightLimit(),
              std::max<std::size_t>(1, std::min<std::size_t>(*table / 2, 32768)))
        << "thresh3 " << *table;
}

}  // namespace
