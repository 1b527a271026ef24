// The operator chunk reader: arbitrary bytes parsed as a chunk tree, and the root and every
// "op  " chunk in it handed to two registries: one of two small classes whose blocks can end
// inside any field, and the engine's own with every operator class. What comes back must be
// null or an operator of the class that "clas" names, with that class's block size; it must
// render a block when switched on, and write a tree that rebuilds the same operator and
// writes the same bytes again.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "foundation/QMByteOrder.h"
#include "foundation/QMRiffPacker.h"
#include "synth/engine/QMRenderEngineAttributes.h"
#include "synth/operators/QMOperator.h"
#include "synth/operators/QMOperatorClassFactory.h"
#include "synth/operators/QMOperatorRegistry.h"
#include "synth/operators/QMOperatorTypes.h"

using namespace quillmere;

namespace {

void check(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "fuzz_operator_chunk: %s\n", what);
        std::abort();
    }
}

// A class with an odd block size, so a stored block can end inside any field.
class FuzzOp : public QMOperator {
public:
    static constexpr int32_t kBlockSize = 21;

    explicit FuzzOp(QMRenderEngineAttributes* attributes)
        : QMOperator(attributes)
    {
        setPortCounts(3, 2);
        applyParameters(block);
    }
    FuzzOp(QMRenderEngineAttributes* attributes, const QMSmartPtr<QMRiffPacker>& chunk)
        : QMOperator(attributes, chunk)
    {
        setPortCounts(3, 2);
        applyParametersFromChunk(chunk);
    }
    FuzzOp(const FuzzOp& other)
        : QMOperator(other)
    {
        std::memcpy(block, other.block, sizeof block);
    }

    FuzzOp* clone() const override { return new FuzzOp(*this); }
    const char* getClassName() const override { return "FuzzOp"; }
    int32_t getTypeId() const override { return kClassIdOscillator; }
    void* getParameterBlock() override { return block; }
    int32_t getParameterBlockSize() const override { return kBlockSize; }
    void applyParameters(const void* source) override { copyIntoParameterBlock(source); }

private:
    uint8_t block[kBlockSize] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21};
};

// A class without parameters.
class BareOp : public QMOperator {
public:
    explicit BareOp(QMRenderEngineAttributes* attributes)
        : QMOperator(attributes)
    {
        setPortCounts(1, 1);
    }
    BareOp(QMRenderEngineAttributes* attributes, const QMSmartPtr<QMRiffPacker>& chunk)
        : QMOperator(attributes, chunk)
    {
        setPortCounts(1, 1);
        applyParametersFromChunk(chunk);
    }
    BareOp* clone() const override { return new BareOp(*this); }
    const char* getClassName() const override { return "BareOp"; }
    int32_t getTypeId() const override { return kClassIdPassThrough; }
};

int32_t expectedBlockSize(int32_t typeId)
{
    if (typeId == kClassIdOscillator)
        return FuzzOp::kBlockSize;
    if (typeId == kClassIdPassThrough)
        return 0;
    return -1;
}

std::vector<uint8_t> pack(const QMSmartPtr<QMRiffPacker>& tree)
{
    std::vector<uint8_t> bytes(static_cast<size_t>(tree->getPackedSize()));
    check(tree->writeToBuffer(bytes.data(), false), "an operator tree does not pack");
    return bytes;
}

void checkSameOperator(QMOperator& a, QMOperator& b)
{
    check(a.getTypeId() == b.getTypeId(), "rebuilt class differs");
    check(a.getId() == b.getId(), "rebuilt id differs");
    const int32_t size = a.getParameterBlockSize();
    check(size == b.getParameterBlockSize(), "rebuilt block size differs");
    if (size > 0)
        check(std::memcmp(a.getParameterBlock(), b.getParameterBlock(), static_cast<size_t>(size)) == 0,
              "rebuilt block differs");
    const int32_t inputs = a.getPortCount(QMNetNode::kInputPort);
    check(inputs == b.getPortCount(QMNetNode::kInputPort), "rebuilt input count differs");
    for (int32_t i = 0; i < inputs; ++i) {
        const double wa = a.getInputWeight(i);
        const double wb = b.getInputWeight(i);
        check(std::memcmp(&wa, &wb, sizeof wa) == 0, "rebuilt weight differs");
        check(a.getInputValue(i) == b.getInputValue(i), "rebuilt input value differs");
    }
}

// The class a chunk's "clas" names (low 16 bits over 0xB30000), or -1 without a whole one.
int32_t storedClass(const QMSmartPtr<QMRiffPacker>& chunk)
{
    const QMSmartPtr<QMRiffPacker> clas = chunk->findChild(QMOperator::kClassChunkId);
    if (!clas || clas->getDataSize() < 4 || clas->getData() == nullptr)
        return -1;
    return kClassIdBase + readLE<uint16_t>(clas->getData());
}

