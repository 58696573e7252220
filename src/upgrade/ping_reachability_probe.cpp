#include "upgrade/ping_reachability_probe.h"

#include "upgrade/ping_probe.h"

bool PingReachabilityProbe::isReachable(const std::string& target, int count, std::FILE* log) {
    PingProbe probe("", m_messageBoxes, log);
    probe.keepOutput = 1;
    probe.Ping(target, count);
    return probe.IsReachable();
}
