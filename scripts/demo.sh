#!/usr/bin/env bash
# The demo: 30 stand-in devices of three product types on 127.0.0.2-127.0.0.31 and
# Korvadesk in a demo folder whose setup.ini is preset for a unicast scan of them from
# 127.0.0.1, so that Scan lists them at once. The devices stop when Korvadesk exits.
#
#   scripts/demo.sh [BUILD_DIR]                    the application (BUILD_DIR: build)
#   scripts/demo.sh BUILD_DIR --screenshot FILE    a picture of the window after Scan
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$(cd "$root" && cd "${1:-build}" && pwd)"
shift || true
screenshot=""
if [ "${1:-}" = "--screenshot" ]; then
  screenshot="$(realpath -m "${2:?--screenshot needs a file}")"
fi

demo="$build/demo"
mkdir -p "$demo/state"
cd "$demo"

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

# Preset for a unicast scan of the fleet (CR LF, as the settings file is written).
printf '[Scan Setting]\r\nbroadcast=0\r\nunicast=1\r\nStartIP=127.0.0.2\r\nEndIP=127.0.0.31\r\nLOCALIP_INTERFACE=127.0.0.1\r\n' > setup.ini
chmod 600 setup.ini

device_pid=""
stop_devices() {
  if [ -n "$device_pid" ]; then
    kill "$device_pid" 2>/dev/null || true
    wait "$device_pid" 2>/dev/null || true
  fi
}
trap stop_devices EXIT

"$build/korvadesk-device" --addresses 127.0.0.2-127.0.0.31 --identity-file identities.txt \
  > devices.log 2>&1 &
device_pid=$!
for _ in $(seq 100); do
  grep -q '^ready' devices.log && break
  kill -0 "$device_pid" 2>/dev/null || { cat devices.log >&2; exit 1; }
  sleep 0.05
done
grep -q '^ready' devices.log || { echo "demo: devices did not start" >&2; exit 1; }
echo "demo: $(head -n1 devices.log) on 127.0.0.2-127.0.0.31; press Scan in Korvadesk"

# Working files of the demo stay in the demo folder.
export XDG_STATE_HOME="$demo/state"
if [ -n "$screenshot" ]; then
  QT_QPA_PLATFORM=offscreen "$build/korvadesk-screenshot" "$screenshot" 30
else
  "$build/korvadesk"
fi
