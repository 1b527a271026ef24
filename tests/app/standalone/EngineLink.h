#pragma once
// A real render engine plugged into the device manager's callback pairs, as the workspace
// plugs itself in: MIDI bytes into the engine's MIDI input, device input into its input
// rings, and the output block filled by its render. The output pair also keeps channel 0
// of what it wrote, while a test has it armed or from the block after the MIDI reached the
// engine, so that a test can look for a note in what the output callback handed to the
// device.

#include <atomic>
#include <cmath>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "MediaDeviceRig.h"
#include "synth/engine/RenderEngineRig.h"

namespace velmora_device_test {

class EngineLink {
public:
    explicit EngineLink(size_t recordFrames)
        : recording(recordFrames, 0.0f)
    {
    }

    // The engine set to the manager's format (interleaved 32-bit float both ways), active,
    // with one polyphonic part (silent until a key starts its voice) playing a sine patch
    // (or the patch makePatch makes) on the keys of MIDI channel 1.
    void start(QMAppMediaDeviceManager& manager,
               std::vector<uint8_t> (*makePatch)(QMRenderEngine&) = &EngineLink::sinePatch)
    {
        QMAppAudioFormat device;
        manager.getAudioFormat(&device);
        QMAudioFormat format;
        format.inputRate = device.inputFrameRate > 0.0 ? device.inputFrameRate : device.outputFrameRate;
        format.outputRate = device.outputFrameRate;
        format.blockSize = device.bufferSize;
        format.inputChannels = std::min(device.inputChannelCount, 2);
        format.inputLayout = kSampleLayoutInterleaved;
        format.inputFormat = kSampleFormatFloat32;
        format.outputChannels = device.outputChannelCount;
        format.outputLayout = kSampleLayoutInterleaved;
        format.outputFormat = kSampleFormatFloat32;
        ASSERT_EQ(engine.setAudioFormat(format), kStatusDone);
        sampleRate = format.outputRate;
        channels = format.outputChannels;
        engine.setActive(true);

        uint64_t id = 0;
        ASSERT_EQ(engine.addPart(0, 0, false, &id), kStatusDone);
        part = static_cast<int64_t>(id);
        ASSERT_EQ(velmora_render_engine_test::loadAndWait(engine, part, makePatch(engine)), kStatusDone);
        uint16_t volume = 0;
        ASSERT_EQ(engine.getPartVolumeControl(part, &volume), kStatusDone);
        ASSERT_EQ(engine.setControlValue(volume, 1.0), kStatusDone);
        ASSERT_EQ(engine.setControlValue(velmora_render_engine_test::pitchControlOf(engine, part), 0.5), kStatusDone);
        ASSERT_EQ(engine.mapPartKeysToMidiChannel(0, part), kStatusDone);
        engine.getRenderLock()->lock();
        engine.getRendererManager()->setPlayMode(part, QMPatchRenderer::kPlayModePolyphonic);
        engine.getRenderLock()->unlock();

        manager.setMidiDataHandler(&EngineLink::midiData, this);
        manager.setAudioInHandler(&EngineLink::audioIn, this);
        manager.setAudioOutHandler(&EngineLink::audioOut, this);
    }

    // From the next output block on, channel 0 is kept until the recording is full.
    void arm()
    {
        recorded.store(0);
        armed.store(true);
    }
    // The same, from the block after the next MIDI delivery.
    void armOnMidi()
    {
        armed.store(false);
        recorded.store(0);
        armedByMidi.store(true);
    }
    bool full() const { return recorded.load() >= recording.size(); }
    // What has been recorded so far.
    std::vector<float> samples() const
    {
        return std::vector<float>(recording.begin(), recording.begin() + static_cast<long>(recorded.load()));
    }

    // The loudest sample recorded.
    double peak() const
    {
        double loudest = 0.0;
        for (size_t i = 0; i < recorded.load(); ++i)
            loudest = std::max(loudest, static_cast<double>(std::fabs(recording[i])));
        return loudest;
    }

