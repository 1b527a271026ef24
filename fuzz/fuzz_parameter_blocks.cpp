// Operator parameter blocks through the render engine facade: setOperatorParameterData and
// setOperatorParameterCurve with arbitrary counts and values, applied by the worker thread
// to a part that plays a patch holding one operator of every class (all of them summed
// through a signal shaper into the output). The input is a list of commands:
//   byte  node (its index in the patch; 0xFF names no node)
//   byte  parameter index (signed)
//   byte  bit 0: curve (else data); bit 1: a negative count
//   byte  count asked for (cut to the values that follow)
//   then  that many values (data) or (x, y) pairs (curve) as little-endian doubles.
// Every call answers done, or bad argument for a negative count; the blocks rendered
// meanwhile are finite; and the patch the part then plays writes bytes that load into a
// second (bypassed) part and write the very same bytes there. Each input starts from the
// patch as it was loaded: the shaper's curve (the one parameter a block changes) is set
// back first.
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/FuzzEngine.h"
#include "fuzz/FuzzSupport.h"
#include "synth/operators/QMOpSignalShaper.h"
#include "synth/operators/QMOperatorTypes.h"
#include "synth/patch/QMPolyPatch.h"

using namespace quillmere;

namespace {

const fuzz::Checks check{"fuzz_parameter_blocks", "patch"};

constexpr int kMaxCommands = 16;
constexpr int kNoNode = 0xFF;

// One operator of every registered class, each into an input of a sum, the sum through a
// signal shaper into the output, and the key into every operator's first input.
std::vector<uint8_t> makeEveryClass(QMRenderEngine& engine)
{
    QMPolyPatch voice(&engine.getAttributes());
    std::vector<int64_t> sources;
    for (int32_t classId = kClassIdBase + 1; classId < kClassIdNoOperator; ++classId) {
        if (classId == kClassIdOutput || classId == kClassIdSum || classId == kClassIdSignalShaper
            || engine.getAttributes().findPrototype(classId) == nullptr)
            continue;
        const int64_t id = voice.addOperator(0, classId, QMSmartPtr<QMDataBlock>());
        if (id != 0)
            sources.push_back(id);
    }
    const int64_t key = voice.addOperator(0, kClassIdMidiKeyIn, QMSmartPtr<QMDataBlock>());
    const int64_t sum = voice.addOperator(0, kClassIdSum, QMSmartPtr<QMDataBlock>());
    const int64_t shaper = voice.addOperator(0, kClassIdSignalShaper, QMSmartPtr<QMDataBlock>());
    const int64_t output = voice.addOperator(0, kClassIdOutput, QMSmartPtr<QMDataBlock>());
    voice.setOperatorInputCount(0, sum, static_cast<int32_t>(sources.size()));
    for (size_t i = 0; i < sources.size(); ++i) {
        voice.connect(0, key, 0, sources[i], 0);
        voice.connect(0, sources[i], 0, sum, static_cast<int32_t>(i));
    }
    voice.connect(0, sum, 0, shaper, 0);
    voice.connect(0, shaper, 0, output, 0);
    return check.packed(voice.writeLayer(0), true);
}

struct Rig {
    Rig() : engine("fuzz_parameter_blocks"), everyClass(makeEveryClass(engine.engine))
    {
        QMRenderEngine& e = engine.engine;
        playing = engine.addPart();
        second = engine.addPart();
        engine.check(e.setPartBypassed(second, true) == kStatusDone, "setPartBypassed refused");
        engine.check(engine.loadPatch(playing, everyClass.data(), static_cast<int32_t>(everyClass.size())) == kStatusDone,
                     "the patch of every class does not load");
        engine.check(e.playPart(playing) == kStatusQueued, "playPart refused");
        engine.check(e.noteOnAllParts(64, 0.9) == kStatusDone, "noteOnAllParts refused");
        nodes = engine.nodeIds(playing);
        engine.check(!nodes.empty(), "the patch of every class has no nodes");
        // The shaper stands second to last, before the output (see makeEveryClass).
        shaper = static_cast<int32_t>(nodes.size()) - 2;
        const QMOpSignalShaper fresh(&e.getAttributes());
        const double* points = nullptr;
        const int32_t pairs = fresh.getBreakpointParameter(0, &points);
        if (pairs > 0 && points != nullptr)
            defaultCurve.assign(points, points + 2 * pairs);
        engine.check(shaper >= 0 && !defaultCurve.empty(), "no default curve");
        resetCurve();
        loaded = engine.writePatch(playing);
        engine.check(loaded == engine.writePatch(playing), "the loaded patch does not write stable bytes");
    }

