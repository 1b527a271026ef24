// A real render engine behind the device manager's callback pairs, on real devices: a note
// sent through the MIDI path sounds, at its pitch, in what the output callback wrote; and
// garbage in the input stream's blocks leaves nothing behind in a part that plays its input.
// ALSA's null device runs free with an input stream (whose blocks carry the MIDI); the
// JACK server runs in real time with its mono input.

#include <cmath>
#include <iterator>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "EngineLink.h"

namespace {

using namespace velmora_device_test;

using EngineBehindDevices = SettingsFixture;

TEST_F(EngineBehindDevices, ANoteThroughTheMidiPathSoundsInTheNullDevicesOutput)
{
    QMAppMediaDeviceManager manager(settings.get());
    manager.setActive(true);
    EngineLink link(1 << 17);
    link.start(manager);
    ASSERT_TRUE(manager.openDevices());
    ASSERT_TRUE(manager.isInputStreamOpen());
    expectNoteInOutput(manager, link);
    EXPECT_EQ(link.sampleRate, 44100.0);
}

TEST_F(EngineBehindDevices, ANoteThroughTheMidiPathSoundsInTheJackServersOutput)
{
    int jackIn = -1;
    int jackOut = -1;
    {
        PortAudioSession pa;
        ASSERT_TRUE(pa.ok);
        jackIn = findDevice(paJACK, QMAudioDeviceDesc::kDirectionInput);
        jackOut = findDevice(paJACK, QMAudioDeviceDesc::kDirectionOutput);
    }
    VELMORA_REQUIRE_JACK(jackOut);
    settings->setIntValue("qm_audio_device_in", jackIn);
    settings->setIntValue("qm_audio_device_out", jackOut);
    settings->setIntValue("qm_audioformat_buffersize", 256);
    QMAppMediaDeviceManager manager(settings.get());
    manager.setActive(true);
    EngineLink link(48000); // one second
    link.start(manager);
    ASSERT_TRUE(manager.openDevices()) << manager.getStreamError(QMAudioDeviceDesc::kDirectionInput);
    ASSERT_TRUE(manager.isInputStreamOpen());
    expectNoteInOutput(manager, link);
    EXPECT_EQ(link.sampleRate, 48000.0);
}

// Device input is never trusted either: 40 blocks of NaN, infinities and absurd magnitudes
// in what the input stream hands over, then a clean 1 kHz sine, through the manager's input
// callback into a part that plays its input through a delay while a key (sent through the
// manager's MIDI path) is held. The test calls the stream callbacks as a duplex device
// would, input block then output block. Every sample the output callback wrote is finite,
// and once the delay has passed the garbage out the output is the sine at the patch's level
// (0.5 x the delay's 0.75).
TEST_F(EngineBehindDevices, GarbageFromTheInputStreamLeavesNothingBehind)
{
    constexpr double kDelaySeconds = 0.05;
    constexpr int kGarbageBlocks = 40;
    constexpr int kCleanBlocks = 100;
    QMAppMediaDeviceManager manager(settings.get());
    QMAppAudioFormat format;
    manager.getAudioFormat(&format);
    const int block = format.bufferSize;
    const int channels = format.inputChannelCount;
    ASSERT_GT(block, 0);
    ASSERT_GT(channels, 0);
    EngineLink link(static_cast<size_t>((kGarbageBlocks + kCleanBlocks) * block));
    link.start(manager, [](QMRenderEngine& engine) {
        return velmora_render_engine_test::inputDelayBytes(engine, kDelaySeconds);
    });
    manager.openDevices(); // no scan, no stream: the test is the device
    manager.handleIncomingMidiMessage(nullptr, juce::MidiMessage(0x90, 69, 100));
    link.arm();

    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float garbage[] = {nan, inf, -inf, 1e30f, -1e30f, std::numeric_limits<float>::max(), -2.0e6f, -nan};
    std::vector<float> input(static_cast<size_t>(block * channels));
    std::vector<float> output(static_cast<size_t>(block * format.outputChannelCount));
    long frame = 0;
    for (int b = 0; b < kGarbageBlocks + kCleanBlocks; ++b) {
        for (size_t i = 0; i < input.size(); ++i)
            input[i] = garbage[(i + static_cast<size_t>(b)) % std::size(garbage)];
        if (b >= kGarbageBlocks) {
            for (int i = 0; i < block; ++i, ++frame)
                for (int c = 0; c < channels; ++c)
                    input[static_cast<size_t>(i * channels + c)] = static_cast<float>(
                        0.5 * std::sin(2.0 * M_PI * 1000.0 * static_cast<double>(frame) / link.sampleRate));
        }
        QMAppMediaDeviceManager::inputStreamCallback(input.data(), nullptr, static_cast<unsigned long>(block), nullptr,
                                                     0, &manager);
        QMAppMediaDeviceManager::outputStreamCallback(nullptr, output.data(), static_cast<unsigned long>(block),
                                                      nullptr, 0, &manager);
    }
    manager.closeDevices();

    EXPECT_EQ(link.midiCalls.load(), 1);
    EXPECT_EQ(link.renderFailures.load(), 0);
    const std::vector<float> heard = link.samples();
    ASSERT_EQ(heard.size(), static_cast<size_t>((kGarbageBlocks + kCleanBlocks) * block));
    for (size_t i = 0; i < heard.size(); ++i)
        ASSERT_TRUE(std::isfinite(heard[i])) << "output frame " << i;
    // After the delay and the engine's quantum of latency, a tenth of a second.
    const size_t from = static_cast<size_t>(kGarbageBlocks * block + kDelaySeconds * link.sampleRate + 512);
    const size_t n = static_cast<size_t>(link.sampleRate / 10);
    ASSERT_LE(from + n, heard.size());
    EXPECT_NEAR(velmora_render_engine_test::zeroCrossingFrequency(heard, from, link.sampleRate), 1000.0, 1.0);
    EXPECT_NEAR(velmora_render_engine_test::dftMagnitude(heard, from, n, 1000.0, link.sampleRate), 0.375, 0.02);
}

} // namespace
