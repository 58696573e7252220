#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The host's own IPv4 addresses as address text, in the system's order.
using LocalInterfaceList = std::vector<std::string>;

// Fills out (emptied first) with the IPv4 address of every interface that is up,
// loopback included. Returns the number listed, or the errno of a failed
// enumeration (the list then stays empty).
int ListLocalAddresses(std::vector<std::string>& out);

// The netmask (host byte order) of the interface that holds this local IPv4 address;
// std::nullopt when no interface that is up holds it.
std::optional<std::uint32_t> LocalNetmask(const std::string& address);
