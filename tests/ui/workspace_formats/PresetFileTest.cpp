// Preset files: a small file written out by hand, the engine's own preset through a file
// and back into the engine, the version gate, damaged and truncated files refused whole
// (the caller's contents untouched), and files replaced as one step.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>

#include <string>

#include <juce_core/juce_core.h>

#include "HandChunks.h"
#include "synth/engine/QMRenderEngine.h"
#include "synth/engine/QMStatusCodes.h"
#include "ui/workspace/QMPresetFile.h"

using namespace quillmere;
using namespace handchunks;
using Status = QMPresetFile::Status;

namespace {

// An engine preset as small as the reader takes: a "prst" tree with one section.
const Bytes kEngine = withChecksum(chunk("prst", {}, {chunk("cmgr", int32s({5}))}));
// The part id is stored as eight bytes, little-endian, so this is part 1.
const Bytes kPartId = {1, 0, 0, 0, 0, 0, 0, 0};

Bytes handRecord(const char* name, const Bytes& id)
{
    return chunk("rndr", {}, {chunk("name", text(name)), chunk("actv", int32s({1})), chunk("id  ", id)});
}

// The engine's preset goes in whole, as the data of "qeng", with its own header and checksum. The
// outer checksum is computed last, over everything before it, so a damaged engine preset passed in
// here still gets a correct outer checksum and only the inner one can give it away.
Bytes handPreset(const Bytes& version, const Bytes& engine, std::initializer_list<Bytes> records)
{
    return withChecksum(
        chunk("RIFF", {}, {chunk("ver ", version), chunk("qeng", engine), chunk("vllo", {}, records)}));
}

// kEngine and kPartId must stay above this line: constants of one file are initialised in the
// order in which they stand, and this one is built from both.
const Bytes kGood = handPreset(int32s({1, 4, 0, 0}), kEngine, {handRecord("Lead", kPartId), handRecord("Pad", {2, 0, 0, 0, 0, 0, 0, 0})});

QMPresetFileContents sentinel()
{
    QMPresetFileContents contents;
    // Three bytes that form no preset, so they cannot be mistaken for the result of a read.
    contents.enginePreset = {9, 9, 9};
    return contents;
}

// Passes the exact byte count, so the reader knows where the contents end.
Status read(const Bytes& bytes, QMPresetFileContents& out)
{
    return QMPresetFile::read(bytes.data(), bytes.size(), out);
}

struct TempFolder {
    juce::File folder = juce::File::createTempFile("preset");
    TempFolder() { folder.createDirectory(); }
    ~TempFolder() { folder.deleteRecursively(); }
};

} // namespace

// Both directions are checked against the same hand-made bytes. toBytes receives no version, yet
// its result must equal a file holding 1.4.0, so the writer puts that version in by itself.
TEST(PresetFile, ReadsAndWritesTheBytesOfTheFormat)
{
    QMPresetFileContents contents;
    ASSERT_EQ(read(kGood, contents), Status::ok);
    EXPECT_TRUE(contents.hasVersion);
    EXPECT_EQ(contents.version[0], 1);
    EXPECT_EQ(contents.version[1], 4);
    // The engine's part comes back complete, header and checksum included, ready to be handed to
    // the engine.
    EXPECT_EQ(contents.enginePreset, kEngine);
    ASSERT_EQ(contents.strips.size(), 2u);
    EXPECT_EQ(contents.strips[0].name, "Lead");
    EXPECT_EQ(contents.strips[0].partId, 1u);
    EXPECT_EQ(contents.strips[1].name, "Pad");
    EXPECT_EQ(contents.strips[1].partId, 2u);
    ASSERT_TRUE(contents.layout);
    // The layout tree has one child for each of the two strip records.
    EXPECT_EQ(contents.layout->getChildCount(), 2);

    // Written from the same engine bytes and strips: the same file.
    EXPECT_EQ(QMPresetFile::toBytes(contents.enginePreset, contents.strips), kGood);
}

TEST(PresetFile, CarriesTheEnginesPresetBackIntoTheEngine)
{
    QMRenderEngine engine;
    engine.setActive(true);
    uint64_t part = 0;
    ASSERT_EQ(engine.addPart(0, 0, false, &part), kStatusDone);
    int32_t size = 0;
    // The size is asked for first, since the buffer for writePreset must be allocated by the
    // caller. Both calls are expected to answer kStatusQueued, unlike addPart and loadPreset,
    // which answer kStatusDone.
    ASSERT_EQ(engine.getPresetSize(&size), kStatusQueued);
    Bytes preset(static_cast<size_t>(size));
    ASSERT_EQ(engine.writePreset(preset.data(), size), kStatusQueued);

    QMStripRecord strip;
    strip.name = "Part one";
    strip.partId = part;
    // Whether a strip has a part id is kept in a flag beside the id, and it has to be set along
    // with it.
    strip.hasPartId = true;
    TempFolder temp;
    const juce::File file = temp.folder.getChildFile("set.qm_preset");
    ASSERT_TRUE(QMPresetFile::writeFile(file, preset, {strip}));

    QMPresetFileContents contents;
    ASSERT_EQ(QMPresetFile::readFile(file, contents), Status::ok);
    EXPECT_EQ(contents.enginePreset, preset);
    ASSERT_EQ(contents.strips.size(), 1u);
    // The link between strip and part has to survive the file, so the id is compared with the one
    // the engine gave out.
    EXPECT_TRUE(QMStripRecordFile::belongsTo(contents.strips[0], part));
    EXPECT_EQ(engine.loadPreset(contents.enginePreset.data(), static_cast<int32_t>(contents.enginePreset.size()), 0,
                                0, 0, 0, 0, 0, 0.0),
              kStatusDone);
    engine.setActive(false);
}

