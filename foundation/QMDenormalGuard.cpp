#include "foundation/QMDenormalGuard.h"

#if defined(__SSE__) || defined(_M_X64)
#include <xmmintrin.h>
#define QM_DENORMAL_MXCSR 1
#elif defined(__aarch64__)
#define QM_DENORMAL_FPCR 1
#endif

namespace quillmere {

namespace {

#if defined(QM_DENORMAL_MXCSR)
// MXCSR bit 15 flushes subnormal results to zero, bit 6 reads subnormal operands as zero.
constexpr uint64_t kDenormalModes = 0x8000u | 0x0040u;
#elif defined(QM_DENORMAL_FPCR)
// FPCR.FZ does both on 64-bit ARM.
constexpr uint64_t kDenormalModes = uint64_t{1} << 24;
#else
constexpr uint64_t kDenormalModes = 0;
#endif

} // namespace

uint64_t QMDenormalGuard::readControlRegister()
{
#if defined(QM_DENORMAL_MXCSR)
    return _mm_getcsr();
#elif defined(QM_DENORMAL_FPCR)
    uint64_t value;
    __asm__ __volatile__("mrs %0, fpcr" : "=r"(value));
    return value;
#else
    return 0;
#endif
}

void QMDenormalGuard::writeControlRegister(uint64_t value)
{
#if defined(QM_DENORMAL_MXCSR)
    _mm_setcsr(static_cast<unsigned int>(value));
#elif defined(QM_DENORMAL_FPCR)
    __asm__ __volatile__("msr fpcr, %0" : : "r"(value));
#else
    (void)value;
#endif
}

QMDenormalGuard::QMDenormalGuard()
    : saved(readControlRegister())
{
    if ((saved & kDenormalModes) != kDenormalModes)
        writeControlRegister(saved | kDenormalModes);
}

QMDenormalGuard::~QMDenormalGuard()
{
    // The whole register as the caller had it, its sticky exception flags included: what
    // the render raised along the way is the engine's business, not the host's.
    if (readControlRegister() != saved)
        writeControlRegister(saved);
}

void QMDenormalGuard::enableForThisThread()
{
    const uint64_t current = readControlRegister();
    if ((current & kDenormalModes) != kDenormalModes)
        writeControlRegister(current | kDenormalModes);
}

bool QMDenormalGuard::isEnabledForThisThread()
{
    return kDenormalModes != 0 && (readControlRegister() & kDenormalModes) == kDenormalModes;
}

} // namespace quillmere
