#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "discovery/discovery_engine.h"
#include "discovery/scan_settings.h"

// Settings for a unicast sweep of start..end from the interface address `iface`.
inline ScanSettings Unicast(const std::string& start, const std::string& end,
                            const std::string& iface) {
    ScanSettings s;
    s.broadcast = 0;
    s.unicast = 1;
    s.StartIP = start;
    s.EndIP = end;
    s.LOCALIP_INTERFACE = iface;
    return s;
}

// How the pane line of a reply from `ip` begins.
inline std::string ReplyLinePrefix(const std::string& ip) {
    return "> Device IP Address: " + ip + ",  Port:14901.  ";
}

inline std::size_t CountStartingWith(const std::vector<std::string>& lines,
                                     const std::string& prefix) {
    return std::count_if(lines.begin(), lines.end(),
                         [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
}

// A running unicast run stops within a second, leaving no failure behind.
inline void ExpectStopsPromptlyWithoutAFailure(DiscoveryEngine& engine) {
    using namespace std::chrono_literals;
    const auto before = std::chrono::steady_clock::now();
    EXPECT_TRUE(engine.stop());
    EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);
    EXPECT_FALSE(engine.running());
    EXPECT_EQ(engine.lastResult(), 0);
    EXPECT_EQ(engine.progress().unicast_status, 0);
}
