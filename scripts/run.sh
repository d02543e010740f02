#!/usr/bin/env bash
# Sets up, builds and runs the server on the default configuration (dulo.cfg),
# which needs no hardware. Extra arguments go to the server.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh build
if [ ! -x build/bin/dulo ]; then
  echo "run: the server program is not built yet in this version of dulo." >&2
  exit 1
fi
exec build/bin/dulo -f dulo.cfg "$@"
