#pragma once
// Preset files (".qm_preset"): the whole workspace, as one chunk tree packed with its
// checksum:
//   'RIFF' { 'ver '  16 bytes, int32 1, 4, 0, 0 (major, minor, maintenance, 0)
//            'qeng'  the render engine's preset ("prst" tree packed with its checksum)
//            'vllo'  { 'rndr' per strip, in strip order } }
//
// The reader checks the whole file before it hands anything back: the tree and its
// checksum, the version, the engine preset's own tree and every strip record. Whatever it
// refuses, the caller has nothing to apply, so a damaged or newer file leaves the current
// preset playing. The engine's loadPreset checks the sections of 'qeng' in depth and
// itself changes nothing when it refuses them: call it before any strip goes.
//
// The writer replaces a file as one step (a sibling renamed over it): a failed write
// leaves the previous file whole, and an empty preset is never written.
// Headless; any thread, one file at a time.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <juce_core/juce_core.h>

#include "foundation/QMRiffPacker.h"
#include "foundation/QMSmartPtr.h"
#include "ui/workspace/QMStripRecord.h"

namespace quillmere {

struct QMPresetFileContents {
    // The 'ver ' values as read (the writer's are 1, 4, 0, 0); hasVersion false without one.
    int32_t version[4] = {1, 4, 0, 0};
    bool hasVersion = true;
    // The engine's preset bytes ('qeng').
    std::vector<uint8_t> enginePreset;
    // Whether it has a parts section ("rndm"): the engine then replaces its parts.
    bool hasEngineParts = false;
    // The 'vllo' chunk as read (empty when the file has none; written from strips).
    QMSmartPtr<QMRiffPacker> layout;
    // Its strip records, in order.
    std::vector<QMStripRecord> strips;
};

namespace QMPresetFile {

constexpr int32_t kRootChunkId = qmFourCC("RIFF");
constexpr int32_t kVersionChunkId = qmFourCC("ver ");
constexpr int32_t kEngineChunkId = qmFourCC("qeng");
constexpr int32_t kLayoutChunkId = qmFourCC("vllo");
// The root id of the engine's preset tree and the sections one of which it must hold.
constexpr int32_t kEnginePresetId = qmFourCC("prst");
constexpr int32_t kEngineSections[] = {qmFourCC("cmgr"), qmFourCC("midm"), qmFourCC("pmgr"), qmFourCC("rndm")};
constexpr int32_t kEnginePartsSection = qmFourCC("rndm");

constexpr int32_t kMajorVersion = 1;
constexpr int32_t kMinorVersion = 4;
constexpr int32_t kMaintVersion = 0;
// ((major x 100 + minor) x 10 + maintenance) x 100: files older than 1.1.0 are refused.
constexpr int64_t kOldestReadVersion = 101000;
// Nor is a file of a later major or minor version read: it may hold what this reader
// would misread. Later maintenance versions of 1.4 are read.
constexpr int32_t kNewestReadMinor = 4;
constexpr int32_t kShortestVersionChunk = 12;
// A file of 4 bytes or fewer is no preset.
constexpr int64_t kShortestFile = 5;
// Largest tree the container can pack.
constexpr int64_t kMaxFileBytes = 0x7FFFFFFF;

constexpr const char* kExtension = ".qm_preset";
constexpr const char* kFilePattern = "*.qm_preset";

constexpr const char* kCorruptMessage = "Error:  Invalid or corrupt preset file.";
constexpr const char* kIncompatibleMessage = "Error:  Incompatible preset version.";
// The codes the workspace's exceptions carry.
constexpr int32_t kCorruptCode = 9;
constexpr int32_t kIncompatibleCode = 18;

enum class Status {
    ok,
    // 4 bytes or fewer, not a tree, bad checksum, not rooted at 'RIFF', a short 'ver ', no
    // valid 'qeng', or a damaged strip record.
    corrupt,
    // A version older than 1.1.0 or newer than 1.4.x.
    incompatible,
    // The file is missing or cannot be read.
    unreadable,
};

const char* messageFor(Status status);
int32_t codeFor(Status status);

// ---- writing ----

// The tree: 'ver ' 1.4.0.0, 'qeng' with the engine's bytes, 'vllo' with one record per
// strip (contents.layout is not used).
QMSmartPtr<QMRiffPacker> build(const std::vector<uint8_t>& enginePreset, const std::vector<QMStripRecord>& strips);
// The file bytes, checksum included; empty when they cannot be packed.
std::vector<uint8_t> toBytes(const std::vector<uint8_t>& enginePreset, const std::vector<QMStripRecord>& strips);
// Replaces the file with those bytes as one step. False, with the file as it was, when
// the bytes are empty or any step of the write fails.
bool writeFile(const juce::File& file, const std::vector<uint8_t>& enginePreset,
               const std::vector<QMStripRecord>& strips);

// Whether two preset files' bytes hold the same preset: what the program would write now
// against a file's own bytes, to learn whether the user has changes to lose. Equal bytes
// are the same preset; so are bytes that differ only in the identifiers of the strips'
// patch metadata ('uuid' chunks in 'meta'): a strip whose preset was just read packs its
// patch's metadata with a new identifier, which no user sees and no user changed.
bool holdSamePreset(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b);
// The metadata's identifier chunk.
constexpr int32_t kMetadataIdentifierId = qmFourCC("uuid");

// ---- reading ----

// Checks everything and fills out only on ok; out is untouched otherwise.
Status read(const uint8_t* bytes, size_t length, QMPresetFileContents& out);
Status readFile(const juce::File& file, QMPresetFileContents& out);

// Whether bytes are an engine preset the engine could take: a "prst" tree whose checksum
// holds, with at least one section. hasParts (may be null) tells whether one of them is
// the parts section.
bool isEnginePreset(const uint8_t* bytes, size_t length, bool* hasParts = nullptr);

} // namespace QMPresetFile

} // namespace quillmere
