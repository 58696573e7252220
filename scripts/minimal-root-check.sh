#!/usr/bin/env bash
# The README's commands on a minimal Debian 12 (debootstrap --variant=minbase bookworm):
# in a fresh root made from a cached tarball, `apt-get install -y make git sudo`, then
# `make test` and `make package` as root, then `make test` as a plain user.
#
#   minimal-root-check.sh [--ctest] [TARBALL]
#
# TARBALL (or $KORVADESK_MINBASE_TARBALL): a root made by
#   debootstrap --variant=minbase --make-tarball=FILE bookworm DIR MIRROR
# Without one, and with debootstrap here, one is made once into $KORVADESK_MINBASE_CACHE
# (default build/minbase-cache); with --ctest a missing tarball skips instead (exit 77).
# Needs root. The root is unpacked into a temporary folder and run in a mount, PID and
# network namespace of its own: its /proc, /sys and /dev mounts, its processes and its
# loopback traffic end with it, whatever way the script ends. Only the package installs
# reach the network (the mirror of this host's apt sources).
set -euo pipefail

source_dir=$(cd "$(dirname "$0")/.." && pwd)
ctest_mode=0
if [ "${1:-}" = --ctest ]; then
    ctest_mode=1
    shift
fi
tarball=${1:-${KORVADESK_MINBASE_TARBALL:-}}
cache=${KORVADESK_MINBASE_CACHE:-$source_dir/build/minbase-cache}

skip() { echo "skipped: $*"; exit 77; }

[ "$(id -u)" -eq 0 ] || skip "needs root (a chroot, mounts and namespaces)"

mirror() {
    local uri
    uri=$(grep -hs '^URIs:' /etc/apt/sources.list.d/*.sources | awk '{print $2; exit}')
    [ -n "$uri" ] || uri=$(grep -hs '^deb ' /etc/apt/sources.list | awk '{print $2; exit}')
    echo "${uri:-http://deb.debian.org/debian}"
}

if [ -z "$tarball" ] || [ ! -f "$tarball" ]; then
    [ "$ctest_mode" = 0 ] ||
        skip "KORVADESK_MINBASE_TARBALL names no tarball${tarball:+ ($tarball)}"
    [ -z "$tarball" ] || { echo "no tarball at $tarball" >&2; exit 1; }
    tarball=$cache/bookworm-minbase.tgz
    if [ ! -f "$tarball" ]; then
        command -v debootstrap >/dev/null || skip "no tarball given and no debootstrap to make one"
        mkdir -p "$cache"
        staging=$(mktemp -d "$cache/staging.XXXXXX")
        trap 'rm -rf "$staging"' EXIT
        echo "making $tarball from $(mirror)"
        debootstrap --variant=minbase --make-tarball="$tarball.part" bookworm "$staging" "$(mirror)"
        mv "$tarball.part" "$tarball"
        rm -rf "$staging"
        trap - EXIT
    fi
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/korvadesk-minbase.XXXXXX")
# Unmounting is the namespace's: its mounts go when its last process does.
trap 'rm -rf --one-file-system "$work"' EXIT
root=$work/root
mkdir -p "$root"
echo "unpacking $tarball"
tar -tzf "$tarball" >"$work/listing" || { echo "$tarball is no gzip tarball" >&2; exit 1; }
if grep -Eq '^(\./)?debootstrap/' "$work/listing"; then
    # A --make-tarball tarball holds the downloaded packages: debootstrap installs them.
    command -v debootstrap >/dev/null || skip "the tarball needs debootstrap to unpack"
    debootstrap --variant=minbase --unpack-tarball="$tarball" bookworm "$root" "$(mirror)" \
        >"$work/debootstrap.log" 2>&1 || { tail -n 30 "$work/debootstrap.log" >&2; exit 1; }
else
    tar -xpzf "$tarball" -C "$root" --numeric-owner
fi

# The tree as it is, without build folders: what `git clone` of it would give plus the
# changes not yet committed.
mkdir -p "$root/src/korvadesk"
(cd "$source_dir" && git ls-files -z --cached --others --exclude-standard |
    tar --null -T - -cf -) | tar -xf - -C "$root/src/korvadesk"
cp /etc/resolv.conf "$root/etc/resolv.conf"

cat >"$root/minimal-root-steps.sh" <<'STEPS'
#!/bin/bash
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive LC_ALL=C.UTF-8 HOME=/root
step() { echo "=== $*"; }
in_own_net() { unshare --net bash -c 'ip link set lo up 2>/dev/null || true; "$@"' _ "$@"; }
step "apt-get install -y make git sudo"
apt-get update -qq
apt-get install -y -qq make git sudo
cd /src/korvadesk
# What `make test` installs first needs the mirror; everything after runs in a network
# namespace of its own (loopback only), as the tests' traffic must.
step "make deps (the first part of make test)"
make deps
step "make test (root)"
in_own_net make test
step "make package (root)"
in_own_net make package
ls build/*.deb
step "make test (a plain user)"
useradd --create-home --shell /bin/bash korvauser
cp -a /src/korvadesk /home/korvauser/korvadesk
rm -rf /home/korvauser/korvadesk/build /home/korvauser/korvadesk/build-fuzz
chown -R korvauser:korvauser /home/korvauser/korvadesk
in_own_net su korvauser -c 'cd ~/korvadesk && make test'
step "all passed"
STEPS
chmod 755 "$root/minimal-root-steps.sh"

echo "running the README's commands in $root (log: $work/steps.log)"
set +e
unshare --mount --propagation private --pid --fork --mount-proc bash -euc '
    root=$1
    # "/" of the root must be a mount point: ip netns remounts it as a slave.
    mount --bind "$root" "$root"
    mount -t proc proc "$root/proc"
    mount -t sysfs sysfs "$root/sys"
    mount --rbind /dev "$root/dev"
    mount --make-rslave "$root/dev"
    mount -t tmpfs tmpfs "$root/dev/shm"
    mount -t tmpfs tmpfs "$root/tmp"
    mount -t tmpfs tmpfs "$root/run"
    exec chroot "$root" /minimal-root-steps.sh
' _ "$root" 2>&1 | tee "$work/steps.log"
status=${PIPESTATUS[0]}
set -e
if [ "$status" -ne 0 ]; then
    echo "FAIL: the README's commands failed in the minimal root; the last step:" >&2
    grep '^=== ' "$work/steps.log" | tail -n 1 >&2
    exit 1
fi
echo "the README's commands pass in a minimal Debian 12 root"
