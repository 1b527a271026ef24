#!/usr/bin/env bash
# Loads both plug-in builds into Ardour, a real Linux VST 2 host from Debian's packages, run
# headless (its Lua session tool with the dummy audio backend), renders notes to a WAV file
# and checks the file:
#   1. Ardour's own VST 2 scanner indexes VelmoraSynth and VelmoraFx;
#   2. one session holds a MIDI track with VelmoraSynth as its instrument and a MIDI track
#      with VelmoraFx inserted (both builds side by side in one process);
#   3. an export of two seconds without notes is silent;
#   4. in a second run, A4 goes to the instrument's track and A5 to the effect's track, each
#      from a small MIDI generator (scripts/ardour/velmora_note.lua, one of Ardour's Lua DSP
#      processors) first in the track, which plays its key as the export rolls the transport;
#      an export of two seconds holds both tones (440 Hz and 880 Hz) and nothing between them.
# Both builds start from the default preset in the scratch home: scripts/ardour/sine-part-preset.gz
# holds one polyphonic sine part taking MIDI on every channel, as the plug-in tests' home has it
# (the file is the one an instance saved there; run a plug-in test binary from tests/plugin and
# gzip the default_preset in its home to make it again).
# Usage: scripts/plugin-in-ardour.sh [build folder holding plugin/VelmoraSynth.so]
# (default build/default). Installs Ardour when it is missing. Leaves nothing behind but
# the WAV files, which it keeps in a scratch folder it names at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build/default}
SYNTH=$BUILD/plugin/VelmoraSynth.so
FX=$BUILD/plugin/VelmoraFx.so
for library in "$SYNTH" "$FX"; do
  [ -f "$library" ] || { echo "missing $library: build the plug-ins first" >&2; exit 1; }
done

if ! command -v ardour7-lua >/dev/null 2>&1; then
  echo "Installing ardour"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends ardour >/dev/null
fi
command -v python3 >/dev/null 2>&1 || { echo "python3 is needed to check the WAV files" >&2; exit 1; }

WORK=$(mktemp -d /tmp/velmora-ardour-XXXXXX)
# Ardour keeps its plug-in index and settings under HOME: a scratch home keeps the user's.
export HOME=$WORK/home
mkdir -p "$HOME" "$WORK/vst" "$WORK/out"
cp "$SYNTH" "$FX" "$WORK/vst/"
export LXVST_PATH=$WORK/vst
# Ardour finds its Lua scripts (the note generator) under the home's settings.
mkdir -p "$HOME/.config/ardour7/scripts"
cp scripts/ardour/velmora_note.lua "$HOME/.config/ardour7/scripts/"
# Each plug-in instance starts from the default preset in the home's settings folder.
mkdir -p "$HOME/.config/QuillMere_Velmora_free_1"
gunzip -c scripts/ardour/sine-part-preset.gz >"$HOME/.config/QuillMere_Velmora_free_1/default_preset"

# Ardour's plug-in list: its VST 2 scanner indexes the two libraries, and a start of Ardour
# takes the index in; the listing says which VST 2 plug-ins Ardour knows.
cat >"$WORK/list.lua" <<'LUA'
assert(AudioEngine:set_backend("None (Dummy)", "", ""))
local s = create_session(os.getenv("VELMORA_SESSION"), "list", 48000)
for _, p in ipairs(ARDOUR.LuaAPI.list_plugins():table()) do
  if p.type == ARDOUR.PluginType.LXVST then print("Ardour lists VST 2 plug-in " .. p.name .. " by " .. p.creator) end
end
close_session()
LUA
list_plugins() {
  rm -rf "$WORK/list-session"
  DISPLAY=${DISPLAY:-} VELMORA_SESSION=$WORK/list-session ardour7-lua "$WORK/list.lua" 2>/dev/null | grep "Ardour lists" || true
}
echo "== Ardour's VST 2 scanner"
list_plugins >/dev/null
LD_LIBRARY_PATH=/usr/lib/ardour7 /usr/lib/ardour7/ardour-vst-scanner -f "$WORK/vst/VelmoraSynth.so" \
  "$WORK/vst/VelmoraFx.so" 2>&1 | grep -E "Found Plugin|VST2Info" || true
