// A system without any input device (ALSA's null device for playback only, no JACK
// server): the output stream still opens, and its blocks carry the MIDI, so a note sent
// through the MIDI path still sounds from a real engine behind the callback pairs.

#include <cstdlib>

#include <gtest/gtest.h>

#include "EngineLink.h"

namespace {

using namespace velmora_device_test;

constexpr int kIn = QMAudioDeviceDesc::kDirectionInput;
constexpr int kOut = QMAudioDeviceDesc::kDirectionOutput;

class NoInputDevice : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Before PortAudio first looks: playback only, and no JACK server to find.
        writeAlsaConfig("pcm.!default { type asym playback.pcm \"null\" }\n");
        setenv("JACK_DEFAULT_SERVER", "velmora-no-such-server", 1);
        setenv("JACK_NO_START_SERVER", "1", 1);
        settings = std::make_unique<QMAppPersistentProps>("VelmoraDeviceTest", "no-input");
        settings->getSettingsFile().deleteFile();
    }

    std::unique_ptr<QMAppPersistentProps> settings;
};

TEST_F(NoInputDevice, TheOutputStillOpensAndItsBlocksCarryTheMidi)
{
    QMAppMediaDeviceManager manager(settings.get());
    manager.setActive(true);
    ASSERT_EQ(manager.getInputDevices().count(), 0);
    ASSERT_GT(manager.getOutputDevices().count(), 0);
    EXPECT_EQ(manager.getInputDeviceIndex(), -1);
    EXPECT_GE(manager.getOutputDeviceIndex(), 0);

    Recorder recorder;
    recorder.attach(manager);
    EXPECT_TRUE(manager.openDevices()) << manager.getStreamError(kOut);
    EXPECT_FALSE(manager.isInputStreamOpen());
    EXPECT_TRUE(manager.isOutputStreamOpen());
    EXPECT_EQ(manager.getStreamError(kIn), "");
    EXPECT_EQ(manager.getStreamError(kOut), "");

    manager.handleIncomingMidiMessage(nullptr, juce::MidiMessage(0xB0, 7, 100));
    ASSERT_TRUE(waitFor([&] { return recorder.midiCalls.load() >= 1; }));
    manager.closeDevices();
    EXPECT_EQ(recorder.midiReceived(), (std::vector<unsigned char>{0xB0, 7, 100}));
    EXPECT_EQ(recorder.midiThread.load(), recorder.outputThread.load());
    EXPECT_EQ(recorder.inputCalls.load(), 0);
}

TEST_F(NoInputDevice, ANoteThroughTheMidiPathSoundsFromTheEngine)
{
    QMAppMediaDeviceManager manager(settings.get());
    manager.setActive(true);
    ASSERT_EQ(manager.getInputDevices().count(), 0);
    EngineLink link(1 << 17);
    link.start(manager);
    ASSERT_TRUE(manager.openDevices());
    ASSERT_FALSE(manager.isInputStreamOpen());
    expectNoteInOutput(manager, link);
}

} // namespace
