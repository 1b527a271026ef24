// The patch analysis: reference patches and their verdicts, the signature and the verdict
// against an independent reading of the blocks the analysis rendered (seen through an
// audio tap on the analysis part), the complexity check and repair with their messages,
// and what is left behind on every path: no sounding note and an empty layer.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "RenderEngineRig.h"
#include "synth/engine/QMPatchAnalysis.h"
#include "synth/operators/QMOpConstantPcm.h"
#include "synth/operators/QMOpOscillator.h"

namespace {

using namespace velmora_render_engine_test;

// Every block channel 0 of the analysis part rendered.
struct Tap {
    std::vector<std::vector<double>> blocks;

    static void record(void* context, int64_t, const void*, const void*, const void* samples, int32_t byteCount)
    {
        auto* self = static_cast<Tap*>(context);
        const auto* x = static_cast<const double*>(samples);
        self->blocks.emplace_back(x, x + byteCount / 8);
    }
};

// The block signature written out from its definition: a 64-bit accumulator, truncated
// after every step, reduced mod 32767 with the sign of the accumulator.
int32_t referenceSignature(const std::vector<double>& x)
{
    int64_t a = 0;
    for (size_t i = 0; i < x.size(); ++i)
        a = static_cast<int64_t>(static_cast<double>(a) + x[i] * 1000.0 * static_cast<double>(i));
    return static_cast<int32_t>(a % 32767);
}

struct ReferenceJudgement {
    bool viable = true;
    size_t blocksJudged = 0;
    int32_t signature = 0;
};

// The verdict rules applied to mono blocks: a jump of at least the single-precision 0.1,
// a running sum beyond 4410, or 10 silent blocks end the analysis.
ReferenceJudgement judge(const std::vector<std::vector<double>>& blocks, size_t blockLimit)
{
    ReferenceJudgement r;
    double sum = 0.0;
    int silent = 0;
    uint32_t signature = 0;
    for (const std::vector<double>& b : blocks) {
        if (!r.viable || r.blocksJudged == blockLimit)
            break;
        ++r.blocksJudged;
        signature += static_cast<uint32_t>(referenceSignature(b));
        double peak = 0.0;
        bool allZero = true;
        for (size_t i = 0; i < b.size(); ++i) {
            sum += b[i];
            peak = std::max(peak, std::fabs(b[i]));
            allZero = allZero && b[i] == 0.0;
            if (i > 0 && std::fabs(b[i] - b[i - 1]) >= 0.10000000149011612)
                r.viable = false;
        }
        if (allZero || peak < 0.05000000074505806)
            ++silent;
        if (std::fabs(sum) > 4410.0 || silent >= 10)
            r.viable = false;
    }
    r.signature = static_cast<int32_t>(signature);
    return r;
}

// A mono engine with an analysis part whose rendered blocks are tapped.
class PatchAnalysisTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QMAudioFormat format = floatFormat(44100.0, kSampleLayoutPlanar, 256, 1);
        ASSERT_EQ(engine.setAudioFormat(format), kStatusDone);
        engine.setActive(true);
        ASSERT_EQ(QMPatchAnalysis::openAnalysisPart(&engine, &context), kStatusDone);
        ASSERT_EQ(manager()->addAudioTap(context.analysisPartId, &Tap::record, &tap), kStatusDone);
    }

    void TearDown() override
    {
        QMPatchAnalysis::closeAnalysisPart(&context);
        engine.setActive(false);
    }

    QMRendererManager* manager() { return engine.getRendererManager(); }

    struct Node {
        int32_t classId;
        double value = 0.0;  // a constant's value
        int32_t waveform = 0; // an oscillator's function type (0: sine)
        int32_t inputCount = -1; // -1: the class's own
    };

    // Operators with the routes between them; route weights into oscillators set their gain.
    QMSmartPtr<QMRiffPacker> patch(std::initializer_list<Node> nodes, std::initializer_list<RouteSpec> routes,
                                   double oscillatorGain = 0.5)
    {
        QMPolyPatch voice(&engine.getAttributes());
        std::vector<int64_t> ids;
        for (const Node& n : nodes) {
            ids.push_back(voice.addOperator(0, n.classId, QMSmartPtr<QMDataBlock>()));
            if (n.inputCount >= 0)
                voice.setOperatorInputCount(0, ids.back(), n.inputCount);
        }
        for (const RouteSpec& r : routes)
            voice.connect(0, ids[static_cast<size_t>(r.from)], r.fromPort, ids[static_cast<size_t>(r.to)], r.toPort);
        size_t k = 0;
        for (const Node& n : nodes) {
            QMNetNode* node = voice.findNodeById(0, ids[k++]);
            if (n.classId == kClassIdConstantPcm) {
                QMOpConstantPcm::Parameters block{n.value};
                static_cast<QMOperator*>(node)->applyParameters(&block);
            } else if (n.classId == kClassIdOscillator) {
                QMOpOscillator::Parameters block{0.0, n.waveform == 0 ? QMOpOscillator::kSine : n.waveform, 0};
                static_cast<QMOperator*>(node)->applyParameters(&block);
                node->setInputWeight(0, oscillatorGain);
            }
        }
        return voice.writeLayer(0);
    }

    // 440 Hz at the given gain, through the output operator.
    QMSmartPtr<QMRiffPacker> tone(int32_t waveform = 0, double gain = 0.5)
    {
        return patch({{kClassIdConstantPcm, 440.0}, {kClassIdOscillator, 0.0, waveform}, {kClassIdOutput}},
                     {{0, 0, 1, 0}, {1, 0, 2, 0}}, gain);
    }

    struct Result {
        int answer = -1;
        int signature = -1;
        bool viable = true;
        QMSmartPtr<QMRiffPacker> repaired;
    };

    Result evaluate(QMSmartPtr<QMRiffPacker> candidate, QMIRange range = QMIRange(1, 10, true), int repair = 1,
                    double seconds = 0.5)
    {
        Result r;
        r.answer = QMPatchAnalysis::evaluatePatch(&context, candidate, &r.signature, &r.viable, 0, seconds, range,
                                                  repair, 0, &r.repaired);
        return r;
    }

    // The part holds no note and no patch after every analysis.
    void expectLeftClean()
    {
        EXPECT_EQ(manager()->activeVoiceCount(context.analysisPartId), 0);
        EXPECT_FALSE(manager()->isLayerLoaded(context.analysisPartId, 0));
        EXPECT_EQ(manager()->executionNodeCount(context.analysisPartId, 0), 0);
    }

    QMRenderEngine engine;
    QMPatchAnalysisContext context;
    Tap tap;
};

