// Every registered operator class through its whole outside life: created from a stored
// chunk, switched on, fed a block, written back, read again and written once more; and
// every parameter of every class changed the way the engine changes it, on the audio
// thread between blocks, without touching the heap.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "OperatorTestFixture.h"
#include "foundation/QMRiffPacker.h"
#include "synth/engine/QMRenderEngineAttributes.h"
#include "synth/engine/QMStatusCodes.h"
#include "synth/operators/QMOperator.h"
#include "synth/operators/QMOperatorRegistry.h"
#include "synth/operators/QMOperatorTypes.h"
#include "support/AllocationCounter.h"

using namespace quillmere;
using velmora_test::AllocationCounter;
using velmora_test::dataChunk;
using velmora_test::int32Bytes;
using velmora_test::kClas;
using velmora_test::kOp;
using velmora_test::listChunk;

namespace {

constexpr int kFrames = QMRenderEngineAttributes::kQuantumFrames;

std::vector<uint8_t> packed(const QMSmartPtr<QMRiffPacker>& tree)
{
    std::vector<uint8_t> bytes(static_cast<size_t>(tree->getPackedSize()));
    tree->writeToBuffer(bytes.data(), true);
    return bytes;
}

QMSmartPtr<QMRiffPacker> classOnlyChunk(int32_t classId)
{
    return listChunk(kOp, {dataChunk(kClas, int32Bytes({classId}))});
}

std::vector<int32_t> registrationOrder()
{
    std::vector<int32_t> ids;
    for (int32_t index = 0; index < getOperatorRegistrationCount(); ++index)
        ids.push_back(getOperatorRegistrationClassId(index));
    return ids;
}

class AllOperators : public ::testing::TestWithParam<int32_t> {
protected:
    void SetUp() override { registerAllOperatorFactories(attributes); }
    QMRenderEngineAttributes attributes;
};

// Port buffers of one operator: every input a sine, every output NaN before each block.
struct Ports {
    explicit Ports(const QMOperator& op)
        : inputs(static_cast<size_t>(op.getPortCount(1)), std::vector<double>(kFrames)),
          outputs(static_cast<size_t>(std::max(op.getPortCount(2), 1)), std::vector<double>(kFrames))
    {
        for (auto& channel : inputs)
            for (int i = 0; i < kFrames; ++i)
                channel[static_cast<size_t>(i)] = 0.5 * std::sin(i * 0.05);
        for (auto& channel : inputs)
            inputPointers.push_back(channel.data());
        for (auto& channel : outputs)
            outputPointers.push_back(channel.data());
    }

    // Writes into preallocated buffers only, so it can run while allocations are counted.
    void render(QMOperator& op)
    {
        for (auto& channel : outputs)
            std::fill(channel.begin(), channel.end(), std::nan(""));
        op.process(static_cast<int32_t>(inputPointers.size()), inputPointers.data(), op.getPortCount(2),
                   outputPointers.data(), kFrames, nullptr);
    }

