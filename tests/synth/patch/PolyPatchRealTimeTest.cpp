// Rendering a voice on the audio thread allocates nothing: every global allocation made
// while a note is started, held, released and rung out is counted. The counting replaces
// the global allocation functions of this program, which sanitizer builds replace
// themselves, so there the test is skipped.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "PatchRig.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VELMORA_PATCH_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define VELMORA_PATCH_SANITIZED 1
#endif
#endif

namespace {

std::atomic<bool> counting{false};
std::atomic<long> allocations{0};

} // namespace

#ifndef VELMORA_PATCH_SANITIZED

// The replacements pair malloc with free on purpose; the compiler only sees new and free.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

void* operator new(std::size_t size)
{
    if (counting.load(std::memory_order_relaxed))
        allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size != 0 ? size : 1))
        return p;
    throw std::bad_alloc();
}

void* operator new[](std::size_t size)
{
    return operator new(size);
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    if (counting.load(std::memory_order_relaxed))
        allocations.fetch_add(1, std::memory_order_relaxed);
    return std::malloc(size != 0 ? size : 1);
}

void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept
{
    return operator new(size, tag);
}

void operator delete(void* p) noexcept
{
    if (p != nullptr && counting.load(std::memory_order_relaxed))
        allocations.fetch_add(1, std::memory_order_relaxed);
    std::free(p);
}

void operator delete[](void* p) noexcept
{
    operator delete(p);
}

void operator delete(void* p, std::size_t) noexcept
{
    operator delete(p);
}

void operator delete[](void* p, std::size_t) noexcept
{
    operator delete(p);
}

#endif

namespace {

using namespace velmora_patch_test;

// Counts the allocations and frees made by body.
template <class F>
long countAllocations(F body)
{
    allocations.store(0);
    counting.store(true);
    body();
    counting.store(false);
    return allocations.load();
}

TEST(PolyPatchRealTime, RenderingANoteAllocatesNothing)
{
#ifdef VELMORA_PATCH_SANITIZED
    GTEST_SKIP() << "sanitizers replace the allocation functions";
#endif
    PatchRig rig;
    std::unique_ptr<QMPolyPatch> voice = rig.makeVoice();
    // A voice of every kind of step: key in, two oscillators, noise, constant, sum,
    // product, a feedback loop through a pass-through, the audio input, an output operator
    // with a pan group; a second layer that fades out while the note sounds.
    for (int32_t layer = 0; layer < 2; ++layer) {
        PatchRig::build(*voice, layer,
                        {{kClassIdMidiKeyIn},
                         {kClassIdOscillator},
                         {kClassIdOscillator},
                         {kClassIdNoise},
                         {kClassIdConstantPcm},
                         {kClassIdSum, 4},
                         {kClassIdProduct, 2},
                         {kClassIdPassThrough},
                         {kClassIdInput},
                         {kClassIdOutput}},
                        {{0, 0, 1, 0},
                         {0, 0, 2, 0},
                         {1, 0, 5, 0},
                         {2, 0, 5, 1},
                         {3, 0, 5, 2},
                         {7, 0, 5, 3},
                         {5, 0, 6, 0},
                         {0, 1, 6, 1},
                         {6, 0, 7, 0},
                         {8, 0, 9, 0},
                         {6, 0, 9, 1},
                         {4, 0, 9, 2}});
        voice->getNode(layer, 2)->setInputWeight(0, 1.5);
        voice->getNode(layer, 5)->setInputWeight(3, 0.25);
        PatchRig::prepare(*voice, layer);
    }
    std::vector<double> inputL(kFrames, 0.1);
    std::vector<double> inputR(kFrames, -0.1);
    double* inputs[2] = {inputL.data(), inputR.data()};
    std::vector<double> outL(kFrames);
    std::vector<double> outR(kFrames);
    double* outputs[2] = {outL.data(), outR.data()};

    auto block = [&] {
        std::fill(outL.begin(), outL.end(), 0.0);
        std::fill(outR.begin(), outR.end(), 0.0);
        voice->render(2, inputs, 2, outputs, kFrames, 0);
    };

    // Two notes, the second on a retired voice, so the clean start is counted too.
    for (int32_t note = 0; note < 2; ++note) {
        bool finished = false;
        const long made = countAllocations([&] {
            voice->noteOn(60 + note, 0.8);
            for (int32_t b = 0; b < 200; ++b) {
                if (b == 50)
                    voice->activateLayer(1, 8, false);
                if (b == 100)
                    rig.controls.setParameter(0, 0.5);
                block();
            }
            voice->release();
            for (int32_t b = 0; b < 400 && !voice->isFinished(); ++b) {
                block();
                voice->release();
            }
            finished = voice->isFinished();
            voice->resetLayerStates();
        });
        EXPECT_EQ(made, 0) << "note " << note;
        EXPECT_TRUE(finished) << "note " << note;
    }

    // The counter itself works.
    EXPECT_GT(countAllocations([] { delete new int(3); }), 0);
}

} // namespace
