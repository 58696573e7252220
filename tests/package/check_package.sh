#!/usr/bin/env bash
# Builds the Debian package from the build folder and checks what an operator installs:
#   check_package.sh contents BUILD_DIR VERSION   files, modes, desktop entry, metainfo, icons,
#                                                 man pages, declared dependencies
#   check_package.sh postinst BUILD_DIR VERSION   the post-install step grants exactly the two
#                                                 capabilities (root; run on the unpacked tree)
set -euo pipefail

mode=$1 build=$2 version=$3
app_id=org.korvadesk.Korvadesk
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/out" >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log" >&2; exit 1; }
deb=$(ls "$work"/out/korvadesk_"$version"_*.deb)
root=$work/root
dpkg-deb -x "$deb" "$root"
dpkg-deb -e "$deb" "$work/control"

# Width and height from a PNG's header.
png_size() { od -An -tu1 -j16 -N8 "$1" | awk '{printf "%dx%d", $1*16777216+$2*65536+$3*256+$4, $5*16777216+$6*65536+$7*256+$8}'; }

check_contents() {
    for program in korvadesk korvadesk-cli korvadesk-device; do
        [ "$(stat -c %a "$root/usr/bin/$program")" = 755 ] || fail "/usr/bin/$program is not 0755"
    done
    local entry=$root/usr/share/applications/$app_id.desktop
    local metainfo=$root/usr/share/metainfo/$app_id.metainfo.xml
    for file in "$entry" "$metainfo" "$root/usr/share/icons/hicolor/scalable/apps/$app_id.svg" \
                "$root/usr/share/man/man1/korvadesk.1.gz" "$root/usr/share/man/man1/korvadesk-cli.1.gz"; do
        [ -f "$file" ] || { fail "missing ${file#"$root"}"; continue; }
        [ "$(stat -c %a "$file")" = 644 ] || fail "${file#"$root"} is not 0644"
    done

    desktop-file-validate "$entry" || fail "desktop-file-validate"
    grep -qx 'Exec=korvadesk --config-home' "$entry" || fail "the entry does not start korvadesk --config-home"
    grep -qx 'Terminal=false' "$entry" || fail "Terminal=false missing"
    grep -q '^Categories=.*Network;' "$entry" || fail "category Network missing"
    grep -qx "Icon=$app_id" "$entry" || fail "the entry names another icon"

    appstreamcli validate --no-net "$metainfo" || fail "appstreamcli validate"
    grep -q "<release version=\"$version\"" "$metainfo" || fail "metainfo has no release $version"
    grep -q '<screenshot' "$metainfo" || fail "metainfo has no screenshot"
    grep -q '<content_rating' "$metainfo" || fail "metainfo has no content rating"

    for size in 16 32 48 64 128 256; do
        local icon=$root/usr/share/icons/hicolor/${size}x${size}/apps/$app_id.png
        [ -f "$icon" ] || { fail "no ${size}x${size} icon"; continue; }
        [ "$(png_size "$icon")" = "${size}x${size}" ] || fail "the ${size}x${size} icon is $(png_size "$icon")"
    done

    for page in korvadesk korvadesk-cli; do
        local warnings
        warnings=$(MANWIDTH=80 man --warnings -l "$root/usr/share/man/man1/$page.1.gz" 2>&1 >/dev/null)
        [ -z "$warnings" ] || fail "man $page warns: $warnings"
    done
    # Every subcommand of the program has its section in the man page.
    local page_text
    page_text=$(zcat "$root/usr/share/man/man1/korvadesk-cli.1.gz")
    local subcommands
    subcommands=$("$root/usr/bin/korvadesk-cli" --help | awk '/^Subcommands:/{on=1; next} on && NF {print $1}')
    [ -n "$subcommands" ] || fail "korvadesk-cli --help lists no subcommands"
    for subcommand in $subcommands; do
        local escaped=${subcommand//-/\\\\-}
        grep -q "^\.SS \"$escaped[ \"]" <<<"$page_text" || fail "man korvadesk-cli has no section for $subcommand"
    done

    local depends
    depends=$(dpkg-deb -f "$deb" Depends)
    for library in libc6 libqt6widgets6 libstdc++6; do
        grep -q "\b$library\b" <<<"$depends" || fail "Depends lacks $library: $depends"
    done
    [ "$(stat -c %a "$work/control/postinst")" = 755 ] || fail "postinst is not 0755"
}

check_postinst() {
    if [ "$(id -u)" -ne 0 ]; then echo "skipped: the post-install step needs root"; exit 77; fi
    # A file system without capabilities makes the step fall back to its explanation.
    touch "$work/probe" && setcap cap_net_raw+ep "$work/probe" 2>/dev/null ||
        { echo "skipped: $work holds no file capabilities"; exit 77; }
    DPKG_ROOT=$root sh "$work/control/postinst" configure || fail "postinst configure failed"
    local granted
    granted=$(getcap -r "$root" | sed "s#^$root##" | sort)
    local expected
    expected=$(printf '%s\n' "/usr/bin/korvadesk cap_net_raw=ep" "/usr/bin/korvadesk-cli cap_net_raw=ep")
    [ "$granted" = "$expected" ] || fail "capabilities after postinst: $granted"
}

case $mode in
    contents) check_contents ;;
    postinst) check_postinst ;;
    *) echo "unknown mode $mode" >&2; exit 2 ;;
esac
[ "$failures" -eq 0 ] || exit 1
echo "package checks passed ($mode)"
