#pragma once
// The hand-made patches of the starter bank: the building blocks a user learns from, each
// built in code from the engine's operators (StarterPatchBuilder), with the text the
// librarian shows for it.

#include <cstdint>
#include <string>
#include <vector>

namespace quillmere {
class QMRenderEngineAttributes;
}

namespace velmora_starter_bank {

// What a patch is for, in the bank and in its picture's colours.
// Effects play the host's or the device's input, not keys.
enum class Family {
    source,
    filter,
    envelope,
    percussion,
    frequencyModulation,
    modulation,
    delay,
    sampler,
    bred,
    effect
};

struct StarterPatch {
    std::string name;
    std::string description;
    Family family = Family::source;
    // The layer as a checksummed "ptch" tree.
    std::vector<uint8_t> patch;
};

// The genre text of a family, as the record carries it.
const char* genreOf(Family family);

// Every hand-made patch, in bank order; their operators get ids from firstId on, in order
// and without gaps.
std::vector<StarterPatch> makeStarterPatches(quillmere::QMRenderEngineAttributes& attributes, int64_t firstId);

} // namespace velmora_starter_bank
