#!/usr/bin/env bash
# Sets up, builds and runs every test: the whole suite in parallel, the unit,
# core and Python module tests again under AddressSanitizer and UndefinedBehaviorSanitizer,
# and each fuzz target for a short bounded time.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

scripts/setup.sh build
(cd build && ctest --output-on-failure -j "$jobs" --timeout 600)

echo "== unit, core and Python module tests under ASan+UBSan"
scripts/setup.sh build-asan -DDULO_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
(cd build-asan && ASAN_OPTIONS=detect_leaks=1 ctest --output-on-failure -j "$jobs" -L 'unit|core|python' --timeout 600)

echo "== threaded tests under ThreadSanitizer"
DULO_TARGET="stream_buffer_test stream_buffer_state_test thread_test" \
  scripts/setup.sh build-tsan -DDULO_TSAN=ON -DCMAKE_BUILD_TYPE=Debug
(cd build-tsan && TSAN_OPTIONS=halt_on_error=1 ctest --output-on-failure -R 'stream_buffer|thread_test' --timeout 600)

echo "== fuzz targets (short runs)"
CC=clang CXX=clang++ DULO_TARGET=fuzzers scripts/setup.sh build-fuzz -DDULO_FUZZ=ON -DDULO_WERROR=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo
scripts/fuzz.sh build-fuzz "${DULO_FUZZ_SECONDS:-20}"
