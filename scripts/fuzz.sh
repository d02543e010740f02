#!/usr/bin/env bash
# Runs every fuzz target built in the given build directory for a bounded time,
# starting from its seed corpus in fuzz/corpus/<target> when there is one.
#   scripts/fuzz.sh [build-dir] [seconds-per-target]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-fuzz}
seconds=${2:-20}
status=0
shopt -s nullglob
for f in "$build"/bin/fuzz_*; do
  name=$(basename "$f")
  work=$(mktemp -d)
  seeds=()
  [ -d "fuzz/corpus/$name" ] && seeds=("fuzz/corpus/$name")
  # Inputs may be as long as the target's largest real input needs (the wire
  # fuzzer's frames reach 64 KB); libFuzzer would otherwise stay near the
  # seeds' sizes.
  max_len=()
  case $name in
    fuzz_wire) max_len=(-max_len=140000) ;;
  esac
  echo "fuzz: $name for ${seconds}s"
  if ! "$f" -max_total_time="$seconds" -rss_limit_mb=2048 -print_final_stats=0 "${max_len[@]}" \
        "$work" "${seeds[@]}" >"$work.log" 2>&1; then
    echo "fuzz: $name FAILED"; tail -n 40 "$work.log"; status=1
  fi
  rm -rf "$work" "$work.log"
done
exit $status