# Ardour takes the index in at a start, not always at the first one after the scan.
for attempt in 1 2 3; do
  listed=$(list_plugins)
  if grep -q VelmoraSynth <<<"$listed" && grep -q VelmoraFx <<<"$listed"; then
    echo "$listed"
    break
  fi
done

cat >"$WORK/render.lua" <<'LUA'
local out = os.getenv("VELMORA_OUT")
assert(AudioEngine:set_backend("None (Dummy)", "", ""), "no dummy backend")
local s = create_session(os.getenv("VELMORA_SESSION"), "velmora", 48000)
assert(s, "no session")

local function info(name)
  local pi = ARDOUR.LuaAPI.new_plugin_info(name, ARDOUR.PluginType.LXVST)
  assert(not pi:isnil(), name .. " is not among Ardour's VST 2 plug-ins")
  return pi
end
local function midiTrack(name, instrument)
  local list = s:new_midi_track(ARDOUR.ChanCount(ARDOUR.DataType("midi"), 1),
    ARDOUR.ChanCount(ARDOUR.DataType("audio"), 2), false, instrument, nil, nil, 1, name,
    ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true)
  assert(list:size() == 1, "no track " .. name)
  return list:front()
end
local function pluginNames(route)
  local names, i = {}, 0
  while true do
    local p = route:nth_plugin(i)
    if p:isnil() then break end
    names[#names + 1] = p:display_name()
    i = i + 1
  end
  return table.concat(names, ", ")
end

-- The instrument build as the track's instrument, the effect build inserted by hand.
local synthTrack = midiTrack("Synth", info("VelmoraSynth"))
local fxTrack = midiTrack("Fx", ARDOUR.PluginInfo())
local fx = ARDOUR.LuaAPI.new_plugin(s, "VelmoraFx", ARDOUR.PluginType.LXVST, "")
assert(not fx:isnil(), "VelmoraFx did not instantiate")
assert(fxTrack:add_processor_by_index(fx, 0, nil, true) == 0, "VelmoraFx not inserted")
print("track Synth: " .. pluginNames(synthTrack))
print("track Fx: " .. pluginNames(fxTrack))

local function export(name)
  local e = s:simple_export()
  e:set_name(name)
  e:set_folder(out)
  e:set_range(0, 48000 * 2)
  assert(e:set_preset("75969a1c-3133-4694-864b-a1fa50e43348"), "no WAV export preset")
  assert(e:check_outputs(), "nothing to export")
  assert(e:run_export(), "export of " .. name .. " failed")
  print("exported " .. name)
  -- Ardour may abort as it closes the session (below): the line must be out before that.
  io.stdout:flush()
end
-- One export per run: Ardour 7.3 may free its export graph twice when a process exports
-- more than once (it does so with any plug-in, Debian's amsynth too).
if os.getenv("VELMORA_STEP") == "notes" then
  -- The notes come from a MIDI generator (scripts/ardour/velmora_note.lua) placed first in
  -- each track, so they reach the plug-ins through the track's own MIDI path as the export
  -- plays the session.
  local function note(track, key)
    local generator = ARDOUR.LuaAPI.new_luaproc(s, "Velmora Check Note")
    assert(not generator:isnil(), "no note generator (is velmora_note.lua among Ardour's scripts?)")
    assert(track:add_processor_by_index(generator, 0, nil, true) == 0, "note generator not inserted")
    assert(ARDOUR.LuaAPI.set_processor_param(generator, 0, key), "key not set")
    -- Both tones together stay well below full scale.
    track:gain_control():set_value(0.25, PBD.GroupControlDisposition.NoGroup)
  end
  note(synthTrack, 69) -- A4
  note(fxTrack, 81)    -- A5
  print("track Synth: " .. pluginNames(synthTrack))
  print("track Fx: " .. pluginNames(fxTrack))
  export("notes")
else
  export("before-notes")
end
close_session()
LUA

# Ardour 7.3's Lua session tool now and then aborts in its own export code: as it closes the
# session (ARDOUR::PortExportChannel's destructor frees twice, "double free or corruption"),
# and, less often, as the export finishes (ARDOUR::ExportGraphBuilder::reset, "free(): invalid
# size"); the first was seen with Debian's amsynth in place of both builds as well. An abort after the export leaves a finished file,
# checked below with its length; a run that dies before its export is tried again (at most
# three runs a step).
for step in silent notes; do
  echo "== Ardour renders ($step)"
  file=$WORK/out/$([ $step = silent ] && echo before-notes || echo notes).wav
  for run in 1 2 3; do
    rm -rf "$WORK/session" "$file"
    status=0
    DISPLAY=${DISPLAY:-} VELMORA_OUT=$WORK/out VELMORA_SESSION=$WORK/session VELMORA_STEP=$step \
      ardour7-lua "$WORK/render.lua" >"$WORK/$step.log" 2>&1 || status=$?
    grep -vE "encoder is not available|Falling back to Reasonable Synth|Vamp::HostExt" "$WORK/$step.log" || true
    if grep -q "^exported " "$WORK/$step.log"; then
      [ "$status" -eq 0 ] || echo "(Ardour exited with status $status after the export)"
      break
    fi
    echo "(Ardour exited with status $status before the export finished)"
    [ "$run" -lt 3 ] || { echo "Ardour failed three times before exporting" >&2; exit 1; }
  done
done

echo "== The files"
python3 - "$WORK/out/before-notes.wav" "$WORK/out/notes.wav" <<'PY'
import math, struct, sys, wave

def read(path):
    w = wave.open(path)
    rate, channels, width, n = w.getframerate(), w.getnchannels(), w.getsampwidth(), w.getnframes()
    assert width == 2, "16-bit file expected"
    data = struct.unpack("<%dh" % (n * channels), w.readframes(n))
    left = [data[i * channels] / 32768.0 for i in range(n)]
    return rate, channels, left

def amplitude(x, rate, f):
    # Goertzel over the whole window, as the amplitude of a sine at f.
    k = 2.0 * math.cos(2.0 * math.pi * f / rate)
    s1 = s2 = 0.0
    for v in x:
        s1, s2 = v + k * s1 - s2, s1
    power = s1 * s1 + s2 * s2 - k * s1 * s2
    return 2.0 * math.sqrt(max(power, 0.0)) / len(x)

ok = True
rate, channels, silent = read(sys.argv[1])
ok &= len(silent) == 2 * rate
peak = max(abs(v) for v in silent)
print("before-notes.wav: %d Hz, %d channels, %d frames, peak %.5f" % (rate, channels, len(silent), peak))
ok &= peak < 1e-3

rate, channels, left = read(sys.argv[2])
ok &= len(left) == 2 * rate
window = left[rate // 2: rate // 2 + rate]  # one second after the first half second
print("notes.wav: %d Hz, %d channels, %d frames, peak %.3f" % (rate, channels, len(left), max(abs(v) for v in left)))
levels = {f: amplitude(window, rate, f) for f in (300.0, 440.0, 660.0, 880.0, 1000.0)}
for f, a in levels.items():
    print("  amplitude at %4.0f Hz: %.4f" % (f, a))
ok &= levels[440.0] > 0.05 and levels[880.0] > 0.05
ok &= max(levels[300.0], levels[660.0], levels[1000.0]) < 0.01
print("CHECK PASSED" if ok else "CHECK FAILED")
sys.exit(0 if ok else 1)
PY
echo "files kept in $WORK/out"
