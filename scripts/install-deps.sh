#!/usr/bin/env bash
# Installs the Debian packages that building and testing need, only when some are missing.
set -euo pipefail

packages=(
  cmake ninja-build g++ clang make pkg-config
  qt6-base-dev libgl-dev libxcb1-dev qt6-l10n-tools
  libsodium-dev libcurl4-openssl-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libcli11-dev nlohmann-json3-dev
  libmicrohttpd-dev libyaml-cpp-dev libcrypt-dev openssl
  libsqlite3-dev sqlite3
  libpq-dev postgresql
  prometheus
  iproute2 procps python3-pyftpdlib
  xvfb openbox x11-utils xdotool
  dpkg-dev libcap2-bin desktop-file-utils appstream man-db bash-completion
  debhelper devscripts lintian fakeroot file
  # discovery_segment_bench measures these side by side with the sweep; nothing else runs them
  arp-scan nmap
  # A minimal root lacks these: dpkg-buildpackage's build-essential, libFuzzer's
  # FuzzedDataProvider.h (only a recommendation of clang), systemd-analyze for the unit's check
  # (the package installs without being booted) and zsh for the completion's syntax check
  build-essential
  libclang-rt-14-dev
  systemd
  zsh
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

[ ${#missing[@]} -eq 0 ] && exit 0

echo "install-deps: installing ${missing[*]}"
sudo_cmd=()
[ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq -o DPkg::Lock::Timeout=300 --no-install-recommends "${missing[@]}"
