#pragma once
// What the voice and engine benchmarks share: the operator classes their voices use,
// registered with an engine's attributes; voice layers built from a table of operators and
// routes; and the typical B2 voice.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "bench/support/BlockBench.h"
#include "foundation/QMNetNode.h"
#include "foundation/QMRiffPacker.h"
#include "foundation/QMSmartPtr.h"
#include "synth/engine/QMRenderEngineAttributes.h"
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

namespace quillmere {
namespace bench {

template <class T>
void registerIfMissing(QMRenderEngineAttributes& attributes, int32_t classId)
{
    if (attributes.findPrototype(classId) == nullptr)
        attributes.registerOperatorFactory(classId, new QMOperatorClassFactory<T>);
}

// Every operator class, and for certain the ones the benchmark voices are made of.
inline void registerVoiceOperators(QMRenderEngineAttributes& attributes)
{
    registerAllOperatorFactories(attributes);
    registerIfMissing<QMOpOutput>(attributes, kClassIdOutput);
    registerIfMissing<QMOpOscillator>(attributes, kClassIdOscillator);
    registerIfMissing<QMOpConstantPcm>(attributes, kClassIdConstantPcm);
    registerIfMissing<QMOpSum>(attributes, kClassIdSum);
    registerIfMissing<QMOpProduct>(attributes, kClassIdProduct);
    registerIfMissing<QMOpMidiKeyIn>(attributes, kClassIdMidiKeyIn);
    registerIfMissing<QMOpPassThrough>(attributes, kClassIdPassThrough);
    registerIfMissing<QMOpInput>(attributes, kClassIdInput);
    registerIfMissing<QMOpNoise>(attributes, kClassIdNoise);
}

struct Op {
    int32_t classId;
    int32_t inputs = -1; // -1 keeps the class's input count
};

// From output fromPort of operator from to input toPort of operator to (indices into the
// layer's operator table).
struct Route {
    int32_t from;
    int32_t fromPort;
    int32_t to;
    int32_t toPort;
    double weight = 1.0; // of the destination input
};

// Adds the operators to one layer of the voice, then connects them; the layer is neither
// compiled nor activated.
inline void addOperators(QMPolyPatch& voice, int32_t layer, const std::vector<Op>& ops,
                         const std::vector<Route>& routes)
{
    std::vector<int64_t> ids;
    for (const Op& op : ops) {
        ids.push_back(voice.addOperator(layer, op.classId, QMSmartPtr<QMDataBlock>()));
        if (op.inputs >= 0)
            voice.setOperatorInputCount(layer, ids.back(), op.inputs);
    }
    for (const Route& route : routes) {
        voice.connect(layer, ids[static_cast<size_t>(route.from)], route.fromPort, ids[static_cast<size_t>(route.to)],
                      route.toPort);
        voice.getNode(layer, route.to)->setInputWeight(route.toPort, route.weight);
    }
}

// The typical voice of 8 operators: key in, two detuned oscillators and noise summed, scaled
// by the velocity, into an output with one pan group whose position a constant sets.
inline const std::vector<Op> kVoiceB2Ops = {{kClassIdMidiKeyIn},   // 0
                                            {kClassIdOscillator},  // 1
                                            {kClassIdOscillator},  // 2
                                            {kClassIdNoise},       // 3
                                            {kClassIdConstantPcm}, // 4
                                            {kClassIdSum, 3},      // 5
                                            {kClassIdProduct, 2},  // 6
                                            {kClassIdOutput}};     // 7
inline const std::vector<Route> kVoiceB2Routes = {{0, 0, 1, 0},      {0, 0, 2, 0, 1.005}, {1, 0, 5, 0},
                                                  {2, 0, 5, 1},      {3, 0, 5, 2, 0.05},  {5, 0, 6, 0, 0.3},
                                                  {0, 1, 6, 1},      {6, 0, 7, 0, 0.5},   {6, 0, 7, 1, 0.5},
                                                  {4, 0, 7, 2, 0.5}};

// The B2 voice as a stored patch layer.
inline QMSmartPtr<QMRiffPacker> makeVoiceB2(QMRenderEngineAttributes& attributes)
{
    QMPolyPatch voice(&attributes);
    addOperators(voice, 0, kVoiceB2Ops, kVoiceB2Routes);
    return voice.writeLayer(0);
}

} // namespace bench
} // namespace quillmere
