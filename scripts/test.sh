#!/usr/bin/env bash
# Sets up, builds and runs every test: the whole suite in parallel, the unit,
# core and Python module tests again under AddressSanitizer and UndefinedBehaviorSanitizer,
# and each fuzz target for a short bounded time.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

# Who listens on TCP port $1: "process <pid> (<name>)", or nothing (status 1)
# when nobody does.
port_holder() {
  local hex inode fd pid
  hex=$(printf '%04X' "$1")
  for inode in $(awk -v p=":$hex" '$2 ~ p"$" && $4 == "0A" {print $10}' /proc/net/tcp /proc/net/tcp6); do
    for fd in /proc/[0-9]*/fd/*; do
      if [ "$(readlink "$fd" 2>/dev/null)" = "socket:[$inode]" ]; then
        pid=${fd#/proc/}; pid=${pid%%/*}
        echo "process $pid ($(cat "/proc/$pid/comm" 2>/dev/null))"
        return 0
      fi
    done
    echo "a process of another user"
    return 0
  done
  return 1
}

scripts/setup.sh build
# The tests of the server's fixed port 3883 run in a private network where the
# system allows one; elsewhere they need the port free.
if ! build/bin/private_network --check 2>/dev/null && holder=$(port_holder 3883); then
  echo "test: port 3883 is held by $holder, and this system allows no private network" >&2
  echo "test: for the tests that need the port; stop that program and run again." >&2
  exit 1
fi
(cd build && ctest --output-on-failure -j "$jobs" --timeout 600)

echo "== unit, core and Python module tests under ASan+UBSan"
DULO_TARGET=sanitizer_tests scripts/setup.sh build-asan -DDULO_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
(cd build-asan && ASAN_OPTIONS=detect_leaks=1 ctest --output-on-failure -j "$jobs" -L 'unit|core|python' --timeout 600)

echo "== threaded tests under ThreadSanitizer"
DULO_TARGET="stream_buffer_test stream_buffer_state_test thread_test" \
  scripts/setup.sh build-tsan -DDULO_TSAN=ON -DCMAKE_BUILD_TYPE=Debug
(cd build-tsan && TSAN_OPTIONS=halt_on_error=1 ctest --output-on-failure -R 'stream_buffer|thread_test' --timeout 600)

echo "== fuzz targets (short runs)"
CC=clang CXX=clang++ DULO_TARGET=fuzzers scripts/setup.sh build-fuzz -DDULO_FUZZ=ON -DDULO_WERROR=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo
scripts/fuzz.sh build-fuzz "${DULO_FUZZ_SECONDS:-20}"
