#pragma once
// The patch file: one voice patch with the editor's layout of it and its metadata, as one
// chunk tree
//   'RIFF' { 'ver ' (int32 1, 4, 0, 0),
//            'mpat' { 'data' (the engine's serialised patch of the part, 0 bytes for none),
//                     'pcom' (the layout: 'view' { 'zoom', 'cntr' }, then one 'node' per
//                             node of the view),
//                     'meta' (the metadata record) } }
// The same bytes travel as files (".qm_patch"; the librarian's import also takes
// ".qm_vlpatch"), bank slots, drag payloads and the editor's undo steps.
//
// Bytes in, bytes out: the network view hands over its layout chunk, its metadata chunk and
// the patch bytes it got from the engine, so the banks, the strips, the population windows
// and the tests build and read patch files without a window. Of JUCE only the core module
// (files) is used. Any thread, one tree at a time; trees handed in are shared, not copied,
// and must not change afterwards.

#include <cstddef>
#include <cstdint>
#include <vector>

#include <juce_core/juce_core.h>

#include "foundation/QMRiffPacker.h"
#include "foundation/QMSmartPtr.h"

namespace quillmere {

class QMPatchFile {
public:
    static constexpr int32_t kRootChunkId = qmFourCC("RIFF");
    static constexpr int32_t kVersionChunkId = qmFourCC("ver ");
    static constexpr int32_t kPatchChunkId = qmFourCC("mpat");
    static constexpr int32_t kDataChunkId = qmFourCC("data");
    static constexpr int32_t kLayoutChunkId = qmFourCC("pcom");
    static constexpr int32_t kMetadataChunkId = qmFourCC("meta");
    static constexpr int32_t kViewChunkId = qmFourCC("view");
    static constexpr int32_t kZoomChunkId = qmFourCC("zoom");
    static constexpr int32_t kCentreChunkId = qmFourCC("cntr");

    // The format written: 1.4.0, and a fourth value that is always 0.
    static constexpr int32_t kFormatMajor = 1;
    static constexpr int32_t kFormatMinor = 4;
    static constexpr int32_t kFormatRevision = 0;
    static constexpr uint32_t kWrittenVersion = 104000;
    // Files older than 1.1.0 are refused by the loaders that check the version.
    static constexpr uint32_t kOldestReadVersion = 101000;
    // The version check needs the first three values of 'ver '.
    static constexpr int32_t kShortestVersionChunk = 12;
    // Files shorter than this cannot hold a patch and are refused before parsing.
    static constexpr int64_t kShortestFile = 32;

    static constexpr const char* kExtension = ".qm_patch";
    static constexpr const char* kImportExtension = ".qm_vlpatch";
    static constexpr const char* kFilePattern = "*.qm_patch";
    static constexpr const char* kImportFilePattern = "*.qm_patch;*.qm_vlpatch";

    static constexpr const char* kCorruptPatchMessage = "Error:  Invalid or corrupt patch.";
    static constexpr const char* kInvalidDataMessage = "Error:  Invalid patch data.";

    enum class Status {
        ok,
        // Fewer than kShortestFile bytes (depth-first reader of bytes only).
        tooShort,
        // Bytes that do not parse (or fail their checksum), or a tree without children.
        notATree,
        // A 'ver ' older than 1.1.0, or one too short to tell.
        tooOld,
        // No 'mpat' under the root, or no 'data' in it (the nested reader only).
        noPatchLevel,
    };

    // What a reader found. Every chunk belongs to tree; a chunk that was not found is empty.
    struct Parts {
        QMSmartPtr<QMRiffPacker> tree;
        QMSmartPtr<QMRiffPacker> version;
        QMSmartPtr<QMRiffPacker> data;
        QMSmartPtr<QMRiffPacker> layout;
        QMSmartPtr<QMRiffPacker> metadata;

        // The serialised voice patch: null and 0 without 'data' or with an empty one.
        const uint8_t* patchBytes() const;
        int32_t patchLength() const;
    };

    // The view record of a layout chunk; a value whose child is missing, short or not
    // finite is reported absent.
    struct ViewRecord {
        bool hasZoom = false;
        double zoom = 0.0;
        bool hasCentre = false;
        double centre[3] = {0.0, 0.0, 0.0};
    };

