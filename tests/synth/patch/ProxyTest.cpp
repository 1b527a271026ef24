// Operator and patch proxies: a proxy copies everything the interface reads about an
// operator or a voice layer at the moment it is built, keeps answering those values after
// the voice changes or the operator is gone, and finds nodes by the operators' own ids.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "PatchRig.h"
#include "foundation/QMNetRoute.h"
#include "synth/engine/QMStatusCodes.h"
#include "synth/operators/QMOpMidiKeyIn.h"
#include "synth/operators/QMOpSignalShaper.h"
#include "synth/operators/QMParameterType.h"
#include "synth/patch/QMOperatorProxy.h"
#include "synth/patch/QMPolyPatchProxy.h"

namespace {

using namespace velmora_patch_test;

// A null smart pointer and a string without characters both become an empty std::string, so
// callers can compare without a null check. This also means a comparison through textOf cannot
// tell a missing text from an empty one; tests that care about the difference call isNull() on the
// pointer instead.
std::string textOf(const QMSmartPtr<QMString>& text)
{
    return text && text->getChars() != nullptr ? std::string(text->getChars()) : std::string();
}

// An operator whose data parameter holds 5 bytes: fewer than the 8-byte units a reader of
// the copy may assume, so copying more than the operator holds would read past its data.
class DataOp : public QMOperator {
public:
    // Serves both as the length of the array and as the count getDataParameter returns, so the two
    // cannot drift apart.
    static constexpr int32_t kDataBytes = 5;

