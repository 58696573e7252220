#pragma once

#include <cstdio>
#include <string>

#include "app/message_box_service.h"
#include "upgrade/ping_probe.h"
#include "probe/probe_helper_process.h"
#include "probe/probe_helper_protocol.h"

// Message boxes of a command-line run: the text goes to standard error. Nobody is
// there to answer a question, so questions get the cautious answer (No, Cancel).
class StderrMessageBoxService final : public MessageBoxService {
public:
    MessageAnswer show(const std::string& text, const std::optional<std::string>&,
                       MessageButtons buttons) override {
        std::fprintf(stderr, "%s%s", text.c_str(),
                     !text.empty() && text.back() == '\n' ? "" : "\n");
        // Every device would read as silent; say why rather than leave a network fault to hunt.
        if (text == kNoIcmpSocketText) {
            const std::string helper = ProbeHelperPathBesideProgram();
            std::fprintf(
                stderr,
                "korvadesk-cli lacks the right to send ICMP echo: give it to its probe "
                "helper with \"sudo setcap cap_net_raw+ep %s\" or allow ICMP datagram "
                "sockets with \"sudo sysctl -w net.ipv4.ping_group_range='0 2147483647'\"\n",
                helper.empty() ? kProbeHelperName : helper.c_str());
        }
        std::fflush(stderr);
        return DeclinedAnswer(buttons);
    }
};
