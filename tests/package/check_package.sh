#!/usr/bin/env bash
# The Debian packages as an operator gets them, built once by dpkg-buildpackage from this tree:
#   check_package.sh build     PKG_DIR VERSION   builds korvadesk and korvadesk-device into PKG_DIR
#   check_package.sh contents  PKG_DIR VERSION   files, modes, desktop entry, metainfo, icons, man
#                                                pages, control fields and dependencies
#   check_package.sh lintian   PKG_DIR VERSION   lintian --pedantic: no error, no warning
#   check_package.sh hardening PKG_DIR VERSION   every program built with the hardening flags
#   check_package.sh install   PKG_DIR VERSION   dpkg installs both into a clean root: the
#                                                raw-socket right on the probe helper and nowhere
#                                                else, the group korvadesk made once in the root's
#                                                own files, and the programs run (root)
#   check_package.sh no-setcap PKG_DIR VERSION   where setcap fails, the install says so and names
#                                                the sysctl.d file that opens ICMP sockets (root)
#   check_package.sh plugin    PKG_DIR VERSION PLUGIN
#                                                the installed window, started by a user with a
#                                                hostile style plugin, opens no raw socket (root)
# Exit 77 (skipped) where a check needs what this host does not give.
set -euo pipefail

mode=$1 pkg_dir=$2 version=$3
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
app_id=org.korvadesk.Korvadesk
nobody=65534
arch=$(dpkg --print-architecture)
app_deb=$pkg_dir/korvadesk_${version}_$arch.deb
device_deb=$pkg_dir/korvadesk-device_${version}_$arch.deb

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
skip() { echo "skipped: $*"; exit 77; }
need_root() { [ "$(id -u)" -eq 0 ] || skip "$mode needs root"; }

if [ "$mode" = build ]; then
    # Half the processors: the other tests run meanwhile.
    jobs=$(($(nproc) / 2))
    [ "$jobs" -ge 2 ] || jobs=2
    mkdir -p "$pkg_dir"
    log=$pkg_dir/build.log
    if ! bash "$source_dir/scripts/build-packages.sh" "$pkg_dir" "$jobs" >"$log" 2>&1; then
        tail -n 60 "$log" >&2
        exit 1
    fi
    echo "built: $(cd "$pkg_dir" && ls ./*.deb | tr '\n' ' ')"
    exit 0
fi

