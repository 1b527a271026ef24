#!/usr/bin/env bash
# Sourced by the test scripts: the services tests use, each started here and stopped by its
# process id (stop_services).
#
# start_displays N: N Xvfb servers, one per interface test program that CTest runs at the
# same time, so programs never share a pointer or keyboard focus. CTest hands each program a
# display of its own through a resource specification (VELMORA_RESOURCE_SPEC, passed as
# --resource-spec-file).
#
# start_jack: one JACK server with the dummy driver: real-time paced callbacks at 48 kHz in
# blocks of 256, one capture port (a real mono input) and two playback ports. Its name is
# unique to this run and reaches the tests (and PortAudio's JACK host API) through
# JACK_DEFAULT_SERVER; nothing starts a server on its own (JACK_NO_START_SERVER).
# VELMORA_REQUIRE_AUDIO makes the tests fail, not skip, when the server is missing, so a run
# never passes without having opened real devices. ALSA's null device needs no service: each
# test program configures it in its own private XDG_CONFIG_HOME.

VELMORA_DISPLAY_PIDS=()
VELMORA_RESOURCE_SPEC=""

start_displays() {
  local count=$1
  local ids=()
  local i
  for ((i = 0; i < count; i++)); do
    local fifo
    fifo=$(mktemp -u)
    mkfifo "$fifo"
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$fifo" >/dev/null 2>&1 &
    local pid=$!
    local number=""
    read -r -t 10 number <"$fifo" || true
    rm -f "$fifo"
    if [ -z "$number" ]; then
      echo "Xvfb did not start"
      kill "$pid" 2>/dev/null || true
      return 1
    fi
    VELMORA_DISPLAY_PIDS+=("$pid")
    ids+=("$number")
  done
  VELMORA_RESOURCE_SPEC=$(mktemp --suffix=.json)
  {
    printf '{"version": {"major": 1, "minor": 0}, "local": [{"displays": ['
    local first=1
    for number in "${ids[@]}"; do
      [ $first -eq 1 ] || printf ', '
      printf '{"id": "%s", "slots": 1}' "$number"
      first=0
    done
    printf ']}]}\n'
  } >"$VELMORA_RESOURCE_SPEC"
  # Programs started outside CTest use the first one.
  export DISPLAY=":${ids[0]}"
  export VELMORA_RESOURCE_SPEC
  echo "Xvfb displays: ${ids[*]} (pids ${VELMORA_DISPLAY_PIDS[*]})"
}

stop_displays() {
  local pid
  for pid in "${VELMORA_DISPLAY_PIDS[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  VELMORA_DISPLAY_PIDS=()
  [ -z "$VELMORA_RESOURCE_SPEC" ] || rm -f "$VELMORA_RESOURCE_SPEC"
}

VELMORA_JACK_PID=""

start_jack() {
  local name="velmora-test-$$"
  local log
  log=$(mktemp)
  jackd -n "$name" -d dummy -r 48000 -p 256 -C 1 -P 2 >"$log" 2>&1 &
  VELMORA_JACK_PID=$!
  if ! JACK_DEFAULT_SERVER="$name" JACK_NO_START_SERVER=1 timeout 20 jack_wait -w >/dev/null 2>&1; then
    echo "the JACK server did not start:"
    cat "$log"
    rm -f "$log"
    return 1
  fi
  rm -f "$log"
  export JACK_DEFAULT_SERVER="$name" JACK_NO_START_SERVER=1 VELMORA_REQUIRE_AUDIO=1
  echo "JACK server $name (pid $VELMORA_JACK_PID)"
}

stop_jack() {
  if [ -n "$VELMORA_JACK_PID" ]; then
    kill "$VELMORA_JACK_PID" 2>/dev/null || true
    wait "$VELMORA_JACK_PID" 2>/dev/null || true
    VELMORA_JACK_PID=""
  fi
}

stop_services() {
  stop_jack
  stop_displays
}