    explicit DataOp(QMRenderEngineAttributes* attributes)
        : QMOperator(attributes)
    {
        setPortCounts(1, 1);
        bytes.reset(new uint8_t[kDataBytes]{0x11, 0x22, 0x33, 0x44, 0x55});
    }
    const char* getClassName() const override { return "DataOp"; }
    int32_t getParameterCount() const override { return 1; }
    // Index 0 is the one data parameter; any other index, negative ones included, reports
    // kParameterNone.
    QMParameterType getParameterType(int32_t index) const override
    {
        return index == 0 ? kParameterData : kParameterNone;
    }
    // Hands out a pointer into the operator's own array, with the length in bytes as the return
    // value. The pointer is valid only as long as this operator lives. Other indices get the base
    // class's answer.
    int32_t getDataParameter(int32_t index, const void** data) const override
    {
        if (index != 0)
            return QMOperator::getDataParameter(index, data);
        *data = bytes.get();
        return kDataBytes;
    }

private:
    // Freed together with the operator, so a proxy that had kept the pointer instead of copying
    // the bytes would be left with a dangling one.
    std::unique_ptr<uint8_t[]> bytes;
};

// Every field of the proxy against the operator it was copied from.
void expectDescribes(QMOperator& op, const QMOperator_proxy& proxy)
{
    // Everything on the right-hand side is read from the live operator, so op must still exist and
    // must not have been changed since the proxy was built. That is why tests that destroy the
    // operator first compare against values they saved themselves.
    EXPECT_EQ(proxy.getId(), op.getId());
    EXPECT_EQ(proxy.getTypeId(), op.getTypeId());
    EXPECT_EQ(proxy.getClassId(), op.getTypeId());
    EXPECT_EQ(textOf(proxy.getShortName()), op.getShortName());
    EXPECT_EQ(textOf(proxy.getDescription()), op.getDescription());
    EXPECT_EQ(proxy.getInputsVariable(), op.canChangePortCount(QMNetNode::kInputPort));
    EXPECT_EQ(proxy.getOutputsVariable(), op.canChangePortCount(QMNetNode::kOutputPort));

    // The loops below index the proxy by the operator's counts, so a mismatch has to stop here. A
    // failed ASSERT returns only from this helper; the calling test carries on with its next
    // statement.
    ASSERT_EQ(proxy.getPortCount(QMNetNode::kInputPort), op.getPortCount(QMNetNode::kInputPort));
    ASSERT_EQ(proxy.getPortCount(QMNetNode::kOutputPort), op.getPortCount(QMNetNode::kOutputPort));
    for (int32_t i = 0; i < op.getPortCount(QMNetNode::kInputPort); ++i) {
        SCOPED_TRACE("input " + std::to_string(i));
        // Exact comparison of floating-point values is intended: a copy involves no arithmetic, so
        // not even the last bit may differ.
        EXPECT_EQ(proxy.getInputWeight(i), op.getInputWeight(i));
        EXPECT_EQ(proxy.getInputValue(i), op.getInputValue(i));
        EXPECT_EQ(textOf(proxy.getPortName(QMNetNode::kInputPort, i)),
                  textOf(op.getPortName(QMNetNode::kInputPort, i)));
        EXPECT_EQ(proxy.isInputControllable(i), op.isInputControllable(i));
    }
    for (int32_t i = 0; i < op.getPortCount(QMNetNode::kOutputPort); ++i)
        EXPECT_EQ(textOf(proxy.getPortName(QMNetNode::kOutputPort, i)),
                  textOf(op.getPortName(QMNetNode::kOutputPort, i)));

    ASSERT_EQ(proxy.getParameterCount(), op.getParameterCount());
    for (int32_t p = 0; p < op.getParameterCount(); ++p) {
        SCOPED_TRACE("parameter " + std::to_string(p));
        // The operator may answer null for a name. Comparing a std::string with a null character
        // pointer is undefined, so null is turned into an empty string first, matching what textOf
        // does on the proxy's side.
        EXPECT_EQ(textOf(proxy.getParameterName(p)), op.getParameterName(p) ? op.getParameterName(p) : "");
        EXPECT_EQ(textOf(proxy.getParameterDescription(p)),
                  op.getParameterDescription(p) ? op.getParameterDescription(p) : "");
        EXPECT_EQ(proxy.getParameterType(p), op.getParameterType(p));
        EXPECT_EQ(proxy.getIntegerRange(p).start, op.getIntegerRange(p).start);
        EXPECT_EQ(proxy.getIntegerRange(p).extent, op.getIntegerRange(p).extent);
        EXPECT_EQ(proxy.getRealRange(p).start, op.getRealRange(p).start);
        EXPECT_EQ(proxy.getRealRange(p).extent, op.getRealRange(p).extent);
        ASSERT_EQ(proxy.getOptionCount(p), op.getOptionCount(p));
        for (int32_t o = 0; o < op.getOptionCount(p); ++o) {
            EXPECT_EQ(proxy.getOptionValue(p, o), op.getOptionValue(p, o));
            EXPECT_EQ(textOf(proxy.getOptionName(p, o)), op.getOptionName(p, o) ? op.getOptionName(p, o) : "");
        }
        // All four value getters are asked for every parameter, whatever its type. The proxy
        // therefore has to repeat the operator's answer even for a getter that does not fit, such
        // as the real value of an option parameter.
        EXPECT_EQ(proxy.getIntegerValue(p), op.getIntegerParameter(p));
        EXPECT_EQ(proxy.getRealValue(p), op.getRealParameter(p));
        EXPECT_EQ(proxy.getOptionSelection(p), op.getOptionParameter(p));
        EXPECT_EQ(proxy.getBoolValue(p), op.getBoolParameter(p));

        const double* opPoints = nullptr;
        const int32_t pairs = op.getBreakpointParameter(p, &opPoints);
        const double* copied = nullptr;
        // The count is in pairs, not in doubles. With no pairs the pointer is not looked at,
        // because a curveless parameter leaves it as it was.
        ASSERT_EQ(proxy.getBreakpoints(p, &copied), pairs);
        if (pairs > 0) {
            ASSERT_NE(copied, nullptr);
            EXPECT_NE(copied, opPoints) << "a copy, not the operator's own curve";
            // A pair is two doubles of 8 bytes, hence 16 bytes each: a curve of 3 pairs compares
            // 48 bytes, or 6 doubles.
            EXPECT_EQ(std::memcmp(copied, opPoints, 16 * static_cast<size_t>(pairs)), 0);
        }
    }

    ASSERT_EQ(proxy.getParameterBlockSize(), op.getParameterBlockSize());
    // Some classes have a block of 0 bytes (PassThrough and PitchTracker in the table below), and
    // then there is nothing to point at or compare. Otherwise the addresses must differ, which
    // proves that the proxy has storage of its own, and the bytes must be equal.
    if (op.getParameterBlockSize() > 0) {
        EXPECT_NE(proxy.getStoredParameterBlock(), op.getParameterBlock());
        EXPECT_EQ(std::memcmp(proxy.getStoredParameterBlock(), op.getParameterBlock(),
                              static_cast<size_t>(op.getParameterBlockSize())),
                  0);
    }
}

// ---------------------------------------------------------------------------------------
// Operator proxies

// The class table: what every operator class answers after default construction.
struct ClassRow {
    // Used only as the suffix of the generated test's name, so it must be unique and made of
    // letters, digits or underscores. The short name could not serve here: "Midi Key In" contains
    // spaces.
    const char* name;
    int32_t classId;
    const char* shortName;
    int32_t inputs;
    int32_t outputs;
    // There is no matching column for outputs, because the test expects a fixed number of outputs
    // for every row.
    bool inputsVariable;
    int32_t parameters;
    // Size of the parameter block in bytes. It cannot be worked out from the parameter count:
    // Product has no parameters and 4 bytes, SignalShaper has one parameter and 132 bytes.
    int32_t blockBytes;
};

// The suite runs once per row, so a class is covered only if it is listed here. A change to a
// class's ports, parameters or block layout has to be repeated in its row. A row whose id is not
// registered fails at the prototype lookup.
const ClassRow kClassTable[] = {
    {"AdsrEnvelope", 0xB30001, "ADSR-Env", 2, 2, false, 5, 40},
    {"ConstantPcm", 0xB30002, "Constant", 0, 1, false, 1, 8},
    {"Delay", 0xB30003, "Delay", 2, 1, false, 2, 16},
    {"MidiKeyIn", 0xB30004, "Midi Key In", 0, 2, false, 4, 24},
    {"Oscillator", 0xB30005, "Oscillator", 1, 1, false, 2, 16},
    {"Output", 0xB30006, "Output", 5, 0, true, 5, 40},
    {"Product", 0xB30007, "Product", 1, 1, true, 0, 4},
    {"SignalShaper", 0xB30008, "Signal Shaper", 1, 1, false, 1, 132},
    {"Sum", 0xB30009, "Sum", 1, 1, true, 0, 4},
    {"PassThrough", 0xB3000B, "Thru", 1, 1, false, 0, 0},
    {"Input", 0xB3000C, "Input", 0, 1, false, 1, 4},
    {"EnvFollower", 0xB3000D, "Env Follower", 1, 1, false, 1, 8},
    {"PitchTracker", 0xB3000E, "Pitch Tracker", 1, 1, false, 0, 0},
    {"Biquad", 0xB3000F, "Biquad", 4, 1, false, 1, 4},
    {"Exponential", 0xB30010, "Exp-Env", 2, 2, false, 7, 56},
    {"Sampler", 0xB30011, "Sampler", 5, 1, false, 1, 8},
    {"Noise", 0xB30012, "Noise", 2, 1, false, 2, 8},
    {"Smoother", 0xB30013, "Smoother", 2, 1, false, 1, 4},
};

// Each row gets a fresh rig. The operator a test clones is a local of the test body, so it is
// destroyed before the rig whose attributes it came from.
class OperatorProxyClasses : public ::testing::TestWithParam<ClassRow> {
protected:
    PatchRig rig;
};

// Checks the proxy twice, against the fixed numbers of the table and against the operator itself.
// The table alone would not notice wrong weights or values, and the operator alone would not
// notice a class whose own answers had changed.
TEST_P(OperatorProxyClasses, CopiesEveryFieldOfTheOperator)
{
    const ClassRow& row = GetParam();
    // The prototype stays with the rig's attributes and is not deleted here; only the clone
    // belongs to the test. The check comes before the clone because the pointer is dereferenced
    // there.
    QMOperator* prototype = rig.attributes.findPrototype(row.classId);
    ASSERT_NE(prototype, nullptr) << "class not registered";
    std::unique_ptr<QMOperator> op(prototype->clone());
    // Weights and bindings that differ from the defaults, so a copy of the defaults fails.
    for (int32_t i = 0; i < op->getPortCount(QMNetNode::kInputPort); ++i) {
        // Each input gets its own weight and binding, so a copy that mixes up inputs fails as
        // well. With five inputs the weights run from 0.25 to 4.25, which doubles hold exactly,
        // and the bindings from 3 to 7. The modulo keeps a binding within the sixteen patch
        // parameters, 0 to 15.
        op->setInputWeight(i, 0.25 + i);
        op->setInputValue(i, (i + 3) % 16);
    }

    QMOperator_proxy proxy(op.get());

    EXPECT_STREQ(proxy.getClassName(), "QMOperator_proxy");
    EXPECT_EQ(proxy.getClassId(), row.classId);
    EXPECT_EQ(textOf(proxy.getShortName()), row.shortName);
    EXPECT_EQ(proxy.getPortCount(QMNetNode::kInputPort), row.inputs);
    EXPECT_EQ(proxy.getPortCount(QMNetNode::kOutputPort), row.outputs);
    EXPECT_EQ(proxy.getInputsVariable(), row.inputsVariable);
    EXPECT_FALSE(proxy.getOutputsVariable());
    EXPECT_EQ(proxy.getParameterCount(), row.parameters);
    EXPECT_EQ(proxy.getParameterBlockSize(), row.blockBytes);
    expectDescribes(*op, proxy);
    // A lone operator has no routes: nothing feeds its inputs.
    for (int32_t i = 0; i < row.inputs; ++i) {
        // Source id 0 together with port -1 is the answer for an input that nothing feeds. The
        // port needs -1 because 0 is a real port.
        EXPECT_EQ(proxy.getInputSourceId(i), 0);
        EXPECT_EQ(proxy.getInputSourcePort(i), -1);
    }

    // Names are answered for existing ports of kinds 1 and 2 only.
    EXPECT_TRUE(proxy.getPortName(QMNetNode::kInputPort, row.inputs).isNull());
    // The count used as an index is the first one past the end. For Output, which has no outputs,
    // this asks for port 0 and must still get null.
    EXPECT_TRUE(proxy.getPortName(QMNetNode::kOutputPort, row.outputs).isNull());
    EXPECT_TRUE(proxy.getPortName(3, 0).isNull());
    EXPECT_TRUE(proxy.getPortName(QMNetNode::kInputPort, -1).isNull());
}

INSTANTIATE_TEST_SUITE_P(EveryClass, OperatorProxyClasses, ::testing::ValuesIn(kClassTable),
                         [](const ::testing::TestParamInfo<ClassRow>& info) { return std::string(info.param.name); });

class OperatorProxy : public ::testing::Test {
protected:
    // Returns a new clone that the caller owns. The prototype is dereferenced without a check, so
    // pass only class ids that the rig registers.
    std::unique_ptr<QMOperator> makeOperator(int32_t classId)
    {
        return std::unique_ptr<QMOperator>(rig.attributes.findPrototype(classId)->clone());
    }

