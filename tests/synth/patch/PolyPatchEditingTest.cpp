// Editing a voice patch layer: adding and removing operators, routes, input counts and
// parameters, parameter texts and use, compaction, binding patch parameters to inputs and
// wiring an unfed output operator.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "PatchRig.h"
#include "foundation/QMNetRoute.h"
#include "synth/engine/QMStatusCodes.h"
#include "synth/operators/QMParameterType.h"

namespace {

using namespace velmora_patch_test;

// An operator with a data and a breakpoint parameter that remembers what reached it.
class RecordingOp : public QMOperator {
public:
    // The fixture registers a factory under this id and getTypeId answers with it, so addOperator
    // called with this id yields a RecordingOp.
    static constexpr int32_t kClassId = kClassIdSmoother; // free in these tests' registry

    explicit RecordingOp(QMRenderEngineAttributes* attributes)
        : QMOperator(attributes)
    {
        setPortCounts(1, 1);
    }
    // Builds the operator from a stored chunk. The port counts are set here as well, because this
    // constructor does not run the other one.
    RecordingOp(QMRenderEngineAttributes* attributes, const QMSmartPtr<QMRiffPacker>& chunk)
        : QMOperator(attributes, chunk)
    {
        setPortCounts(1, 1);
        // Called from this constructor's body and not left to the base class: virtual calls made
        // while the base is being constructed would not reach the overrides below, and bytes and
        // curve would not exist yet.
        applyParametersFromChunk(chunk);
    }
    // The implicit copy constructor copies both vectors, so a clone starts with what was recorded
    // so far and then records independently.
    RecordingOp* clone() const override { return new RecordingOp(*this); }
    const char* getClassName() const override { return "RecordingOp"; }
    int32_t getTypeId() const override { return kClassId; }
    int32_t getParameterCount() const override { return 2; }
    // Must agree with getParameterCount: indices 0 and 1 have a type, and every other index,
    // negative ones included, answers kParameterNone.
    QMParameterType getParameterType(int32_t index) const override
    {
        return index == 0 ? kParameterData : index == 1 ? kParameterBreakpoints : kParameterNone;
    }
    int32_t setDataParameter(int32_t index, const void* data, int32_t size) override
    {
        if (index != 0)
            return kStatusRefused;
        // Copies the bytes, so the record outlives the caller's buffer. The size is not checked
        // here: the caller must pass a non-negative size that the buffer really holds.
        bytes.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
        return kStatusDone;
    }
    int32_t setBreakpointParameter(int32_t index, int32_t count, const double* points) override
    {
        if (index != 1)
            return kStatusRefused;
        // The count is in pairs, two doubles each, so a count of 2 reads four doubles. As with the
        // data parameter, the caller must have checked the count against the buffer.
        curve.assign(points, points + 2 * count);
        return kStatusDone;
    }

    // Both records stay empty until a value is accepted, which lets a test tell a refused call
    // from one that reached the operator.
    std::vector<uint8_t> bytes;
    std::vector<double> curve;
};

// Googletest constructs a new fixture for each test, so every test gets its own rig and voice and
// cannot see edits made by another.
class PolyPatchEditing : public ::testing::Test {
protected:
    PolyPatchEditing()
    {
        rig.attributes.registerOperatorFactory(RecordingOp::kClassId, new QMOperatorClassFactory<RecordingOp>);
        voice = rig.makeVoice();
    }

    // Lists the ids in node index order, so comparing two of these vectors catches reordering as
    // well as added or lost nodes.
    std::vector<int64_t> nodeIds(int32_t layer) const
    {
        std::vector<int64_t> ids;
        for (int32_t i = 0; i < voice->getNodeCount(layer); ++i)
            ids.push_back(voice->getNode(layer, i)->getId());
        return ids;
    }

    static QMSmartPtr<QMDataBlock> blockOf(const void* bytes, int32_t length)
    {
        return QMSmartPtr<QMDataBlock>(new QMDataBlock(bytes, length));
    }

