#pragma once
// Shared set-up of the renderer manager tests: an engine's attributes with the available
// operators, its event manager with the audio and worker queues, its control table, and a
// renderer manager registered as the engine registers it; the test patches as chunk trees
// and as stored bytes; helpers that post events as the engine's posters do and deliver them
// as the audio and worker threads do.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "../patch/PatchRig.h"
#include "foundation/QMDataBlock.h"
#include "foundation/QMEvent.h"
#include "foundation/QMEventManager.h"
#include "foundation/QMLocker.h"
#include "foundation/QMRiffPacker.h"
#include "synth/engine/QMControlManager.h"
#include "synth/engine/QMRenderEngineAttributes.h"
#include "synth/engine/QMRendererManager.h"
#include "synth/engine/QMStatusCodes.h"
#include "synth/patch/QMPolyPatch.h"

namespace velmora_engine_test {

using namespace quillmere;

constexpr int32_t kFrames = 256;
// 16 parts x (3 + 16 parameters + 4 layer fades) control values, and some to spare.
constexpr int32_t kControlTableSize = 400;

// A manager whose preset-section reader is a probe: it records the call, optionally makes a
// part, and answers what the test asks for.
class ProbeManager : public QMRendererManager {
public:
    using QMRendererManager::QMRendererManager;

    int32_t loadFullPresetRiff(QMSmartPtr<QMRiffPacker> section) override
    {
        ++sectionLoads;
        partsWhenLoaded = partCount();
        lastSection = section;
        if (createOnLoad)
            createPart(2, true, 0, false);
        return sectionAnswer;
    }

    int sectionLoads = 0;
    int partsWhenLoaded = -1;
    QMSmartPtr<QMRiffPacker> lastSection;
    bool createOnLoad = false;
    int32_t sectionAnswer = kStatusDone;
};

// What completion functions were called with.
struct CompletionLog {
    struct Call {
        int64_t partId;
        int64_t value;
        int answer;
    };
    std::vector<Call> calls;

    static void record(void* context, int64_t partId, int64_t value, int answer)
    {
        static_cast<CompletionLog*>(context)->calls.push_back({partId, value, answer});
    }
};

class EngineRig {
public:
    EngineRig()
    {
        velmora_patch_test::registerAvailableOperators(attributes);
        attributes.setOutputChannelCount(2);
        attributes.setInputChannelCount(2);
        events.addQueue(kThreadCategoryAudio);
        events.addQueue(kThreadCategoryWorker);
        events.setActive(true);
        controls.resize(kControlTableSize);
        manager.reset(new ProbeManager(&events, &attributes, &controls));
        events.addHandler(&controls);
        events.addHandler(manager.get());
        manager->setActive(true);
        manager->setRunning(true);

        tone = makeTree({{kClassIdMidiKeyIn}, {kClassIdOscillator}, {kClassIdOutput}}, {{0, 0, 1, 0}, {1, 0, 2, 0}},
                        2, 0.3);
        otherTone = makeTree({{kClassIdMidiKeyIn},
                              {kClassIdOscillator},
                              {kClassIdOscillator},
                              {kClassIdSum, 2},
                              {kClassIdOutput}},
                             {{0, 0, 1, 0}, {0, 0, 2, 0}, {1, 0, 3, 0}, {2, 0, 3, 1}, {3, 0, 4, 0}}, 4, 0.3);
        // The engine's audio input channel 0 straight to the output.
        throughInput = makeTree({{kClassIdInput}, {kClassIdOutput}}, {{0, 0, 1, 0}}, 1, 0.5);
        // A constant (node 2) summed into the tone: its value is a real parameter.
        withConstant = makeTree({{kClassIdMidiKeyIn},
                                 {kClassIdOscillator},
                                 {kClassIdConstantPcm},
                                 {kClassIdSum, 2},
                                 {kClassIdOutput}},
                                {{0, 0, 1, 0}, {1, 0, 3, 0}, {2, 0, 3, 1}, {3, 0, 4, 0}}, 4, 0.3);
        for (int32_t c = 0; c < 2; ++c) {
            channels[c].assign(kFrames, 0.0);
            outputs[c] = channels[c].data();
            inputChannels[c].assign(kFrames, 0.0);
            inputs[c] = inputChannels[c].data();
        }
    }

