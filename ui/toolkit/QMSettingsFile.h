#pragma once
// The settings file's bytes, read strictly: a JUCE properties file in its binary forms, the
// four bytes "CPRP" and a zlib stream (what the store writes) or "PROP" and the plain
// values. The values are a 32-bit little-endian count and that many pairs of
// zero-terminated UTF-8 texts, key then value. JUCE's own reader takes whatever part of a
// damaged file it can and reports success, and the next write would then replace the file
// with that part: this reader tells a whole file from a damaged one, so that a damaged file
// is never overwritten. A file this reader calls whole reads to the same keys and values in
// JUCE. JUCE's XML form is no settings file here: the program never writes it, and JUCE's
// reading of it falls over on some files (a value holding nested elements is written out
// on one line with a null line break).
// Headless; any thread; no state between calls.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include <juce_core/juce_core.h>

#include "foundation/QMFileCalls.h"

namespace quillmere {

namespace QMSettingsFile {

// A settings file holds a few kilobytes; far larger files (or values inflating to far
// more) are no settings file and are not read into memory whole.
constexpr int64_t kMaxFileBytes = 16 * 1024 * 1024;
constexpr int64_t kMaxValueBytes = 64 * 1024 * 1024;

enum class Content {
    empty,      // no file, or a file of no bytes: no values
    whole,      // every value the file holds was read
    damaged,    // cut short, bytes changed, no settings file at all
    unreadable, // there, but the system would not give its bytes (permission, I/O error)
};

// Reads the bytes into values (emptied first; left empty unless whole), in file order, as
// JUCE's reader fills its own set: a key that appears again replaces the earlier value, and
// keys are told apart by case when the set tells them apart (the store's does).
Content read(const void* bytes, size_t size, juce::PropertySet& values);

// The same for a file; a missing one is empty, one larger than kMaxFileBytes (or a folder)
// damaged. One that cannot be opened or read is unreadable, and error receives the errno.
Content readFile(const juce::File& file, juce::PropertySet& values, int* error = nullptr);

// The bytes of the compressed form holding values in their order ("CPRP", the zlib
// stream of the count and the pairs): what JUCE's reader and read() take back whole.
std::vector<uint8_t> toBytes(const juce::StringPairArray& values);

// Replaces file with the bytes of values as one step: the whole bytes go to a sibling
// (QMTempSibling), every write is checked, the sibling is forced to the disk and renamed
// over the file, and the folder follows. The file keeps its permissions. A file kept as a
// symbolic link stays one: its target is replaced, beside the target. 0 when written;
// else the errno of the step that failed, the file as it was and the sibling gone. The
// folder must exist: nothing is created outside it.
int writeFile(const juce::File& file, const juce::StringPairArray& values);

// The system calls the reader and the writer go through (those of every writer of users'
// files, QMFileCalls), so a test can make them fail as a full or failing disk does. Null
// members mean the system's own.
using SystemCalls = QMFileCalls::Table;
void setSystemCalls(const SystemCalls& calls);

} // namespace QMSettingsFile

} // namespace quillmere
