// The render engine's audio path: the quantum schedule of render, the audio-format record
// and the converters it selects, the input and output rings, resampled input, mutes, the
// status codes of render and setAudioFormat, and MIDI to sound end to end.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "RenderEngineRig.h"

namespace {

using namespace velmora_render_engine_test;

// Counts the audio-tap calls of channel 0 of one part: one per quantum rendered.
std::atomic<int> tapCalls{0};
void countTap(void*, int64_t, const void*, const void*, const void*, int32_t)
{
    tapCalls.fetch_add(1);
}

class AudioPathTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QMEngineCallbacks links;
        links.audioTap = &countTap;
        engine.setInterfaceCallbacks(links);
        engine.setActive(true);
        ASSERT_EQ(engine.addPart(0, 0, false, &part), kStatusDone);
        ASSERT_EQ(engine.addPartAudioTap(static_cast<int64_t>(part), 0, 0, 0, 0, 0, 0, nullptr), kStatusDone);
        tapCalls.store(0);
    }

    // Quanta rendered by one render call of frames.
    int quantaFor(int32_t frames)
    {
        DeviceBuffer buffer(kSampleLayoutPlanar, kSampleFormatFloat32, 2, std::max(frames, 1));
        const int before = tapCalls.load();
        int32_t done = 0;
        EXPECT_EQ(engine.render(buffer.device(), 0, frames, &done), kStatusQueued);
        return tapCalls.load() - before;
    }

    QMRenderEngine engine;
    uint64_t part = 0;
};

// Whole quanta only, rendered just when the output rings hold less than the request; the
// rest waits in the rings for the next call.
TEST_F(AudioPathTest, RenderRunsWholeQuantaOnlyWhenTheRingsRunShort)
{
    struct Row {
        const char* name;
        std::vector<int32_t> calls;
        std::vector<int> quanta;
    };
    const Row rows[] = {
        {"one block of 256", {256, 256}, {1, 1}},
        {"three calls of 100", {100, 100, 100}, {1, 0, 1}},
        {"64-frame host blocks", {64, 64, 64, 64, 64}, {1, 0, 0, 0, 1}},
        {"441-frame host blocks", {441, 441, 441, 441}, {2, 2, 2, 1}},
        {"two quanta at once", {512, 1}, {2, 1}},
    };
    for (const Row& row : rows) {
        engine.reset();
        for (size_t i = 0; i < row.calls.size(); ++i)
            EXPECT_EQ(quantaFor(row.calls[i]), row.quanta[i]) << row.name << ", call " << i;
    }
}

TEST_F(AudioPathTest, AnInactiveEngineAnswersNotReadyAndLeavesTheBufferAlone)
{
    engine.setActive(false);
    DeviceBuffer buffer(kSampleLayoutInterleaved, kSampleFormatFloat32, 2, 256);
    const std::vector<uint8_t> before = buffer.bytes();
    int32_t done = -7;
    EXPECT_EQ(engine.render(buffer.device(), 0, 256, &done), kStatusNotReady);
    EXPECT_EQ(buffer.bytes(), before);
    EXPECT_EQ(done, -7);
    EXPECT_EQ(tapCalls.load(), 0);
}

TEST_F(AudioPathTest, BadRenderAndInputArgumentsAreRefused)
{
    int32_t done = -1;
    EXPECT_EQ(engine.render(nullptr, 0, 256, &done), kStatusBadArgument);
    float sample[2] = {};
    EXPECT_EQ(engine.writeInput(nullptr, 2, 1, &done), kStatusBadArgument);
    EXPECT_EQ(engine.writeInput(sample, -1, 1, &done), kStatusBadArgument);
    EXPECT_EQ(engine.writeInput(sample, 2, -1, &done), kStatusBadArgument);
    EXPECT_EQ(done, 0);
}

