#include "reset/reset_request_sender.h"

std::string_view ResetRequestPayload(ResetRequest request) {
    return request == ResetRequest::First ? std::string_view("KVDREQFIRST")
                                          : std::string_view("KVDREQSECOND");
}
