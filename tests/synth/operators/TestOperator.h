/*
 * Keeps an operator's parameters in one fixed-layout block and exposes them by index through typed
 * getters, setters and range queries. The two constructors that take attributes set the port
 * counts before they fill the block, one from kDefaults and the other from a chunk. A setter
 * checks index and value, writes its field and then sends the block through applyParameters, which
 * also counts the call in applyCount. Getters answer zero or false when the index belongs to
 * another parameter type. Option positions run from 0 at the interface but from 1 in the block, so
 * the option methods convert between the two.
 */
#pragma once
// A small operator class for the base-class and registry tests: two inputs, one output and
// a 24-byte parameter block with one parameter of each scalar type. Its typed interface
// follows the rules every operator class follows, built on the base's helpers.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "foundation/QMString.h"
#include "synth/engine/QMStatusCodes.h"
#include "synth/operators/QMOperator.h"
#include "synth/operators/QMOperatorTypes.h"

namespace velmora_test {

using namespace quillmere;

struct TestBlock {
    double gain;     // offset 0: real, [0.001f, 0.001f + 1.999f)
    int32_t steps;   // offset 8: integer, [-4, 12)
    int32_t mode;    // offset 12: option, stored as position + 1
    int32_t enabled; // offset 16: bool
    int32_t spare;   // offset 20: padding, kept as stored
};
// One 8-byte double and four 4-byte integers give 24 bytes. The block is copied as raw bytes, so
// adding or reordering a field changes what stored blocks mean.
static_assert(sizeof(TestBlock) == 24, "the test block is 24 bytes");
static_assert(offsetof(TestBlock, steps) == 8 && offsetof(TestBlock, mode) == 12
                  && offsetof(TestBlock, enabled) == 16 && offsetof(TestBlock, spare) == 20,
              "the test block layout is fixed");

class TestOp : public QMOperator {
public:
    static constexpr int32_t kClassId = kClassIdOscillator;
    static constexpr int32_t kInputs = 2;
    static constexpr int32_t kOutputs = 1;
    // The stored mode 1 is option position 0, so a new operator reports option 0 from
    // getOptionParameter.
    static constexpr TestBlock kDefaults = {1.0, 2, 1, 1, 0};

    explicit TestOp(QMRenderEngineAttributes* attributes)
        : QMOperator(attributes)
    {
        setPortCounts(kInputs, kOutputs);
        // The member initialisers have run by now, so this call takes applyCount from 0 to 1. A
        // virtual call in a constructor reaches this class's own applyParameters, not an override
        // further down.
        applyParameters(&kDefaults);
    }

    TestOp(QMRenderEngineAttributes* attributes, const QMSmartPtr<QMRiffPacker>& chunk)
        : QMOperator(attributes, chunk)
    {
        setPortCounts(kInputs, kOutputs);
        applyParametersFromChunk(chunk);
    }

    // Copies the count along with the block and does not apply again, so a clone of an operator
    // applied once also starts at 1.
    TestOp(const TestOp& other)
        : QMOperator(other), block(other.block), applyCount(other.applyCount)
    {
    }

    TestOp* clone() const override { return new TestOp(*this); }
    const char* getClassName() const override { return "TestOp"; }
    int32_t getTypeId() const override { return kClassId; }
    void* getParameterBlock() override { return &block; }
    int32_t getParameterBlockSize() const override { return static_cast<int32_t>(sizeof block); }
    const char* getShortName() const override { return "Test"; }
    const char* getDescription() const override { return "A test operator."; }

    QMSmartPtr<QMString> getPortName(int32_t kind, int32_t index) const override
    {
        if (kind == kInputPort && index == 0)
            return QMSmartPtr<QMString>(new QMString("Signal"));
        if (kind == kInputPort && index == 1)
            return QMSmartPtr<QMString>(new QMString("Trigger"));
        if (kind == kOutputPort && index == 0)
            return QMSmartPtr<QMString>(new QMString("Out"));
        return QMSmartPtr<QMString>();
    }

    void applyParameters(const void* source) override
    {
        copyIntoParameterBlock(source);
        ++applyCount;
    }

    int32_t getParameterCount() const override { return 4; }
    const char* getParameterName(int32_t index) const override
    {
        static const char* const names[] = {"Gain", "Steps", "Mode", "Enabled"};
        return index >= 0 && index < 4 ? names[index] : nullptr;
    }
    QMParameterType getParameterType(int32_t index) const override
    {
        static const QMParameterType types[] = {kParameterReal, kParameterInteger, kParameterOption, kParameterBool};
        return index >= 0 && index < 4 ? types[index] : kParameterNone;
    }
    QMFRange getRealRange(int32_t index) const override
    {
        if (index != 0)
            return QMFRange();
        QMFRange range;
        // The float literal is widened to double, so the bound keeps float rounding. The double
        // 0.001 is slightly smaller than this start.
        range.start = (double)0.001f;
        range.extent = (double)1.999f;
        return range;
    }
    QMIRange getIntegerRange(int32_t index) const override
    {
        // Start -4 and extent 16 put the exclusive end at 12, so 11 is the largest value in range.
        return index == 1 ? QMIRange(-4, 16, true) : QMIRange();
    }
    int32_t getOptionCount(int32_t index) const override
    {
        if (index == 2)
            return 3;
        // A valid index of another type has 0 options, while an index outside 0 to 3 is left to
        // the base class.
        return index >= 0 && index < 4 ? 0 : QMOperator::getOptionCount(index);
    }
    int64_t getOptionValue(int32_t index, int32_t option) const override
    {
        // Gives the value as stored in the block: positions 0, 1 and 2 become 1, 2 and 3.
        return index == 2 && option >= 0 && option < 3 ? option + 1 : 0;
    }

    double getRealParameter(int32_t index) const override
    {
        return hasParameterOfType(index, kParameterReal) ? block.gain : 0.0;
    }
    int32_t getIntegerParameter(int32_t index) const override
    {
        return hasParameterOfType(index, kParameterInteger) ? block.steps : 0;
    }
    int32_t getOptionParameter(int32_t index) const override
    {
        return hasParameterOfType(index, kParameterOption) ? block.mode - 1 : 0;
    }
    bool getBoolParameter(int32_t index) const override
    {
        return hasParameterOfType(index, kParameterBool) && block.enabled != 0;
    }

    int32_t setRealParameter(int32_t index, double value) override
    {
        // Refusal comes before any write, so a rejected value leaves both block and applyCount as
        // they were.
        if (!acceptsReal(index, value))
            return kStatusRefused;
        block.gain = value;
        applyParameters(&block);
        return kStatusDone;
    }
    int32_t setIntegerParameter(int32_t index, int32_t value) override
    {
        if (!acceptsInteger(index, value))
            return kStatusRefused;
        block.steps = value;
        applyParameters(&block);
        return kStatusDone;
    }
    int32_t setOptionParameter(int32_t index, int32_t option) override
    {
        if (!acceptsOptionPosition(index, option))
            return kStatusRefused;
        // Position 2 is stored as 3, and getOptionParameter subtracts the 1 again.
        block.mode = option + 1;
        applyParameters(&block);
        return kStatusDone;
    }
    int32_t setBoolParameter(int32_t index, bool value) override
    {
        if (!hasParameterOfType(index, kParameterBool))
            return kStatusRefused;
        block.enabled = value ? 1 : 0;
        applyParameters(&block);
        return kStatusDone;
    }

    bool isInputControllable(int32_t input) const override { return input == 0; }

    // The operator's own state, for the tests.
    TestBlock block = kDefaults;
    int applyCount = 0;
};

} // namespace velmora_test
