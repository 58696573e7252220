#!/usr/bin/env bash
# Builds the Debian packages of debian/ and leaves the .deb files in OUT_DIR:
#   scripts/build-packages.sh OUT_DIR [JOBS]
# dpkg-buildpackage writes into the tree it builds and puts its results beside it, so it
# builds a copy of the tree (what git would see, changes included) in a folder of OUT_DIR
# that goes afterwards. Only what the packages install is built; no tests.
set -euo pipefail

src=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$1"
out=$(cd "$1" && pwd)
jobs=${2:-$(nproc)}

work=$(mktemp -d "$out/package-build.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/korvadesk"

if git -C "$src" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    # Tracked and new files; a file deleted but not yet committed stays out.
    git -C "$src" ls-files -z --cached --others --exclude-standard |
        while IFS= read -r -d '' file; do
            [ -e "$src/$file" ] && printf '%s\0' "$file"
        done |
        tar -C "$src" --null -T - -cf - | tar -C "$work/korvadesk" -xf -
else
    tar -C "$src" --exclude='./build*' --exclude=./.git -cf - . | tar -C "$work/korvadesk" -xf -
fi

(cd "$work/korvadesk" &&
    DEB_BUILD_OPTIONS="nocheck parallel=$jobs ${DEB_BUILD_OPTIONS:-}" \
        dpkg-buildpackage -b -us -uc -Pnocheck)

rm -f "$out"/korvadesk*_*.deb "$out"/korvadesk_*.buildinfo "$out"/korvadesk_*.changes
mv "$work"/*.deb "$work"/*.buildinfo "$work"/*.changes "$out"/
ls "$out"/*.deb
