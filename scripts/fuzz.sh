#!/usr/bin/env bash
# Runs every fuzz target built in the given build directory for a bounded time,
# starting from its seed corpus in fuzz/corpus/<target> when there is one.
# Targets run side by side, as many at once as there are processors (or
# DULO_FUZZ_JOBS); each gets its own bounded time either way.
#   scripts/fuzz.sh [build-dir] [seconds-per-target]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-fuzz}
seconds=${2:-20}
jobs=${DULO_FUZZ_JOBS:-$(nproc)}
results=$(mktemp -d)
trap 'rm -rf "$results"' EXIT
shopt -s nullglob

# Runs one target; leaves its log in $results/<name>.log and, on failure,
# a $results/<name>.failed marker.
run_target() {
  local f=$1 name work seeds=() max_len=()
  name=$(basename "$f")
  work=$(mktemp -d)
  [ -d "fuzz/corpus/$name" ] && seeds=("fuzz/corpus/$name")
  # Inputs may be as long as the target's largest real input needs (the wire
  # fuzzer's frames reach 64 KB); libFuzzer would otherwise stay near the
  # seeds' sizes.
  case $name in
    fuzz_wire) max_len=(-max_len=140000) ;;
  esac
  if ! "$f" -max_total_time="$seconds" -rss_limit_mb=2048 -print_final_stats=0 "${max_len[@]}" \
        "$work" "${seeds[@]}" >"$results/$name.log" 2>&1; then
    touch "$results/$name.failed"
  fi
  rm -rf "$work"
}

running=0
for f in "$build"/bin/fuzz_*; do
  echo "fuzz: $(basename "$f") for ${seconds}s"
  run_target "$f" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    wait -n || true
    running=$((running - 1))
  fi
done
wait || true

status=0
for marker in "$results"/*.failed; do
  name=$(basename "$marker" .failed)
  echo "fuzz: $name FAILED"; tail -n 40 "$results/$name.log"; status=1
done
exit $status
