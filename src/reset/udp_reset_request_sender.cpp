#include "reset/udp_reset_request_sender.h"

#include <arpa/inet.h>

#include "app/net_constants.h"
#include "app/udp_socket.h"

void UdpResetRequestSender::send(const std::string& deviceAddress, ResetRequest request) {
    in_addr parsed{};
    if (::inet_pton(AF_INET, deviceAddress.c_str(), &parsed) != 1) return;
    const UniqueFd fd = OpenUdpSocket();
    if (!fd) return;
    const std::string_view payload = ResetRequestPayload(request);
    // The handshake goes by the echo probe alone, so the outcome is not looked at.
    SendDatagram(fd.get(), payload.data(), payload.size(), ntohl(parsed.s_addr), kDevicePort);
}