TEST(RenderEngineFormat, SetAudioFormatAcceptsTheKnownCodesAndRefusesTheRest)
{
    struct Row {
        const char* name;
        void (*change)(QMAudioFormat&);
        int32_t answer;
    };
    const Row rows[] = {
        {"default", [](QMAudioFormat&) {}, kStatusDone},
        {"input 8-bit signed", [](QMAudioFormat& f) { f.inputFormat = 2; }, kStatusDone},
        {"input 16-bit interleaved", [](QMAudioFormat& f) { f.inputFormat = 4; f.inputLayout = 1; }, kStatusDone},
        {"input 32-bit", [](QMAudioFormat& f) { f.inputFormat = 5; }, kStatusDone},
        {"output unsigned 8-bit", [](QMAudioFormat& f) { f.outputFormat = 1; }, kStatusDone},
        {"output 16-bit interleaved", [](QMAudioFormat& f) { f.outputFormat = 4; f.outputLayout = 1; }, kStatusDone},
        {"no input channels", [](QMAudioFormat& f) { f.inputChannels = 0; }, kStatusDone},
        {"eight outputs", [](QMAudioFormat& f) { f.outputChannels = 8; }, kStatusDone},
        {"odd block size", [](QMAudioFormat& f) { f.blockSize = 441; }, kStatusDone},
        {"input unsigned 8-bit", [](QMAudioFormat& f) { f.inputFormat = 1; }, kStatusBadArgument},
        {"output code 3", [](QMAudioFormat& f) { f.outputFormat = 3; }, kStatusBadArgument},
        {"input code 7", [](QMAudioFormat& f) { f.inputFormat = 7; }, kStatusBadArgument},
        {"input layout 0", [](QMAudioFormat& f) { f.inputLayout = 0; }, kStatusBadArgument},
        {"output layout 3", [](QMAudioFormat& f) { f.outputLayout = 3; }, kStatusBadArgument},
        {"three inputs", [](QMAudioFormat& f) { f.inputChannels = 3; }, kStatusBadArgument},
        {"no outputs", [](QMAudioFormat& f) { f.outputChannels = 0; }, kStatusBadArgument},
        {"nine outputs", [](QMAudioFormat& f) { f.outputChannels = 9; }, kStatusBadArgument},
        {"zero output rate", [](QMAudioFormat& f) { f.outputRate = 0.0; }, kStatusBadArgument},
        {"NaN input rate", [](QMAudioFormat& f) { f.inputRate = std::nan(""); }, kStatusBadArgument},
        {"huge block", [](QMAudioFormat& f) { f.blockSize = 1 << 24; }, kStatusBadArgument},
    };
    QMRenderEngine engine;
    for (const Row& row : rows) {
        QMAudioFormat format;
        row.change(format);
        EXPECT_EQ(engine.setAudioFormat(format), row.answer) << row.name;
    }
}

// A refused format changes nothing: the running engine goes on rendering exactly what an
// engine that never saw the request renders.
TEST(RenderEngineFormat, ARefusedFormatLeavesTheEngineRenderingAsBefore)
{
    QMRenderEngine reference;
    QMRenderEngine engine;
    for (QMRenderEngine* e : {&reference, &engine}) {
        ASSERT_EQ(e->setAudioFormat(floatFormat(44100.0, kSampleLayoutInterleaved)), kStatusDone);
        e->setActive(true);
        addSoundingPart(*e, sineBytes(*e));
    }
    const auto first = renderFloat(engine, kSampleLayoutInterleaved, 2, 1024, 256);
    EXPECT_EQ(renderFloat(reference, kSampleLayoutInterleaved, 2, 1024, 256), first);

    QMAudioFormat bad = floatFormat(48000.0, kSampleLayoutPlanar);
    bad.outputFormat = 3;
    EXPECT_EQ(engine.setAudioFormat(bad), kStatusBadArgument);
    EXPECT_EQ(engine.getAudioFormat().outputRate, 44100.0);
    EXPECT_EQ(engine.getAudioFormat().outputLayout, kSampleLayoutInterleaved);
    EXPECT_EQ(engine.getAttributes().getRenderSampleRate(), 44100.0);
    EXPECT_TRUE(engine.getEventThread()->isRunning());

    const auto after = renderFloat(engine, kSampleLayoutInterleaved, 2, 2048, 256);
    EXPECT_EQ(renderFloat(reference, kSampleLayoutInterleaved, 2, 2048, 256), after);
    float peak = 0.0f;
    for (float x : after[0])
        peak = std::max(peak, std::fabs(x));
    EXPECT_GT(peak, 0.3f);
}

// Requests larger than the output rings hold are rendered in passes; the signal is the same.
TEST(RenderEngineFormat, ARequestBeyondTheRingLimitIsRenderedInPasses)
{
    QMRenderEngine reference;
    QMRenderEngine engine;
    for (QMRenderEngine* e : {&reference, &engine}) {
        e->setActive(true);
        addSoundingPart(*e, sineBytes(*e));
    }
    const auto expected = renderFloat(reference, kSampleLayoutPlanar, 2, 5000, 256);
    // 5000 frames are far beyond 6 x 256 - 255.
    EXPECT_EQ(renderFloat(engine, kSampleLayoutPlanar, 2, 5000, 5000), expected);
}

