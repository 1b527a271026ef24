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
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}

PASSED=0
FAILED=0

# One X server for every interface test of this run, on a display number it picks itself,
# stopped by its process id when the script ends.
XVFB_PID=""
JACK_PID=""
stop_services() {
  if [ -n "$XVFB_PID" ]; then kill "$XVFB_PID" 2>/dev/null || true; wait "$XVFB_PID" 2>/dev/null || true; fi
  if [ -n "$JACK_PID" ]; then kill "$JACK_PID" 2>/dev/null || true; wait "$JACK_PID" 2>/dev/null || true; fi
}
trap stop_services EXIT
start_display() {
  local fifo
  fifo=$(mktemp -u)
  mkfifo "$fifo"
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$fifo" >/dev/null 2>&1 &
  XVFB_PID=$!
  local number
  read -r -t 10 number <"$fifo" || true
  rm -f "$fifo"
  if [ -z "$number" ]; then
    echo "Xvfb did not start"
    exit 1
  fi
  export DISPLAY=":$number"
  echo "Xvfb on $DISPLAY (pid $XVFB_PID)"
}
start_display

# ---- Audio devices for the device manager's tests --------------------------------------
# One JACK server with the dummy driver for the whole run: real-time paced callbacks at
# 48 kHz in blocks of 256, one capture port (a real mono input) and two playback ports.
# Its name is unique to this run and reaches the tests (and PortAudio's JACK host API)
# through JACK_DEFAULT_SERVER; nothing starts a server on its own (JACK_NO_START_SERVER).
# VELMORA_REQUIRE_AUDIO makes the tests fail, not skip, when the server is missing, so a
# run never passes without having opened real devices. ALSA's null device needs no
# service: each test program configures it in its own private XDG_CONFIG_HOME.
start_jack() {
  local name="velmora-test-$$"
  local log
  log=$(mktemp)
  jackd -n "$name" -d dummy -r 48000 -p 256 -C 1 -P 2 >"$log" 2>&1 &
  JACK_PID=$!
  if ! JACK_DEFAULT_SERVER="$name" JACK_NO_START_SERVER=1 timeout 20 jack_wait -w >/dev/null 2>&1; then
    echo "the JACK server did not start:"
    cat "$log"
    rm -f "$log"
    exit 1
  fi
  rm -f "$log"
  export JACK_DEFAULT_SERVER="$name" JACK_NO_START_SERVER=1 VELMORA_REQUIRE_AUDIO=1
  echo "JACK server $name (pid $JACK_PID)"
}
start_jack
# ---------------------------------------------------------------------------------------

# Each section header says how long the run has taken so far.
section() { printf '\n==== %s (%d s in) ====\n' "$1" "$SECONDS"; }

# Runs ctest and adds its counts to the totals; a failing run stops the script.
run_ctest() {
  local dir=$1; shift
  local log
  log=$(mktemp)
  local status=0
  ctest --test-dir "$dir" --output-on-failure -j"$JOBS" "$@" 2>&1 | tee "$log" || status=$?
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
for target in build/asan/fuzz/fuzz_*; do
  [ -x "$target" ] || continue
  name=$(basename "$target")
  corpus=fuzz/corpus/${name#fuzz_}
  work=$(mktemp -d)
  echo "-- $name"
  # New inputs go to the scratch folder first, so the committed seed corpus stays as it is.
  if "$target" -max_total_time="$FUZZ_SECONDS" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
       "$work" "$corpus" >"$work.log" 2>&1; then
    tail -n 3 "$work.log"
    PASSED=$((PASSED + 1))
  else
    tail -n 60 "$work.log"
    FAILED=$((FAILED + 1))
    echo "summary: $PASSED passed, $FAILED failed"
    exit 1
  fi
  rm -rf "$work" "$work.log"
done

echo
echo "summary: $PASSED passed, $FAILED failed, ${SECONDS} s"
