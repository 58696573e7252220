#pragma once

#include "reset/reset_request_sender.h"

// Each request from a fresh, unbound UDP socket (the system picks source address and
// port) to port 14901 of the device, closed after its one datagram.
class UdpResetRequestSender final : public ResetRequestSender {
public:
    void send(const std::string& deviceAddress, ResetRequest request) override;
};