// ---------------------------------------------------------------------------------------
// Converters: every output format and layout renders the float signal within one step of
// the format; every input format and layout reads what a float input of the same values gives.

int32_t readDeviceSample(const uint8_t* bytes, int32_t format)
{
    switch (format) {
    case kSampleFormatUnsigned8:
        return bytes[0];
    case kSampleFormatSigned8:
        return static_cast<int8_t>(bytes[0]);
    case kSampleFormatSigned16: {
        int16_t v;
        std::memcpy(&v, bytes, sizeof v);
        return v;
    }
    default: {
        int32_t v;
        std::memcpy(&v, bytes, sizeof v);
        return v;
    }
    }
}

TEST(RenderEngineConverters, EveryOutputFormatAndLayoutCarriesTheRenderedSignal)
{
    QMRenderEngine reference;
    reference.setActive(true);
    addSoundingPart(reference, sineBytes(reference));
    const auto expected = renderFloat(reference, kSampleLayoutPlanar, 2, 2048, 441);
    EXPECT_GT(*std::max_element(expected[0].begin(), expected[0].end()), 0.3f);

    struct Row {
        int32_t format;
        double scale;  // device value of 1.0 (unsigned 8-bit: of the step around its centre)
        double offset; // device value of 0.0
        double tolerance;
    };
    const Row rows[] = {
        {kSampleFormatUnsigned8, 127.5, 127.5, 1.0},
        {kSampleFormatSigned8, 127.0, 0.0, 1.0},
        {kSampleFormatSigned16, 32767.0, 0.0, 1.0},
        // The float reference holds 24 bits of the 31.
        {kSampleFormatSigned32, 2147483647.0, 0.0, 300.0},
    };
    for (const Row& row : rows) {
        for (int32_t layout : {kSampleLayoutInterleaved, kSampleLayoutPlanar}) {
            QMRenderEngine engine;
            QMAudioFormat format = floatFormat(44100.0, layout, 441);
            format.outputFormat = row.format;
            ASSERT_EQ(engine.setAudioFormat(format), kStatusDone);
            engine.setActive(true);
            addSoundingPart(engine, sineBytes(engine));
            const int32_t block = 441;
            DeviceBuffer buffer(layout, row.format, 2, block);
            double worst = 0.0;
            for (int32_t done = 0; done < 2048; done += block) {
                const int32_t n = std::min(block, 2048 - done);
                int32_t framesDone = 0;
                ASSERT_EQ(engine.render(buffer.device(), 0, n, &framesDone), kStatusQueued);
                for (int32_t c = 0; c < 2; ++c)
                    for (int32_t i = 0; i < n; ++i) {
                        const double x = expected[static_cast<size_t>(c)][static_cast<size_t>(done + i)];
                        const double device = readDeviceSample(buffer.sample(c, i), row.format);
                        worst = std::max(worst, std::fabs(device - (row.offset + x * row.scale)));
                    }
            }
            EXPECT_LE(worst, row.tolerance) << "format " << row.format << " layout " << layout;
        }
    }
}

// Device input of a format: deterministic values, and the doubles the format stands for.
struct InputSignal {
    std::vector<std::vector<int32_t>> values; // per channel
    std::vector<std::vector<double>> levels;

    InputSignal(int32_t format, int32_t channels, int32_t frames)
        : values(static_cast<size_t>(channels)), levels(static_cast<size_t>(channels))
    {
        const double full = format == kSampleFormatSigned8    ? 127.0
                            : format == kSampleFormatSigned16 ? 32767.0
                                                              : 2147483647.0;
        const double readScale = format == kSampleFormatSigned8    ? 1.0 / 128.0
                                 : format == kSampleFormatSigned16 ? 1.0 / 32767.0
                                                                   : 1.0 / 2147483647.0;
        uint32_t state = 12345u;
        for (int32_t c = 0; c < channels; ++c)
            for (int32_t i = 0; i < frames; ++i) {
                state = state * 1664525u + 1013904223u;
                // A tone per channel plus noise, at about half of full scale.
                const double x = 0.3 * std::sin(0.05 * (c + 1) * i) + 0.2 * ((state >> 8) / 16777216.0 - 0.5);
                int32_t v = static_cast<int32_t>(x * full);
                double level = v * readScale;
                if (format == kSampleFormatFloat32) {
                    const float f = static_cast<float>(x);
                    std::memcpy(&v, &f, sizeof v);
                    level = f;
                }
                values[static_cast<size_t>(c)].push_back(v);
                levels[static_cast<size_t>(c)].push_back(level);
            }
    }
};

