#!/usr/bin/env bash
# The demo: 30 stand-in devices of three product types on 127.0.0.2-127.0.0.31, a real FTP
# server on 127.0.0.40 port 21 serving their three firmware files, and
# Korvadesk in a demo folder whose setup.ini is preset for a unicast scan of them from
# 127.0.0.1, so that Scan lists them at once, with the three product types, so that
# Upgrade... delivers at once, and with batch settings that let Batch Upgrade run at once.
# What the devices receive stays in the demo folder's received/ (<address>/upgrade-<n>.bin);
# the devices run in upgrade mode: they fetch the file named in their configuration from
# the FTP server (received/<address>/fetch-<n>.bin), are silent for 2 s and come back on the
# new version. Port 21 needs root: without it the demo runs itself in a network namespace of
# its own (unshare --user --map-root-user --net). The devices and the server stop when
# Korvadesk exits.
#
#   scripts/demo.sh [BUILD_DIR]                    the application (BUILD_DIR: build)
#   scripts/demo.sh BUILD_DIR --screenshot FILE    a picture of the window after Scan
#   scripts/demo.sh BUILD_DIR --run COMMAND...     COMMAND in place of the application, in
#                                                  the demo folder with the fleet running
# DEMO_DIR gives another demo folder than BUILD_DIR/demo. DEMO_STAYS_OLD names devices that
# fetch and reboot but come back on their old version ("127.0.0.5 127.0.0.9"), for Verify
# Upgrade to tell unchanged (after the demo's 60 s deadline).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$(cd "$root" && cd "${1:-build}" && pwd)"
shift || true
screenshot=""
run=()
if [ "${1:-}" = "--screenshot" ]; then
  screenshot="$(realpath -m "${2:?--screenshot needs a file}")"
elif [ "${1:-}" = "--run" ]; then
  shift
  run=("$@")
  [ "${#run[@]}" -gt 0 ] || { echo "demo: --run needs a command" >&2; exit 64; }
fi

# Port 21 is a privileged port: as another user than root, the demo (devices, server and
# Korvadesk) runs in a network namespace of its own, where it may bind it.
if [ "$(id -u)" != 0 ]; then
  if ! command -v unshare >/dev/null || ! unshare --user --map-root-user --net true 2>/dev/null; then
    echo "demo: the FTP server needs port 21: run as root, or allow user namespaces (unshare -r -n)" >&2
    exit 1
  fi
  args=("$build")
  [ -n "$screenshot" ] && args+=(--screenshot "$screenshot")
  [ "${#run[@]}" -gt 0 ] && args+=(--run "${run[@]}")
  exec unshare --user --map-root-user --net bash -c 'ip link set lo up && exec bash "$@"' demo \
    "${BASH_SOURCE[0]}" "${args[@]}"
fi

demo="$(realpath -m "${DEMO_DIR:-$build/demo}")"
mkdir -p "$demo/state"
cd "$demo"
# Working files of the demo (logs, configuration files, the password key) stay in the demo folder.
export XDG_STATE_HOME="$demo/state"

# Identity of each device: model, description and software by product type, in turn.
types=(AP200 CPE310 BR500)
models=(KV-AP200 KV-CPE310 KV-BR500)
descriptions=("Outdoor access point" "Customer premises unit" "Point-to-point bridge")
versions=(2.4.1 1.9.7 3.0.2)
: > identities.txt
for host in $(seq 2 31); do
  t=$(( (host - 2) % 3 ))
  printf '127.0.0.%d model=%s product-type=%s description="%s" sw-version=%s uptime=%d\n' \
    "$host" "${models[$t]}" "${types[$t]}" "${descriptions[$t]}" "${versions[$t]}" \
    $(( host * 45678 )) >> identities.txt
done
for address in ${DEMO_STAYS_OLD:-}; do
  printf '%s fault=stays-old\n' "$address" >> identities.txt
done

# Preset for a unicast scan of the fleet (CR LF, as the settings file is written).
printf '[Scan Setting]\r\nbroadcast=0\r\nunicast=1\r\nStartIP=127.0.0.2\r\nEndIP=127.0.0.31\r\nLOCALIP_INTERFACE=127.0.0.1\r\n' > setup.ini
# Verify Upgrade gives a device that stays on its old version its verdict after 60 s.
printf '[Verify Upgrade]\r\nSeconds=60\r\n' >> setup.ini
chmod 600 setup.ini

