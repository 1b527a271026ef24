// Writes the seed corpus of fuzz_patch_file with the real writers: patches the render
// engine plays and writes back for a part, the layout chunks of their view objects, and
// metadata records (one with a picture, one locked), as patch files with and without the
// checksum; the same content in the bank library's form without the patch level; and files
// of an old version, of the oldest readable one and without a version.
//
// Usage: make_patch_file_corpus <corpus folder>   (the repository's fuzz/corpus/patch_file)
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <thread>
#include <vector>

#include "foundation/QMMetaData.h"
#include "foundation/QMRiffPacker.h"
#include "synth/engine/QMRenderEngine.h"
#include "synth/engine/QMStatusCodes.h"
#include "synth/operators/QMOperatorTypes.h"
#include "synth/patch/QMPatchAccessorProxy.h"
#include "synth/patch/QMPolyPatch.h"
#include "ui/patch_editor/QMNetEditUiNode.h"
#include "ui/patch_editor/QMPatchFile.h"
#include "ui/toolkit/QMImageChunk.h"

using namespace quillmere;

namespace {

using Bytes = std::vector<uint8_t>;
using Chunk = QMSmartPtr<QMRiffPacker>;

// An ordinary function rather than an assert, so the calls made inside its condition run in every
// build. A failure ends the process at once, without running the destructors of locals such as the
// engine in main.
void require(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "make_patch_file_corpus: %s\n", what);
        std::exit(1);
    }
}

// A negative inputs leaves the operator with the input count it was created with; zero or more
// sets the count.
struct Op {
    int32_t classId;
    int32_t inputs;
};
// from and to are positions in the list of ops, not operator ids; playedPatch translates them once
// the ids are known.
struct Route {
    int from, fromPort, to, toPort;
};

// Receives the result of a queued load. The answer starts at -1, which the waiting loop takes as
// not answered yet, and it is atomic because the callback stores it while the loader's caller is
// polling.
struct Done {
    std::atomic<int> answer{-1};
    static void record(void* context, int64_t, int64_t, int answer) { static_cast<Done*>(context)->answer.store(answer); }
};

