#include "sweep/neighbour_sweep_setting.h"

#include <climits>

#include "probe/arp_helper_protocol.h"

int ReadArpRateSetting(const ProfileFile& file) {
    // A missing key reads INT_MIN: not a rate, so the default.
    const int rate = file.readInt(kNeighbourSweepSection, kArpRateKey, INT_MIN);
    if (rate == -1) return -1;
    if (rate < 1 || rate > kMaxArpRate) return 0;
    return rate;
}
