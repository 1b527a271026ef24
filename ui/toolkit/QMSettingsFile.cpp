#include "ui/toolkit/QMSettingsFile.h"

#include <zlib.h>

#include <cstring>
#include <vector>

namespace quillmere {

namespace QMSettingsFile {

namespace {

// JUCE's marks: the four bytes of a 32-bit little-endian number.
const uint8_t kCompressedMark[4] = {'C', 'P', 'R', 'P'};
const uint8_t kPlainMark[4] = {'P', 'R', 'O', 'P'};

// The count and the pairs, to the last byte.
bool readValues(const uint8_t* bytes, size_t size, juce::PropertySet& values)
{
    if (size < 4)
        return false;
    const int32_t count = static_cast<int32_t>(static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8
                                               | static_cast<uint32_t>(bytes[2]) << 16
                                               | static_cast<uint32_t>(bytes[3]) << 24);
    if (count < 0)
        return false;
    size_t at = 4;
    const auto nextText = [&](juce::String& text) {
        const auto* end = static_cast<const uint8_t*>(std::memchr(bytes + at, 0, size - at));
        if (end == nullptr)
            return false;
        const auto length = static_cast<size_t>(end - (bytes + at));
        const auto* start = reinterpret_cast<const char*>(bytes + at);
        // JUCE writes its texts as UTF-8; other bytes here are damage.
        if (!juce::CharPointer_UTF8::isValidString(start, static_cast<int>(length)))
            return false;
        text = juce::String::fromUTF8(start, static_cast<int>(length));
        at += length + 1;
        return true;
    };
    for (int32_t i = 0; i < count; ++i) {
        juce::String key, value;
        if (at >= size || !nextText(key) || at >= size || !nextText(value) || key.isEmpty())
            return false;
        values.getAllProperties().set(key, value);
    }
    return at == size;
}

// The whole zlib stream, which must end the file: a stream cut short, a changed byte (the
// stream's checksum) or bytes behind it are damage.
bool inflateAll(const uint8_t* bytes, size_t size, std::vector<uint8_t>& out)
{
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK)
        return false;
    stream.next_in = const_cast<Bytef*>(bytes);
    stream.avail_in = static_cast<uInt>(size);
    uint8_t buffer[16384];
    int status = Z_OK;
    bool fits = true;
    for (;;) {
        stream.next_out = buffer;
        stream.avail_out = sizeof buffer;
        status = inflate(&stream, Z_NO_FLUSH);
        if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR)
            break; // damaged data, a dictionary asked for, no memory
        const size_t produced = sizeof buffer - stream.avail_out;
        if (out.size() + produced > static_cast<size_t>(kMaxValueBytes)) {
            fits = false;
            break;
        }
        out.insert(out.end(), buffer, buffer + produced);
        // Nothing more to come out of what is left: the stream was cut short.
        if (status == Z_STREAM_END || (produced == 0 && (status == Z_BUF_ERROR || stream.avail_in == 0)))
            break;
    }
    const bool ended = status == Z_STREAM_END && stream.avail_in == 0;
    inflateEnd(&stream);
    return fits && ended;
}

} // namespace

Content read(const void* data, size_t size, juce::PropertySet& values)
{
    values.clear();
    if (size == 0)
        return Content::empty;
    if (static_cast<uint64_t>(size) > static_cast<uint64_t>(kMaxFileBytes))
        return Content::damaged;
    const auto* bytes = static_cast<const uint8_t*>(data);
    bool read = false;
    if (size >= 4 && std::memcmp(bytes, kCompressedMark, 4) == 0) {
        std::vector<uint8_t> inflated;
        read = inflateAll(bytes + 4, size - 4, inflated) && readValues(inflated.data(), inflated.size(), values);
    } else if (size >= 4 && std::memcmp(bytes, kPlainMark, 4) == 0) {
        read = readValues(bytes + 4, size - 4, values);
    }
    if (!read) {
        values.clear();
        return Content::damaged;
    }
    return Content::whole;
}

Content readFile(const juce::File& file, juce::PropertySet& values)
{
    values.clear();
    if (!file.exists())
        return Content::empty;
    if (file.isDirectory() || file.getSize() > kMaxFileBytes)
        return Content::damaged;
    juce::MemoryBlock bytes;
    if (!file.loadFileAsData(bytes))
        return Content::damaged;
    return read(bytes.getData(), bytes.getSize(), values);
}

} // namespace QMSettingsFile

} // namespace quillmere
