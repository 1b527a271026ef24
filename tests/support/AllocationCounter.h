#pragma once
// Counting the program's heap calls, so a test can prove that audio-thread code allocates
// and frees nothing. A program that includes this header gets replacements of the global
// operator new and operator delete (support/AllocationCounter.cpp, linked in by
// tests/CMakeLists.txt), which take their memory from malloc and count while a counter lives.

// Sanitizer runtimes replace the global allocation functions themselves, so there the
// replacements are left out, nothing is counted, and the tests that count skip.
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

// Counts the calls of the global operator new (allocations) and of operator delete with a
// pointer other than null (frees) from its construction until stop() or its end, made
// either on the thread that built it or on every thread. Counters may nest; each sees the
// calls made while it counts. It is built, stopped and read on one thread.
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
