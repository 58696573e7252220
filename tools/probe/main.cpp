// korvadesk-probe: the one program of Korvadesk that holds the raw-socket right. It does
// a few fixed jobs, checks every argument, and gives up every right as soon as its socket
// is open. Nothing of the caller's environment, locale or open files is used.
//
//   korvadesk-probe echo TARGET COUNT
//   korvadesk-probe arp INTERFACE FIRST LAST RATE

#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "arp_job.h"
#include "probe/arp_helper_protocol.h"
#include "echo_job.h"
#include "refusal.h"
#include "probe/probe_helper_protocol.h"

namespace {

// 0, 1 and 2 open (on /dev/null where the caller closed them, so that no socket becomes
// standard output), and nothing else.
void keepOnlyStandardDescriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
        if (::open("/dev/null", O_RDWR) != fd) std::_Exit(kHelperExitOutput);
    }
    ::close_range(3, ~0u, 0);
}

}  // namespace

#ifndef KORVADESK_VERSION
#error "KORVADESK_VERSION comes from the build"
#endif

constexpr char kUsage[] =
    "usage: korvadesk-probe echo TARGET COUNT\n"
    "       korvadesk-probe arp INTERFACE FIRST LAST RATE\n"
    "       korvadesk-probe --help | --version\n";

int Refuse(const std::string& why) {
    std::fprintf(stderr, "korvadesk-probe: %s\n%s", why.c_str(), kUsage);
    return kHelperExitUsage;
}

int main(int argc, char** argv) {
    // The C locale throughout: setlocale is never called.
    ::clearenv();
    keepOnlyStandardDescriptors();
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
        std::fprintf(stderr, "korvadesk-probe: cannot set no-new-privileges\n");
        return kHelperExitPrivileges;
    }
    if (argc < 2) return Refuse("no job given");
    const std::string_view job = argv[1];
    // Alone only: they open no socket and need no right.
    if (argc == 2 && (job == "--help" || job == "--version")) {
        const bool written = job == "--help"
                                 ? std::fputs(kUsage, stdout) >= 0
                                 : std::printf("korvadesk-probe %s\n", KORVADESK_VERSION) >= 0;
        return written && std::fflush(stdout) == 0 ? 0 : kHelperExitOutput;
    }
    if (job == kEchoJobName) return RunEchoJob(argc - 2, argv + 2);
    if (job == kArpJobName) return RunArpJob(argc - 2, argv + 2);
    return Refuse("unknown job (the jobs are echo and arp)");
}
