#!/usr/bin/env bash
# Runs a command with the test services up (Xvfb displays, a JACK dummy server), e.g.
#   scripts/with-services.sh ctest --test-dir build/default -j8
# A ctest command gets the resource specification that gives each interface test
# program a display of its own.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/services.sh
trap stop_services EXIT
start_displays "${VELMORA_DISPLAYS:-$(( $(nproc) > 4 ? 4 : 2 ))}"
start_jack
if [ "$(basename "$1")" = ctest ]; then
  "$@" --resource-spec-file "$VELMORA_RESOURCE_SPEC"
else
  "$@"
fi
