#pragma once
// Shared set-up of the voice patch tests: an engine attribute record with every available
// operator class registered, the part's control values, voices built from a compact
// description of operators and routes, and block rendering into plain vectors.

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <vector>

#include "foundation/QMEventHandler.h"
#include "foundation/QMNetworkInfo.h"
#include "foundation/QMNodeExecDesc.h"
#include "foundation/QMRiffPacker.h"
#include "synth/engine/QMControlValue.h"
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

namespace velmora_patch_test {

using namespace quillmere;

constexpr int32_t kFrames = 256;
constexpr double kSampleRate = 44100.0;

// The engine's own registration, completed by the classes this subsystem has built so far
// when the engine's table does not list them yet.
inline void registerAvailableOperators(QMRenderEngineAttributes& attributes)
{
    registerAllOperatorFactories(attributes);
    struct Row {
        int32_t classId;
        QMVirtualOperatorFactory* (*make)();
    };
    static const Row rows[] = {
        {kClassIdOutput, [] { return static_cast<QMVirtualOperatorFactory*>(new QMOperatorClassFactory<QMOpOutput>); }},
        {kClassIdOscillator,
         [] { return static_cast<QMVirtualOperatorFactory*>(new QMOperatorClassFactory<QMOpOscillator>); }},
        {kClassIdConstantPcm,
         [] { return static_cast<QMVirtualOperatorFactory*>(new QMOperatorClassFactory<QMOpConstantPcm>); }},
        {kClassIdSum, [] { return static_cast<QMVirtualOperatorFactory*>(new QMOperatorClassFactory<QMOpSum>); }},
        {kClassIdProduct,
         [] { return static_cast<QMVirtualOperatorFactory*>(new QMOperatorClassFactory<QMOpProduct>); }},
        {kClassIdMidiKeyIn,
         [] { return static_cast<QMVirtualOperatorFactory*>(new QMOperatorClassFactory<QMOpMidiKeyIn>); }},
        {kClassIdPassThrough,
         [] { return static_cast<QMVirtualOperatorFactory*>(new QMOperatorClassFactory<QMOpPassThrough>); }},
        {kClassIdInput, [] { return static_cast<QMVirtualOperatorFactory*>(new QMOperatorClassFactory<QMOpInput>); }},
        {kClassIdNoise, [] { return static_cast<QMVirtualOperatorFactory*>(new QMOperatorClassFactory<QMOpNoise>); }},
    };
    for (const Row& row : rows)
        if (attributes.findPrototype(row.classId) == nullptr)
            attributes.registerOperatorFactory(row.classId, row.make());
}

// One operator of a layer description: its class and, optionally, weights of its inputs.
struct OpSpec {
    int32_t classId;
    int32_t inputCount = -1; // -1 keeps the class's count
};

// One route of a layer description, by positions in the operator list.
struct RouteSpec {
    int32_t from;
    int32_t fromPort;
    int32_t to;
    int32_t toPort;
};

// The control values a part hands its voices: pitch (0.5 leaves the pitch unbent), 16
// patch parameters and 4 layer fades.
class PartControls {
public:
    PartControls()
    {
        pitch.writeValue(0.5);
        pitch.flush();
        for (QMControlValue& value : parameterValues) {
            value.writeValue(1.0);
            value.flush();
        }
        for (QMControlValue& value : parameterValues)
            parameters.add(&value);
        for (QMControlValue& value : fadeValues)
            fades.add(&value);
    }
    PartControls(const PartControls&) = delete;
    PartControls& operator=(const PartControls&) = delete;

    void setParameter(int32_t index, double value)
    {
        parameterValues[index].writeValue(value);
        parameterValues[index].flush();
    }

    void attach(QMPolyPatch& voice)
    {
        voice.setPitchControl(&pitch);
        voice.setParameterControls(&parameters);
        voice.setLayerFadeControls(&fades);
    }

    QMControlValue pitch;
    QMControlValue parameterValues[16];
    QMControlValue fadeValues[4];
    QMVector<QMControlValue*> parameters;
    QMVector<QMControlValue*> fades;
};

// A registry and the controls of one part, and helpers to build, prepare and render voices.
class PatchRig {
public:
    PatchRig() { registerAvailableOperators(attributes); }
    PatchRig(const PatchRig&) = delete;
    PatchRig& operator=(const PatchRig&) = delete;

    // A voice with the part's controls, switched on.
    std::unique_ptr<QMPolyPatch> makeVoice()
    {
        std::unique_ptr<QMPolyPatch> voice(new QMPolyPatch(&attributes));
        controls.attach(*voice);
        voice->setActive(true);
        return voice;
    }

    // Appends the operators through addOperator and wires the routes through connect;
    // answers the node ids in description order.
    static std::vector<int64_t> build(QMPolyPatch& voice, int32_t layer, std::initializer_list<OpSpec> ops,
                                      std::initializer_list<RouteSpec> routes)
    {
        std::vector<int64_t> ids;
        for (const OpSpec& op : ops) {
            const int64_t id = voice.addOperator(layer, op.classId, QMSmartPtr<QMDataBlock>());
            if (op.inputCount >= 0)
                voice.setOperatorInputCount(layer, id, op.inputCount);
            ids.push_back(id);
        }
        for (const RouteSpec& route : routes)
            voice.connect(layer, ids[static_cast<size_t>(route.from)], route.fromPort,
                          ids[static_cast<size_t>(route.to)], route.toPort);
        return ids;
    }