    // ---- writing ----

    // 'ver ': 1, 4, 0, 0.
    static QMSmartPtr<QMRiffPacker> makeVersionChunk();
    // 'pcom' holding only its 'view' record; the view appends one node layout chunk per
    // node, in the order of its object list.
    static QMSmartPtr<QMRiffPacker> makeLayoutChunk(double zoom, double centreX, double centreY, double centreZ);
    // The whole tree. patch holds length bytes (none when length is 0); an empty layout or
    // metadata chunk is written as an empty 'pcom' or 'meta', so the tree always has every
    // chunk in its place.
    static QMSmartPtr<QMRiffPacker> build(const uint8_t* patch, int32_t length, const QMSmartPtr<QMRiffPacker>& layout,
                                          const QMSmartPtr<QMRiffPacker>& metadataChunk);
    // The tree packed (files and undo steps with the checksum); empty when it cannot be
    // packed (above 2 GiB).
    static std::vector<uint8_t> pack(const QMSmartPtr<QMRiffPacker>& tree, bool withChecksum);

    // ---- reading ----

    // The reader of the editor's own bytes (undo steps): the root's direct child 'mpat' and
    // its direct children 'data' (required), 'pcom' and 'meta'; the root's direct 'ver ' is
    // reported but not checked.
    static Status readNested(const uint8_t* bytes, size_t length, bool verifyChecksum, Parts& out);
    // The loaders' reader: 'ver ', 'data', 'pcom' and 'meta' are each taken wherever they
    // first occur (a direct child of the root first, then depth first), so trees without
    // the 'mpat' level, as the bank library builds them, read the same. A 'ver ' older than
    // 1.1.0 is refused; a tree without one is read. Without 'data' the answer is still ok:
    // there is then nothing to load.
    static Status readAnywhere(const uint8_t* bytes, size_t length, bool verifyChecksum, Parts& out);
    static Status readAnywhere(const QMSmartPtr<QMRiffPacker>& tree, Parts& out);
    // ((major x 100 + minor) x 10 + revision) x 100 in 32-bit unsigned arithmetic, as the
    // loaders compare it; false for a chunk of fewer than 12 bytes.
    static bool versionOf(const QMRiffPacker& versionChunk, uint32_t& value);
    static bool isReadableVersion(uint32_t value) { return value >= kOldestReadVersion; }
    // The text the loaders show for a refusal; empty for ok.
    static const char* messageFor(Status status);
    static ViewRecord readViewRecord(const QMRiffPacker& layout);

    // ---- files ----

    // Whether the file name ends in ".qm_patch" (or ".qm_vlpatch" when the import form is
    // taken too), ignoring case.
    static bool hasPatchExtension(const juce::File& file, bool withImportForm);
    // The whole file; false (and bytes empty) when it cannot be read or is larger than a
    // tree can be.
    static bool readFile(const juce::File& file, std::vector<uint8_t>& bytes);
    // Replaces the file's contents as one step: the bytes go to a sibling (a short name of
    // its own beside the file, QMTempSibling), which is forced to the disk and renamed over
    // the file, so the path holds the old file or the new one, never a part. The file keeps
    // its permissions; a missing folder is created. A file kept as a symbolic link stays a
    // link: the file it leads to is replaced, beside it. A file this user may not write is
    // not replaced (EACCES). On failure the file is as it was, the sibling is gone, and errno
    // tells why.
    static bool writeFile(const juce::File& file, const uint8_t* bytes, size_t length);
    // The tree packed with its checksum and written as above.
    static bool save(const juce::File& file, const QMSmartPtr<QMRiffPacker>& tree);

    // The length of the packed tree at the start of bytes, taken from its header, or 0 when
    // bytes do not start with a header of the current form that fits within length. The
    // engine writes a part's patch into a buffer sized before the writing: a patch that
    // shrank in between leaves unused bytes behind it.
    static int32_t packedLengthAt(const uint8_t* bytes, int32_t length);

    QMPatchFile() = delete;
};

} // namespace quillmere