    std::vector<std::vector<double>> inputs;
    std::vector<std::vector<double>> outputs;
    std::vector<double*> inputPointers;
    std::vector<double*> outputPointers;
};

// What one parameter was changed to, to be read back afterwards.
struct Change {
    int32_t index = 0;
    QMParameterType type = kParameterNone;
    double real = 0.0;
    int32_t integer = 0;
    bool flag = false;
    int32_t status = 0;
};

// A curve of three pairs for the breakpoint parameter: (0, 0), (0.5, 1), (1, 0.5).
const double kCurve[6] = {0.0, 0.0, 0.5, 1.0, 1.0, 0.5};

// Changes parameter index of op through its typed setter to a value of its own type
// inside its range and, where the range or choices allow, other than the current one.
Change changeParameter(QMOperator& op, int32_t index)
{
    Change change;
    change.index = index;
    change.type = op.getParameterType(index);
    switch (change.type) {
    case kParameterReal: {
        const QMFRange range = op.getRealRange(index);
        const double current = op.getRealParameter(index);
        double value = range.start + range.extent * 0.25;
        if (value == current)
            value = range.start + range.extent * 0.75;
        change.real = value;
        change.status = op.setRealParameter(index, value);
        break;
    }
    case kParameterInteger: {
        const QMIRange range = op.getIntegerRange(index);
        const int32_t current = op.getIntegerParameter(index);
        int64_t value = range.start + range.extent / 2;
        if (value == current && range.extent > 1)
            value = range.start + (value == range.start ? 1 : 0);
        change.integer = static_cast<int32_t>(value);
        change.status = op.setIntegerParameter(index, change.integer);
        break;
    }
    case kParameterOption: {
        const int32_t count = op.getOptionCount(index);
        change.integer = count > 0 ? (op.getOptionParameter(index) + 1) % count : 0;
        change.status = op.setOptionParameter(index, change.integer);
        break;
    }
    case kParameterBool:
        change.flag = !op.getBoolParameter(index);
        change.status = op.setBoolParameter(index, change.flag);
        break;
    case kParameterBreakpoints:
        change.integer = 3;
        change.status = op.setBreakpointParameter(index, 3, kCurve);
        break;
    default:
        // A parameter without a typed setter of its own: the block applied as it stands.
        op.applyParameters(op.getParameterBlock());
        change.status = kStatusDone;
        break;
    }
    return change;
}

// The operator's typed getter agrees with what change set.
::testing::AssertionResult readsBack(const QMOperator& op, const Change& change)
{
    switch (change.type) {
    case kParameterReal: {
        // A class that stores a real in a coarser form (the output operator keeps some as
        // fixed-point fractions of their ranges) answers it within that resolution.
        const double tolerance = 1e-6 * op.getRealRange(change.index).extent;
        if (std::fabs(op.getRealParameter(change.index) - change.real) <= tolerance)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "real " << op.getRealParameter(change.index) << " vs " << change.real;
    }
    case kParameterInteger:
        if (op.getIntegerParameter(change.index) == change.integer)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "integer " << op.getIntegerParameter(change.index) << " vs "
                                             << change.integer;
    case kParameterOption:
        if (op.getOptionParameter(change.index) == change.integer)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "option " << op.getOptionParameter(change.index) << " vs "
                                             << change.integer;
    case kParameterBool:
        if (op.getBoolParameter(change.index) == change.flag)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "bool";
    case kParameterBreakpoints: {
        const double* points = nullptr;
        const int32_t count = op.getBreakpointParameter(change.index, &points);
        if (count == change.integer && points != nullptr)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "breakpoints " << count << " vs " << change.integer;
    }
    default:
        return ::testing::AssertionSuccess();
    }
}

} // namespace

TEST_P(AllOperators, CreatedFromChunkRendersAndRoundTrips)
{
    const int32_t classId = GetParam();
    QMOperator* prototype = attributes.findPrototype(classId);
    ASSERT_NE(prototype, nullptr);
    EXPECT_EQ(prototype->getTypeId(), classId);

    QMOperator* fresh = attributes.createOperatorFromChunk(classOnlyChunk(classId));
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(fresh->getTypeId(), classId);
    EXPECT_STREQ(fresh->getClassName(), prototype->getClassName());
    fresh->setActive(true);
    fresh->noteEvent(69, 0.8);

    // Inputs carry a sine; outputs start as garbage, so unwritten samples would show.
    const int32_t inputs = fresh->getPortCount(1);
    const int32_t outputs = fresh->getPortCount(2);
    std::vector<std::vector<double>> inputData(static_cast<size_t>(inputs), std::vector<double>(kFrames));
    std::vector<std::vector<double>> outputData(static_cast<size_t>(std::max(outputs, 2)),
                                                std::vector<double>(kFrames, std::nan("")));
    for (auto& channel : inputData)
        for (int i = 0; i < kFrames; ++i)
            channel[static_cast<size_t>(i)] = 0.5 * std::sin(i * 0.05);
    std::vector<double*> inputPointers, outputPointers;
    for (auto& channel : inputData)
        inputPointers.push_back(channel.data());
    for (auto& channel : outputData) {
        std::fill(channel.begin(), channel.end(), classId == kClassIdOutput ? 0.0 : std::nan(""));
        outputPointers.push_back(channel.data());
    }
    for (int block = 0; block < 4; ++block) {
        if (classId != kClassIdOutput)
            for (auto& channel : outputData)
                std::fill(channel.begin(), channel.end(), std::nan(""));
        fresh->process(inputs, inputPointers.data(), outputs, outputPointers.data(), kFrames, nullptr);
        for (int32_t port = 0; port < outputs; ++port)
            for (int i = 0; i < kFrames; ++i)
                ASSERT_TRUE(std::isfinite(outputData[static_cast<size_t>(port)][static_cast<size_t>(i)]))
                    << fresh->getClassName() << " port " << port << " sample " << i << " block " << block;
    }

    QMSmartPtr<QMRiffPacker> written;
    fresh->writeRiff(written);
    ASSERT_FALSE(written.isNull());
    const std::vector<uint8_t> first = packed(written);
    QMSmartPtr<QMRiffPacker> parsed(new QMRiffPacker(first.data(), static_cast<int32_t>(first.size()), true));
    ASSERT_TRUE(parsed->isValid());
    QMOperator* loaded = attributes.createOperatorFromChunk(parsed);
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->getId(), fresh->getId());
    ASSERT_EQ(loaded->getParameterBlockSize(), fresh->getParameterBlockSize());
    if (fresh->getParameterBlockSize() > 0) {
        EXPECT_EQ(std::memcmp(loaded->getParameterBlock(), fresh->getParameterBlock(),
                              static_cast<size_t>(fresh->getParameterBlockSize())),
                  0);
    }
    QMSmartPtr<QMRiffPacker> rewritten;
    loaded->writeRiff(rewritten);
    EXPECT_EQ(packed(rewritten), first) << fresh->getClassName();

    delete loaded;
    fresh->setActive(false);
    delete fresh;
}

