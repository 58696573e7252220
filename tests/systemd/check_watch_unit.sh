#!/usr/bin/env bash
# korvadesk-watch@.service as systemd reads it: `systemd-analyze verify` clean on a root
# of its own that holds the unit, the program and the system's targets, and no exposure
# above 2.0 in `systemd-analyze security`.
#   check_watch_unit.sh UNIT_FILE CLI_PROGRAM
set -euo pipefail

unit=$1 cli=$2
command -v systemd-analyze >/dev/null || { echo "skipped: no systemd-analyze"; exit 77; }
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
mkdir -p "$root/usr/bin" "$root/usr/lib/systemd/system" "$root/etc/korvadesk"
cp "$cli" "$root/usr/bin/korvadesk-cli"
cp "$unit" "$root/usr/lib/systemd/system/"
for dir in /usr/lib/systemd/system /lib/systemd/system; do
    [ -d "$dir" ] && cp -an "$dir"/*.target "$dir"/*.slice "$root/usr/lib/systemd/system/" 2>/dev/null || true
done
echo 'WATCH_OPTIONS=--unicast 10.20.0.0/24 --interface 10.20.0.5' >"$root/etc/korvadesk/site.conf"

out=$(systemd-analyze verify --man=no --root="$root" korvadesk-watch@site.service 2>&1) ||
    { echo "$out"; exit 1; }
[ -z "$out" ] || { echo "systemd-analyze verify says:"; echo "$out"; exit 1; }

exposure=$(systemd-analyze security --offline=yes --root="$root" korvadesk-watch@site.service 2>&1 |
    sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\).*/\1/p')
[ -n "$exposure" ] || { echo "no exposure level from systemd-analyze security"; exit 1; }
awk -v e="$exposure" 'BEGIN { exit !(e <= 2.0) }' || { echo "exposure $exposure above 2.0"; exit 1; }
echo "korvadesk-watch@.service verified, exposure $exposure"