TEST_F(PatchAnalysisTest, ReferencePatchesGetTheirVerdicts)
{
    // Silence: judged silent once its 10th block is measured, and not rendered further.
    Result silent = evaluate(patch({{kClassIdConstantPcm, 0.0}, {kClassIdOutput}}, {{0, 0, 1, 0}}));
    EXPECT_EQ(silent.answer, kStatusDone);
    EXPECT_FALSE(silent.viable);
    EXPECT_EQ(tap.blocks.size(), 10u);
    EXPECT_EQ(silent.signature, 0);
    EXPECT_TRUE(silent.repaired.isNull());
    expectLeftClean();

    // A square of gain 0.25 steps by 0.5 within the first block (a half period is 50
    // samples): not viable after that block.
    tap.blocks.clear();
    Result step = evaluate(tone(QMOpOscillator::kSquare, 0.25));
    EXPECT_EQ(step.answer, kStatusDone);
    EXPECT_FALSE(step.viable);
    ASSERT_EQ(tap.blocks.size(), 1u);
    double largestStep = 0.0;
    for (size_t i = 1; i < tap.blocks[0].size(); ++i)
        largestStep = std::max(largestStep, std::fabs(tap.blocks[0][i] - tap.blocks[0][i - 1]));
    EXPECT_GE(largestStep, 0.10000000149011612);
    EXPECT_TRUE(step.repaired.isNull());
    expectLeftClean();

    // A 440 Hz sine of gain 0.5: viable through all 87 blocks of 0.5 s, the repaired patch
    // handed back, and the signature the sum of the 87 block signatures.
    tap.blocks.clear();
    Result sine = evaluate(tone());
    EXPECT_EQ(sine.answer, kStatusDone);
    EXPECT_TRUE(sine.viable);
    ASSERT_EQ(tap.blocks.size(), 87u);
    double peak = 0.0;
    for (const auto& b : tap.blocks)
        for (double x : b)
            peak = std::max(peak, std::fabs(x));
    EXPECT_GT(peak, 0.1);
    EXPECT_EQ(sine.signature, judge(tap.blocks, 87).signature);
    ASSERT_FALSE(sine.repaired.isNull());
    EXPECT_EQ(sine.repaired->getChunkId(), qmFourCC("ptch"));
    expectLeftClean();

    // The same patch analysed again sounds the same: duplicates share their signature.
    tap.blocks.clear();
    EXPECT_EQ(evaluate(tone()).signature, sine.signature);
}

