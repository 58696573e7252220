#!/usr/bin/env bash
# Runs every fuzz target of a build folder for a few seconds, all in parallel, each from
# its seed corpus in fuzz/corpus/<name without fuzz_> (new inputs go to a scratch folder,
# never into the tree). Fails when any target finds something.
#   scripts/fuzz-smoke.sh BUILD_DIR SECONDS
set -uo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-fuzz}
seconds=${2:-10}
# In memory where there is /dev/shm: the targets flush every settings write (fsync).
base=${TMPDIR:-/tmp}
[ -z "${TMPDIR:-}" ] && [ -w /dev/shm ] && base=/dev/shm
scratch=$(mktemp -d "$base/korvadesk-fuzz-smoke-XXXXXX")
trap 'rm -rf "$scratch"' EXIT

targets=()
for bin in "$build"/fuzz_*; do
  [ -x "$bin" ] && [ -f "$bin" ] && targets+=("$bin")
done
if [ ${#targets[@]} -eq 0 ]; then
  echo "fuzz-smoke: no fuzz targets in $build" >&2
  exit 1
fi

pids=()
for bin in "${targets[@]}"; do
  name=$(basename "$bin")
  seeds="$PWD/fuzz/corpus/${name#fuzz_}"
  mkdir -p "$scratch/$name/corpus" "$scratch/$name/artifacts"
  # A unit runs in milliseconds; 30 s (not 10) so that a stall of the whole machine (seen:
  # four targets stopped for 11 s at once under memory pressure) is not taken for a hang.
  args=(-max_total_time="$seconds" -timeout=30 -rss_limit_mb=2048 -print_final_stats=1
        -artifact_prefix="$scratch/$name/artifacts/" "$scratch/$name/corpus")
  [ -d "$seeds" ] && args+=("$seeds")
  # Its own temporary folder, so that the targets' scratch files never meet.
  mkdir -p "$scratch/$name/tmp"
  TMPDIR="$scratch/$name/tmp" "$bin" "${args[@]}" >"$scratch/$name/log" 2>&1 &
  pids+=($!)
done

failed=0
for i in "${!targets[@]}"; do
  name=$(basename "${targets[$i]}")
  if wait "${pids[$i]}"; then
    runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$scratch/$name/log" | grep -o '[0-9]*$')
    echo "fuzz-smoke: $name ok (${runs:-?} runs in ${seconds}s)"
  else
    failed=1
    echo "fuzz-smoke: $name FAILED" >&2
    tail -n 40 "$scratch/$name/log" >&2
    for artifact in "$scratch/$name/artifacts"/*; do
      [ -f "$artifact" ] && cp "$artifact" "$build/" && echo "  input kept: $build/$(basename "$artifact")" >&2
    done
  fi
done
exit $failed