void storeDeviceSample(uint8_t* bytes, int32_t format, int32_t v)
{
    switch (format) {
    case kSampleFormatSigned8:
        bytes[0] = static_cast<uint8_t>(static_cast<int8_t>(v));
        break;
    case kSampleFormatSigned16: {
        const auto s = static_cast<int16_t>(v);
        std::memcpy(bytes, &s, sizeof s);
        break;
    }
    default:
        std::memcpy(bytes, &v, sizeof v);
    }
}

// Feeds the signal in host blocks (input first, then output, as a plug-in does) and answers
// the float output of channel 0.
std::vector<float> runThroughInput(QMRenderEngine& engine, const InputSignal& signal, int32_t format,
                                   int32_t layout, int32_t deviceChannels, int32_t block, int32_t frames)
{
    DeviceBuffer input(layout, format, deviceChannels, block);
    DeviceBuffer output(kSampleLayoutPlanar, kSampleFormatFloat32, 2, block);
    std::vector<float> out;
    for (int32_t done = 0; done < frames; done += block) {
        const int32_t n = std::min(block, frames - done);
        for (int32_t c = 0; c < deviceChannels; ++c)
            for (int32_t i = 0; i < n; ++i)
                storeDeviceSample(input.sample(c, i), format,
                                  signal.values[static_cast<size_t>(c)][static_cast<size_t>(done + i)]);
        int32_t stored = -1;
        EXPECT_EQ(engine.writeInput(input.device(), deviceChannels, n, &stored), kStatusDone);
        EXPECT_EQ(stored, n);
        int32_t rendered = 0;
        EXPECT_EQ(engine.render(output.device(), 0, n, &rendered), kStatusQueued);
        for (int32_t i = 0; i < n; ++i)
            out.push_back(output.floatAt(0, i));
    }
    return out;
}

TEST(RenderEngineConverters, EveryInputFormatAndLayoutReadsTheDeviceSamples)
{
    // Rings sized for 256-frame blocks (4096 frames of input), fed in host blocks of 441:
    // the input rings wrap inside a block.
    constexpr int32_t kFrames = 6000;
    constexpr int32_t kBlock = 441;
    for (int32_t channel : {0, 1}) {
        for (int32_t format : {kSampleFormatSigned8, kSampleFormatSigned16, kSampleFormatSigned32,
                               kSampleFormatFloat32}) {
            const InputSignal signal(format, 2, kFrames);
            // The reference reads the same levels as floats, one buffer per channel.
            InputSignal asFloat(kSampleFormatFloat32, 2, kFrames);
            for (int32_t c = 0; c < 2; ++c)
                for (int32_t i = 0; i < kFrames; ++i) {
                    const float f = static_cast<float>(signal.levels[static_cast<size_t>(c)][static_cast<size_t>(i)]);
                    std::memcpy(&asFloat.values[static_cast<size_t>(c)][static_cast<size_t>(i)], &f, sizeof f);
                }
            QMRenderEngine reference;
            ASSERT_EQ(reference.setAudioFormat(floatFormat(44100.0, kSampleLayoutPlanar, 256)), kStatusDone);
            reference.setActive(true);
            addSoundingPart(reference, throughInputBytes(reference, channel));
            const std::vector<float> expected =
                runThroughInput(reference, asFloat, kSampleFormatFloat32, kSampleLayoutPlanar, 2, kBlock, kFrames);

            for (int32_t layout : {kSampleLayoutInterleaved, kSampleLayoutPlanar}) {
                QMRenderEngine engine;
                QMAudioFormat f = floatFormat(44100.0, kSampleLayoutPlanar, 256);
                f.inputLayout = layout;
                f.inputFormat = format;
                ASSERT_EQ(engine.setAudioFormat(f), kStatusDone);
                engine.setActive(true);
                addSoundingPart(engine, throughInputBytes(engine, channel));
                const std::vector<float> got = runThroughInput(engine, signal, format, layout, 2, kBlock, kFrames);
                double worst = 0.0;
                double peak = 0.0;
                for (size_t i = 0; i < got.size(); ++i) {
                    worst = std::max(worst, std::fabs(static_cast<double>(got[i]) - expected[i]));
                    peak = std::max(peak, std::fabs(static_cast<double>(expected[i])));
                }
                EXPECT_GT(peak, 0.2);
                EXPECT_LE(worst, 1e-6) << "channel " << channel << " format " << format << " layout " << layout;
            }
        }
    }
}

