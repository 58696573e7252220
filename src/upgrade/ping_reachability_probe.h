#pragma once

#include "upgrade/reachability_probe.h"

class MessageBoxService;

// The reachability probe on a fresh PingProbe per call (keepOutput 1, the caller's log).
class PingReachabilityProbe final : public ReachabilityProbe {
public:
    explicit PingReachabilityProbe(MessageBoxService& messageBoxes)
        : m_messageBoxes(messageBoxes) {}

    bool isReachable(const std::string& target, int count, std::FILE* log) override;

private:
    MessageBoxService& m_messageBoxes;
};