// One engine block through a switched-on operator, inputs silent: every class must take
// whatever block it was built from.
void render(QMOperator& op)
{
    constexpr int32_t kFrames = 256;
    static double buffers[QMOperator::kMaxInputPorts + QMOperator::kMaxOutputPorts][kFrames];
    const int32_t inputs = op.getPortCount(QMNetNode::kInputPort);
    const int32_t outputs = op.getPortCount(QMNetNode::kOutputPort);
    check(inputs >= 0 && inputs <= QMOperator::kMaxInputPorts, "input count beyond the buffers");
    check(outputs >= 0 && outputs <= QMOperator::kMaxOutputPorts, "output count beyond the buffers");
    double* inputPointers[QMOperator::kMaxInputPorts];
    double* outputPointers[QMOperator::kMaxOutputPorts];
    for (int32_t i = 0; i < inputs; ++i) {
        inputPointers[i] = buffers[i];
        std::memset(buffers[i], 0, sizeof buffers[i]);
    }
    for (int32_t i = 0; i < outputs; ++i) {
        outputPointers[i] = buffers[QMOperator::kMaxInputPorts + i];
        std::memset(outputPointers[i], 0, sizeof buffers[0]);
    }
    op.setActive(true);
    op.noteEvent(60, 0.5);
    op.process(inputs, inputPointers, outputs, outputPointers, kFrames, nullptr);
    op.release();
    op.process(inputs, inputPointers, outputs, outputPointers, kFrames, nullptr);
    op.setActive(false);
}

void load(QMRenderEngineAttributes& attributes, const QMSmartPtr<QMRiffPacker>& chunk, bool engineClasses)
{
    QMOperator* op = attributes.createOperatorFromChunk(chunk);
    if (op == nullptr)
        return;
    check(op->getTypeId() == storedClass(chunk), "an operator of another class than clas names");
    if (engineClasses) {
        const QMOperator* prototype = attributes.findPrototype(op->getTypeId());
        check(prototype != nullptr, "an operator of an unregistered class");
        check(op->getParameterBlockSize() == prototype->getParameterBlockSize(), "block size is not the class's");
    } else {
        const int32_t expected = expectedBlockSize(op->getTypeId());
        check(expected >= 0, "an operator of an unregistered class");
        check(op->getParameterBlockSize() == expected, "block size is not the class's");
    }

    QMSmartPtr<QMRiffPacker> written;
    op->writeRiff(written);
    check(!written.isNull(), "writeRiff gave nothing");
    QMOperator* again = attributes.createOperatorFromChunk(written);
    check(again != nullptr, "a written operator does not load");
    checkSameOperator(*op, *again);
    QMSmartPtr<QMRiffPacker> rewritten;
    again->writeRiff(rewritten);
    check(pack(written) == pack(rewritten), "rewritten operator bytes differ");
    if (engineClasses)
        render(*again);
    delete again;
    delete op;
}

void visit(QMRenderEngineAttributes& small, QMRenderEngineAttributes& engine, const QMSmartPtr<QMRiffPacker>& chunk,
           bool isRoot)
{
    if (isRoot || chunk->getChunkId() == QMOperator::kOperatorChunkId) {
        load(small, chunk, false);
        load(engine, chunk, true);
    }
    const int32_t children = chunk->getChildCount();
    for (int32_t i = 0; i < children; ++i) {
        const QMSmartPtr<QMRiffPacker> child = chunk->getChild(i);
        if (child)
            visit(small, engine, child, false); // depth is bounded by the parser
    }
}

QMRenderEngineAttributes& registry()
{
    static QMRenderEngineAttributes* attributes = [] {
        auto* made = new QMRenderEngineAttributes;
        made->registerOperatorFactory(kClassIdOscillator, new QMOperatorClassFactory<FuzzOp>);
        made->registerOperatorFactory(kClassIdPassThrough, new QMOperatorClassFactory<BareOp>);
        return made;
    }();
    return *attributes;
}

// The engine's registry, every operator class in it.
QMRenderEngineAttributes& engineRegistry()
{
    static QMRenderEngineAttributes* attributes = [] {
        auto* made = new QMRenderEngineAttributes;
        registerAllOperatorFactories(*made);
        return made;
    }();
    return *attributes;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 24))
        return 0;
    // A private copy of exactly size bytes, so any read past the end is caught.
    std::vector<uint8_t> bytes(data, data + size);
    QMSmartPtr<QMRiffPacker> tree(new QMRiffPacker(bytes.data(), static_cast<int32_t>(size), false));
    visit(registry(), engineRegistry(), tree, true);
    return 0;
}
