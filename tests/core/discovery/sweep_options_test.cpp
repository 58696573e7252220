#include "sweep/sweep_options.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "sweep/host_net_limits.h"
#include "support/test_case_name.h"

namespace {

struct SocketsCase {
    const char* name;
    std::size_t limit;
    std::size_t roomPerSocket;
    std::size_t sockets;
};

class SweepSockets : public ::testing::TestWithParam<SocketsCase> {};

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

TEST(SweepInFlightLimit, IsHalfTheNeighbourTableAtMostTheMost) {
    const std::size_t table = ReadNeighbourTableLimit().value_or(kStockNeighbourTableLimit);
    EXPECT_EQ(DefaultSweepInFlightLimit(), std::min(table / 2, kMaxSweepInFlight));
}

}  // namespace
