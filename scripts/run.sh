#!/usr/bin/env bash
# Installs what the build needs, builds everything, and starts the standalone program.
# Arguments are passed to the program (which ignores them). VELMORA_SKIP_BUILD=1 starts
# the program already built in build/default without installing or building anything
# (the end-to-end test starts the program this way).
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
if [ "${VELMORA_SKIP_BUILD:-0}" != 1 ]; then
  source scripts/deps.sh
  export CCACHE_SLOPPINESS=time_macros CCACHE_BASEDIR=$ROOT CCACHE_NOHASHDIR=1
  cmake --preset default >/dev/null
  cmake --build build/default -j"$(nproc)"
  echo
  echo "Built everything in build/default; the plug-ins are build/default/plugin/VelmoraFx.so"
  echo "and VelmoraSynth.so (VST 2). Starting the standalone program."
fi
exec build/default/app/Velmora "$@"
