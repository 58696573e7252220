#pragma once

#include <string>
#include <string_view>

// The two datagrams of the factory-reset handshake.
enum class ResetRequest { First, Second };

// Exactly the bytes a device expects, no terminator: "KVDREQFIRST" (11) or "KVDREQSECOND" (12).
std::string_view ResetRequestPayload(ResetRequest request);

// Sends one reset request to a device. Nothing comes back and the outcome is not
// reported: a request that could not go out looks like one the device ignored.
class ResetRequestSender {
public:
    virtual ~ResetRequestSender() = default;
    virtual void send(const std::string& deviceAddress, ResetRequest request) = 0;
};