    // Declared before voice and therefore destroyed after it. Operators in the voice keep a
    // pointer to rig.controls.parameters, so the rig must live longer.
    PatchRig rig;
    std::unique_ptr<QMPolyPatch> voice;
};

TEST_F(PolyPatchEditing, AddOperatorAppendsAndRemembersTheOutput)
{
    // A null block means that no parameter values are given. The id returned is nonzero on
    // success, and 0 is the answer for a refused operator.
    const int64_t constant = voice->addOperator(0, kClassIdConstantPcm, QMSmartPtr<QMDataBlock>());
    ASSERT_NE(constant, 0);
    EXPECT_EQ(voice->getNode(0, 0)->getId(), constant);
    // Passing false only asks: with no output operator in the layer the answer is -1 and none is
    // created.
    EXPECT_EQ(voice->outputNodeIndex(0, false), -1);

    const int64_t output = voice->addOperator(0, kClassIdOutput, QMSmartPtr<QMDataBlock>());
    ASSERT_NE(output, 0);
    // The constant holds index 0, so the appended output lands at index 1.
    EXPECT_EQ(voice->outputNodeIndex(0, false), 1);

    // A second output operator is refused and leaves the layer as it was.
    const std::vector<int64_t> before = nodeIds(0);
    EXPECT_EQ(voice->addOperator(0, kClassIdOutput, QMSmartPtr<QMDataBlock>()), 0);
    EXPECT_EQ(nodeIds(0), before);
    EXPECT_EQ(voice->outputNodeIndex(0, false), 1);

    // No class behind the id, or no such layer: nothing.
    EXPECT_EQ(voice->addOperator(0, 0xB3000A, QMSmartPtr<QMDataBlock>()), 0);
    EXPECT_EQ(voice->addOperator(4, kClassIdSum, QMSmartPtr<QMDataBlock>()), 0);
    EXPECT_EQ(nodeIds(0), before);
}

TEST_F(PolyPatchEditing, AddOperatorAppliesTheGivenParameterBlock)
{
    const double value = 0.25;
    // The block holds one double, hence 8 bytes. 0.25 has an exact binary form, so the value can
    // be compared for equality below.
    const int64_t id = voice->addOperator(1, kClassIdConstantPcm, blockOf(&value, 8));
    auto* constant = dynamic_cast<QMOpConstantPcm*>(voice->findNodeById(1, id));
    ASSERT_NE(constant, nullptr);
    EXPECT_EQ(constant->getValue(), 0.25);
    // The new operator reads the voice's patch parameters.
    EXPECT_EQ(constant->getControlValues(), &rig.controls.parameters);
}

TEST_F(PolyPatchEditing, OutputNodeIndexCreatesADefaultOutputOnRequest)
{
    voice->addOperator(2, kClassIdConstantPcm, QMSmartPtr<QMDataBlock>());
    EXPECT_EQ(voice->outputNodeIndex(2, false), -1);
    // Passing true appends an output behind the constant at index 0, which gives index 1.
    EXPECT_EQ(voice->outputNodeIndex(2, true), 1);
    EXPECT_STREQ(voice->getNode(2, 1)->getClassName(), "QMOpOutput");
    // Asking again finds the output made by the previous call. The node count of 2 confirms that
    // no second one was added.
    EXPECT_EQ(voice->outputNodeIndex(2, true), 1);
    EXPECT_EQ(voice->getNodeCount(2), 2);
    // The request to create does not help when the layer does not exist: the answer is still -1.
    EXPECT_EQ(voice->outputNodeIndex(9, true), -1);
}

TEST_F(PolyPatchEditing, RemoveOperatorKeepsTheOutputIndexAndAnswersTruthfully)
{
    // Each route reads source node, source output, target node, target input, with nodes given by
    // index. The first removal takes out node 1, which is the target of one route and the source
    // of another.
    const std::vector<int64_t> ids = PatchRig::build(
        *voice, 0, {{kClassIdMidiKeyIn}, {kClassIdOscillator}, {kClassIdConstantPcm}, {kClassIdOutput}},
        {{0, 0, 1, 0}, {1, 0, 3, 0}, {2, 0, 3, 2}});
    PatchRig::prepare(*voice, 0);
    ASSERT_EQ(voice->outputNodeIndex(0, false), 3);

    // An id no node has: refused, nothing changes.
    EXPECT_EQ(voice->removeOperator(0, ids[0] + 1000000), kStatusUnknownId);
    // 0, which addOperator returns for failure, is no valid id either, so passing on a failed
    // result removes nothing.
    EXPECT_EQ(voice->removeOperator(0, 0), kStatusUnknownId);
    EXPECT_EQ(nodeIds(0), ids);

    // Taking out index 1 moves the later nodes down by one: the constant goes from 2 to 1 and the
    // output from 3 to 2, and the remembered output index has to follow.
    EXPECT_EQ(voice->removeOperator(0, ids[1]), kStatusDone);
    EXPECT_EQ(voice->outputNodeIndex(0, false), 2);
    EXPECT_EQ(nodeIds(0), (std::vector<int64_t>{ids[0], ids[2], ids[3]}));
    // The oscillator's routes went with it; the constant's route was renumbered.
    ASSERT_EQ(voice->getRouteCount(0), 1);
    // The route was 2, 0, 3, 2. Both node indices drop by one, while the output and input numbers
    // within the nodes stay, giving 1, 0, 2, 2.
    EXPECT_TRUE(voice->getRoute(0, 0)->matches(1, 0, 2, 2));
    // The layer no longer runs steps naming the removed operator.
    EXPECT_FALSE(voice->isLayerBound(0));
    BlockRenderer out;
    // Nothing is asserted about the sound. The step shows that rendering gets through a layer
    // whose compiled steps were dropped by the removal.
    out.render(*voice, 2);

    // Removing the output itself must reset the remembered index to -1, or it would point past the
    // two nodes that remain.
    EXPECT_EQ(voice->removeOperator(0, ids[3]), kStatusDone);
    EXPECT_EQ(voice->outputNodeIndex(0, false), -1);
}

TEST_F(PolyPatchEditing, ConnectAndDisconnect)
{
    const std::vector<int64_t> ids =
        PatchRig::build(*voice, 0, {{kClassIdConstantPcm}, {kClassIdSum, 2}, {kClassIdOutput}}, {});
    // An offset far beyond the last id gives an id that no node in the layer has.
    const int64_t missing = ids[2] + 1000000;
    EXPECT_EQ(voice->connect(0, missing, 0, ids[1], 0), kStatusUnknownId);
    EXPECT_EQ(voice->connect(0, ids[0], 0, missing, 0), kStatusUnknownId);
    EXPECT_EQ(voice->connect(0, ids[0], 1, ids[1], 0), kStatusFailed);  // the constant has one output
    EXPECT_EQ(voice->connect(0, ids[0], 0, ids[1], 2), kStatusFailed);  // the sum has two inputs
    EXPECT_EQ(voice->connect(0, ids[0], 0, ids[1], -1), kStatusFailed);
    // None of the refused calls may leave a route behind, whichever check stopped it.
    EXPECT_EQ(voice->getRouteCount(0), 0);

    EXPECT_EQ(voice->connect(0, ids[0], 0, ids[1], 1), kStatusDone);
    EXPECT_EQ(voice->connect(0, ids[1], 0, ids[2], 0), kStatusDone);
    EXPECT_EQ(voice->connect(0, ids[0], 0, ids[1], 1), kStatusDone); // replaces, no duplicate
    ASSERT_EQ(voice->getRouteCount(0), 2);
    // Routes are looked up by node index, whereas connect takes node ids. Index 1 is the sum,
    // whose id is ids[1].
    EXPECT_NE(voice->findRouteInto(0, 1, 1), nullptr);

    // Connecting clears the layer's port buffers.
    PatchRig::prepare(*voice, 0);
    voice->noteOn(70, 1.0);
    BlockRenderer out;
    out.render(*voice, 2);
    const double* sum = portBuffer(*voice, 0, 1, 0, 0);
    // The buffer must hold a nonzero sample first, or the check for zero after connecting would
    // prove nothing.
    ASSERT_EQ(sum[0], 1.0);
    EXPECT_EQ(voice->connect(0, ids[0], 0, ids[1], 0), kStatusDone);
    // Read through the pointer fetched before connecting, so this relies on the buffer being
    // cleared in place and not replaced.
    EXPECT_EQ(sum[0], 0.0);

    EXPECT_EQ(voice->disconnectInput(0, missing, 0), kStatusUnknownId);
    // The layer had two routes, and connecting input 0 made three. Removing the one into input 1
    // leaves two, and the repeated call below must keep that number.
    EXPECT_EQ(voice->disconnectInput(0, ids[1], 1), kStatusDone);
    EXPECT_EQ(voice->findRouteInto(0, 1, 1), nullptr);
    EXPECT_NE(voice->findRouteInto(0, 1, 0), nullptr);
    EXPECT_EQ(voice->disconnectInput(0, ids[1], 1), kStatusDone); // nothing left to remove
    EXPECT_EQ(voice->getRouteCount(0), 2);
}

TEST_F(PolyPatchEditing, SetOperatorInputCount)
{
    const std::vector<int64_t> ids = PatchRig::build(*voice, 0, {{kClassIdSum}, {kClassIdOutput}}, {});
    EXPECT_EQ(voice->setOperatorInputCount(0, ids[0], 3), kStatusDone);
    EXPECT_EQ(voice->getNode(0, 0)->getPortCount(QMNetNode::kInputPort), 3);
    EXPECT_EQ(voice->setOperatorInputCount(0, ids[0], 3), kStatusFailed);   // unchanged count
    EXPECT_EQ(voice->setOperatorInputCount(0, ids[1], 5), kStatusFailed);   // the output's present count
    EXPECT_EQ(voice->setOperatorInputCount(0, ids[1], 6), kStatusDone);     // raised to two groups
    // Inputs of the output operator come in groups. Its present count is 5, and asking for 6 adds
    // a whole group of four, so the result is 9 and not the 6 requested.
    EXPECT_EQ(voice->getNode(0, 1)->getPortCount(QMNetNode::kInputPort), 9);
    EXPECT_EQ(voice->setOperatorInputCount(0, ids[1] + 1000000, 2), kStatusUnknownId);
}

TEST_F(PolyPatchEditing, SetOperatorParameterByType)
{
    const std::vector<int64_t> ids = PatchRig::build(
        *voice, 0,
        {{kClassIdConstantPcm}, {kClassIdMidiKeyIn}, {kClassIdOscillator}, {kClassIdOutput}, {RecordingOp::kClassId}},
        {});
    const QMSmartPtr<QMDataBlock> none;
    const double half = 0.5;
    const double huge = 1.0e9;
    const int32_t transpose = 12;
    const int32_t square = 1;
    const uint8_t on = 1;
    const double tooShortRise = 0.01;

    // The rows run in order on the same operators, so a value accepted by an early row must
    // survive the refused rows after it.
    struct Row {
        const char* name;
        int32_t node;
        int32_t parameter;
        int32_t type;
        // Untyped, so the pointee must match the row's type: a double for real, an int32_t for
        // integer and option, a uint8_t for bool.
        const void* value;
        int32_t expected;
    } rows[] = {
        {"real", 0, 0, kParameterReal, &half, kStatusDone},
        {"real out of range", 0, 0, kParameterReal, &huge, kStatusRefused},
        {"integer", 1, QMOpMidiKeyIn::kKeyTransposition, kParameterInteger, &transpose, kStatusDone},
        {"bool", 1, QMOpMidiKeyIn::kPercussiveMode, kParameterBool, &on, kStatusDone},
        {"option", 2, QMOpOscillator::kFunctionTypeIndex, kParameterOption, &square, kStatusDone},
        {"output range", 3, 0, kParameterReal, &tooShortRise, kStatusPatchParameterOutOfRange},
        {"unused type 5", 0, 0, 5, &half, kStatusUnexpectedState},
        {"type 0", 0, 0, 0, &half, kStatusUnexpectedState},
        {"no value", 0, 0, kParameterReal, nullptr, kStatusRefused},
    };
    for (const Row& row : rows)
        EXPECT_EQ(voice->setOperatorParameter(0, ids[static_cast<size_t>(row.node)], row.parameter, row.type,
                                              row.value, none),
                  row.expected)
            << row.name;
    // Still 0.5 although later rows offered this operator a value out of range, two unusable types
    // and a null value: a refused call leaves the parameter alone.
    EXPECT_EQ(dynamic_cast<QMOpConstantPcm*>(voice->getNode(0, 0))->getValue(), 0.5);
    EXPECT_EQ(dynamic_cast<QMOperator*>(voice->getNode(0, 1))->getIntegerParameter(0), 12);
    EXPECT_TRUE(dynamic_cast<QMOperator*>(voice->getNode(0, 1))->getBoolParameter(1));
    EXPECT_EQ(dynamic_cast<QMOperator*>(voice->getNode(0, 2))->getOptionParameter(0), 1);
    EXPECT_EQ(voice->setOperatorParameter(0, ids[4] + 1000000, 0, kParameterReal, &half, none), kStatusUnknownId);
}

TEST_F(PolyPatchEditing, DataAndBreakpointSizesMustFitTheirBytes)
{
    const int64_t id = voice->addOperator(0, RecordingOp::kClassId, QMSmartPtr<QMDataBlock>());
    auto* recorder = dynamic_cast<RecordingOp*>(voice->findNodeById(0, id));
    ASSERT_NE(recorder, nullptr);
    const uint8_t bytes[6] = {1, 2, 3, 4, 5, 6};
    // Two pairs, 32 bytes in all. A third pair would need 48 bytes, and a 24-byte block holds only
    // one and a half.
    const double points[4] = {0.0, 1.0, 0.5, 0.25};

    struct Row {
        const char* name;
        int32_t parameter;
        int32_t type;
        // Counts bytes for data and pairs for breakpoints. The huge count of 0x40000000 pairs at
        // 16 bytes each comes to 2^34 bytes, which wraps to 0 in 32 bits, so a size check done in
        // 32 bits would let it through.
        int32_t count;
        const void* data;
        int32_t length;
        int32_t expected;
    } rows[] = {
        {"data within", 0, kParameterData, 4, bytes, 6, kStatusDone},
        {"data exactly", 0, kParameterData, 6, bytes, 6, kStatusDone},
        {"data beyond", 0, kParameterData, 7, bytes, 6, kStatusRefused},
        {"data negative", 0, kParameterData, -1, bytes, 6, kStatusRefused},
        {"data without block", 0, kParameterData, 2, nullptr, 0, kStatusRefused},
        {"curve within", 1, kParameterBreakpoints, 2, points, 32, kStatusDone},
        {"curve beyond", 1, kParameterBreakpoints, 3, points, 32, kStatusRefused},
        {"curve half pair", 1, kParameterBreakpoints, 2, points, 24, kStatusRefused},
        {"curve huge count", 1, kParameterBreakpoints, 0x40000000, points, 32, kStatusRefused},
    };
    for (const Row& row : rows) {
        // Cleared for each row, so that what an earlier row recorded cannot pass for this row's
        // result.
        recorder->bytes.clear();
        recorder->curve.clear();
        // The row without data passes a null pointer, which is a different case from a block of
        // length 0.
        const QMSmartPtr<QMDataBlock> block =
            row.data != nullptr ? blockOf(row.data, row.length) : QMSmartPtr<QMDataBlock>();
        // For these two types the value argument points to the count, and the contents travel in
        // the block.
        EXPECT_EQ(voice->setOperatorParameter(0, id, row.parameter, row.type, &row.count, block), row.expected)
            << row.name;
        if (row.expected == kStatusDone && row.type == kParameterData) {
            EXPECT_EQ(recorder->bytes, std::vector<uint8_t>(bytes, bytes + row.count)) << row.name;
        } else if (row.expected == kStatusDone) {
            EXPECT_EQ(recorder->curve, std::vector<double>(points, points + 2 * row.count)) << row.name;
        } else {
            // Both records are checked, so a refused value that reached the operator through
            // either setter would show.
            EXPECT_TRUE(recorder->bytes.empty() && recorder->curve.empty()) << row.name;
        }
    }
}

TEST_F(PolyPatchEditing, ParameterUseAsksOnlyPlayingLayers)
{
    // Layer 0 (active) uses 3, layer 1 (inactive) uses 7, the scratch layer 3 uses 5.
    for (int32_t layer : {0, 1, 3}) {
        PatchRig::build(*voice, layer, {{kClassIdConstantPcm}, {kClassIdSum, 2}, {kClassIdOutput}},
                        {{0, 0, 1, 0}, {1, 0, 2, 0}});
        PatchRig::prepare(*voice, layer);
    }
    // This input of the sum has no route, yet the parameter bound to it still counts as used.
    voice->getNode(0, 1)->setInputValue(1, 3);
    voice->getNode(1, 1)->setInputValue(0, 7);
    voice->getNode(3, 1)->setInputValue(0, 5);
    // Switches layer 1 off after it was prepared, so its parameter 7 stays bound but no longer
    // counts for the voice as a whole.
    voice->activateLayer(1, 0, false);

    // The question about one layer ignores whether that layer plays: the inactive layer 1 and the
    // scratch layer 3 answer for their own parameters.
    EXPECT_TRUE(voice->isParameterUsedInLayer(0, 3));
    EXPECT_TRUE(voice->isParameterUsedInLayer(1, 7));
    EXPECT_TRUE(voice->isParameterUsedInLayer(3, 5));
    EXPECT_FALSE(voice->isParameterUsedInLayer(0, 7));
    EXPECT_TRUE(voice->isParameterUsed(3));
    EXPECT_FALSE(voice->isParameterUsed(7));
    EXPECT_FALSE(voice->isParameterUsed(5));
    // -1 marks an unbound input, not a parameter.
    EXPECT_FALSE(voice->isParameterUsed(-1));
    EXPECT_FALSE(voice->isParameterUsedInLayer(0, -1));
}

TEST_F(PolyPatchEditing, CompactingMovesInputsAndTheirTexts)
{
    PatchRig::build(*voice, 0, {{kClassIdConstantPcm}, {kClassIdSum, 3}, {kClassIdOutput}},
                    {{0, 0, 1, 0}, {1, 0, 2, 0}});
    QMNetNode* sum = voice->getNode(0, 1);
    // The inputs use 5, 2 and 5. Compacting numbers the distinct parameters in ascending order, so
    // 2 becomes 0 and 5 becomes 1, and the two inputs sharing 5 still share one parameter.
    sum->setInputValue(0, 5);
    sum->setInputValue(1, 2);
    sum->setInputValue(2, 5);
    voice->setParameterText(0, 2, "Two", 3, "Second", 6);
    voice->setParameterText(0, 5, "Five", 4, "Fifth", 5);
    // No input uses parameter 0, so its text must give way when the text of parameter 2 moves into
    // slot 0.
    voice->setParameterText(0, 0, "Stale", 5, "Unused", 6);

    voice->compactParameters(0);
    EXPECT_EQ(sum->getInputValue(0), 1);
    EXPECT_EQ(sum->getInputValue(1), 0);
    EXPECT_EQ(sum->getInputValue(2), 1);
    EXPECT_STREQ(voice->getParameterName(0, 0)->getChars(), "Two");
    EXPECT_STREQ(voice->getParameterDescription(0, 0)->getChars(), "Second");
    EXPECT_STREQ(voice->getParameterName(0, 1)->getChars(), "Five");
    EXPECT_STREQ(voice->getParameterDescription(0, 1)->getChars(), "Fifth");
    EXPECT_EQ(voice->getParameterName(0, 2)->length(), 0);
    // The old slots must end up empty, or the moved texts would appear twice.
    EXPECT_EQ(voice->getParameterName(0, 5)->length(), 0);
    EXPECT_EQ(voice->getParameterDescription(0, 5)->length(), 0);
}

TEST_F(PolyPatchEditing, BindingNumbersControllableInputsFromTheEnd)
{
    // key in (0) -> oscillator (1) -> sum input 0; constant (3) -> sum input 1 at weight
    // 0.01; sum (2) -> output (4). Compiled order: constant, key in, oscillator, sum, out;
    // walked from the end: the output (not controllable), the sum's inputs in route order,
    // then the oscillator's.
    PatchRig::build(*voice, 0,
                    {{kClassIdMidiKeyIn}, {kClassIdOscillator}, {kClassIdSum, 2}, {kClassIdConstantPcm},
                     {kClassIdOutput}},
                    {{0, 0, 1, 0}, {1, 0, 2, 0}, {3, 0, 2, 1}, {2, 0, 4, 0}});
    voice->getNode(0, 2)->setInputWeight(1, 0.01);
    // A leftover binding, so that the -1 expected below shows that binding resets an input it
    // skips.
    voice->getNode(0, 2)->setInputValue(1, 9);
    // Binding follows the compiled order, so the layer is compiled first, with the output at index
    // 4.
    voice->compile(0, 4);
    voice->bindControllableInputs(0);
    EXPECT_EQ(voice->getNode(0, 2)->getInputValue(0), 0);
    // The weight of 0.01 keeps this input out of the numbering. It uses up no number either, so
    // the oscillator's input gets 1 and not 2.
    EXPECT_EQ(voice->getNode(0, 2)->getInputValue(1), -1);
    EXPECT_EQ(voice->getNode(0, 1)->getInputValue(0), 1);
    for (int32_t input = 0; input < 5; ++input)
        EXPECT_EQ(voice->getNode(0, 4)->getInputValue(input), -1);
}

TEST_F(PolyPatchEditing, BoundParameterDrivesItsInput)
{
    // constant 1 (0) -> sum input 0 (1) -> output (2): the sum's input becomes parameter 0.
    PatchRig::build(*voice, 0, {{kClassIdConstantPcm}, {kClassIdSum}, {kClassIdOutput}}, {{0, 0, 1, 0}, {1, 0, 2, 0}});
    voice->compile(0, 2);
    voice->bindControllableInputs(0);
    voice->activateLayer(0, 0, true);
    ASSERT_EQ(voice->getNode(0, 1)->getInputValue(0), 0);
    voice->noteOn(70, 1.0);
    BlockRenderer out;

    // The constant delivers 1.0 and its input is scaled by the parameter, so the expected sum
    // equals the control value.
    struct Step {
        double control;
        double sumOutput;
    } steps[] = {{0.5, 0.5}, {0.25, 0.25}, {1.0, 1.0}};
    for (const Step& step : steps) {
        rig.controls.setParameter(0, step.control);
        out.render(*voice, 2); // the first block ramps from the old value to the new one
        // Looked up again after each render, because the side of the double buffer to read depends
        // on the current ping-pong value.
        const double* sum = portBuffer(*voice, 0, 1, 0, 1 - voice->getPingPong());
        ASSERT_NE(sum, nullptr);
        // Control values travel as 31-bit fractions.
        EXPECT_NEAR(sum[0], step.sumOutput, 1e-9) << step.control;
        // Checking a late sample as well as the first shows that the ramp is over and the block is
        // flat. One step of a 31-bit fraction is about 4.7e-10, so the tolerance allows roughly
        // two steps.
        EXPECT_NEAR(sum[255], step.sumOutput, 1e-9) << step.control;
    }
}

TEST_F(PolyPatchEditing, LoadedPatchAskingForBindingIsBoundOnPrepare)
{
    PatchRig::build(*voice, 1, {{kClassIdConstantPcm}, {kClassIdPassThrough}, {kClassIdOutput}},
                    {{0, 0, 1, 0}, {1, 0, 2, 0}});
    QMSmartPtr<QMRiffPacker> tree = voice->writeLayer(1);
    const int32_t one = 1;
    // Adds the request for binding to the written tree by hand, as a four-byte integer of 1.
    tree->addChild(QMSmartPtr<QMRiffPacker>(new QMRiffPacker(qmFourCC("puse"), &one, 4)));

    std::unique_ptr<QMPolyPatch> other = rig.makeVoice();
    ASSERT_EQ(other->readLayer(tree, 0), kStatusDone);
    EXPECT_EQ(other->getBindInputsOnPrepare(), 1);
    // Reading only notes the request. The input stays unbound until the layer is prepared.
    EXPECT_EQ(other->getNode(0, 1)->getInputValue(0), -1);
    other->compile(0, 2);
    other->prepareLayer(0);
    // Preparing uses up the request, and the pass-through's input becomes parameter 0.
    EXPECT_EQ(other->getBindInputsOnPrepare(), 0);
    EXPECT_EQ(other->getNode(0, 1)->getInputValue(0), 0);
}

TEST_F(PolyPatchEditing, WiringFeedsAnOutputThatOnlyHasAPanInput)
{
    // oscillator (0), output (1), key in (2, no input), sum (3); the only route into the
    // output ends at its pan input 2.
    PatchRig::build(
        *voice, 0, {{kClassIdOscillator}, {kClassIdOutput}, {kClassIdMidiKeyIn}, {kClassIdSum}},
        {{0, 0, 1, 2}});
    EXPECT_TRUE(voice->wireUnconnected(0, 1, 2, false));
    // The first node after the output with an input and an output is the sum.
    const QMNetRoute* route = voice->findRouteInto(0, 1, 0);
    ASSERT_NE(route, nullptr);
    // Node 2 follows the output directly but has no input, so it is passed over. The oscillator at
    // 0 stands before the output, which leaves the sum at 3.
    EXPECT_EQ(route->getSourceNode(), 3);
    EXPECT_EQ(route->getSourceOutput(), 0);
    // The test itself neither compiles nor prepares the layer, so the wiring call must have left
    // it bound.
    EXPECT_TRUE(voice->isLayerBound(0));
}

TEST_F(PolyPatchEditing, WiringGivesUpOnTinyLayers)
{
    PatchRig::build(*voice, 0, {{kClassIdConstantPcm}, {kClassIdOutput}}, {});
    EXPECT_FALSE(voice->wireUnconnected(0, 1, 2, false));
    // Giving up must not leave a half-made route behind.
    EXPECT_EQ(voice->getRouteCount(0), 0);
    // A layer without an output operator has nothing to feed.
    PatchRig::build(*voice, 1, {{kClassIdConstantPcm}, {kClassIdSum}, {kClassIdPassThrough}}, {});
    // This layer has three nodes, including two with an input and an output, so what stops the
    // wiring is the lack of an output operator.
    EXPECT_FALSE(voice->wireUnconnected(1, 0, 2, false));
}

} // namespace
