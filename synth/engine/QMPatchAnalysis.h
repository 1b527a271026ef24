#pragma once
// Never on the audio thread: the analysis runs on the evolution engine's reproduction
// threads. It renders its part through the renderer manager, which holds the render lock
// for each 256-frame block, so the audio thread waits at most one block for it.
//
// The render engine's patch analysis: the evaluator that judges a bred patch before it is
// kept. It loads the candidate into layer 0 of an analysis part of its own (a one-voice
// part that is not enabled, so the engine's mix never plays it and nobody hears it),
// checks or repairs the number of operators the patch reaches, plays one note with a
// decaying test impulse on the inputs, measures every block with QMPcmAnalyzer, and hands
// back the verdict, a signature by which duplicates are recognised and the patch as the
// analysis left it. Whatever happens, the note is released and the layer cleared before
// it returns, so the next candidate never hears or inherits this one.
//
// One analysis part serves one evaluation at a time: each population breeding on its own
// thread needs a context (and part) of its own.

#include <cstdint>

#include "foundation/QMRange.h"
#include "foundation/QMRiffPacker.h"
#include "foundation/QMSmartPtr.h"

namespace quillmere {

class QMRenderEngine;

// What the evaluator is handed as its context: the engine and the analysis part's id.
struct QMPatchAnalysisContext {
    QMRenderEngine* engine = nullptr;
    int32_t reserved = 0; // not read
    int64_t analysisPartId = 0;
    // Set for a seeded population: every evaluation then plays its noise operators from a
    // generator of its own started from noiseSeed, so a patch is heard the same way in
    // every evaluation and every run. Unset: they draw from the shared generator.
    bool noiseSeeded = false;
    int64_t noiseSeed = 0;
};

class QMPatchAnalysis {
public:
    // The analysis note: engine key 100 at full velocity.
    static constexpr int32_t kAnalysisKey = 100;
    static constexpr double kAnalysisVelocity = 1.0;
    // The test impulse: starts at 0.5 and is multiplied by the single-precision 0.8 per
    // sample, carried across blocks.
    static constexpr double kImpulseStart = 0.5;
    static constexpr double kImpulseDecay = static_cast<double>(0.8f);
    // A block is silent when all its neighbour pairs are exactly 0 or its peak stays below
    // this (single-precision 0.05).
    static constexpr double kSilenceLevel = static_cast<double>(0.05f);
    // A step between neighbours of at least this much (single-precision 0.1) is a click.
    static constexpr double kJumpThreshold = static_cast<double>(0.1f);
    // A channel whose running sum leaves +-4410 carries a DC offset.
    static constexpr double kSumLimit = 4410.0;
    // Every channel silent for this many blocks: the patch makes no sound.
    static constexpr int32_t kSilentBlockLimit = 10;
    static constexpr int32_t kBlockFrames = 256;
    static constexpr int32_t kMaxInputChannels = 4;
    static constexpr int32_t kMaxOutputChannels = 8;
    // The analysis part's controls: pitch unbent, volume and every patch parameter full.
    static constexpr double kPitchValue = 0.5;
    static constexpr double kParameterValue = 1.0;
    // Upper bound on the frames of one analysis, so an absurd length cannot run for ever.
    static constexpr int32_t kMaxAnalysisFrames = 1 << 28;

    // Makes the analysis part for an engine: one voice, not saved in presets, not enabled,
    // pitch unbent and its volume and patch parameters at full (a repair binds operator
    // inputs to patch parameters, which must not silence them).
    // kStatusDone with the context filled in; kStatusBadArgument for a null engine or
    // context; kStatusNoRoom when the engine holds 16 parts already.
    static int32_t openAnalysisPart(QMRenderEngine* engine, QMPatchAnalysisContext* context);
    // Removes the context's part (when it is still there) and clears the context's part id.
    static void closeAnalysisPart(QMPatchAnalysisContext* context);

    // The evaluator (the population's QMPatchEvaluateFn). context is a
    // QMPatchAnalysisContext*. *signature := 0 and *viable := false at once; *viable becomes
    // true only when every block of seconds was rendered without a fault, and then
    // *repaired receives the analysis part's layer-0 tree (repaired when it had to be).
    // A patch reaching fewer or more operators than complexity accepts is repaired when
    // repairAllowed (and judged again), or else refused with the message
    // "Patch Analysis:  Invalid patch complexity." on standard output; a repair that fails
    // prints "Patch Analysis:  Patch irreparable.". flags is not read; yieldLevel (0..10)
    // sets how often the analysis gives up the processor.
    // The answer tells how the evaluation ended (the verdict is in *viable):
    //  kStatusDone         every block judged, or the verdict fell early;
    //  kStatusBadArgument  null context, engine, signature or viable;
    //  kStatusUnknownId    no analysis part, and none could be made (16 parts exist);
    //  kStatusNotReady     the part is enabled: an audible part is never used;
    //  kStatusBadData      an empty patch; otherwise a refused load answers the part's code;
    //  kStatusRefused      complexity out of range with repair not allowed;
    //  kStatusFailed       the repair failed or did not bring the patch into range;
    //  kStatusUnknownId    also when the part went away during the analysis.
    // When a preset load has removed the analysis part, it is made again under its id; a
    // context whose part id is 0 gets a part (and its id) once the engine has room for one.
    static int evaluatePatch(void* context, QMSmartPtr<QMRiffPacker> patch, int* signature, bool* viable,
                             uint32_t flags, double seconds, QMIRange complexity, int repairAllowed, int yieldLevel,
                             QMSmartPtr<QMRiffPacker>* repaired);

    // Blocks between two yields for a yield level: 2^(8 - level) for levels 0..5, 10 - level
    // for 6..10 (0: never). Levels outside 0..10 count as the nearest end.
    static int32_t yieldPeriod(int yieldLevel);
};

} // namespace quillmere