TEST_P(AllOperators, EveryParameterChangesBetweenBlocksWithoutTheHeap)
{
    const int32_t classId = GetParam();
    QMOperator* op = attributes.createOperatorFromChunk(classOnlyChunk(classId));
    ASSERT_NE(op, nullptr);
    // Activation belongs to the threads that build voices; it may allocate.
    op->setActive(true);
    op->noteEvent(69, 0.8);
    Ports ports(*op);
    ports.render(*op);

    // One change of every parameter, each followed by a block, as parameter events reach
    // the operator at block starts. A class without parameters applies its block again.
    const int32_t count = std::max(op->getParameterCount(), 1);
    std::vector<Change> changes(static_cast<size_t>(count));
    AllocationCounter counter(AllocationCounter::Scope::kAllThreads);
    for (int32_t index = 0; index < count; ++index) {
        changes[static_cast<size_t>(index)] = changeParameter(*op, index);
        ports.render(*op);
    }
    counter.stop();
    if (velmora_test::kCountsAllocations) {
        EXPECT_EQ(counter.heapCalls(), 0) << op->getClassName();
    }
    for (const Change& change : changes) {
        SCOPED_TRACE(testing::Message() << op->getClassName() << " parameter " << change.index);
        EXPECT_EQ(change.status, kStatusDone);
        EXPECT_TRUE(readsBack(*op, change));
    }
    for (int32_t port = 0; port < op->getPortCount(2); ++port)
        for (int i = 0; i < kFrames; ++i)
            ASSERT_TRUE(std::isfinite(ports.outputs[static_cast<size_t>(port)][static_cast<size_t>(i)]))
                << op->getClassName() << " port " << port << " sample " << i;

    // The changed operator is stored and built again by its chunk constructor: the same
    // block, the same values, the same bytes when written once more.
    QMSmartPtr<QMRiffPacker> written;
    op->writeRiff(written);
    ASSERT_FALSE(written.isNull());
    const std::vector<uint8_t> first = packed(written);
    QMSmartPtr<QMRiffPacker> parsed(new QMRiffPacker(first.data(), static_cast<int32_t>(first.size()), true));
    QMOperator* loaded = attributes.createOperatorFromChunk(parsed);
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->getTypeId(), classId);
    ASSERT_EQ(loaded->getParameterBlockSize(), op->getParameterBlockSize());
    if (op->getParameterBlockSize() > 0) {
        EXPECT_EQ(std::memcmp(loaded->getParameterBlock(), op->getParameterBlock(),
                              static_cast<size_t>(op->getParameterBlockSize())),
                  0)
            << op->getClassName();
    }
    for (const Change& change : changes)
        EXPECT_TRUE(readsBack(*loaded, change)) << op->getClassName() << " parameter " << change.index;
    QMSmartPtr<QMRiffPacker> rewritten;
    loaded->writeRiff(rewritten);
    EXPECT_EQ(packed(rewritten), first) << op->getClassName();

    delete loaded;
    op->setActive(false);
    delete op;
}

INSTANTIATE_TEST_SUITE_P(EveryClass, AllOperators,
                         ::testing::ValuesIn(registrationOrder()),
                         [](const ::testing::TestParamInfo<int32_t>& info) {
                             return "class_" + std::to_string(info.param & 0xFF);
                         });

TEST(AllOperatorClasses, EighteenDistinctClassesAreRegistered)
{
    QMRenderEngineAttributes attributes;
    registerAllOperatorFactories(attributes);
    std::set<std::string> names;
    for (int32_t index = 0; index < getOperatorRegistrationCount(); ++index) {
        QMOperator* prototype = attributes.findPrototype(getOperatorRegistrationClassId(index));
        ASSERT_NE(prototype, nullptr) << index;
        names.insert(prototype->getClassName());
    }
    EXPECT_EQ(getOperatorRegistrationCount(), 18);
    EXPECT_EQ(names.size(), 18u);
}
