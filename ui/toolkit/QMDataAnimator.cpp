/*
 * Moves bytes from a producer thread to a subclass through a ring. pushData copies in what fits,
 * and each timer tick lends the waiting bytes to consumeFrame. Replacing the storage leaves the
 * animation stopped, so setAnimating(true) comes after setBufferAllocated.
 */
#include "ui/toolkit/QMDataAnimator.h"

#include <chrono>
#include <cstring>
#include <thread>

namespace quillmere {

QMDataAnimator::QMDataAnimator() : buffer(std::make_unique<QMCircularBuffer>(kBufferCapacity))
{
    // Cut at the end of the storage instead of copied round: the consumer takes what lies
    // contiguous and gets the rest on the next tick.
    buffer->setWrapCopy(false);
    setInterceptsMouseClicks(false, true);
}

QMDataAnimator::~QMDataAnimator()
{
    stopAndWait();
}

void QMDataAnimator::stopAndWait()
{
    animating.store(false);
    stopTimer();
    // Called from inside consumeFrame this would never end: the running timer callback holds a
    // count itself.
    while (busyCount.load() != 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(kBusyPollMs));
}

void QMDataAnimator::setAnimating(bool on)
{
    if (on) {
        animating.store(true);
        startTimer(timerPeriodMs);
    } else {
        stopAndWait();
    }
}

void QMDataAnimator::setBufferAllocated(bool allocate)
{
    stopAndWait();
    buffer->allocate(allocate);
}

void QMDataAnimator::pushData(const void* bytes, int length)
{
    busyCount.fetch_add(1);
    if (animating.load() && bytes != nullptr && length > 0) {
        int32_t room = length;
        // Lowers room to what fits: with 300 free bytes before the storage's end, a push of 1000
        // stores 300.
        uint8_t* at = buffer->getWritePointer(room);
        if (at != nullptr && room > 0) {
            std::memcpy(at, bytes, static_cast<size_t>(room));
            buffer->produced(room);
        }
    }
    busyCount.fetch_sub(1);
}

void QMDataAnimator::timerCallback()
{
    busyCount.fetch_add(1);
    int32_t length = buffer->getFill();
    const uint8_t* at = buffer->getReadPointer(length);
    consumeFrame(at, length);
    // Released only after consumeFrame returns, since the producer may then overwrite these bytes.
    buffer->consumed(length);
    busyCount.fetch_sub(1);
}

} // namespace quillmere
