#pragma once
// The plug-in's state in a host's project (the chunk a host asks for as it saves and hands
// back as it restores): one instance's whole set-up, so that two instances in one project
// come back different and as they were. A chunk tree packed with its checksum:
//   "vlst" { "ver "  16 bytes, int32 1, 4, 0, 0
//            "qmps"  the preset, in the preset file's own form (".qm_preset": the engine's
//                    preset with its parts, their patches and which of them play, and the
//                    strips' records)
//            "name"  UTF-8: the full path of the preset the instance had selected (empty
//                    for none) }
// An empty chunk holds no state: the instance starts as a new one does. The reader checks
// everything (the tree, its checksum, the version, the preset whole) before it hands
// anything back. Headless; any thread.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/QMRiffPacker.h"

namespace quillmere {

namespace VelmoraStateChunk {

constexpr int32_t kRootChunkId = qmFourCC("vlst");
constexpr int32_t kVersionChunkId = qmFourCC("ver ");
constexpr int32_t kPresetChunkId = qmFourCC("qmps");
constexpr int32_t kNameChunkId = qmFourCC("name");
constexpr int32_t kMajorVersion = 1;
constexpr int32_t kMinorVersion = 4;

struct Contents {
    std::vector<uint8_t> preset;
    std::string selectedPreset;
};

// The chunk's bytes; empty when there is no preset to keep (or it cannot be packed).
std::vector<uint8_t> pack(const std::vector<uint8_t>& preset, const std::string& selectedPreset);
// False, with out untouched, for bytes that are not a whole state of a version this reader
// knows (a later major or minor version is refused) or whose preset does not read whole.
bool read(const uint8_t* bytes, size_t length, Contents& out);

} // namespace VelmoraStateChunk

} // namespace quillmere
