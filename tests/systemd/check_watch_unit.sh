#!/usr/bin/env bash
# korvadesk-watch@.service as systemd reads it: `systemd-analyze verify` clean on a root
# of its own that holds the unit, the program and the system's targets, and no exposure
# above 2.0 in `systemd-analyze security`; and the fleet database lands in its state folder
# when the program runs with the environment the unit gives it (one round to 127.89.2.2).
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
# The database in the service's state folder, with %S as systemd fills it in.
[ "$(sed -n 's/^StateDirectory=//p' "$unit")" = korvadesk ] || { echo "no StateDirectory=korvadesk"; exit 1; }
state=$(sed -n 's/^Environment=XDG_STATE_HOME=//p' "$unit")
[ -n "$state" ] || { echo "no XDG_STATE_HOME in the unit"; exit 1; }
state=${state//%S/$root/var/lib}
mkdir -p -m 0700 "$root/var/lib/korvadesk"
(cd "$root" && env -u KORVADESK_DATABASE XDG_STATE_HOME="$state" "$cli" watch --unicast 127.89.2.2 \
    127.89.2.2 --interface 127.89.2.1 --every 0.05 --rounds 1 --format jsonl >/dev/null) ||
    { echo "the watcher failed with the unit's environment"; exit 1; }
db="$root/var/lib/korvadesk/fleet.db"
[ -f "$db" ] || { echo "no fleet database in the state folder: $(ls -R "$root/var/lib")"; exit 1; }
[ "$(stat -c %a "$db")" = 600 ] || { echo "$db has mode $(stat -c %a "$db")"; exit 1; }
echo "korvadesk-watch@.service verified, exposure $exposure, database in its state folder"
