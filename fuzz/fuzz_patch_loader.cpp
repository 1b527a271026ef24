// The voice patch loader: arbitrary bytes parsed as a chunk tree and read into a layer
// (readLayer), and the same bytes handed over as a data block (loadLayer, checksum
// verified). Every operator class of the build is registered. A layer that loads must
// compile, render a quantum with a note, and write a tree that loads into another voice
// and writes the same bytes again.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "foundation/QMDataBlock.h"
#include "foundation/QMRiffPacker.h"
#include "synth/engine/QMControlValue.h"
#include "synth/engine/QMRenderEngineAttributes.h"
#include "synth/engine/QMStatusCodes.h"
#include "synth/operators/QMOpConstantPcm.h"
#include "synth/operators/QMOpInput.h"
#include "synth/operators/QMOpMidiKeyIn.h"
#include "synth/operators/QMOpNoise.h"
#include "synth/operators/QMOpOscillator.h"
#include "synth/operators/QMOpOutput.h"
#include "synth/operators/QMOpPassThrough.h"
#include "synth/operators/QMOpProduct.h"
#include "synth/operators/QMOpSum.h"
#include "synth/operators/QMOperatorClassFactory.h"
#include "synth/operators/QMOperatorRegistry.h"
#include "synth/operators/QMOperatorTypes.h"
#include "synth/patch/QMPolyPatch.h"

using namespace quillmere;

namespace {

// Both the length of each sample buffer in playAndWriteBack and the frame count passed to render.
// The two must stay equal, because render receives bare pointers.
constexpr int32_t kFrames = 256;

// Works in every build, unlike assert, and ends the process on a broken condition, so the code
// after a call may rely on what was checked.
void check(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "fuzz_patch_loader: %s\n", what);
        std::abort();
    }
}

// An id that already has a prototype keeps it, so a class listed in the registry's own table is
// not registered a second time.
template <class T>
void registerIfMissing(QMRenderEngineAttributes& attributes, int32_t classId)
{
    if (attributes.findPrototype(classId) == nullptr)
        attributes.registerOperatorFactory(classId, new QMOperatorClassFactory<T>);
}

// The engine's registration, completed by the classes built so far that its table may
// not list yet.
QMRenderEngineAttributes& engine()
{
    // Built on the first call and never deleted, so the operator classes outlive every voice that
    // points at them.
    static QMRenderEngineAttributes* attributes = [] {
        auto* made = new QMRenderEngineAttributes;
        registerAllOperatorFactories(*made);
        registerIfMissing<QMOpOutput>(*made, kClassIdOutput);
        registerIfMissing<QMOpOscillator>(*made, kClassIdOscillator);
        registerIfMissing<QMOpConstantPcm>(*made, kClassIdConstantPcm);
        registerIfMissing<QMOpSum>(*made, kClassIdSum);
        registerIfMissing<QMOpProduct>(*made, kClassIdProduct);
        registerIfMissing<QMOpMidiKeyIn>(*made, kClassIdMidiKeyIn);
        registerIfMissing<QMOpPassThrough>(*made, kClassIdPassThrough);
        registerIfMissing<QMOpInput>(*made, kClassIdInput);
        registerIfMissing<QMOpNoise>(*made, kClassIdNoise);
        return made;
    }();
    return *attributes;
}

// The part's controls, shared by every voice of the run.
struct Controls {
    // The list holds pointers into the values array of this same object, so a copied or moved
    // Controls would still refer to the old one. It is therefore created once on the heap and
    // shared by reference.
    Controls()
    {
        pitch.writeValue(0.5);
        pitch.flush();
        for (QMControlValue& value : values) {
            value.writeValue(0.75);
            value.flush();
            parameters.add(&value);
        }
    }
    QMControlValue pitch;
    QMControlValue values[16];
    QMVector<QMControlValue*> parameters;
};

Controls& controls()
{
    static Controls* made = new Controls;
    return *made;
}

// The caller owns the returned voice and must delete it. Its attributes and controls are shared
// with the other voices and stay behind.
QMPolyPatch* makeVoice()
{
    auto* voice = new QMPolyPatch(&engine());
    voice->setPitchControl(&controls().pitch);
    voice->setParameterControls(&controls().parameters);
    voice->setActive(true);
    return voice;
}

