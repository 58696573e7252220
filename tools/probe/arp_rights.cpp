#include "arp_rights.h"

#include <grp.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "probe/arp_helper_protocol.h"

bool MayRunArpJob() {
    if (::getuid() == 0) return true;
    const group* entry = ::getgrnam(kArpGroupName);
    if (!entry) return false;
    const gid_t allowed = entry->gr_gid;
    if (::getgid() == allowed) return true;
    const int count = ::getgroups(0, nullptr);
    if (count <= 0) return false;
    std::vector<gid_t> groups(static_cast<std::size_t>(count));
    const int got = ::getgroups(count, groups.data());
    return got > 0 &&
           std::find(groups.begin(), groups.begin() + got, allowed) != groups.begin() + got;
}

UniqueFd TakeInterfaceLock(const char* interface, std::chrono::milliseconds wait, int* error) {
    // Abstract names live in the network namespace, as interface names do, need no
    // writable folder and are released however the process ends.
    const std::string name = ArpLockName(interface);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    static_assert(sizeof address.sun_path > 1 + 20 + 15);
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    const auto length = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + name.size());

    // A stream socket that never listens: nobody can connect to it or send it anything.
    UniqueFd lock(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!lock) {
        *error = errno;
        return {};
    }
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        if (::bind(lock.get(), reinterpret_cast<sockaddr*>(&address), length) == 0) return lock;
        if (errno != EADDRINUSE || std::chrono::steady_clock::now() >= deadline) {
            *error = errno;
            return {};
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}
