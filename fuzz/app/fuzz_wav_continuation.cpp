// The capture's continuation of an existing WAV file, on arbitrary files. Reading never
// changes the file. A file that is taken (and whose channels and rate a device could have)
// is continued by the capture's writer with frames of known samples: the file then grows
// by exactly those frames, its bytes before them stay but for the RIFF and data sizes,
// which are rewritten to the new lengths, it is taken again with its data grown, and when
// JUCE's WAV reader read the file before, it reads the continued one with those frames
// added at the end, sample for sample.
#include <cstdint>
#include <memory>
#include <vector>

#include "FuzzFiles.h"
#include "FuzzSupport.h"
#include "app/standalone/QMWavContinuation.h"

using namespace quillmere;

namespace {

constexpr fuzz::Checks check("fuzz_wav_continuation", "file");
constexpr int kAddedFrames = 37;
// The most channels a capture records.
constexpr int kMaxChannels = 8;

int32_t knownSample(int channel, int frame)
{
    return static_cast<int32_t>(static_cast<uint32_t>((frame * 977 + channel * 4099 + 17) & 0xFFFF) << 16);
}

uint32_t little32(const std::vector<uint8_t>& bytes, size_t at)
{
    return static_cast<uint32_t>(bytes[at]) | static_cast<uint32_t>(bytes[at + 1]) << 8
           | static_cast<uint32_t>(bytes[at + 2]) << 16 | static_cast<uint32_t>(bytes[at + 3]) << 24;
}

// JUCE's reading of the file: its length in frames and, when asked, the last frames.
struct JuceRead {
    bool opened = false;
    bool sameFormat = false; // the channels, rate and 16-bit samples the continuation takes
    int64_t frames = 0;
    std::vector<std::vector<int>> last;
};

JuceRead readByJuce(const juce::File& file, const QMWavContinuation::Existing& found, int lastFrames)
{
    JuceRead read;
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader(wav.createReaderFor(file.createInputStream().release(), true));
    if (reader == nullptr)
        return read;
    read.opened = true;
    const int channels = found.channels;
    read.sameFormat = static_cast<int>(reader->numChannels) == channels && reader->bitsPerSample == 16
                      && !reader->usesFloatingPointData && reader->sampleRate == found.rate;
    if (!read.sameFormat)
        return read;
    read.frames = reader->lengthInSamples;
    if (lastFrames > 0 && read.frames >= lastFrames) {
        read.last.assign(static_cast<size_t>(channels), std::vector<int>(static_cast<size_t>(lastFrames)));
        std::vector<int*> pointers;
        for (auto& channel : read.last)
            pointers.push_back(channel.data());
        if (!reader->read(pointers.data(), channels, read.frames - lastFrames, lastFrames, false))
            read.last.clear();
    }
    return read;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const juce::File file = fuzz::scratchFolder().getChildFile("capture.wav");
    const std::vector<uint8_t> before(data, data + size);
    check(fuzz::writeWhole(file, data, size), "the file could not be written");

    QMWavContinuation::Existing found;
    const juce::String reason = QMWavContinuation::readExisting(file, found);
    check(fuzz::readWhole(file) == before, "reading the file changed it");
    if (reason.isNotEmpty())
        return 0;
    check(found.dataSizeOffset >= 16 && found.dataSizeOffset + 4 + found.dataBytes == static_cast<int64_t>(size),
          "the data taken does not end the file");
    // The capture continues only a file whose channels and rate its device has now.
    if (found.channels < 1 || found.channels > kMaxChannels || !(found.rate >= 1.0))
        return 0;
    const int channels = found.channels;
    const JuceRead old = readByJuce(file, found, 0);
    check(!old.opened || old.sameFormat, "JUCE reads the file as another format than the continuation takes");

    {
        std::unique_ptr<QMWavContinuation::Writer> writer =
            QMWavContinuation::makeWriter(file, found.rate, channels, found, nullptr);
        check(writer != nullptr, "the file could not be opened for writing");
        std::vector<std::vector<int>> samples(static_cast<size_t>(channels), std::vector<int>(kAddedFrames));
        std::vector<const int*> pointers;
        for (int c = 0; c < channels; ++c) {
            for (int i = 0; i < kAddedFrames; ++i)
                samples[static_cast<size_t>(c)][static_cast<size_t>(i)] = knownSample(c, i);
            pointers.push_back(samples[static_cast<size_t>(c)].data());
        }
        check(writer->write(pointers.data(), kAddedFrames), "the frames could not be written");
        check(writer->getError() == 0, "the writer failed");
    }

    const std::vector<uint8_t> after = fuzz::readWhole(file);
    const size_t added = static_cast<size_t>(kAddedFrames) * static_cast<size_t>(channels) * 2;
    check(after.size() == size + added, "the file did not grow by the frames");
    const auto dataField = static_cast<size_t>(found.dataSizeOffset);
    for (size_t i = 0; i < size; ++i)
        if (!(i >= 4 && i < 8) && !(i >= dataField && i < dataField + 4))
            check(after[i] == before[i], "a byte before the new frames changed");
    check(little32(after, 4) == after.size() - 8, "the RIFF size is not the file's");
    check(little32(after, dataField) == static_cast<uint64_t>(found.dataBytes) + added, "the data size is not the data's");
    for (int i = 0; i < kAddedFrames; ++i)
        for (int c = 0; c < channels; ++c) {
            const size_t at = size + (static_cast<size_t>(i) * static_cast<size_t>(channels) + static_cast<size_t>(c)) * 2;
            const auto sample = static_cast<uint16_t>(after[at] | after[at + 1] << 8);
            check(sample == static_cast<uint16_t>(static_cast<uint32_t>(knownSample(c, i)) >> 16),
                  "a new frame holds other samples");
        }

    QMWavContinuation::Existing again;
    check(QMWavContinuation::readExisting(file, again).isEmpty(), "a continued file cannot be continued");
    check(again.channels == found.channels && again.rate == found.rate && again.dataSizeOffset == found.dataSizeOffset
              && again.dataBytes == found.dataBytes + static_cast<int64_t>(added),
          "a continued file reads as another");

    if (old.opened) {
        const JuceRead now = readByJuce(file, again, kAddedFrames);
        check(now.opened && now.sameFormat && now.frames == old.frames + kAddedFrames, "JUCE reads the continued file to another length");
        check(!now.last.empty(), "JUCE cannot read the new frames");
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < kAddedFrames; ++i)
                check(now.last[static_cast<size_t>(c)][static_cast<size_t>(i)] == knownSample(c, i),
                      "JUCE reads other samples in the new frames");
    }
    return 0;
}
