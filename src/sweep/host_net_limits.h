#pragma once

#include <cstddef>
#include <optional>

// Limits of the host that bound how fast a unicast sweep may send.

// The neighbour table's hard limit (net.ipv4.neigh.default.gc_thresh3): entries for the
// whole host. Read from /proc where this network namespace shows it, else from the
// kernel's table description (netlink); nullopt when neither answers.
std::optional<std::size_t> ReadNeighbourTableLimit();

// What a process without privilege may give a socket as send room (net.core.wmem_max);
// nullopt when unreadable.
std::optional<int> ReadSendBufferLimit();

// A stock Linux neighbour table, assumed when the limit cannot be read.
inline constexpr std::size_t kStockNeighbourTableLimit = 1024;
