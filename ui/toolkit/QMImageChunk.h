#pragma once
// Pictures inside chunk trees: metadata pictures and bank images are stored as a container
// with three children,
//   "widh"  width in pixels, signed 32-bit little-endian,
//   "heit"  height in pixels, signed 32-bit little-endian,
//   "data"  width x height x 4 bytes, column by column (x outer, y inner, top to bottom),
//           each pixel's red, green, blue and alpha, not premultiplied.
// The container is written as "img "; a reader takes the children of whatever chunk it is
// given, since a metadata record stores its picture under its own id. Only pictures from 1 x 1
// to 4095 x 4095 pixels are written or read.
// No GUI here (juce::Image is juce_graphics), so the format runs and is fuzzed headless.
// Any thread, one image at a time.

#include <cstdint>

#include <juce_graphics/juce_graphics.h>

#include "foundation/QMRiffPacker.h"
#include "foundation/QMSmartPtr.h"

namespace quillmere {

namespace QMImageChunk {
constexpr int32_t kChunkId = qmFourCC("img ");
constexpr int32_t kWidthChunkId = qmFourCC("widh");
constexpr int32_t kHeightChunkId = qmFourCC("heit");
constexpr int32_t kDataChunkId = qmFourCC("data");
constexpr int kMinSide = 1;
constexpr int kMaxSide = 4095;
} // namespace QMImageChunk

// The "img " chunk of an image, its pixels stored unpremultiplied. Empty for the null image
// and for an image with a side above 4095 pixels (no reader would take it back).
// Unpremultiplying rounds to the nearest value, so reading the chunk back gives exactly the
// image's own (premultiplied) pixels: a picture saved and loaded any number of times stays
// as it was.
QMSmartPtr<QMRiffPacker> writeImageToRiff(const juce::Image& image);

// An ARGB image rebuilt from the children of chunk (whatever the chunk's own id). The null
// image when the chunk is empty, when "widh", "heit" or "data" is missing or a size child
// holds fewer than 4 bytes, when the width or the height lies outside 1..4095, or when
// "data" holds fewer than width x height x 4 bytes. The first child of each id counts.
juce::Image readImageFromRiff(const QMSmartPtr<QMRiffPacker>& chunk);

} // namespace quillmere
