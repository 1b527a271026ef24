#pragma once
// Shared set-up of the network view tests: a running render engine with parts whose
// patches the tests describe (operators by class, routes by position in the description),
// patch loads that wait for the engine's worker, a view that counts what it does and on
// which thread, and the test patches themselves with their layouts worked out by hand.

#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "support/UiTestSupport.h"
#include "synth/engine/RenderEngineRig.h"
#include "synth/operators/QMOperatorTypes.h"
#include "synth/patch/QMPatchAccessorProxy.h"
#include "ui/patch_editor/QMPatchDisplayComponent.h"
#include "ui/toolkit/QMAppPersistentProps.h"
#include "ui/toolkit/QMLookAndFeel.h"

namespace velmora_patch_display_test {

using namespace quillmere;
using velmora_patch_test::OpSpec;
using velmora_patch_test::RouteSpec;
namespace engine_rig = velmora_render_engine_test;

constexpr int32_t kDone = kStatusDone;

// Touches the described voice before it is stored: weights, parameter maps, values.
using Prepare = std::function<void(QMPolyPatch&, const std::vector<int64_t>&)>;

// A stored patch layer built with the engine's own registry; every described route must
// have been made.
inline std::vector<uint8_t> describedPatch(QMRenderEngine& engine, std::initializer_list<OpSpec> ops,
                                           std::initializer_list<RouteSpec> routes, const Prepare& prepare = {})
{
    QMPolyPatch voice(&engine.getAttributes());
    std::vector<int64_t> ids;
    for (const OpSpec& op : ops) {
        const int64_t id = voice.addOperator(0, op.classId, QMSmartPtr<QMDataBlock>());
        EXPECT_NE(id, 0) << "class " << std::hex << op.classId;
        if (op.inputCount >= 0)
            voice.setOperatorInputCount(0, id, op.inputCount);
        ids.push_back(id);
    }
    for (const RouteSpec& route : routes)
        EXPECT_EQ(voice.connect(0, ids[static_cast<size_t>(route.from)], route.fromPort,
                                ids[static_cast<size_t>(route.to)], route.toPort),
                  kDone)
            << "route " << route.from << "." << route.fromPort << " -> " << route.to << "." << route.toPort;
    if (prepare)
        prepare(voice, ids);
    QMSmartPtr<QMRiffPacker> tree = voice.writeLayer(0);
    std::vector<uint8_t> bytes(static_cast<size_t>(tree->getPackedSize()));
    tree->writeToBuffer(bytes.data(), true);
    return bytes;
}

// A running engine and its parts.
class EngineParts {
public:
    EngineParts() { engine.setActive(true); }
    EngineParts(const EngineParts&) = delete;
    EngineParts& operator=(const EngineParts&) = delete;

    int64_t addPart()
    {
        uint64_t id = 0;
        EXPECT_EQ(engine.addPart(0, 0, false, &id), kDone);
        return static_cast<int64_t>(id);
    }

    // Loads and waits for the worker's answer.
    int load(int64_t part, const std::vector<uint8_t>& bytes) { return engine_rig::loadAndWait(engine, part, bytes); }

    // The ids of the part's nodes by position, as a fresh accessor record reads them.
    std::vector<int64_t> nodeIds(int64_t part)
    {
        std::vector<int64_t> ids;
        withAccessor(part, [&](QMPatchAccessorProxy& record) {
            for (int32_t i = 0; i < record.getNodeCount(); ++i) {
                int64_t id = 0;
                EXPECT_EQ(record.getNodeIdAt(i, &id), kDone);
                ids.push_back(id);
            }
        });
        return ids;
    }

    template <class Read>
    void withAccessor(int64_t part, Read&& read)
    {
        uint64_t proxy = 0;
        QMPatchAccessorProxy* record = nullptr;
        ASSERT_EQ(engine.getPartPatchProxyId(part, 0, &proxy), kDone);
        ASSERT_EQ(engine.acquireAccessorProxy(proxy, &record), kDone);
        read(*record);
        engine.releaseAccessorProxy(proxy);
    }

    QMRenderEngine engine;
};

// A view that counts its rebuilds, reloads, patch-change commands and paints, and notes
// any rebuild or reload that runs away from the message thread.
class CountingView : public QMPatchDisplayComponent {
public:
    explicit CountingView(QMAppPersistentProps* props) : QMPatchDisplayComponent(props) {}

    void rebuildFromPatch() override
    {
        noteThread();
        rebuilds.fetch_add(1);
        QMPatchDisplayComponent::rebuildFromPatch();
    }
    void loadFromRiff(QMSmartPtr<QMRiffPacker> layout) override
    {
        noteThread();
        reloads.fetch_add(1);
        QMPatchDisplayComponent::loadFromRiff(layout);
    }
    void handleCommandMessage(int commandId) override
    {
        if (commandId == kPatchChangedCommand)
            patchChanges.fetch_add(1);
        QMPatchDisplayComponent::handleCommandMessage(commandId);
    }
    void paint(juce::Graphics& g) override
    {
        paints.fetch_add(1);
        QMPatchDisplayComponent::paint(g);
    }

