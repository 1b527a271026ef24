// How the network view lives with the engine's threads and its patch records:
// - what the engine's thread reports is only noted there; the objects are rebuilt on the
//   message thread, after the message loop comes round;
// - a view that follows another part lets go of the first: its listener is gone (the
//   engine calls nothing for it any more), its record released, its objects emptied;
// - a destroyed view leaves no record and no held proxy behind;
// - a node the view's record no longer holds gets a sheet of defaults, not of stale or
//   made-up values;
// - wire ends are never placed by dividing by a port count below 1: a route into a port
//   the node does not have (or into a node not read from a patch) is dropped;
// - a layout handed over with a load that fails is dropped, and not applied to the next,
//   unrelated patch; one whose load succeeds is applied to the loaded patch.
#include <cmath>
#include <vector>

#include "PatchDisplayRig.h"
#include "synth/engine/QMPatchRenderer.h"
#include "synth/engine/QMRendererManager.h"
#include "ui/toolkit/QMGenericPropertiesComponent.h"

using namespace velmora_patch_display_test;
using namespace velmora_ui_test;

namespace {

class PatchDisplayEngineLink : public ::testing::Test {
protected:
    void SetUp() override
    {
        VELMORA_REQUIRE_DISPLAY();
        juce::Desktop::setMousePosition({1275, 1019});
        juce::LookAndFeel::setDefaultLookAndFeel(&laf);
    }
    void TearDown() override { juce::LookAndFeel::setDefaultLookAndFeel(nullptr); }

    // The number of patch records the part keeps (held ones and the newest unheld one).
    int proxyCount(int64_t part)
    {
        QMLocker* lock = parts.engine.getRenderLock();
        lock->lock();
        QMRendererManager* manager = parts.engine.getRendererManager();
        const QMPatchRenderer* renderer = manager->getPartAt(manager->indexOfPart(part));
        lock->unlock();
        return renderer != nullptr ? renderer->getProxyCount() : -1;
    }

