#pragma once
// Counting the program's heap calls, so a test can prove that audio-thread code allocates
// and frees nothing. A program that includes this header gets replacements of the C heap
// functions (support/AllocationCounter.cpp, linked in by tests/CMakeLists.txt): malloc,
// calloc, realloc, free, memalign, aligned_alloc, posix_memalign, valloc and pvalloc. They
// take their memory from the C library's own allocator and count while a counter lives.
// Being defined in the program, they are the ones every part of the process calls: the
// program's code, the C and C++ runtime libraries (operator new and delete take their memory
// from malloc and free) and the libraries opened with dlopen, such as a plug-in under test.
//
// What is counted, per call:
// - malloc, calloc and the aligned forms: one allocation (also when they fail);
//   posix_memalign refused for a bad alignment touches no memory and counts nothing;
// - free with a pointer other than null: one free;
// - realloc: one allocation unless it is asked for 0 bytes of a block it then gives back,
//   and one free when it gives back the old block (the block moved, or 0 bytes were asked);
//   realloc(nullptr, n) is a malloc;
// - operator new and delete: once, through the malloc and free they call.

// Sanitizer runtimes replace the heap functions themselves, so there the replacements are
// left out, nothing is counted, and the tests that count skip.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VELMORA_TEST_COUNTS_ALLOCATIONS 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define VELMORA_TEST_COUNTS_ALLOCATIONS 0
#endif
#endif
#ifndef VELMORA_TEST_COUNTS_ALLOCATIONS
#define VELMORA_TEST_COUNTS_ALLOCATIONS 1
#endif

namespace velmora_test {

// False in sanitizer builds, where every count stays 0.
inline constexpr bool kCountsAllocations = VELMORA_TEST_COUNTS_ALLOCATIONS != 0;

// Counts the allocations and frees (see above) from its construction until stop() or its
// end, made either on the thread that built it or on every thread. Counters may nest; each
// sees the calls made while it counts. It is built, stopped and read on one thread.
class AllocationCounter {
public:
    enum class Scope { kThisThread, kAllThreads };

    explicit AllocationCounter(Scope scope);
    ~AllocationCounter();
    AllocationCounter(const AllocationCounter&) = delete;
    AllocationCounter& operator=(const AllocationCounter&) = delete;

    // Ends counting; the figures keep what was counted. Later calls change nothing.
    void stop();

    long allocations() const;
    long frees() const;
    // Allocations and frees together.
    long heapCalls() const { return allocations() + frees(); }

private:
    long currentAllocations() const;
    long currentFrees() const;

    Scope scope;
    bool counting = true;
    long allocationsAtStart = 0;
    long freesAtStart = 0;
    long allocationsAtStop = 0;
    long freesAtStop = 0;
};

// The heap calls body makes on this thread.
template <typename Body>
long heapCallsDuring(Body&& body)
{
    AllocationCounter counter(AllocationCounter::Scope::kThisThread);
    body();
    counter.stop();
    return counter.heapCalls();
}

} // namespace velmora_test
