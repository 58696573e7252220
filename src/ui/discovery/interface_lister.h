#pragma once

#include <functional>
#include <string>
#include <vector>

// Gives the host's addresses, in their order, to the windows that list them (the local
// interface list and the Scan Setting dialog's list); tests give loopback addresses of
// their own.
using InterfaceLister = std::function<std::vector<std::string>()>;

// The host's own addresses (ListLocalAddresses).
InterfaceLister SystemInterfaces();