    QMLookAndFeel laf;
    EngineParts parts;
    QMAppPersistentProps props{"QuillMere_Velmora_free_1", "QuillMere_Velmora_free_1"};
};

TEST_F(PatchDisplayEngineLink, WhatTheEngineThreadReportsIsAppliedOnTheMessageThread)
{
    const int64_t part = parts.addPart();
    CountingView view(&props);
    view.setSize(800, 400);
    view.attach(&parts.engine, part);
    view.setLiveUpdating(true, false);
    settle();
    const int rebuilds = view.rebuilds.load();

    // The load's notification comes on the engine's worker while this thread waits for
    // the load without running the message loop: nothing may change under it yet.
    ASSERT_EQ(parts.load(part, feedbackPatch(parts.engine)), kDone);
    {
        QMLocker& lock = view.getViewLock();
        lock.lock();
        EXPECT_EQ(view.getPendingState(), QMPatchDisplayComponent::kPendingRebuild);
        EXPECT_NE(view.getAccessor(), nullptr);
        lock.unlock();
    }
    EXPECT_EQ(view.objectCount(), 0);
    EXPECT_EQ(view.rebuilds.load(), rebuilds);

    ASSERT_TRUE(waitUntil([&] { return view.objectCount() == 8; }));
    EXPECT_EQ(view.rebuilds.load(), rebuilds + 1);
    EXPECT_EQ(view.getPendingState(), QMPatchDisplayComponent::kPendingNone);

    // More loads, one after the other: every rebuild and reload ran on the message thread.
    for (int i = 0; i < 6; ++i) {
        const int before = view.rebuilds.load();
        ASSERT_EQ(parts.load(part, i % 2 == 0 ? everyClassPatch(parts.engine) : feedbackPatch(parts.engine)), kDone);
        ASSERT_TRUE(waitUntil([&] { return view.rebuilds.load() > before; }));
    }
    settle();
    EXPECT_EQ(view.offMessageThread.load(), 0);
    EXPECT_EQ(view.objectCount(), 8);
}

TEST_F(PatchDisplayEngineLink, FollowingAnotherPartLetsGoOfTheFirst)
{
    const int64_t first = parts.addPart();
    const int64_t second = parts.addPart();
    ASSERT_EQ(parts.load(second, oneColumnPatch(parts.engine)), kDone);
    const int32_t records = parts.engine.getAccessorRecordCount();
    CountingView view(&props);
    view.setSize(800, 400);
    view.attach(&parts.engine, first);
    view.setLiveUpdating(true, false);
    ASSERT_EQ(parts.load(first, feedbackPatch(parts.engine)), kDone);
    ASSERT_TRUE(waitUntil([&] { return view.objectCount() == 8; }));
    EXPECT_EQ(parts.engine.getAccessorRecordCount(), records + 1);

    view.attach(&parts.engine, second);
    settle();
    EXPECT_EQ(view.getPartId(), second);
    EXPECT_EQ(view.objectCount(), 0);
    EXPECT_EQ(parts.engine.getAccessorRecordCount(), records);
    EXPECT_EQ(view.getPendingState(), QMPatchDisplayComponent::kPendingRebuild);

    // Loads into the first part reach neither the view nor its old registration.
    const int changes = view.patchChanges.load();
    const int64_t strays = QMPatchDisplayComponent::strayCallbackCount();
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(parts.load(first, i % 2 == 0 ? everyClassPatch(parts.engine) : feedbackPatch(parts.engine)), kDone);
    settle();
    EXPECT_EQ(view.patchChanges.load(), changes);
    EXPECT_EQ(QMPatchDisplayComponent::strayCallbackCount(), strays);
    EXPECT_EQ(view.objectCount(), 0);

    // The second part's patch changes are followed.
    ASSERT_EQ(parts.load(second, feedbackPatch(parts.engine)), kDone);
    ASSERT_TRUE(waitUntil([&] { return view.objectCount() == 8; }));
    EXPECT_EQ(view.findNode(parts.nodeIds(second)[0])->getOperatorKind(), 7);

    // Detached: nothing is followed and nothing is held.
    view.attach(nullptr, 0);
    EXPECT_EQ(view.getEngine(), nullptr);
    EXPECT_EQ(parts.engine.getAccessorRecordCount(), records);
    ASSERT_EQ(parts.load(second, oneColumnPatch(parts.engine)), kDone);
    settle();
    EXPECT_EQ(QMPatchDisplayComponent::strayCallbackCount(), strays);
}

TEST_F(PatchDisplayEngineLink, ADestroyedViewReleasesItsRecordAndItsProxy)
{
    const int64_t part = parts.addPart();
    ASSERT_EQ(parts.load(part, feedbackPatch(parts.engine)), kDone);
    const int32_t records = parts.engine.getAccessorRecordCount();
    {
        auto view = std::make_unique<CountingView>(&props);
        view->attach(&parts.engine, part);
        view->setLiveUpdating(true, false);
        ASSERT_EQ(parts.load(part, everyClassPatch(parts.engine)), kDone);
        ASSERT_TRUE(waitUntil([&] { return view->objectCount() == kEveryClassCount + 18; }));
        EXPECT_EQ(parts.engine.getAccessorRecordCount(), records + 1);
        // Asking for a record prunes the part's unheld ones: the view's stays beside the new one.
        uint64_t proxy = 0;
        ASSERT_EQ(parts.engine.getPartPatchProxyId(part, 0, &proxy), kDone);
        EXPECT_EQ(proxyCount(part), 2);
    }
    EXPECT_EQ(parts.engine.getAccessorRecordCount(), records);
    uint64_t proxy = 0;
    ASSERT_EQ(parts.engine.getPartPatchProxyId(part, 0, &proxy), kDone);
    EXPECT_EQ(proxyCount(part), 1);
    // A load after the view has gone calls nothing of it.
    const int64_t strays = QMPatchDisplayComponent::strayCallbackCount();
    ASSERT_EQ(parts.load(part, feedbackPatch(parts.engine)), kDone);
    settle();
    EXPECT_EQ(QMPatchDisplayComponent::strayCallbackCount(), strays);
}

// Osc's waveform (option 0) and phase (real 1) differ from their defaults in the patch.
// When the view's record no longer holds the node (the patch changed while the view was
// not following it), the node's sheet falls back to no choice and the ranges' starts
// instead of reusing whatever the failed reads left.
TEST_F(PatchDisplayEngineLink, ANodeTheRecordNoLongerHoldsGetsASheetOfDefaults)
{
    const int64_t part = parts.addPart();
    CountingView view(&props);
    view.setSize(800, 400);
    view.attach(&parts.engine, part);
    view.setLiveUpdating(true, false);
    const auto prepare = [](QMPolyPatch& voice, const std::vector<int64_t>&) {
        auto* osc = dynamic_cast<QMOperator*>(voice.getNode(0, 2));
        ASSERT_NE(osc, nullptr);
        EXPECT_EQ(osc->setOptionParameter(0, 2), kDone);
        EXPECT_EQ(osc->setRealParameter(1, 1.0), kDone);
    };
    const std::vector<uint8_t> bytes =
        describedPatch(parts.engine, {{kClassIdOutput}, {kClassIdSum, 2}, {kClassIdOscillator}, {kClassIdDelay}},
                       {{1, 0, 0, 0}, {2, 0, 1, 0}, {3, 0, 1, 1}}, prepare);
    ASSERT_EQ(parts.load(part, bytes), kDone);
    ASSERT_TRUE(waitUntil([&] { return view.objectCount() == 7; }));
    const int64_t osc = parts.nodeIds(part)[2];
    parts.withAccessor(part, [&](QMPatchAccessorProxy& record) {
        int32_t option = -1;
        double phase = 0.0;
        EXPECT_EQ(record.getOptionParameter(osc, 0, &option), kDone);
        EXPECT_EQ(record.getRealParameter(osc, 1, &phase), kDone);
        EXPECT_EQ(option, 2);
        EXPECT_EQ(phase, 1.0);
    });

    view.setLiveUpdating(false, false);
    ASSERT_EQ(parts.load(part, oneColumnPatch(parts.engine)), kDone);
    settle();
    const auto node = view.findNode(osc);
    ASSERT_TRUE(node);
    EXPECT_EQ(node->getOperatorKind(), 6);
    int index = -1;
    for (int i = 0; i < view.objectCount(); ++i)
        if (view.objectAt(i).get() == node.get())
            index = i;
    ASSERT_GE(index, 0);

    view.getViewLock().lock();
    QMPatchAccessorProxy* record = view.getAccessor();
    ASSERT_NE(record, nullptr);
    int32_t kind = 0;
    EXPECT_EQ(record->getOperatorKind(osc, &kind), kDone);
    EXPECT_EQ(kind, 1); // the record reads the new patch, which has no such node
    view.showPropertyPanel(record, index);
    view.getViewLock().unlock();

    auto* sheet = dynamic_cast<QMGenericPropertiesComponent*>(view.findComponent(osc));
    ASSERT_NE(sheet, nullptr);
    int32_t count = 0;
    ASSERT_EQ(parts.engine.getOperatorParameterCount(6, &count), kDone);
    ASSERT_EQ(sheet->getRowCount(), count);
    int options = 0;
    int reals = 0;
    for (int32_t j = 0; j < count; ++j) {
        int32_t type = 0;
        ASSERT_EQ(parts.engine.getOperatorParameterInfo(6, j, &type, nullptr, nullptr), kDone);
        if (type == kParameterOption) {
            EXPECT_EQ(sheet->getChoiceIndex(j), -1) << j;
            ++options;
        } else if (type == kParameterReal) {
            double min = 0.0;
            double max = 0.0;
            ASSERT_EQ(parts.engine.getOperatorParameterRealRange(6, j, &min, &max, nullptr, nullptr), kDone);
            EXPECT_DOUBLE_EQ(sheet->getDoubleValue(j), min) << j;
            ++reals;
        } else if (type == kParameterBool) {
            EXPECT_FALSE(sheet->getToggleValue(j)) << j;
        }
    }
    EXPECT_GE(options, 1);
    EXPECT_GE(reals, 1);
}

QMSmartPtr<QMRiffPacker> nodeChunk(int64_t id, double x, double y)
{
    QMNetEditUiNode node(nullptr, 0, id);
    node.setCentre(x, y, 0.0);
    return node.writeLayoutChunk();
}

QMSmartPtr<QMRiffPacker> routeChunk(int64_t source, int32_t sourcePort, int64_t target, int32_t targetPort)
{
    QMSmartPtr<QMRiffPacker> chunk(new QMRiffPacker(qmFourCC("rout")));
    chunk->addChild(QMSmartPtr<QMRiffPacker>(new QMRiffPacker(qmFourCC("frid"), &source, 8)));
    chunk->addChild(QMSmartPtr<QMRiffPacker>(new QMRiffPacker(qmFourCC("toid"), &target, 8)));
    chunk->addChild(QMSmartPtr<QMRiffPacker>(new QMRiffPacker(qmFourCC("frpt"), &sourcePort, 4)));
    chunk->addChild(QMSmartPtr<QMRiffPacker>(new QMRiffPacker(qmFourCC("topt"), &targetPort, 4)));
    return chunk;
}

bool routeIsFinite(const QMNetEditUiRoute& route)
{
    const QMNetEditCoords values[] = {route.getCentre(), route.getSize(), route.getSourcePoint(),
                                      route.getTargetPoint()};
    for (const QMNetEditCoords& v : values)
        if (!std::isfinite(v.x) || !std::isfinite(v.y) || !std::isfinite(v.z))
            return false;
    return true;
}

int routeCount(const QMPatchDisplayComponent& view)
{
    int routes = 0;
    for (int i = 0; i < view.objectCount(); ++i)
        routes += QMSmartPtr<QMNetEditUiRoute>::castFrom(view.objectAt(i)) ? 1 : 0;
    return routes;
}

// Layouts with route chunks: between nodes no patch was read for (no ports known, 0),
// between nodes the patch does not hold (-1 ports), and into ports past a node's count.
TEST_F(PatchDisplayEngineLink, RouteEndsAreNeverPlacedByAPortCountBelowOne)
{
    {
        SCOPED_TRACE("a view without an engine: the nodes have no ports yet");
        CountingView view(&props);
        QMSmartPtr<QMRiffPacker> layout(new QMRiffPacker(qmFourCC("pcom")));
        layout->addChild(nodeChunk(101, -0.5, 0.0));
        layout->addChild(nodeChunk(102, 0.5, 0.0));
        layout->addChild(routeChunk(102, 0, 101, 0));
        view.setPatchData(false, layout);
        EXPECT_EQ(view.objectCount(), 2);
        EXPECT_EQ(routeCount(view), 0);
    }

    const int64_t part = parts.addPart();
    CountingView view(&props);
    view.setSize(800, 400);
    view.attach(&parts.engine, part);
    view.setLiveUpdating(true, false);
    ASSERT_EQ(parts.load(part, feedbackPatch(parts.engine)), kDone);
    ASSERT_TRUE(waitUntil([&] { return view.objectCount() == 8; }));
    const std::vector<int64_t> ids = parts.nodeIds(part);
    {
        SCOPED_TRACE("nodes the patch does not hold, and ports past the counts");
        QMSmartPtr<QMRiffPacker> layout(new QMRiffPacker(qmFourCC("pcom")));
        layout->addChild(nodeChunk(ids[0], -0.5, 0.0));   // Out: 5 inputs, no output
        layout->addChild(nodeChunk(ids[1], 0.5, 0.0));    // Sum: 2 inputs, 1 output
        layout->addChild(nodeChunk(777, 1.0, 1.0));       // not in the patch
        layout->addChild(routeChunk(ids[1], 0, ids[0], 0));   // a real port pair: kept
        layout->addChild(routeChunk(777, 0, ids[0], 1));      // from a node without ports
        layout->addChild(routeChunk(ids[1], 0, 777, 0));      // into a node without ports
        layout->addChild(routeChunk(ids[1], 3, ids[0], 2));   // Sum has one output
        layout->addChild(routeChunk(ids[1], 0, ids[0], 5));   // Out has five inputs
        layout->addChild(routeChunk(ids[0], 0, ids[1], 0));   // Out has no outputs
        view.setPatchData(false, layout);
        ASSERT_EQ(view.objectCount(), 3 + 1);
        const auto kept = view.findRouteInto(ids[0], 0);
        ASSERT_TRUE(kept);
        EXPECT_TRUE(routeIsFinite(*kept));
        // Out at (-0.5, 0), 0.65 high, five bands: the first input's middle at -0.26.
        EXPECT_NEAR(kept->getCentre().y - kept->getSize().y / 2.0 + kept->getTargetPoint().y, -0.26, 1e-6);
        EXPECT_EQ(view.findNode(777)->getPortCount(1), -1);
    }
    // Drawn without any wire from nowhere.
    juce::Image image(juce::Image::ARGB, 800, 400, true);
    juce::Graphics g(image);
    view.paint(g);
    EXPECT_TRUE(pixelNear(image, 5, 395, juce::Colour(0xFF000000), 0));
}

// A patch file whose patch the engine refuses: the load is queued and fails on the worker.
std::vector<uint8_t> patchFile(const std::vector<uint8_t>& data, const QMSmartPtr<QMRiffPacker>& layout)
{
    QMRiffPacker root(qmFourCC("RIFF"));
    QMSmartPtr<QMRiffPacker> mpat(new QMRiffPacker(qmFourCC("mpat")));
    mpat->addChild(QMSmartPtr<QMRiffPacker>(
        new QMRiffPacker(qmFourCC("data"), data.data(), static_cast<int32_t>(data.size()))));
    if (layout)
        mpat->addChild(layout);
    root.addChild(mpat);
    std::vector<uint8_t> bytes(static_cast<size_t>(root.getPackedSize()));
    EXPECT_TRUE(root.writeToBuffer(bytes.data(), true));
    return bytes;
}

TEST_F(PatchDisplayEngineLink, ALayoutWhoseLoadFailsIsNotAppliedToTheNextPatch)
{
    const int64_t part = parts.addPart();
    CountingView view(&props);
    view.setSize(800, 400);
    view.attach(&parts.engine, part);
    view.setLiveUpdating(true, false);
    settle();

    // A layout placing a node far out, handed over with bytes that are no patch.
    QMSmartPtr<QMRiffPacker> layout(new QMRiffPacker(qmFourCC("pcom")));
    layout->addChild(nodeChunk(4242, 5.0, 5.0));
    const std::vector<uint8_t> garbage(300, 0x5A);
    const std::vector<uint8_t> refused = patchFile(garbage, layout);
    const int reloads = view.reloads.load();
    ASSERT_EQ(view.loadPatchBlob(refused.data(), static_cast<int>(refused.size())), kStatusQueued);
    ASSERT_TRUE(waitUntil([&] { return view.getPendingState() == QMPatchDisplayComponent::kPendingNone; }));

    // The next patch comes from elsewhere (the strip, a preset): laid out afresh.
    const int rebuilds = view.rebuilds.load();
    const std::vector<uint8_t> feedback = feedbackPatch(parts.engine);
    ASSERT_EQ(parts.load(part, feedback), kDone);
    ASSERT_TRUE(waitUntil([&] { return view.rebuilds.load() > rebuilds; }));
    settle();
    EXPECT_EQ(view.reloads.load(), reloads);
    EXPECT_FALSE(view.findNode(4242));
    EXPECT_EQ(view.objectCount(), 8);

    // A load the engine does not queue drops its layout at once (a part it does not know).
    CountingView stray(&props);
    const int64_t gone = parts.addPart();
    stray.attach(&parts.engine, gone);
    ASSERT_EQ(parts.engine.removePart(gone), kStatusQueued);
    ASSERT_TRUE(waitUntil([&] { return !parts.engine.getRendererManager()->hasPart(gone); }));
    EXPECT_NE(stray.loadPatchBlob(refused.data(), static_cast<int>(refused.size())), kStatusQueued);
    EXPECT_EQ(stray.getPendingState(), QMPatchDisplayComponent::kPendingNone);

    // A patch file the engine takes: its layout is applied to the loaded patch (the same
    // patch again, whose nodes keep their ids).
    const std::vector<int64_t> ids = parts.nodeIds(part);
    QMSmartPtr<QMRiffPacker> placed(new QMRiffPacker(qmFourCC("pcom")));
    const double xs[4] = {-1.5, -0.5, 0.5, 1.5};
    for (size_t i = 0; i < ids.size(); ++i)
        placed->addChild(nodeChunk(ids[i], xs[i], 0.25));
    const std::vector<uint8_t> accepted = patchFile(feedback, placed);
    ASSERT_EQ(view.loadPatchBlob(accepted.data(), static_cast<int>(accepted.size())), kStatusQueued);
    ASSERT_TRUE(waitUntil([&] { return view.reloads.load() == reloads + 1; }));
    settle();
    ASSERT_EQ(view.objectCount(), 8);
    for (size_t i = 0; i < ids.size(); ++i) {
        const auto node = view.findNode(ids[i]);
        ASSERT_TRUE(node);
        EXPECT_EQ(node->getCentre().x, xs[i]);
        EXPECT_EQ(node->getCentre().y, 0.25);
        EXPECT_NE(node->getOperatorKind(), 1);
    }
    EXPECT_EQ(parts.nodeIds(part), ids);
}

} // namespace
