#include "sweep/sweep_options.h"

#include <algorithm>

#include "sweep/host_net_limits.h"

std::size_t DefaultSweepInFlightLimit() {
    const std::size_t table = ReadNeighbourTableLimit().value_or(kStockNeighbourTableLimit);
    return std::clamp<std::size_t>(table / 2, 1, kMaxSweepInFlight);
}

std::size_t SweepSocketsFor(std::size_t inFlightLimit, std::size_t roomPerSocket) {
    const std::size_t room = std::max<std::size_t>(roomPerSocket, 1);
    return std::clamp<std::size_t>((inFlightLimit + room - 1) / room, 1, kMaxSweepSockets);
}
