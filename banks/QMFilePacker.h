#pragma once
// The compartment container: a random-access file of tagged byte blocks (compartments),
// each found by its four-character tag and its ordinal among the compartments with that
// tag, holding raw bytes or a packed chunk tree. The bank file is built on it.
//
// File layout, little-endian: a 40-byte header {checksum, kind, table offset, writer
// version 1,4,0,0, compartment count, reserved}, the compartments back to back from offset
// 40, then the table of 24-byte entries {data offset, size, tag, payload kind}. The
// checksum covers every byte after its own four.
//
// Every change writes the complete new file to a sibling (a short name of its own beside
// it, QMTempSibling), forces it to the disk and renames it over the old file: the path
// holds the old file or the new one, whole, at every instant, even when the process dies
// half-way. A failed change leaves the file and the table in memory exactly as they were
// and answers kStatusFailed (getLastError tells why). A bank kept as a symbolic link stays
// one: the file it leads to is replaced, beside it.
// Everything read from a file (table offset, count, every entry's offset and size) is
// checked against the file's real length before it is used.
//
// No cache: every read opens the file anew; only the table is kept. Message thread only;
// never on the audio thread (file I/O, allocation).

#include <array>
#include <cstdint>
#include <vector>

#include <juce_core/juce_core.h>

#include "foundation/QMList.h"
#include "foundation/QMRiffPacker.h"
#include "foundation/QMSmartPtr.h"

namespace quillmere {

class QMFilePacker {
public:
    enum Status : int32_t {
        kStatusDone = 1,
        kStatusFailed = 9,          // a write failed; file and table are as they were
        kStatusBadData = 14,        // short header, a table outside the file, not a chunk tree
        kStatusRepairDeclined = 15, // a damaged bank the user chose not to repair (bank file)
        kStatusNoFile = 18,         // no file adopted, the file is missing, or the compartment is absent
        kStatusNotOpenable = 27,    // computeFileChecksum could not open the file
        kStatusNoReadAccess = 28,   // open could not open the file for reading
    };

    // 'cbnk' as a multi-character constant: the bytes "knbc" in the file.
    static constexpr uint32_t kKindBank = 0x63626E6Bu;
    static constexpr uint32_t kTagMeta = static_cast<uint32_t>(qmFourCC("meta"));
    static constexpr uint32_t kTagSlotMeta = static_cast<uint32_t>(qmFourCC("pmta"));
    static constexpr uint32_t kTagPatchData = static_cast<uint32_t>(qmFourCC("pdat"));
    static constexpr uint32_t kPayloadBytes = 1;
    static constexpr uint32_t kPayloadTree = 2;

    static constexpr uint64_t kHeaderSize = 40;
    static constexpr uint64_t kEntrySize = 24;
    // Compartments stay below 2^31 bytes so that their bytes can be handed around with int
    // counts; a table that claims a larger one is refused when the file is opened.
    static constexpr uint64_t kMaxCompartmentSize = 0x7FFFFFFF;
    // The checksum restarts its byte position with every piece of this many bytes, so the
    // piece size is part of the format.
    static constexpr int kChecksumPiece = 128;

    using Version = std::array<uint32_t, 4>;
    static constexpr Version kWriterVersion = {1, 4, 0, 0};

    // One table entry; 24 bytes in the file. An all-zero entry stands for an absent
    // compartment (a real one starts at offset 40 or later).
    struct qm_file_compartment {
        uint64_t dataOffset = 0;
        uint64_t size = 0;
        uint32_t tag = 0;
        uint32_t payloadKind = 0;

        bool operator==(const qm_file_compartment& other) const
        {
            return dataOffset == other.dataOffset && size == other.size && tag == other.tag
                   && payloadKind == other.payloadKind;
        }
        bool operator!=(const qm_file_compartment& other) const { return !(*this == other); }
    };

    // No file, kind 0, version 1,4,0,0, table offset 0, empty table.
    QMFilePacker();
    QMFilePacker(const QMFilePacker&) = delete;
    QMFilePacker& operator=(const QMFilePacker&) = delete;
    virtual ~QMFilePacker();

    // Writes an empty container (the 40-byte header, stored checksum 0, so that opening it
    // with verification fails until its first rewrite) in place of whatever the path held,
    // and adopts it: 1. Missing folders are made. Throws QMException: (12, "Could not create
    // file") when the folder or the sibling cannot be made, (13, "Could not open output
    // stream.  Permissions issue?"), (13, "Could not write to file"); the path is then
    // untouched.
    int32_t create(const juce::File& file);
    // Reads the header and the table; with verify also checks the whole file's checksum.
    // 1, or kStatusNoFile / kStatusNoReadAccess / kStatusBadData (a checksum that differs
    // included).
    // A failed open leaves the object without a file (as after close), so that a later
    // write can never rewrite a file whose table was not read.
    int32_t open(const juce::File& file, bool verify);
    void close();

    // The writer version from the header; 1,4,0,0 without a file.
    Version getVersion() const;
    // The kind word from the header; 0 without a file.
    uint32_t getKind() const;
    juce::File getFile() const { return file; }
    bool fileExists() const;
    uint64_t getTableOffset() const { return tableOffset; }
    // A copy of the table in file order.
    std::vector<qm_file_compartment> getTable() const;
    // Why the last change of the file failed (the errno of the step that failed); 0 after
    // one that was written.
    int getLastError() const { return lastError; }

