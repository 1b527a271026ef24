#pragma once
// What the operator tests share: hand-written operator chunks and the little-endian bytes
// in them, the texts an operator answers, one operator rendered block by block with the
// port buffers a voice hands over, and a fixture that builds operators from chunks through
// the registry and round-trips them.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "foundation/QMRiffPacker.h"
#include "foundation/QMSmartPtr.h"
#include "foundation/QMString.h"
#include "synth/engine/QMControlValue.h"
#include "synth/engine/QMRenderEngineAttributes.h"
#include "synth/operators/QMOperator.h"
#include "synth/operators/QMOperatorClassFactory.h"
#include "support/ChunkTrees.h"
#include "support/LittleEndianBytes.h"

namespace velmora_test {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// The frames of one engine block.
constexpr int kBlockFrames = 256;

constexpr int32_t kOp = quillmere::QMOperator::kOperatorChunkId;
constexpr int32_t kClas = quillmere::QMOperator::kClassChunkId;
constexpr int32_t kAttr = quillmere::QMOperator::kAttrChunkId;
constexpr int32_t kGuid = quillmere::QMOperator::kGuidChunkId;
constexpr int32_t kVer = quillmere::QMOperator::kVersionChunkId;

// ---- chunks and their bytes ------------------------------------------------------------

// An "op  " chunk of the class holding attr, and a "ver " holding version when there is one.
inline Chunk storedOperator(int32_t classId, const Bytes& attr, const Bytes* version = nullptr)
{
    Chunk chunk = listChunk(kOp, {dataChunk(kClas, int32Bytes({classId})), dataChunk(kAttr, attr)});
    if (version != nullptr)
        chunk->addChild(dataChunk(kVer, *version));
    return chunk;
}

// The same with one more ready-made child (a "ver ", a "guid"); an empty one adds none.
inline Chunk storedOperator(int32_t classId, const Bytes& attr, const Chunk& more)
{
    Chunk chunk = storedOperator(classId, attr);
    if (more)
        chunk->addChild(more);
    return chunk;
}

// The operator's parameter block as bytes; empty for a class without one.
inline Bytes blockBytes(quillmere::QMOperator& op)
{
    const uint8_t* first = static_cast<const uint8_t*>(op.getParameterBlock());
    return first == nullptr ? Bytes() : Bytes(first, first + op.getParameterBlockSize());
}

// ---- texts -----------------------------------------------------------------------------

inline std::string nameOf(const quillmere::QMSmartPtr<quillmere::QMString>& name)
{
    return name.isNull() ? std::string("<null>") : std::string(name->getChars());
}

inline std::string text(const char* chars)
{
    return chars == nullptr ? std::string("<null>") : std::string(chars);
}

// A port's name, "<none>" for a port the class does not have.
inline std::string portName(const quillmere::QMOperator& op, int32_t kind, int32_t index)
{
    const quillmere::QMSmartPtr<quillmere::QMString> name = op.getPortName(kind, index);
    return name.isNull() ? std::string("<none>") : std::string(name->getChars());
}

// ---- what a class answers about itself -------------------------------------------------

struct ClassFacts {
    const char* className;
    const char* shortName;
    std::string description;
    int32_t classId;
    int32_t inputs;
    int32_t outputs;
    int32_t parameters;
    int32_t blockBytes;
};

// The class's names, identifier, port and parameter counts, and its block: there exactly
// when it has bytes.
inline void expectClassFacts(quillmere::QMOperator& op, const ClassFacts& facts)
{
    EXPECT_STREQ(op.getClassName(), facts.className);
    EXPECT_TRUE(op.isKindOf(facts.className));
    EXPECT_STREQ(op.getShortName(), facts.shortName);
    EXPECT_EQ(text(op.getDescription()), facts.description);
    EXPECT_EQ(op.getTypeId(), facts.classId);
    EXPECT_EQ(op.getPortCount(quillmere::QMNetNode::kInputPort), facts.inputs);
    EXPECT_EQ(op.getPortCount(quillmere::QMNetNode::kOutputPort), facts.outputs);
    EXPECT_EQ(op.getParameterCount(), facts.parameters);
    EXPECT_EQ(op.getParameterBlockSize(), facts.blockBytes);
    EXPECT_EQ(op.getParameterBlock() == nullptr, facts.blockBytes == 0);
}

// Fixed inputs: another count (tried) is refused and changes nothing, and every input has
// the default weight 1 and no control value.
inline void expectFixedDefaultInputs(quillmere::QMOperator& op, int32_t inputs, int32_t tried)
{
    EXPECT_FALSE(op.canChangePortCount(quillmere::QMNetNode::kInputPort));
    EXPECT_FALSE(op.setPortCount(quillmere::QMNetNode::kInputPort, tried));
    EXPECT_EQ(op.getPortCount(quillmere::QMNetNode::kInputPort), inputs);
    for (int32_t input = 0; input < inputs; ++input) {
        SCOPED_TRACE(::testing::Message() << "input " << input);
        EXPECT_EQ(op.getInputWeight(input), 1.0);
        EXPECT_EQ(op.getInputValue(input), -1);
    }
}

// ---- rendering -------------------------------------------------------------------------

// A control value whose current value is what flush made of x.
inline void setControl(quillmere::QMControlValue& control, double x)
{
    control.writeValue(x);
    control.flush();
}

// One block through op: the given input buffers (null entries allowed; none hands over a
// null list) into the given output buffers. Builds its pointer lists on the heap, so it is
// not for blocks whose heap calls are counted.
inline void runBlock(quillmere::QMOperator& op, std::vector<double*> inputs, std::vector<double*> outputs,
                     int32_t frames)
{
    op.process(static_cast<int32_t>(inputs.size()), inputs.empty() ? nullptr : inputs.data(),
               static_cast<int32_t>(outputs.size()), outputs.data(), frames, nullptr);
}

inline void runBlock(quillmere::QMOperator& op, std::vector<double*> inputs, double* out, int32_t frames)
{
    runBlock(op, std::move(inputs), std::vector<double*>{out}, frames);
}

// One operator of class Op with the port buffers a voice hands over: Inputs input blocks
// and Outputs output blocks of MaxFrames samples each. Rendering touches only these
// buffers, so a block can run while heap calls are counted.
template <typename Op, int Inputs, int Outputs, int MaxFrames = kBlockFrames>
class OperatorRig {
public:
    using Configure = std::function<void(quillmere::QMRenderEngineAttributes&)>;

