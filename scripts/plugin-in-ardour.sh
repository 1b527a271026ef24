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
#      an export of two seconds holds both tones (440 Hz and 880 Hz) and nothing between them;
#   5. in a third session VelmoraFx is used as an effect: an audio track plays a 1 kHz sine at
#      half scale from a WAV file the script writes, the note generator (passing the audio on)
#      holds a key, and VelmoraFx processes the track; the export of two seconds is the
#      processed input: silent for the patch's 50 ms delay, then 1 kHz at 0.75 of the input's
#      level, measured, with nothing else in it.
# The builds start from the default preset in the scratch home. For steps 2 to 4,
# scripts/ardour/sine-part-preset.gz holds one polyphonic sine part taking MIDI on every
# channel, as the plug-in tests' home has it (the file is the one an instance saved there).
# For step 5, scripts/ardour/input-part-preset.gz holds one polyphonic part that, while a key
# is held, plays the input delayed by 50 ms and scaled by 0.75. A small program of the tests
# writes either preset with the program's own engine and preset writer: build the target
# plugin_preset_maker, run "build/default/tests/plugin_preset_maker input|sine FILE", then
# "gzip -9n FILE" (the sine file kept here is the one an instance saved, which adds the
# record of its strip).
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
DEFAULT_PRESET=$HOME/.config/QuillMere_Velmora_free_1/default_preset
gunzip -c scripts/ardour/sine-part-preset.gz >"$DEFAULT_PRESET"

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
-- more than once (it does so whatever plug-in the session holds).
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
# size"); both are Ardour's own: the same notes export with no Velmora plug-in in the session
# aborts the same way (5 of 15 runs: "double free or corruption (!prev)", "free(): invalid
# pointer", "free(): invalid next size"; with both builds in it, 2 of 13), and the free that
# aborts is ARDOUR::PortExportChannel's destructor on Ardour's own thread as it closes the
# session. An abort after the export leaves a finished file,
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

# VelmoraFx as an effect. Ardour's Lua session tool has no file import, so a first run makes
# the session with an empty audio track and saves it, the WAV file is put into the session's
# audio folder and the track's playlist as a region (in the session file), and a second run
# loads the session, adds the note generator and VelmoraFx to the track and exports.
python3 - "$WORK/sine.wav" <<'PY'
import math, struct, sys, wave
rate = 48000
w = wave.open(sys.argv[1], "wb")
w.setnchannels(1)
w.setsampwidth(2)
w.setframerate(rate)
w.writeframes(b"".join(struct.pack("<h", round(0.5 * 32767 * math.sin(2 * math.pi * 1000 * i / rate)))
                       for i in range(3 * rate)))
w.close()
PY

cat >"$WORK/effect-session.lua" <<'LUA'
assert(AudioEngine:set_backend("None (Dummy)", "", ""))
local s = create_session(os.getenv("VELMORA_SESSION"), "effect", 48000)
assert(s, "no session")
local list = s:new_audio_track(1, 2, nil, 1, "Sine", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true)
assert(list:size() == 1, "no audio track")
s:save_state("", false, false, false, false, false)
print("session made")
io.stdout:flush()
close_session()
LUA

# The WAV file as the track's one region from the session's start, in Ardour 7's session format
# (positions and lengths in its superclock units, 282240000 a second).
add_sine_region() {
  local session=$1
  cp "$WORK/sine.wav" "$session/interchange/$(basename "$session")/audiofiles/sine.wav"
  python3 - "$session/effect.ardour" <<'PY'
import re, sys
path = sys.argv[1]
text = open(path).read()
length = 282240000 * 3
def region(name, rid, whole):
    return ('<Region name="%s" muted="0" opaque="1" locked="0" video-locked="0" automatic="%d" whole-file="%d" '
            'import="0" external="0" sync-marked="0" left-of-split="0" right-of-split="0" hidden="0" '
            'position-locked="0" valid-transients="0" start="a0" length="a%d@a0" sync-position="a0" '
            'ancestral-start="a0" ancestral-length="a0@a0" stretch="1" shift="1" layering-index="0" tags="" '
            'contents="0" envelope-active="0" default-fade-in="0" default-fade-out="0" fade-in-active="1" '
            'fade-out-active="1" scale-amplitude="1" id="%d" type="audio" first-edit="nothing" source-0="90001" '
            'master-source-0="90001" channels="1"/>' % (name, whole, whole, length, rid))
assert "<Sources/>" in text and "<Regions/>" in text, "unexpected session file"
text = text.replace("<Sources/>", '<Sources>\n    <Source name="sine.wav" type="audio" flags="" id="90001" '
                    'natural-position="a0" captured-for="" channel="0" origin="" gain="1"/>\n  </Sources>')
text = text.replace("<Regions/>", "<Regions>\n    " + region("sine", 90002, 1) + "\n  </Regions>")
text, n = re.subn(r'(<Playlist [^>]*name="Sine"[^>]*)/>',
                  lambda m: m.group(1) + ">\n      " + region("sine.1", 90003, 0) + "\n    </Playlist>", text)
assert n == 1, "no empty playlist of the track Sine"
open(path, "w").write(text)
PY
}