    // The frequency of the sine that starts in the recording, and its strength against
    // the octaves around it.
    struct Finding {
        long onset = -1; // first sounding frame
        double frequency = 0;
        double magnitude = 0;
        double octaveBelow = 0;
        double octaveAbove = 0;
    };
    Finding analyse(double expectedFrequency) const
    {
        Finding finding;
        const size_t total = recorded.load();
        for (size_t i = 0; i < total; ++i) {
            if (std::fabs(recording[i]) > 1e-4f) {
                finding.onset = static_cast<long>(i);
                break;
            }
        }
        // A little after the onset, past any fade-in.
        const size_t start = static_cast<size_t>(finding.onset) + 2048;
        const size_t n = 8192;
        if (finding.onset < 0 || start + n > total)
            return finding;
        const std::vector<float> window(recording.begin() + static_cast<long>(start),
                                        recording.begin() + static_cast<long>(start + n));
        finding.frequency = velmora_render_engine_test::zeroCrossingFrequency(window, 0, sampleRate);
        finding.magnitude = velmora_render_engine_test::dftMagnitude(window, 0, n, expectedFrequency, sampleRate);
        finding.octaveBelow = velmora_render_engine_test::dftMagnitude(window, 0, n, expectedFrequency / 2, sampleRate);
        finding.octaveAbove = velmora_render_engine_test::dftMagnitude(window, 0, n, expectedFrequency * 2, sampleRate);
        return finding;
    }

    QMRenderEngine engine;
    int64_t part = 0;
    double sampleRate = 0.0;
    int channels = 0;
    std::atomic<int> midiCalls{0};
    std::atomic<int> renderFailures{0};

private:
    static std::vector<uint8_t> sinePatch(QMRenderEngine& engine)
    {
        return velmora_render_engine_test::sineBytes(engine);
    }

    static void midiData(void* context, const unsigned char* bytes, int, int byteCount)
    {
        auto* self = static_cast<EngineLink*>(context);
        self->engine.processMidiData(bytes, byteCount);
        self->midiCalls.fetch_add(1);
        if (self->armedByMidi.exchange(false))
            self->armed.store(true);
    }

    static void audioIn(void* context, const float* input, int channels, int frames)
    {
        auto* self = static_cast<EngineLink*>(context);
        int32_t done = 0;
        self->engine.writeInput(input, channels, frames, &done);
    }

    static void audioOut(void* context, float* output, int channels, int frames)
    {
        auto* self = static_cast<EngineLink*>(context);
        int32_t done = 0;
        if (self->engine.render(output, 0, frames, &done) != kStatusQueued)
            self->renderFailures.fetch_add(1);
        if (!self->armed.load())
            return;
        size_t start = self->recorded.load();
        size_t at = start;
        for (int i = 0; i < frames && at < self->recording.size(); ++i, ++at)
            self->recording[at] = output[static_cast<size_t>(i) * static_cast<size_t>(channels)];
        // A test that re-armed meanwhile reset the count; writing back the old one would
        // make its recording look full before it began.
        self->recorded.compare_exchange_strong(start, at);
    }

    std::vector<float> recording;
    std::atomic<size_t> recorded{0};
    std::atomic<bool> armed{false};
    std::atomic<bool> armedByMidi{false};
};

// Expects silence from the running devices, then plays MIDI note 69 through the manager's
// MIDI path into the linked engine and expects 440 Hz in what the output callback wrote.
inline void expectNoteInOutput(QMAppMediaDeviceManager& manager, EngineLink& link)
{
    link.arm();
    ASSERT_TRUE(waitFor([&] { return link.full(); }, 60000));
    EXPECT_LT(link.peak(), 1e-6) << "sound before the note";

    link.armOnMidi();
    manager.handleIncomingMidiMessage(nullptr, juce::MidiMessage(0x90, 69, 100));
    ASSERT_TRUE(waitFor([&] { return link.full(); }, 60000)) << "the note never reached the engine";
    manager.closeDevices();

    EXPECT_EQ(link.renderFailures.load(), 0);
    EXPECT_EQ(link.midiCalls.load(), 1);
    const EngineLink::Finding found = link.analyse(440.0);
    ASSERT_GE(found.onset, 0) << "no sound after the note";
    EXPECT_NEAR(found.frequency, 440.0, 0.5);
    EXPECT_GT(found.magnitude, 0.1);
    EXPECT_LT(found.octaveBelow, 0.02 * found.magnitude);
    EXPECT_LT(found.octaveAbove, 0.02 * found.magnitude);
}

} // namespace velmora_device_test
