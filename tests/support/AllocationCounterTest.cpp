// The heap-call counter itself: every heap function is counted once per call, by whoever
// calls it (the program, the C and C++ runtimes, JUCE's containers, a library opened with
// dlopen), and operator new and delete are not counted twice through the malloc they use.

#include "support/AllocationCounter.h"
#include "support/BuildPaths.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <functional>
#include <gtest/gtest.h>
#include <malloc.h>
#include <new>
#include <string>

namespace {

using velmora_test::AllocationCounter;

// Keeps the optimiser from pairing an allocation with its free and dropping both.
template <typename T>
T* escape(T* pointer)
{
    asm volatile("" : : "g"(pointer) : "memory");
    return pointer;
}

struct Counts {
    long allocations;
    long frees;
};

Counts countsDuring(const std::function<void()>& body)
{
    AllocationCounter counter(AllocationCounter::Scope::kThisThread);
    body();
    counter.stop();
    return {counter.allocations(), counter.frees()};
}

struct alignas(128) Wide {
    char bytes[128];
};

TEST(AllocationCounter, EachHeapFunctionCountsOnce)
{
    if (!velmora_test::kCountsAllocations)
        GTEST_SKIP() << "the sanitizer runtime owns the heap functions";
    struct Case {
        const char* name;
        std::function<void()> body;
        Counts expected;
    };
    const Case cases[] = {
        {"malloc, free", [] { std::free(escape(std::malloc(40))); }, {1, 1}},
        {"calloc, free", [] { std::free(escape(std::calloc(4, 10))); }, {1, 1}},
        {"realloc of null, free", [] { std::free(escape(std::realloc(nullptr, 40))); }, {1, 1}},
        {"realloc to 0 bytes", [] { escape(std::realloc(escape(std::malloc(40)), 0)); }, {1, 1}},
        {"free of null", [] { std::free(escape<void>(nullptr)); }, {0, 0}},
        {"memalign, free", [] { std::free(escape(memalign(64, 40))); }, {1, 1}},
        {"aligned_alloc, free", [] { std::free(escape(std::aligned_alloc(64, 128))); }, {1, 1}},
        {"posix_memalign, free",
         [] {
             void* memory = nullptr;
             EXPECT_EQ(posix_memalign(&memory, 256, 40), 0);
             EXPECT_EQ(reinterpret_cast<std::uintptr_t>(memory) % 256, 0u);
             std::free(escape(memory));
         },
         {1, 1}},
        {"posix_memalign refused",
         [] {
             void* memory = &memory;
             EXPECT_EQ(posix_memalign(&memory, 24, 40), EINVAL);
             EXPECT_EQ(memory, &memory) << "left as it was";
         },
         {0, 0}},
        {"new, delete", [] { delete escape(new int(5)); }, {1, 1}},
        {"new[], delete[]", [] { delete[] escape(new int[50]); }, {1, 1}},
        {"nothrow new, delete", [] { delete escape(new (std::nothrow) int(5)); }, {1, 1}},
        {"over-aligned new, delete", [] { delete escape(new Wide()); }, {1, 1}},
        // Allocations inside the runtimes: the C library's strdup, the C++ library's exception.
        {"strdup, free", [] { std::free(escape(strdup("a text"))); }, {1, 1}},
        {"throw, catch",
         [] {
             try {
                 throw 42;
             } catch (int) {
             }
         },
         {1, 1}},
    };
    for (const auto& c : cases) {
        const Counts counts = countsDuring(c.body);
        EXPECT_EQ(counts.allocations, c.expected.allocations) << c.name;
        EXPECT_EQ(counts.frees, c.expected.frees) << c.name;
    }
}

TEST(AllocationCounter, ReallocCountsAnAllocationAndAFreeWhenTheBlockMoves)
{
    if (!velmora_test::kCountsAllocations)
        GTEST_SKIP() << "the sanitizer runtime owns the heap functions";
    void* block = std::malloc(64);
    std::memset(block, 7, 64);
    // Shrinking keeps the block where it is; growing it far past the heap's small sizes
    // usually moves it. Either way the count follows what realloc did.
    for (const std::size_t size : {std::size_t{32}, std::size_t{4} << 20, std::size_t{8} << 20}) {
        void* before = block;
        const Counts counts = countsDuring([&] { block = escape(std::realloc(block, size)); });
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(static_cast<const unsigned char*>(block)[31], 7) << "content kept";
        EXPECT_EQ(counts.allocations, 1) << size;
        EXPECT_EQ(counts.frees, block != before ? 1 : 0) << size;
    }
    std::free(block);
}

// A library opened with dlopen (as the plug-in tests open the plug-ins) takes its memory from
// the program's heap functions, so its calls are counted like the program's.
TEST(AllocationCounter, CountsTheCallsOfALibraryOpenedAtRunTime)
{
    if (!velmora_test::kCountsAllocations)
        GTEST_SKIP() << "the sanitizer runtime owns the heap functions";
    void* library = dlopen(velmora_build_paths::heapProbeLibrary(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    auto find = [&](const char* name) {
        void* symbol = dlsym(library, name);
        EXPECT_NE(symbol, nullptr) << name;
        return symbol;
    };
    auto* probeMalloc = reinterpret_cast<void* (*)(std::size_t)>(find("probeMalloc"));
    auto* probeCalloc = reinterpret_cast<void* (*)(std::size_t)>(find("probeCalloc"));
    auto* probeRealloc = reinterpret_cast<void* (*)(void*, std::size_t)>(find("probeRealloc"));
    auto* probeFree = reinterpret_cast<void (*)(void*)>(find("probeFree"));
    auto* probeNew = reinterpret_cast<char* (*)(std::size_t)>(find("probeNew"));
    auto* probeDelete = reinterpret_cast<void (*)(char*)>(find("probeDelete"));
    ASSERT_FALSE(testing::Test::HasFailure());

    Counts counts = countsDuring([&] { probeFree(probeMalloc(40)); });
    EXPECT_EQ(counts.allocations, 1);
    EXPECT_EQ(counts.frees, 1);
    counts = countsDuring([&] { probeFree(probeCalloc(40)); });
    EXPECT_EQ(counts.allocations, 1);
    EXPECT_EQ(counts.frees, 1);
    counts = countsDuring([&] { probeFree(probeRealloc(probeRealloc(nullptr, 40), 40 << 20)); });
    EXPECT_EQ(counts.allocations, 2);
    EXPECT_EQ(counts.frees, 2) << "growing to 40 MiB moves the block";
    counts = countsDuring([&] { probeDelete(probeNew(40)); });
    EXPECT_EQ(counts.allocations, 1) << "operator new counted once, not again through malloc";
    EXPECT_EQ(counts.frees, 1);
    // Memory taken by the library and given back by the program, and the other way round.
    void* shared = probeMalloc(40);
    counts = countsDuring([&] { std::free(shared); });
    EXPECT_EQ(counts.frees, 1);
    dlclose(library);
}

// JUCE's containers grow with realloc, below operator new.
TEST(AllocationCounter, CountsTheGrowthOfJuceContainers)
{
    if (!velmora_test::kCountsAllocations)
        GTEST_SKIP() << "the sanitizer runtime owns the heap functions";
    juce::Array<int> numbers;
    numbers.add(1);
    Counts counts = countsDuring([&] {
        for (int i = 0; i < 1000; ++i)
            numbers.add(i);
    });
    EXPECT_GT(counts.allocations, 0);
    counts = countsDuring([&] { numbers.clearQuick(); numbers.add(1); });
    EXPECT_EQ(counts.allocations + counts.frees, 0) << "room kept";

    juce::MidiBuffer events;
    events.ensureSize(64);
    const juce::uint8 message[3] = {0x90, 60, 100};
    counts = countsDuring([&] {
        for (int i = 0; i < 100; ++i)
            events.addEvent(message, 3, i);
    });
    EXPECT_GT(counts.allocations, 0) << "a buffer of events grown past its room";
    counts = countsDuring([&] { numbers.clear(); });
    EXPECT_EQ(counts.frees, 1);
}

} // namespace
