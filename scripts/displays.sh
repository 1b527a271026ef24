#!/usr/bin/env bash
# Sourced by the test scripts: starts a few Xvfb servers, one per interface test program
# that CTest runs at the same time, so programs never share a pointer or keyboard focus.
# CTest hands each program a display of its own through a resource specification
# (VELMORA_RESOURCE_SPEC, passed as --resource-spec-file). stop_displays kills the
# servers by their process ids.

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
