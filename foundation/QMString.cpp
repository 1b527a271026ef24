#include "foundation/QMString.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <limits>
#include <stdexcept>

#include "foundation/QMRiffPacker.h"

namespace quillmere {

namespace {

// Longest text a string can hold: its size plus the terminating zero plus the one spare
// byte that reserve(size + 1) asks for must all stay countable in an int32.
constexpr int64_t kMaxTextSize = std::numeric_limits<int32_t>::max() - 2;

// Appending grows by at least this much, so byte-by-byte building reallocates rarely.
constexpr int64_t kMinAppendGrowth = 256;

constexpr int32_t kTextChunkId = qmFourCC("str ");

void checkTextSize(int64_t size)
{
    if (size > kMaxTextSize)
        throw std::length_error("QMString: text too long");
}

bool isUpperLetter(unsigned char b)
{
    return b >= 'A' && b <= 'Z';
}

} // namespace

int32_t textLength(const char* text)
{
    if (text == nullptr)
        return -1;
    const size_t length = std::strlen(text);
    if (length > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
        throw std::length_error("QMString: text too long");
    return static_cast<int32_t>(length);
}

void copyText(char* destination, const char* source)
{
    if (destination == nullptr || source == nullptr)
        return;
    std::strcpy(destination, source);
}

QMString::QMString(const char* text)
{
    assign(text);
}

QMString::QMString(const void* bytes, int32_t count)
{
    setBytes(bytes, count);
}

QMString::QMString(const QMString& other)
{
    assign(other.buffer);
}

QMString::QMString(QMString&& other) noexcept
    : buffer(other.buffer), capacity(other.capacity), size(other.size)
{
    other.buffer = nullptr;
    other.capacity = 0;
    other.size = 0;
}

QMString::QMString(int32_t initialCapacity)
{
    if (initialCapacity <= 0)
        return;
    // One byte more than the capacity, like every buffer reserve makes, so that the
    // storage is always capacity + 1 bytes.
    buffer = new char[static_cast<size_t>(initialCapacity) + 1];
    buffer[0] = 0;
    capacity = initialCapacity;
}

QMString::QMString(const QMSmartPtr<QMRiffPacker>& chunk)
{
    unpackFromRiff(chunk);
}

QMString::QMString(QMTimeStamp)
{
    static const char* const kWeekdays[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    // The reentrant conversion: the plain one shares a static buffer between threads.
#if defined(_WIN32)
    const bool converted = localtime_s(&local, &now) == 0;
#else
    const bool converted = localtime_r(&now, &local) != nullptr;
#endif
    if (!converted || local.tm_wday < 0 || local.tm_wday > 6 || local.tm_mon < 0 || local.tm_mon > 11)
        return;
    // Formatted here rather than by the C library's asctime, which shares a static buffer
    // and whose result is undefined for some years; the names are those of the C locale.
    char text[64];
    std::snprintf(text, sizeof text, "%s %s%3d %.2d:%.2d:%.2d %d\n", kWeekdays[local.tm_wday],
                  kMonths[local.tm_mon], local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                  1900 + local.tm_year);
    assign(text);
}

QMString::~QMString()
{
    delete[] buffer;
}

QMSmartPtr<QMString> QMString::copyShared() const
{
    return QMSmartPtr<QMString>(clone());
}

QMString* QMString::clone() const
{
    return new QMString(*this);
}

QMSmartPtr<QMRiffPacker> QMString::packToRiff(int32_t chunkId) const
{
    QMSmartPtr<QMRiffPacker> chunk(new QMRiffPacker(chunkId));
    if (size > 0)
        chunk->addChild(QMSmartPtr<QMRiffPacker>(new QMRiffPacker(kTextChunkId, buffer, size)));
    return chunk;
}

void QMString::unpackFromRiff(const QMSmartPtr<QMRiffPacker>& chunk)
{
    QMSmartPtr<QMRiffPacker> text;
    if (chunk)
        text = chunk->findChild(kTextChunkId, 0);
    if (!text) {
        setBytes(nullptr, 0);
        return;
    }
    // getData is null whenever the size is not positive, and setBytes then empties.
    setBytes(text->getData(), text->getDataSize());
}

bool QMString::copyTo(void* destination) const
{
    if (destination == nullptr || buffer == nullptr)
        return false;
    copyText(static_cast<char*>(destination), buffer);
    return true;
}

int32_t QMString::toInt() const
{
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(toInt64())));
}

int64_t QMString::toInt64() const
{
    if (buffer == nullptr)
        return 0;
    const char* p = buffer;
    while (*p == ' ' || *p == '\t')
        ++p;
    const bool negative = *p == '-';
    if (negative)
        ++p;
    if (*p == 0)
        return 0;
    // Unsigned so that an out-of-range number wraps instead of overflowing a signed type.
    uint64_t value = 0;
    for (; *p != 0; ++p) {
        if (*p < '0' || *p > '9')
            return 0;
        value = value * 10u + static_cast<uint64_t>(*p - '0');
    }
    if (negative)
        value = 0u - value;
    return static_cast<int64_t>(value);
}

double QMString::toDouble() const
{
    if (buffer == nullptr)
        return 0.0;
    return std::atof(buffer);
}

char QMString::charAt(int32_t position) const
{
    if (position < 0 || position >= size)
        return 0;
    return buffer[position];
}

QMString QMString::substring(int32_t start, int32_t count) const
{
    if (start < 0 || count < 0 || static_cast<int64_t>(start) + count > size)
        return QMString();
    return QMString(buffer + start, count);
}

QMString QMString::toPrintable() const
{
    QMString result;
    for (int32_t i = 0; i < size; ++i) {
        const unsigned char b = static_cast<unsigned char>(buffer[i]);
        if (b == '\n' || (b >= 32 && b <= 126))
            result.appendBytes(&b, 1);
    }
    return result;
}

QMString& QMString::operator=(const QMString& other)
{
    assignString(other);
    return *this;
}

QMString& QMString::operator=(QMString&& other) noexcept
{
    if (this != &other) {
        delete[] buffer;
        buffer = other.buffer;
        capacity = other.capacity;
        size = other.size;
        other.buffer = nullptr;
        other.capacity = 0;
        other.size = 0;
    }
    return *this;
}

bool QMString::lessThan(const QMString& other) const
{
    const int32_t common = std::min(size, other.size);
    for (int32_t i = 0; i < common; ++i) {
        const signed char a = static_cast<signed char>(buffer[i]);
        const signed char b = static_cast<signed char>(other.buffer[i]);
        if (a != b)
            return a < b;
    }
    return size < other.size;
}

bool QMString::notLessThan(const QMString& other) const
{
    return !lessThan(other);
}

bool QMString::equalsText(const char* text) const
{
    // A string made from a null text has no buffer and so never compares equal; a
    // non-null text compares as its own C text, without building the temporary string.
    if (buffer == nullptr || text == nullptr)
        return false;
    return std::strcmp(buffer, text) == 0;
}

bool QMString::equals(const QMSmartPtr<QMString>& other) const
{
    if (buffer == nullptr || !other || other->buffer == nullptr)
        return false;
    return std::strcmp(buffer, other->buffer) == 0;
}

bool QMString::matchesAt(const char* text, int32_t position) const
{
    if (text == nullptr || buffer == nullptr || position < 0)
        return false;
    const int32_t count = textLength(text);
    if (static_cast<int64_t>(position) + count > size)
        return false;
    return std::memcmp(buffer + position, text, static_cast<size_t>(count)) == 0;
}

int32_t QMString::indexOfChar(char c, int32_t from) const
{
    for (int32_t p = std::max(from, 0); p < size; ++p)
        if (buffer[p] == c)
            return p;
    return -1;
}

void QMString::appendBytes(const void* bytes, int32_t count)
{
    if (bytes == nullptr || count < 0)
        return;
    if (pointsIntoBuffer(bytes)) {
        // Growing would free the bytes before they are copied.
        const QMString copy(bytes, count);
        appendBytes(copy.buffer == nullptr ? "" : copy.buffer, count);
        return;
    }
    const int64_t needed = static_cast<int64_t>(size) + count + 1;
    checkTextSize(needed - 1);
    if (needed > capacity)
        reserve(static_cast<int32_t>(std::min(size + std::max<int64_t>(count + int64_t{1}, kMinAppendGrowth),
                                              kMaxTextSize)));
    if (count > 0)
        std::memcpy(buffer + size, bytes, static_cast<size_t>(count));
    size += count;
    buffer[size] = 0;
}

void QMString::appendString(const QMSmartPtr<QMString>& other)
{
    if (other)
        append(other->buffer);
}

void QMString::append(const char* text)
{
    if (text == nullptr)
        return;
    if (pointsIntoBuffer(text)) {
        // Growing would free the text before it is copied.
        const QMString copy(text);
        append(copy.buffer);
        return;
    }
    const int32_t count = textLength(text);
    const int64_t needed = static_cast<int64_t>(size) + count + 1;
    checkTextSize(needed - 1);
    if (needed > capacity)
        reserve(static_cast<int32_t>(std::min(size + std::max<int64_t>(count + int64_t{1}, kMinAppendGrowth),
                                              kMaxTextSize)));
    std::memcpy(buffer + size, text, static_cast<size_t>(count) + 1);
    size += count;
}

void QMString::truncate(int32_t n)
{
    if (n < 0)
        n = 0;
    if (n >= size)
        return;
    size = n;
    buffer[n] = 0;
}

void QMString::assignString(const QMString& other)
{
    assign(other.buffer);
}

void QMString::setBytes(const void* bytes, int32_t count)
{
    if (bytes == nullptr || count <= 0) {
        size = 0;
        if (buffer != nullptr)
            buffer[0] = 0;
        return;
    }
    if (pointsIntoBuffer(bytes)) {
        // Reallocating would free the source first; a copy keeps it alive.
        QMString copy(bytes, count);
        *this = std::move(copy);
        return;
    }
    checkTextSize(count);
    reserve(count + 1);
    std::memcpy(buffer, bytes, static_cast<size_t>(count));
    buffer[count] = 0;
    size = count;
}

void QMString::assign(const char* text)
{
    if (text == nullptr) {
        setBytes(nullptr, 0);
        return;
    }
    if (pointsIntoBuffer(text)) {
        // The text is part of this string (assignment to itself included): reallocating
        // would free it before it is copied.
        QMString copy(text);
        *this = std::move(copy);
        return;
    }
    const int32_t count = textLength(text);
    checkTextSize(count);
    // Reserve while size still describes the old text, so reserve copies only bytes that exist.
    reserve(count + 1);
    std::memcpy(buffer, text, static_cast<size_t>(count) + 1);
    size = count;
}

void QMString::reserve(int32_t n)
{
    if (n < 0 || static_cast<int64_t>(capacity) >= static_cast<int64_t>(n) + 1)
        return;
    char* grown = new char[static_cast<size_t>(n) + 1];
    // capacity < n + 1 and size <= capacity, so the old text with its zero always fits.
    if (buffer != nullptr && size > 0)
        std::memcpy(grown, buffer, static_cast<size_t>(size) + 1);
    else
        grown[0] = 0;
    delete[] buffer;
    buffer = grown;
    capacity = n;
}

QMString QMString::toLowerCase() const
{
    QMString result;
    for (int32_t i = 0; i < size; ++i) {
        unsigned char b = static_cast<unsigned char>(buffer[i]);
        if (isUpperLetter(b))
            b = static_cast<unsigned char>(b + ('a' - 'A'));
        result.appendBytes(&b, 1);
    }
    return result;
}

int32_t QMString::indexOfIgnoreCase(const QMString& pattern) const
{
    const QMString lowered = pattern.toLowerCase();
    const int32_t count = lowered.size;
    if (count == 0)
        return 0;
    for (int64_t p = 0; p + count <= size; ++p) {
        bool matched = true;
        for (int32_t i = 0; i < count && matched; ++i) {
            const unsigned char b = static_cast<unsigned char>(buffer[p + i]);
            const unsigned char q = static_cast<unsigned char>(lowered.buffer[i]);
            // Only letters fold: '@' must not match '`', nor '[' match '{'.
            matched = b == q || (isUpperLetter(b) && b + ('a' - 'A') == q);
        }
        if (matched)
            return static_cast<int32_t>(p);
    }
    return -1;
}

bool QMString::pointsIntoBuffer(const void* pointer) const
{
    if (buffer == nullptr || pointer == nullptr)
        return false;
    const char* p = static_cast<const char*>(pointer);
    // std::less gives a total order even for pointers into unrelated objects.
    const std::less<const char*> before{};
    return !before(p, buffer) && before(p, buffer + capacity + 1);
}

} // namespace quillmere