    // A curve sets only the pairs it has; the others keep what they held and are written
    // with the patch. So every pair is cleared first, then the default curve is set.
    void resetCurve()
    {
        const std::vector<double> cleared(2 * QMOpSignalShaper::kMaxPairs, 0.0);
        const std::vector<double>* curves[] = {&cleared, &defaultCurve};
        for (const std::vector<double>* curve : curves)
            engine.check(engine.engine.setOperatorParameterCurve(playing, nodes[static_cast<size_t>(shaper)], nullptr,
                                                                 0, static_cast<int32_t>(curve->size() / 2),
                                                                 curve->data())
                             == kStatusDone,
                         "a curve to set back was not taken");
        engine.waitForWorker();
    }

    fuzz::EngineRig engine;
    std::vector<uint8_t> everyClass;
    std::vector<uint8_t> loaded; // what the part writes with the default curve
    std::vector<int64_t> nodes;
    std::vector<double> defaultCurve;
    int32_t shaper = -1;
    int64_t playing = 0;
    int64_t second = 0;
};

Rig& rig()
{
    static Rig* instance = new Rig;
    return *instance;
}

class Reader {
public:
    Reader(const uint8_t* bytes, size_t length) : data(bytes), size(length) {}
    bool empty() const { return position >= size; }
    uint8_t byte() { return position < size ? data[position++] : 0; }
    // Up to count doubles, as many as the input still holds.
    std::vector<double> doubles(size_t count)
    {
        const size_t available = (size - std::min(size, position)) / sizeof(double);
        std::vector<double> values(std::min(count, available));
        if (!values.empty())
            std::memcpy(values.data(), data + position, values.size() * sizeof(double));
        position += values.size() * sizeof(double);
        return values;
    }

private:
    const uint8_t* data;
    size_t size;
    size_t position = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 4096)
        return 0;
    Rig& r = rig();
    fuzz::EngineRig& e = r.engine;
    QMRenderEngine& engine = e.engine;
    r.resetCurve();
    check(e.writePatch(r.playing) == r.loaded, "the curve was not set back");
    const std::vector<int64_t>& nodes = r.nodes;

    Reader in(data, size);
    for (int command = 0; command < kMaxCommands && !in.empty(); ++command) {
        const int node = in.byte();
        const int64_t nodeId = node == kNoNode ? 0 : nodes[static_cast<size_t>(node) % nodes.size()];
        const int32_t parameter = static_cast<int8_t>(in.byte());
        const uint8_t kind = in.byte();
        const bool curve = (kind & 1) != 0;
        const size_t asked = in.byte();
        const std::vector<double> values = in.doubles(curve ? 2 * asked : asked);
        int32_t count = static_cast<int32_t>(curve ? values.size() / 2 : values.size());
        if ((kind & 2) != 0)
            count = -1 - count;
        // An empty block still needs an array; the facade reads none of it.
        const double* array = values.empty() ? reinterpret_cast<const double*>(&command) : values.data();
        const int32_t answer = curve ? engine.setOperatorParameterCurve(r.playing, nodeId, nullptr, parameter, count, array)
                                     : engine.setOperatorParameterData(r.playing, nodeId, nullptr, parameter, count, array);
        if (count < 0)
            check(answer == kStatusBadArgument, "a negative count was not refused");
        else
            check(answer == kStatusDone, "a block for a playing part was not taken");
        e.renderBlock();
    }
    e.waitForWorker();
    e.renderBlock();
    e.renderBlock();

    const std::vector<uint8_t> written = e.writePatch(r.playing);
    check(!written.empty(), "the changed patch wrote nothing");
    check(e.loadPatch(r.second, written.data(), static_cast<int32_t>(written.size())) == kStatusDone,
          "the changed patch does not load");
    e.renderBlock();
    check(e.writePatch(r.second) == written, "written, loaded and written again differs");
    return 0;
}
