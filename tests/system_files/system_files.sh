#!/usr/bin/env bash
# Whether the test suite leaves the system as it found it: every test requires the fixture
# whose setup records what is under /usr, /etc and /var, and whose cleanup (run after the last
# of them, however many run side by side) compares.
#   system_files.sh record  STATE_DIR   the listing and a time marker
#   system_files.sh compare STATE_DIR   files added, removed or changed since: each named, exit 1
# Exit 77 (skipped) without root: a user's tests cannot write there anyway.
set -euo pipefail

mode=$1 state=$2
roots=(/usr /etc /var)
# Written by the system itself while tests run, never by a test: logs and the journal, apt's
# and man-db's caches, the package lists and their locks, systemd's timers and random seed,
# and the temporary folder that survives reboots (the tests' own temporary folders may be
# there, as under /tmp).
excluded='^/var/(log|tmp|cache|lib/apt|lib/dpkg|lib/systemd|lib/dhcp|spool|mail|backups)(/|$)'

[ "$(id -u)" -eq 0 ] || { echo "skipped: the system's folders are only written by root"; exit 77; }

listing() {
    find "${roots[@]}" -xdev \( -type d -printf 'd %p\n' \) -o -printf 'f %p\n' 2>/dev/null |
        awk -v re="$excluded" '{ path = substr($0, 3); if (path !~ re) print }' | LC_ALL=C sort
}

case $mode in
record)
    rm -rf "$state"
    mkdir -p "$state"
    touch "$state/marker"
    # A change in the second of the marker still counts as after it.
    sleep 1
    listing >"$state/before"
    echo "recorded $(wc -l <"$state/before") entries under ${roots[*]}"
    ;;
compare)
    [ -f "$state/before" ] && [ -f "$state/marker" ] || { echo "no listing in $state" >&2; exit 1; }
    listing >"$state/after"
    LC_ALL=C comm -13 "$state/before" "$state/after" | sed 's/^/added: /' >"$state/report"
    LC_ALL=C comm -23 "$state/before" "$state/after" | sed 's/^/removed: /' >>"$state/report"
    find "${roots[@]}" -xdev ! -type d -newer "$state/marker" -print 2>/dev/null |
        grep -Ev "$excluded" | LC_ALL=C sort |
        LC_ALL=C comm -23 - <(sed -n 's/^f //p' <(LC_ALL=C comm -13 "$state/before" "$state/after")) |
        sed 's/^/changed: /' >>"$state/report" || true
    if [ -s "$state/report" ]; then
        echo "the tests changed the system's folders:" >&2
        cat "$state/report" >&2
        exit 1
    fi
    echo "nothing added, removed or changed under ${roots[*]}"
    ;;
*)
    echo "usage: $0 record|compare STATE_DIR" >&2
    exit 64
    ;;
esac
