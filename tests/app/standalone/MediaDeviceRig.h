#pragma once
// Shared set-up of the device manager tests, which open real devices:
// - ALSA's null device, made the default by an asoundrc in the test's private
//   XDG_CONFIG_HOME. It runs free (blocks come as fast as the callbacks return). The same
//   file adds an output-only device ("velmora_out_only").
// - A JACK server with the dummy driver, paced in real time, with one capture and two
//   playback ports, which ./scripts/test.sh starts for the whole run and names in
//   JACK_DEFAULT_SERVER: a real mono input. Tests that need it skip with a message when it
//   is absent, unless VELMORA_REQUIRE_AUDIO is set (as the test script sets it), when they
//   fail instead.
// Also: a settings store of the test's own, recording handlers for the four callback pairs
// that never allocate on the audio thread, and waits with generous bounds.

#include <portaudio.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/standalone/QMAppMediaDeviceManager.h"
#include "support/UiTestSupport.h"
#include "ui/toolkit/QMAppPersistentProps.h"

namespace velmora_device_test {

using namespace quillmere;

// The standard configuration: the null device as default, and an output-only device.
inline const char* standardAlsaConfig()
{
    return "pcm.!default { type null }\n"
           "pcm.velmora_out_only { type asym playback.pcm \"null\" }\n";
}

// Writes the ALSA configuration ALSA reads from $XDG_CONFIG_HOME/alsa/asoundrc (the
// test program's private one). Call before PortAudio is first initialised.
inline void writeAlsaConfig(const char* text)
{
    const char* configHome = std::getenv("XDG_CONFIG_HOME");
    ASSERT_NE(configHome, nullptr);
    const juce::File file = juce::File(juce::String(configHome)).getChildFile("alsa").getChildFile("asoundrc");
    ASSERT_TRUE(file.getParentDirectory().createDirectory());
    ASSERT_TRUE(file.replaceWithText(text));
}

inline bool audioRequired()
{
    const char* value = std::getenv("VELMORA_REQUIRE_AUDIO");
    return value != nullptr && *value != '\0' && std::strcmp(value, "0") != 0;
}

inline std::string jackServerName()
{
    const char* name = std::getenv("JACK_DEFAULT_SERVER");
    return name != nullptr ? name : "default";
}

// PortAudio's index of the first device of the given host API that has channels in the
// direction, or -1. PortAudio must be initialised.
inline int findDevice(PaHostApiTypeId api, int direction)
{
    for (int i = 0; i < Pa_GetDeviceCount(); ++i) {
        const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
        const PaHostApiInfo* host = info != nullptr ? Pa_GetHostApiInfo(info->hostApi) : nullptr;
        if (host == nullptr || host->type != api)
            continue;
        const int channels = direction == QMAudioDeviceDesc::kDirectionInput ? info->maxInputChannels
                                                                               : info->maxOutputChannels;
        if (channels > 0)
            return i;
    }
    return -1;
}

// PortAudio's index of the ALSA device of that name, or -1.
inline int findAlsaDevice(const char* name)
{
    for (int i = 0; i < Pa_GetDeviceCount(); ++i) {
        const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
        const PaHostApiInfo* host = info != nullptr ? Pa_GetHostApiInfo(info->hostApi) : nullptr;
        if (host != nullptr && host->type == paALSA && std::strcmp(info->name, name) == 0)
            return i;
    }
    return -1;
}

// Skips (or, when audio is required, fails) the test when the JACK server is not there.
#define VELMORA_REQUIRE_JACK(deviceIndex)                                                                   \
    do {                                                                                                    \
        if ((deviceIndex) < 0) {                                                                            \
            if (velmora_device_test::audioRequired())                                                      \
                GTEST_FAIL() << "VELMORA_REQUIRE_AUDIO is set but PortAudio finds no JACK server named \""  \
                             << velmora_device_test::jackServerName() << "\"";                             \
            GTEST_SKIP() << "no JACK server named \"" << velmora_device_test::jackServerName()             \
                         << "\": start one (jackd -n NAME -d dummy -r 48000 -p 256 -C 1 -P 2), export "   \
                            "JACK_DEFAULT_SERVER=NAME, or run ./scripts/test.sh";                           \
        }                                                                                                   \
    } while (0)

// The JACK server's mono capture device (the test script starts the server with one
// capture port), or a skip or failure as VELMORA_REQUIRE_JACK gives. PortAudio must be
// initialised.
#define VELMORA_REQUIRE_JACK_MONO_INPUT(deviceIndex)                                                        \
    do {                                                                                                    \
        VELMORA_REQUIRE_JACK(deviceIndex);                                                                  \
        if (Pa_GetDeviceInfo(deviceIndex)->maxInputChannels != 1) {                                         \
            if (velmora_device_test::audioRequired())                                                      \
                GTEST_FAIL() << "the JACK server has " << Pa_GetDeviceInfo(deviceIndex)->maxInputChannels   \
                             << " capture ports; the test script starts it with one (-C 1)";                \
            GTEST_SKIP() << "the JACK server has more than one capture port: start it with -C 1";           \
        }                                                                                                   \
    } while (0)

// PortAudio initialised for as long as it lives, so tests can look devices up themselves.
struct PortAudioSession {
    PortAudioSession() { ok = Pa_Initialize() == paNoError; }
    ~PortAudioSession()
    {
        if (ok)
            Pa_Terminate();
    }
    bool ok = false;
};

// A settings store of its own per test program, emptied for each test.
class SettingsFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        writeAlsaConfig(standardAlsaConfig());
        settings = std::make_unique<QMAppPersistentProps>("VelmoraDeviceTest", "devices");
        settings->getSettingsFile().deleteFile();
    }
    void TearDown() override { settings->getSettingsFile().deleteFile(); }

    std::unique_ptr<QMAppPersistentProps> settings;
};