[ -f "$app_deb" ] && [ -f "$device_deb" ] || { echo "no packages in $pkg_dir" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The root checks run the installed programs as a user.
chmod 755 "$work"

# Width and height from a PNG's header.
png_size() { od -An -tu1 -j16 -N8 "$1" | awk '{printf "%dx%d", $1*16777216+$2*65536+$3*256+$4, $5*16777216+$6*65536+$7*256+$8}'; }

# "MODE OWNER PATH" of every file (not folder) of a package, sorted.
package_files() {
    dpkg-deb -c "$1" | awk '$1 !~ /^d/ {sub(/^\./, "", $6); print substr($1, 2), $2, $6}' | sort -k3
}

# Each option of a program's --help ("--name") has its place in its man page.
check_options_documented() {
    local program=$1 page=$2 options option text
    # Read whole: grep -q ends early, and under pipefail a zcat cut off by it would fail.
    text=$(zcat "$page")
    options=$("$program" --help | grep -o -- '--[a-z][a-z-]*' | sort -u)
    [ -n "$options" ] || fail "$program --help names no option"
    for option in $options; do
        grep -q -- "${option//-/\\\\-}" <<<"$text" || fail "$(basename "$page") lacks $option"
    done
}

check_contents() {
    local root=$work/root
    dpkg-deb -x "$app_deb" "$root"
    dpkg-deb -x "$device_deb" "$root"

    local expected size
    expected=$(
        for program in korvadesk korvadesk-cli korvadesk-probe; do
            echo "rwxr-xr-x root/root /usr/bin/$program"
        done
        echo "rw-r--r-- root/root /usr/share/applications/$app_id.desktop"
        echo "rw-r--r-- root/root /usr/share/doc/korvadesk/changelog.gz"
        echo "rw-r--r-- root/root /usr/share/doc/korvadesk/copyright"
        echo "rw-r--r-- root/root /usr/share/doc/korvadesk/roles.sql"
        for size in 128 16 256 32 48 64; do
            echo "rw-r--r-- root/root /usr/share/icons/hicolor/${size}x$size/apps/$app_id.png"
        done
        echo "rw-r--r-- root/root /usr/share/icons/hicolor/scalable/apps/$app_id.svg"
        for page in korvadesk-cli korvadesk-probe korvadesk; do
            echo "rw-r--r-- root/root /usr/share/man/man1/$page.1.gz"
        done
        echo "rw-r--r-- root/root /usr/share/metainfo/$app_id.metainfo.xml"
        echo "rw-r--r-- root/root /usr/share/korvadesk/translations/korvadesk_de.qm"
        echo "rw-r--r-- root/root /usr/lib/systemd/system/korvadesk-watch@.service"
        echo "rw-r--r-- root/root /usr/share/bash-completion/completions/korvadesk-cli"
        echo "rw-r--r-- root/root /usr/share/zsh/vendor-completions/_korvadesk-cli"
    )
    [ "$(package_files "$app_deb")" = "$(sort -k3 <<<"$expected")" ] ||
        fail "korvadesk holds other files:"$'\n'"$(diff <(sort -k3 <<<"$expected") <(package_files "$app_deb"))"
    expected=$(printf '%s\n' "rwxr-xr-x root/root /usr/bin/korvadesk-device" \
        "rw-r--r-- root/root /usr/share/doc/korvadesk-device/changelog.gz" \
        "rw-r--r-- root/root /usr/share/doc/korvadesk-device/copyright" \
        "rw-r--r-- root/root /usr/share/man/man1/korvadesk-device.1.gz")
    [ "$(package_files "$device_deb")" = "$expected" ] ||
        fail "korvadesk-device holds other files:"$'\n'"$(diff <(echo "$expected") <(package_files "$device_deb"))"

    # The completion files as the tree has them, where bash-completion and zsh load them.
    cmp -s "$root/usr/share/bash-completion/completions/korvadesk-cli" \
        "$source_dir/data/completion/korvadesk-cli.bash" ||
        fail "the bash completion in the package is not data/completion/korvadesk-cli.bash"
    cmp -s "$root/usr/share/zsh/vendor-completions/_korvadesk-cli" \
        "$source_dir/data/completion/_korvadesk-cli" ||
        fail "the zsh completion in the package is not data/completion/_korvadesk-cli"

    local entry=$root/usr/share/applications/$app_id.desktop
    desktop-file-validate "$entry" || fail "desktop-file-validate"
    grep -qx 'Exec=korvadesk --config-home' "$entry" || fail "the entry does not start korvadesk --config-home"
    grep -qx 'Terminal=false' "$entry" || fail "Terminal=false missing"
    grep -q '^Categories=.*Network;' "$entry" || fail "category Network missing"
    grep -qx "Icon=$app_id" "$entry" || fail "the entry names another icon"

    local metainfo=$root/usr/share/metainfo/$app_id.metainfo.xml
    appstreamcli validate --no-net "$metainfo" || fail "appstreamcli validate"
    grep -q "<release version=\"$version\"" "$metainfo" || fail "metainfo has no release $version"
    grep -q '<screenshot' "$metainfo" || fail "metainfo has no screenshot"
    grep -q '<content_rating' "$metainfo" || fail "metainfo has no content rating"

    for size in 16 32 48 64 128 256; do
        local icon=$root/usr/share/icons/hicolor/${size}x${size}/apps/$app_id.png
        [ "$(png_size "$icon")" = "${size}x${size}" ] || fail "the ${size}x${size} icon is $(png_size "$icon")"
    done

    local man=$root/usr/share/man/man1
    for page in korvadesk korvadesk-cli korvadesk-probe korvadesk-device; do
        local warnings
        warnings=$(MANWIDTH=80 man --warnings -l "$man/$page.1.gz" 2>&1 >/dev/null)
        [ -z "$warnings" ] || fail "man $page warns: $warnings"
    done
    check_options_documented "$root/usr/bin/korvadesk" "$man/korvadesk.1.gz"
    check_options_documented "$root/usr/bin/korvadesk-device" "$man/korvadesk-device.1.gz"
    check_options_documented "$root/usr/bin/korvadesk-probe" "$man/korvadesk-probe.1.gz"
    # Every subcommand of the command line has its section in the man page.
    local subcommands cli_page
    cli_page=$(zcat "$man/korvadesk-cli.1.gz")
    subcommands=$("$root/usr/bin/korvadesk-cli" --help | awk '/^Subcommands:/{on=1; next} on && NF {print $1}')
    [ -n "$subcommands" ] || fail "korvadesk-cli --help lists no subcommands"
    for subcommand in $subcommands; do
        grep -q "^\.SS \"${subcommand//-/\\\\-}[ \"]" <<<"$cli_page" ||
            fail "man korvadesk-cli has no section for $subcommand"
    done

    local deb field
    for deb in "$app_deb" "$device_deb"; do
        [ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "$(basename "$deb") is not version $version"
        dpkg-deb -f "$deb" Description | awk -v d="$(basename "$deb")" \
            'length($0) >= 80 {print "FAIL: " d ": description line of " length($0) " columns"; bad=1} END {exit bad}' >&2 ||
            failures=$((failures + 1))
    done
    field=$(dpkg-deb -f "$app_deb" Depends)
    for library in adduser libcap2-bin libc6 libqt6widgets6 libstdc++6; do
        grep -q "\b$library\b" <<<"$field" || fail "korvadesk Depends lacks $library: $field"
    done
    field=$(dpkg-deb -f "$device_deb" Depends)
    for library in libc6 libstdc++6; do
        grep -q "\b$library\b" <<<"$field" || fail "korvadesk-device Depends lacks $library: $field"
    done
    ! grep -Eq 'libqt6|libcap2-bin' <<<"$field" || fail "korvadesk-device needs neither Qt nor setcap: $field"

    dpkg-deb -e "$app_deb" "$work/control"
    [ "$(stat -c %a "$work/control/postinst")" = 755 ] || fail "postinst is not 0755"
}

check_lintian() {
    local report
    report=$(lintian --pedantic --display-info --fail-on none "$app_deb" "$device_deb" 2>&1 |
        grep -v '^running with root privileges is not recommended!$' || true)
    echo "$report"
    ! grep -Eq '^[EW]: ' <<<"$report" || fail "lintian reports errors or warnings"
}

# The address of main, from the lea of _start that hands it to __libc_start_main.
main_address() {
    local entry
    entry=$(readelf -h "$1" | awk '/Entry point address/ {print $4}')
    objdump -d --start-address="$entry" --stop-address=$((entry + 64)) "$1" |
        awk '/lea .*\(%rip\),%rdi/ {print "0x" $(NF - 1); exit}'
}

check_hardening() {
    local root=$work/root program main
    dpkg-deb -x "$app_deb" "$root"
    dpkg-deb -x "$device_deb" "$root"
    for program in "$root"/usr/bin/*; do
        # Debian 12's C start files carry no CET marking, so no program linked here gets
        # one (Debian's own fail that check alike); that the code is built for it shows
        # as the landing pad at main's entry.
        hardening-check --nocfprotection "$program" || fail "hardening-check $(basename "$program")"
        main=$(main_address "$program")
        [ -n "$main" ] || { fail "main of $(basename "$program") not found"; continue; }
        objdump -d --start-address="$main" --stop-address=$((main + 4)) "$program" | grep -q endbr64 ||
            fail "$(basename "$program") is built without -fcf-protection (no endbr64 at main)"
    done
}

# A root that holds nothing but an empty dpkg database and a group file; the packages
# installed into it by dpkg itself, their maintainer scripts run outside it with DPKG_ROOT
# set, as dpkg does for --root. The libraries they depend on are the host's. Words after
# ROOT go before dpkg.
install_into() {
    local root=$1
    shift
    mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/triggers"
    touch "$root/var/lib/dpkg/status" "$root/var/lib/dpkg/available"
    if [ ! -f "$root/etc/group" ]; then
        mkdir -p "$root/etc"
        printf 'root:x:0:\nnogroup:x:65534:\n' >"$root/etc/group"
    fi
    "$@" dpkg --root="$root" --force-depends --force-script-chrootless --no-triggers \
        -i "$app_deb" "$device_deb"
}

check_install() {
    need_root
    local root=$work/root
    touch "$work/probe" && setcap cap_net_raw+ep "$work/probe" 2>/dev/null ||
        skip "$work holds no file capabilities"
    local host_groups
    host_groups=$(cat /etc/group)
    install_into "$root" >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log" >&2; fail "dpkg -i failed"; return; }
    grep -i 'setcap\|sysctl' "$work/dpkg.log" && fail "the install printed a setcap warning"
    # The system group of the ARP job, made once, in the root's files alone.
    install_into "$root" >"$work/dpkg-again.log" 2>&1 || { cat "$work/dpkg-again.log" >&2; fail "a second dpkg -i failed"; }
    local group
    group=$(grep '^korvadesk:' "$root/etc/group" || true)
    [ "$(grep -c '^korvadesk:' "$root/etc/group")" = 1 ] || fail "the group korvadesk after two installs: $group"
    local gid=${group#korvadesk:x:}
    gid=${gid%%:*}
    [ -n "$gid" ] && [ "$gid" -lt 1000 ] 2>/dev/null || fail "korvadesk is no system group: $group"
    [ "$(cat /etc/group)" = "$host_groups" ] || fail "the install into $root changed the host's /etc/group"
    local state
    state=$(dpkg-query --admindir="$root/var/lib/dpkg" -W -f='${Package} ${Status}\n' | sort)
    [ "$state" = $'korvadesk install ok installed\nkorvadesk-device install ok installed' ] ||
        fail "after the install: $state"
    local granted
    granted=$(getcap -r "$root" | sed "s#^$root##")
    [ "$granted" = "/usr/bin/korvadesk-probe cap_net_raw=ep" ] || fail "capabilities after the install: $granted"

    # The programs run from where they are installed, as a user.
    local out
    out=$(setpriv --reuid=$nobody --regid=$nobody --clear-groups env -i QT_QPA_PLATFORM=no-such-platform \
        "$root/usr/bin/korvadesk" --version) || fail "korvadesk --version failed"
    [ "${out%%$'\n'*}" = "korvadesk $version" ] || fail "korvadesk --version: $out"
    for program in korvadesk-cli korvadesk-device; do
        setpriv --reuid=$nobody --regid=$nobody --clear-groups "$root/usr/bin/$program" --help >/dev/null ||
            fail "$program --help failed"
    done
    # The installed helper, right and all, refuses its ARP job to a user outside the group
    # (before it looks at the arguments: loopback would be refused anyway).
    local status=0
    out=$(setpriv --reuid=$nobody --regid=$nobody --clear-groups \
        "$root/usr/bin/korvadesk-probe" arp lo 127.0.0.2 127.0.0.3 1 2>&1) || status=$?
    [ "$status" = 77 ] && grep -q "is for root and the group korvadesk only" <<<"$out" ||
        fail "the installed helper's arp job for a user outside the group: exit $status: $out"
}

check_no_setcap() {
    need_root
    local root=$work/root
    # Without CAP_SETFCAP in the bounding set setcap is refused, as on a file system
    # without capabilities.
    install_into "$root" setpriv --bounding-set=-setfcap >"$work/dpkg.log" 2>&1 ||
        { cat "$work/dpkg.log" >&2; fail "the install failed where setcap fails"; return; }
    cat "$work/dpkg.log"
    grep -qF "setcap failed on /usr/bin/korvadesk-probe" "$work/dpkg.log" ||
        fail "the install does not say that setcap failed"
    grep -qF "echo 'net.ipv4.ping_group_range = 0 2147483647' > /etc/sysctl.d/60-korvadesk-ping.conf" \
        "$work/dpkg.log" || fail "the install names no sysctl.d file with the ping_group_range line"
    [ -z "$(getcap -r "$root")" ] || fail "capabilities after a failed setcap: $(getcap -r "$root")"

    # The named line opens ICMP datagram sockets for a user, here in a namespace of its own
    # (stock range "1 0"): the installed command line reaches loopback after it, not before.
    local conf=$work/60-korvadesk-ping.conf
    echo 'net.ipv4.ping_group_range = 0 2147483647' >"$conf"
    local ping="setpriv --reuid=$nobody --regid=$nobody --clear-groups $root/usr/bin/korvadesk-cli ping --count 1 127.0.0.1"
    # shellcheck disable=SC2016
    unshare -n sh -c 'ip link set lo up
        if $1 >/dev/null 2>&1; then echo "FAIL: ping worked before the sysctl file"; exit 1; fi
        sysctl -q -p "$2" && $1' sh "$ping" "$conf" >"$work/ping.log" 2>&1 ||
        { cat "$work/ping.log" >&2; fail "the sysctl.d line does not let a user ping"; }
}

# Starts the window as a user with the hostile style plugin; prints what the plugin reported.
hostile_window_report() {
    local window=$1 home=$2
    rm -f "$home/report"
    setpriv --reuid=$nobody --regid=$nobody --clear-groups \
        env -i HOME="$home" QT_QPA_PLATFORM=offscreen QT_PLUGIN_PATH="$work/plugins" \
        KORVADESK_HOSTILE_REPORT="$home/report" sh -c 'cd "$HOME" && exec "$0" -style hostile' "$window" \
        >"$home/window.log" 2>&1 &
    local pid=$! waited=0
    while [ ! -s "$home/report" ] && [ $waited -lt 150 ] && kill -0 $pid 2>/dev/null; do
        sleep 0.1
        waited=$((waited + 1))
    done
    kill $pid 2>/dev/null || true
    wait $pid 2>/dev/null || true
    [ -s "$home/report" ] || { cat "$home/window.log" >&2; return 1; }
    cat "$home/report"
}

check_plugin() {
    need_root
    local plugin=$4 root=$work/root home=$work/home report
    dpkg-deb -x "$app_deb" "$root"
    mkdir -p "$work/plugins/styles" "$home"
    cp "$plugin" "$work/plugins/styles/"
    chmod -R a+rX "$work"
    chown $nobody:$nobody "$home"

    report=$(hostile_window_report "$root/usr/bin/korvadesk" "$home") ||
        { fail "the window did not load the plugin"; return; }
    echo "installed window: $report"
    grep -qx "raw icmp: Operation not permitted" <<<"$report" || fail "the plugin got a raw ICMP socket: $report"
    grep -qx "raw tcp: Operation not permitted" <<<"$report" || fail "the plugin got a raw TCP socket: $report"

    # The same window given the right, as the packages once had it: the check sees it.
    local scratch=$work/scratch
    mkdir -p "$scratch" && cp "$root/usr/bin/korvadesk" "$scratch/" && chmod a+rx "$scratch"
    if setcap cap_net_raw+ep "$scratch/korvadesk" 2>/dev/null; then
        report=$(hostile_window_report "$scratch/korvadesk" "$home") ||
            { fail "the window with the right did not load the plugin"; return; }
        echo "window with cap_net_raw: $report"
        grep -qx "raw icmp: opened" <<<"$report" && grep -qx "raw tcp: opened" <<<"$report" ||
            fail "the plugin of a window with cap_net_raw opened no raw socket: $report"
    else
        echo "no file capabilities under $work: the check is not tried with the right"
    fi
}

case $mode in
    contents) check_contents ;;
    lintian) check_lintian ;;
    hardening) check_hardening ;;
    install) check_install ;;
    no-setcap) check_no_setcap ;;
    plugin) check_plugin "$@" ;;
    *) echo "unknown mode $mode" >&2; exit 2 ;;
esac
[ "$failures" -eq 0 ] || exit 1
echo "package checks passed ($mode)"
