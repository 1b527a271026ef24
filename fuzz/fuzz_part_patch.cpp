// The render engine's patch load through its facade (loadPartPatch, completed by the worker
// thread). Each input is handed over as it stands and, when it parses as a chunk tree,
// written again with its checksum, so that the load gets past the checksum it verifies.
// It goes first to a bypassed part that holds a patch (a bypassed part switches at once):
// a refused load keeps that patch, byte for byte; one that loads writes a patch that loads
// into another part and writes the very same bytes there. A patch that loads is then
// loaded into a part that plays a note, cross-fading from the patch it played, and must
// give the same operators and routes there too. Every block rendered meanwhile must be finite.
#include <cstdint>
#include <vector>

#include "foundation/QMRiffPacker.h"
#include "fuzz/FuzzEngine.h"
#include "fuzz/FuzzSupport.h"
#include "synth/operators/QMOperatorTypes.h"
#include "synth/patch/QMPolyPatch.h"

using namespace quillmere;

namespace {

const fuzz::Checks check{"fuzz_part_patch", "patch"};

// Key in -> oscillator -> output: what the part plays before each load.
std::vector<uint8_t> makeTone(QMRenderEngine& engine)
{
    QMPolyPatch voice(&engine.getAttributes());
    const int64_t key = voice.addOperator(0, kClassIdMidiKeyIn, QMSmartPtr<QMDataBlock>());
    const int64_t oscillator = voice.addOperator(0, kClassIdOscillator, QMSmartPtr<QMDataBlock>());
    const int64_t output = voice.addOperator(0, kClassIdOutput, QMSmartPtr<QMDataBlock>());
    voice.connect(0, key, 0, oscillator, 0);
    voice.connect(0, oscillator, 0, output, 0);
    return check.packed(voice.writeLayer(0), true);
}

struct Rig {
    Rig() : engine("fuzz_part_patch"), tone(makeTone(engine.engine))
    {
        QMRenderEngine& e = engine.engine;
        quiet = engine.addPart();
        second = engine.addPart();
        playing = engine.addPart();
        engine.check(e.setPartBypassed(quiet, true) == kStatusDone && e.setPartBypassed(second, true) == kStatusDone,
                     "setPartBypassed refused");
        engine.check(engine.loadPatch(quiet, tone.data(), static_cast<int32_t>(tone.size())) == kStatusDone,
                     "the tone does not load");
        engine.check(engine.loadPatch(playing, tone.data(), static_cast<int32_t>(tone.size())) == kStatusDone,
                     "the tone does not load");
        toneWritten = engine.writePatch(quiet);
        engine.check(e.playPart(playing) == kStatusQueued, "playPart refused");
        engine.check(e.noteOnAllParts(70, 0.8) == kStatusDone, "noteOnAllParts refused");
    }
    fuzz::EngineRig engine;
    std::vector<uint8_t> tone;
    std::vector<uint8_t> toneWritten;
    int64_t quiet = 0;
    int64_t second = 0;
    int64_t playing = 0;
};

Rig& rig()
{
    static Rig* instance = new Rig;
    return *instance;
}

void load(const std::vector<uint8_t>& bytes)
{
    Rig& r = rig();
    fuzz::EngineRig& e = r.engine;
    check(e.writePatch(r.quiet) == r.toneWritten, "the bypassed part does not hold the tone");

    const auto length = static_cast<int32_t>(bytes.size());
    const int32_t answer = e.loadPatch(r.quiet, bytes.data(), length);
    if (answer != kStatusDone) {
        check(answer != kStatusQueued, "a load answered queued");
        check(e.writePatch(r.quiet) == r.toneWritten, "a refused load changed the part's patch");
        return;
    }
    const std::vector<uint8_t> written = e.writePatch(r.quiet);
    // A patch without operators leaves the layer empty.
    if (!written.empty()) {
        check(e.loadPatch(r.second, written.data(), static_cast<int32_t>(written.size())) == kStatusDone,
              "a written patch does not load");
        check(e.writePatch(r.second) == written, "written, loaded and written again differs");
    }

    check(e.loadPatch(r.playing, bytes.data(), length) == kStatusDone, "a playing part refused what another took");
    // Operators whose stored ids are missing or repeated get fresh ids in every load, so
    // the two parts compare by their operators and routes.
    check(e.layerShape(r.playing) == e.layerShape(r.quiet), "a playing part loaded another patch");
    for (int i = 0; i < 4; ++i)
        e.renderBlock();

    check(e.loadPatch(r.quiet, r.tone.data(), static_cast<int32_t>(r.tone.size())) == kStatusDone,
          "the tone does not load again");
    check(e.loadPatch(r.playing, r.tone.data(), static_cast<int32_t>(r.tone.size())) == kStatusDone,
          "the tone does not load again");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0 || size > (1u << 16))
        return 0;
    load(std::vector<uint8_t>(data, data + size));
    fuzz::feedTree(data, size, [](const QMSmartPtr<QMRiffPacker>& tree) { load(check.packed(tree, true)); });
    return 0;
}
