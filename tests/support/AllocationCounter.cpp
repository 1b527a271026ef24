#include "support/AllocationCounter.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

// Figures only grow; a counter keeps those it started from. The counts of every thread are
// shared atomics, those of one thread live in that thread, so another thread's heap calls
// never reach them.
std::atomic<int> allThreadsCounters{0};
std::atomic<long> allThreadsAllocations{0};
std::atomic<long> allThreadsFrees{0};
thread_local int thisThreadCounters = 0;
thread_local long thisThreadAllocations = 0;
thread_local long thisThreadFrees = 0;

} // namespace

namespace velmora_test {

AllocationCounter::AllocationCounter(Scope scope)
    : scope(scope)
{
    allocationsAtStart = currentAllocations();
    freesAtStart = currentFrees();
    if (scope == Scope::kThisThread)
        ++thisThreadCounters;
    else
        allThreadsCounters.fetch_add(1);
}

AllocationCounter::~AllocationCounter()
{
    stop();
}

void AllocationCounter::stop()
{
    if (!counting)
        return;
    counting = false;
    if (scope == Scope::kThisThread)
        --thisThreadCounters;
    else
        allThreadsCounters.fetch_sub(1);
    allocationsAtStop = currentAllocations();
    freesAtStop = currentFrees();
}

long AllocationCounter::allocations() const
{
    return (counting ? currentAllocations() : allocationsAtStop) - allocationsAtStart;
}

long AllocationCounter::frees() const
{
    return (counting ? currentFrees() : freesAtStop) - freesAtStart;
}

long AllocationCounter::currentAllocations() const
{
    return scope == Scope::kThisThread ? thisThreadAllocations : allThreadsAllocations.load();
}

long AllocationCounter::currentFrees() const
{
    return scope == Scope::kThisThread ? thisThreadFrees : allThreadsFrees.load();
}

} // namespace velmora_test

#if VELMORA_TEST_COUNTS_ALLOCATIONS

namespace {

void noteAllocation()
{
    if (thisThreadCounters > 0)
        ++thisThreadAllocations;
    if (allThreadsCounters.load(std::memory_order_relaxed) > 0)
        allThreadsAllocations.fetch_add(1, std::memory_order_relaxed);
}

void noteFree(void* memory)
{
    if (memory == nullptr)
        return;
    if (thisThreadCounters > 0)
        ++thisThreadFrees;
    if (allThreadsCounters.load(std::memory_order_relaxed) > 0)
        allThreadsFrees.fetch_add(1, std::memory_order_relaxed);
}

void* countedAllocate(std::size_t size)
{
    noteAllocation();
    return std::malloc(size != 0 ? size : 1);
}

void countedFree(void* memory)
{
    noteFree(memory);
    std::free(memory);
}

} // namespace

// The replacements of every form a test program calls; each allocation is counted once.
void* operator new(std::size_t size)
{
    if (void* memory = countedAllocate(size))
        return memory;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size)
{
    if (void* memory = countedAllocate(size))
        return memory;
    throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return countedAllocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return countedAllocate(size); }
void operator delete(void* memory) noexcept { countedFree(memory); }
void operator delete[](void* memory) noexcept { countedFree(memory); }
void operator delete(void* memory, std::size_t) noexcept { countedFree(memory); }
void operator delete[](void* memory, std::size_t) noexcept { countedFree(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { countedFree(memory); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { countedFree(memory); }

#endif
