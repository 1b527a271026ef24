ardour {
  ["type"]    = "dsp",
  name        = "Velmora Check Note",
  category    = "Utility",
  license     = "MIT",
  author      = "Velmora",
  description = [[Plays one key on MIDI channel 1 for the plug-in check: a note-on at the start of the first cycle each time the transport starts rolling (an export rolls it from its start), held until the transport stops. Whatever comes in on its MIDI input is dropped. On an audio track the track's audio passes through unchanged, so an effect after it gets both the audio and the key.]]
}

-- A MIDI track's chain carries MIDI only; an audio track's carries audio, which passes.
function dsp_ioconfig ()
  return {
    { midi_in = 1, midi_out = 1, audio_in = 0, audio_out = 0 },
    { midi_in = 0, midi_out = 1, audio_in = -1, audio_out = -1 },
  }
end

function dsp_has_midi_input () return true end
function dsp_has_midi_output () return true end

function dsp_params ()
  return { { ["type"] = "input", name = "Key", min = 0, max = 127, default = 69, integer = true } }
end

local rolling = false

function dsp_run (ins, outs, n_samples)
  for c = 1, #outs do
    if ins[c] ~= outs[c] then ARDOUR.DSP.copy_vector (outs[c], ins[c], n_samples) end
  end
  local now = Session:transport_rolling()
  if now and not rolling then
    midiout[1] = { ["time"] = 1, ["data"] = { 0x90, math.floor(CtrlPorts:array()[1]), 100 } }
  end
  rolling = now
end
