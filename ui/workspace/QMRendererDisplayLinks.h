#pragma once
// Audio thread: enter, leave, markControlChanged and the tap's animator hand-over run on
// the audio thread (and on the engine's worker thread); they only do atomic operations on
// a table made before any of them runs, and never allocate, lock, log or wait. open and
// close run on the message thread.
//
// The links between a synth strip and the engine's callbacks. Every registration a strip
// makes with the engine carries the context of one slot of a process-wide table that lives
// until the program or library is unloaded, so a callback the engine copied before it was
// unregistered (the layer and voice listeners are called from copies of their lists) lands
// in the table, never in a strip that has gone. A slot carries the strip's alive counter
// and everything a callback has to hand over: flags for "patch changed", "voices changed"
// and "load finished", one dirty flag per control the strip shows, and the waveform display
// the audio tap feeds. The strip's timer takes the flags on the message thread; no callback
// ever touches the strip itself.
//
// The alive counter is 1 while the slot is open. A callback raises it, acts only when the
// raised value is above 1 and the context's generation is the slot's, and lowers it again.
// close retires the generation, lowers the counter and waits (9 ms sleeps, bounded) for it
// to reach 0; since no callback does more than a few atomic stores and one bounded copy,
// the wait is short and never depends on the message thread. Generations are never reused,
// so a late callback never reaches the next strip to take the slot.

#include <array>
#include <atomic>
#include <cstdint>

namespace quillmere {

class QMDataAnimator;

class QMRendererDisplayLinks {
public:
    static constexpr int kSlotBits = 10;
    static constexpr int kSlotCount = 1 << kSlotBits;
    // Watched controls per strip: the activation and volume controls and the parameters.
    static constexpr int kMaxWatched = 66;
    static constexpr int kWaitStepMs = 9;
    // Callbacks do only atomic stores and one bounded copy: this is far longer than any of
    // them takes, and keeps a strip's destruction from hanging should one be descheduled.
    static constexpr int kWaitStepLimit = 200;

    struct Slot {
        std::atomic<bool> taken{false};
        std::atomic<uint64_t> generation{0};
        std::atomic<int32_t> alive{0};
        std::atomic<bool> patchChanged{false};
        std::atomic<bool> voicesChanged{false};
        std::atomic<bool> controlsChanged{false};
        std::array<std::atomic<uint16_t>, kMaxWatched> watchedIds{};
        std::array<std::atomic<uint8_t>, kMaxWatched> dirty{};
        // The load completion: set once the engine's worker reported a result.
        std::atomic<bool> loadFinished{false};
        std::atomic<int32_t> loadResult{0};
        std::atomic<int64_t> loadPart{0};
        // The waveform display the audio tap feeds (null: none), and taps inside it.
        std::atomic<QMDataAnimator*> animator{nullptr};
        std::atomic<int32_t> tapping{0};
    };

    // Message thread. A fresh slot (alive counter 1, flags cleared) and its context; null
    // when every slot is taken.
    static void* open();
    // Message thread. Retires the context's slot and waits for callbacks inside it; false
    // when the bounded wait ran out first.
    static bool close(void* context);
    // The slot of a context that is still open (message thread, for the owner).
    static Slot* slotOf(void* context);

    // A callback's stay in its slot: valid() only while the slot is open for the context.
    class Entry {
    public:
        explicit Entry(void* context);
        ~Entry();
        Entry(const Entry&) = delete;
        Entry& operator=(const Entry&) = delete;
        Slot* valid() const { return acting ? slot : nullptr; }

    private:
        Slot* slot = nullptr;
        bool acting = false;
    };

    // Any thread: marks a watched control changed (ids not watched are ignored).
    static void markControlChanged(Slot& slot, uint16_t id);
    // Message thread: clears the animator and waits for taps still pushing into it.
    static void dropAnimator(Slot& slot);

private:
    static Slot* table();
};

} // namespace quillmere