// A part playing the described patch, and the engine's own bytes of it.
Bytes playedPatch(QMRenderEngine& engine, int64_t part, std::initializer_list<Op> ops, std::initializer_list<Route> routes)
{
    // The voice only serves to build the patch: its layer is packed, loaded into the part, and
    // then asked back from the engine. The bytes returned are therefore the engine's, not the ones
    // packed here.
    QMPolyPatch voice(&engine.getAttributes());
    std::vector<int64_t> ids;
    for (const Op& op : ops) {
        ids.push_back(voice.addOperator(0, op.classId, QMSmartPtr<QMDataBlock>()));
        require(ids.back() != 0, "an operator could not be added");
        // Counts are set before any route is made, because a route may end at an input that the
        // count provides: the large patch enters its three-input sum at ports 0, 1 and 2.
        if (op.inputs >= 0)
            voice.setOperatorInputCount(0, ids.back(), op.inputs);
    }
    // Positions are looked up in ids, so each must be below the number of ops. {1, 0, 2, 0} joins
    // port 0 of the second operator to port 0 of the third.
    for (const Route& r : routes)
        require(voice.connect(0, ids[static_cast<size_t>(r.from)], r.fromPort, ids[static_cast<size_t>(r.to)], r.toPort)
                    == kStatusDone,
                "a route could not be made");
    const Chunk tree = voice.writeLayer(0);
    Bytes stored(static_cast<size_t>(tree->getPackedSize()));
    require(tree->writeToBuffer(stored.data(), true), "a voice could not be packed");

    Done done;
    // A queued load is not a finished one. The callback writes into done, a local of this
    // function, so the function has to wait for the answer before it goes on.
    require(engine.loadPartPatch(stored.data(), static_cast<int32_t>(stored.size()), part, 0, 0.0, &Done::record, &done)
                == kStatusQueued,
            "a load was not queued");
    // Gives up after 5000 sleeps of at least a millisecond, so about five seconds or more. The
    // check that follows tells success from a failed or missing answer.
    for (int i = 0; i < 5000 && done.answer.load() < 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    require(done.answer.load() == kStatusDone, "a patch did not load");

    // The engine is asked for the size first, because the caller supplies the buffer and the exact
    // length.
    int32_t size = 0;
    require(engine.getPartPatchSize(part, 0, &size) == kStatusDone, "no patch size");
    Bytes bytes(static_cast<size_t>(size));
    require(engine.writePartPatch(part, 0, bytes.data(), size) == kStatusDone, "the patch was not written");
    return bytes;
}

// The layout the view writes for the part: its record, then each node refreshed from the
// patch, placed on a diagonal, every third selected, meters on alternate ports.
Chunk layoutOf(QMRenderEngine& engine, int64_t part, double zoom)
{
    Chunk layout = QMPatchFile::makeLayoutChunk(zoom, 0.25, -0.125, 0.0);
    uint64_t proxy = 0;
    QMPatchAccessorProxy* accessor = nullptr;
    // The proxy id is fetched first and then traded for the accessor. The && keeps the second call
    // from running with an id that was never filled in.
    require(engine.getPartPatchProxyId(part, 0, &proxy) == kStatusDone
                && engine.acquireAccessorProxy(proxy, &accessor) == kStatusDone,
            "no accessor of the part's patch");
    // An index without a usable id is skipped but still counts, so the position and selection of
    // later nodes depend on their index in the patch, not on how many were written.
    for (int32_t i = 0; i < accessor->getNodeCount(); ++i) {
        int64_t id = 0;
        if (accessor->getNodeIdAt(i, &id) != kStatusDone || id == 0)
            continue;
        QMNetEditUiNode node(nullptr, part, id);
        bool changed = false;
        // The node starts with no more than its part and id, so it is refreshed from the patch
        // before its port counts are read below.
        require(node.updateFromPatch(*accessor, changed), "a node did not refresh");
        // Node 0 lands at (-1.0, -0.6) and node 2 at (-0.1, 0.0), so no two nodes share a centre.
        node.setCentre(0.45 * i - 1.0, 0.3 * i - 0.6, 0.0);
        node.setSelected(i % 3 == 0);
        // Ports 0, 2, 4 and so on of kind 1 are metered, but 1, 3, 5 of kind 2. A node with a
        // single port of kind 2 thus gets no meter there.
        for (int32_t port = 0; port < node.getPortCount(1); port += 2)
            node.setPortMetered(1, port, 1);
        for (int32_t port = 1; port < node.getPortCount(2); port += 2)
            node.setPortMetered(2, port, 1);
        layout->addChild(node.writeLayoutChunk());
    }
    // Released by proxy id, and only after the loop, since every node is refreshed through the
    // accessor.
    engine.releaseAccessorProxy(proxy);
    return layout;
}

Chunk record(const char* name, bool withPicture, bool locked)
{
    QMMetaData meta;
    meta.setName(name);
    meta.setAuthor("corpus");
    meta.setDescription("A seed of the patch file reader.");
    meta.addTag(7);
    meta.stampTime();
    if (withPicture) {
        // Alpha depends on the row, 255, 215 and 175, so the picture holds both opaque and
        // translucent pixels. The largest products, 60 * 3 and 90 * 2, still fit a byte.
        juce::Image image(juce::Image::ARGB, 4, 3, true);
        for (int x = 0; x < 4; ++x)
            for (int y = 0; y < 3; ++y)
                image.setPixelAt(x, y, juce::Colour::fromRGBA(static_cast<uint8_t>(60 * x), static_cast<uint8_t>(90 * y),
                                                              120, static_cast<uint8_t>(255 - 40 * y)));
        meta.setImageChunk(writeImageToRiff(image));
    }
    if (locked)
        meta.setLockedWithPassword(true, "seed");
    return meta.packToRiff();
}

// Writes each value as four bytes, lowest first, whatever the machine's byte order: 5 becomes 5,
// 0, 0, 0. The cast to unsigned keeps the shift well defined for negative values. Nothing checks
// the number of values, which lets a caller make a chunk of the wrong length.
Chunk versioned(std::initializer_list<int32_t> values)
{
    Bytes bytes;
    for (int32_t v : values)
        for (int i = 0; i < 4; ++i)
            bytes.push_back(static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i)));
    return Chunk(new QMRiffPacker(QMPatchFile::kVersionChunkId, bytes.data(), static_cast<int32_t>(bytes.size())));
}

// A tree of the given children under a root.
Chunk tree(int32_t id, std::initializer_list<Chunk> children)
{
    // The children are handed over by pointer, and main gives the same layouts to several trees.
    // Changing one between writes could therefore alter later seeds.
    Chunk root(new QMRiffPacker(id));
    for (const Chunk& c : children)
        root->addChild(c);
    return root;
}

Chunk dataChunk(const Bytes& patch)
{
    return Chunk(new QMRiffPacker(QMPatchFile::kDataChunkId, patch.data(), static_cast<int32_t>(patch.size())));
}

// Goes up only after a seed has been packed and written, and is printed at the end of main.
int written = 0;

