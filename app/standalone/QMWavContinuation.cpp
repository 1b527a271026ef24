#include "app/standalone/QMWavContinuation.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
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

// Writes the whole range at offset, again after a short write, until the system refuses;
// the bytes that reached the file are counted in *done.
bool writeAt(int fd, const uint8_t* bytes, size_t size, int64_t offset, size_t* done, int* errorNumber)
{
    *done = 0;
    while (*done < size) {
        const ssize_t n = ::pwrite(fd, bytes + *done, size - *done, static_cast<off_t>(offset) + static_cast<off_t>(*done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A regular file that takes nothing without an error has no room left.
            *errorNumber = n < 0 ? errno : ENOSPC;
            return false;
        }
        *done += static_cast<size_t>(n);
    }
    return true;
}

void putLittle32(uint8_t* bytes, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[i] = static_cast<uint8_t>((value >> (8 * i)) & 0xFF);
}

// Frames gathered before they are handed to the file: about 40 ms of stereo at 48 kHz, so
// a disk that fills is heard of at once and the system is not called for every chunk.
constexpr size_t kPushBytes = 8192;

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

juce::String writeNewHeader(const juce::File& file, double rate, int channels)
{
    // JUCE's writer makes the header; with no samples it is all it writes, here into memory
    // (the writer owns and deletes the stream, the block stays).
    juce::MemoryBlock header;
    {
        juce::WavAudioFormat wav;
        auto stream = std::make_unique<juce::MemoryOutputStream>(header, false);
        std::unique_ptr<juce::AudioFormatWriter> writer(
            wav.createWriterFor(stream.get(), rate, static_cast<unsigned int>(channels), kBitsPerSample, {}, 0));
        if (writer == nullptr)
            return "no WAV header for " + juce::String(channels) + " channels at " + juce::String(rate, 0) + " Hz";
        stream.release(); // the writer's now
    }
    const int fd = ::open(file.getFullPathName().toRawUTF8(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return std::strerror(errno);
    size_t done = 0;
    int errorNumber = 0;
    bool written = writeAt(fd, static_cast<const uint8_t*>(header.getData()), header.getSize(), 0, &done, &errorNumber);
    if (written && ::fsync(fd) != 0) {
        errorNumber = errno;
        written = false;
    }
    // A header cut short is no file to continue: the file is left empty again (cutting a
    // file short needs no room).
    if (!written) {
        [[maybe_unused]] const int cut = ::ftruncate(fd, 0);
    }
    ::close(fd);
    return written ? juce::String() : juce::String(std::strerror(errorNumber));
}

Writer::Writer(int fileDescriptor, double rate, int channels, const Existing& existing)
    : juce::AudioFormatWriter(nullptr, "WAV file", rate, static_cast<unsigned int>(channels),
                              static_cast<unsigned int>(kBitsPerSample)),
      fd(fileDescriptor), dataSizeOffset(existing.dataSizeOffset), dataBytes(existing.dataBytes)
{
    pending.reserve(kPushBytes + 4096);
}

Writer::~Writer()
{
    push();
    writeSizes();
    [[maybe_unused]] const int synced = ::fsync(fd);
    ::close(fd);
}

bool Writer::failWith(int errorNumber)
{
    if (error == 0)
        error = errorNumber != 0 ? errorNumber : EIO;
    return false;
}

bool Writer::write(const int** channels, int frames)
{
    if (error != 0 || frames <= 0)
        return error == 0;
    const size_t bytes = numChannels * static_cast<size_t>(frames) * 2;
    // The sizes are 32-bit fields: what would not fit is refused.
    if (static_cast<uint64_t>(dataBytes) + pending.size() + bytes + static_cast<uint64_t>(dataSizeOffset) + 4
        > 0xFFFFFFFFull) {
        push();
        return failWith(EFBIG);
    }
    const size_t at = pending.size();
    pending.resize(at + bytes);
    uint8_t* out = pending.data() + at;
    for (int i = 0; i < frames; ++i) {
        for (unsigned int c = 0; c < numChannels; ++c) {
            const int value = channels[c] != nullptr ? channels[c][i] : 0;
            const auto sample = static_cast<uint16_t>(static_cast<int16_t>(value >> 16));
            *out++ = static_cast<uint8_t>(sample & 0xFF);
            *out++ = static_cast<uint8_t>(sample >> 8);
        }
    }
    return pending.size() < kPushBytes || push();
}

bool Writer::push()
{
    if (pending.empty() || error != 0) {
        pending.clear();
        return error == 0;
    }
    const int64_t end = dataSizeOffset + 4 + dataBytes;
    size_t done = 0;
    int errorNumber = 0;
    const bool written = writeAt(fd, pending.data(), pending.size(), end, &done, &errorNumber);
    pending.clear();
    if (written) {
        dataBytes += static_cast<int64_t>(done);
        return true;
    }
    // The whole frames that reached the file stay, and the sizes say so; a part of a frame
    // behind them goes (cutting a file short needs no room).
    const size_t frameBytes = numChannels * 2;
    const size_t kept = done - done % frameBytes;
    dataBytes += static_cast<int64_t>(kept);
    failWith(errorNumber);
    if (kept != done && ::ftruncate(fd, static_cast<off_t>(end + static_cast<int64_t>(kept))) != 0)
        dataBytes += static_cast<int64_t>(done - kept); // left in the file: the sizes count it, as players will
    writeSizes();
    return false;
}

bool Writer::writeSizes()
{
    const int64_t end = dataSizeOffset + 4 + dataBytes;
    uint8_t riffSize[4];
    uint8_t dataSize[4];
    putLittle32(riffSize, static_cast<uint32_t>(end - 8));
    putLittle32(dataSize, static_cast<uint32_t>(dataBytes));
    size_t done = 0;
    int errorNumber = 0;
    // The sizes lie in blocks the file has already: a full disk does not refuse them.
    if (!writeAt(fd, riffSize, 4, 4, &done, &errorNumber) || !writeAt(fd, dataSize, 4, dataSizeOffset, &done, &errorNumber))
        return failWith(errorNumber);
    return true;
}

bool Writer::flush()
{
    const bool pushed = push();
    const bool sized = writeSizes();
    if (::fsync(fd) != 0)
        return failWith(errno);
    return pushed && sized && error == 0;
}

std::unique_ptr<Writer> makeWriter(const juce::File& file, double rate, int channels, const Existing& existing,
                                   int* errorNumber)
{
    const int fd = ::open(file.getFullPathName().toRawUTF8(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errorNumber != nullptr)
            *errorNumber = errno;
        return nullptr;
    }
    return std::unique_ptr<Writer>(new Writer(fd, rate, channels, existing));
}

} // namespace QMWavContinuation

} // namespace quillmere