# One product type per kind of device: the FTP server, account and firmware file named in
# the configuration each device receives. The password goes in on standard input and is
# kept protected; the server reads its account from a file of the demo folder (mode 0600).
ftp_address=127.0.0.40
upgrade_versions=(2.5.0 2.0.0 3.1.0)
rm -rf ftp
mkdir -p ftp
for t in 0 1 2; do
  printf '%s\n' "demo-ftp-pw" | "$build/korvadesk-cli" product-type set "${types[$t]}" \
    --version "${upgrade_versions[$t]}" --server "$ftp_address" --user demo \
    --file "${models[$t]}-${upgrade_versions[$t]}.bin" --password-stdin
  # A firmware file of 256 KiB for each: a header line, then random bytes.
  { printf '%s %s firmware for Korvadesk stand-in devices\n' "${models[$t]}" "${upgrade_versions[$t]}"
    head -c 262144 /dev/urandom; } > "ftp/${models[$t]}-${upgrade_versions[$t]}.bin"
done
( umask 077; printf 'demo\tdemo-ftp-pw\n' > ftp-accounts )

# Batch Upgrade over the fleet at once in either mode: "Scan Result" chosen, and a short
# range for "Specified IP Range": the last six devices and three addresses without one
# (they answer echo on loopback, so their lines read "Unidentified."). One echo per target,
# and the pacing the settings dialog allows that waits least (two waits over the 30 devices).
"$build/korvadesk-cli" batch-settings --mode scan-result --range 127.0.0.26 127.0.0.34 \
  --ping-count 1 --timeout 1 --max-downloads 10 --wait 10 > /dev/null

# What the devices receive, from this run only.
rm -rf received
mkdir -p received

device_pid=""
ftp_pid=""
stop_devices() {
  for pid in $device_pid $ftp_pid; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
}
trap stop_devices EXIT

# Debian's interpreter: python3-pyftpdlib installs there (another python3 may come first).
: > ftp.out
/usr/bin/python3 "$root/scripts/ftp-server.py" --root "$demo/ftp" --accounts "$demo/ftp-accounts" \
  --address "$ftp_address" --port 21 --log "$demo/ftp.log" > ftp.out 2>&1 &
ftp_pid=$!
for _ in $(seq 200); do
  grep -q '^ready' ftp.out && break
  kill -0 "$ftp_pid" 2>/dev/null || { cat ftp.out >&2; exit 1; }
  sleep 0.05
done
grep -q '^ready' ftp.out || { echo "demo: the FTP server did not start" >&2; exit 1; }

: > devices.log  # there before the wait below looks at it, however late the fleet opens it
"$build/korvadesk-device" --addresses 127.0.0.2-127.0.0.31 --identity-file identities.txt \
  --record "$demo/received" --upgrade --reboot-ms 2000 > devices.log 2>&1 &
device_pid=$!
for _ in $(seq 100); do
  grep -q '^ready' devices.log && break
  kill -0 "$device_pid" 2>/dev/null || { cat devices.log >&2; exit 1; }
  sleep 0.05
done
grep -q '^ready' devices.log || { echo "demo: devices did not start" >&2; exit 1; }
echo "demo: $(head -n1 devices.log) on 127.0.0.2-127.0.0.31; press Scan in Korvadesk"
echo "demo: what Upgrade... delivers arrives in $demo/received/<address>/upgrade-<n>.bin"
echo "demo: FTP server $ftp_address:21 (account demo) serves $demo/ftp; the devices fetch from it, reboot for 2 s and come back on the new version"
echo "demo: Batch Upgrade after Scan: \"Scan Result\" preset; \"Specified IP Range\" is 127.0.0.26-127.0.0.34"
echo "demo: then Action > Verify Upgrade... shows each device upgraded once it is back from its reboot"
# Upgrade... probes the device with ICMP echo first, which needs a right without root.
if [ "$(id -u)" != 0 ]; then
  read -r low high < /proc/sys/net/ipv4/ping_group_range || true
  allowed=""
  for group in $(id -G); do
    if [ "$group" -ge "${low:-1}" ] && [ "$group" -le "${high:-0}" ]; then allowed=1; fi
  done
  if [ -z "$allowed" ] && ! { command -v getcap >/dev/null &&
    getcap "$build/korvadesk" | grep -q cap_net_raw; }; then
    echo "demo: to upgrade without root, see \"The ICMP probe without root\" in README.md"
  fi
fi
if [ -n "$screenshot" ]; then
  QT_QPA_PLATFORM=offscreen "$build/korvadesk-screenshot" "$screenshot" 30
elif [ "${#run[@]}" -gt 0 ]; then
  "${run[@]}"
else
  "$build/korvadesk"
fi
