#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>

#include "foundation/QMByteOrder.h"
#include "foundation/QMRiffPacker.h"
#include "synth/engine/QMRenderEngineAttributes.h"
#include "synth/operators/QMOperator.h"
#include "synth/operators/QMOperatorRegistry.h"

using namespace quillmere;

namespace {

// An operator of the class as the registry builds one from a chunk holding only "clas".
QMOperator* createOperator(QMRenderEngineAttributes& attributes, int32_t classId)
{
    QMSmartPtr<QMRiffPacker> chunk(new QMRiffPacker(QMOperator::kOperatorChunkId));
    uint8_t id[4];
    writeLE<int32_t>(id, classId);
    chunk->addChild(QMSmartPtr<QMRiffPacker>(new QMRiffPacker(QMOperator::kClassChunkId, id, 4)));
    return attributes.createOperatorFromChunk(chunk);
}

// Changes parameter 0 to the first (or, when `other`, the second) of two values of its
// own type; a class without parameters applies its block again, as an edit of it would.
int32_t changeFirstParameter(QMOperator& op, bool other)
{
    static const double kCurves[2][6] = {{0.0, 0.0, 0.5, 1.0, 1.0, 0.5}, {0.0, 1.0, 0.3, 0.2, 1.0, 0.0}};
    switch (op.getParameterType(0)) {
    case kParameterReal: {
        const QMFRange range = op.getRealRange(0);
        return op.setRealParameter(0, range.start + range.extent * (other ? 0.75 : 0.25));
    }
    case kParameterInteger: {
        const QMIRange range = op.getIntegerRange(0);
        return op.setIntegerParameter(0, static_cast<int32_t>(range.start + (other && range.extent > 1 ? 1 : 0)));
    }
    case kParameterOption:
        return op.setOptionParameter(0, other && op.getOptionCount(0) > 1 ? 1 : 0);
    case kParameterBool:
        return op.setBoolParameter(0, other);
    case kParameterBreakpoints:
        return op.setBreakpointParameter(0, 3, kCurves[other ? 1 : 0]);
    default:
        op.applyParameters(op.getParameterBlock());
        return 1;
    }
}

} // namespace

// One parameter change of an active operator of each registered class, as the engine
// delivers it on the audio thread at a block start (none of them allocates; the tests
// count). Two values alternate, so every call changes something. The argument is the low
// byte of the class identifier 0xB300nn.
static void BM_OperatorParameterChange(benchmark::State& state)
{
    const int32_t classId = 0xB30000 | static_cast<int32_t>(state.range(0));
    QMRenderEngineAttributes attributes;
    registerAllOperatorFactories(attributes);
    std::unique_ptr<QMOperator> op(createOperator(attributes, classId));
    if (!op) {
        state.SkipWithError("class not registered");
        return;
    }
    op->setActive(true);
    state.SetLabel(op->getClassName());
    bool other = false;
    for (auto _ : state) {
        other = !other;
        benchmark::DoNotOptimize(changeFirstParameter(*op, other));
        benchmark::ClobberMemory();
    }
    op->setActive(false);
}
BENCHMARK(BM_OperatorParameterChange)->ArgName("id")->Apply([](benchmark::internal::Benchmark* bench) {
    for (int32_t index = 0; index < getOperatorRegistrationCount(); ++index)
        bench->Arg(getOperatorRegistrationClassId(index) & 0xFF);
});
