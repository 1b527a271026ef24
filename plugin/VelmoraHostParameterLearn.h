#pragma once
// Host-parameter learning without touching interface state from the host's thread. The host
// moves a parameter on its own thread (its audio thread, possibly); the move is stamped with
// its arrival time and put into a bounded lock-free inbox. The message thread takes the
// moves out and judges each one by its arrival time with the learn-window rules, so a move
// that arrived inside the 500 ms window binds as it would have on arrival.

#include <array>
#include <atomic>
#include <cstdint>

namespace quillmere {

// Any number of threads put, one thread (the message thread) takes. Never allocates, locks
// or waits; a move that finds the inbox full is dropped and counted.
class VelmoraHostParameterInbox {
public:
    static constexpr int kCapacity = 256; // a power of two

    VelmoraHostParameterInbox();

    bool put(int index, double arrivalMs);
    // Message thread: the oldest move, false when none waits.
    bool take(int& index, double& arrivalMs);
    int getDroppedCount() const { return dropped.load(std::memory_order_relaxed); }

private:
    struct Cell {
        std::atomic<uint32_t> sequence{0};
        int index = 0;
        double arrivalMs = 0.0;
    };
    std::array<Cell, kCapacity> cells;
    std::atomic<uint32_t> writePosition{0};
    uint32_t readPosition = 0;
    std::atomic<int> dropped{0};
};

// The rules of one learn window: the first move opens a window of kWindowMs from its arrival;
// inside it at most two different parameters are taken, and a parameter that was the last
// one taken is not taken again (a moved control sends a stream of values).
class VelmoraHostParameterLearnWindow {
public:
    static constexpr double kWindowMs = 500.0;
    static constexpr int kMostTakenPerWindow = 2;

    // True when the move of index at arrivalMs binds something.
    bool accept(int index, double arrivalMs);
    void clear();

    bool isOpenAt(double ms) const { return open && ms < windowEndMs; }
    int getLastTaken() const { return lastTaken; }
    int getTakenCount() const { return taken; }

private:
    bool open = false;
    double windowEndMs = 0.0;
    int taken = 0;
    int lastTaken = -1;
};

} // namespace quillmere
