#include "echo_job.h"

#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "drop_rights.h"
#include "output_line.h"
#include "refusal.h"
#include "probe/echo_exchange.h"
#include "probe/echo_socket.h"
#include "probe/probe_helper_protocol.h"

int RunEchoJob(int argc, char** argv) {
    if (argc != 2) return Refuse("echo takes exactly two arguments, TARGET and COUNT");
    const auto target = ParseEchoTargetArgument(argv[0]);
    if (!target) return Refuse("TARGET must be an IPv4 unicast address in dotted-quad form");
    const auto count = ParseEchoCountArgument(argv[1]);
    if (!count)
        return Refuse("COUNT must be a whole number from 1 to " + std::to_string(kMaxEchoCount));

    const EchoSocket socket = EchoSocket::OpenRaw();
    if (!socket.valid()) {
        std::fprintf(stderr, "korvadesk-probe: no raw ICMP socket: %s\n",
                     std::strerror(socket.error()));
        return kHelperExitNoSocket;
    }
    const EchoTimeoutOptions timeouts = socket.setTimeouts(kEchoIoTimeoutMs);
    // The socket is all this job needs the right for: nothing is read while it is held.
    if (!DropEveryRight()) {
        std::fprintf(stderr, "korvadesk-probe: cannot drop its capabilities\n");
        return kHelperExitPrivileges;
    }
    // Ends with the thread that started it, which waits for every line: nobody else would
    // read them. Set once the ids are settled, for a change of them clears it.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
    if (!WriteOutputLine(FormatHelperOpen(socket.identifier(), timeouts))) return kHelperExitOutput;

    sockaddr_in destination{};
    destination.sin_family = AF_INET;
    destination.sin_addr = *target;
    RunEchoExchange(socket, destination, *count, [](const EchoEvent& event) {
        // Nobody reads any more: stop sending.
        if (!WriteOutputLine(FormatEchoEvent(event))) ::_exit(kHelperExitOutput);
    });
    return 0;
}
