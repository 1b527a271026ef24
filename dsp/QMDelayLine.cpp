#include "dsp/QMDelayLine.h"

#include <algorithm>

#include "foundation/QMRange.h"

namespace quillmere {

namespace {

// fadeGain's step per sample: 1 / 256, exact in binary, so the gains of a cross-fade are
// exactly k / 256.
constexpr double kFadeStep = 0.00390625;

// position folded into [0, length); length must be positive.
int32_t foldIndex(int64_t position, int32_t length)
{
    int64_t folded = position % length;
    if (folded < 0)
        folded += length;
    return static_cast<int32_t>(folded);
}

// Advances a ring position by one; a position already past the ring restarts at 0.
inline int32_t nextIndex(int32_t index, int32_t length)
{
    return index + 1 >= length ? 0 : index + 1;
}

} // namespace

QMDelayLine::QMDelayLine(int64_t requestedCapacity)
{
    if (requestedCapacity > 0 && requestedCapacity < kCapacityLimit) {
        // A refused allocation leaves the line silent instead of throwing out of the
        // library. The ring starts zeroed so that a line given a length without clearing
        // plays silence, not whatever the allocator left there.
        ring = QMZeroedSamples(requestedCapacity);
        buffer = ring.data();
        if (buffer != nullptr)
            capacity = static_cast<uint32_t>(requestedCapacity);
    }
}

QMDelayLine::QMDelayLine(const QMDelayLine& other)
    : QMDspBase(other),
      length(other.length),
      delay(other.delay),
      fadeReadIndex(other.fadeReadIndex),
      readIndex(other.readIndex),
      fadeRemaining(other.fadeRemaining),
      fadeGain(other.fadeGain),
      writeIndex(other.writeIndex),
      fading(other.fading),
      pendingFraction(other.pendingFraction)
{
    if (other.buffer != nullptr && other.capacity > 0) {
        ring = QMZeroedSamples(other.capacity);
        buffer = ring.data();
        if (buffer != nullptr) {
            capacity = other.capacity;
            std::copy(other.buffer, other.buffer + capacity, buffer);
        }
    }
    // Without a ring of its own the copy must not keep a length that indexes one.
    if (buffer == nullptr)
        length = 0;
}

QMDelayLine::~QMDelayLine() = default;

QMObject* QMDelayLine::clone() const
{
    return new QMDelayLine(*this);
}

void QMDelayLine::reset()
{
    if (buffer != nullptr && length > 0)
        std::fill(buffer, buffer + length, 0.0);
    writeIndex = 0;
    readIndex = 1;
    delay = length;
    fading = false;
}

void QMDelayLine::setLength(bool clearBuffer, int32_t newLength)
{
    pendingFraction = -1.0;
    length = std::max(kMinimumLength, newLength);
    // The ring in use can never be longer than what was allocated.
    if (static_cast<int64_t>(length) > static_cast<int64_t>(capacity))
        length = static_cast<int32_t>(capacity);
    if (length < kMinimumLength)
        length = 0;
    if (clearBuffer && buffer != nullptr)
        std::fill(buffer, buffer + capacity, 0.0);
    if (length > 0) {
        // Positions left from a longer ring (or never set) would read past the new one.
        readIndex = foldIndex(readIndex, length);
        fadeReadIndex = foldIndex(fadeReadIndex, length);
        writeIndex = foldIndex(writeIndex, length);
    }
}

void QMDelayLine::setDelay(double fraction)
{
    fraction = clampDouble(fraction, 0.0, 1.0);
    if (fading) {
        pendingFraction = fraction;
        return;
    }
    fadeReadIndex = readIndex;
    fading = true;
    const double d = length * fraction;
    int32_t samples = toInt32Saturated(d);
    if (static_cast<double>(samples) != d)
        samples = toInt32Saturated(d + 1.0);
    delay = std::max(1, samples);
    readIndex = length > 0 ? foldIndex(static_cast<int64_t>(writeIndex) - delay, length) : 0;
    fadeRemaining = kFadeLength;
    fadeGain = 0.0;
}

void QMDelayLine::process(int32_t count, const double* in, double* out)
{
    if (count <= 0 || in == nullptr || out == nullptr)
        return;
    if (buffer == nullptr || length <= 0) {
        std::fill(out, out + count, 0.0);
        return;
    }

    bool fadeEnded = false;
    int32_t done = 0;
    if (fading) {
        const int32_t fadeCount = std::min(count, fadeRemaining);
        processFading(fadeCount, in, out);
        done = fadeCount;
        fadeEnded = !fading;
    }

    const int32_t rest = count - done;
    if (rest > 0) {
        // The block path reads the whole block before writing it, which is only right
        // when no sample it reads is written in the same block: the distance between the
        // positions (a distance of 0 reads the oldest sample, a full ring back) must be at
        // least the block. The delay field alone cannot promise that once setLength has
        // moved the positions, so the distance is checked as well.
        int32_t distance = foldIndex(static_cast<int64_t>(writeIndex) - readIndex, length);
        if (distance == 0)
            distance = length;
        const bool blockPath = static_cast<int64_t>(delay) >= 2 * static_cast<int64_t>(rest) &&
                               distance >= rest && in != out;
        if (blockPath)
            processBlock(rest, in + done, out + done);
        else
            processPerSample(rest, in + done, out + done);
    }

    if (fadeEnded && pendingFraction >= 0.0) {
        const double fraction = pendingFraction;
        pendingFraction = -1.0;
        setDelay(fraction);
    }
}

void QMDelayLine::processFading(int32_t count, const double* in, double* out)
{
    const int32_t ring = length;
    for (int32_t i = 0; i < count; ++i) {
        // Read before write (the input is loaded first, so in and out may be one array).
        const double input = in[i];
        out[i] = buffer[readIndex] * fadeGain + buffer[fadeReadIndex] * (1.0 - fadeGain);
        buffer[writeIndex] = input;
        writeIndex = nextIndex(writeIndex, ring);
        readIndex = nextIndex(readIndex, ring);
        fadeReadIndex = nextIndex(fadeReadIndex, ring);
        fadeGain += kFadeStep;
        if (--fadeRemaining <= 0) {
            fading = false;
            fadeRemaining = 0;
        }
    }
}

void QMDelayLine::processBlock(int32_t count, const double* in, double* out)
{
    // count <= length here, so each copy wraps at most once.
    const int32_t ring = length;
    const int32_t readFirst = std::min(count, ring - readIndex);
    std::copy(buffer + readIndex, buffer + readIndex + readFirst, out);
    std::copy(buffer, buffer + (count - readFirst), out + readFirst);
    readIndex += count;
    if (readIndex >= ring)
        readIndex -= ring;

    const int32_t writeFirst = std::min(count, ring - writeIndex);
    std::copy(in, in + writeFirst, buffer + writeIndex);
    std::copy(in + writeFirst, in + count, buffer);
    writeIndex += count;
    if (writeIndex >= ring)
        writeIndex -= ring;
}

void QMDelayLine::processPerSample(int32_t count, const double* in, double* out)
{
    const int32_t ring = length;
    for (int32_t i = 0; i < count; ++i) {
        const double input = in[i];
        out[i] = buffer[readIndex];
        buffer[writeIndex] = input;
        writeIndex = nextIndex(writeIndex, ring);
        readIndex = nextIndex(readIndex, ring);
    }
}

} // namespace quillmere
