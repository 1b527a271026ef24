#!/usr/bin/env bash
# Installs what the build needs, builds everything, and starts the program once it exists.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
source scripts/deps.sh
export CCACHE_SLOPPINESS=time_macros CCACHE_BASEDIR=$ROOT CCACHE_NOHASHDIR=1
cmake --preset default >/dev/null
cmake --build build/default -j"$(nproc)"
echo
echo "Built the libraries, their tests and benchmarks in build/default, and the plug-ins"
echo "build/default/plugin/VelmoraFx.so and VelmoraSynth.so (VST 2, for a host to load)."
echo "There is no standalone program to start yet: it comes with the main window."
