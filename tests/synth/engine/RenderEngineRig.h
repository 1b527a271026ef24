#pragma once
// Shared set-up of the render engine facade tests: stored test patches made with an
// engine's own registry, a patch load that waits (boundedly) for its completion, parts that
// sound at full volume with an unbent pitch, and helpers that drive render and writeInput
// in device blocks of any size and layout.

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "../patch/PatchRig.h"
#include "foundation/QMLocker.h"
#include "support/LockHolder.h"
#include "support/TestSupport.h"
#include "synth/engine/QMControlManager.h"
#include "synth/engine/QMEventThread.h"
#include "synth/engine/QMRenderEngine.h"
#include "synth/engine/QMStatusCodes.h"
#include "synth/operators/QMOpDelay.h"
#include "synth/operators/QMOpInput.h"
#include "synth/operators/QMOperatorTypes.h"
#include "synth/patch/QMPolyPatch.h"

namespace velmora_render_engine_test {

using namespace quillmere;
using velmora_test::waitUntil;
using velmora_patch_test::OpSpec;
using velmora_patch_test::PatchRig;
using velmora_patch_test::RouteSpec;

// A stored patch layer (a checksummed "ptch" tree) built with the engine's own registry.
inline std::vector<uint8_t> patchBytes(QMRenderEngine& engine, std::initializer_list<OpSpec> ops,
                                       std::initializer_list<RouteSpec> routes, int32_t outputNode,
                                       double outputWeight, int32_t inputChannel = 0)
{
    QMPolyPatch voice(&engine.getAttributes());
    const std::vector<int64_t> ids = PatchRig::build(voice, 0, ops, routes);
    voice.getNode(0, outputNode)->setInputWeight(0, outputWeight);
    if (inputChannel != 0) {
        // The setter only offers channel 0; a stored block may name channel 1.
        for (int32_t i = 0; i < voice.getNodeCount(0); ++i) {
            auto* op = dynamic_cast<QMOpInput*>(voice.getNode(0, i));
            if (op != nullptr) {
                QMOpInput::Parameters block{inputChannel};
                op->applyParameters(&block);
            }
        }
    }
    QMSmartPtr<QMRiffPacker> tree = voice.writeLayer(0);
    std::vector<uint8_t> bytes(static_cast<size_t>(tree->getPackedSize()));
    tree->writeToBuffer(bytes.data(), true);
    return bytes;
}

// MIDI key -> oscillator (sine) -> output.
inline std::vector<uint8_t> sineBytes(QMRenderEngine& engine, double weight = 0.5)
{
    return patchBytes(engine, {{kClassIdMidiKeyIn}, {kClassIdOscillator}, {kClassIdOutput}},
                      {{0, 0, 1, 0}, {1, 0, 2, 0}}, 2, weight);
}

// One channel of the engine's audio input -> output.
inline std::vector<uint8_t> throughInputBytes(QMRenderEngine& engine, int32_t channel = 0, double weight = 1.0)
{
    return patchBytes(engine, {{kClassIdInput}, {kClassIdOutput}}, {{0, 0, 1, 0}}, 1, weight, channel);
}

// The engine's input channel 0 -> delay -> output: the delay line at its full Max Delay
// (a constant 1.0 on its ratio input), scaled by its default post-delay 0.75.
inline std::vector<uint8_t> inputDelayBytes(QMRenderEngine& engine, double delaySeconds)
{
    QMPolyPatch voice(&engine.getAttributes());
    const std::vector<int64_t> ids =
        PatchRig::build(voice, 0, {{kClassIdInput}, {kClassIdConstantPcm}, {kClassIdDelay}, {kClassIdOutput}},
                        {{0, 0, 2, 0}, {1, 0, 2, 1}, {2, 0, 3, 0}});
    for (int32_t i = 0; i < voice.getNodeCount(0); ++i) {
        if (auto* delay = dynamic_cast<QMOpDelay*>(voice.getNode(0, i))) {
            EXPECT_EQ(delay->setRealParameter(QMOpDelay::kMaxDelayIndex, delaySeconds), kStatusDone);
        }
    }
    voice.getNode(0, 3)->setInputWeight(0, 1.0);
    QMSmartPtr<QMRiffPacker> tree = voice.writeLayer(0);
    std::vector<uint8_t> bytes(static_cast<size_t>(tree->getPackedSize()));
    tree->writeToBuffer(bytes.data(), true);
    return bytes;
}

// What a completion function was told.
struct Completion {
    std::atomic<int> calls{0};
    std::atomic<int> answer{-1};
    std::atomic<int64_t> partId{0};