// A device with more channels than the engine takes: its own channel count is the stride,
// and only the engine's channels are filled.
TEST(RenderEngineConverters, ExtraDeviceInputChannelsAreSkippedWithTheDeviceStride)
{
    constexpr int32_t kFrames = 2048;
    const InputSignal signal(kSampleFormatSigned16, 3, kFrames);
    InputSignal twoChannels(kSampleFormatSigned16, 1, kFrames);
    twoChannels.values[0] = signal.values[0];

    QMRenderEngine reference;
    QMAudioFormat f = floatFormat(44100.0, kSampleLayoutPlanar);
    f.inputChannels = 1;
    f.inputFormat = kSampleFormatSigned16;
    f.inputLayout = kSampleLayoutInterleaved;
    ASSERT_EQ(reference.setAudioFormat(f), kStatusDone);
    reference.setActive(true);
    addSoundingPart(reference, throughInputBytes(reference));
    const std::vector<float> expected =
        runThroughInput(reference, twoChannels, kSampleFormatSigned16, kSampleLayoutInterleaved, 1, 256, kFrames);

    QMRenderEngine engine;
    ASSERT_EQ(engine.setAudioFormat(f), kStatusDone);
    engine.setActive(true);
    addSoundingPart(engine, throughInputBytes(engine));
    // Three interleaved channels into an engine with one input.
    EXPECT_EQ(runThroughInput(engine, signal, kSampleFormatSigned16, kSampleLayoutInterleaved, 3, 256, kFrames),
              expected);
}

// ---------------------------------------------------------------------------------------
// Untrusted input

// A host's garbage on the input: 40 blocks of NaN, infinities and absurd magnitudes on both
// channels, then a clean sine, through input -> delay -> output. Every output sample is
// finite, and the output is the one an engine given silence in place of the garbage makes:
// once the delay has passed the garbage out, the clean input is heard as if nothing had
// come before it.
TEST(RenderEngineInput, GarbageInputIsSilenceAndTheCleanInputFollowsItThroughTheDelay)
{
    constexpr int32_t kBlock = 256;
    constexpr int32_t kGarbageBlocks = 40;
    constexpr int32_t kCleanFrames = 9600;
    constexpr double kRate = 48000.0;
    constexpr double kDelaySeconds = 0.05;
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<double> garbage = {nan, inf, -inf, 1e30, -1e30, 3.4e38, -2.0e6, -nan};
    // The one floating-point input format, as plug-in hosts (planar) and devices
    // (interleaved) hand it over; integer samples cannot hold garbage of this kind.
    const struct {
        const char* name;
        int32_t layout;
    } rows[] = {
        {"planar (a plug-in host)", kSampleLayoutPlanar},
        {"interleaved (a device)", kSampleLayoutInterleaved},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The device's samples: garbage then the sine, or silence then the sine.
        auto feed = [&](QMRenderEngine& engine, bool withGarbage) {
            QMAudioFormat f = floatFormat(kRate, kSampleLayoutPlanar);
            f.inputLayout = row.layout;
            EXPECT_EQ(engine.setAudioFormat(f), kStatusDone);
            engine.setActive(true);
            addSoundingPart(engine, inputDelayBytes(engine, kDelaySeconds));
            DeviceBuffer input(row.layout, kSampleFormatFloat32, 2, kBlock);
            DeviceBuffer output(kSampleLayoutPlanar, kSampleFormatFloat32, 2, kBlock);
            std::vector<float> out;
            const int32_t total = kGarbageBlocks * kBlock + kCleanFrames;
            for (int32_t done = 0; done < total; done += kBlock) {
                for (int32_t c = 0; c < 2; ++c) {
                    for (int32_t i = 0; i < kBlock; ++i) {
                        const int32_t frame = done + i;
                        double x = 0.5 * std::sin(2.0 * M_PI * 1000.0 * frame / kRate);
                        if (frame < kGarbageBlocks * kBlock)
                            x = withGarbage ? garbage[static_cast<size_t>(frame + c) % garbage.size()] : 0.0;
                        input.setFloat(c, i, static_cast<float>(x));
                    }
                }
                int32_t stored = 0;
                EXPECT_EQ(engine.writeInput(input.device(), 2, kBlock, &stored), kStatusDone);
                int32_t rendered = 0;
                EXPECT_EQ(engine.render(output.device(), 0, kBlock, &rendered), kStatusQueued);
                for (int32_t i = 0; i < kBlock; ++i)
                    out.push_back(output.floatAt(0, i));
            }
            return out;
        };
        QMRenderEngine reference;
        const std::vector<float> expected = feed(reference, false);
        QMRenderEngine engine;
        const std::vector<float> got = feed(engine, true);

        for (size_t i = 0; i < got.size(); ++i)
            ASSERT_TRUE(std::isfinite(got[i])) << "output frame " << i;
        // The reference really carries the delayed sine (0.5 x the delay's 0.75).
        const size_t heard = kGarbageBlocks * kBlock + static_cast<size_t>(kDelaySeconds * kRate) + 2 * kBlock;
        float loudest = 0.0f;
        for (size_t i = heard; i < expected.size(); ++i)
            loudest = std::max(loudest, std::fabs(expected[i]));
        EXPECT_GT(loudest, 0.3f);
        { float g = 0; size_t firstDiff = got.size(); for (size_t i = heard; i < got.size(); ++i) g = std::max(g, std::fabs(got[i])); for (size_t i = 0; i < got.size(); ++i) if (got[i] != expected[i]) { firstDiff = i; break; } float lastDiff=0; for (size_t i = got.size()-2400; i < got.size(); ++i) lastDiff = std::max(lastDiff, std::fabs(got[i]-expected[i])); printf("DEBUG peak after %zu: got %g expected %g firstDiff %zu lastDiff %g\n", heard, g, loudest, firstDiff, lastDiff); }
        EXPECT_EQ(got, expected);
    }
}

