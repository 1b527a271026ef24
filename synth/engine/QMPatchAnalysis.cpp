#include "synth/engine/QMPatchAnalysis.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <optional>
#include <thread>

#include "dsp/QMPcmAnalyzer.h"
#include "foundation/QMException.h"
#include "foundation/QMLocker.h"
#include "foundation/QMRandom.h"
#include "synth/engine/QMControlManager.h"
#include "synth/engine/QMControlValue.h"
#include "synth/engine/QMRenderEngine.h"
#include "synth/engine/QMRendererManager.h"
#include "synth/engine/QMStatusCodes.h"

namespace quillmere {

namespace {

constexpr const char* kInvalidComplexityMessage = "Patch Analysis:  Invalid patch complexity.";
constexpr const char* kIrreparableMessage = "Patch Analysis:  Patch irreparable.";
constexpr int32_t kInvalidComplexityCode = 3;
constexpr int32_t kIrreparableCode = 10;
constexpr int32_t kAnalysisLayer = 0;
constexpr int32_t kAnalysisPoolSize = 1;

// The note operations of the manager belong to the audio thread or a holder of the render
// lock: the analysis takes the lock around them.

// The part's edit lock is also taken for a moment by the worker thread when it tells of
// voice changes (a note started or stopped), and a layer operation that finds it taken
// answers busy: it is tried again rather than taken for a refusal. The wait is bounded.
template <typename Operation>
int32_t retryWhileBusy(Operation operation)
{
    constexpr int32_t kYields = 64;
    constexpr int32_t kSleeps = 2000; // 1 ms each
    int32_t answer = operation();
    for (int32_t tries = 0; answer == kStatusBusy && tries < kYields + kSleeps; ++tries) {
        if (tries < kYields)
            std::this_thread::yield();
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        answer = operation();
    }
    return answer;
}

// Whatever way the analysis ends, its note is released and its layer emptied, so the part
// is silent and the next candidate cannot inherit this one's patch.
class AnalysisCleanup {
public:
    AnalysisCleanup(QMRenderEngine& engine, int64_t partId) : engine(engine), partId(partId) {}
    ~AnalysisCleanup()
    {
        QMRendererManager* manager = engine.getRendererManager();
        {
            QMRenderLockHold hold(&engine.getAttributes());
            manager->allNotesOff(partId);
        }
        retryWhileBusy([&] { return manager->clearLayer(partId, kAnalysisLayer); });
    }
    AnalysisCleanup(const AnalysisCleanup&) = delete;
    AnalysisCleanup& operator=(const AnalysisCleanup&) = delete;

private:
    QMRenderEngine& engine;
    int64_t partId;
};

// Hands the engine's noise operators a seeded analysis's generator for one block, under
// the render lock, and takes it back before the lock goes: no other part's block can draw
// from it, and the generator never outlives its use.
class NoiseSourceHold {
public:
    NoiseSourceHold(QMRenderEngine& engine, QMRandom* source) : attributes(engine.getAttributes()), hold(&attributes)
    {
        attributes.setNoiseSource(source);
    }
    ~NoiseSourceHold() { attributes.setNoiseSource(nullptr); }
    NoiseSourceHold(const NoiseSourceHold&) = delete;
    NoiseSourceHold& operator=(const NoiseSourceHold&) = delete;

private:
    QMRenderEngineAttributes& attributes;
    QMRenderLockHold hold;
};

int32_t clampToInt32(int64_t value)
{
    return static_cast<int32_t>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}

// The analysis hears a patch as it sounds unbent, with every patch parameter at full: a
// repair binds operator inputs to patch parameters, and a parameter at 0 would silence
// them. The values take effect at once (written and flushed under the render lock, where
// no audio block flushes at the same time); nobody else listens to these controls.
void setNeutralControls(QMRenderEngine& engine, int64_t partId)
{
    QMRendererManager* manager = engine.getRendererManager();
    QMControlManager* controls = engine.getControlManager();
    QMRenderLockHold hold(&engine.getAttributes());
    QMPatchRenderer* part = manager->getPartAt(manager->indexOfPart(partId));
    if (part == nullptr)
        return;
    auto set = [controls](uint16_t id, double value) {
        if (QMControlValue* control = id != 0 ? controls->getControl(id) : nullptr) {
            control->writeValue(value);
            control->flush();
        }
    };
    set(part->pitchControlId(), QMPatchAnalysis::kPitchValue);
    set(part->volumeControlId(), QMPatchAnalysis::kParameterValue);
    for (int32_t i = 0; i < part->parameterCount(); ++i)
        set(part->parameterControlId(i), QMPatchAnalysis::kParameterValue);
}

// A disabled one-voice part that presets leave out, under id (a fresh id for 0), its
// controls neutral; 0 when the engine has no room for it.
int64_t makeAnalysisPart(QMRenderEngine& engine, int64_t id)
{
    QMRendererManager* manager = engine.getRendererManager();
    const int64_t made = manager->createPart(kAnalysisPoolSize, false, id, false);
    if (made != 0) {
        manager->setPartBypassed(made, true);
        setNeutralControls(engine, made);
    }
    return made;
}

int32_t analysisFrames(double sampleRate, double seconds)
{
    const double frames = sampleRate * seconds;
    if (!(frames > 0.0))
        return 0;
    if (frames >= static_cast<double>(QMPatchAnalysis::kMaxAnalysisFrames))
        return QMPatchAnalysis::kMaxAnalysisFrames;
    return static_cast<int32_t>(frames);
}

} // namespace

int32_t QMPatchAnalysis::yieldPeriod(int yieldLevel)
{
    const int32_t p = 10 - std::clamp(yieldLevel, 0, 10);
    return p >= 5 ? (1 << (p - 2)) : p;
}

int32_t QMPatchAnalysis::openAnalysisPart(QMRenderEngine* engine, QMPatchAnalysisContext* context)
{
    if (engine == nullptr || context == nullptr)
        return kStatusBadArgument;
    const int64_t id = makeAnalysisPart(*engine, 0);
    if (id == 0)
        return kStatusNoRoom;
    context->engine = engine;
    context->reserved = 0;
    context->analysisPartId = id;
    return kStatusDone;
}

void QMPatchAnalysis::closeAnalysisPart(QMPatchAnalysisContext* context)
{
    if (context == nullptr || context->engine == nullptr)
        return;
    if (context->analysisPartId != 0)
        context->engine->getRendererManager()->removePart(context->analysisPartId, false);
    context->analysisPartId = 0;
}

int QMPatchAnalysis::evaluatePatch(void* contextPointer, QMSmartPtr<QMRiffPacker> patch, int* signature,
                                   bool* viable, uint32_t, double seconds, QMIRange complexity, int repairAllowed,
                                   int yieldLevel, QMSmartPtr<QMRiffPacker>* repaired)
{
    if (signature != nullptr)
        *signature = 0;
    if (viable != nullptr)
        *viable = false;
    auto* context = static_cast<QMPatchAnalysisContext*>(contextPointer);
    if (context == nullptr || context->engine == nullptr || signature == nullptr || viable == nullptr)
        return kStatusBadArgument;
    QMRenderEngine& engine = *context->engine;
    QMRendererManager* manager = engine.getRendererManager();
    // A context made while the engine had no room gets its part once there is room.
    if (context->analysisPartId == 0) {
        const int64_t made = makeAnalysisPart(engine, 0);
        if (made == 0)
            return kStatusUnknownId;
        context->analysisPartId = made;
    }
    const int64_t partId = context->analysisPartId;

    // A preset load removes every part, this one included: it comes back under its id.
    bool enabled = false;
    if (manager->isPartActive(partId, &enabled) == kStatusUnknownId) {
        if (makeAnalysisPart(engine, partId) == 0)
            return kStatusUnknownId;
        enabled = false;
    }
    // An enabled part is one the listener hears: a candidate must never replace its patch.
    if (enabled)
        return kStatusNotReady;
    if (patch.isNull())
        return kStatusBadData;

    QMPcmAnalyzer analyzer;
    const QMRenderEngineAttributes& attributes = engine.getAttributes();
    const int32_t frames = analysisFrames(attributes.getRenderSampleRate(), seconds);
    const int32_t period = yieldPeriod(yieldLevel);

    AnalysisCleanup cleanup(engine, partId);
    // A refused load leaves the layer as it was: judging that would hand this candidate the
    // previous one's verdict.
    const QMSmartPtr<QMObject> candidate(patch);
    const int32_t loaded =
        retryWhileBusy([&] { return manager->setLayerPatch(partId, kAnalysisLayer, candidate); });
    if (loaded != kStatusDone)
        return loaded;

    int32_t counter = 2;
    if (period == 1) {
        std::this_thread::yield();
        counter = 1;
    }

    try {
        const int32_t reached = manager->executionNodeCount(partId, kAnalysisLayer);
        if (!complexity.contains(reached)) {
            if (repairAllowed == 0)
                throw QMException(kInvalidComplexityCode, kInvalidComplexityMessage);
            // Wired, its parameters compacted, where it is: the layer that plays is the one
            // the candidate was loaded into, not a copy built after it.
            if (!manager->wireEvaluationInput(partId, clampToInt32(complexity.start)))
                throw QMException(kIrreparableCode, kIrreparableMessage);
            // Wiring stops once enough operators are reached and cannot remove any: a patch
            // that reaches too many is still out of range.
            if (!complexity.contains(manager->executionNodeCount(partId, kAnalysisLayer)))
                throw QMException(kIrreparableCode, kIrreparableMessage);
        }
    } catch (const QMException& failure) {
        std::printf("%s\n", failure.what());
        std::fflush(stdout);
        return failure.getCode() == kInvalidComplexityCode ? kStatusRefused : kStatusFailed;
    }

    {
        QMRenderLockHold hold(&engine.getAttributes());
        const int32_t mode = manager->playMode(partId);
        if (mode == QMPatchRenderer::kPlayModeContinuous) {
            manager->startContinuousVoice(partId);
            manager->noteOn(partId, kAnalysisKey, kAnalysisVelocity);
        } else if (mode == QMPatchRenderer::kPlayModePolyphonic || mode == QMPatchRenderer::kPlayModeOneShot) {
            manager->noteOn(partId, kAnalysisKey, kAnalysisVelocity);
        }
    }

    const int32_t inputCount = std::clamp(attributes.getInputChannelCount(), 0, kMaxInputChannels);
    const int32_t outputCount = std::clamp(attributes.getOutputChannelCount(), 0, kMaxOutputChannels);
    double inputBlock[kBlockFrames];
    double outputBlocks[kMaxOutputChannels][kBlockFrames];
    double* inputs[kMaxInputChannels];
    double* outputs[kMaxOutputChannels];
    for (double*& input : inputs)
        input = inputBlock;
    for (int32_t c = 0; c < kMaxOutputChannels; ++c)
        outputs[c] = outputBlocks[c];
    double sums[kMaxOutputChannels] = {};
    int32_t silentBlocks[kMaxOutputChannels] = {};
    int32_t jumps[kMaxOutputChannels] = {};

    // Restarted for every evaluation, so a patch's noise does not depend on what the
    // analysis played before it.
    QMRandom seededNoise;
    if (context->noiseSeeded)
        seededNoise.setSeed(context->noiseSeed);

    // Summed as 32-bit words: the signature wraps.
    uint32_t signatureSum = 0;
    bool verdict = true;
    double x = kImpulseStart;
    int32_t rendered = 0;
    // Once a multiplication no longer changes x (it has decayed to the smallest number
    // the arithmetic keeps, or to zero), the rest of the impulse is that value: the
    // multiplications stop there, instead of running on for every sample in the subnormal
    // range, where each one costs about a hundred times a normal one.
    bool settled = false;
    while (verdict && rendered < frames) {
        for (double& sample : inputBlock) {
            sample = x;
            if (!settled) {
                const double next = x * kImpulseDecay;
                settled = next == x;
                x = next;
            }
        }
        std::optional<NoiseSourceHold> noise;
        if (context->noiseSeeded)
            noise.emplace(engine, &seededNoise);
        const int32_t blockAnswer =
            manager->renderPart(partId, inputCount, inputs, kMaxOutputChannels, outputs, kBlockFrames);
        noise.reset();
        if (blockAnswer != kStatusDone) {
            // The part went (a preset load) or became audible mid-analysis: no verdict.
            *signature = static_cast<int32_t>(signatureSum);
            return kStatusUnknownId;
        }

        bool allSilent = outputCount > 0;
        for (int32_t c = 0; c < outputCount; ++c) {
            const double* block = outputBlocks[c];
            signatureSum += static_cast<uint32_t>(analyzer.signature(block));
            sums[c] += analyzer.sum(block);
            if (analyzer.countZeroPairs(block) == kBlockFrames - 1
                || analyzer.peakLevel(block, kBlockFrames) < kSilenceLevel)
                ++silentBlocks[c];
            jumps[c] += analyzer.countJumps(kJumpThreshold, block);
            if (std::fabs(sums[c]) > kSumLimit || jumps[c] > 0)
                verdict = false;
            if (silentBlocks[c] < kSilentBlockLimit)
                allSilent = false;
        }
        if (allSilent)
            verdict = false;

        rendered += kBlockFrames;
        if (counter == period) {
            std::this_thread::yield();
            counter = 1;
        } else {
            ++counter;
        }
    }

    *signature = static_cast<int32_t>(signatureSum);
    if (verdict && repaired != nullptr) {
        QMSmartPtr<QMRiffPacker> layer = manager->getLayerChunk(partId, kAnalysisLayer);
        if (layer.get() != repaired->get())
            *repaired = layer;
    }
    *viable = verdict;
    return kStatusDone;
}

} // namespace quillmere
