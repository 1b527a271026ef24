#pragma once
// The picture of a starter patch, drawn from its take: the loudness over the note and its
// release as a shaded hill, a few cycles of the held note's waveform across it, in the
// colours of the patch's family. The librarian's picture size; paths only (no lettering),
// so no font of the build machine changes a pixel.

#include <juce_graphics/juce_graphics.h>

#include "resources/banks/StarterAudition.h"
#include "resources/banks/StarterPatches.h"

namespace velmora_starter_bank {

constexpr int kPictureWidth = 142;
constexpr int kPictureHeight = 89;

juce::Image drawPicture(const Take& take, Family family);

} // namespace velmora_starter_bank
