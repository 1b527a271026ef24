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

// The analysis part is rendered apart: its notes, its blocks and its layer exchanges run
// under the part's own lock, never under the render lock, so the audio thread's blocks never
// wait for an analysis.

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
        manager->withApartPart(partId, [](QMPatchRenderer& part) {
            part.allNotesOff();
            return kStatusDone;
        });
        retryWhileBusy([&] { return manager->clearLayer(partId, kAnalysisLayer); });
    }
    AnalysisCleanup(const AnalysisCleanup&) = delete;
    AnalysisCleanup& operator=(const AnalysisCleanup&) = delete;

private:
    QMRenderEngine& engine;
    int64_t partId;
};

// Hands this engine's noise operators on this thread a seeded analysis's generator while
// it renders its part, and takes it back: the audio thread's blocks never see it.
class NoiseSourceHold {
public:
    NoiseSourceHold(QMRenderEngine& engine, QMRandom* source) : attributes(engine.getAttributes())
    {
        attributes.setNoiseSource(source);
    }
    ~NoiseSourceHold() { attributes.setNoiseSource(nullptr); }
    NoiseSourceHold(const NoiseSourceHold&) = delete;
    NoiseSourceHold& operator=(const NoiseSourceHold&) = delete;

private:
    QMRenderEngineAttributes& attributes;
};

int32_t clampToInt32(int64_t value)
{
    return static_cast<int32_t>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}

// The analysis hears a patch as it sounds unbent, with every patch parameter at full: a
// repair binds operator inputs to patch parameters, and a parameter at 0 would silence
// them. The values take effect at once (the value words are atomic, and a flush takes the
// changes with one exchange, whichever thread flushes); nobody else listens to these
// controls.
void setNeutralControls(QMRenderEngine& engine, int64_t partId)
{
    QMControlManager* controls = engine.getControlManager();
    engine.getRendererManager()->withApartPart(partId, [controls](QMPatchRenderer& part) {
        auto set = [controls](uint16_t id, double value) {
            if (QMControlValue* control = id != 0 ? controls->getControl(id) : nullptr) {
                control->writeValue(value);
                control->flush();
            }
        };
        set(part.pitchControlId(), QMPatchAnalysis::kPitchValue);
        set(part.volumeControlId(), QMPatchAnalysis::kParameterValue);
        for (int32_t i = 0; i < part.parameterCount(); ++i)
            set(part.parameterControlId(i), QMPatchAnalysis::kParameterValue);
        return kStatusDone;
    });
}

// A one-voice part rendered apart (disabled, left out of presets) under id (a fresh id for
// 0), its controls neutral; 0 when the engine has no room for it.
int64_t makeAnalysisPart(QMRenderEngine& engine, int64_t id)
{
    QMRendererManager* manager = engine.getRendererManager();
    const int64_t made = manager->createApartPart(kAnalysisPoolSize, id);
    if (made != 0)
        setNeutralControls(engine, made);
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
    int32_t found = manager->withApartPart(partId, [&enabled](QMPatchRenderer& part) {
        enabled = part.isEnabled();
        return kStatusDone;
    });
    if (found == kStatusUnknownId) {
        if (makeAnalysisPart(engine, partId) == 0)
            return kStatusUnknownId;
        found = kStatusDone;
    }
    // A part mixed into what the listener hears: a candidate must never replace its patch.
    if (found != kStatusDone || enabled)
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

    manager->withApartPart(partId, [](QMPatchRenderer& part) {
        const int32_t mode = part.getPlayMode();
        if (mode == QMPatchRenderer::kPlayModeContinuous) {
            part.startContinuousVoice();
            part.noteOn(kAnalysisKey, kAnalysisVelocity);
        } else if (mode == QMPatchRenderer::kPlayModePolyphonic || mode == QMPatchRenderer::kPlayModeOneShot) {
            part.noteOn(kAnalysisKey, kAnalysisVelocity);
        }
        return kStatusDone;
    });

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
