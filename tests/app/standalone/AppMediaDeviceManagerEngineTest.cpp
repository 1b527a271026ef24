// A real render engine behind the device manager's callback pairs, on real devices: a note
// sent through the MIDI path sounds, at its pitch, in what the output callback wrote.
// ALSA's null device runs free with an input stream (whose blocks carry the MIDI); the
// JACK server runs in real time with its mono input.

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

} // namespace
