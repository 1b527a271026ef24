#!/usr/bin/env bash
# Builds and tests everything:
#   1. the normal build and all its tests (CTest),
#   2. the engine libraries and their tests again under AddressSanitizer + UBSan (clang;
#      the same build holds the libFuzzer targets),
#   3. the threaded tests under ThreadSanitizer,
#   4. every fuzz target under libFuzzer for a bounded time (FUZZ_SECONDS, default 20).
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD

source scripts/deps.sh

JOBS=$(nproc)
FUZZ_SECONDS=${FUZZ_SECONDS:-20}
# ccache hits across clones in other folders, and across JUCE's time macros.
export CCACHE_SLOPPINESS=time_macros CCACHE_BASEDIR=$ROOT CCACHE_NOHASHDIR=1
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:suppressions=$ROOT/scripts/tsan.supp}

PASSED=0
FAILED=0

# The services the tests use, started here and stopped by their process ids when the
# script ends: Xvfb displays for the interface tests (one per program running at a time)
# and a JACK server with the dummy driver for the device manager's tests.
source scripts/services.sh
trap stop_services EXIT
start_displays "$(( JOBS > 4 ? 4 : 2 ))"
start_jack

# Each section header says how long the run has taken so far.
section() { printf '\n==== %s (%d s in) ====\n' "$1" "$SECONDS"; }

# Runs ctest and adds its counts to the totals; a failing run stops the script.
run_ctest() {
  local dir=$1; shift
  local log
  log=$(mktemp)
  local status=0
  ctest --test-dir "$dir" --output-on-failure -j"$JOBS" --resource-spec-file "$VELMORA_RESOURCE_SPEC" "$@" 2>&1 | tee "$log" || status=$?
  local line
  line=$(grep -E 'tests passed, [0-9]+ tests failed out of [0-9]+' "$log" | tail -n 1 || true)
  rm -f "$log"
  if [ -z "$line" ]; then
    echo "ctest in $dir ran no test"
    exit 1
  fi
  local failed total
  failed=$(echo "$line" | sed -E 's/.*tests passed, ([0-9]+) tests failed out of ([0-9]+).*/\1/')
  total=$(echo "$line" | sed -E 's/.*tests passed, ([0-9]+) tests failed out of ([0-9]+).*/\2/')
  PASSED=$((PASSED + total - failed))
  FAILED=$((FAILED + failed))
  if [ "$status" -ne 0 ] || [ "$failed" -ne 0 ]; then
    echo "summary: $PASSED passed, $FAILED failed"
    exit 1
  fi
}

section "Normal build and tests"
cmake --preset default >/dev/null
cmake --build build/default -j"$JOBS"
run_ctest build/default

section "Engine tests under AddressSanitizer + UndefinedBehaviorSanitizer"
cmake --preset asan >/dev/null
cmake --build build/asan -j"$JOBS"
run_ctest build/asan -L engine

section "Threaded tests under ThreadSanitizer"
cmake --preset tsan >/dev/null
cmake --build build/tsan -j"$JOBS" --target velmora_threaded_tests
run_ctest build/tsan -L threads

section "Fuzz targets (${FUZZ_SECONDS} s each)"
# The targets run side by side, one per core, each for its own bounded time; their
# results are then reported in order.
FUZZ_LOGS=$(mktemp -d)
fuzz_one() {
  local target=$1 name corpus work
  name=$(basename "$target")
  corpus=fuzz/corpus/${name#fuzz_}
  work=$(mktemp -d)
  # New inputs go to the scratch folder first, so the committed seed corpus stays as it is.
  if "$target" -max_total_time="$FUZZ_SECONDS" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
       "$work" "$corpus" >"$FUZZ_LOGS/$name.log" 2>&1; then
    echo passed >"$FUZZ_LOGS/$name.result"
  else
    echo failed >"$FUZZ_LOGS/$name.result"
  fi
  rm -rf "$work"
}
export -f fuzz_one
export FUZZ_SECONDS FUZZ_LOGS
targets=()
for target in build/asan/fuzz/fuzz_*; do
  [ -x "$target" ] && targets+=("$target")
done
printf '%s\n' "${targets[@]}" | xargs -P "$JOBS" -I{} bash -c 'fuzz_one "$1"' _ {}
for target in "${targets[@]}"; do
  name=$(basename "$target")
  echo "-- $name"
  if [ "$(cat "$FUZZ_LOGS/$name.result" 2>/dev/null)" = passed ]; then
    tail -n 3 "$FUZZ_LOGS/$name.log"
    PASSED=$((PASSED + 1))
  else
    tail -n 60 "$FUZZ_LOGS/$name.log"
    FAILED=$((FAILED + 1))
  fi
done
rm -rf "$FUZZ_LOGS"
if [ "$FAILED" -ne 0 ]; then
  echo "summary: $PASSED passed, $FAILED failed"
  exit 1
fi

echo
echo "summary: $PASSED passed, $FAILED failed, ${SECONDS} s"
