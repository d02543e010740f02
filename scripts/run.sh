#!/usr/bin/env bash
# Sets up, builds and runs the server on the default configuration (dulo.cfg),
# which needs no hardware. Builds only the server, the client tools and
# dulo_emulate (scripts/test.sh builds everything). Extra arguments go to the
# server.
set -euo pipefail
cd "$(dirname "$0")/.."
DULO_PACKAGES=build \
DULO_TARGET="dulo dulo_emulate device_print rate_print pose_print message_print stream_print
             link_ping clock_skew analog_average pose_follow dulo_web" \
  scripts/setup.sh build
exec build/bin/dulo -f dulo.cfg "$@"