// Many kinds of patch: the verdict, the number of blocks rendered and the signature agree
// with the rules applied independently to what was rendered.
TEST_F(PatchAnalysisTest, VerdictAndSignatureFollowTheRenderedBlocks)
{
    const struct {
        const char* name;
        QMSmartPtr<QMRiffPacker> patch;
    } rows[] = {
        {"sine 440", tone()},
        {"quiet sine", tone(0, 0.02)},
        {"triangle", tone(QMOpOscillator::kTriangle, 0.4)},
        {"saw", tone(QMOpOscillator::kSawtooth, 0.3)},
        {"square", tone(QMOpOscillator::kSquare, 0.03)},
        {"constant 0.5", patch({{kClassIdConstantPcm, 0.5}, {kClassIdOutput}}, {{0, 0, 1, 0}})},
        {"constant 3", patch({{kClassIdConstantPcm, 3.0}, {kClassIdOutput}}, {{0, 0, 1, 0}})},
        {"engine input", patch({{kClassIdInput}, {kClassIdOutput}}, {{0, 0, 1, 0}})},
        {"noise", patch({{kClassIdNoise}, {kClassIdOutput}}, {{0, 0, 1, 0}})},
        {"key sine", patch({{kClassIdMidiKeyIn}, {kClassIdOscillator}, {kClassIdOutput}}, {{0, 0, 1, 0}, {1, 0, 2, 0}},
                           0.5)},
    };
    for (const auto& row : rows) {
        tap.blocks.clear();
        const Result r = evaluate(row.patch);
        EXPECT_EQ(r.answer, kStatusDone) << row.name;
        const ReferenceJudgement expected = judge(tap.blocks, 87);
        EXPECT_EQ(tap.blocks.size(), expected.blocksJudged) << row.name;
        EXPECT_EQ(r.viable, expected.viable) << row.name;
        EXPECT_EQ(r.signature, expected.signature) << row.name;
        EXPECT_EQ(r.repaired.isNull(), !r.viable) << row.name;
        expectLeftClean();
    }
}

TEST_F(PatchAnalysisTest, TheLengthFollowsTheRenderRate)
{
    // 0.25 s: 11025 frames, 44 blocks (the last one partly needed).
    Result r = evaluate(tone(), QMIRange(1, 10, true), 1, 0.25);
    EXPECT_TRUE(r.viable);
    EXPECT_EQ(tap.blocks.size(), 44u);
    // No time at all: nothing rendered, and nothing found wrong.
    tap.blocks.clear();
    r = evaluate(tone(), QMIRange(1, 10, true), 1, 0.0);
    EXPECT_TRUE(r.viable);
    EXPECT_TRUE(tap.blocks.empty());
    // A length that is not a number renders nothing either.
    r = evaluate(tone(), QMIRange(1, 10, true), 1, std::nan(""));
    EXPECT_TRUE(tap.blocks.empty());
}

