/*
 * Copies a live operator into parallel vectors, with one entry per port or parameter, and answers
 * reads from these copies alone. Construction sets the default items first and then, for a
 * non-null operator, runs copyFrom under the lock, which calls copyParameter for each parameter.
 * Entries are appended, so a position in a vector is the port or parameter index and related
 * vectors must grow in step. Input sources start as unconnected and are filled in later through
 * setInputSource.
 */
#include "synth/patch/QMOperatorProxy.h"

#include <cstring>

#include "foundation/QMLocker.h"
#include "synth/engine/QMRenderEngineAttributes.h"
#include "synth/operators/QMOperator.h"
#include "synth/operators/QMOperatorTypes.h"

namespace quillmere {

namespace {

// A string of the proxy's own, so that nothing the proxy hands out is shared with the
// operator; an operator's missing text stays an empty pointer.
QMSmartPtr<QMString> ownText(const char* text)
{
    if (text == nullptr)
        return QMSmartPtr<QMString>();
    return QMSmartPtr<QMString>(new QMString(text));
}

QMSmartPtr<QMString> ownText(const QMSmartPtr<QMString>& text)
{
    if (!text)
        return QMSmartPtr<QMString>();
    return QMSmartPtr<QMString>(new QMString(*text));
}

} // namespace

// The lock is looked up before the delegated constructor runs, so both the operator and its
// attributes are tested here; an operator without attributes is copied without a lock.
QMOperator_proxy::QMOperator_proxy(QMOperator* op)
    : QMOperator_proxy(op, op != nullptr && op->getAttributes() != nullptr ? op->getAttributes()->getRenderLock()
                                                                           : nullptr)
{
}

QMOperator_proxy::QMOperator_proxy(QMOperator* op, QMLocker* valueLock)
    : classId(kClassIdNoOperator)
{
    // itemAt falls back on these items for an index beyond the entries. They are set before the
    // null return below, so a proxy of no operator still answers empty names, type none and source
    // port -1.
    inputNames.setDefaultItem(QMSmartPtr<QMString>());
    outputNames.setDefaultItem(QMSmartPtr<QMString>());
    inputControllable.setDefaultItem(0);
    inputSourceIds.setDefaultItem(0);
    inputSourcePorts.setDefaultItem(-1);
    parameterNames.setDefaultItem(QMSmartPtr<QMString>());
    parameterDescriptions.setDefaultItem(QMSmartPtr<QMString>());
    parameterTypes.setDefaultItem(kParameterNone);
    integerRanges.setDefaultItem(QMIRange(-1, 0, true));
    realRanges.setDefaultItem(QMFRange());
    optionCounts.setDefaultItem(0);
    optionValues.setDefaultItem(QMVector<int64_t>());
    optionNames.setDefaultItem(QMVector<QMSmartPtr<QMString>>());
    integerValues.setDefaultItem(0);
    realValues.setDefaultItem(0.0);
    optionSelections.setDefaultItem(0);
    boolValues.setDefaultItem(0);
    breakpointCounts.setDefaultItem(0);
    breakpoints.setDefaultItem(std::vector<double>());
    dataCounts.setDefaultItem(0);
    dataValues.setDefaultItem(std::vector<uint8_t>());

    if (op == nullptr)
        return;
    // The hold lasts until the constructor ends, so ports, parameters and the raw block are all
    // read under one locking and describe the same moment.
    QMLockHold hold(valueLock);
    copyFrom(*op);
}

QMOperator_proxy::QMOperator_proxy(const QMOperator_proxy& other) = default;

QMOperator_proxy::~QMOperator_proxy() = default;

QMOperator_proxy* QMOperator_proxy::clone() const
{
    auto* copy = new QMOperator_proxy(*this);
    // QMNetNode's copy draws a new id; the copy names the same operator.
    copy->setId(getId());
    return copy;
}

// Meant to run once, on a freshly built proxy: the loops append, so a second run would leave the
// old entries in front and every index would still find the old operator.
void QMOperator_proxy::copyFrom(QMOperator& op)
{
    setId(op.getId());
    classId = op.getTypeId();
    shortName = ownText(op.getShortName());
    description = ownText(op.getDescription());
    inputsVariable = op.canChangePortCount(kInputPort);
    outputsVariable = op.canChangePortCount(kOutputPort);

    const int32_t inputs = op.getPortCount(kInputPort);
    const int32_t outputs = op.getPortCount(kOutputPort);
    setPortCount(kInputPort, inputs);
    setPortCount(kOutputPort, outputs);

    for (int32_t i = 0; i < inputs; ++i) {
        setInputWeight(i, op.getInputWeight(i));
        setInputValue(i, op.getInputValue(i));
        inputNames.add(ownText(op.getPortName(kInputPort, i)));
        inputControllable.add(op.isInputControllable(i) ? 1 : 0);
        inputSourceIds.add(0);
        inputSourcePorts.add(-1);
    }
    for (int32_t i = 0; i < outputs; ++i)
        outputNames.add(ownText(op.getPortName(kOutputPort, i)));

    const int32_t parameters = op.getParameterCount();
    for (int32_t p = 0; p < parameters; ++p)
        copyParameter(op, p);

    // Both a size and a pointer are needed. An operator that gives a size but no block leaves the
    // vector empty, so the proxy reports size 0 together with a null block.
    const int32_t blockSize = op.getParameterBlockSize();
    const auto* block = static_cast<const uint8_t*>(op.getParameterBlock());
    if (blockSize > 0 && block != nullptr)
        parameterBlock.assign(block, block + blockSize);
}

// Asks for every kind of value whatever the parameter's type, so each vector gains exactly one
// entry per call. Skipping an add for an unsuitable type would shift all later parameters in that
// vector.
void QMOperator_proxy::copyParameter(const QMOperator& op, int32_t index)
{
    parameterNames.add(ownText(op.getParameterName(index)));
    parameterDescriptions.add(ownText(op.getParameterDescription(index)));
    parameterTypes.add(op.getParameterType(index));
    integerRanges.add(op.getIntegerRange(index));
    realRanges.add(op.getRealRange(index));

    const int32_t options = op.getOptionCount(index);
    optionCounts.add(options);
    // The inner vectors need default items of their own: the outer default stands in for a missing
    // parameter, these for a missing option of an existing one.
    QMVector<int64_t> values;
    values.setDefaultItem(0);
    QMVector<QMSmartPtr<QMString>> names;
    names.setDefaultItem(QMSmartPtr<QMString>());
    for (int32_t o = 0; o < options; ++o) {
        values.add(op.getOptionValue(index, o));
        names.add(ownText(op.getOptionName(index, o)));
    }
    optionValues.add(values);
    optionNames.add(names);

    integerValues.add(op.getIntegerParameter(index));
    realValues.add(op.getRealParameter(index));
    optionSelections.add(op.getOptionParameter(index));
    boolValues.add(op.getBoolParameter(index) ? 1 : 0);

    const double* points = nullptr;
    // A negative count must become 0 before the cast to size_t below, where it would turn into a
    // huge length. With 3 pairs, 6 doubles are copied.
    int32_t pairs = op.getBreakpointParameter(index, &points);
    if (pairs < 0 || points == nullptr)
        pairs = 0;
    breakpointCounts.add(pairs);
    breakpoints.add(std::vector<double>(points, points + 2 * static_cast<size_t>(pairs)));

    // The operator's answer is the size of its data in bytes, while readers of the copy may
    // take it as a count of 8-byte values: the copy is sized for that larger reading, and
    // only the bytes the operator really holds are read from it; the rest is zero.
    const void* data = nullptr;
    int32_t count = op.getDataParameter(index, &data);
    if (count < 0 || data == nullptr)
        count = 0;
    dataCounts.add(count);
    // An answer of 5 gives a 40-byte copy, 5 bytes of data and 35 zeros, while dataCounts keeps
    // the 5.
    std::vector<uint8_t> copy(8 * static_cast<size_t>(count), 0);
    if (count > 0)
        std::memcpy(copy.data(), data, static_cast<size_t>(count));
    dataValues.add(std::move(copy));
}

// Replaces the 0 and -1 that copyFrom appended for this input, so it belongs after the copying.
void QMOperator_proxy::setInputSource(int32_t input, int64_t sourceId, int32_t sourcePort)
{
    inputSourceIds.setItemAt(input, sourceId);
    inputSourcePorts.setItemAt(input, sourcePort);
}

void* QMOperator_proxy::getParameterBlock()
{
    // data() of an empty vector need not be null, so emptiness is tested to give a definite null.
    return parameterBlock.empty() ? nullptr : parameterBlock.data();
}

// The same block for holders of a const proxy, since getParameterBlock is not const.
const void* QMOperator_proxy::getStoredParameterBlock() const
{
    return parameterBlock.empty() ? nullptr : parameterBlock.data();
}

int32_t QMOperator_proxy::getParameterBlockSize() const
{
    return static_cast<int32_t>(parameterBlock.size());
}

QMSmartPtr<QMString> QMOperator_proxy::getPortName(int32_t kind, int32_t index) const
{
    if (kind == kInputPort)
        return ownText(inputNames.itemAt(index));
    if (kind == kOutputPort)
        return ownText(outputNames.itemAt(index));
    return QMSmartPtr<QMString>();
}

// The parameter index is checked here because the outer vector is read with []; the option index
// is left to the inner default. With 3 options, option 3 answers 0, which may also be a real
// value, so getOptionCount is what tells them apart.
int64_t QMOperator_proxy::getOptionValue(int32_t index, int32_t option) const
{
    if (index < 0 || index >= optionValues.count())
        return 0;
    return optionValues[index].itemAt(option);
}

QMSmartPtr<QMString> QMOperator_proxy::getOptionName(int32_t index, int32_t option) const
{
    if (index < 0 || index >= optionNames.count())
        return QMSmartPtr<QMString>();
    return optionNames[index].itemAt(option);
}

// A parameter without breakpoints also answers 0 but does set points, so callers must go by the
// count and not by the pointer.
int32_t QMOperator_proxy::getBreakpoints(int32_t index, const double** points) const
{
    if (index < 0 || index >= breakpointCounts.count() || index >= breakpoints.count())
        return 0;
    if (points != nullptr)
        *points = breakpoints[index].data();
    return breakpointCounts[index];
}

// The pointer leads into the proxy's own vector and lives no longer than the proxy.
int32_t QMOperator_proxy::getData(int32_t index, const void** data) const
{
    if (index < 0 || index >= dataCounts.count() || index >= dataValues.count())
        return 0;
    if (data != nullptr)
        *data = dataValues[index].data();
    return dataCounts[index];
}

} // namespace quillmere