void write(const juce::File& folder, const char* name, const Chunk& file, bool withChecksum)
{
    const Bytes bytes = QMPatchFile::pack(file, withChecksum);
    require(!bytes.empty(), "a seed could not be packed");
    require(QMPatchFile::writeFile(folder.getChildFile(name), bytes.data(), bytes.size()), "a seed was not written");
    ++written;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_patch_file_corpus <corpus folder>\n");
        return 2;
    }
    // Resolving against the working directory lets the argument be relative; getChildFile takes an
    // absolute path as it is.
    const juce::File folder = juce::File::getCurrentWorkingDirectory().getChildFile(argv[1]);
    require(folder.createDirectory().wasOk(), "the corpus folder could not be made");

    QMRenderEngine engine;
    engine.setActive(true);
    uint64_t first = 0;
    uint64_t second = 0;
    uint64_t third = 0;
    require(engine.addPart(0, 0, false, &first) == kStatusDone && engine.addPart(0, 0, false, &second) == kStatusDone
                && engine.addPart(0, 0, false, &third) == kStatusDone,
            "parts could not be added");
    const auto simplePart = static_cast<int64_t>(first);
    const auto largePart = static_cast<int64_t>(second);

    // Operators 0, 1 and 2 form a plain chain: key input to oscillator to output, through port 0
    // throughout.
    const Bytes simple = playedPatch(engine, simplePart, {{kClassIdMidiKeyIn, -1}, {kClassIdOscillator, -1},
                                                          {kClassIdOutput, -1}},
                                     {{0, 0, 1, 0}, {1, 0, 2, 0}});
    // The routes close a loop: sum (2), biquad (3), product (5), delay (6) and back into port 1 of
    // the sum. The product also feeds the output, and the envelope (4) enters its port 1.
    const Bytes large = playedPatch(engine, largePart,
                                    {{kClassIdMidiKeyIn, -1}, {kClassIdOscillator, -1}, {kClassIdSum, 3},
                                     {kClassIdBiquad, -1}, {kClassIdAdsrEnvelope, -1}, {kClassIdProduct, 2},
                                     {kClassIdDelay, -1}, {kClassIdOutput, -1}},
                                    {{0, 0, 1, 0}, {1, 0, 2, 0}, {0, 1, 2, 2}, {2, 0, 3, 0}, {3, 0, 5, 0},
                                     {4, 0, 5, 1}, {5, 0, 7, 0}, {5, 0, 6, 0}, {6, 0, 2, 1}});
    // The layouts are taken after both loads, because their nodes come from the patches the parts
    // are playing.
    const Chunk simpleLayout = layoutOf(engine, simplePart, 1.0);
    const Chunk largeLayout = layoutOf(engine, largePart, 2.5);

    // Patch files as the view writes them.
    write(folder, "simple.qm_patch",
          QMPatchFile::build(simple.data(), static_cast<int32_t>(simple.size()), simpleLayout,
                             record("Simple", false, false)),
          true);
    write(folder, "simple_without_checksum.qm_patch",
          QMPatchFile::build(simple.data(), static_cast<int32_t>(simple.size()), simpleLayout,
                             record("Simple", false, false)),
          false);
    write(folder, "pictured.qm_patch",
          QMPatchFile::build(large.data(), static_cast<int32_t>(large.size()), largeLayout,
                             record("Pictured", true, false)),
          true);
    write(folder, "locked.qm_patch",
          QMPatchFile::build(simple.data(), static_cast<int32_t>(simple.size()), simpleLayout,
                             record("Locked", false, true)),
          true);
    // Null data with size 0 stands for a part without a patch; the layout has no nodes and the
    // record is a default one.
    write(folder, "empty_part.qm_patch",
          QMPatchFile::build(nullptr, 0, QMPatchFile::makeLayoutChunk(1.0, 0.0, 0.0, 0.0), QMMetaData().packToRiff()),
          true);

    // The bank library's forms: no version, no patch level; the record after the rest.
    const Chunk pane = tree(qmFourCC("pane"), {Chunk(new QMRiffPacker(qmFourCC("thum"), "\x01\0\0\0", 4))});
    // The data chunk sits directly under the root here, without the patch chunk that body() puts
    // around it below.
    write(folder, "bank_slot.bin", tree(QMPatchFile::kRootChunkId, {dataChunk(large), largeLayout, pane}), false);
    write(folder, "bank_rebuilt.bin",
          tree(QMPatchFile::kRootChunkId, {dataChunk(simple), simpleLayout, pane, record("Rebuilt", false, false)}),
          false);

    // Versions: refused, the oldest read, none.
    const auto body = [&] {
        // Each call builds a new patch chunk, so the version seeds differ in their version chunk
        // and not in the kind of content below it.
        return tree(QMPatchFile::kPatchChunkId, {dataChunk(simple), simpleLayout, record("Versions", false, false)});
    };
    write(folder, "version_1_0_5.qm_patch", tree(QMPatchFile::kRootChunkId, {versioned({1, 0, 5, 0}), body()}), true);
    write(folder, "version_1_1_0.qm_patch", tree(QMPatchFile::kRootChunkId, {versioned({1, 1, 0, 0}), body()}), true);
    // Two values make 8 bytes where the other versions have 16.
    write(folder, "version_short.qm_patch", tree(QMPatchFile::kRootChunkId, {versioned({1, 4}), body()}), true);
    write(folder, "no_version.qm_patch", tree(QMPatchFile::kRootChunkId, {body()}), true);

    engine.setActive(false);
    std::printf("make_patch_file_corpus: %d seeds in %s\n", written, folder.getFullPathName().toRawUTF8());
    return 0;
}
