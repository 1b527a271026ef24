#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>

#include "foundation/QMEvent.h"
#include "foundation/QMEventHandler.h"
#include "foundation/QMEventManager.h"
#include "foundation/QMThreadCategory.h"

using namespace quillmere;

namespace {

// Answers done at once, keeping no state, so any thread may call it.
class TrivialHandler : public QMEventHandler {
public:
    TrivialHandler() : QMEventHandler(nullptr) {}
    void reset() override {}
    int32_t handleEvent(QMEvent* event) override
    {
        benchmark::DoNotOptimize(event->getCode());
        return kStatusDone;
    }
    void handleThreadMessage(int32_t) override {}
};

struct Rig {
    Rig()
    {
        manager.addQueue(kThreadCategoryAudio);
        manager.addQueue(kThreadCategoryWorker);
        manager.addHandler(&handler);
        manager.setActive(true);
    }
    QMEventManager manager;
    TrivialHandler handler;
};

// What the audio thread does with the events of one block: take n events from the pool,
// fill them, post them as one batch to category 4 and dispatch them. With a contender,
// another thread keeps posting to category 5 (and draining it), so every pool and queue
// operation competes for the manager's lock as it does while the worker thread is busy.
void roundTrip(benchmark::State& state, bool contended)
{
    Rig rig;
    const int n = static_cast<int>(state.range(0));
    QMEvent* batch[64];

    std::atomic<bool> stop{false};
    std::thread contender;
    if (contended) {
        contender = std::thread([&rig, &stop] {
            int posted = 0;
            while (!stop.load(std::memory_order_relaxed)) {
                QMEvent* event = rig.manager.allocEvent();
                if (event != nullptr) {
                    event->setTargetId(rig.handler.getId());
                    event->setCode(posted);
                    rig.manager.postEvents(kThreadCategoryWorker, 1, &event);
                }
                // Keeps at most 32 events of the pool queued on this side.
                if (++posted % 32 == 0 || event == nullptr)
                    rig.manager.dispatch(kThreadCategoryWorker, false);
            }
            rig.manager.dispatch(kThreadCategoryWorker, false);
        });
    }

    for (auto _ : state) {
        for (int i = 0; i < n; ++i) {
            QMEvent* event = rig.manager.allocEvent();
            if (event == nullptr) {
                state.SkipWithError("event pool exhausted");
                break;
            }
            event->setTargetId(rig.handler.getId());
            event->setCode(i);
            event->setIntArg(0, i);
            batch[i] = event;
        }
        rig.manager.postEvents(kThreadCategoryAudio, n, batch);
        benchmark::DoNotOptimize(rig.manager.dispatch(kThreadCategoryAudio, false));
    }

    stop = true;
    if (contender.joinable())
        contender.join();
    state.SetItemsProcessed(state.iterations() * n);
}

} // namespace

static void BM_EventRoundTrip(benchmark::State& state)
{
    roundTrip(state, false);
}
BENCHMARK(BM_EventRoundTrip)->Arg(1)->Arg(16)->Arg(64);

static void BM_EventRoundTripContended(benchmark::State& state)
{
    roundTrip(state, true);
}
BENCHMARK(BM_EventRoundTripContended)->Arg(1)->Arg(16)->Arg(64)->UseRealTime();
