#include "drop_rights.h"

#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

struct Capabilities {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
};

bool readCapabilities(Capabilities* caps) {
    return ::syscall(SYS_capget, &caps->header, caps->data) == 0;
}

bool holdsEffective(int capability) {
    Capabilities caps;
    return readCapabilities(&caps) &&
           (caps.data[capability / 32].effective & (1u << (capability % 32))) != 0;
}

}  // namespace

bool DropEveryRight() {
    // Shrinking the bounding set needs CAP_SETPCAP, which root has and a file capability
    // of cap_net_raw alone does not (no-new-privileges keeps that process from gaining).
    if (holdsEffective(CAP_SETPCAP)) {
        for (int cap = 0; ::prctl(PR_CAPBSET_READ, cap, 0, 0, 0) >= 0; ++cap)
            if (::prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) != 0) return false;
    }
    const gid_t group = ::getgid();
    const uid_t user = ::getuid();
    if (::getegid() != group && ::setresgid(group, group, group) != 0) return false;
    if (::geteuid() != user && ::setresuid(user, user, user) != 0) return false;
    // EINVAL before Linux 4.3, which has no ambient set to clear.
    ::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0);

    Capabilities none;
    if (::syscall(SYS_capset, &none.header, none.data) != 0) return false;
    Capabilities left;
    if (!readCapabilities(&left)) return false;
    for (const auto& set : left.data)
        if (set.effective != 0 || set.permitted != 0 || set.inheritable != 0) return false;
    return true;
}
