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
echo "Built the engine libraries, their tests and benchmarks in build/default."
echo "There is no program to start yet: the standalone program and the plug-ins come later."
