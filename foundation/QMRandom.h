#pragma once
// The 48-bit linear congruential generator behind every random decision of the evolution
// engine, on the drand48 family's recurrence, with helpers for integer and real ranges,
// Bernoulli trials, roulette-wheel picks and bit flips.
// Any thread may draw, also from the one process-wide instance at the same time: each step
// is a compare-and-swap on one atomic word, so draws never allocate, lock, log or wait,
// and concurrent draws neither lose nor repeat a step. Helpers that draw several times
// (flipRandomBit, fillBytes, the fallback of pickWeighted) may interleave their steps
// with other threads' draws.

#include <atomic>
#include <cstdint>

#include "foundation/QMRange.h"
#include "foundation/QMVector.h"

namespace quillmere {

class QMRandom {
public:
    // The state starts at the clock reading (QMTime::elapsed) of construction.
    QMRandom();
    QMRandom(const QMRandom&) = delete;
    QMRandom& operator=(const QMRandom&) = delete;

    virtual ~QMRandom() = default;
    virtual const char* getClassName() const { return "QMRandom"; }
    // Only the low 48 bits of a state take part once the generator has stepped.
    virtual void setState(int64_t newState);
    virtual int64_t getState() const;
    // Bit 0 of next.
    virtual bool nextBit();
    // -1 when nextBit is set, else +1.
    virtual int32_t nextSign();
    // True with probability p: always for p >= 1, never for p <= 0 or NaN (no step is
    // drawn in those cases); otherwise one step.
    virtual bool chance(double p);
    // The same as next.
    virtual int32_t nextInt32();
    // next & 0x7F: 0 ... 127.
    virtual int32_t nextByte();
    // A value from r.start to r.start + r.extent, both ends included (so a range built
    // from (min, max) yields min ... max); r.start without a step when r.extent <= 0.
    // Ranges are meant to lie within int32; answers beyond it saturate.
    virtual int32_t nextInt(const QMIRange& r);
    // One step: the new state's bits 47 ... 16 as a signed 32-bit value (what mrand48 answers).
    virtual int32_t next();
    // ((next & 0x7FFFFFFF) * r.extent) * scale + r.start: both ends included.
    virtual double nextDouble(const QMFRange& r);
    // Roulette pick: index i with probability weight i / sum of weights; -1 for a null or
    // empty vector. Ties on a boundary go to the lower index, so weights that are all zero
    // answer 0. When the sum is not a number (a NaN weight, or +inf and -inf together) the
    // weights say nothing, and every index is equally likely (one further step).
    virtual int32_t pickWeighted(const QMVector<double>* weights);
    // Inverts one random bit of buffer[0 ... length - 1] and answers its bit number (0 ... 7);
    // -1 without a step or a change for a null buffer or a length below 1.
    virtual int32_t flipRandomBit(uint8_t* buffer, int32_t length);
    // Each byte in turn gets nextByte, so every byte is in 0 ... 127. Nothing for a null
    // buffer or a length below 1.
    virtual void fillBytes(uint8_t* buffer, int32_t length);

    // The next count values of nextDouble's raw draw (next & 0x7FFFFFFF), taken in one
    // compare-and-swap of the state: a block of noise costs one atomic step, not one per
    // sample, and the values are exactly the run that count calls of next would give.
    void fillRaw(int32_t* out, int32_t count);
    // What nextDouble makes of a raw draw from fillRaw.
    double rawToDouble(int32_t raw, const QMFRange& r) const
    {
        return (static_cast<double>(raw) * r.extent) * scale + r.start;
    }

    // Seeds as srand48 does: the low 32 bits of seed become state bits 47 ... 16, and the
    // low 16 bits are 0x330E. The sequence then equals the C library's after srand48(seed).
    void setSeed(int64_t seed);

    // The process-wide generator every user of the system draws from; created on first
    // use (safely, even when threads race to it).
    static QMRandom* instance();

private:
    // A plain 64-bit word would race between the message thread and the reproduction
    // threads; the atomic keeps every step whole.
    std::atomic<uint64_t> state;
    // 1 / (2^31 - 1): maps 0 ... 0x7FFFFFFF onto 0 ... 1 with both ends reached exactly.
    const double scale = 1.0 / 2147483647.0;
};

} // namespace quillmere