    // The ordinal-th entry with that tag in table order; all zero when absent.
    qm_file_compartment findCompartment(uint32_t tag, int ordinal) const;
    // 1; count receives the number of entries with that tag.
    int32_t countCompartments(uint32_t tag, int* count) const;
    // Exactly entry.size bytes from entry.dataOffset (empty for an absent entry). Throws
    // QMException (13, "No input stream.  File moved?") when the file cannot be opened, and
    // (14, "Compartment reaches past the end of the file.  File changed?") when the file no
    // longer holds the bytes the table promised: it never waits for more.
    std::vector<uint8_t> readCompartmentData(const qm_file_compartment& entry) const;
    // 18 without a file or when absent; 1 with the parsed tree (no checksum check) in out;
    // 14 with out emptied when the bytes are not a chunk tree.
    int32_t readCompartmentTree(uint32_t tag, int ordinal, QMSmartPtr<QMRiffPacker>& out) const;
    // ('pdat', ordinal) as raw bytes: 18 or 1.
    int32_t readPatchData(int ordinal, std::vector<uint8_t>& out) const;

    // Rewrites the file with data (size bytes from a malloc block, which is freed on every
    // path) inserted before the ordinal-th compartment of that tag (appended when there is
    // none; an empty insert there still adds an entry), or in its place (a replace with
    // size 0 removes it; a replace of an absent compartment rewrites the file unchanged).
    // 1, 18 without a file, 9 on any failure (negative ordinal or size included).
    int32_t writeCompartment(uint32_t tag, int ordinal, uint32_t payloadKind, bool insert, void* data, int size);
    // The tree packed without checksum, payload kind 2.
    int32_t insertCompartmentTree(uint32_t tag, int ordinal, const QMSmartPtr<QMRiffPacker>& tree);
    int32_t replaceCompartmentTree(uint32_t tag, int ordinal, const QMSmartPtr<QMRiffPacker>& tree);
    // ('pdat', ordinal), payload kind 1. The replace form turns a QMException into 9.
    int32_t insertPatchData(int ordinal, const std::vector<uint8_t>& bytes);
    int32_t replacePatchData(int ordinal, const std::vector<uint8_t>& bytes);

    // 14 for an empty file name, 27 when it cannot be opened, else 1 with the stored word
    // (bytes 0-3) and the checksum of everything after it.
    static int32_t computeFileChecksum(const juce::File& file, uint32_t* stored, uint32_t* computed);
    // Adds one checksum piece (at most 128 bytes; the byte position restarts at 0 with it)
    // to the running value h and answers the new value.
    static uint32_t hashBlock(const uint8_t* bytes, int length, uint32_t h = 0);

protected:
    // One compartment of a rewrite: new bytes, or a range of the current file to copy.
    struct Piece {
        uint32_t tag = 0;
        uint32_t payloadKind = 0;
        uint64_t size = 0;
        const uint8_t* bytes = nullptr; // new bytes; null: copy size bytes from sourceOffset
        uint64_t sourceOffset = 0;
    };

    // The current table as pieces copied from the file, in file order.
    std::vector<Piece> currentPieces() const;
    // Index in pieces of the ordinal-th piece with that tag; -1 when there is none.
    static int findPiece(const std::vector<Piece>& pieces, uint32_t tag, int ordinal);
    // Writes pieces as the whole new content of the file, in order and without gaps, and
    // adopts the new table: 1; 18 without a file; 9 when anything fails (the file and the
    // table then stay as they were).
    int32_t rewrite(const std::vector<Piece>& pieces);
    // Writes pieces (new bytes only) as a complete container at target in place of whatever
    // it held, stamped with its checksum: 1 or 9, target untouched on failure and errno
    // telling why. Throws
    // QMException (12, "Could not create file") when its folder cannot be made. The object
    // is not changed.
    static int32_t writeNewContainer(const juce::File& target, const std::vector<Piece>& pieces);

private:
    enum class WriteFailure { none, folder, openOutput, write, switchFiles };

    // Writes pieces as a complete container of that kind to the sibling of target, forces
    // it to the disk and renames it over target. Pieces without bytes are copied from
    // source. The new table and its offset are handed back; on failure the sibling is gone,
    // target untouched, and error holds the errno of the step that failed. A target kept as
    // a symbolic link stays one: the file it leads to is replaced, beside it; a target this
    // user may not write is refused (EACCES).
    static WriteFailure writeContainer(const juce::File& target, uint32_t kind, const std::vector<Piece>& pieces,
                                       const juce::File& source, bool stampChecksum,
                                       std::vector<qm_file_compartment>& newTable, uint64_t& newTableOffset,
                                       int& error);
    void adopt(const juce::File& newFile, uint32_t newKind, const Version& newVersion, uint64_t newTableOffset,
               const std::vector<qm_file_compartment>& newTable);

    // The container file, the table offset and table in memory, and the header words.
    juce::File file;
    uint64_t tableOffset = 0;
    QMList<qm_file_compartment> table;
    Version version = kWriterVersion;
    uint32_t kind = 0;
    int lastError = 0;
};

} // namespace quillmere
