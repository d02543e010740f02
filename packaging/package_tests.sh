#!/usr/bin/env bash
# Tests of the installed dulo, run by ctest from the build tree:
#   package_tests.sh install    <build-dir>          installs into <build-dir>/packaging/prefix
#   package_tests.sh downstream <build-dir> <c++>    builds clients against that prefix and runs them
#   package_tests.sh help       <build-dir>          every installed program answers -h and --help
#   package_tests.sh deb        <build-dir>          builds the Debian package and checks its contents
set -uo pipefail
what=$1
build=$(cd "$2" && pwd)
source_dir=$(cd "$(dirname "$0")/.." && pwd)
prefix=$build/packaging/prefix
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
work=$(mktemp -d)
server_pid=
cleanup() {
  [ -n "$server_pid" ] && kill -KILL "$server_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

case $what in
install)
  rm -rf "$prefix"
  cmake --install "$build" --prefix "$prefix" >"$work/log" 2>&1 || { cat "$work/log"; exit 1; }
  ;;

downstream)
  cxx=$3
  [ -x "$prefix/bin/dulo" ] || { echo "no installed dulo in $prefix"; exit 1; }
  pc=$(find "$prefix" -name dulo.pc | head -n 1)
  # Every installed header compiles from the installed tree alone.
  for h in $(cd "$prefix/include/dulo" && find . -name '*.h' | sort); do
    echo "#include \"${h#./}\""
  done >"$work/all_headers.cpp"
  "$cxx" -std=c++17 -fsyntax-only -I"$prefix/include/dulo" "$work/all_headers.cpp" \
    || fail "the installed headers do not compile on their own"

  # A project with find_package(dulo).
  if cmake -S "$source_dir/packaging/downstream" -B "$work/cmake" -DCMAKE_PREFIX_PATH="$prefix" \
           -DCMAKE_CXX_COMPILER="$cxx" >"$work/cmake.log" 2>&1 &&
     cmake --build "$work/cmake" >>"$work/cmake.log" 2>&1; then
    clients=("$work/cmake/first_report")
  else
    cat "$work/cmake.log"; fail "find_package(dulo) project does not build"; clients=()
  fi
  # The same client with pkg-config.
  export PKG_CONFIG_PATH=$(dirname "$pc")
  if "$cxx" -o "$work/pc_first_report" "$source_dir/packaging/downstream/first_report.cpp" \
       $(pkg-config --cflags --libs dulo) -Wl,-rpath,"$(pkg-config --variable=libdir dulo)"; then
    clients+=("$work/pc_first_report")
  else
    fail "pkg-config client does not build"
  fi

  port=$(free_port)
  unset LD_LIBRARY_PATH
  "$prefix/bin/dulo" -f "$prefix/share/dulo/dulo.cfg" "$port" >"$work/server.out" 2>&1 &
  server_pid=$!
  for c in "${clients[@]}"; do
    if timeout 20 "$c" "Tracker0@127.0.0.1:$port" >"$work/client.out" 2>&1; then
      grep -q '^sensor [01] at ' "$work/client.out" || fail "$c printed no report: $(cat "$work/client.out")"
    else
      fail "$c saw no report: $(cat "$work/client.out")"
    fi
  done
  # The installed server runs on the installed libraries, not the build tree's.
  grep -q "$prefix/lib[^ ]*/libdulo_devices.so" "/proc/$server_pid/maps" \
    || fail "the installed dulo does not use the installed libdulo_devices"
  # SIGTERM (how the service unit stops it) ends the server with status 0.
  kill -TERM "$server_pid"
  wait "$server_pid"; status=$?
  server_pid=
  [ "$status" -eq 0 ] || fail "dulo ended with status $status on SIGTERM: $(cat "$work/server.out")"
  ;;

help)
  programs=("$prefix"/bin/* "$prefix"/libexec/dulo/*)
  [ ${#programs[@]} -gt 20 ] || { echo "too few installed programs: ${programs[*]}"; exit 1; }
  mkdir "$work/cwd"
  for p in "${programs[@]}"; do
    for option in -h --help; do
      out=$(cd "$work/cwd" && timeout 10 "$p" "$option" </dev/null 2>&1); status=$?
      name="$(basename "$p") $option"
      [ "$status" -eq 0 ] || fail "$name: status $status, output: $out"
      grep -qi 'usage' <<<"$out" || fail "$name: no usage text in: $out"
    done
  done
  # Nothing took -h as the name of a file to write.
  [ -z "$(ls -A "$work/cwd")" ] || fail "files left behind: $(ls -A "$work/cwd")"
  ;;

deb)
  (cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out") >"$work/cpack.log" 2>&1 \
    || { cat "$work/cpack.log"; exit 1; }
  deb=$(ls "$work"/out/dulo_*.deb)
  dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./|/|' >"$work/files"
  for f in /usr/bin/dulo /usr/bin/device_print /usr/bin/rate_print /usr/bin/clock_skew \
           /usr/bin/dulo_emulate /usr/bin/log_check /usr/libexec/dulo/selftest \
           /usr/include/dulo/core/tracker.h /usr/include/dulo/foundation/time_value.h \
           /usr/lib/cmake/dulo/duloConfig.cmake /usr/lib/pkgconfig/dulo.pc \
           /usr/lib/systemd/system/dulo.service /usr/share/dulo/dulo.cfg \
           /usr/share/dulo/docs/configuration.md; do
    grep -qx "$f" "$work/files" || fail "$f is not in the package"
  done
  for lib in libdulo_core libdulo_devices; do
    grep -qE "^/usr/lib/$lib\.so\.[0-9]+\.[0-9]+\.[0-9]+$" "$work/files" || fail "$lib is not in the package"
  done
  # Tests and benchmarks stay out; test-like programs only under libexec/dulo.
  grep -E '(_e2e_test|_unittest|/bench_|/fuzz_)' "$work/files" && fail "test or benchmark programs in the package"
  # remote_log_test and sound_demo are user tools in spite of their names.
  grep -E '^/usr/bin/.*(test|demo|bench)' "$work/files" | grep -vxE '/usr/bin/(remote_log_test|sound_demo)' \
    && fail "test or demo programs in /usr/bin"
  depends=$(dpkg-deb -f "$deb" Depends)
  for d in libc6 libstdc++6; do
    grep -q "\b$d\b" <<<"$depends" || fail "Depends lacks $d: $depends"
  done
  dpkg-deb -x "$deb" "$work/root"
  grep -qx 'ExecStart=/usr/bin/dulo -f /etc/dulo/dulo.cfg' "$work/root/usr/lib/systemd/system/dulo.service" \
    || fail "the unit does not start /usr/bin/dulo: $(grep Exec "$work/root/usr/lib/systemd/system/dulo.service")"
  runpath=$(readelf -d "$work/root/usr/bin/dulo" | grep -o 'runpath: \[.*\]')
  [ "$runpath" = 'runpath: [$ORIGIN/../lib]' ] || fail "dulo has run path $runpath"
  # The pkg-config file finds its prefix from its own place.
  libdir=$(PKG_CONFIG_PATH=$work/root/usr/lib/pkgconfig pkg-config --variable=libdir dulo)
  [ "$(cd "$libdir" && pwd)" = "$work/root/usr/lib" ] || fail "dulo.pc gives libdir $libdir"
  ;;

*)
  echo "package_tests.sh: unknown check '$what'"; exit 2 ;;
esac
exit $((failures > 0))
