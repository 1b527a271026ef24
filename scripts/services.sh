#!/usr/bin/env bash
# Sourced by the test scripts: the services tests use, each started here and stopped by its
# process id (stop_services).
#
# start_displays N [M]: N Xvfb servers, one per interface test program that CTest runs at
# the same time, so programs never share a pointer or keyboard focus, and M more (default 1)
# each with a window manager (openbox) running on it, as users have one: the tests that check
# what a window manager does with our windows (size hints, where popups and alerts go, what
# is repainted when a popup closes) ask for one of those. CTest hands each program a display
# of its own through a resource specification (VELMORA_RESOURCE_SPEC, passed as
# --resource-spec-file): resource "displays" for the bare ones, "wm_displays" for the others.
# VELMORA_WINDOW_MANAGER=1 runs the window manager on the bare displays too, so that the
# whole interface suite can be run under it.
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

# Starts one Xvfb server; prints its display number. Its process id is remembered.
start_one_display() {
  local fifo
  fifo=$(mktemp -u)
  mkfifo "$fifo"
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$fifo" >/dev/null 2>&1 &
  local pid=$!
  local number=""
  read -r -t 10 number <"$fifo" || true
  rm -f "$fifo"
  if [ -z "$number" ]; then
    kill "$pid" 2>/dev/null || true
    return 1
  fi
  VELMORA_DISPLAY_PIDS+=("$pid")
  VELMORA_LAST_DISPLAY=$number
}

# Starts the window manager on display :number and waits until it has taken the screen
# (it owns the WM_S0 selection then), so no test window is mapped before it manages windows.
start_window_manager() {
  local number=$1
  DISPLAY=":$number" openbox --sm-disable >/dev/null 2>&1 &
  VELMORA_DISPLAY_PIDS+=("$!")
  local tries
  for ((tries = 0; tries < 100; tries++)); do
    if DISPLAY=":$number" xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; then
      return 0
    fi
    sleep 0.1
  done
  echo "the window manager did not start on :$number"
  return 1
}

print_display_list() {
  local first=1
  local number
  for number in "$@"; do
    [ $first -eq 1 ] || printf ', '
    printf '{"id": "%s", "slots": 1}' "$number"
    first=0
  done
}

start_displays() {
  local count=$1
  local wm_count=${2:-1}
  local ids=()
  local wm_ids=()
  local i
  for ((i = 0; i < count + wm_count; i++)); do
    if ! start_one_display; then
      echo "Xvfb did not start"
      return 1
    fi
    if [ "$i" -ge "$count" ]; then
      wm_ids+=("$VELMORA_LAST_DISPLAY")
      start_window_manager "$VELMORA_LAST_DISPLAY" || return 1
    else
      ids+=("$VELMORA_LAST_DISPLAY")
      if [ "${VELMORA_WINDOW_MANAGER:-0}" = 1 ]; then
        start_window_manager "$VELMORA_LAST_DISPLAY" || return 1
      fi
    fi
  done
  VELMORA_RESOURCE_SPEC=$(mktemp --suffix=.json)
  {
    printf '{"version": {"major": 1, "minor": 0}, "local": [{"displays": ['
    print_display_list "${ids[@]}"
    printf '], "wm_displays": ['
    print_display_list "${wm_ids[@]}"
    printf ']}]}\n'
  } >"$VELMORA_RESOURCE_SPEC"
  # Programs started outside CTest use the first one.
  export DISPLAY=":${ids[0]}"
  export VELMORA_RESOURCE_SPEC
  echo "Xvfb displays: ${ids[*]}; with a window manager: ${wm_ids[*]} (pids ${VELMORA_DISPLAY_PIDS[*]})"
}

stop_displays() {
  # Window managers first, each before its display goes.
  local i
  for ((i = ${#VELMORA_DISPLAY_PIDS[@]} - 1; i >= 0; i--)); do
    kill "${VELMORA_DISPLAY_PIDS[$i]}" 2>/dev/null || true
    wait "${VELMORA_DISPLAY_PIDS[$i]}" 2>/dev/null || true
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
