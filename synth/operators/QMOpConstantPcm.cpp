/*
 * Writes one stored number to each sample of its output. The value enters through a constructor, a
 * stored chunk or setRealParameter, and in these cases applyParameters folds it into the allowed
 * range before process reads it. process does no range check of its own, so code that changes the
 * block directly has to call applyParameters afterwards. There are no input ports; the remaining
 * methods describe the single real parameter at index 0.
 */
#include "synth/operators/QMOpConstantPcm.h"

#include "dsp/QMDspBase.h"
#include "foundation/QMString.h"
#include "synth/engine/QMStatusCodes.h"
#include "synth/operators/QMOperatorTypes.h"

namespace quillmere {

namespace {

constexpr QMOpConstantPcm::Parameters kDefaults = {QMOpConstantPcm::kDefaultValue};

} // namespace

QMOpConstantPcm::QMOpConstantPcm(QMRenderEngineAttributes* attributes)
    : QMOperator(attributes)
{
    setPortCounts(0, 1);
    applyParameters(&kDefaults);
}

QMOpConstantPcm::QMOpConstantPcm(QMRenderEngineAttributes* attributes, const QMSmartPtr<QMRiffPacker>& chunk)
    : QMOperator(attributes, chunk)
{
    setPortCounts(0, 1);
    // Called in the body because the block is a member of this class and does not exist yet while
    // the base constructor runs.
    applyParametersFromChunk(chunk);
}

QMOpConstantPcm::QMOpConstantPcm(const QMOpConstantPcm& other)
    : QMOperator(other), block(other.block)
{
}

QMOpConstantPcm* QMOpConstantPcm::clone() const
{
    return new QMOpConstantPcm(*this);
}

int32_t QMOpConstantPcm::getTypeId() const
{
    return kClassIdConstantPcm;
}

QMSmartPtr<QMString> QMOpConstantPcm::getPortName(int32_t kind, int32_t index) const
{
    if (kind == kOutputPort && index == 0)
        return QMSmartPtr<QMString>(new QMString("Output Value"));
    return QMSmartPtr<QMString>();
}

void QMOpConstantPcm::applyParameters(const void* source)
{
    copyIntoParameterBlock(source);
    // A stored block may hold anything, NaN included; the output must stay in range.
    block.value = wrapDouble(block.value, kValueRangeStart, kValueRangeExtent);
}

void QMOpConstantPcm::process(int32_t inputCount, double** inputs, int32_t outputCount, double** outputs,
                              int32_t frames, QMOpExecDesc* execDesc)
{
    // With no output or an empty block the fill is skipped, but the base class's process below
    // still runs.
    if (frames > 0 && outputCount > 0 && outputs != nullptr && outputs[0] != nullptr) {
        double* out = outputs[0];
        // Read once, so the whole block carries the same value and the loop need not reload it
        // after each write through out.
        const double value = block.value;
        for (int32_t i = 0; i < frames; ++i)
            out[i] = value;
    }
    QMOperator::process(inputCount, inputs, outputCount, outputs, frames, execDesc);
}

const char* QMOpConstantPcm::getParameterName(int32_t index) const
{
    return index == 0 ? "value" : nullptr;
}

const char* QMOpConstantPcm::getParameterDescription(int32_t index) const
{
    return index == 0 ? "Constant value" : nullptr;
}

QMParameterType QMOpConstantPcm::getParameterType(int32_t index) const
{
    return index == 0 ? kParameterReal : kParameterNone;
}

QMIRange QMOpConstantPcm::getIntegerRange(int32_t) const
{
    // The class has no integer parameter; its integer range is an empty one at -1.
    return QMIRange(-1, 0, true);
}

QMFRange QMOpConstantPcm::getRealRange(int32_t index) const
{
    // For any other index the range goes back as its default constructor made it.
    QMFRange range;
    if (index == 0) {
        range.start = kValueRangeStart;
        range.extent = kValueRangeExtent;
    }
    return range;
}

bool QMOpConstantPcm::hasReferenceValue(int32_t index) const
{
    return index == 0;
}

double QMOpConstantPcm::getReferenceValue(int32_t index) const
{
    // The reference point is the lower end of the value range, not the default value; other
    // indexes are left to the base class.
    return index == 0 ? kValueRangeStart : QMOperator::getReferenceValue(index);
}

double QMOpConstantPcm::getRealParameter(int32_t index) const
{
    return hasParameterOfType(index, kParameterReal) ? block.value : 0.0;
}

int32_t QMOpConstantPcm::setRealParameter(int32_t index, double value)
{
    // A refused index or value returns before the block is touched, so the old output goes on.
    if (!acceptsReal(index, value))
        return kStatusRefused;
    block.value = value;
    // Passes the operator's own block as the source, so a value set here takes the same folding
    // step as a stored one.
    applyParameters(&block);
    return kStatusDone;
}

} // namespace quillmere