cat >"$WORK/effect.lua" <<'LUA'
assert(AudioEngine:set_backend("None (Dummy)", "", ""))
local s = load_session(os.getenv("VELMORA_SESSION"), "effect")
assert(s, "no session")
local route = s:route_by_name("Sine")
assert(not route:isnil(), "no track Sine")
local track = route:to_track()
local region = nil
for r in track:playlist():region_list():iter() do region = r end
assert(region ~= nil, "the track has no region")
print("track Sine plays " .. region:source(0):name() .. ", peak " .. region:to_audioregion():maximum_amplitude(nil))
-- The track's outputs to the master bus (the first run saved before Ardour connected them).
for i = 0, 1 do
  track:output():audio(i):disconnect_all()
  assert(track:output():audio(i):connect(s:master_out():input():audio(i):name()) == 0, "track not connected")
end
local generator = ARDOUR.LuaAPI.new_luaproc(s, "Velmora Check Note")
assert(not generator:isnil(), "no note generator (is velmora_note.lua among Ardour's scripts?)")
assert(track:add_processor_by_index(generator, 0, nil, true) == 0, "note generator not inserted")
local fx = ARDOUR.LuaAPI.new_plugin(s, "VelmoraFx", ARDOUR.PluginType.LXVST, "")
assert(not fx:isnil(), "VelmoraFx did not instantiate")
assert(track:add_processor_by_index(fx, 1, nil, true) == 0, "VelmoraFx not inserted")
local names, i = {}, 0
while true do
  local p = track:nth_plugin(i)
  if p:isnil() then break end
  names[#names + 1] = p:display_name()
  i = i + 1
end
print("track Sine: " .. table.concat(names, ", "))
local e = s:simple_export()
e:set_name("effect")
e:set_folder(os.getenv("VELMORA_OUT"))
e:set_range(0, 48000 * 2)
assert(e:set_preset("75969a1c-3133-4694-864b-a1fa50e43348"), "no WAV export preset")
assert(e:check_outputs(), "nothing to export")
assert(e:run_export(), "export of effect failed")
print("exported effect")
io.stdout:flush()
close_session()
LUA

echo "== Ardour renders (VelmoraFx on an audio track)"
for run in 1 2 3; do
  rm -rf "$WORK/effect-session" "$WORK/out/effect.wav"
  gunzip -c scripts/ardour/input-part-preset.gz >"$DEFAULT_PRESET"
  status=0
  DISPLAY=${DISPLAY:-} VELMORA_SESSION=$WORK/effect-session ardour7-lua "$WORK/effect-session.lua" \
    >"$WORK/effect-session.log" 2>&1 || status=$?
  if ! grep -q "^session made" "$WORK/effect-session.log"; then
    cat "$WORK/effect-session.log"
    echo "(Ardour exited with status $status before the session was made)"
    [ "$run" -lt 3 ] || { echo "Ardour failed three times before making the session" >&2; exit 1; }
    continue
  fi
  add_sine_region "$WORK/effect-session"
  status=0
  DISPLAY=${DISPLAY:-} VELMORA_OUT=$WORK/out VELMORA_SESSION=$WORK/effect-session \
    ardour7-lua "$WORK/effect.lua" >"$WORK/effect.log" 2>&1 || status=$?
  grep -vE "encoder is not available|Falling back to Reasonable Synth|Vamp::HostExt|direct dispatch of call slot" "$WORK/effect.log" || true
  if grep -q "^exported " "$WORK/effect.log"; then
    [ "$status" -eq 0 ] || echo "(Ardour exited with status $status after the export)"
    break
  fi
  echo "(Ardour exited with status $status before the export finished)"
  [ "$run" -lt 3 ] || { echo "Ardour failed three times before exporting" >&2; exit 1; }
done

echo "== The files"
python3 - "$WORK/out/before-notes.wav" "$WORK/out/notes.wav" "$WORK/out/effect.wav" <<'PY'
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

# The processed input: the track's sine (1 kHz, 0.5) through the part's 50 ms delay and its
# 0.75, alone: neither the dry input (0.5) nor the dry and the processed together.
rate, channels, out = read(sys.argv[3])
ok &= len(out) == 2 * rate
onset = next((i for i, v in enumerate(out) if abs(v) > 0.01), -1)
window = out[rate // 2: rate // 2 + rate]
first, last, crossings = -1.0, -1.0, 0
for i in range(1, len(window)):
    if window[i - 1] < 0.0 <= window[i]:
        t = i - 1 + window[i - 1] / (window[i - 1] - window[i])
        if first < 0.0:
            first = t
        else:
            crossings += 1
        last = t
frequency = crossings * rate / (last - first) if crossings else 0.0
levels = {f: amplitude(window, rate, f) for f in (500.0, 1000.0, 1500.0, 2000.0, 3000.0)}
print("effect.wav: %d Hz, %d channels, %d frames, sound from %.1f ms, %.2f Hz by its zero crossings"
      % (rate, channels, len(out), 1000.0 * onset / rate, frequency))
for f, a in levels.items():
    print("  amplitude at %4.0f Hz: %.4f" % (f, a))
ok &= 0.045 * rate <= onset <= 0.06 * rate
ok &= abs(frequency - 1000.0) < 1.0
ok &= abs(levels[1000.0] - 0.375) < 0.02
ok &= max(levels[500.0], levels[1500.0], levels[2000.0], levels[3000.0]) < 0.01
print("CHECK PASSED" if ok else "CHECK FAILED")
sys.exit(0 if ok else 1)
PY
echo "files kept in $WORK/out"