    // What the part renderer does after a load or edit: compile from the output operator,
    // prepare, and switch the layer on.
    static void prepare(QMPolyPatch& voice, int32_t layer)
    {
        voice.compile(layer, voice.outputNodeIndex(layer, false));
        voice.prepareLayer(layer);
        voice.activateLayer(layer, 0, true);
    }

    // A stored layer of a MIDI key driving one oscillator, or two summed, into the output.
    static QMSmartPtr<QMRiffPacker> oscillatorLayer(QMRenderEngineAttributes& attributes, int32_t oscillators)
    {
        QMPolyPatch voice(&attributes);
        if (oscillators == 1)
            build(voice, 0, {{kClassIdMidiKeyIn}, {kClassIdOscillator}, {kClassIdOutput}},
                  {{0, 0, 1, 0}, {1, 0, 2, 0}});
        else
            build(voice, 0,
                  {{kClassIdMidiKeyIn}, {kClassIdOscillator}, {kClassIdOscillator}, {kClassIdSum, 2}, {kClassIdOutput}},
                  {{0, 0, 1, 0}, {0, 0, 2, 0}, {1, 0, 3, 0}, {2, 0, 3, 1}, {3, 0, 4, 0}});
        return voice.writeLayer(0);
    }

    QMRenderEngineAttributes attributes;
    PartControls controls;
};

// The engine's root as the parts see it: thread messages wait until runWorker, as they wait
// for the engine's worker thread; wakeUps counts the calls that would have woken it.
class WorkerRoot : public QMEventHandler {
public:
    WorkerRoot() : QMEventHandler(nullptr) {}
    void reset() override {}
    void handleThreadMessage(int32_t) override {}
    void processThreadMessages(QMThreadCategory) override { wakeUps.fetch_add(1, std::memory_order_relaxed); }
    void runWorker() { runThreadMessages(kThreadCategoryWorker); }

    std::atomic<int> wakeUps{0};
};

// Renders blocks of one voice into zeroed output channels and keeps channel 0 (and 1).
class BlockRenderer {
public:
    explicit BlockRenderer(int32_t channelCount = 2)
        : channels(static_cast<size_t>(channelCount), std::vector<double>(kFrames, 0.0))
    {
        for (std::vector<double>& channel : channels)
            pointers.push_back(channel.data());
    }

    // One block; answers channel 0 of it.
    const std::vector<double>& renderBlock(QMPolyPatch& voice, int32_t frames = kFrames)
    {
        for (std::vector<double>& channel : channels)
            std::fill(channel.begin(), channel.end(), 0.0);
        voice.render(0, nullptr, static_cast<int32_t>(pointers.size()), pointers.data(), frames, 0);
        return channels[0];
    }

    // count blocks of channel 0, one after the other.
    std::vector<double> render(QMPolyPatch& voice, int32_t count)
    {
        std::vector<double> all;
        for (int32_t b = 0; b < count; ++b) {
            const std::vector<double>& block = renderBlock(voice);
            all.insert(all.end(), block.begin(), block.end());
        }
        return all;
    }

    const std::vector<double>& channel(int32_t c) const { return channels[static_cast<size_t>(c)]; }

private:
    std::vector<std::vector<double>> channels;
    std::vector<double*> pointers;
};

// The frequency of a periodic signal from its rising zero crossings (linearly
// interpolated), over the whole signal.
inline double measureFrequency(const std::vector<double>& signal, double sampleRate)
{
    double first = -1.0;
    double last = -1.0;
    int32_t crossings = 0;
    for (size_t i = 1; i < signal.size(); ++i) {
        if (signal[i - 1] < 0.0 && signal[i] >= 0.0) {
            const double t = static_cast<double>(i - 1) + signal[i - 1] / (signal[i - 1] - signal[i]);
            if (first < 0.0)
                first = t;
            last = t;
            ++crossings;
        }
    }
    if (crossings < 2)
        return 0.0;
    return (crossings - 1) * sampleRate / (last - first);
}

// The slot buffer that output port `port` of node `node` writes in buffer set `set`
// (0 = A, 1 = B), found through the layer's compiled order.
inline const double* portBuffer(const QMPolyPatch& voice, int32_t layer, int32_t node, int32_t port, int32_t set)
{
    QMSmartPtr<QMNetworkInfo> info = voice.getNetworkInfo(layer);
    if (!info)
        return nullptr;
    for (int32_t i = 0; i < info->getExecDescCount(); ++i) {
        const QMNodeExecDesc* desc = info->getExecDesc(i);
        if (desc->getNodeIndex() == node) {
            const int32_t slot = desc->getOutputSlots().itemAt(port);
            if (slot < 0)
                return nullptr;
            return voice.getLayerBuffer(layer) + slot * QMPolyPatch::kSlotDoubles + set * kFrames;
        }
    }
    return nullptr;
}

} // namespace velmora_patch_test