// A part that passes the engine's input on (Input wired to the Output) plays it unchanged
// and exactly as late as latencyFramesFor says, from the first block on, for a device whose
// blocks are whole quanta or not, at either common rate: a stretch of noise finds the delay
// (the lag of the largest cross-correlation), and then every sample of it and of the tone
// burst after it is the input's own (once the part's volume has ramped in over the first
// quantum). The part's DC blocker would take level off the burst,
// shift it and overshoot at its start; a block that ran the input dry would leave a gap of
// silence and delay everything after it further.
TEST(RenderEngineInput, AnInputPassedOnComesOutUnchangedAsLateAsTheEngineSays)
{
    constexpr int32_t kNoiseFrames = 4096;
    constexpr int32_t kTotal = 16384;
    for (double rate : {44100.0, 48000.0}) {
        for (int32_t block : {256, 512, 128, 441, 1000}) {
            const std::string name = "rate " + std::to_string(rate) + " block " + std::to_string(block);
            SCOPED_TRACE(name);
            QMRenderEngine engine;
            const QMAudioFormat format = floatFormat(rate, kSampleLayoutPlanar, block);
            ASSERT_EQ(engine.setAudioFormat(format), kStatusDone);
            engine.setActive(true);
            addSoundingPart(engine, throughInputBytes(engine), 0);
            // Noise below the output's default compressor threshold (0.456), then silence,
            // then a 440 Hz burst at 0.4 from its zero crossing on.
            std::vector<float> in(kTotal, 0.0f);
            uint32_t seed = 1966;
            for (int32_t i = 0; i < kNoiseFrames; ++i) {
                seed = seed * 1664525u + 1013904223u;
                in[static_cast<size_t>(i)] = static_cast<float>(0.4 * (seed / 4294967296.0 - 0.5));
            }
            for (int32_t i = 6000; i < 14000; ++i)
                in[static_cast<size_t>(i)] = static_cast<float>(0.4 * std::sin(2.0 * M_PI * 440.0 * (i - 6000) / rate));
            std::vector<float> out;
            for (int32_t done = 0; done < kTotal; done += block) {
                const int32_t n = std::min(block, kTotal - done);
                const float* channels[2] = {in.data() + done, in.data() + done};
                int32_t stored = 0;
                ASSERT_EQ(engine.writeInput(channels, 2, n, &stored), kStatusDone);
                const auto rendered = renderFloat(engine, kSampleLayoutPlanar, 2, n, n);
                out.insert(out.end(), rendered[0].begin(), rendered[0].end());
            }

            int32_t measured = 0;
            double best = -1.0;
            for (int32_t lag = 0; lag < 1024; ++lag) {
                double sum = 0.0;
                for (int32_t i = 0; i < kNoiseFrames; ++i)
                    sum += static_cast<double>(in[static_cast<size_t>(i)]) * out[static_cast<size_t>(i + lag)];
                if (sum > best) {
                    best = sum;
                    measured = lag;
                }
            }
            const int32_t latency = QMRenderEngine::latencyFramesFor(format);
            EXPECT_EQ(measured, latency);
            int32_t differing = 0;
            for (int32_t i = 0; i + latency < kTotal; ++i)
                if (i + latency >= QMRenderEngine::kQuantumFrames
                    && std::fabs(out[static_cast<size_t>(i + latency)] - in[static_cast<size_t>(i)]) > 1.0e-6f)
                    ++differing;
            EXPECT_EQ(differing, 0) << "samples that are not the input's";
        }
    }
}

