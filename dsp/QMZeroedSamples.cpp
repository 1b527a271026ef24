/*
 * Obtains a zero-filled array of doubles from mmap or from the heap, by size, and gives it back
 * the same way. The constructor records its source in pageBacked, and release reads that flag to
 * pick munmap or delete[]. Moves hand over all four fields together, so an array has one owner at
 * a time.
 */
#include "dsp/QMZeroedSamples.h"

#include <limits>
#include <new>
#include <utility>

#if defined(__unix__) || defined(__APPLE__)
#include <sys/mman.h>
#include <unistd.h>
#define QM_ZEROED_SAMPLES_PAGES 1
#endif

// Under AddressSanitizer every array stays on the heap, where overruns are caught.
#if defined(__SANITIZE_ADDRESS__)
#undef QM_ZEROED_SAMPLES_PAGES
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#undef QM_ZEROED_SAMPLES_PAGES
#endif
#endif

namespace quillmere {

namespace {

#ifdef QM_ZEROED_SAMPLES_PAGES
size_t pageSize()
{
    const long size = sysconf(_SC_PAGESIZE);
    return size > 0 ? static_cast<size_t>(size) : size_t(4096);
}
#endif

} // namespace

QMZeroedSamples::QMZeroedSamples(int64_t requested)
{
    // Dividing the limit instead of multiplying the count keeps the test itself from overflowing.
    // The early return leaves the default fields, an empty array.
    if (requested <= 0 || static_cast<uint64_t>(requested) > std::numeric_limits<size_t>::max() / sizeof(double))
        return;
    const size_t wanted = static_cast<size_t>(requested) * sizeof(double);
#ifdef QM_ZEROED_SAMPLES_PAGES
    if (wanted >= kPageBackedBytes) {
        const size_t page = pageSize();
        // Rounds up to whole pages: with 4096-byte pages, 65544 bytes become 69632, which is 17
        // pages.
        const size_t rounded = (wanted + page - 1) / page * page;
        // Anonymous pages read as zero until written; nothing needs clearing here.
        void* pages = mmap(nullptr, rounded, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (pages == MAP_FAILED)
            return;
        samples = static_cast<double*>(pages);
        count = requested;
        bytes = rounded;
        pageBacked = true;
        return;
    }
#endif
    // Small arrays (and every array under AddressSanitizer) come from operator new, where
    // the heap-call counters of the tests see them.
    samples = new (std::nothrow) double[static_cast<size_t>(requested)]();
    if (samples != nullptr) {
        count = requested;
        bytes = wanted;
    }
}

QMZeroedSamples::QMZeroedSamples(QMZeroedSamples&& other) noexcept
    : samples(std::exchange(other.samples, nullptr)),
      count(std::exchange(other.count, 0)),
      bytes(std::exchange(other.bytes, 0)),
      pageBacked(std::exchange(other.pageBacked, false))
{
}

QMZeroedSamples& QMZeroedSamples::operator=(QMZeroedSamples&& other) noexcept
{
    // A self-move would otherwise free the array it is meant to keep.
    if (this != &other) {
        release();
        samples = std::exchange(other.samples, nullptr);
        count = std::exchange(other.count, 0);
        bytes = std::exchange(other.bytes, 0);
        pageBacked = std::exchange(other.pageBacked, false);
    }
    return *this;
}

void QMZeroedSamples::release()
{
    if (samples != nullptr) {
#ifdef QM_ZEROED_SAMPLES_PAGES
        // The mapping is undone with the rounded length in bytes, not with count times the sample
        // size.
        if (pageBacked)
            munmap(samples, bytes);
        else
            delete[] samples;
#else
        delete[] samples;
#endif
    }
    // With the pointer null, a second release or the destructor frees nothing.
    samples = nullptr;
    count = 0;
    bytes = 0;
    pageBacked = false;
}

} // namespace quillmere
