#pragma once
// The starter bank's effect patches: each reads the engine's audio input (the track a
// VelmoraFx instance sits on, or the program's audio input) through an Input operator and
// changes it, built in code from the engine's operators like the other starter patches.
// They need no key: PLAY starts the part's voice, which then runs the effect for as long as
// it plays. The first of them passes the input through unchanged; a VelmoraFx instance that
// starts for the first time plays it, so the track sounds as before until the user picks
// an effect.

#include <cstdint>
#include <vector>

#include "resources/banks/StarterPatches.h"

namespace quillmere {
class QMRenderEngineAttributes;
}

namespace velmora_starter_bank {

// The name of the patch that passes its input through unchanged (at a part volume of 1).
constexpr const char* kPassThroughName = "Pass-Through";

// Every effect patch, in bank order, the pass-through first; their operators get ids from
// firstId on, in order and without gaps.
std::vector<StarterPatch> makeStarterEffects(quillmere::QMRenderEngineAttributes& attributes, int64_t firstId);

} // namespace velmora_starter_bank
