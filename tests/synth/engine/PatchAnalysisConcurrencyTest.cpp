// The patch analysis renders its part apart, under the part's own lock: a whole analysis
// (load, notes, 87 blocks, the repaired patch, the clean-up) runs to its verdict while
// another thread keeps the render lock, and a live engine's blocks meanwhile are never busy
// because of it.

#include <atomic>
#include <chrono>
#include <future>
#include <tuple>
#include <thread>

#include <gtest/gtest.h>

#include "RenderEngineRig.h"
#include "foundation/QMNetNode.h"
#include "synth/engine/QMPatchAnalysis.h"
#include "synth/operators/QMOpConstantPcm.h"
#include "synth/operators/QMOpOscillator.h"

namespace {

using namespace velmora_render_engine_test;

// A 440 Hz sine at half scale through the output: viable, so the analysis also writes the
// repaired patch.
QMSmartPtr<QMRiffPacker> sine440(QMRenderEngine& engine)
{
    QMPolyPatch voice(&engine.getAttributes());
    const int64_t constant = voice.addOperator(0, kClassIdConstantPcm, QMSmartPtr<QMDataBlock>());
    const int64_t oscillator = voice.addOperator(0, kClassIdOscillator, QMSmartPtr<QMDataBlock>());
    const int64_t output = voice.addOperator(0, kClassIdOutput, QMSmartPtr<QMDataBlock>());
    voice.connect(0, constant, 0, oscillator, 0);
    voice.connect(0, oscillator, 0, output, 0);
    QMOpConstantPcm::Parameters frequency{440.0};
    static_cast<QMOperator*>(voice.findNodeById(0, constant))->applyParameters(&frequency);
    QMOpOscillator::Parameters wave{0.0, QMOpOscillator::kSine, 0};
    QMNetNode* node = voice.findNodeById(0, oscillator);
    static_cast<QMOperator*>(node)->applyParameters(&wave);
    node->setInputWeight(0, 0.5);
    return voice.writeLayer(0);
}

TEST(PatchAnalysisThreads, AnAnalysisRunsToItsVerdictWhileAnotherThreadKeepsTheRenderLock)
{
    QMRenderEngine engine;
    ASSERT_EQ(engine.setAudioFormat(floatFormat(44100.0, kSampleLayoutPlanar, 256)), kStatusDone);
    engine.setActive(true);
    QMPatchAnalysisContext context;
    ASSERT_EQ(QMPatchAnalysis::openAnalysisPart(&engine, &context), kStatusDone);
    const QMSmartPtr<QMRiffPacker> sine = sine440(engine);

    auto evaluate = [&] {
        int signature = 0;
        bool viable = false;
        QMSmartPtr<QMRiffPacker> repaired;
        const int answer = QMPatchAnalysis::evaluatePatch(&context, sine, &signature, &viable, 0, 0.5,
                                                          QMIRange(1, 10, true), 1, 0, &repaired);
        return std::make_tuple(answer, signature, viable, !repaired.isNull());
    };
    const auto quiet = evaluate();
    ASSERT_EQ(std::get<0>(quiet), kStatusDone);
    ASSERT_TRUE(std::get<2>(quiet));

    RenderLockHolder holder(engine);
    auto answer = std::async(std::launch::async, evaluate);
    const bool done = answer.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    holder.release();
    EXPECT_TRUE(done) << "the analysis waited for the render lock";
    const auto busy = answer.get();
    EXPECT_EQ(busy, quiet) << "the same verdict, signature and repaired patch";

    QMPatchAnalysis::closeAnalysisPart(&context);
    engine.setActive(false);
}

} // namespace

// The workspace asks whether an id still names a part or a node of one each time the part
// set changes (a strip per part), while a population breeds beside it: each analysis loads,
// renders and clears its part under that part's own lock. The lookup must neither read the
// analysis part's layers while they change hands nor answer for the nodes in them.
TEST(PatchAnalysisThreads, ThePartLookupRunsBesideAnalysesWithoutTouchingTheirLayers)
{
    QMRenderEngine engine;
    ASSERT_EQ(engine.setAudioFormat(floatFormat(44100.0, kSampleLayoutPlanar, 256)), kStatusDone);
    engine.setActive(true);
    QMPatchAnalysisContext context;
    ASSERT_EQ(QMPatchAnalysis::openAnalysisPart(&engine, &context), kStatusDone);
    const QMSmartPtr<QMRiffPacker> sine = sine440(engine);
    // A strip's part beside it, with a patch in it.
    uint64_t strip = 0;
    ASSERT_EQ(engine.addPart(0, 0, true, &strip), kStatusDone);
    ASSERT_EQ(engine.getRendererManager()->setLayerPatch(static_cast<int64_t>(strip), 0, QMSmartPtr<QMObject>(sine)),
              kStatusDone);

    constexpr int kAnalyses = 150;
    std::atomic<bool> done{false};
    std::atomic<int> viable{0};
    std::thread breeder([&] {
        for (int i = 0; i < kAnalyses; ++i) {
            int signature = 0;
            bool ok = false;
            QMSmartPtr<QMRiffPacker> repaired;
            QMPatchAnalysis::evaluatePatch(&context, sine, &signature, &ok, 0, 0.05, QMIRange(1, 10, true), 1, 0,
                                           &repaired);
            viable += ok ? 1 : 0;
        }
        done = true;
    });
    int64_t lookups = 0;
    bool strayAnswer = false;
    while (!done.load()) {
        strayAnswer |= engine.containsObjectId(0x7fff'0000'0000'0001);
        strayAnswer |= !engine.containsObjectId(static_cast<int64_t>(strip));
        ++lookups;
    }
    breeder.join();
    EXPECT_FALSE(strayAnswer);
    EXPECT_GT(lookups, kAnalyses);

    QMPatchAnalysis::closeAnalysisPart(&context);
    engine.setActive(false);
}
