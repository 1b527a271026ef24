/*
 * Plays a waveform table at the frequency its input carries, using a table oscillator held inside
 * the operator. All parameter changes, whether from a constructor, a stored block of either layout
 * or a setter, end in applyParameters, which folds the values and builds a new oscillator from
 * them. Activation then only switches that oscillator and binds the control value behind input 0.
 * During rendering, the frequency control supplies a start and end gain for the block, and the
 * oscillator turns frequency and gain into samples.
 */
#include "synth/operators/QMOpOscillator.h"

#include <cstring>

#include "dsp/QMDspBase.h"
#include "foundation/QMString.h"
#include "synth/engine/QMControlValue.h"
#include "synth/engine/QMStatusCodes.h"
#include "synth/operators/QMOperatorTypes.h"

namespace quillmere {

namespace {

constexpr QMOpOscillator::Parameters kDefaults = {0.0, QMOpOscillator::kSine, 0};
// The same starting values as kDefaults, but in the older field order, with the type first and the
// phase last. They fill whatever a short stored block does not reach.
constexpr QMOpOscillator::LegacyParameters kLegacyDefaults = {QMOpOscillator::kSine, 0, 0.0};

// Indexed by option position, which is the stored function type minus 1, so the order must follow
// kSine to kSawtooth.
const char* const kFunctionTypeNames[QMOpOscillator::kOptionCount] = {"Sine", "Square", "Triangle", "Sawtooth"};

} // namespace

QMOpOscillator::QMOpOscillator(QMRenderEngineAttributes* attributes)
    : QMOperator(attributes)
{
    setPortCounts(1, 1);
    applyParameters(&kDefaults);
}

QMOpOscillator::QMOpOscillator(QMRenderEngineAttributes* attributes, const QMSmartPtr<QMRiffPacker>& chunk)
    : QMOperator(attributes, chunk)
{
    setPortCounts(1, 1);
    // Version 0.9.3 gives 9300 and is read in the current layout; 0.9.2 gives 9200, which is not
    // above 9299, and goes through the conversion below.
    if (storedVersionNumber(chunk, 16) > kLegacyVersionLimit) {
        applyParametersFromChunk(chunk);
        return;
    }
    // An older block: its leading bytes (as far as they reach, never past the legacy
    // layout's 16) over the legacy defaults, then converted.
    LegacyParameters legacy = kLegacyDefaults;
    // A missing chunk and a chunk without parameters are handled alike: both give a null pointer
    // here and end in the defaults.
    const QMSmartPtr<QMRiffPacker> attr = chunk ? chunk->findChild(kAttrChunkId) : QMSmartPtr<QMRiffPacker>();
    if (!attr) {
        applyParameters(&kDefaults);
        return;
    }
    if (attr->getData() != nullptr && attr->getDataSize() > 0) {
        const int32_t stored = attr->getDataSize();
        // With 8 stored bytes only the type and the reserved field are replaced and the phase
        // keeps its default 0.0; with 24 bytes, just the first 16 are taken.
        const size_t taken = static_cast<size_t>(stored < static_cast<int32_t>(sizeof legacy) ? stored : sizeof legacy);
        std::memcpy(&legacy, attr->getData(), taken);
    }
    applyLegacyParameters(&legacy);
}

QMOpOscillator::QMOpOscillator(const QMOpOscillator& other)
    : QMOperator(other), block(other.block), frequencyControl(other.frequencyControl)
{
    // The member list leaves the optional empty, so this call is what gives the copy its
    // oscillator. Null means the block copied above is kept as the source of the values.
    applyParameters(nullptr);
}

QMOpOscillator* QMOpOscillator::clone() const
{
    return new QMOpOscillator(*this);
}

int32_t QMOpOscillator::getTypeId() const
{
    return kClassIdOscillator;
}

void QMOpOscillator::reset()
{
    if (oscillator)
        oscillator->reset();
    frequencyControl.clear();
}

void QMOpOscillator::setActive(bool state)
{
    QMOperator::setActive(state);
    if (oscillator)
        oscillator->activate(state, renderSampleRate());
    // Switching off drops the binding, so the control value is looked up afresh at the next
    // activation.
    frequencyControl.control = state ? controlValueForInput(0) : nullptr;
}

QMSmartPtr<QMString> QMOpOscillator::getPortName(int32_t kind, int32_t index) const
{
    if (kind == kInputPort && index == 0)
        return QMSmartPtr<QMString>(new QMString("Frequency Signal"));
    if (kind == kInputPort && index == 1)
        return QMSmartPtr<QMString>(new QMString("Phase Signal"));
    if (kind == kOutputPort && index == 0)
        return QMSmartPtr<QMString>(new QMString("Output Signal"));
    return QMSmartPtr<QMString>();
}

void QMOpOscillator::applyParameters(const void* source)
{
    copyIntoParameterBlock(source);
    // Folding has to come before the oscillator is built, since the stored type selects its table
    // and a loaded block can hold any integer.
    block.functionType = wrapInteger(block.functionType, kSine, kRaisedCosine);
    // The phase is set in radians but played as a fraction of a cycle.
    block.phase = wrapDouble(block.phase, 0.0, 1.0);

    // A fresh oscillator of the type, built where the last one lived.
    oscillator.emplace(block.functionType);
    // Building in place destroys the previous oscillator along with its phase and rate, so both
    // must be supplied again on every parameter change.
    oscillator->setPhase(block.phase);
    oscillator->activate(isActive(), renderSampleRate());
    // The start phase is placed in table points, which an oscillator knows only once it is
    // activated: without this a change made while playing would restart at phase 0.
    oscillator->reset();
}

void QMOpOscillator::applyLegacyParameters(const void* oldBlock)
{
    if (oldBlock == nullptr) {
        applyParameters(nullptr);
        return;
    }
    LegacyParameters legacy;
    std::memcpy(&legacy, oldBlock, sizeof legacy);
    // Starts from the current block so that the reserved field keeps its present value; the older
    // block's reserved field is not carried over. The fields are then assigned by name because
    // their offsets differ between the layouts.
    Parameters converted = block;
    converted.functionType = legacy.functionType;
    converted.phase = legacy.phase;
    applyParameters(&converted);
}

void QMOpOscillator::process(int32_t inputCount, double** inputs, int32_t outputCount, double** outputs,
                             int32_t frames, QMOpExecDesc* execDesc)
{
    // A block without a usable output skips the gain step too, so the control record does not move
    // on until samples are produced again.
    if (frames > 0 && outputCount > 0 && outputs != nullptr && outputs[0] != nullptr && oscillator) {
        double gainStart;
        double gainEnd;
        // The two gains are the ends of this block's ramp: with 440 Hz on the input and gains of
        // 1.0 and 1.5, the pitch moves from 440 Hz to 660 Hz.
        frequencyControl.advance(getInputWeight(0), gainStart, gainEnd);
        const double* frequency = (inputCount > 0 && inputs != nullptr) ? inputs[0] : nullptr;
        oscillator->process(outputs[0], frequency, frames, gainStart, gainEnd);
    }
    // Runs even when nothing was played above, and comes last so that the base step finds the
    // output already written.
    QMOperator::process(inputCount, inputs, outputCount, outputs, frames, execDesc);
}

// ---------------------------------------------------------------------------------------
// Parameter descriptions

const char* QMOpOscillator::getParameterName(int32_t index) const
{
    if (index == kFunctionTypeIndex)
        return "Function Type";
    if (index == kPhaseIndex)
        return "Phase";
    return nullptr;
}

const char* QMOpOscillator::getParameterDescription(int32_t index) const
{
    if (index == kFunctionTypeIndex)
        return "The oscillating waveform.";
    if (index == kPhaseIndex)
        return "The phase of oscillation in radians.";
    return nullptr;
}

QMParameterType QMOpOscillator::getParameterType(int32_t index) const
{
    if (index == kFunctionTypeIndex)
        return kParameterOption;
    if (index == kPhaseIndex)
        return kParameterReal;
    return kParameterNone;
}

QMFRange QMOpOscillator::getRealRange(int32_t index) const
{
    QMFRange range;
    if (index == kPhaseIndex) {
        range.start = 0.0;
        range.extent = kPhaseRangeExtent;
    }
    return range;
}

int32_t QMOpOscillator::getOptionCount(int32_t index) const
{
    return index == kFunctionTypeIndex ? kOptionCount : 0;
}

int64_t QMOpOscillator::getOptionValue(int32_t index, int32_t option) const
{
    if (index != kFunctionTypeIndex || option < 0 || option >= kOptionCount)
        return 0;
    // Positions count from 0 and stored values from 1, so position 2 gives 3, the triangle.
    return option + 1;
}

const char* QMOpOscillator::getOptionName(int32_t index, int32_t option) const
{
    if (index != kFunctionTypeIndex || option < 0 || option >= kOptionCount)
        return nullptr;
    return kFunctionTypeNames[option];
}

double QMOpOscillator::getRealParameter(int32_t index) const
{
    return hasParameterOfType(index, kParameterReal) ? block.phase : 0.0;
}

int32_t QMOpOscillator::getOptionParameter(int32_t index) const
{
    if (!hasParameterOfType(index, kParameterOption))
        return 0;
    // The raised cosine has no option of its own and reads as the first one.
    return block.functionType >= kSquare && block.functionType <= kSawtooth ? block.functionType - 1 : 0;
}

int32_t QMOpOscillator::setRealParameter(int32_t index, double value)
{
    if (!acceptsReal(index, value))
        return kStatusRefused;
    // Reached only by an accepted value, so a refusal leaves the block alone. Applying it rebuilds
    // the oscillator, which means each phase change restarts the waveform.
    block.phase = value;
    applyParameters(&block);
    return kStatusDone;
}

int32_t QMOpOscillator::setOptionParameter(int32_t index, int32_t option)
{
    if (!acceptsOptionPosition(index, option))
        return kStatusRefused;
    // The inverse of getOptionParameter: position 1 is stored as 2, the square. The highest
    // position, 3, stores 4, so the setter cannot select the raised cosine.
    block.functionType = option + 1;
    applyParameters(&block);
    return kStatusDone;
}

bool QMOpOscillator::isInputControllable(int32_t input) const
{
    // The constructors declare one input, so this is true for input 0 and false for index 1, even
    // though getPortName has a name for it.
    return input >= 0 && input < getPortCount(kInputPort);
}

} // namespace quillmere
