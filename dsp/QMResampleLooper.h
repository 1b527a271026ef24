#pragma once
// Audio thread: render, setBuffer, setLoop, reset and setActive run on it; none allocates, frees, locks, logs or waits.
//
// Plays a buffer of 64-bit samples that it does not own at a variable rate (input samples
// per output sample), forwards or backwards, by linear interpolation, looping inside an
// integer range [loop.start, loop.start + loop.extent). The owner keeps the buffer alive
// and unchanged in length while the looper holds it, and hands a new one over with
// setBuffer.
//
// Every read is checked against the buffer, whatever the rate, position or loop:
//  - a position outside the buffer (a new, shorter buffer, a loop partly outside it, a
//    NaN from an infinite rate) restarts playback at the buffer's first sample forwards
//    and at its last sample backwards;
//  - the neighbour after the buffer's last sample is the loop start's sample (the one
//    the loop continues with), and the neighbour before its first sample is the sample
//    at the loop's end, so a loop over the whole buffer crosses its seam smoothly in
//    both directions; without a usable loop they are buffer[0] and buffer[length - 1];
//  - a step longer than the loop folds back into the loop instead of leaving it;
//  - a loop whose extent is 0 or less is no loop: playback runs to the buffer's end and
//    wraps to its start (backwards: from its start to its end).
// Backwards, the loop start itself is played and the wrap happens below it, so a loop
// of n samples played at rate -1 repeats with period n just as it does forwards.

#include <cstdint>

#include "dsp/QMDspBase.h"
#include "foundation/QMRange.h"

namespace quillmere {

class QMResampleLooper : public QMDspBase {
public:
    // Position 0, no buffer, length 0, an empty loop.
    QMResampleLooper() = default;
    // Copies position, loop and the buffer reference (the buffer is not owned, so both
    // then play the same samples); identifier and active flag as QMDspBase's copy.
    QMResampleLooper(const QMResampleLooper& other);
    QMResampleLooper& operator=(const QMResampleLooper&) = delete;
    ~QMResampleLooper() override = default;

    QMObject* clone() const override;
    const char* getClassName() const override { return "QMResampleLooper"; }
    // Rewinds to position 0; buffer and loop stay.
    void reset() override;
    // Stores the flag.
    void setActive(bool state) override;

    // Writes count samples played at rate from the current position. Without a buffer,
    // with an empty one, or with a rate of 0 or NaN, out is count zeros and the position
    // stays. A count of 0 or less or a null out writes nothing.
    void render(double* out, int32_t count, double rate);
    // Takes the buffer (not owned); the loop becomes the whole of it. A negative length
    // counts as 0. The position is kept: one outside the new buffer restarts at its edge.
    void setBuffer(const double* samples, int32_t length);
    // Copies start and extent.
    void setLoop(const QMIRange& range);

    double getPosition() const { return position; }
    const double* getBuffer() const { return buffer; }
    int32_t getLength() const { return length; }
    const QMIRange& getLoop() const { return loop; }

private:
    double position = 0.0;
    const double* buffer = nullptr;
    int32_t length = 0;
    QMIRange loop;
};

} // namespace quillmere
