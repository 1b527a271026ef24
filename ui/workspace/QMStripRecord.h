#pragma once
// The strip record: what a synth strip keeps in a preset besides the engine's own preset
// (its name, its part, the editor's layout, its display mode and the patch's metadata),
// as the chunk 'rndr' with these children, in this order:
//   'name'  the displayed name's bytes (UTF-8), no terminator; "No name available" for none
//   'actv'  int32 1
//   'id  '  the part id, uint64 little-endian
//   'pcom'  the patch editor's layout chunk, as the patch file holds it
//   'pane'  one child 'thum': int32 little-endian, the display mode
//   'meta'  the patch's metadata chunk
// Also here: what a strip takes out of patch bytes before it hands them to the engine
// (readPatchForStrip), since the strip's 'pane' lives in patch trees too.
//
// Readers check the width of every fixed-size child before they read it: a short 'id  '
// belongs to no part, a short 'thum' or 'actv' gives no value, and the record is reported
// damaged (a preset holding one is refused as a whole). Headless; any thread, one record
// at a time. Chunks handed in or out are shared, not copied, and must not change.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/QMRiffPacker.h"
#include "foundation/QMSmartPtr.h"
#include "ui/patch_editor/QMPatchFile.h"

namespace quillmere {

struct QMStripRecord {
    // The displayed name; "No name available" stands for none on both sides.
    std::string name;
    bool hasName = false;
    int32_t active = 1;
    bool hasActive = false;
    uint64_t partId = 0;
    bool hasPartId = false;
    // 'pcom' and 'meta' as they were read or are to be written; empty for none.
    QMSmartPtr<QMRiffPacker> layout;
    QMSmartPtr<QMRiffPacker> metadata;
    int32_t displayMode = 0;
    bool hasDisplayMode = false;
};

namespace QMStripRecordFile {

constexpr int32_t kRecordChunkId = qmFourCC("rndr");
constexpr int32_t kNameChunkId = qmFourCC("name");
constexpr int32_t kActiveChunkId = qmFourCC("actv");
constexpr int32_t kPartIdChunkId = qmFourCC("id  ");
constexpr int32_t kLayoutChunkId = qmFourCC("pcom");
constexpr int32_t kPaneChunkId = qmFourCC("pane");
constexpr int32_t kDisplayModeChunkId = qmFourCC("thum");
constexpr int32_t kMetadataChunkId = qmFourCC("meta");

constexpr const char* kNoName = "No name available";

enum class Status {
    ok,
    // Null, unparsable, or not rooted at 'rndr'.
    notARecord,
    // A record with an 'id  ', 'actv' or 'thum' shorter than its value: what could be read
    // is filled in, the short values are absent.
    damaged,
};

// The 'rndr' chunk: 'name' (kNoName for an empty name), 'actv', then 'id  ', 'pcom',
// 'pane' and 'meta' each when the record has it. Writes the record as it is, without
// looking at the has-flags of name and active.
QMSmartPtr<QMRiffPacker> build(const QMStripRecord& record);
// Reads a record chunk into out, which is replaced on ok and damaged and left alone on
// notARecord. Only the first child of each id counts.
Status read(const QMSmartPtr<QMRiffPacker>& chunk, QMStripRecord& out);
// A record packed on its own (as the tests and the fuzzer hand it over).
Status readBytes(const uint8_t* bytes, size_t length, bool verifyChecksum, QMStripRecord& out);
std::vector<uint8_t> pack(const QMStripRecord& record, bool withChecksum);
// Whether the record is that of the strip of this part (a whole 'id  ' equal to it).
bool belongsTo(const QMStripRecord& record, uint64_t partId);

// What a strip takes out of patch bytes: the patch file's parts (QMPatchFile::readAnywhere:
// too short, not a tree, a 'ver ' older than 1.1.0 or too short to tell) and the display
// mode of a 'pane' that is a direct child of the root with a 'thum' of at least 4 bytes.
struct StripPatch {
    QMPatchFile::Parts parts;
    int32_t displayMode = 0;
    bool hasDisplayMode = false;
};
QMPatchFile::Status readPatchForStrip(const uint8_t* bytes, size_t length, bool verifyChecksum, StripPatch& out);

} // namespace QMStripRecordFile

} // namespace quillmere
