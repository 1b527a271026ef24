#pragma once
// Shared pieces of the WAV capture tests:
// - SignalSource: an audio-out pair that writes a known signal into the device's block and
//   keeps a copy of every frame it wrote (storage made beforehand, no allocation on the
//   audio thread). Channel 0 is a ramp whose 16-bit value is the frame's number modulo
//   65536 (minus 32768), placed half a step above the level so the conversion cannot
//   round it either way: a file's first sample tells where in the stream it starts.
//   Further channels carry sines of their own, whose samples fall between the 16-bit steps.
// - WavFile: a capture file read back with libsndfile (an independent reader), plus the
//   raw chunk layout walked here by hand, to check that the header is whole and single.
// - CaptureFixture: a device manager with its own settings, a capture on it, and a
//   scripted dialog seam that answers the file chooser.

#include <sndfile.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "MediaDeviceRig.h"
#include "app/standalone/QMWavCapture.h"

namespace velmora_capture_test {

using namespace velmora_device_test;
using quillmere::QMWavCapture;

// The ramp's value at frame n: exactly (n mod 65536) - 32768 in 16 bits.
inline float rampValue(int64_t n)
{
    const int step = static_cast<int>(n % 65536) - 32768;
    return static_cast<float>((step + 0.5) / 32768.0);
}

inline float sineValue(int64_t n, int channel)
{
    const double frequency = 441.3 + 97.1 * channel;
    return static_cast<float>(0.8 * std::sin(2.0 * M_PI * frequency * static_cast<double>(n) / 48000.0 + channel));
}

inline float signalValue(int64_t n, int channel)
{
    return channel == 0 ? rampValue(n) : sineValue(n, channel);
}

class SignalSource {
public:
    explicit SignalSource(size_t capacityFrames, int maxChannels = 2)
        : written(capacityFrames * static_cast<size_t>(maxChannels), 0.0f), capacity(capacityFrames),
          width(maxChannels)
    {
    }

    static void audioOut(void* context, float* out, int channels, int frames)
    {
        auto* self = static_cast<SignalSource*>(context);
        self->channelsSeen.store(channels);
        int64_t n = self->frames.load();
        for (int i = 0; i < frames; ++i, ++n) {
            for (int c = 0; c < channels; ++c) {
                const float value = signalValue(n, c);
                out[static_cast<size_t>(i) * static_cast<size_t>(channels) + static_cast<size_t>(c)] = value;
                if (static_cast<size_t>(n) < self->capacity && c < self->width)
                    self->written[static_cast<size_t>(n) * static_cast<size_t>(self->width) + static_cast<size_t>(c)] = value;
            }
        }
        self->frames.store(n);
        self->calls.fetch_add(1);
    }

    // What was written to the device at frame n, channel c.
    float at(int64_t n, int c) const { return written[static_cast<size_t>(n) * static_cast<size_t>(width) + static_cast<size_t>(c)]; }
    bool recorded(int64_t n) const { return n >= 0 && n < frames.load() && static_cast<size_t>(n) < capacity; }

    std::atomic<int64_t> frames{0};
    std::atomic<int> calls{0};
    std::atomic<int> channelsSeen{0};

private:
    std::vector<float> written;
    size_t capacity;
    int width;
};

// A WAV file as libsndfile reads it, and its chunk layout as walked here.
struct WavFile {
    bool opened = false;
    std::string error;
    int format = 0;
    int channels = 0;
    int rate = 0;
    int64_t frames = 0;
    std::vector<int16_t> samples; // interleaved

    // The raw layout.
    int64_t length = 0;
    uint32_t riffSize = 0;
    int formatChunks = 0;
    int dataChunks = 0;
    int riffHeaders = 0; // "RIFF" anywhere in the file: one file, one header
    int64_t dataOffset = -1;
    uint32_t dataSize = 0;
    bool chunksEndTheFile = false;

    int16_t sample(int64_t frame, int channel) const
    {
        return samples[static_cast<size_t>(frame) * static_cast<size_t>(channels) + static_cast<size_t>(channel)];
    }