    PatchRig rig;
};

TEST_F(OperatorProxy, KeepsItsValuesAfterTheOperatorChangesAndIsGone)
{
    std::unique_ptr<QMOperator> op = makeOperator(kClassIdMidiKeyIn);
    ASSERT_EQ(op->setIntegerParameter(QMOpMidiKeyIn::kKeyTransposition, 5), kStatusDone);
    ASSERT_EQ(op->setBoolParameter(QMOpMidiKeyIn::kPercussiveMode, true), kStatusDone);
    // The id and the block are saved while the operator still exists and still holds 5 and true.
    // They are what the proxy is compared with once the operator is gone.
    const int64_t id = op->getId();
    std::vector<uint8_t> block(static_cast<const uint8_t*>(op->getParameterBlock()),
                               static_cast<const uint8_t*>(op->getParameterBlock()) + op->getParameterBlockSize());

    QMOperator_proxy proxy(op.get());
    // Two separate mistakes are provoked here. A proxy that reads through to the operator would
    // now answer -7 instead of 5, and one that kept pointers into it would be left with dangling
    // ones after the reset.
    ASSERT_EQ(op->setIntegerParameter(QMOpMidiKeyIn::kKeyTransposition, -7), kStatusDone);
    ASSERT_EQ(op->setBoolParameter(QMOpMidiKeyIn::kPercussiveMode, false), kStatusDone);
    op.reset();

    EXPECT_EQ(proxy.getId(), id);
    EXPECT_EQ(proxy.getIntegerValue(QMOpMidiKeyIn::kKeyTransposition), 5);
    EXPECT_TRUE(proxy.getBoolValue(QMOpMidiKeyIn::kPercussiveMode));
    EXPECT_EQ(textOf(proxy.getParameterName(QMOpMidiKeyIn::kKeyTransposition)), "Key Transposition");
    EXPECT_FALSE(textOf(proxy.getPortName(QMNetNode::kOutputPort, 0)).empty());
    ASSERT_EQ(proxy.getParameterBlockSize(), static_cast<int32_t>(block.size()));
    EXPECT_EQ(std::memcmp(proxy.getParameterBlock(), block.data(), block.size()), 0);
}

TEST_F(OperatorProxy, CopiesABreakpointCurve)
{
    std::unique_ptr<QMOperator> op = makeOperator(kClassIdSignalShaper);
    // Three pairs stored flat: (0, 0), (0.25, 0.75) and (1, 1).
    const double curve[] = {0.0, 0.0, 0.25, 0.75, 1.0, 1.0};
    ASSERT_EQ(op->setBreakpointParameter(0, 3, curve), kStatusDone);
    const double* stored = nullptr;
    ASSERT_EQ(op->getBreakpointParameter(0, &stored), 3);
    // The expected values are read back from the operator rather than taken from the array above.
    // The test then demands only that the proxy repeats what the operator stores, not that the
    // operator stores its input unchanged.
    const std::vector<double> expected(stored, stored + 6);

    QMOperator_proxy proxy(op.get());
    op.reset();

    const double* copied = nullptr;
    ASSERT_EQ(proxy.getBreakpoints(0, &copied), 3);
    EXPECT_EQ(std::vector<double>(copied, copied + 6), expected);
    // Beyond the copies: count 0 and the pointer left as it was.
    const double* untouched = curve;
    // The shaper has a single parameter, so index 1 is the first one beyond it. The pointer starts
    // out non-null so that a call which cleared it would be noticed.
    EXPECT_EQ(proxy.getBreakpoints(1, &untouched), 0);
    EXPECT_EQ(untouched, curve);
}

TEST_F(OperatorProxy, CopiesOnlyTheDataBytesTheOperatorHolds)
{
    std::unique_ptr<DataOp> op(new DataOp(&rig.attributes));
    QMOperator_proxy proxy(op.get());
    op.reset();

    const void* data = nullptr;
    // The count stays at the 5 bytes the operator reported, even though the copy behind it is
    // larger.
    ASSERT_EQ(proxy.getData(0, &data), DataOp::kDataBytes);
    ASSERT_NE(data, nullptr);
    const auto* bytes = static_cast<const uint8_t*>(data);
    const uint8_t expected[] = {0x11, 0x22, 0x33, 0x44, 0x55};
    // Covers bytes 0 to 4. The loop below goes on to byte 39, since 5 units of 8 bytes make 40, so
    // the proxy's buffer must hold at least 40 bytes with the last 35 set to zero.
    EXPECT_EQ(std::memcmp(bytes, expected, sizeof expected), 0);
    // A reader that takes the count as 8-byte values stays inside the copy, and finds zeros
    // where the operator had nothing.
    for (int32_t i = DataOp::kDataBytes; i < 8 * DataOp::kDataBytes; ++i)
        EXPECT_EQ(bytes[i], 0) << "byte " << i;
}

TEST_F(OperatorProxy, CloneDescribesTheSameOperator)
{
    std::unique_ptr<QMOperator> op = makeOperator(kClassIdOscillator);
    ASSERT_EQ(op->setOptionParameter(0, 2), kStatusDone);
    QMOperator_proxy proxy(op.get());
    // The clone is made from the proxy, not from the operator, and keeps the operator's id. The
    // operator has to stay alive here because expectDescribes reads it again.
    std::unique_ptr<QMOperator_proxy> copy(proxy.clone());

    EXPECT_EQ(copy->getId(), op->getId());
    expectDescribes(*op, *copy);
    EXPECT_EQ(copy->getOptionSelection(0), 2);
}

TEST_F(OperatorProxy, NullOperatorGivesAnEmptyDescription)
{
    // A proxy of nothing must still answer each question: counts and sizes are 0, pointers and
    // texts are null, and the class id is the one reserved for no operator.
    QMOperator_proxy proxy(nullptr);
    EXPECT_EQ(proxy.getClassId(), kClassIdNoOperator);
    EXPECT_EQ(proxy.getPortCount(QMNetNode::kInputPort), 0);
    EXPECT_EQ(proxy.getParameterCount(), 0);
    EXPECT_EQ(proxy.getParameterBlockSize(), 0);
    EXPECT_EQ(proxy.getParameterBlock(), nullptr);
    EXPECT_TRUE(proxy.getShortName().isNull());
}

// ---------------------------------------------------------------------------------------
// Patch proxies

// A voice with a key -> oscillator -> shaper -> output chain in layer 1 (the oscillator's
// input driven by patch parameter 3) and a lone oscillator with an output in layer 0.
class PatchProxy : public ::testing::Test {
protected:
    // Deliberately not 0, so that code which ignores the layer number and uses the first layer
    // finds the wrong nodes and fails.
    static constexpr int32_t kLayer = 1;
    // Positions in the build list, and so also indices into ids and node indices within the layer.
    // The order must match the list given to build; kOut, 3, is also the output index the tests
    // expect.
    enum { kKey, kOsc, kShaper, kOut };