TEST(PresetFile, VersionGate)
{
    struct Case {
        const char* name;
        Bytes version;
        Status expected;
    };
    // By the arithmetic given further down, 1.0.10 and 1.1.0 both come to 101000 and are read,
    // while 1.0.9 comes to 100900 and is not. At the upper end 1.4.7 gives 104700 and passes, and
    // 1.5.0 gives 105000 and is refused. A version chunk with fewer than three numbers counts as
    // damage, not as an incompatible version.
    const Case cases[] = {
        {"1.4.0", int32s({1, 4, 0, 0}), Status::ok},
        {"1.1.0", int32s({1, 1, 0, 0}), Status::ok},
        {"1.0.10", int32s({1, 0, 10, 0}), Status::ok},
        {"1.4.7, a later maintenance version", int32s({1, 4, 7, 0}), Status::ok},
        {"12 bytes are enough", int32s({1, 4, 0}), Status::ok},
        {"the fourth field is not looked at", int32s({1, 4, 0, -1}), Status::ok},
        {"1.0.9", int32s({1, 0, 9, 0}), Status::incompatible},
        {"0.9.0", int32s({0, 9, 0, 0}), Status::incompatible},
        {"1.5.0, a later minor version", int32s({1, 5, 0, 0}), Status::incompatible},
        {"2.0.0", int32s({2, 0, 0, 0}), Status::incompatible},
        {"negative major", int32s({-1, 4, 0, 0}), Status::incompatible},
        // Would wrap into range in 32-bit arithmetic: ((42950 x 100 + 0) x 10 + 0) x 100.
        {"huge major", int32s({42950, 0, 0, 0}), Status::incompatible},
        {"'ver ' of 8 bytes", int32s({1, 4}), Status::corrupt},
        {"empty 'ver '", {}, Status::corrupt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QMPresetFileContents out = sentinel();
        // All the rest of the file is valid, so the version alone decides the outcome.
        EXPECT_EQ(read(handPreset(c.version, kEngine, {handRecord("A", kPartId)}), out), c.expected);
        if (c.expected != Status::ok) {
            EXPECT_EQ(out.enginePreset, sentinel().enginePreset);
        }
    }
    // A file without 'ver ' is read.
    QMPresetFileContents out;
    // This file has no "vllo" either: both chunks may be missing, and the strips are then empty.
    EXPECT_EQ(read(withChecksum(chunk("RIFF", {}, {chunk("qeng", kEngine)})), out), Status::ok);
    EXPECT_FALSE(out.hasVersion);
    EXPECT_TRUE(out.strips.empty());

    // The texts are compared in full, including the two blanks after the colon.
    EXPECT_STREQ(QMPresetFile::messageFor(Status::incompatible), "Error:  Incompatible preset version.");
    EXPECT_EQ(QMPresetFile::codeFor(Status::incompatible), 18);
    EXPECT_STREQ(QMPresetFile::messageFor(Status::corrupt), "Error:  Invalid or corrupt preset file.");
    EXPECT_EQ(QMPresetFile::codeFor(Status::corrupt), 9);
}

TEST(PresetFile, DamagedFilesAreRefusedWhole)
{
    struct Case {
        const char* name;
        Bytes bytes;
    };
    Bytes noChecksum = kGood;
    // Byte 7 of the root is its checksum flag. The sum itself is still in the last four bytes, but
    // without the flag the file counts as having none.
    noChecksum[7] = 0;
    // Except for the first three, the cases carry a correct outer checksum, so each has to be
    // caught by a check of its own. Byte 30 of the engine's preset lies in the header of its
    // child, which starts after the 24 bytes of the root header. In the last case the first record
    // is good, and it must not be delivered when the second one fails.
    const Case cases[] = {
        {"empty", {}},
        {"4 bytes", Bytes(kGood.begin(), kGood.begin() + 4)},
        {"without its checksum", noChecksum},
        {"root not 'RIFF'", withChecksum(chunk("RIFX", {}, {chunk("qeng", kEngine)}))},
        {"no 'qeng'", withChecksum(chunk("RIFF", {}, {chunk("ver ", int32s({1, 4, 0, 0}))}))},
        {"empty 'qeng'", handPreset(int32s({1, 4, 0, 0}), {}, {})},
        {"'qeng' no tree", handPreset(int32s({1, 4, 0, 0}), text("not a preset at all, just text"), {})},
        {"'qeng' not a preset", handPreset(int32s({1, 4, 0, 0}), withChecksum(chunk("cmgr", {})), {})},
        {"'qeng' without sections",
         handPreset(int32s({1, 4, 0, 0}), withChecksum(chunk("prst", {}, {chunk("abcd", {})})), {})},
        {"'qeng' with a bad checksum",
         handPreset(int32s({1, 4, 0, 0}), [] {
             Bytes engine = kEngine;
             engine[30] ^= 0x40;
             return engine;
         }(), {})},
        {"strip record with a short 'id  '",
         handPreset(int32s({1, 4, 0, 0}), kEngine, {handRecord("A", kPartId), handRecord("B", {1, 2, 3})})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QMPresetFileContents out = sentinel();
        EXPECT_EQ(read(c.bytes, out), Status::corrupt);
        EXPECT_EQ(out.enginePreset, sentinel().enginePreset);
        EXPECT_TRUE(out.strips.empty());
    }

    // Every truncation and every flipped byte of a good file is refused.
    for (size_t length = 0; length < kGood.size(); ++length) {
        QMPresetFileContents out = sentinel();
        // Only the refusal is required here, not a certain status, since the place of the cut
        // decides which check fails first.
        ASSERT_NE(QMPresetFile::read(kGood.data(), length, out), Status::ok) << length;
        ASSERT_EQ(out.enginePreset, sentinel().enginePreset);
    }
    for (size_t i = 0; i < kGood.size(); ++i) {
        Bytes damaged = kGood;
        // Flipping all eight bits guarantees a changed byte at each position, the checksum flag
        // and the sum itself included.
        damaged[i] ^= 0xFF;
        QMPresetFileContents out = sentinel();
        ASSERT_NE(read(damaged, out), Status::ok) << "byte " << i;
        ASSERT_EQ(out.enginePreset, sentinel().enginePreset);
    }

    // Chunks of later writers inside 'vllo' are passed over.
    QMPresetFileContents out;
    EXPECT_EQ(read(handPreset(int32s({1, 4, 0, 0}), kEngine, {chunk("note", text("x")), handRecord("A", kPartId)}), out),
              Status::ok);
    // The unknown chunk stands before the record, so passing over it must not end the reading of
    // the strips.
    EXPECT_EQ(out.strips.size(), 1u);
}

TEST(PresetFile, WritesReplaceTheFileAsOneStep)
{
    TempFolder temp;
    // The folder "deep" does not exist yet, so the writer has to create it.
    const juce::File file = temp.folder.getChildFile("deep/set.qm_preset");
    QMStripRecord strip;
    strip.name = "One";
    ASSERT_TRUE(QMPresetFile::writeFile(file, kEngine, {strip}));
    const Bytes first = QMPresetFile::toBytes(kEngine, {strip});

    juce::MemoryBlock stored;
    ASSERT_TRUE(file.loadFileAsData(stored));
    EXPECT_EQ(Bytes(static_cast<const uint8_t*>(stored.getData()),
                    static_cast<const uint8_t*>(stored.getData()) + stored.getSize()),
              first);

    // A write that cannot finish (a disk that takes no more: a file size limit of 1 byte)
    // leaves the previous file whole.
    {
        struct rlimit saved {};
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
        void (*previous)(int) = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limited = saved;
        limited.rlim_cur = 1;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
        // The new content has two strips and the stored one has one, so the size alone shows below
        // which of them is in the file. As in the MIDI map test, the result is checked only after
        // the limit is lifted.
        const bool written = QMPresetFile::writeFile(file, kEngine, {strip, strip});
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &saved), 0);
        std::signal(SIGXFSZ, previous);
        EXPECT_FALSE(written);
    }
    // loadFileAsData appends to the block, so without the reset the size would be that of both
    // loads together.
    stored.reset();
    ASSERT_TRUE(file.loadFileAsData(stored));
    EXPECT_EQ(stored.getSize(), first.size());

    // Replaced, with nothing left beside it.
    ASSERT_TRUE(QMPresetFile::writeFile(file, kEngine, {strip, strip}));
    QMPresetFileContents contents;
    ASSERT_EQ(QMPresetFile::readFile(file, contents), Status::ok);
    EXPECT_EQ(contents.strips.size(), 2u);
    EXPECT_EQ(file.getParentDirectory().getNumberOfChildFiles(juce::File::findFilesAndDirectories), 1);

    EXPECT_EQ(QMPresetFile::readFile(temp.folder.getChildFile("missing.qm_preset"), contents), Status::unreadable);
    // A read that fails leaves the two strips of the earlier read in place.
    EXPECT_EQ(contents.strips.size(), 2u);
}