// Waits (bounded) on the test thread while the devices run.
template <class Condition>
bool waitFor(Condition&& condition, int timeoutMs = 20000)
{
    return velmora_ui_test::waitUntil([&] { return condition(); }, timeoutMs);
}

// What the four pairs were called with. Audio threads only touch atomics and storage made
// beforehand.
struct Recorder {
    explicit Recorder(size_t midiCapacity = 1 << 16)
        : midi(midiCapacity), midiLengths(midiCapacity)
    {
    }

    static void audioIn(void* context, const float*, int channels, int frames)
    {
        auto* self = static_cast<Recorder*>(context);
        self->inputChannels.store(channels);
        self->inputThread.store(std::this_thread::get_id());
        self->inputFrames.fetch_add(frames);
        self->inputCalls.fetch_add(1);
    }

    // Fills the block with 0.25, so that a test can tell the handler's blocks from silence.
    static void audioOut(void* context, float* out, int channels, int frames)
    {
        auto* self = static_cast<Recorder*>(context);
        self->outputChannels.store(channels);
        self->outputThread.store(std::this_thread::get_id());
        for (int i = 0; i < frames * channels; ++i)
            out[i] = 0.25f;
        self->outputFrames.fetch_add(frames);
        self->outputCalls.fetch_add(1);
    }

    static void midiData(void* context, const unsigned char* bytes, int bufferCount, int byteCount)
    {
        auto* self = static_cast<Recorder*>(context);
        self->midiThread.store(std::this_thread::get_id());
        if (bufferCount != 1)
            self->badBufferCounts.fetch_add(1);
        const size_t at = self->midiBytes.load();
        const size_t calls = self->midiCalls.load();
        if (at + static_cast<size_t>(byteCount) <= self->midi.size() && calls < self->midiLengths.size()) {
            std::memcpy(self->midi.data() + at, bytes, static_cast<size_t>(byteCount));
            self->midiLengths[calls] = byteCount;
            self->midiBytes.store(at + static_cast<size_t>(byteCount));
        }
        self->midiCalls.store(calls + 1);
    }

    static void formatChanged(void* context) { static_cast<Recorder*>(context)->formatCalls.fetch_add(1); }

    void attach(QMAppMediaDeviceManager& manager)
    {
        manager.setAudioInHandler(&Recorder::audioIn, this);
        manager.setAudioOutHandler(&Recorder::audioOut, this);
        manager.setMidiDataHandler(&Recorder::midiData, this);
        manager.setFormatChangedHandler(&Recorder::formatChanged, this);
    }

    // The bytes of every delivery so far, and each delivery's size.
    std::vector<unsigned char> midiReceived() const
    {
        return std::vector<unsigned char>(midi.begin(), midi.begin() + static_cast<long>(midiBytes.load()));
    }
    std::vector<int> deliverySizes() const
    {
        return std::vector<int>(midiLengths.begin(), midiLengths.begin() + static_cast<long>(midiCalls.load()));
    }

    std::atomic<int> inputChannels{-1};
    std::atomic<int> outputChannels{-1};
    std::atomic<long> inputFrames{0};
    std::atomic<long> outputFrames{0};
    std::atomic<int> inputCalls{0};
    std::atomic<int> outputCalls{0};
    std::atomic<int> formatCalls{0};
    std::atomic<int> badBufferCounts{0};
    std::atomic<std::thread::id> inputThread{};
    std::atomic<std::thread::id> outputThread{};
    std::atomic<std::thread::id> midiThread{};
    // Written by one stream thread at a time (the one that drains), read after it stopped
    // or through the atomics.
    std::vector<unsigned char> midi;
    std::vector<int> midiLengths;
    std::atomic<size_t> midiBytes{0};
    std::atomic<size_t> midiCalls{0};
};

// Splits a byte stream of whole messages (each starting with a status byte, system
// exclusive running to its F7) into message sizes; -1 when the stream starts mid-message
// or ends inside one.
inline std::vector<int> messageSizes(const unsigned char* bytes, int count)
{
    std::vector<int> sizes;
    int i = 0;
    while (i < count) {
        const unsigned char status = bytes[i];
        if (status < 0x80)
            return {-1};
        int size = 1;
        if (status == 0xF0) {
            while (i + size < count && bytes[i + size] != 0xF7)
                ++size;
            if (i + size >= count)
                return {-1};
            ++size;
        } else if (status < 0xF0) {
            size = (status & 0xF0) == 0xC0 || (status & 0xF0) == 0xD0 ? 2 : 3;
        } else if (status == 0xF2) {
            size = 3;
        } else if (status == 0xF1 || status == 0xF3) {
            size = 2;
        }
        if (i + size > count)
            return {-1};
        for (int k = 1; k < size; ++k)
            if (bytes[i + k] >= 0x80 && !(status == 0xF0 && k == size - 1))
                return {-1};
        sizes.push_back(size);
        i += size;
    }
    return sizes;
}

inline juce::MidiMessage sysex(int totalSize, unsigned char fill = 0x11)
{
    std::vector<unsigned char> body(static_cast<size_t>(totalSize - 2), fill);
    return juce::MidiMessage::createSysExMessage(body.data(), static_cast<int>(body.size()));
}

inline void appendBytes(std::vector<unsigned char>& to, const juce::MidiMessage& message)
{
    to.insert(to.end(), message.getRawData(), message.getRawData() + message.getRawDataSize());
}

} // namespace velmora_device_test