    static void record(void* context, int64_t partId, int64_t, int answer)
    {
        auto* self = static_cast<Completion*>(context);
        self->partId.store(partId);
        self->answer.store(answer);
        self->calls.fetch_add(1);
    }
};

// Loads the patch into layer 0 through the worker thread and waits for its completion.
inline int loadAndWait(QMRenderEngine& engine, int64_t partId, const std::vector<uint8_t>& bytes,
                       double fadeSeconds = 0.0)
{
    Completion done;
    const int32_t posted = engine.loadPartPatch(bytes.data(), static_cast<int32_t>(bytes.size()), partId, 0,
                                                fadeSeconds, &Completion::record, &done);
    if (posted != kStatusQueued)
        return -posted;
    if (!waitUntil([&] { return done.calls.load() > 0; }))
        return -1000;
    return done.answer.load();
}

inline uint16_t pitchControlOf(QMRenderEngine& engine, int64_t partId)
{
    QMLocker* lock = engine.getRenderLock();
    lock->lock();
    QMRendererManager* manager = engine.getRendererManager();
    const QMPatchRenderer* part = manager->getPartAt(manager->indexOfPart(partId));
    const uint16_t id = part != nullptr ? part->pitchControlId() : 0;
    lock->unlock();
    return id;
}

// A part with the patch loaded, full volume, unbent pitch and its continuous voice started,
// playing engine key engineKey unless it is 0 (all of which take effect at the start of the
// next render call).
inline int64_t addSoundingPart(QMRenderEngine& engine, const std::vector<uint8_t>& bytes, int32_t engineKey = 70)
{
    uint64_t id = 0;
    EXPECT_EQ(engine.addPart(0, 0, false, &id), kStatusDone);
    EXPECT_EQ(loadAndWait(engine, static_cast<int64_t>(id), bytes), kStatusDone);
    uint16_t volume = 0;
    EXPECT_EQ(engine.getPartVolumeControl(static_cast<int64_t>(id), &volume), kStatusDone);
    EXPECT_EQ(engine.setControlValue(volume, 1.0), kStatusDone);
    EXPECT_EQ(engine.setControlValue(pitchControlOf(engine, static_cast<int64_t>(id)), 0.5), kStatusDone);
    EXPECT_EQ(engine.playPart(static_cast<int64_t>(id)), kStatusQueued);
    if (engineKey != 0) {
        EXPECT_EQ(engine.noteOnAllParts(engineKey, 1.0), kStatusDone);
    }
    return static_cast<int64_t>(id);
}

inline QMAudioFormat floatFormat(double outputRate, int32_t layout, int32_t block = 256, int32_t outputChannels = 2)
{
    QMAudioFormat format;
    format.inputRate = outputRate;
    format.outputRate = outputRate;
    format.blockSize = block;
    format.inputLayout = layout;
    format.outputLayout = layout;
    format.outputChannels = outputChannels;
    return format;
}

// A device output of any format and layout: one buffer of frames x channels samples, or
// one buffer per channel behind an array of pointers.
class DeviceBuffer {
public:
    DeviceBuffer(int32_t layout, int32_t format, int32_t channels, int32_t frames)
        : layout(layout), channels(channels), frames(frames),
          bytesPerSample(QMSampleConverter::bytesPerSample(format)),
          storage(static_cast<size_t>(channels) * frames * bytesPerSample, 0xA5)
    {
        for (int32_t c = 0; c < channels; ++c)
            pointers.push_back(storage.data() + static_cast<size_t>(c) * frames * bytesPerSample);
    }