    PatchProxy()
    {
        voice = rig.makeVoice();
        // Each route is written as source node, source output, destination node, destination
        // input: {kOsc, 0, kShaper, 0} feeds the oscillator's first output into the shaper's first
        // input. These checks use EXPECT because a failing ASSERT cannot return from a
        // constructor.
        ids = PatchRig::build(*voice, kLayer,
                              {{kClassIdMidiKeyIn}, {kClassIdOscillator}, {kClassIdSignalShaper}, {kClassIdOutput}},
                              {{kKey, 0, kOsc, 0}, {kOsc, 0, kShaper, 0}, {kShaper, 0, kOut, 0}});
        otherIds = PatchRig::build(*voice, 0, {{kClassIdOscillator}, {kClassIdOutput}}, {{0, 0, 1, 0}});
        EXPECT_EQ(QMNetwork::setNodeInputValue(0, 3, voice->findNodeById(kLayer, ids[kOsc])),
                  QMNetwork::kStatusValueBound);
        // Lengths leave out the terminating zero: "Pitch" is 5 characters and the description 22.
        // Parameter 15, set next, is the last valid index and gets an empty description on
        // purpose.
        EXPECT_EQ(voice->setParameterText(kLayer, 3, "Pitch", 5, "The oscillator's pitch", 22), kStatusDone);
        EXPECT_EQ(voice->setParameterText(kLayer, 15, "Last", 4, "", 0), kStatusDone);
        PatchRig::prepare(*voice, 0);
        PatchRig::prepare(*voice, kLayer);
    }