    static WavFile read(const juce::File& file)
    {
        WavFile wav;
        SF_INFO info{};
        SNDFILE* handle = sf_open(file.getFullPathName().toRawUTF8(), SFM_READ, &info);
        if (handle == nullptr) {
            wav.error = sf_strerror(nullptr);
        } else {
            wav.opened = true;
            wav.format = info.format;
            wav.channels = info.channels;
            wav.rate = info.samplerate;
            wav.frames = info.frames;
            wav.samples.resize(static_cast<size_t>(info.frames) * static_cast<size_t>(info.channels));
            const sf_count_t got = sf_readf_short(handle, wav.samples.data(), info.frames);
            if (got != info.frames)
                wav.error = "read " + std::to_string(got) + " of " + std::to_string(info.frames) + " frames";
            sf_close(handle);
        }

        juce::MemoryBlock bytes;
        file.loadFileAsData(bytes);
        const auto* b = static_cast<const uint8_t*>(bytes.getData());
        wav.length = static_cast<int64_t>(bytes.getSize());
        auto le32 = [b](int64_t at) {
            return static_cast<uint32_t>(b[at]) | (static_cast<uint32_t>(b[at + 1]) << 8)
                 | (static_cast<uint32_t>(b[at + 2]) << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
        };
        for (int64_t i = 0; i + 4 <= wav.length; ++i)
            if (std::memcmp(b + i, "RIFF", 4) == 0)
                ++wav.riffHeaders;
        if (wav.length < 12 || std::memcmp(b, "RIFF", 4) != 0 || std::memcmp(b + 8, "WAVE", 4) != 0)
            return wav;
        wav.riffSize = le32(4);
        int64_t at = 12;
        while (at + 8 <= wav.length) {
            const uint32_t size = le32(at + 4);
            if (std::memcmp(b + at, "fmt ", 4) == 0)
                ++wav.formatChunks;
            if (std::memcmp(b + at, "data", 4) == 0) {
                ++wav.dataChunks;
                wav.dataOffset = at + 8;
                wav.dataSize = size;
            }
            at += 8 + size + (size & 1);
        }
        wav.chunksEndTheFile = at == wav.length;
        return wav;
    }
};

// Expects one whole 16-bit PCM WAV: libsndfile opens it with the given rate and channels,
// and its own sizes agree with the file's length.
inline void expectValidWav(const WavFile& wav, int rate, int channels)
{
    ASSERT_TRUE(wav.opened) << wav.error;
    EXPECT_TRUE(wav.error.empty()) << wav.error;
    // Beyond stereo the format chunk is the extensible one.
    EXPECT_EQ(wav.format, (channels > 2 ? SF_FORMAT_WAVEX : SF_FORMAT_WAV) | SF_FORMAT_PCM_16);
    EXPECT_EQ(wav.rate, rate);
    EXPECT_EQ(wav.channels, channels);
    EXPECT_EQ(wav.riffHeaders, 1);
    EXPECT_EQ(wav.formatChunks, 1);
    EXPECT_EQ(wav.dataChunks, 1);
    EXPECT_EQ(static_cast<int64_t>(wav.riffSize), wav.length - 8);
    EXPECT_EQ(static_cast<int64_t>(wav.dataSize), wav.frames * channels * 2);
    EXPECT_EQ(wav.dataOffset + wav.dataSize, wav.length);
    EXPECT_TRUE(wav.chunksEndTheFile);
}

// Whether the file's frames [from, from + count) are what the source wrote from stream
// frame start on, each sample within one 16-bit step; the mismatches are reported when
// report is set.
inline int64_t mismatches(const WavFile& wav, const SignalSource& source, int64_t from, int64_t count, int64_t start,
                          bool report = true)
{
    int64_t wrong = 0;
    for (int64_t i = 0; i < count; ++i) {
        for (int c = 0; c < wav.channels; ++c) {
            const double got = wav.sample(from + i, c);
            const double expected =
                source.recorded(start + i) ? static_cast<double>(source.at(start + i, c)) * 32768.0 : 1e9;
            if (std::fabs(got - expected) > 1.0) {
                if (report && wrong < 5)
                    ADD_FAILURE() << "file frame " << from + i << " channel " << c << ": " << got << ", expected "
                                  << expected << " (stream frame " << start + i << ")";
                ++wrong;
            }
        }
    }
    return wrong;
}

// Where in the source's stream the file's frame from was written: the ramp gives it modulo
// 65536, the other channels (and the following frames) pick the lap. -1 when nowhere.
inline int64_t streamPosition(const WavFile& wav, const SignalSource& source, int64_t from)
{
    const int64_t check = std::min<int64_t>(64, wav.frames - from);
    for (int64_t n = wav.sample(from, 0) + 32768; source.recorded(n); n += 65536)
        if (mismatches(wav, source, from, check, n, false) == 0)
            return n;
    return -1;
}

// A device manager (not scanned until a test wants devices) with its format set by hand,
// and a capture on it whose file chooser a script answers.
class CaptureFixture : public SettingsFixture {
protected:
    void SetUp() override
    {
        SettingsFixture::SetUp();
        manager = std::make_unique<QMAppMediaDeviceManager>(settings.get());
        manager->setOutputFrameRate(48000.0);
        manager->setOutputChannelCount(2);
        capture = std::make_unique<QMWavCapture>(manager.get());
        quillmere::QMDialogs::setResponder(&responder);
        folder = velmora_ui_test::testHome().getChildFile("captures");
        folder.deleteRecursively();
        ASSERT_TRUE(folder.createDirectory());
    }
    void TearDown() override
    {
        if (manager != nullptr)
            manager->closeDevices();
        capture.reset();
        manager.reset();
        quillmere::QMDialogs::setResponder(nullptr);
        folder.deleteRecursively();
        SettingsFixture::TearDown();
    }

    // Starts a capture into file through the chooser; true when it runs.
    bool startInto(const juce::File& file)
    {
        responder.thenFile(file);
        // "File already exists", answered Overwrite.
        if (file != juce::File() && file.exists())
            responder.thenButton(0);
        std::atomic<int> answer{-1};
        capture->startCapture([&answer](bool capturing) { answer.store(capturing ? 1 : 0); });
        if (!velmora_ui_test::waitUntil([&] { return answer.load() >= 0; }))
            return false;
        return answer.load() == 1;
    }

    // Hands blocks to the capture as the output thread would.
    void play(SignalSource& source, int channels, int frames)
    {
        capture->setSource(&SignalSource::audioOut, &source);
        std::vector<float> block(static_cast<size_t>(frames) * static_cast<size_t>(channels));
        QMWavCapture::captureAudioOutHandler(capture.get(), block.data(), channels, frames);
    }

    std::unique_ptr<QMAppMediaDeviceManager> manager;
    std::unique_ptr<QMWavCapture> capture;
    velmora_ui_test::ScriptedResponder responder;
    juce::File folder;
};

} // namespace velmora_capture_test
