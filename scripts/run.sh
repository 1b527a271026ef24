#!/usr/bin/env bash
# Installs what the build needs, builds everything, and starts the standalone program.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
source scripts/deps.sh
export CCACHE_SLOPPINESS=time_macros CCACHE_BASEDIR=$ROOT CCACHE_NOHASHDIR=1
cmake --preset default >/dev/null
cmake --build build/default -j"$(nproc)"
echo
echo "Built everything in build/default; the plug-ins are build/default/plugin/VelmoraFx.so"
echo "and VelmoraSynth.so (VST 2). Starting the standalone program."
exec build/default/app/Velmora "$@"