    // configure sees the attributes before the operator is built from them.
    explicit OperatorRig(double rate = 44100.0, const Configure& configure = Configure())
    {
        attributes.setRenderSampleRate(rate);
        if (configure)
            configure(attributes);
        op.reset(new Op(&attributes));
        for (int i = 0; i < Inputs; ++i)
            inputPointers[i] = inputs[i];
        for (int o = 0; o < Outputs; ++o)
            outputPointers[o] = outputs[o];
    }

    void fillInput(int input, double value) { std::fill(inputs[input], inputs[input] + MaxFrames, value); }

    // One block. Every output is filled with unwritten first, so a sample the operator
    // leaves alone shows; fewer ports than the rig has may be handed over.
    void render(int frames = kBlockFrames, double unwritten = kNaN, int32_t inputCount = Inputs,
                int32_t outputCount = Outputs)
    {
        for (int o = 0; o < Outputs; ++o)
            std::fill(outputs[o], outputs[o] + MaxFrames, unwritten);
        op->process(inputCount, inputPointers, outputCount, outputPointers, frames, nullptr);
    }

    bool everySampleWritten(int frames = kBlockFrames, int output = 0) const
    {
        return std::none_of(outputs[output], outputs[output] + frames, [](double v) { return std::isnan(v); });
    }

    std::vector<double> outputBlock(int frames = kBlockFrames, int output = 0) const
    {
        return std::vector<double>(outputs[output], outputs[output] + frames);
    }

    quillmere::QMRenderEngineAttributes attributes;
    std::unique_ptr<Op> op;
    double inputs[Inputs][MaxFrames] = {};
    double* inputPointers[Inputs];
    double outputs[Outputs][MaxFrames] = {};
    double* outputPointers[Outputs];
};

// ---- chunks through the registry -------------------------------------------------------

// Attributes whose registry knows the classes a test registers, operators built from
// chunks through it (as Subject, null when it builds another class or none), and round
// trips: write, pack, parse, build again and compare.
template <typename Subject = quillmere::QMOperator>
class OperatorChunksTest : public ::testing::Test {
protected:
    template <typename Op>
    void registerClass(int32_t classId)
    {
        attributes.registerOperatorFactory(classId, new quillmere::QMOperatorClassFactory<Op>);
    }

    std::unique_ptr<Subject> create(const Chunk& chunk)
    {
        quillmere::QMOperator* made = attributes.createOperatorFromChunk(chunk);
        Subject* subject = dynamic_cast<Subject*>(made);
        if (subject == nullptr)
            delete made;
        return std::unique_ptr<Subject>(subject);
    }

    // Writes op, reads it back from the packed bytes through the registry, checks that the
    // copy is of the class, id, block, parameters and inputs of op, and that it writes the
    // very same bytes. The copy, or null when none of the class was built.
    std::unique_ptr<Subject> roundTrip(quillmere::QMOperator& op)
    {
        Chunk written;
        op.writeRiff(written);
        if (!written) {
            ADD_FAILURE() << "the operator wrote no chunk";
            return nullptr;
        }
        const Bytes bytes = packed(written);
        const Chunk parsed(new quillmere::QMRiffPacker(bytes.data(), static_cast<int32_t>(bytes.size()), false));
        std::unique_ptr<Subject> back = create(parsed);
        if (!back) {
            ADD_FAILURE() << "the registry built no operator of the class from the written chunk";
            return back;
        }
        EXPECT_EQ(back->getTypeId(), op.getTypeId());
        EXPECT_STREQ(back->getClassName(), op.getClassName());
        EXPECT_EQ(back->getId(), op.getId());
        EXPECT_EQ(blockBytes(*back), blockBytes(op));
        for (int32_t index = 0; index < op.getParameterCount(); ++index) {
            SCOPED_TRACE(::testing::Message() << "parameter " << index);
            EXPECT_EQ(back->getIntegerParameter(index), op.getIntegerParameter(index));
            EXPECT_EQ(back->getRealParameter(index), op.getRealParameter(index));
            EXPECT_EQ(back->getOptionParameter(index), op.getOptionParameter(index));
            EXPECT_EQ(back->getBoolParameter(index), op.getBoolParameter(index));
        }
        for (int32_t input = 0; input < op.getPortCount(quillmere::QMNetNode::kInputPort); ++input) {
            SCOPED_TRACE(::testing::Message() << "input " << input);
            EXPECT_EQ(back->getInputWeight(input), op.getInputWeight(input));
            EXPECT_EQ(back->getInputValue(input), op.getInputValue(input));
        }
        Chunk again;
        back->writeRiff(again);
        EXPECT_EQ(packed(again), bytes);
        return back;
    }

    quillmere::QMRenderEngineAttributes attributes;
};

} // namespace velmora_test
