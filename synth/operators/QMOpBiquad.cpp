/*
 * Filters one signal per block and rebuilds the filter whenever its type changes. Both fresh
 * constructors and the copy constructor end in applyParameters, which folds the stored type and
 * builds the filter, so the other methods find one in place. setActive and reset then give it the
 * smoothing and resting Q of a running operator. In process, frequency and Q are set from the
 * control inputs before the signal is filtered, and the base class's process runs last. The option
 * methods translate between positions counted from 0 and stored types counted from 1.
 */
#include "synth/operators/QMOpBiquad.h"

#include <algorithm>

#include "dsp/QMDspBase.h"
#include "foundation/QMString.h"
#include "synth/engine/QMControlValue.h"
#include "synth/engine/QMStatusCodes.h"
#include "synth/operators/QMOperatorTypes.h"

namespace quillmere {

namespace {

constexpr QMOpBiquad::Parameters kDefaults = {QMOpBiquad::kDefaultFilterType};

// Indexed by option position, not by stored type: position 3 is "Notch", stored as type 4. A
// reordering here has to follow the filter's type numbering.
const char* const kFilterTypeNames[QMOpBiquad::kOptionCount] = {"Lowpass", "Highpass", "Bandpass", "Notch",
                                                                "Allpass"};

// The first sample of an input, or 0.0 when the input is missing.
double firstSample(int32_t input, int32_t inputCount, double* const* inputs, int32_t frames)
{
    // The index is compared with inputCount before the array is read, and an empty block has no
    // sample 0 to read.
    if (frames <= 0 || input >= inputCount || inputs == nullptr || inputs[input] == nullptr)
        return 0.0;
    return inputs[input][0];
}

} // namespace

QMOpBiquad::QMOpBiquad(QMRenderEngineAttributes* attributes)
    : QMOperator(attributes)
{
    setPortCounts(4, 1);
    applyParameters(&kDefaults);
}

QMOpBiquad::QMOpBiquad(QMRenderEngineAttributes* attributes, const QMSmartPtr<QMRiffPacker>& chunk)
    : QMOperator(attributes, chunk)
{
    setPortCounts(4, 1);
    // This has to run in the body: block gets its default type only after the base constructor has
    // finished, and would overwrite anything stored earlier.
    applyParametersFromChunk(chunk);
}

QMOpBiquad::QMOpBiquad(const QMOpBiquad& other)
    : QMOperator(other), block(other.block)
{
    // The initialiser list leaves the filter empty. A null source keeps the type just copied, so
    // this call merely folds it and builds a new filter, without the source's signal history.
    applyParameters(nullptr);
}

int32_t QMOpBiquad::getTypeId() const
{
    return kClassIdBiquad;
}

void QMOpBiquad::applyParameters(const void* source)
{
    copyIntoParameterBlock(source);
    // Folding comes before the filter sees the type, since a stored block can hold any integer.
    block.filterType = wrapInteger(block.filterType, QMBiquadFilter::kLowPass, QMBiquadFilter::kAllPass);
    // A new filter, built in place: the type change starts from rest instead of gliding
    // from the coefficients of another type.
    filter.emplace();
    filter->setFilterType(block.filterType);
    // The new filter knows nothing of the operator's state, so the active flag and rate are handed
    // over again; without this a type change during playback would leave it inactive.
    filter->activate(isActive(), renderSampleRate());
}

void QMOpBiquad::setActive(bool state)
{
    QMOperator::setActive(state);
    if (!filter)
        return;
    const double rate = renderSampleRate();
    filter->activate(state, rate);
    // Switching off skips these settings; the next activation makes them again.
    if (state) {
        filter->setSmoothing(1.0 / rate);
        filter->setQ(kRestingQ);
    }
}

void QMOpBiquad::reset()
{
    if (!filter)
        return;
    filter->reset();
    // An inactive operator gets its smoothing and Q from setActive later, so only the filter's own
    // state is cleared here.
    if (isActive()) {
        filter->setSmoothing(1.0 / renderSampleRate());
        filter->setQ(kRestingQ);
    }
}

QMSmartPtr<QMString> QMOpBiquad::getPortName(int32_t kind, int32_t index) const
{
    if (kind == kInputPort) {
        switch (index) {
        case kFrequencyInput:
            return QMSmartPtr<QMString>(new QMString("Center Frequency "));
        case kQInput:
            return QMSmartPtr<QMString>(new QMString("Q"));
        case kUnusedInput:
            return QMSmartPtr<QMString>(new QMString("Unused"));
        case kSignalInput:
            return QMSmartPtr<QMString>(new QMString("Input Signal"));
        default:
            break;
        }
    }
    if (kind == kOutputPort && index == 0)
        return QMSmartPtr<QMString>(new QMString("Output Signal"));
    return QMSmartPtr<QMString>();
}

double QMOpBiquad::inputGain(int32_t input) const
{
    const double weight = getInputWeight(input);
    const QMControlValue* control = controlValueForInput(input);
    // The control value multiplies the weight and does not replace it: weight 0.5 with control
    // value 2.0 gives 1.0, and without a control the gain is 0.5.
    return control != nullptr ? weight * control->getCurrentValue() : weight;
}

void QMOpBiquad::process(int32_t inputCount, double** inputs, int32_t outputCount, double** outputs,
                         int32_t frames, QMOpExecDesc* execDesc)
{
    double* out = (outputCount > 0 && outputs != nullptr) ? outputs[0] : nullptr;
    if (out != nullptr && frames > 0 && filter) {
        // Frequency and Q change once per block, from the block's first samples.
        filter->setFrequency(firstSample(kFrequencyInput, inputCount, inputs, frames) * inputGain(kFrequencyInput));
        filter->setQ(firstSample(kQInput, inputCount, inputs, frames) * inputGain(kQInput));
        const double* in =
            (kSignalInput < inputCount && inputs != nullptr) ? inputs[kSignalInput] : static_cast<double*>(nullptr);
        if (in != nullptr) {
            filter->process(out, in, frames);
        } else {
            // Without a signal the filter rings out on silence rather than leaving the
            // output port with an older block's samples.
            std::fill(out, out + frames, 0.0);
            filter->process(out, out, frames);
        }
    }
    // Runs even when there was no output to fill, with the arguments unchanged.
    QMOperator::process(inputCount, inputs, outputCount, outputs, frames, execDesc);
}

// ---------------------------------------------------------------------------------------
// Parameter descriptions and typed access

const char* QMOpBiquad::getParameterName(int32_t index) const
{
    return index == kFilterTypeIndex ? "Filter Type" : nullptr;
}

const char* QMOpBiquad::getParameterDescription(int32_t index) const
{
    return index == kFilterTypeIndex ? "Filter Type" : nullptr;
}

QMParameterType QMOpBiquad::getParameterType(int32_t index) const
{
    return index == kFilterTypeIndex ? kParameterOption : kParameterNone;
}

int32_t QMOpBiquad::getOptionCount(int32_t index) const
{
    return index == kFilterTypeIndex ? kOptionCount : 0;
}

int64_t QMOpBiquad::getOptionValue(int32_t index, int32_t option) const
{
    if (index != kFilterTypeIndex || option < 0 || option >= kOptionCount)
        return 0;
    // Must match the mapping in setOptionParameter, so position 0 reports 1 and position 4 reports
    // 5.
    return option + 1;
}

const char* QMOpBiquad::getOptionName(int32_t index, int32_t option) const
{
    if (index != kFilterTypeIndex || option < 0 || option >= kOptionCount)
        return nullptr;
    return kFilterTypeNames[option];
}

int32_t QMOpBiquad::getOptionParameter(int32_t index) const
{
    if (index != kFilterTypeIndex)
        return 0;
    // Low-pass, the first choice, and anything unexpected read as position 0.
    if (block.filterType >= QMBiquadFilter::kHighPass && block.filterType <= QMBiquadFilter::kAllPass)
        return block.filterType - 1;
    return 0;
}

int32_t QMOpBiquad::setOptionParameter(int32_t index, int32_t option)
{
    if (!acceptsOptionPosition(index, option))
        return kStatusRefused;
    block.filterType = option + 1;
    // Goes through the full rebuild, so even choosing the current type again drops the filter's
    // history.
    applyParameters(&block);
    return kStatusDone;
}

bool QMOpBiquad::isInputControllable(int32_t input) const
{
    return input == kFrequencyInput || input == kQInput || input == kUnusedInput;
}

} // namespace quillmere
