#include "ui/toolkit/QMSettingsFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/QMTempSibling.h"

namespace quillmere {

namespace QMSettingsFile {

namespace {

int openForReading(const char* path) { return QMFileCalls::openForReading(path); }

ssize_t readSome(int fd, void* buffer, size_t size) { return QMFileCalls::read(fd, buffer, size); }

ssize_t writeSome(int fd, const void* buffer, size_t size) { return QMFileCalls::write(fd, buffer, size); }

int syncFile(int fd) { return QMFileCalls::fsync(fd); }

int renameFile(const char* from, const char* to) { return QMFileCalls::rename(from, to); }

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

Content readFile(const juce::File& file, juce::PropertySet& values, int* error)
{
    values.clear();
    if (error != nullptr)
        *error = 0;
    const auto unreadable = [error](int reason) {
        if (error != nullptr)
            *error = reason;
        return Content::unreadable;
    };
    const std::string path = file.getFullPathName().toStdString();
    if (path.empty())
        return Content::empty;
    const int fd = openForReading(path.c_str());
    if (fd < 0)
        return errno == ENOENT || errno == ENOTDIR ? Content::empty : unreadable(errno);
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return unreadable(errno);
    if (!S_ISREG(info.st_mode) || info.st_size > kMaxFileBytes)
        return Content::damaged;
    // Read to the end, not to the size seen: a file that grew meanwhile is read whole or
    // found too large.
    std::vector<uint8_t> bytes;
    uint8_t buffer[16384];
    for (;;) {
        const ssize_t got = readSome(fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return unreadable(errno);
        }
        if (got == 0)
            break;
        if (bytes.size() + static_cast<size_t>(got) > static_cast<size_t>(kMaxFileBytes))
            return Content::damaged;
        bytes.insert(bytes.end(), buffer, buffer + got);
    }
    return read(bytes.data(), bytes.size(), values);
}

std::vector<uint8_t> toBytes(const juce::StringPairArray& all)
{
    const juce::StringArray& keys = all.getAllKeys();
    const juce::StringArray& texts = all.getAllValues();
    std::vector<uint8_t> plain;
    const auto count = static_cast<uint32_t>(all.size());
    for (int i = 0; i < 4; ++i)
        plain.push_back(static_cast<uint8_t>(count >> (8 * i)));
    const auto appendText = [&plain](const juce::String& text) {
        const char* utf8 = text.toRawUTF8();
        plain.insert(plain.end(), utf8, utf8 + std::strlen(utf8) + 1);
    };
    for (int i = 0; i < all.size(); ++i) {
        appendText(keys[i]);
        appendText(texts[i]);
    }
    uLongf packedSize = compressBound(static_cast<uLong>(plain.size()));
    std::vector<uint8_t> bytes(sizeof kCompressedMark + packedSize);
    std::memcpy(bytes.data(), kCompressedMark, sizeof kCompressedMark);
    if (compress2(bytes.data() + sizeof kCompressedMark, &packedSize, plain.data(), static_cast<uLong>(plain.size()), 9)
        != Z_OK)
        return {};
    bytes.resize(sizeof kCompressedMark + packedSize);
    return bytes;
}

int writeFile(const juce::File& file, const juce::StringPairArray& values)
{
    const std::vector<uint8_t> bytes = toBytes(values);
    if (bytes.empty())
        return ENOMEM;
    if (file.getFullPathName().isEmpty())
        return ENOENT;
    // A settings file kept as a link (a dotfiles folder) stays a link: its target is written.
    std::string targetPath;
    if (const int error = QMTempSibling::resolveTarget(file.getFullPathName().toStdString(), targetPath); error != 0)
        return error;
    const size_t slash = targetPath.find_last_of('/');
    const std::string folderPath = slash == std::string::npos ? std::string(".") : targetPath.substr(0, std::max<size_t>(slash, 1));

    std::string siblingPath;
    int fd = QMTempSibling::createFor(targetPath, siblingPath);
    if (fd < 0)
        return errno;
    const auto fail = [&](int error) {
        if (fd >= 0)
            ::close(fd);
        ::unlink(siblingPath.c_str());
        return error;
    };
    // The replacement keeps the permissions the file had.
    struct stat targetInfo {};
    if (::stat(targetPath.c_str(), &targetInfo) == 0)
        ::fchmod(fd, targetInfo.st_mode & 07777);

    // Every byte, or the write failed: a short write is a full disk too.
    for (size_t done = 0; done < bytes.size();) {
        const ssize_t wrote = writeSome(fd, bytes.data() + done, bytes.size() - done);
        if (wrote < 0) {
            if (errno == EINTR)
                continue;
            return fail(errno);
        }
        if (wrote == 0)
            return fail(ENOSPC);
        done += static_cast<size_t>(wrote);
    }
    // On the disk before the rename: after a power cut the name never points at a file
    // whose blocks were not written.
    if (syncFile(fd) != 0)
        return fail(errno);
    const int closing = fd;
    fd = -1;
    if (::close(closing) != 0)
        return fail(errno);
    if (renameFile(siblingPath.c_str(), targetPath.c_str()) != 0)
        return fail(errno);
    // The rename reaches the disk with its folder. The file is replaced already, so a
    // failure here changes nothing that could be undone.
    const int folder = ::open(folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
    return 0;
}

void setSystemCalls(const SystemCalls& calls) { QMFileCalls::install(calls); }

} // namespace QMSettingsFile

} // namespace quillmere
