/*
 * Fills an output block with random samples by driving a generator that exists only while the
 * operator is active. Parameter changes from the setters and from loading go through
 * applyParameters, which updates the stored block and, if there is a live generator, that too;
 * setActive gives the stored values to each generator it builds. Since activation can happen on
 * another thread than rendering, process, reset and applyParameters use the generator only between
 * holdProcessing and releaseProcessing, and setActive withdraws it before destroying it.
 */
#include "synth/operators/QMOpNoise.h"

#include "dsp/QMDspBase.h"
#include "foundation/QMString.h"
#include "synth/engine/QMControlValue.h"
#include "synth/engine/QMRenderEngineAttributes.h"
#include "synth/engine/QMStatusCodes.h"
#include "synth/operators/QMOperatorTypes.h"

namespace quillmere {

namespace {

constexpr QMOpNoise::Parameters kDefaults = {QMOpNoise::kWhite, 0, {0, 0, 0}};

// Indexed by option position, not by stored value: position 0 is stored value 1 (white) and
// position 1 is stored value 2 (brown), so the order must match getOptionValue and
// setOptionParameter.
const char* const kNoiseTypeNames[QMOpNoise::kOptionCount] = {"White", "Brown"};

} // namespace

QMOpNoise::QMOpNoise(QMRenderEngineAttributes* attributes)
    : QMOperator(attributes)
{
    setPortCounts(2, 1);
    applyParameters(&kDefaults);
}

QMOpNoise::QMOpNoise(QMRenderEngineAttributes* attributes, const QMSmartPtr<QMRiffPacker>& chunk)
    : QMOperator(attributes, chunk)
{
    setPortCounts(2, 1);
    // Version 1.0.0 gives 100000 and its block is read; 0.99.9 gives 99000 + 900 = 99900, which is
    // not above 99999, so the operator starts from the defaults.
    if (storedVersionNumber(chunk, 16) > kOldestVersion)
        applyParametersFromChunk(chunk);
    else
        applyParameters(&kDefaults);
}

QMOpNoise::QMOpNoise(const QMOpNoise& other)
    : QMOperator(other), block(other.block), intervalControl(other.intervalControl)
{
    // The source's generator stays with the source.
    inUse.store(0, std::memory_order_release);
}

QMOpNoise::~QMOpNoise()
{
    // This has to happen here and not in the base destructor: by then the generator member is gone
    // and the virtual call would reach only the base version.
    setActive(false);
}

QMOpNoise* QMOpNoise::clone() const
{
    return new QMOpNoise(*this);
}

int32_t QMOpNoise::getTypeId() const
{
    return kClassIdNoise;
}

void QMOpNoise::setActive(bool state)
{
    QMOperator::setActive(state);
    // Switching on while already active also comes through here, so the old generator is withdrawn
    // from rendering before it is destroyed and replaced.
    if (generator) {
        withdrawProcessing();
        generator.reset();
    }
    if (!state)
        return;
    // A new generator knows nothing of the block, so rate, mode and interpolation are all set
    // again. Parameters changed while inactive take effect at this point.
    generator.emplace();
    generator->activate(true, renderSampleRate());
    generator->setMode(block.noiseType);
    generator->setInterpolate(block.interpolate != 0);
    intervalControl.control = controlValueForInput(1);
    // Published last, once the generator is complete.
    inUse.fetch_add(1, std::memory_order_acq_rel);
}

void QMOpNoise::reset()
{
    if (!isActive())
        return;
    if (holdProcessing()) {
        // The arrow rewinds the generator inside the optional; generator.reset() with a dot, as in
        // setActive, would destroy it.
        generator->reset();
        intervalControl.clear();
    }
    releaseProcessing();
}

QMSmartPtr<QMString> QMOpNoise::getPortName(int32_t kind, int32_t index) const
{
    if (kind == kInputPort && index == 0)
        return QMSmartPtr<QMString>(new QMString("Brownian Deviation"));
    if (kind == kInputPort && index == 1)
        return QMSmartPtr<QMString>(new QMString("Change Interval"));
    if (kind == kOutputPort && index == 0)
        return QMSmartPtr<QMString>(new QMString("Noise Signal"));
    return QMSmartPtr<QMString>();
}

void QMOpNoise::applyParameters(const void* source)
{
    copyIntoParameterBlock(source);
    block.noiseType = wrapInteger(block.noiseType, kWhite, kBrown);
    // While inactive, storing the folded block is enough, because setActive reads it when it
    // builds the generator.
    if (!isActive())
        return;
    if (holdProcessing()) {
        generator->setMode(block.noiseType);
        generator->setInterpolate(block.interpolate != 0);
    }
    releaseProcessing();
}

void QMOpNoise::process(int32_t inputCount, double** inputs, int32_t outputCount, double** outputs,
                        int32_t frames, QMOpExecDesc* execDesc)
{
    double* out = (outputCount > 0 && outputs != nullptr) ? outputs[0] : nullptr;
    // Each hold is matched by a release on every path, including this one where the hold fails; a
    // new early return must keep that pairing.
    if (!holdProcessing()) {
        // No generator: the output still gets this block's samples, not an older block's.
        if (out != nullptr)
            for (int32_t i = 0; i < frames; ++i)
                out[i] = 0.0;
        releaseProcessing();
        return;
    }

    if (out != nullptr && frames > 0) {
        // Whatever the engine hands this block's noise operators: its shared generator, or
        // the seeded one of a patch analysis that renders this voice.
        generator->setRandomSource(attributes != nullptr ? attributes->getNoiseSource() : nullptr);
        const double* deviation = (inputCount > 0 && inputs != nullptr) ? inputs[0] : nullptr;
        const double* interval = (inputCount > 1 && inputs != nullptr) ? inputs[1] : nullptr;

        // The deviation's patch parameter as the last render call left it.
        const QMControlValue* deviationControl = controlValueForInput(0);
        // Without a control value the deviation is used at its own scale, 1.0.
        const double deviationScale = deviationControl != nullptr ? deviationControl->getPublishedValue() : 1.0;
        // Durations scale by the interval's gain as the block before left it.
        double durationScale;
        double durationScaleNow;
        // Advanced in each rendered block, even if input 1 turns out to be unconnected, so the
        // record of the previous block stays current. Only the earlier of the two gains is used
        // below.
        intervalControl.advance(getInputWeight(1), durationScale, durationScaleNow);

        // A connected interval input takes precedence over the noise type: the type picks between
        // the two plain renderers only when input 1 is unconnected. The deviation reaches the
        // segments and the random walk, but not plain white noise.
        if (isInputConnected(execDesc, 1, inputCount, inputs))
            generator->processSegments(out, interval, deviation, deviationScale, frames, durationScale);
        else if (block.noiseType == kWhite)
            generator->processWhite(out, frames);
        else
            generator->processRandomWalk(out, deviation, deviationScale, frames);
    }
    // The base step runs after the samples are written and still inside the hold, so the generator
    // cannot be dropped until the whole block is finished.
    QMOperator::process(inputCount, inputs, outputCount, outputs, frames, execDesc);
    releaseProcessing();
}

// ---------------------------------------------------------------------------------------
// Parameter descriptions

const char* QMOpNoise::getParameterName(int32_t index) const
{
    if (index == kNoiseTypeIndex)
        return "Noise Type";
    if (index == kInterpolateIndex)
        return "Interpolate";
    return nullptr;
}

const char* QMOpNoise::getParameterDescription(int32_t index) const
{
    if (index == kNoiseTypeIndex)
        return "The noise type.";
    if (index == kInterpolateIndex)
        return "Interpolates between random samples.";
    return nullptr;
}

QMParameterType QMOpNoise::getParameterType(int32_t index) const
{
    if (index == kNoiseTypeIndex)
        return kParameterOption;
    if (index == kInterpolateIndex)
        return kParameterBool;
    return kParameterNone;
}

int32_t QMOpNoise::getOptionCount(int32_t index) const
{
    return index == kNoiseTypeIndex ? kOptionCount : 0;
}

int64_t QMOpNoise::getOptionValue(int32_t index, int32_t option) const
{
    if (index != kNoiseTypeIndex)
        return 0;
    return option == 0 ? kWhite : kBrown;
}

const char* QMOpNoise::getOptionName(int32_t index, int32_t option) const
{
    if (index != kNoiseTypeIndex || option < 0 || option >= kOptionCount)
        return nullptr;
    return kNoiseTypeNames[option];
}

int32_t QMOpNoise::getOptionParameter(int32_t index) const
{
    if (!hasParameterOfType(index, kParameterOption))
        return 0;
    // Translates the stored value into an option position: brown, stored as 2, reads as 1, and
    // white, stored as 1, reads as 0. An index of another type also gives 0.
    return block.noiseType == kBrown ? 1 : 0;
}

bool QMOpNoise::getBoolParameter(int32_t index) const
{
    return hasParameterOfType(index, kParameterBool) && block.interpolate != 0;
}

int32_t QMOpNoise::setOptionParameter(int32_t index, int32_t option)
{
    // The check comes before the write, so a refused position leaves both the block and the
    // generator as they were.
    if (!acceptsOptionPosition(index, option))
        return kStatusRefused;
    block.noiseType = option == 0 ? kWhite : kBrown;
    applyParameters(&block);
    return kStatusDone;
}

int32_t QMOpNoise::setBoolParameter(int32_t index, bool value)
{
    if (!hasParameterOfType(index, kParameterBool))
        return kStatusRefused;
    // Stores exactly 1 or 0, although a loaded block may hold another non-zero byte that also
    // reads as true.
    block.interpolate = value ? 1 : 0;
    applyParameters(&block);
    return kStatusDone;
}

} // namespace quillmere