    std::atomic<int> rebuilds{0};
    std::atomic<int> reloads{0};
    std::atomic<int> patchChanges{0};
    std::atomic<int> paints{0};
    std::atomic<int> offMessageThread{0};

private:
    void noteThread()
    {
        if (!juce::MessageManager::getInstance()->isThisTheMessageThread())
            offMessageThread.fetch_add(1);
    }
};

// Runs the message loop until everything posted so far has been handled, then a little
// longer.
inline void settle()
{
    auto done = std::make_shared<std::atomic<bool>>(false);
    juce::MessageManager::callAsync([done] { done->store(true); });
    EXPECT_TRUE(velmora_ui_test::waitUntil([done] { return done->load(); }));
    velmora_ui_test::pump(20);
}

// ---------------------------------------------------------------------------------------
// The test patches

// Heights of the node boxes the patches below use, by the larger port count n:
// 0.25 for n <= 1, then 0.1 more for every further port.
//   Out (5 in): 0.65    Sum (3 in): 0.45   Sum/Product (2 in): 0.35   Osc: 0.25
//   Delay (2 in): 0.35  Const: 0.25        Biquad (4 in): 0.55        Sampler (5 in): 0.65
//   MidiKeyIn (2 out): 0.35  ADSR, Exp-Env (2 in, 2 out): 0.35  Noise, Smoother (2 in): 0.35

// Out alone: one column.
inline std::vector<uint8_t> oneColumnPatch(QMRenderEngine& engine)
{
    return describedPatch(engine, {{kClassIdOutput}}, {});
}

// No output: laid out from the first node (Const), the unreached Osc one column further.
inline std::vector<uint8_t> twoColumnPatch(QMRenderEngine& engine)
{
    return describedPatch(engine, {{kClassIdConstantPcm}, {kClassIdOscillator}}, {});
}

// 0 Out <- 1 Sum (2 inputs) <- 2 Osc (input 0) and 3 Delay (input 1); Delay is fed back
// from Sum. Sum's input 0 is weighted 0.5 and input 1 0.0005, Out's input 0 -2, and the
// Delay's input 1 is driven by patch parameter 3.
inline std::vector<uint8_t> feedbackPatch(QMRenderEngine& engine, bool annotated = true)
{
    return describedPatch(engine, {{kClassIdOutput}, {kClassIdSum, 2}, {kClassIdOscillator}, {kClassIdDelay}},
                          {{1, 0, 0, 0}, {2, 0, 1, 0}, {3, 0, 1, 1}, {1, 0, 3, 0}},
                          [annotated](QMPolyPatch& voice, const std::vector<int64_t>&) {
                              if (!annotated)
                                  return;
                              voice.getNode(0, 1)->setInputWeight(0, 0.5);
                              voice.getNode(0, 1)->setInputWeight(1, 0.0005);
                              voice.getNode(0, 0)->setInputWeight(0, -2.0);
                              voice.getNode(0, 3)->setInputValue(1, 3);
                          });
}

// Every operator class, eight columns deep (the last holds the unreached Exp-Env).
enum EveryClassNode {
    kOut, kSmoother, kConst, kProduct, kAdsr, kSum, kBiquad, kPitch, kNoise, kDelay, kOsc, kFollower, kSampler,
    kKeyIn, kShaper, kInput, kWire, kExpEnv, kEveryClassCount
};

inline std::vector<uint8_t> everyClassPatch(QMRenderEngine& engine)
{
    return describedPatch(engine,
                          {{kClassIdOutput}, {kClassIdSmoother}, {kClassIdConstantPcm}, {kClassIdProduct, 2},
                           {kClassIdAdsrEnvelope}, {kClassIdSum, 3}, {kClassIdBiquad}, {kClassIdPitchTracker},
                           {kClassIdNoise}, {kClassIdDelay}, {kClassIdOscillator}, {kClassIdEnvFollower},
                           {kClassIdSampler}, {kClassIdMidiKeyIn}, {kClassIdSignalShaper}, {kClassIdInput},
                           {kClassIdPassThrough}, {kClassIdExponential}},
                          {{kSmoother, 0, kOut, 0},
                           {kProduct, 0, kSmoother, 0},
                           {kConst, 0, kSmoother, 1},
                           {kSum, 0, kProduct, 0},
                           {kAdsr, 0, kProduct, 1},
                           {kPitch, 0, kAdsr, 0},
                           {kBiquad, 0, kAdsr, 1},
                           {kOsc, 0, kSum, 0},
                           {kDelay, 0, kSum, 1},
                           {kNoise, 0, kSum, 2},
                           {kKeyIn, 0, kOsc, 0},
                           {kShaper, 0, kDelay, 0},
                           {kWire, 0, kShaper, 0},
                           {kSampler, 0, kPitch, 0},
                           {kInput, 0, kSampler, 0},
                           {kFollower, 0, kBiquad, 0},
                           {kInput, 0, kFollower, 0},
                           {kKeyIn, 1, kNoise, 0}});
}

// A view on a part of a running engine, live, shown in a window.
struct ShownView {
    ShownView(EngineParts& parts, int64_t part, int width, int height)
        : props("QuillMere_Velmora_free_1", "QuillMere_Velmora_free_1"), view(&props)
    {
        view.setSize(width, height);
        view.attach(&parts.engine, part);
        view.setLiveUpdating(true, false);
        window = std::make_unique<velmora_ui_test::TestWindow>(view, width, height);
        settle();
    }

    // Loads a patch into the part and waits until the view has rebuilt from it.
    void loadAndShow(EngineParts& parts, int64_t part, const std::vector<uint8_t>& bytes)
    {
        const int before = view.rebuilds.load();
        ASSERT_EQ(parts.load(part, bytes), kDone);
        ASSERT_TRUE(velmora_ui_test::waitUntil([&] { return view.rebuilds.load() > before; }));
        settle();
    }

    QMAppPersistentProps props;
    CountingView view;
    std::unique_ptr<velmora_ui_test::TestWindow> window;
};

} // namespace velmora_patch_display_test
