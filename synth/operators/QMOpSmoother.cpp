/*
 * Smooths a signal input with a strength taken from a second input, one coefficient per block. The
 * sampled factor is scaled, optionally recentred, clamped and turned into the coefficient before
 * the samples run through the smoother. The smoother exists only while the operator is active, and
 * inUse guards it: it is published after construction and withdrawn before destruction, while
 * process and reset hold it for as long as they use it. Parameter changes touch only the centre
 * mode, which the next block reads.
 */
#include "synth/operators/QMOpSmoother.h"

#include <algorithm>
#include <cmath>

#include "dsp/QMDspBase.h"
#include "foundation/QMString.h"
#include "synth/engine/QMControlValue.h"
#include "synth/engine/QMStatusCodes.h"
#include "synth/operators/QMOperatorTypes.h"

namespace quillmere {

namespace {

constexpr QMOpSmoother::Parameters kDefaults = {QMOpSmoother::kCenterAtHalf};

// Indexed by option position, so the order must match getOptionValue and setOptionParameter.
const char* const kCenterModeNames[QMOpSmoother::kOptionCount] = {"Center at zero", "Center at Half"};

} // namespace

QMOpSmoother::QMOpSmoother(QMRenderEngineAttributes* attributes)
    : QMOperator(attributes)
{
    setPortCounts(2, 1);
    applyParameters(&kDefaults);
}

QMOpSmoother::QMOpSmoother(QMRenderEngineAttributes* attributes, const QMSmartPtr<QMRiffPacker>& chunk)
    : QMOperator(attributes, chunk)
{
    setPortCounts(2, 1);
    // Chunks at or below kOldestVersion have their stored block ignored and get the default mode.
    if (storedVersionNumber(chunk) > kOldestVersion)
        applyParametersFromChunk(chunk);
    else
        applyParameters(&kDefaults);
}

QMOpSmoother::QMOpSmoother(const QMOpSmoother& other)
    : QMOperator(other), block(other.block)
{
    // The source's smoother stays with the source; the base copied its inUse, which says
    // nothing about this object.
    inUse.store(0, std::memory_order_release);
    // An active copy starts with a fresh smoother, without the source's signal history, and
    // publishes it only once it is built.
    if (isActive()) {
        smoother.emplace();
        inUse.store(1, std::memory_order_release);
    }
}

QMOpSmoother::~QMOpSmoother()
{
    // Inside a destructor this call resolves to this class's own setActive, so the smoother is
    // withdrawn from use before the members are destroyed.
    setActive(false);
}

int32_t QMOpSmoother::getTypeId() const
{
    return kClassIdSmoother;
}

void QMOpSmoother::setActive(bool state)
{
    QMOperator::setActive(state);
    // Runs when switching on as well: activating an already active operator replaces its smoother,
    // so the smoothing history is lost. Withdrawing must come before the reset, or a running block
    // could use a destroyed smoother.
    if (smoother) {
        withdrawProcessing();
        smoother.reset();
    }
    if (!state)
        return;
    smoother.emplace(); // coefficient 0.5, state 0
    // Published last, once the smoother is complete; an increment, not a store, so that a
    // block's own passing count is never overwritten.
    inUse.fetch_add(1, std::memory_order_acq_rel);
}

void QMOpSmoother::reset()
{
    if (holdProcessing())
        smoother->reset();
    // Released even when the hold failed, as in process; each attempt is paired with one release.
    releaseProcessing();
}

QMSmartPtr<QMString> QMOpSmoother::getPortName(int32_t kind, int32_t index) const
{
    if (kind == kInputPort && index == kSignalInput)
        return QMSmartPtr<QMString>(new QMString("Input Signal"));
    if (kind == kInputPort && index == kFactorInput)
        return QMSmartPtr<QMString>(new QMString("Smoothing Factor"));
    if (kind == kOutputPort && index == 0)
        return QMSmartPtr<QMString>(new QMString("Smoother Signal"));
    return QMSmartPtr<QMString>();
}

void QMOpSmoother::applyParameters(const void* source)
{
    copyIntoParameterBlock(source);
    // Runs whatever the source held, so later code can rely on the mode being one of the two
    // values.
    block.centerMode = wrapInteger(block.centerMode, kCenterAtZero, kCenterAtHalf);
}

double QMOpSmoother::smoothingFactor(double factorSample, int32_t centerMode)
{
    // With kCenterAtZero the range -1 to 1 is mapped onto 0 to 1, so -1 gives 0 and 0 gives 0.5;
    // otherwise the sample is used as it is.
    double f = factorSample;
    if (centerMode == kCenterAtZero)
        f = (f + 1.0) * 0.5;
    // NaN needs its own test: it fails both range comparisons and would otherwise reach the
    // coefficient.
    if (std::isnan(f) || f < 0.0)
        return 0.0;
    return f > kLargestFactor ? kLargestFactor : f;
}

double QMOpSmoother::coefficientForFactor(double factor)
{
    // The fifth power makes the coefficient fall quickly: factor 0 gives 1, factor 0.5 gives
    // 0.03125.
    return std::pow(1.0 - factor, 5.0);
}

void QMOpSmoother::process(int32_t inputCount, double** inputs, int32_t outputCount, double** outputs,
                           int32_t frames, QMOpExecDesc* execDesc)
{
    double* out = (outputCount > 0 && outputs != nullptr) ? outputs[0] : nullptr;
    if (!holdProcessing()) {
        // No smoother: the output still gets this block's samples, not an older block's.
        if (out != nullptr && frames > 0)
            std::fill(out, out + frames, 0.0);
        releaseProcessing();
        return;
    }

    if (out != nullptr && frames > 0) {
        const double* factorIn = (kFactorInput < inputCount && inputs != nullptr) ? inputs[kFactorInput] : nullptr;
        // Only the block's first factor sample counts. Weight and control scale it before any
        // recentring, so with kCenterAtZero a missing factor input ends up as 0.5, not 0.
        double factor = getInputWeight(kFactorInput) * (factorIn != nullptr ? factorIn[0] : 0.0);
        if (const QMControlValue* control = controlValueForInput(kFactorInput))
            factor *= control->getCurrentValue();
        smoother->setCoefficient(coefficientForFactor(smoothingFactor(factor, block.centerMode)));

        const double* in = (kSignalInput < inputCount && inputs != nullptr) ? inputs[kSignalInput] : nullptr;
        if (in != nullptr) {
            smoother->process(out, in, frames);
        } else {
            // Without a signal, silence still runs through the smoother, so its output continues
            // from the earlier state instead of jumping to zero.
            std::fill(out, out + frames, 0.0);
            smoother->processInPlace(out, frames);
        }
    }
    QMOperator::process(inputCount, inputs, outputCount, outputs, frames, execDesc);
    releaseProcessing();
}

// ---------------------------------------------------------------------------------------
// Parameter descriptions and typed access

const char* QMOpSmoother::getParameterName(int32_t index) const
{
    return index == kCenterModeIndex ? "Center Smooth Pos" : nullptr;
}

const char* QMOpSmoother::getParameterDescription(int32_t index) const
{
    return index == kCenterModeIndex ? "Center smoothing position" : nullptr;
}

QMParameterType QMOpSmoother::getParameterType(int32_t index) const
{
    return index == kCenterModeIndex ? kParameterOption : kParameterNone;
}

int32_t QMOpSmoother::getOptionCount(int32_t index) const
{
    return index == kCenterModeIndex ? kOptionCount : 0;
}

int64_t QMOpSmoother::getOptionValue(int32_t index, int32_t option) const
{
    if (index != kCenterModeIndex)
        return 0;
    if (option == 0)
        return kCenterAtZero;
    if (option == 1)
        return kCenterAtHalf;
    return 0;
}

const char* QMOpSmoother::getOptionName(int32_t index, int32_t option) const
{
    if (index != kCenterModeIndex || option < 0 || option >= kOptionCount)
        return nullptr;
    return kCenterModeNames[option];
}

int32_t QMOpSmoother::getOptionParameter(int32_t index) const
{
    if (index != kCenterModeIndex)
        return 0;
    // Answers the option position, not the stored mode value; setOptionParameter does the reverse
    // mapping.
    return block.centerMode == kCenterAtHalf ? 1 : 0;
}

int32_t QMOpSmoother::setOptionParameter(int32_t index, int32_t option)
{
    if (!acceptsOptionPosition(index, option))
        return kStatusRefused;
    block.centerMode = option == 0 ? kCenterAtZero : kCenterAtHalf;
    applyParameters(&block);
    return kStatusDone;
}

bool QMOpSmoother::isInputControllable(int32_t input) const
{
    return input == kFactorInput;
}

} // namespace quillmere
