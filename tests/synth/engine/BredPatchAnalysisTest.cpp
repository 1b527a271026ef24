// The patch analysis over the fixed set of bred patches that the analysis benchmark plays:
// each patch gets the verdict and signature it got when the set was judged (the engine then
// built five-second delay rings, cleared whole sampler buffers on every activation and
// repaired a patch by rebuilding it through a part edit), and hands back the same repaired
// patch, so what the analysis hears and keeps has not changed; and judging the set in
// another order, or one patch twice in a row, changes nothing, so no ring or buffer carries
// sound from one evaluation into the next. Every bred patch holds noise operators, which draw from the
// shared generator: it is seeded before each evaluation as it was when the set was made.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bench/evolution/BredPatchSet.h"
#include "foundation/QMRandom.h"
#include "support/BuildPaths.h"
#include "synth/engine/QMPatchAnalysis.h"
#include "synth/engine/QMRenderEngine.h"
#include "synth/engine/QMStatusCodes.h"
#include "synth/operators/QMOperatorTypes.h"

using namespace quillmere;
using bench::BredPatch;

namespace {

struct Judgement {
    int answer = 0;
    bool viable = false;
    int signature = 0;
    QMSmartPtr<QMRiffPacker> repaired;
};

class BredPatchAnalysis : public ::testing::Test {
protected:
    void SetUp() override
    {
        set = bench::loadBredPatchSet(velmora_build_paths::bredPatches());
        ASSERT_EQ(set.size(), 50u) << "the set at " << velmora_build_paths::bredPatches();
        render.setActive(true);
        ASSERT_EQ(QMPatchAnalysis::openAnalysisPart(&render, &context), kStatusDone);
    }

    void TearDown() override
    {
        QMPatchAnalysis::closeAnalysisPart(&context);
        render.setActive(false);
    }

    Judgement judge(const BredPatch& bred)
    {
        // Noise operators draw from the shared generator, seeded as when the set was made.
        QMRandom::instance()->setSeed(bench::kBredPatchReplaySeed);
        Judgement judgement;
        judgement.answer =
            QMPatchAnalysis::evaluatePatch(&context, bred.patch, &judgement.signature, &judgement.viable, 0,
                                           bred.seconds, bred.complexity, bred.repairAllowed, bred.yieldLevel,
                                           &judgement.repaired);
        return judgement;
    }

    std::vector<BredPatch> set;
    QMRenderEngine render;
    QMPatchAnalysisContext context;
};

TEST_F(BredPatchAnalysis, EveryPatchKeepsItsVerdictSignatureAndRepair)
{
    int withDelays = 0;
    int withSamplers = 0;
    for (size_t i = 0; i < set.size(); ++i) {
        const BredPatch& bred = set[i];
        SCOPED_TRACE("patch " + std::to_string(i));
        const Judgement judgement = judge(bred);
        EXPECT_EQ(judgement.answer, kStatusDone);
        EXPECT_EQ(judgement.viable, bred.viable);
        EXPECT_EQ(judgement.signature, bred.signature);
        ASSERT_TRUE(bred.repaired) << "the set holds no repaired patch";
        EXPECT_TRUE(bench::sameTreeButIds(judgement.repaired, bred.repaired)) << "another repaired patch";
        withDelays += bench::patchUsesClass(bred, kClassIdDelay) ? 1 : 0;
        withSamplers += bench::patchUsesClass(bred, kClassIdSampler) ? 1 : 0;
    }
    // The comparison means something only when it covers the operators whose memory the
    // analysis now handles differently.
    EXPECT_GE(withDelays, 5);
    EXPECT_GE(withSamplers, 5);
}

TEST_F(BredPatchAnalysis, NoEvaluationHearsTheOneBefore)
{
    std::vector<Judgement> forwards;
    for (const BredPatch& bred : set)
        forwards.push_back(judge(bred));
    // Backwards, and each patch twice: the second judgement follows the patch itself.
    for (size_t k = set.size(); k-- > 0;) {
        SCOPED_TRACE("patch " + std::to_string(k));
        for (int round = 0; round < 2; ++round) {
            const Judgement again = judge(set[k]);
            EXPECT_EQ(again.answer, forwards[k].answer);
            EXPECT_EQ(again.viable, forwards[k].viable);
            EXPECT_EQ(again.signature, forwards[k].signature);
            EXPECT_TRUE(bench::sameTreeButIds(again.repaired, forwards[k].repaired));
        }
    }
}

} // namespace
