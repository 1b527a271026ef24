#include "ui/workspace/QMRendererDisplayLinks.h"

#include <chrono>
#include <thread>

namespace quillmere {

namespace {

constexpr uint64_t kSlotMask = QMRendererDisplayLinks::kSlotCount - 1;

uint64_t bitsOf(void* context)
{
    return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(context));
}

// The table's owner, destroyed when the program exits or the plug-in library is unloaded.
// By then every strip has closed its slot and the engines whose callbacks land here are
// gone, so the table goes with it: a host that loads and unloads the library keeps nothing
// of it. A slot still open then belongs to a strip that outlives the unload, whose late
// callbacks must still find the table, so it is left in place.
struct TableOwner {
    QMRendererDisplayLinks::Slot* slots = new QMRendererDisplayLinks::Slot[QMRendererDisplayLinks::kSlotCount];

    ~TableOwner()
    {
        for (int i = 0; i < QMRendererDisplayLinks::kSlotCount; ++i)
            if (slots[i].taken.load())
                return;
        delete[] slots;
    }
};

} // namespace

QMRendererDisplayLinks::Slot* QMRendererDisplayLinks::table()
{
    static TableOwner owner;
    return owner.slots;
}

void* QMRendererDisplayLinks::open()
{
    Slot* slots = table();
    for (int i = 0; i < kSlotCount; ++i) {
        Slot& slot = slots[i];
        bool expected = false;
        if (!slot.taken.compare_exchange_strong(expected, true))
            continue;
        slot.patchChanged.store(false);
        slot.voicesChanged.store(false);
        slot.controlsChanged.store(false);
        for (int w = 0; w < kMaxWatched; ++w) {
            slot.watchedIds[static_cast<size_t>(w)].store(0);
            slot.dirty[static_cast<size_t>(w)].store(0);
        }
        slot.loadFinished.store(false);
        slot.loadResult.store(0);
        slot.loadPart.store(0);
        slot.animator.store(nullptr);
        // Raised, not stored: a late callback of an earlier generation may be counted in.
        slot.alive.fetch_add(1);
        const uint64_t generation = slot.generation.fetch_add(1) + 1;
        return reinterpret_cast<void*>(static_cast<uintptr_t>((generation << kSlotBits) | static_cast<uint64_t>(i)));
    }
    return nullptr;
}

QMRendererDisplayLinks::Slot* QMRendererDisplayLinks::slotOf(void* context)
{
    if (context == nullptr)
        return nullptr;
    const uint64_t bits = bitsOf(context);
    Slot& slot = table()[bits & kSlotMask];
    return slot.generation.load() == (bits >> kSlotBits) && slot.taken.load() ? &slot : nullptr;
}

bool QMRendererDisplayLinks::close(void* context)
{
    Slot* slot = slotOf(context);
    if (slot == nullptr)
        return true;
    dropAnimator(*slot);
    // A new generation first: callbacks that come in from now on find the context stale.
    slot->generation.fetch_add(1);
    slot->alive.fetch_sub(1);
    bool drained = false;
    for (int step = 0; step <= kWaitStepLimit; ++step) {
        if (slot->alive.load() <= 0) {
            drained = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kWaitStepMs));
    }
    slot->taken.store(false);
    return drained;
}

QMRendererDisplayLinks::Entry::Entry(void* context)
{
    if (context == nullptr)
        return;
    const uint64_t bits = bitsOf(context);
    slot = &table()[bits & kSlotMask];
    const int32_t raised = slot->alive.fetch_add(1) + 1;
    acting = raised > 1 && slot->generation.load() == (bits >> kSlotBits);
}

QMRendererDisplayLinks::Entry::~Entry()
{
    if (slot != nullptr)
        slot->alive.fetch_sub(1);
}

void QMRendererDisplayLinks::markControlChanged(Slot& slot, uint16_t id)
{
    if (id == 0)
        return;
    for (int w = 0; w < kMaxWatched; ++w) {
        if (slot.watchedIds[static_cast<size_t>(w)].load(std::memory_order_acquire) == id) {
            slot.dirty[static_cast<size_t>(w)].store(1, std::memory_order_release);
            slot.controlsChanged.store(true, std::memory_order_release);
        }
    }
}

void QMRendererDisplayLinks::dropAnimator(Slot& slot)
{
    // The tap counts itself in before it reads the animator, this side clears the animator
    // before it reads the count (both sequentially consistent): once the count is seen at
    // 0, no tap holds the old animator.
    slot.animator.store(nullptr);
    for (int step = 0; slot.tapping.load() > 0 && step < kWaitStepLimit * 1000; ++step)
        std::this_thread::yield();
}

} // namespace quillmere