// ---------------------------------------------------------------------------------------
// Rings

class RingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        engine.setActive(true);
        part = addSoundingPart(engine, throughInputBytes(engine));
    }

    // writeInput of frames of a constant, answering the frames stored.
    int32_t write(int32_t frames, float level)
    {
        std::vector<float> left(static_cast<size_t>(frames), level);
        std::vector<float> right(static_cast<size_t>(frames), level);
        const void* channels[2] = {left.data(), right.data()};
        int32_t stored = -1;
        EXPECT_EQ(engine.writeInput(channels, 2, frames, &stored), kStatusDone);
        return stored;
    }

    QMRenderEngine engine;
    int64_t part = 0;
};

// Dropped frames are reported as dropped; the room a quantum frees is what it read, about
// 256 x 48000 / 44100 frames when input runs faster than output.
TEST_F(RingTest, AFullInputRingDropsFramesAndSaysSo)
{
    QMAudioFormat f = floatFormat(44100.0, kSampleLayoutPlanar);
    f.inputRate = 48000.0;
    ASSERT_EQ(engine.setAudioFormat(f), kStatusDone);
    // 16 quanta of 256 doubles per ring at a block of 256.
    EXPECT_EQ(write(5000, 0.1f), 4096);
    EXPECT_EQ(write(10, 0.1f), 0);
    renderFloat(engine, kSampleLayoutPlanar, 2, 256, 256);
    const int32_t freed = write(1000, 0.1f);
    EXPECT_GE(freed, 277);
    EXPECT_LE(freed, 280);
    // Ten quanta read 10 x 256 x 1.0884 frames, give or take the interpolation partner.
    renderFloat(engine, kSampleLayoutPlanar, 2, 2560, 256);
    const int32_t tenQuanta = write(4096, 0.1f);
    EXPECT_NEAR(tenQuanta, 2560.0 * 48000.0 / 44100.0, 2.0);
}

// Input that runs dry is silence, not the previous quantum's samples again.
TEST_F(RingTest, DryInputIsSilence)
{
    // A loud alternating signal passes the parts' DC filters almost unchanged.
    std::vector<float> loud(256);
    for (size_t i = 0; i < loud.size(); ++i)
        loud[i] = (i % 2 == 0) ? 0.5f : -0.5f;
    const void* channels[2] = {loud.data(), loud.data()};
    int32_t stored = 0;
    ASSERT_EQ(engine.writeInput(channels, 2, 256, &stored), kStatusDone);
    const auto first = renderFloat(engine, kSampleLayoutPlanar, 2, 256, 256);
    const auto second = renderFloat(engine, kSampleLayoutPlanar, 2, 512, 256);
    float firstPeak = 0.0f;
    for (size_t i = 64; i < 256; ++i)
        firstPeak = std::max(firstPeak, std::fabs(first[0][i]));
    EXPECT_GT(firstPeak, 0.4f);
    // The second call starts with what the output operator's compressor still holds back
    // (a few dozen samples); after that only the DC filter's tail of the last sample is left.
    float secondPeak = 0.0f;
    for (size_t i = 64; i < second[0].size(); ++i)
        secondPeak = std::max(secondPeak, std::fabs(second[0][i]));
    EXPECT_LT(secondPeak, 0.01f);
}

