#!/usr/bin/env bash
# Runs a command with the test displays up, e.g.
#   scripts/with-displays.sh ctest --test-dir build/default -j8
# A ctest command gets the resource specification that gives each interface test
# program a display of its own.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/displays.sh
trap stop_displays EXIT
start_displays "${VELMORA_DISPLAYS:-$(( $(nproc) > 4 ? 4 : 2 ))}"
if [ "$(basename "$1")" = ctest ]; then
  "$@" --resource-spec-file "$VELMORA_RESOURCE_SPEC"
else
  "$@"
fi