    // Looks the operator up in the live voice, not in a proxy, and returns a pointer the voice
    // still owns. Do not keep it beyond a change that removes the node. The cast gives null for a
    // node that is not an operator.
    QMOperator* voiceOperator(int32_t position) const
    {
        return dynamic_cast<QMOperator*>(voice->findNodeById(kLayer, ids[static_cast<size_t>(position)]));
    }

    // Members are destroyed in reverse order, so the voice goes before the rig that made it. Keep
    // the rig declared first.
    PatchRig rig;
    std::unique_ptr<QMPolyPatch> voice;
    std::vector<int64_t> ids;
    // Ids that exist in the voice but only in layer 0. The tests use them as real ids that a proxy
    // of kLayer must not find.
    std::vector<int64_t> otherIds;
};

TEST_F(PatchProxy, CopiesTheLayerNodesRoutesAndOutputIndex)
{
    QMPolyPatch_proxy proxy(voice.get(), kLayer);

    EXPECT_STREQ(proxy.getClassName(), "QMPolyPatch_proxy");
    EXPECT_EQ(proxy.getLayer(), kLayer);
    // The copy keeps the voice's layer number, so a proxy of layer 1 has two copies and leaves
    // copy 0 empty. Calls such as getNode(kLayer, i) then take the same arguments on voice and
    // proxy.
    EXPECT_EQ(proxy.getCopyCount(), kLayer + 1);
    EXPECT_EQ(proxy.getNodeCount(0), 0) << "only the copied layer holds nodes";
    EXPECT_FALSE(proxy.isHeld());
    EXPECT_EQ(proxy.getOutputNodeIndex(), voice->outputNodeIndex(kLayer, false));
    EXPECT_EQ(proxy.getOutputNodeIndex(), static_cast<int32_t>(kOut));

    ASSERT_EQ(proxy.getLayerNodeCount(), voice->getNodeCount(kLayer));
    for (int32_t i = 0; i < voice->getNodeCount(kLayer); ++i) {
        SCOPED_TRACE("node " + std::to_string(i));
        EXPECT_EQ(proxy.getNodeIdAt(i), ids[static_cast<size_t>(i)]);
        auto* op = dynamic_cast<QMOperator*>(voice->getNode(kLayer, i));
        auto* copy = dynamic_cast<QMOperator_proxy*>(proxy.getNode(kLayer, i));
        ASSERT_NE(copy, nullptr);
        expectDescribes(*op, *copy);
        EXPECT_EQ(proxy.getOperatorClassId(ids[static_cast<size_t>(i)]), op->getTypeId());
    }
    // One past the last node and -1 both give 0, the answer for "no node here".
    EXPECT_EQ(proxy.getNodeIdAt(voice->getNodeCount(kLayer)), 0);
    EXPECT_EQ(proxy.getNodeIdAt(-1), 0);

    ASSERT_EQ(proxy.getRouteCount(kLayer), voice->getRouteCount(kLayer));
    for (int32_t r = 0; r < voice->getRouteCount(kLayer); ++r) {
        const QMNetRoute* route = voice->getRoute(kLayer, r);
        // Routes refer to nodes by index, so this holds only if the proxy keeps each node at the
        // index it has in the voice.
        EXPECT_TRUE(proxy.getRoute(kLayer, r)->matches(route->getSourceNode(), route->getSourceOutput(),
                                                      route->getDestNode(), route->getDestInput()));
    }
}

TEST_F(PatchProxy, InputsNameTheNodeAndPortThatFeedThem)
{
    QMPolyPatch_proxy proxy(voice.get(), kLayer);
    struct Row {
        int32_t node;
        int32_t input;
        int64_t sourceId;
        int32_t sourcePort;
    };
    const Row rows[] = {
        {kOsc, 0, ids[kKey], 0},
        {kShaper, 0, ids[kOsc], 0},
        {kOut, 0, ids[kShaper], 0},
        {kOut, 1, 0, -1},  // an input without a route
        {kOut, 40, 0, -1}, // beyond the inputs
        {kOsc, -1, 0, -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE("node " + std::to_string(row.node) + " input " + std::to_string(row.input));
        // Starting from 99 shows that the call writes both outputs even when there is no source.
        // The typed parameter getters do the opposite and leave their output alone when they
        // refuse.
        int64_t sourceId = 99;
        int32_t sourcePort = 99;
        proxy.getInputSource(ids[static_cast<size_t>(row.node)], row.input, &sourceId, &sourcePort);
        EXPECT_EQ(sourceId, row.sourceId);
        EXPECT_EQ(sourcePort, row.sourcePort);
    }
    // A missing node is fed by nothing.
    int64_t sourceId = 99;
    int32_t sourcePort = 99;
    proxy.getInputSource(otherIds[0], 0, &sourceId, &sourcePort);
    EXPECT_EQ(sourceId, 0);
    EXPECT_EQ(sourcePort, -1);
}

TEST_F(PatchProxy, NodesOfAnotherLayerAreNotFound)
{
    QMPolyPatch_proxy proxy(voice.get(), kLayer);
    for (int64_t id : otherIds) {
        // For an unknown id, counts and sizes are -1 rather than 0, so a caller can tell a missing
        // node from one that has no ports or no block.
        EXPECT_EQ(proxy.getPortCount(id, QMNetNode::kInputPort), -1);
        EXPECT_EQ(proxy.getOperatorClassId(id), kClassIdNoOperator);
        EXPECT_TRUE(proxy.getPortName(id, QMNetNode::kOutputPort, 0).isNull());
        EXPECT_EQ(proxy.getParameterBlockSize(id), -1);
        EXPECT_FALSE(proxy.getInputsVariable(id));
        EXPECT_FALSE(proxy.hasNode(id));
        double value = 0.0;
        EXPECT_FALSE(proxy.getRealParameter(id, 1, &value));
    }
}

TEST_F(PatchProxy, EmptyLayerHasNoNodes)
{
    // Layer 2 exists in the voice but was never filled. The proxy still allocates copies 0 to 2,
    // unlike the next test, where the layer itself does not exist and nothing is allocated.
    QMPolyPatch_proxy proxy(voice.get(), 2);
    EXPECT_EQ(proxy.getCopyCount(), 3);
    EXPECT_EQ(proxy.getLayerNodeCount(), 0);
    EXPECT_EQ(proxy.getNodeIdAt(0), 0);
    EXPECT_EQ(proxy.getOutputNodeIndex(), -1);
    EXPECT_EQ(proxy.getRouteCount(2), 0);
}

TEST_F(PatchProxy, LayerTheVoiceDoesNotHaveGivesAnEmptyProxy)
{
    // One value below the range, the first one above it, and one so large that allocating layer +
    // 1 copies without checking would be costly.
    for (int32_t layer : {-1, QMPolyPatch::kMaxLayers, 1000000}) {
        SCOPED_TRACE("layer " + std::to_string(layer));
        QMPolyPatch_proxy proxy(voice.get(), layer);
        // The proxy still reports the layer it was asked for, so getLayer() alone does not tell
        // whether that layer was found.
        EXPECT_EQ(proxy.getLayer(), layer);
        EXPECT_EQ(proxy.getCopyCount(), 0) << "no copies allocated for a layer that does not exist";
        EXPECT_EQ(proxy.getLayerNodeCount(), 0);
        EXPECT_EQ(proxy.getNodeIdAt(0), 0);
        EXPECT_EQ(proxy.getOutputNodeIndex(), -1);
        EXPECT_EQ(proxy.getPortCount(ids[kOsc], QMNetNode::kInputPort), -1);
    }
    QMPolyPatch_proxy none(nullptr, 0);
    EXPECT_EQ(none.getLayerNodeCount(), 0);
    EXPECT_FALSE(none.getParameterUsed(0));
}

TEST_F(PatchProxy, TypedGettersAnswerOnlyForTheirOwnType)
{
    QMOperator* key = voiceOperator(kKey);
    ASSERT_EQ(key->setIntegerParameter(QMOpMidiKeyIn::kKeyTransposition, 7), kStatusDone);
    ASSERT_EQ(key->setBoolParameter(QMOpMidiKeyIn::kPercussiveMode, true), kStatusDone);
    ASSERT_EQ(key->setRealParameter(QMOpMidiKeyIn::kVelocityDecayRate, 0.5), kStatusDone);
    QMOperator* osc = voiceOperator(kOsc);
    ASSERT_EQ(osc->setOptionParameter(0, 3), kStatusDone);
    // Built after all the setters above, because a proxy shows only what the operators held at
    // this moment.
    QMPolyPatch_proxy proxy(voice.get(), kLayer);

    const int64_t keyId = ids[kKey];
    const int64_t oscId = ids[kOsc];
    double real = -1.0;
    int32_t integer = -1;
    int32_t option = -1;
    bool flag = false;

    EXPECT_TRUE(proxy.getIntegerParameter(keyId, QMOpMidiKeyIn::kKeyTransposition, &integer));
    EXPECT_EQ(integer, 7);
    EXPECT_TRUE(proxy.getBoolParameter(keyId, QMOpMidiKeyIn::kPercussiveMode, &flag));
    EXPECT_TRUE(flag);
    EXPECT_TRUE(proxy.getRealParameter(keyId, QMOpMidiKeyIn::kVelocityDecayRate, &real));
    // Compared with the operator's own answer instead of 0.5, so the test does not depend on how
    // the operator stores the value it was given.
    EXPECT_EQ(real, key->getRealParameter(QMOpMidiKeyIn::kVelocityDecayRate));
    EXPECT_TRUE(proxy.getOptionParameter(oscId, 0, &option));
    EXPECT_EQ(option, 3);

    // Wrong type, index beyond the list, negative index, wrong node, null output.
    EXPECT_FALSE(proxy.getRealParameter(keyId, QMOpMidiKeyIn::kKeyTransposition, &real));
    EXPECT_FALSE(proxy.getIntegerParameter(keyId, QMOpMidiKeyIn::kPercussiveMode, &integer));
    EXPECT_FALSE(proxy.getBoolParameter(keyId, QMOpMidiKeyIn::kVelocityDecayRate, &flag));
    EXPECT_FALSE(proxy.getOptionParameter(keyId, 0, &option));
    EXPECT_FALSE(proxy.getRealParameter(oscId, 0, &real)) << "an option parameter is no real";
    // The key operator has four parameters, 0 to 3, so 4 is the first index beyond them.
    EXPECT_FALSE(proxy.getRealParameter(keyId, 4, &real));
    EXPECT_FALSE(proxy.getRealParameter(keyId, -1, &real));
    EXPECT_FALSE(proxy.getIntegerParameter(otherIds[0], 0, &integer));
    EXPECT_FALSE(proxy.getRealParameter(keyId, QMOpMidiKeyIn::kVelocityDecayRate, nullptr));
    EXPECT_EQ(integer, 7) << "a refused read leaves the output alone";
}

TEST_F(PatchProxy, BreakpointsAndBlockAreTheProxysOwnCopies)
{
    QMOperator* shaper = voiceOperator(kShaper);
    const double curve[] = {0.0, 1.0, 0.25, 0.5, 0.5, 0.25, 1.0, 0.0};
    ASSERT_EQ(shaper->setBreakpointParameter(0, 4, curve), kStatusDone);
    const double* stored = nullptr;
    ASSERT_EQ(shaper->getBreakpointParameter(0, &stored), 4);
    const std::vector<double> expected(stored, stored + 8);
    // The curve and the block are saved before the layer is cleared. From then on the shaper
    // pointer and the stored pointer are not used again.
    const std::vector<uint8_t> block(static_cast<const uint8_t*>(shaper->getParameterBlock()),
                                     static_cast<const uint8_t*>(shaper->getParameterBlock())
                                         + shaper->getParameterBlockSize());

    QMPolyPatch_proxy proxy(voice.get(), kLayer);
    voice->clearCopy(kLayer);

    int32_t count = -1;
    const void* points = nullptr;
    ASSERT_TRUE(proxy.getBreakpointParameter(ids[kShaper], 0, &count, &points));
    ASSERT_EQ(count, 4);
    const auto* doubles = static_cast<const double*>(points);
    EXPECT_EQ(std::vector<double>(doubles, doubles + 8), expected);
    EXPECT_FALSE(proxy.getDataParameter(ids[kShaper], 0, &count, &points)) << "breakpoints are no data";

    ASSERT_EQ(proxy.getParameterBlockSize(ids[kShaper]), static_cast<int32_t>(block.size()));
    // Filled with 0xEE so that bytes the copy fails to write would show up. copyParameterBlock is
    // given no size, so the caller must provide at least getParameterBlockSize(id) bytes, 132 for
    // a shaper.
    std::vector<uint8_t> copied(block.size(), 0xEE);
    EXPECT_TRUE(proxy.copyParameterBlock(copied.data(), ids[kShaper]));
    EXPECT_EQ(copied, block);
    EXPECT_FALSE(proxy.copyParameterBlock(nullptr, ids[kShaper]));
    EXPECT_FALSE(proxy.copyParameterBlock(copied.data(), otherIds[0]));
}

TEST_F(PatchProxy, ParameterTextsAndUseFlags)
{
    QMPolyPatch_proxy proxy(voice.get(), kLayer);

    int32_t length = -1;
    EXPECT_STREQ(proxy.parameterName(3, &length), "Pitch");
    EXPECT_EQ(length, 5);
    EXPECT_STREQ(proxy.parameterDescription(3, &length), "The oscillator's pitch");
    EXPECT_EQ(length, 22);
    EXPECT_STREQ(proxy.parameterName(15, &length), "Last");
    EXPECT_EQ(length, 4);
    // A parameter without a text answers an empty one, not a null pointer.
    EXPECT_STREQ(proxy.parameterDescription(15, &length), "");
    EXPECT_EQ(length, 0);
    EXPECT_STREQ(proxy.parameterName(0, &length), "");
    EXPECT_EQ(length, 0);
    // Valid indices are 0 to 15. Outside them the text is null and the length 0, whereas a valid
    // parameter without a text gives an empty string. Setting the length back to -1 before each
    // call proves that the call itself wrote the 0.
    for (int32_t index : {-1, 16, 1000}) {
        length = -1;
        EXPECT_EQ(proxy.parameterName(index, &length), nullptr) << index;
        EXPECT_EQ(length, 0);
        length = -1;
        EXPECT_EQ(proxy.parameterDescription(index, &length), nullptr) << index;
        EXPECT_EQ(length, 0);
    }
    EXPECT_STREQ(proxy.parameterName(3, nullptr), "Pitch");

    for (int32_t i = 0; i < 16; ++i)
        EXPECT_EQ(proxy.getParameterUsed(i), voice->isParameterUsed(i)) << "parameter " << i;
    // The loop above would also pass if voice and proxy both said "unused" everywhere. These lines
    // pin the answer: 3 is bound by the fixture, 4 is not, and 16 is out of range and counts as
    // unused.
    EXPECT_TRUE(proxy.getParameterUsed(3));
    EXPECT_FALSE(proxy.getParameterUsed(4));
    EXPECT_FALSE(proxy.getParameterUsed(16));
}

TEST_F(PatchProxy, ParameterUseCoversEverySoundingLayer)
{
    // Parameter 9 drives an input of layer 0 only: the flags of a proxy of layer 1 show it.
    ASSERT_EQ(QMNetwork::setNodeInputValue(0, 9, voice->findNodeById(0, otherIds[0])),
              QMNetwork::kStatusValueBound);
    QMPolyPatch_proxy proxy(voice.get(), kLayer);
    EXPECT_TRUE(proxy.getParameterUsed(9));
    EXPECT_TRUE(proxy.getParameterUsed(3));
}

TEST_F(PatchProxy, AnswersTheOldValuesAfterTheVoiceChanges)
{
    QMPolyPatch_proxy proxy(voice.get(), kLayer);
    int32_t before = 0;
    ASSERT_TRUE(proxy.getIntegerParameter(ids[kKey], QMOpMidiKeyIn::kKeyTransposition, &before));

    // Adding 3 to the value read from the proxy guarantees a different one, whatever the default
    // is.
    ASSERT_EQ(voiceOperator(kKey)->setIntegerParameter(QMOpMidiKeyIn::kKeyTransposition, before + 3), kStatusDone);
    ASSERT_EQ(voice->setParameterText(kLayer, 3, "Other", 5, "", 0), kStatusDone);
    ASSERT_EQ(voice->removeOperator(kLayer, ids[kShaper]), kStatusDone);
    voice->clearCopy(kLayer);

    int32_t after = 0;
    EXPECT_TRUE(proxy.getIntegerParameter(ids[kKey], QMOpMidiKeyIn::kKeyTransposition, &after));
    EXPECT_EQ(after, before);
    EXPECT_STREQ(proxy.parameterName(3, nullptr), "Pitch");
    // All four nodes are still there, though the voice has lost the shaper and then the whole
    // layer. The route from shaper to output below must have survived in the same way.
    EXPECT_EQ(proxy.getLayerNodeCount(), 4);
    EXPECT_EQ(proxy.getOperatorClassId(ids[kShaper]), kClassIdSignalShaper);
    int64_t sourceId = 0;
    int32_t sourcePort = 0;
    proxy.getInputSource(ids[kOut], 0, &sourceId, &sourcePort);
    EXPECT_EQ(sourceId, ids[kShaper]);
}

TEST_F(PatchProxy, HolesKeepTheirPlaceSoRoutesStillMatch)
{
    // Deleting the first node without compaction leaves a hole at index 0; the routes of the
    // later nodes keep their indices.
    voice->deleteNodes(kLayer, QMIRange(kKey, 1, true), false);
    ASSERT_EQ(voice->getNode(kLayer, kKey), nullptr);

    QMPolyPatch_proxy proxy(voice.get(), kLayer);
    // The hole counts as a node and reports id 0. If the proxy closed the gap, the oscillator,
    // shaper and output would move to 0, 1 and 2, while the remaining routes 1 to 2 and 2 to 3
    // would still use the old indices and name the wrong nodes.
    ASSERT_EQ(proxy.getLayerNodeCount(), 4);
    EXPECT_EQ(proxy.getNodeIdAt(kKey), 0);
    EXPECT_EQ(proxy.getNodeIdAt(kOsc), ids[kOsc]);
    // One of the three routes is gone, the one from the deleted key node to the oscillator.
    EXPECT_EQ(proxy.getRouteCount(kLayer), 2);
    int64_t sourceId = 0;
    int32_t sourcePort = 0;
    proxy.getInputSource(ids[kOut], 0, &sourceId, &sourcePort);
    EXPECT_EQ(sourceId, ids[kShaper]);
    proxy.getInputSource(ids[kOsc], 0, &sourceId, &sourcePort);
    EXPECT_EQ(sourceId, 0) << "the deleted node's route went with it";
    EXPECT_EQ(sourcePort, -1);
}

TEST_F(PatchProxy, NodeThatIsNoOperatorIsCopiedAsAPlainNode)
{
    auto* plain = new QMNetNode(2, 1);
    plain->setInputWeight(1, 0.5);
    const int64_t plainId = plain->getId();
    voice->addNode(kLayer, plain);

    QMPolyPatch_proxy proxy(voice.get(), kLayer);
    EXPECT_TRUE(proxy.hasNode(plainId));
    // hasNode accepts any node of the layer, hasOperator only those that were copied as operators.
    EXPECT_FALSE(proxy.hasOperator(plainId));
    EXPECT_EQ(proxy.getOperatorClassId(plainId), kClassIdNoOperator);
    EXPECT_EQ(proxy.getPortCount(plainId, QMNetNode::kInputPort), 2);
    double weight = 0.0;
    EXPECT_EQ(proxy.getNodeInputWeight(kLayer, plainId, 1, &weight), 1);
    EXPECT_EQ(weight, 0.5);
    // The node exists but has no block, so the size is 0 and not the -1 of an unknown id. Copying
    // is refused as well, which is why a buffer of one byte is enough below.
    EXPECT_EQ(proxy.getParameterBlockSize(plainId), 0);
    char byte = 0;
    EXPECT_FALSE(proxy.copyParameterBlock(&byte, plainId));
}

TEST_F(PatchProxy, CloneKeepsNodeIdsUnderANewProxyId)
{
    QMPolyPatch_proxy proxy(voice.get(), kLayer);
    proxy.setHeld(true);
    std::unique_ptr<QMPolyPatch_proxy> copy(proxy.clone());

    // The clone counts as a new proxy, so it gets its own id and does not take over the held flag.
    // This differs from cloning an operator proxy, which keeps the id of the operator it
    // describes.
    EXPECT_NE(copy->getId(), proxy.getId());
    EXPECT_FALSE(copy->isHeld());
    EXPECT_EQ(copy->getLayer(), kLayer);
    ASSERT_EQ(copy->getLayerNodeCount(), proxy.getLayerNodeCount());
    for (int32_t i = 0; i < proxy.getLayerNodeCount(); ++i) {
        // Node ids are carried over unchanged, so an id a caller got from the first proxy also
        // works on the clone. The checks further down show that routes, texts and use flags are
        // copied too.
        EXPECT_EQ(copy->getNodeIdAt(i), proxy.getNodeIdAt(i));
        EXPECT_EQ(copy->getOperatorClassId(copy->getNodeIdAt(i)), proxy.getOperatorClassId(proxy.getNodeIdAt(i)));
    }
    int64_t sourceId = 0;
    int32_t sourcePort = 0;
    copy->getInputSource(ids[kOut], 0, &sourceId, &sourcePort);
    EXPECT_EQ(sourceId, ids[kShaper]);
    EXPECT_STREQ(copy->parameterName(3, nullptr), "Pitch");
    EXPECT_EQ(copy->getParameterUsed(3), proxy.getParameterUsed(3));
}

TEST_F(PatchProxy, HeldFlagIsSetAndCleared)
{
    QMPolyPatch_proxy proxy(voice.get(), kLayer);
    EXPECT_FALSE(proxy.isHeld());
    proxy.setHeld(true);
    EXPECT_TRUE(proxy.isHeld());
    proxy.setHeld(false);
    EXPECT_FALSE(proxy.isHeld());
}

} // namespace
