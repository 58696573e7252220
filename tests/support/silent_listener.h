#pragma once

#include <cstdint>
#include <string>

#include "app/unique_fd.h"
#include "support/net_namespace.h"

// A TCP port inside a namespace that takes connections (the kernel completes them) and
// never says a word: a server that accepts and then hangs.
class SilentListener {
public:
    // Throws std::runtime_error when the port cannot be bound.
    SilentListener(const testnet::NetNamespace& ns, const std::string& address, std::uint16_t port);

private:
    UniqueFd m_socket;
};