    ~EngineRig()
    {
        // As the engine goes down: no more events, then the parts, then the managers.
        events.setActive(false);
        manager->setActive(false);
        manager.reset();
    }

    EngineRig(const EngineRig&) = delete;
    EngineRig& operator=(const EngineRig&) = delete;

    QMSmartPtr<QMRiffPacker> makeTree(std::initializer_list<velmora_patch_test::OpSpec> ops,
                                      std::initializer_list<velmora_patch_test::RouteSpec> routes, int32_t outputNode,
                                      double outputWeight)
    {
        QMPolyPatch voice(&attributes);
        velmora_patch_test::PatchRig::build(voice, 0, ops, routes);
        voice.getNode(0, outputNode)->setInputWeight(0, outputWeight);
        return voice.writeLayer(0);
    }

    // The tree as loadPartPatch posts it: its bytes in a data block.
    static QMSmartPtr<QMObject> storedBytes(const QMSmartPtr<QMRiffPacker>& tree)
    {
        std::vector<uint8_t> bytes(static_cast<size_t>(tree->getPackedSize()));
        tree->writeToBuffer(bytes.data(), true);
        return QMSmartPtr<QMObject>(new QMDataBlock(bytes.data(), static_cast<int32_t>(bytes.size())));
    }

    // A part of poolSize voices in polyphonic mode with the patch in layer 0.
    int64_t makePart(int32_t poolSize, const QMSmartPtr<QMRiffPacker>& patch)
    {
        const int64_t id = manager->createPart(poolSize, false, 0, false);
        manager->setPlayMode(id, QMPatchRenderer::kPlayModePolyphonic);
        if (patch)
            manager->setLayerPatch(id, 0, QMSmartPtr<QMObject>(patch));
        return id;
    }

    QMPatchRenderer* part(int64_t id) { return manager->getPartAt(manager->indexOfPart(id)); }

    // An event from the pool, filled by fill, with its completion record cleared first as
    // every poster does.
    QMEvent* makeEvent(int32_t code, const std::function<void(QMEvent&)>& fill = nullptr)
    {
        QMEvent* event = events.allocEvent();
        event->clearCompletion();
        event->setCode(code);
        if (fill)
            fill(*event);
        return event;
    }

    void post(QMThreadCategory category, int32_t priority, QMEvent* event)
    {
        event->setCategory(category);
        event->setPriority(priority);
        events.postEvents(category, 1, &event);
    }

    // The audio thread's quantum: its events, then the mix, under the render lock.
    void audioQuantum()
    {
        QMLocker* lock = attributes.getRenderLock();
        lock->lock();
        events.dispatch(kThreadCategoryAudio, false);
        manager->render(2, inputs, 2, outputs, kFrames);
        lock->unlock();
    }

    // One pass of the worker thread; its dispatch answer.
    int32_t workerPass() { return events.dispatch(kThreadCategoryWorker, false); }

    QMRenderEngineAttributes attributes;
    QMEventManager events;
    QMControlManager controls{&events, &attributes};
    std::unique_ptr<ProbeManager> manager;
    QMSmartPtr<QMRiffPacker> tone;
    QMSmartPtr<QMRiffPacker> otherTone;
    QMSmartPtr<QMRiffPacker> throughInput;
    QMSmartPtr<QMRiffPacker> withConstant;
    std::vector<double> channels[2];
    double* outputs[2];
    std::vector<double> inputChannels[2];
    double* inputs[2];
};

} // namespace velmora_engine_test
