#include "foundation/QMRandom.h"

#include <limits>

#include "foundation/QMSmartPtr.h"
#include "foundation/QMTime.h"

namespace quillmere {

namespace {

constexpr uint64_t kMultiplier = 0x5DEECE66DULL;
constexpr uint64_t kIncrement = 0xB;
constexpr uint64_t kStateMask = (uint64_t{1} << 48) - 1;

// Answers of nextInt come from int64 ranges; ranges beyond int32 answer the nearest end
// instead of a wrapped value.
int32_t clampToInt32(int64_t value)
{
    if (value > std::numeric_limits<int32_t>::max())
        return std::numeric_limits<int32_t>::max();
    if (value < std::numeric_limits<int32_t>::min())
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(value);
}

// What kLanes steps do at once: s -> kLaneMultiplier * s + kLaneIncrement (mod 2^48), the
// recurrence composed with itself kLanes times.
constexpr int32_t kLanes = 4;

struct Jump {
    uint64_t multiplier;
    uint64_t increment;
};

constexpr Jump jumpOf(int32_t steps)
{
    Jump jump{1, 0};
    for (int32_t i = 0; i < steps; ++i) {
        jump.multiplier = (jump.multiplier * kMultiplier) & kStateMask;
        jump.increment = (jump.increment * kMultiplier + kIncrement) & kStateMask;
    }
    return jump;
}

constexpr Jump kLaneJump = jumpOf(kLanes);

inline int32_t rawOf(uint64_t state)
{
    return static_cast<int32_t>(static_cast<uint32_t>(state >> 16)) & 0x7FFFFFFF;
}

// The raw draws of count steps from state into out; answers the state after them. One step
// depends on the one before (a multiply and an add in series), so the run is drawn as
// kLanes interleaved sequences, each stepping kLanes at a time: the same states in the same
// order, with kLanes chains in flight instead of one.
uint64_t drawRun(uint64_t state, int32_t* out, int32_t count)
{
    // The first step takes a state wider than 48 bits down to 48, as a single step does.
    uint64_t lane[kLanes];
    uint64_t s = state;
    const int32_t head = count < kLanes ? count : kLanes;
    for (int32_t j = 0; j < head; ++j) {
        s = (s * kMultiplier + kIncrement) & kStateMask;
        lane[j] = s;
        out[j] = rawOf(s);
    }
    if (count <= kLanes)
        return s;
    int32_t i = kLanes;
    for (; i + kLanes <= count; i += kLanes) {
        for (int32_t j = 0; j < kLanes; ++j) {
            lane[j] = (lane[j] * kLaneJump.multiplier + kLaneJump.increment) & kStateMask;
            out[i + j] = rawOf(lane[j]);
        }
    }
    s = lane[kLanes - 1];
    for (; i < count; ++i) {
        s = (s * kMultiplier + kIncrement) & kStateMask;
        out[i] = rawOf(s);
    }
    return s;
}

} // namespace

QMRandom::QMRandom()
    : state(static_cast<uint64_t>(QMTime::instance()->elapsed()))
{
}

void QMRandom::setState(int64_t newState)
{
    state.store(static_cast<uint64_t>(newState), std::memory_order_relaxed);
}

int64_t QMRandom::getState() const
{
    return static_cast<int64_t>(state.load(std::memory_order_relaxed));
}

void QMRandom::setSeed(int64_t seed)
{
    const uint64_t high = static_cast<uint64_t>(static_cast<uint32_t>(seed));
    setState(static_cast<int64_t>((high << 16) | 0x330E));
}

int32_t QMRandom::next()
{
    // The product is taken on the whole (unsigned, so wrapping) 64-bit word and then
    // reduced: a state wider than 48 bits loses its high bits on the first step. The
    // state has a single modification order, so relaxed ordering suffices for every
    // thread to continue from the step before its own.
    uint64_t current = state.load(std::memory_order_relaxed);
    uint64_t advanced;
    do {
        advanced = (current * kMultiplier + kIncrement) & kStateMask;
    } while (!state.compare_exchange_weak(current, advanced, std::memory_order_relaxed,
                                          std::memory_order_relaxed));
    return static_cast<int32_t>(static_cast<uint32_t>(advanced >> 16));
}

int32_t QMRandom::nextInt32()
{
    return next();
}

bool QMRandom::nextBit()
{
    return (next() & 1) != 0;
}

int32_t QMRandom::nextSign()
{
    return nextBit() ? -1 : 1;
}

bool QMRandom::chance(double p)
{
    if (p >= 1.0)
        return true;
    if (!(p > 0.0)) // also NaN
        return false;
    const double u = nextDouble(QMFRange(0.0, 1.0));
    return p >= 1.0 - u;
}

int32_t QMRandom::nextByte()
{
    return next() & 0x7F;
}

int32_t QMRandom::nextInt(const QMIRange& r)
{
    if (r.extent <= 0)
        return clampToInt32(r.start);
    const uint64_t drawn = static_cast<uint32_t>(next());
    // extent + 1 reaches 2^63 at most, which uint64 holds.
    const uint64_t offset = drawn % (static_cast<uint64_t>(r.extent) + 1);
    // offset < 2^32, so the sum leaves int64 only for ranges that start near its top.
    if (r.start > std::numeric_limits<int32_t>::max())
        return std::numeric_limits<int32_t>::max();
    return clampToInt32(r.start + static_cast<int64_t>(offset));
}

void QMRandom::fillRaw(int32_t* out, int32_t count)
{
    if (out == nullptr || count <= 0)
        return;
    uint64_t current = state.load(std::memory_order_relaxed);
    for (;;) {
        const uint64_t stepped = drawRun(current, out, count);
        // Another thread stepped meanwhile: draw the run again from where it left the state.
        if (state.compare_exchange_weak(current, stepped, std::memory_order_relaxed, std::memory_order_relaxed))
            return;
    }
}

double QMRandom::nextDouble(const QMFRange& r)
{
    const double drawn = static_cast<double>(next() & 0x7FFFFFFF);
    return (drawn * r.extent) * scale + r.start;
}

int32_t QMRandom::pickWeighted(const QMVector<double>* weights)
{
    if (weights == nullptr || weights->count() <= 0)
        return -1;
    const int32_t count = weights->count();

    double sum = 0.0;
    for (int32_t i = 0; i < count; ++i)
        sum += weights->itemAt(i);

    const double r = nextDouble(QMFRange(0.0, sum));
    // The running total is summed in the same order as sum, so at the last index it
    // equals sum exactly and the walk answers there at the latest.
    double running = 0.0;
    for (int32_t i = 0; i < count; ++i) {
        running += weights->itemAt(i);
        if (r <= running || running >= sum)
            return i;
    }
    // Only a sum that is not a number gets here: no weight can be trusted.
    return nextInt(QMIRange(0, count - 1, false));
}

int32_t QMRandom::flipRandomBit(uint8_t* buffer, int32_t length)
{
    if (buffer == nullptr || length < 1)
        return -1;
    const int32_t byteIndex = nextInt(QMIRange(0, length - 1, false));
    const int32_t bit = nextInt(QMIRange(0, 7, false));
    buffer[byteIndex] = static_cast<uint8_t>(buffer[byteIndex] ^ (1u << bit));
    return bit;
}

void QMRandom::fillBytes(uint8_t* buffer, int32_t length)
{
    if (buffer == nullptr)
        return;
    for (int32_t i = 0; i < length; ++i)
        buffer[i] = static_cast<uint8_t>(nextByte());
}

QMRandom* QMRandom::instance()
{
    // A function-local static is initialised exactly once even when threads race here.
    static QMSmartPtr<QMRandom> shared(new QMRandom);
    return shared.get();
}

} // namespace quillmere
