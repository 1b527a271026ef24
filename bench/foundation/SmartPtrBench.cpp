#include <benchmark/benchmark.h>

#include "foundation/QMSmartPtr.h"

using namespace quillmere;

namespace {

struct Payload {
    virtual ~Payload() = default;
    int value = 0;
};

QMSmartPtr<Payload>& sharedPayload()
{
    static QMSmartPtr<Payload> payload(new Payload);
    return payload;
}

} // namespace

// Copy and release of one shared object; with several threads every iteration contends
// on the same reference count, as event payloads do when handed between threads.
static void BM_SmartPtrCopyRelease(benchmark::State& state)
{
    const QMSmartPtr<Payload>& shared = sharedPayload();
    for (auto _ : state) {
        QMSmartPtr<Payload> copy(shared);
        benchmark::DoNotOptimize(copy.get());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SmartPtrCopyRelease)->Threads(1)->Threads(2)->Threads(4)->UseRealTime();