TEST_F(RingTest, InputMuteFeedsThePartsSilence)
{
    EXPECT_FALSE(engine.isInputMuted());
    EXPECT_EQ(engine.setInputMuted(true), kStatusDone);
    EXPECT_TRUE(engine.isInputMuted());
    std::vector<float> loud(1024);
    for (size_t i = 0; i < loud.size(); ++i)
        loud[i] = (i % 2 == 0) ? 0.5f : -0.5f;
    const void* channels[2] = {loud.data(), loud.data()};
    int32_t stored = 0;
    ASSERT_EQ(engine.writeInput(channels, 2, 1024, &stored), kStatusDone);
    const auto out = renderFloat(engine, kSampleLayoutPlanar, 2, 1024, 256);
    for (float x : out[0])
        ASSERT_EQ(x, 0.0f);
}

// A muted output writes the format's silence while the rings drain as usual, so unmuting
// continues the signal exactly where an unmuted engine is.
TEST(RenderEngineMute, OutputMuteWritesSilenceAndKeepsTheRingsMoving)
{
    for (int32_t format : {kSampleFormatFloat32, kSampleFormatUnsigned8}) {
        QMRenderEngine reference;
        QMRenderEngine engine;
        for (QMRenderEngine* e : {&reference, &engine}) {
            QMAudioFormat f = floatFormat(44100.0, kSampleLayoutInterleaved);
            f.outputFormat = format;
            ASSERT_EQ(e->setAudioFormat(f), kStatusDone);
            e->setActive(true);
            addSoundingPart(*e, sineBytes(*e));
        }
        DeviceBuffer expected(kSampleLayoutInterleaved, format, 2, 300);
        DeviceBuffer got(kSampleLayoutInterleaved, format, 2, 300);
        int32_t done = 0;
        ASSERT_EQ(reference.render(expected.device(), 0, 300, &done), kStatusQueued);
        EXPECT_EQ(engine.setOutputMuted(true), kStatusDone);
        EXPECT_TRUE(engine.isOutputMuted());
        ASSERT_EQ(engine.render(got.device(), 0, 300, &done), kStatusQueued);
        const uint8_t silence = format == kSampleFormatUnsigned8 ? 127 : 0;
        for (uint8_t byte : got.bytes())
            ASSERT_EQ(byte, silence);
        engine.setOutputMuted(false);
        ASSERT_EQ(reference.render(expected.device(), 0, 300, &done), kStatusQueued);
        ASSERT_EQ(engine.render(got.device(), 0, 300, &done), kStatusQueued);
        EXPECT_EQ(got.bytes(), expected.bytes()) << "format " << format;
    }
}

// ---------------------------------------------------------------------------------------
// End to end: MIDI bytes to a sine part, 440 Hz at the output whatever the device.

TEST(RenderEngineEndToEnd, MidiNote69PlaysA440HzSineInEveryBlockSizeAndLayout)
{
    constexpr int32_t kTotal = 16384;
    const uint8_t noteOn[] = {0x90, 69, 100};
    for (double rate : {44100.0, 48000.0}) {
        std::vector<float> reference;
        for (int32_t layout : {kSampleLayoutPlanar, kSampleLayoutInterleaved}) {
            for (int32_t block : {256, 64, 441, 1024}) {
                QMRenderEngine engine;
                ASSERT_EQ(engine.setAudioFormat(floatFormat(rate, layout, block)), kStatusDone);
                engine.setActive(true);
                const int64_t part = addSoundingPart(engine, sineBytes(engine), 0);
                ASSERT_EQ(engine.mapPartKeysToMidiChannel(0, part), kStatusDone);
                ASSERT_EQ(engine.processMidiData(noteOn, 3), kStatusEmptySlot);
                const auto out = renderFloat(engine, layout, 2, kTotal, block);
                const std::string name = "rate " + std::to_string(rate) + " layout " + std::to_string(layout)
                                         + " block " + std::to_string(block);
                if (reference.empty()) {
                    reference = out[0];
                    const double f = zeroCrossingFrequency(out[0], 4096, rate);
                    EXPECT_NEAR(f, 440.0, 0.05) << name;
                    const size_t n = kTotal - 4096;
                    const double at440 = dftMagnitude(out[0], 4096, n, 440.0, rate);
                    EXPECT_GT(at440, 0.25) << name;
                    EXPECT_LT(dftMagnitude(out[0], 4096, n, 220.0, rate), 0.01 * at440) << name;
                    EXPECT_LT(dftMagnitude(out[0], 4096, n, 880.0, rate), 0.01 * at440) << name;
                }
                // The quanta are rendered in the same order whatever the device asks for.
                EXPECT_EQ(out[0], reference) << name;
                EXPECT_EQ(out[1], reference) << name;
            }
        }
    }
}

} // namespace
