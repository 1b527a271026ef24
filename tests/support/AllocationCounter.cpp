#include "support/AllocationCounter.h"

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <malloc.h>

namespace {

// Figures only grow; a counter keeps those it started from. The counts of every thread are
// shared atomics, those of one thread live in that thread, so another thread's heap calls
// never reach them.
std::atomic<int> allThreadsCounters{0};
std::atomic<long> allThreadsAllocations{0};
std::atomic<long> allThreadsFrees{0};
// Initial-exec: the program's own thread storage, reached without a call that could allocate.
#define VELMORA_STATIC_TLS __attribute__((tls_model("initial-exec")))
thread_local int thisThreadCounters VELMORA_STATIC_TLS = 0;
thread_local long thisThreadAllocations VELMORA_STATIC_TLS = 0;
thread_local long thisThreadFrees VELMORA_STATIC_TLS = 0;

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

// The C library's allocator under its own names, which stay bound to it when the program
// replaces the public ones.
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* memory, std::size_t size);
void __libc_free(void* memory);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void* __libc_valloc(std::size_t size);
void* __libc_pvalloc(std::size_t size);
}

namespace {

// Called inside the heap functions, so they must take nothing from the heap themselves: the
// thread's figures live in the program's static thread storage and the shared ones are
// lock-free atomics.
void noteAllocation()
{
    if (thisThreadCounters > 0)
        ++thisThreadAllocations;
    if (allThreadsCounters.load(std::memory_order_relaxed) > 0)
        allThreadsAllocations.fetch_add(1, std::memory_order_relaxed);
}

void noteFree()
{
    if (thisThreadCounters > 0)
        ++thisThreadFrees;
    if (allThreadsCounters.load(std::memory_order_relaxed) > 0)
        allThreadsFrees.fetch_add(1, std::memory_order_relaxed);
}

} // namespace

// The replacements (what each counts: AllocationCounter.h). They keep the C library's
// behaviour, so memory taken by one side may be given back by the other.
extern "C" {

void* malloc(std::size_t size) noexcept
{
    noteAllocation();
    return __libc_malloc(size);
}

void* calloc(std::size_t count, std::size_t size) noexcept
{
    noteAllocation();
    return __libc_calloc(count, size);
}

void* realloc(void* memory, std::size_t size) noexcept
{
    void* result = __libc_realloc(memory, size);
    if (memory == nullptr) {
        noteAllocation();
    } else if (size == 0 && result == nullptr) {
        noteFree(); // the block was given back and nothing taken
    } else {
        noteAllocation();
        if (result != nullptr && result != memory)
            noteFree();
    }
    return result;
}

void free(void* memory) noexcept
{
    if (memory != nullptr)
        noteFree();
    __libc_free(memory);
}

void* memalign(std::size_t alignment, std::size_t size) noexcept
{
    noteAllocation();
    return __libc_memalign(alignment, size);
}

void* aligned_alloc(std::size_t alignment, std::size_t size) noexcept
{
    noteAllocation();
    return __libc_memalign(alignment, size);
}

int posix_memalign(void** memory, std::size_t alignment, std::size_t size) noexcept
{
    const std::size_t words = alignment / sizeof(void*);
    if (alignment % sizeof(void*) != 0 || words == 0 || (words & (words - 1)) != 0)
        return EINVAL;
    noteAllocation();
    void* result = __libc_memalign(alignment, size);
    if (result == nullptr)
        return ENOMEM;
    *memory = result;
    return 0;
}

void* valloc(std::size_t size) noexcept
{
    noteAllocation();
    return __libc_valloc(size);
}

void* pvalloc(std::size_t size) noexcept
{
    noteAllocation();
    return __libc_pvalloc(size);
}

} // extern "C"

#endif
