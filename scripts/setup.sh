#!/usr/bin/env bash
# Installs what the build needs (Debian packages, only those missing) and
# configures and builds the project in build/. Safe to run again.
#   scripts/setup.sh [build-dir] [extra cmake arguments...]
# DULO_PACKAGES=build installs only what configuring and building needs (no
# clang for the fuzz targets); DULO_TARGET="a b" builds only those targets.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(cmake ninja-build g++ pkg-config libgtest-dev libgmock-dev libusb-1.0-0-dev liburing-dev
          python3-dev ccache)
# Only the tests need these: clang for fuzzing, GeoConvert and GeodSolve as
# the coordinates tests' oracle, chromium for dulo_web's page in a browser,
# nft for the lossy link of bench_lossy_link.
fuzz_packages=(clang geographiclib-tools chromium nftables)

# Installs the given packages that are not installed yet: as root, through
# sudo, or (with neither) says what to install and stops.
install_missing() {
  local missing=() p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -gt 0 ] || return 0
  local sudo=()
  if [ "$(id -u)" -ne 0 ]; then
    if ! command -v sudo >/dev/null; then
      echo "setup: these Debian packages are missing: ${missing[*]}" >&2
      echo "setup: install them as root, then run this again:" >&2
      echo "    apt-get install --no-install-recommends ${missing[*]}" >&2
      exit 1
    fi
    sudo=(sudo)
  fi
  echo "setup: installing ${missing[*]}"
  "${sudo[@]}" apt-get update -qq
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

install_missing "${packages[@]}"
if [ "${DULO_PACKAGES:-all}" != build ]; then
  install_missing "${fuzz_packages[@]}"
  # The sanitizer and fuzzer runtime of the clang that is installed.
  clang_major=$(clang --version | sed -n 's/.*clang version \([0-9][0-9]*\).*/\1/p' | head -n 1)
  install_missing "libclang-rt-${clang_major}-dev"
fi

build=${1:-build}
shift || true
# ccache keeps rebuilds of the three trees (and of other checkouts) cheap.
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$(pwd)}"
# Trees built with debug information would otherwise hash their directory,
# and another checkout (a fresh clone for CI) would compile everything anew.
export CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-1}"
cmake -S . -B "$build" -G Ninja "${launcher[@]}" "$@" >/dev/null
cmake --build "$build" -j "$(nproc)" ${DULO_TARGET:+--target $DULO_TARGET}
