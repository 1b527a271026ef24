#pragma once
// Threads: pushData may run on any one producer thread at a time (in practice the thread on
// which the render engine delivers a part's samples); it neither allocates, locks, logs nor
// waits: one bounded copy into storage made beforehand. Everything else runs on the
// message thread.
//
// A component that receives a stream of raw bytes from another thread and, on a
// message-thread timer, hands everything that arrived since the last tick to its subclass
// as one frame. The bytes go through a single-producer, single-consumer ring: pushData is
// its only producer, the timer callback its only consumer.
//
// Stopping is made safe by a busy counter: pushData and the timer callback count
// themselves in while they run, and pushData reads the animating flag only after counting
// itself in. setAnimating(false) clears the flag first and then waits for the counter to
// reach 0, so when it returns no pushData is inside the ring and none will enter it until
// the animation is started again; only then may the ring's storage be replaced.

#include <atomic>
#include <memory>

#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "dsp/QMCircularBuffer.h"

namespace quillmere {

class QMDataAnimator : public juce::Component, public juce::Timer {
public:
    // Bytes the ring holds between two ticks: one tick (100 ms) of 64-bit samples at up
    // to 88.2 kHz.
    static constexpr int kBufferCapacity = 70560;
    static constexpr int kDefaultTimerPeriodMs = 100;
    // The step of the waits for running pushData calls and timer callbacks.
    static constexpr int kBusyPollMs = 9;

    // Not animating, the ring without storage; the component lets clicks through to its
    // children and parents.
    QMDataAnimator();
    // Stops the animation and waits for a pushData still running before the ring goes.
    ~QMDataAnimator() override;

    // Stops the animation, waits until nothing runs, then gives the ring empty storage
    // (true) or frees it (false). Message thread; never from inside consumeFrame.
    virtual void setBufferAllocated(bool allocate);
    // One frame: every byte that arrived since the last tick, as far as it lies contiguous
    // in the ring (the rest comes with the next tick). Message thread.
    virtual void consumeFrame(const void* bytes, int length) = 0;
    // Starts the timer, or stops it and waits until no pushData or timer callback is
    // still running. Message thread; never from inside consumeFrame.
    virtual void setAnimating(bool on);

    // Any one producer thread. Stores as many of the bytes as fit in the free room up to
    // the end of the ring's storage and drops the rest; stores nothing (and does not touch
    // the ring) while the animation is off.
    void pushData(const void* bytes, int length);

    bool isAnimating() const { return animating.load(); }
    int getBusyCount() const { return busyCount.load(); }
    // Bytes waiting for the next tick.
    int getPendingBytes() const { return buffer->getFill(); }
    bool hasBufferStorage() const { return buffer->hasStorage(); }
    int getTimerPeriodMs() const { return timerPeriodMs; }

    void timerCallback() override;
    void mouseDown(const juce::MouseEvent&) override {}
    void resized() override {}
    void paint(juce::Graphics&) override {}

protected:
    int timerPeriodMs = kDefaultTimerPeriodMs;

private:
    // Clears the flag, stops the timer and waits for the counter to drain.
    void stopAndWait();

    // Sequentially consistent, with busyCount: the producer's count-in followed by its read
    // of the flag, and the stopper's clearing of the flag followed by its read of the count,
    // cannot both miss each other.
    std::atomic<bool> animating{false};
    std::atomic<int> busyCount{0};
    std::unique_ptr<QMCircularBuffer> buffer;

    JUCE_DECLARE_NON_COPYABLE(QMDataAnimator)
};

} // namespace quillmere
