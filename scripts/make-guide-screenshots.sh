#!/usr/bin/env bash
# Remakes the user guide's screenshots (resources/guide/images/*.png) from the real program:
# starts build/default/app/Velmora in a temporary HOME on an Xvfb display of its own (with
# a window manager) and the JACK dummy server, drives it with xdotool as a user would,
# captures each window with ImageMagick's import and keeps the pictures small (a palette of
# 64 colours). As on a user's first start, the program puts the banks installed beside it
# into the librarian; the pictures show the starter bank's "Filtered Square" (its 8th patch)
# playing in a part, its patch editor, a new population window and the audio settings.
#
#   scripts/make-guide-screenshots.sh
#
# Needs xdotool, ImageMagick, Xvfb, openbox and jackd, and the program built. The pictures
# are committed; the build does not run this script.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
PROGRAM=$ROOT/build/default/app/Velmora
IMAGES=$ROOT/resources/guide/images
[ -x "$PROGRAM" ] || { echo "build the program first: $PROGRAM"; exit 1; }
[ -f "$(dirname "$PROGRAM")/banks/Velmora Starter.qm_vlbank" ] || { echo "the starter bank is not built"; exit 1; }
for tool in xdotool import convert Xvfb openbox jackd; do
  command -v "$tool" >/dev/null || { echo "missing: $tool"; exit 1; }
done

source scripts/services.sh
WORK=$(mktemp -d)
PROGRAM_PID=""
finish() {
  if [ -n "$PROGRAM_PID" ]; then
    kill "$PROGRAM_PID" 2>/dev/null || true
    wait "$PROGRAM_PID" 2>/dev/null || true
  fi
  stop_services
  rm -rf "$WORK"
}
trap finish EXIT

start_one_display
start_window_manager "$VELMORA_LAST_DISPLAY"
export DISPLAY=":$VELMORA_LAST_DISPLAY"
start_jack
mkdir -p "$WORK/home" "$IMAGES"
export HOME=$WORK/home
unset XDG_CONFIG_HOME

# The newest visible window whose title matches, waiting for it to appear.
window_named() {
  local tries
  for ((tries = 0; tries < 200; tries++)); do
    local id
    id=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | tail -1 || true)
    if [ -n "$id" ]; then
      echo "$id"
      return 0
    fi
    sleep 0.1
  done
  echo "no window named '$1' appeared" >&2
  return 1
}

# Lets the program settle (paint, finish what the last action started).
settle() { sleep "${1:-1.5}"; }

# capture <window id> <name>: the window with its frame, reduced to a small palette.
capture() {
  import -frame -window "$1" "$WORK/$2.png"
  convert "$WORK/$2.png" -dither None -colors 64 -define png:compression-level=9 -strip "PNG8:$IMAGES/$2.png"
  echo "$IMAGES/$2.png: $(identify -format '%wx%h' "$IMAGES/$2.png"), $(stat -c %s "$IMAGES/$2.png") bytes"
}

"$PROGRAM" >"$WORK/program.log" 2>&1 &
PROGRAM_PID=$!
window_named '^Velmora' >/dev/null
settle 3
# On a machine without the ALSA sequencer the first start says it has no MIDI input: OK.
for id in $(xdotool search --onlyvisible --name '^Velmora$' 2>/dev/null); do
  if [ "$(xdotool getwindowgeometry "$id" | awk '/Geometry/ {print $2}' | cut -dx -f2)" -lt 300 ]; then
    xdotool windowactivate --sync "$id" key Return
    settle 1
  fi
done
main=$(window_named '^Velmora [0-9]')
xdotool windowmove "$main" 0 0
xdotool windowactivate --sync "$main"
settle 2

# A patch of the starter bank in a new part: double-click its row in the librarian.
xdotool mousemove --window "$main" 80 503 click --repeat 2 --delay 120 1
settle 3
# PLAY on its strip (the second), then a note from the computer keyboard.
xdotool mousemove --window "$main" 513 342 click 1
settle 1
xdotool key k
settle 2
capture "$main" main-window

# Its patch editor: the strip's options menu, "Edit patch...".
xdotool mousemove --window "$main" 498 377 click 1
settle 1
xdotool key Down Down Down Down Down Down Return
editor=$(window_named '^Filtered Square$')
xdotool windowmove "$editor" 60 40
settle 2
capture "$editor" patch-editor
xdotool windowactivate --sync "$editor" key alt+F4
settle 1

# A population window of its own (Evolver > New Population), from the Evolver menu.
xdotool windowactivate --sync "$main"
xdotool mousemove --window "$main" 440 107 click 1
settle 1
xdotool key Down Down Return
population=$(window_named '^Genotype Popluation')
xdotool windowmove "$population" 300 100
settle 2
xdotool windowactivate --sync "$population"
settle 1
capture "$population" population-window
xdotool windowactivate --sync "$population" key alt+F4
settle 1

# The audio settings (Audio > Audio settings...).
xdotool windowactivate --sync "$main"
xdotool mousemove --window "$main" 515 107 click 1
settle 1
xdotool key Down Return
settle 2
settings=$(window_named '^MediaSettings$')
settle 2
capture "$settings" audio-settings
xdotool key Escape
settle 1