std::vector<uint8_t> pack(const QMSmartPtr<QMRiffPacker>& tree)
{
    std::vector<uint8_t> bytes(static_cast<size_t>(tree->getPackedSize()));
    check(tree->writeToBuffer(bytes.data(), true), "a written patch does not pack");
    return bytes;
}

// Expects a layer that has just loaded with kStatusDone. It is played first and written
// afterwards, so the bytes compared are those of a patch that has already rendered.
void playAndWriteBack(QMPolyPatch& voice, int32_t layer)
{
    voice.compile(layer, voice.outputNodeIndex(layer, false));
    voice.prepareLayer(layer);
    voice.activateLayer(layer, 0, true);
    voice.noteOn(70, 0.8);

    std::vector<double> input(kFrames, 0.25);
    // Both input channels read the same constant buffer, while each output channel has its own.
    double* inputs[2] = {input.data(), input.data()};
    std::vector<double> left(kFrames, 0.0);
    std::vector<double> right(kFrames, 0.0);
    double* outputs[2] = {left.data(), right.data()};
    voice.render(2, inputs, 2, outputs, kFrames, 0);
    // The note is held for the first 256 frames and released for the next 256, so both states of
    // the voice are rendered.
    voice.release();
    voice.render(2, inputs, 2, outputs, kFrames, 0);
    (void)voice.isFinished();

    const QMSmartPtr<QMRiffPacker> written = voice.writeLayer(layer);
    // A patch without operators can load too. It must write a null tree, and the return keeps that
    // null from reaching pack, which dereferences it.
    if (!voice.hasNodes(layer)) {
        check(written.isNull(), "an empty layer wrote a tree");
        return;
    }
    check(!written.isNull(), "a loaded layer wrote nothing");
    const std::vector<uint8_t> bytes = pack(written);

    // The copy always goes into layer 0 of a new voice, even when the source was layer 1, so the
    // bytes must not depend on the layer index.
    QMPolyPatch* other = makeVoice();
    QMSmartPtr<QMObject> block(new QMDataBlock(bytes.data(), static_cast<int32_t>(bytes.size())));
    check(other->loadLayer(block, 0) == kStatusDone, "a written patch does not load");
    // The counts are compared before the bytes, so a lost operator or route is reported as such
    // and not just as differing bytes.
    check(other->getNodeCount(0) == voice.getNodeCount(layer), "reloaded node count differs");
    check(other->getRouteCount(0) == voice.getRouteCount(layer), "reloaded route count differs");
    check(pack(other->writeLayer(0)) == bytes, "rewritten patch bytes differ");
    delete other;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The limit of 1048576 bytes also keeps the size casts to int32_t below in range.
    if (size > (1u << 20))
        return 0;
    // A private copy of exactly size bytes, so any read past the end is caught.
    std::vector<uint8_t> bytes(data, data + size);
    // A new voice for each input, so no layer carries over from the previous one. It takes the
    // parsed tree in layer 0 and the data block in layer 1.
    QMPolyPatch* voice = makeVoice();

    QMSmartPtr<QMRiffPacker> tree(new QMRiffPacker(bytes.data(), static_cast<int32_t>(size), false));
    if (tree->isValid()) {
        const int32_t status = voice->readLayer(tree, 0);
        check(status == kStatusDone || status == kStatusBadData, "readLayer answered something else");
        if (status == kStatusDone)
            playAndWriteBack(*voice, 0);
        else
            check(!voice->hasNodes(0), "a failed read left operators behind");
    }

    // Runs even when the bytes did not parse as a tree above, so loadLayer has to turn malformed
    // input into kStatusBadData by itself.
    QMSmartPtr<QMObject> block(new QMDataBlock(bytes.data(), static_cast<int32_t>(size)));
    const int32_t status = voice->loadLayer(block, 1);
    check(status == kStatusDone || status == kStatusBadData, "loadLayer answered something else");
    if (status == kStatusDone)
        playAndWriteBack(*voice, 1);

    delete voice;
    return 0;
}
