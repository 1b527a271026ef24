#pragma once
// Threads: built on the message or worker thread (construction reads a live operator and
// allocates, so never on the audio thread); once built it never changes, and any number of
// interface threads may read it at the same time without a lock. Never processes audio.
//
// A frozen description of one operator for the user interface: a graph node with the
// operator's object id, port counts, input weights and input values, followed by copies of
// everything the interface shows about the operator (names, ports, the sources feeding its
// inputs, parameter descriptions, ranges, options, current values and the raw parameter
// block), all taken at the moment of copying. Nothing here points into the operator, so the
// voice may change or delete it afterwards.

#include <cstdint>
#include <vector>

#include "foundation/QMNetNode.h"
#include "foundation/QMRange.h"
#include "foundation/QMSmartPtr.h"
#include "foundation/QMString.h"
#include "foundation/QMVector.h"
#include "synth/operators/QMParameterType.h"

namespace quillmere {

class QMLocker;
class QMOperator;
class QMPolyPatch_proxy;

class QMOperator_proxy : public QMNetNode {
public:
    // Copies the operator: port counts, then per input its weight, value, name and
    // controllable flag, per output its name, then per parameter its name, description,
    // type, ranges, options, typed values, breakpoints and data, and last the parameter
    // block. The proxy takes the operator's object id. While copying it holds the render
    // lock of the operator's engine (recursive, so a caller may already hold it): a
    // sounding operator is never read while the audio thread sets its parameters. A null
    // operator gives a proxy without ports or parameters whose class id names no operator.
    explicit QMOperator_proxy(QMOperator* op);
    // The same copy holding valueLock instead (none when null): the lock under which every
    // change of the operator's parameters happens. The caller keeps the operator's ports
    // and inputs from changing meanwhile.
    QMOperator_proxy(QMOperator* op, QMLocker* valueLock);
    QMOperator_proxy& operator=(const QMOperator_proxy&) = delete;
    ~QMOperator_proxy() override;

    // The same description under the same object id: a copy describes the same operator,
    // so that a copied patch proxy still finds its nodes by the operators' ids.
    QMOperator_proxy* clone() const override;
    const char* getClassName() const override { return "QMOperator_proxy"; }
    // The operator's class id.
    int32_t getTypeId() const override { return classId; }
    // The copy of the operator's parameter block (null when it had none).
    void* getParameterBlock() override;
    int32_t getParameterBlockSize() const override;
    // A new copy of the stored name (kind 1 inputs, kind 2 outputs); empty for an index
    // beyond the names, for a port the operator did not name, and for any other kind.
    QMSmartPtr<QMString> getPortName(int32_t kind, int32_t index) const override;

    // The stored description. Texts are handed out as the proxy's own strings, which
    // nobody changes; they stay valid while a holder keeps them.
    int32_t getClassId() const { return classId; }
    QMSmartPtr<QMString> getShortName() const { return shortName; }
    QMSmartPtr<QMString> getDescription() const { return description; }
    bool getInputsVariable() const { return inputsVariable; }
    bool getOutputsVariable() const { return outputsVariable; }
    bool isInputControllable(int32_t input) const { return inputControllable.itemAt(input) != 0; }
    // The object id of the node feeding the input and its output port; 0 and -1 when no
    // route feeds it (or the input does not exist).
    int64_t getInputSourceId(int32_t input) const { return inputSourceIds.itemAt(input); }
    int32_t getInputSourcePort(int32_t input) const { return inputSourcePorts.itemAt(input); }

    // Parameters: index 0 ... getParameterCount() - 1; an index outside answers the neutral
    // value (empty text, type none, empty ranges, no options, zero values).
    int32_t getParameterCount() const { return parameterTypes.count(); }
    QMSmartPtr<QMString> getParameterName(int32_t index) const { return parameterNames.itemAt(index); }
    QMSmartPtr<QMString> getParameterDescription(int32_t index) const { return parameterDescriptions.itemAt(index); }
    QMParameterType getParameterType(int32_t index) const { return parameterTypes.itemAt(index); }
    QMIRange getIntegerRange(int32_t index) const { return integerRanges.itemAt(index); }
    QMFRange getRealRange(int32_t index) const { return realRanges.itemAt(index); }
    int32_t getOptionCount(int32_t index) const { return optionCounts.itemAt(index); }
    int64_t getOptionValue(int32_t index, int32_t option) const;
    QMSmartPtr<QMString> getOptionName(int32_t index, int32_t option) const;
    int32_t getIntegerValue(int32_t index) const { return integerValues.itemAt(index); }
    double getRealValue(int32_t index) const { return realValues.itemAt(index); }
    int32_t getOptionSelection(int32_t index) const { return optionSelections.itemAt(index); }
    bool getBoolValue(int32_t index) const { return boolValues.itemAt(index) != 0; }
    // The pair count of a breakpoint parameter with points set to the copied (x, y)
    // doubles; 0 with points unchanged for an index beyond the copies.
    int32_t getBreakpoints(int32_t index, const double** points) const;
    // The byte count that the operator gave for a data parameter with data set to the
    // copy; 0 with data unchanged for an index beyond the copies.
    int32_t getData(int32_t index, const void** data) const;
    const void* getStoredParameterBlock() const;

private:
    friend class QMPolyPatch_proxy;

    // Member by member; the node part draws a new object id, which clone replaces.
    QMOperator_proxy(const QMOperator_proxy& other);

    void copyFrom(QMOperator& op);
    void copyParameter(const QMOperator& op, int32_t index);
    // Records the node feeding an input; only the patch proxy calls it, while it builds.
    void setInputSource(int32_t input, int64_t sourceId, int32_t sourcePort);

    int32_t classId;
    QMSmartPtr<QMString> shortName;
    QMSmartPtr<QMString> description;
    bool inputsVariable = false;
    bool outputsVariable = false;
    QMVector<QMSmartPtr<QMString>> inputNames;
    QMVector<QMSmartPtr<QMString>> outputNames;
    QMVector<uint8_t> inputControllable;
    QMVector<int64_t> inputSourceIds;
    QMVector<int32_t> inputSourcePorts;
    QMVector<QMSmartPtr<QMString>> parameterNames;
    QMVector<QMSmartPtr<QMString>> parameterDescriptions;
    QMVector<QMParameterType> parameterTypes;
    QMVector<QMIRange> integerRanges;
    QMVector<QMFRange> realRanges;
    QMVector<int32_t> optionCounts;
    QMVector<QMVector<int64_t>> optionValues;
    QMVector<QMVector<QMSmartPtr<QMString>>> optionNames;
    QMVector<int32_t> integerValues;
    QMVector<double> realValues;
    QMVector<int32_t> optionSelections;
    QMVector<uint8_t> boolValues;
    QMVector<int32_t> breakpointCounts;
    QMVector<std::vector<double>> breakpoints;
    QMVector<int32_t> dataCounts;
    QMVector<std::vector<uint8_t>> dataValues;
    std::vector<uint8_t> parameterBlock;
};

} // namespace quillmere
