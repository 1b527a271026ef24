#pragma once
// Any thread, the audio thread included: every method only reads and writes the calling
// thread's floating-point control register; none allocates, locks, logs or waits.
//
// Flush-to-zero and denormals-are-zero for the threads that render. A recursive filter
// whose input has gone silent decays into subnormal numbers, which many processors handle
// in microcode at many times the cost of a normal operation, and a decay can stall there
// for good (y * 0.995 rounding back to y). With both modes on, a result too small to be
// normal becomes 0 and a subnormal operand reads as 0, so silence costs what silence
// should: nothing audible changes, as the values concerned lie below 1e-307.
//
// The system's own threads switch the modes on for their whole life where they start
// (QMThread). A thread the system does not own (a host's audio callback) gets them for the
// span of a call through a guard, which puts the caller's register back as it found it.

#include <cstdint>

namespace quillmere {

class QMDenormalGuard {
public:
    // Saves the calling thread's control register and switches both modes on.
    QMDenormalGuard();
    // Restores the register saved by the constructor, on the same thread.
    ~QMDenormalGuard();
    QMDenormalGuard(const QMDenormalGuard&) = delete;
    QMDenormalGuard& operator=(const QMDenormalGuard&) = delete;

    // Switches both modes on for the calling thread until something switches them off.
    static void enableForThisThread();
    // Whether both modes are on for the calling thread. False on a processor where the
    // system cannot set them (neither x86 with SSE nor 64-bit ARM).
    static bool isEnabledForThisThread();

    // The calling thread's whole control register (MXCSR on x86, FPCR on 64-bit ARM), and a
    // way to put one back: what the guard saves and restores.
    static uint64_t readControlRegister();
    static void writeControlRegister(uint64_t value);

private:
    uint64_t saved;
};

} // namespace quillmere
