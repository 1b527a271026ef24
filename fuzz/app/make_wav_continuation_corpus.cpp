// Writes the seed corpus of fuzz_wav_continuation: capture files as the capture writes
// them (JUCE's WAV writer, 16-bit, the device's rate and channels, no metadata) at several
// rates, channel counts and lengths, and files the capture continued.
//
// Usage: make_wav_continuation_corpus <corpus folder>   (the repository's fuzz/corpus)
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "FuzzFiles.h"
#include "app/standalone/QMWavContinuation.h"

using namespace quillmere;

namespace {

void require(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "make_wav_continuation_corpus: %s\n", what);
        std::exit(1);
    }
}

// frames frames of a ramp in each channel, as the capture hands them over (32-bit).
void writeFrames(juce::AudioFormatWriter& writer, int channels, int frames)
{
    std::vector<std::vector<int>> samples(static_cast<size_t>(channels), std::vector<int>(static_cast<size_t>(frames)));
    std::vector<const int*> pointers;
    for (int c = 0; c < channels; ++c) {
        for (int i = 0; i < frames; ++i)
            samples[static_cast<size_t>(c)][static_cast<size_t>(i)] = (i * 613 + c * 7919) << 16;
        pointers.push_back(samples[static_cast<size_t>(c)].data());
    }
    require(writer.write(pointers.data(), frames), "a write");
}

void newCapture(const juce::File& file, double rate, int channels, int frames)
{
    file.deleteFile();
    std::unique_ptr<juce::FileOutputStream> stream = file.createOutputStream();
    require(stream != nullptr, "a stream");
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer(wav.createWriterFor(
        stream.get(), rate, static_cast<unsigned int>(channels), QMWavContinuation::kBitsPerSample, {}, 0));
    require(writer != nullptr, "a writer");
    stream.release();
    if (frames > 0)
        writeFrames(*writer, channels, frames);
}

void continueCapture(const juce::File& file, int frames)
{
    QMWavContinuation::Existing existing;
    require(QMWavContinuation::readExisting(file, existing).isEmpty(), "a capture that cannot be continued");
    std::unique_ptr<QMWavContinuation::Writer> writer =
        QMWavContinuation::makeWriter(file, existing.rate, existing.channels, existing, nullptr);
    require(writer != nullptr, "a continuation");
    writeFrames(*writer, existing.channels, frames);
    require(writer->flush(), "the frames in the file");
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_wav_continuation_corpus <corpus folder>\n");
        return 2;
    }
    const juce::File corpus =
        juce::File::getCurrentWorkingDirectory().getChildFile(argv[1]).getChildFile("wav_continuation");
    require(corpus.createDirectory().wasOk(), "no corpus folder");

    struct Seed {
        const char* name;
        double rate;
        int channels;
        int frames;
        int continued; // frames added by a continuation, 0 for none
    };
    const Seed seeds[] = {
        {"stereo_48000.wav", 48000.0, 2, 40, 0},
        {"mono_44100.wav", 44100.0, 1, 33, 0},
        {"eight_channels_96000.wav", 96000.0, 8, 5, 0},
        {"header_only.wav", 48000.0, 2, 0, 0},
        {"stereo_continued.wav", 48000.0, 2, 20, 17},
        {"six_channels_continued.wav", 22050.0, 6, 3, 4},
    };
    for (const Seed& seed : seeds) {
        const juce::File file = corpus.getChildFile(seed.name);
        newCapture(file, seed.rate, seed.channels, seed.frames);
        if (seed.continued > 0)
            continueCapture(file, seed.continued);
    }
    return 0;
}