    // What render and writeInput take.
    void* device() { return layout == kSampleLayoutInterleaved ? static_cast<void*>(storage.data()) : pointers.data(); }
    // The bytes of sample i of channel c.
    uint8_t* sample(int32_t c, int32_t i)
    {
        if (layout == kSampleLayoutInterleaved)
            return storage.data() + (static_cast<size_t>(i) * channels + c) * bytesPerSample;
        return pointers[static_cast<size_t>(c)] + static_cast<size_t>(i) * bytesPerSample;
    }
    float floatAt(int32_t c, int32_t i)
    {
        float x;
        std::memcpy(&x, sample(c, i), sizeof x);
        return x;
    }
    void setFloat(int32_t c, int32_t i, float x) { std::memcpy(sample(c, i), &x, sizeof x); }
    void fill(uint8_t byte) { std::fill(storage.begin(), storage.end(), byte); }
    const std::vector<uint8_t>& bytes() const { return storage; }

    int32_t layout;
    int32_t channels;
    int32_t frames;
    int32_t bytesPerSample;

private:
    std::vector<uint8_t> storage;
    std::vector<uint8_t*> pointers;
};

// Renders total frames of float32 output in device blocks of block frames; one vector per
// channel.
inline std::vector<std::vector<float>> renderFloat(QMRenderEngine& engine, int32_t layout, int32_t channels,
                                                   int32_t total, int32_t block)
{
    std::vector<std::vector<float>> out(static_cast<size_t>(channels));
    DeviceBuffer buffer(layout, kSampleFormatFloat32, channels, block);
    for (int32_t done = 0; done < total; done += block) {
        const int32_t n = std::min(block, total - done);
        int32_t framesDone = -1;
        EXPECT_EQ(engine.render(buffer.device(), 0, n, &framesDone), kStatusQueued);
        EXPECT_EQ(framesDone, n);
        for (int32_t c = 0; c < channels; ++c)
            for (int32_t i = 0; i < n; ++i)
                out[static_cast<size_t>(c)].push_back(buffer.floatAt(c, i));
    }
    return out;
}

// The frequency of a sine from its rising zero crossings (interpolated), over the samples
// from start on.
inline double zeroCrossingFrequency(const std::vector<float>& x, size_t start, double sampleRate)
{
    double first = -1.0;
    double last = -1.0;
    int crossings = 0;
    for (size_t i = start + 1; i < x.size(); ++i) {
        if (x[i - 1] < 0.0f && x[i] >= 0.0f) {
            const double t = static_cast<double>(i - 1) + x[i - 1] / (static_cast<double>(x[i - 1]) - x[i]);
            if (first < 0.0)
                first = t;
            else
                ++crossings;
            last = t;
        }
    }
    if (crossings == 0)
        return 0.0;
    return crossings * sampleRate / (last - first);
}

// Magnitude of the DFT of x[start, start + n) at frequency f, computed directly.
inline double dftMagnitude(const std::vector<float>& x, size_t start, size_t n, double f, double sampleRate)
{
    double re = 0.0;
    double im = 0.0;
    for (size_t i = 0; i < n; ++i) {
        const double phase = 2.0 * 3.14159265358979323846 * f * static_cast<double>(i) / sampleRate;
        re += x[start + i] * std::cos(phase);
        im -= x[start + i] * std::sin(phase);
    }
    return std::sqrt(re * re + im * im) * 2.0 / static_cast<double>(n);
}

// The delay of every click of a click train (one click every clickPeriod input frames) from
// input frame `from` on, as heard: the first frame from the click's own frame on above half
// the click's height.
inline std::vector<int64_t> clickDelays(const std::vector<float>& heard, int64_t from, int64_t clickPeriod)
{
    std::vector<int64_t> delays;
    for (int64_t click = (from + clickPeriod - 1) / clickPeriod * clickPeriod;
         click + 4096 < static_cast<int64_t>(heard.size()); click += clickPeriod) {
        int64_t at = click;
        while (at < static_cast<int64_t>(heard.size()) && std::fabs(heard[static_cast<size_t>(at)]) <= 0.5f)
            ++at;
        delays.push_back(at - click);
    }
    return delays;
}

// Another thread keeps the engine's render lock until release().
class RenderLockHolder : public velmora_test::HeldLock<quillmere::QMLocker> {
public:
    explicit RenderLockHolder(quillmere::QMRenderEngine& engine) : HeldLock(engine.getRenderLock()) {}
};

} // namespace velmora_render_engine_test