TEST_F(PatchAnalysisTest, ComplexityIsCheckedAndRepaired)
{
    // Repair not allowed, 3 reachable operators, range from 25: refused with its message.
    testing::internal::CaptureStdout();
    Result refused = evaluate(tone(), QMIRange(25, 75, true), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Patch Analysis:  Invalid patch complexity.\n");
    EXPECT_EQ(refused.answer, kStatusRefused);
    EXPECT_FALSE(refused.viable);
    EXPECT_EQ(refused.signature, 0);
    EXPECT_TRUE(refused.repaired.isNull());
    EXPECT_TRUE(tap.blocks.empty());
    expectLeftClean();

    // Three unreached oscillators next to a tone that passes a four-input sum: repair routes
    // them into the sum's free inputs until six operators are reached (two of them), and the
    // patch handed back is the repaired one. Unfed oscillators add silence, so the tone stays.
    const QMSmartPtr<QMRiffPacker> loose = patch({{kClassIdConstantPcm, 440.0},
                                                  {kClassIdOscillator},
                                                  {kClassIdSum, 0.0, 0, 4},
                                                  {kClassIdOutput},
                                                  {kClassIdOscillator},
                                                  {kClassIdOscillator},
                                                  {kClassIdOscillator}},
                                                 {{0, 0, 1, 0}, {1, 0, 2, 0}, {2, 0, 3, 0}});
    testing::internal::CaptureStdout();
    Result mended = evaluate(loose, QMIRange(6, 10, true), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(mended.answer, kStatusDone);
    ASSERT_FALSE(mended.repaired.isNull());
    EXPECT_TRUE(mended.viable);
    // Loaded into a part of its own, the repaired patch reaches six operators.
    const int64_t other = manager()->createPart(1, false, 0, false);
    manager()->setPartBypassed(other, true);
    ASSERT_EQ(manager()->setLayerPatch(other, 0, QMSmartPtr<QMObject>(mended.repaired)), kStatusDone);
    EXPECT_EQ(manager()->executionNodeCount(other, 0), 6);
    manager()->removePart(other, false);
    expectLeftClean();

    // An output operator alone cannot be wired up to two operators.
    tap.blocks.clear();
    testing::internal::CaptureStdout();
    Result lone = evaluate(patch({{kClassIdOutput}}, {}), QMIRange(2, 10, true), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Patch Analysis:  Patch irreparable.\n");
    EXPECT_EQ(lone.answer, kStatusFailed);
    EXPECT_FALSE(lone.viable);
    EXPECT_EQ(lone.signature, 0);
    EXPECT_TRUE(tap.blocks.empty());
    expectLeftClean();

    // Wiring cannot take operators away: a patch reaching more than the range allows is
    // found irreparable after the repair, not played.
    testing::internal::CaptureStdout();
    Result crowded = evaluate(tone(), QMIRange(1, 2, true), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Patch Analysis:  Patch irreparable.\n");
    EXPECT_EQ(crowded.answer, kStatusFailed);
    EXPECT_FALSE(crowded.viable);
    EXPECT_TRUE(tap.blocks.empty());
    expectLeftClean();
}

// A candidate the voice refuses is not viable, whatever the one before it was.
TEST_F(PatchAnalysisTest, ARefusedLoadIsNotViable)
{
    ASSERT_TRUE(evaluate(tone()).viable);
    tap.blocks.clear();

    QMSmartPtr<QMRiffPacker> notAPatch(new QMRiffPacker(qmFourCC("junk")));
    notAPatch->addChild(QMSmartPtr<QMRiffPacker>(new QMRiffPacker(qmFourCC("op  "))));
    testing::internal::CaptureStdout();
    const Result refused = evaluate(notAPatch);
    testing::internal::GetCapturedStdout();
    EXPECT_NE(refused.answer, kStatusDone);
    EXPECT_FALSE(refused.viable);
    EXPECT_EQ(refused.signature, 0);
    EXPECT_TRUE(refused.repaired.isNull());
    EXPECT_TRUE(tap.blocks.empty());
    expectLeftClean();

    const Result empty = evaluate(QMSmartPtr<QMRiffPacker>());
    EXPECT_EQ(empty.answer, kStatusBadData);
    EXPECT_FALSE(empty.viable);
}

TEST_F(PatchAnalysisTest, AnAudiblePartIsNeverUsed)
{
    // A part the listener hears: the evaluator refuses it and leaves its patch alone.
    const std::vector<uint8_t> sine = sineBytes(engine);
    uint64_t audible = 0;
    ASSERT_EQ(engine.addPart(0, 0, false, &audible), kStatusDone);
    ASSERT_EQ(loadAndWait(engine, static_cast<int64_t>(audible), sine), kStatusDone);
    const int32_t before = manager()->executionNodeCount(static_cast<int64_t>(audible), 0);
    QMPatchAnalysisContext onAudible{&engine, 0, static_cast<int64_t>(audible)};
    int signature = -1;
    bool viable = true;
    QMSmartPtr<QMRiffPacker> repaired;
    EXPECT_EQ(QMPatchAnalysis::evaluatePatch(&onAudible, tone(), &signature, &viable, 0, 0.5, QMIRange(1, 10, true), 1,
                                             0, &repaired),
              kStatusNotReady);
    EXPECT_FALSE(viable);
    EXPECT_EQ(signature, 0);
    EXPECT_EQ(manager()->executionNodeCount(static_cast<int64_t>(audible), 0), before);

    // Bad arguments.
    EXPECT_EQ(QMPatchAnalysis::evaluatePatch(nullptr, tone(), &signature, &viable, 0, 0.5, QMIRange(1, 10, true), 1, 0,
                                             &repaired),
              kStatusBadArgument);
    EXPECT_EQ(QMPatchAnalysis::evaluatePatch(&context, tone(), nullptr, &viable, 0, 0.5, QMIRange(1, 10, true), 1, 0,
                                             &repaired),
              kStatusBadArgument);
    // The repaired-patch output is optional.
    EXPECT_EQ(QMPatchAnalysis::evaluatePatch(&context, tone(), &signature, &viable, 0, 0.5, QMIRange(1, 10, true), 1,
                                             0, nullptr),
              kStatusDone);
    EXPECT_TRUE(viable);
}

// A preset load removes every part, the analysis part too: the next analysis makes it
// again under its id, disabled and left out of presets.
TEST_F(PatchAnalysisTest, TheAnalysisPartComesBackAfterItWasRemoved)
{
    const int64_t id = context.analysisPartId;
    manager()->removePart(id, false);
    ASSERT_FALSE(manager()->hasPart(id));
    const Result r = evaluate(tone());
    EXPECT_EQ(r.answer, kStatusDone);
    EXPECT_TRUE(r.viable);
    ASSERT_TRUE(manager()->hasPart(id));
    bool enabled = true;
    ASSERT_EQ(manager()->isPartActive(id, &enabled), kStatusDone);
    EXPECT_FALSE(enabled);
    EXPECT_EQ(manager()->partPoolSize(id), 1);
    // Not written into presets.
    EXPECT_EQ(manager()->writeFullPresetRiff()->countChildren(qmFourCC("rndr")), 0);
    expectLeftClean();
}

TEST(PatchAnalysisYield, PeriodsFollowTheYieldLevel)
{
    const int32_t expected[] = {256, 128, 64, 32, 16, 8, 4, 3, 2, 1, 0};
    for (int level = 0; level <= 10; ++level)
        EXPECT_EQ(QMPatchAnalysis::yieldPeriod(level), expected[level]) << level;
    EXPECT_EQ(QMPatchAnalysis::yieldPeriod(-3), 256);
    EXPECT_EQ(QMPatchAnalysis::yieldPeriod(14), 0);
}

TEST(PatchAnalysisPart, OpeningNeedsAnEngineAndRoom)
{
    QMPatchAnalysisContext context;
    EXPECT_EQ(QMPatchAnalysis::openAnalysisPart(nullptr, &context), kStatusBadArgument);
    QMRenderEngine engine;
    engine.setActive(true);
    EXPECT_EQ(QMPatchAnalysis::openAnalysisPart(&engine, nullptr), kStatusBadArgument);
    // The part plays unbent, with its volume and patch parameters at full, at once.
    ASSERT_EQ(QMPatchAnalysis::openAnalysisPart(&engine, &context), kStatusDone);
    QMControlManager* controls = engine.getControlManager();
    EXPECT_EQ(controls->getControl(pitchControlOf(engine, context.analysisPartId))->getCurrentValue(),
              QMControlValue::decodeValue(QMControlValue::encodeValue(0.5)));
    EXPECT_EQ(controls->getControl(engine.getRendererManager()->partParameterControlId(context.analysisPartId, 3))
                  ->getCurrentValue(),
              QMControlValue::decodeValue(QMControlValue::encodeValue(1.0)));
    QMPatchAnalysis::closeAnalysisPart(&context);
    EXPECT_EQ(context.analysisPartId, 0);
    EXPECT_EQ(engine.getRendererManager()->partCount(), 0);
    for (int i = 0; i < 16; ++i) {
        uint64_t id = 0;
        ASSERT_EQ(engine.addPart(0, 0, false, &id), kStatusDone);
    }
    EXPECT_EQ(QMPatchAnalysis::openAnalysisPart(&engine, &context), kStatusNoRoom);
    EXPECT_EQ(context.analysisPartId, 0);
    engine.setActive(false);
}

} // namespace
