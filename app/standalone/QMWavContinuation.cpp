#include "app/standalone/QMWavContinuation.h"

#include <cstring>
#include <vector>

namespace quillmere {

namespace QMWavContinuation {

namespace {

constexpr int32_t kWaveFormatPcm = 1;
constexpr int32_t kWaveFormatExtensible = 0xFFFE;

uint32_t readLittle32(const uint8_t* bytes)
{
    return static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8)
         | (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
}

uint16_t readLittle16(const uint8_t* bytes)
{
    return static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
}

// Continues the data chunk of an existing file: samples go behind the old ones, and the
// RIFF and data sizes are rewritten whenever the file is flushed and at the end. The
// stream stands at the file's end when it is handed over.
class ContinuationWriter : public juce::AudioFormatWriter {
public:
    ContinuationWriter(juce::OutputStream* stream, double rate, int channels, const Existing& existing)
        : juce::AudioFormatWriter(stream, "WAV file", rate, static_cast<unsigned int>(channels),
                                  static_cast<unsigned int>(kBitsPerSample)),
          dataSizeOffset(existing.dataSizeOffset), dataBytes(existing.dataBytes)
    {
    }

    ~ContinuationWriter() override { writeSizes(); }

    bool write(const int** channels, int frames) override
    {
        if (failed || frames <= 0)
            return !failed;
        const size_t bytes = numChannels * static_cast<size_t>(frames) * 2;
        // The sizes are 32-bit fields: what would not fit is refused.
        if (static_cast<uint64_t>(dataBytes) + bytes + static_cast<uint64_t>(dataSizeOffset) + 4 > 0xFFFFFFFFull) {
            failed = true;
            return false;
        }
        if (scratch.size() < bytes)
            scratch.resize(bytes);
        uint8_t* out = scratch.data();
        for (int i = 0; i < frames; ++i) {
            for (unsigned int c = 0; c < numChannels; ++c) {
                const int value = channels[c] != nullptr ? channels[c][i] : 0;
                const auto sample = static_cast<uint16_t>(static_cast<int16_t>(value >> 16));
                *out++ = static_cast<uint8_t>(sample & 0xFF);
                *out++ = static_cast<uint8_t>(sample >> 8);
            }
        }
        if (!output->write(scratch.data(), bytes)) {
            failed = true;
            writeSizes();
            return false;
        }
        dataBytes += static_cast<int64_t>(bytes);
        return true;
    }

    bool flush() override
    {
        const int64_t end = output->getPosition();
        writeSizes();
        return output->setPosition(end);
    }

private:
    void writeSizes()
    {
        const int64_t end = dataSizeOffset + 4 + dataBytes;
        if (!output->setPosition(4))
            return;
        output->writeInt(static_cast<int>(static_cast<uint32_t>(end - 8)));
        if (!output->setPosition(dataSizeOffset))
            return;
        output->writeInt(static_cast<int>(static_cast<uint32_t>(dataBytes)));
        output->setPosition(end);
        output->flush();
    }

    int64_t dataSizeOffset;
    int64_t dataBytes;
    bool failed = false;
    std::vector<uint8_t> scratch;
};

} // namespace

juce::String readExisting(const juce::File& file, Existing& found)
{
    juce::FileInputStream in(file);
    if (in.failedToOpen())
        return "it cannot be read";
    const int64_t length = in.getTotalLength();
    uint8_t head[12];
    if (length < 12 || in.read(head, 12) != 12)
        return "it is not a WAV file";
    if (std::memcmp(head, "RF64", 4) == 0)
        return "it has grown beyond 4 GB";
    if (std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WAVE", 4) != 0)
        return "it is not a WAV file";
    bool haveFormat = false;
    int64_t at = 12;
    while (at + 8 <= length) {
        uint8_t chunk[8];
        if (!in.setPosition(at) || in.read(chunk, 8) != 8)
            return "it is damaged";
        const int64_t size = readLittle32(chunk + 4);
        const int64_t body = at + 8;
        if (body + size > length)
            return "it is damaged";
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            uint8_t format[40] = {};
            if (size < 16 || in.read(format, static_cast<int>(juce::jmin<int64_t>(size, 40))) < 16)
                return "it is damaged";
            int tag = readLittle16(format);
            if (tag == kWaveFormatExtensible && size >= 40)
                tag = readLittle16(format + 24); // the sub-format's first two bytes
            const int bits = readLittle16(format + 14);
            if (tag != kWaveFormatPcm || bits != kBitsPerSample)
                return "it does not hold 16-bit samples";
            found.channels = readLittle16(format + 2);
            found.rate = static_cast<double>(readLittle32(format + 4));
            // New frames are written channels x 2 bytes wide: a file whose frames are
            // another width would be continued out of step.
            if (found.channels < 1 || readLittle16(format + 12) != found.channels * 2)
                return "it is damaged";
            haveFormat = true;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            if (!haveFormat)
                return "it is damaged";
            // Only data that runs to the end of the file can grow without moving anything.
            if (body + size != length)
                return "its sound data does not end the file";
            // A part of a frame at the end: new frames behind it would be out of step.
            if (size % (found.channels * 2) != 0)
                return "it is damaged";
            // The writer keeps the RIFF size at the file's length; another size is a file
            // cut short or changed, which players read to another length than its data.
            if (readLittle32(head + 4) != static_cast<uint64_t>(length - 8))
                return "it is damaged";
            found.dataSizeOffset = at + 4;
            found.dataBytes = size;
            return {};
        }
        at = body + size + (size & 1);
    }
    return "it holds no sound data";
}

std::unique_ptr<juce::AudioFormatWriter> makeWriter(std::unique_ptr<juce::FileOutputStream> stream, double rate,
                                                    int channels, const Existing& existing)
{
    return std::make_unique<ContinuationWriter>(stream.release(), rate, channels, existing);
}

} // namespace QMWavContinuation

} // namespace quillmere
