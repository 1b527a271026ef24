#pragma once
// The system's own byte string: 8-bit text with a terminating zero byte, used for names,
// XML text, metadata fields, exception messages and string map keys.
// Not thread-safe: one thread uses a string at a time; strings shared between threads are
// shared read-only through QMSmartPtr<QMString>. Every mutating operation may allocate,
// so none of them belongs on the audio thread.

#include <cstdint>

#include "foundation/QMSmartPtr.h"

namespace quillmere {

class QMRiffPacker;

// Length of a C string, or -1 for null. A text longer than an int32 can count throws
// std::length_error.
int32_t textLength(const char* text);

// Copies source with its terminating zero into destination; nothing when either is null.
void copyText(char* destination, const char* source);

// Tag that selects the time-stamp constructor: QMString stamp{QMTimeStamp{}}.
struct QMTimeStamp {};

class QMString {
public:
    // Empty, without a buffer.
    QMString() noexcept = default;
    // The text of a C string; null gives an empty string without a buffer.
    QMString(const char* text);
    // count raw bytes, zeros included (see setBytes).
    QMString(const void* bytes, int32_t count);
    // Takes the other's C text (the part before its first zero byte).
    QMString(const QMString& other);
    // Takes the other's whole buffer; the other is left empty without a buffer.
    QMString(QMString&& other) noexcept;
    // An empty text in a buffer of n bytes; no buffer when n <= 0.
    explicit QMString(int32_t initialCapacity);
    // The text stored in the chunk's "str " child (see unpackFromRiff).
    explicit QMString(const QMSmartPtr<QMRiffPacker>& chunk);
    // The local time as "Www Mmm dd hh:mm:ss yyyy" followed by a newline.
    explicit QMString(QMTimeStamp);

    virtual ~QMString();
    virtual const char* getClassName() const { return "QMString"; }
    virtual QMSmartPtr<QMString> copyShared() const;
    // A new string with the same text, owned by the caller.
    virtual QMString* clone() const;
    // A chunk with chunkId and no data; a non-empty text goes into one child "str " holding
    // the text bytes without the terminating zero.
    virtual QMSmartPtr<QMRiffPacker> packToRiff(int32_t chunkId) const;
    // The text becomes the data of the chunk's first "str " child, or empty when there is none.
    virtual void unpackFromRiff(const QMSmartPtr<QMRiffPacker>& chunk);
    // Copies the C text with its zero to destination; false when nothing was copied.
    virtual bool copyTo(void* destination) const;
    virtual const char* getChars() const { return buffer; }
    // The low 32 bits of toInt64.
    virtual int32_t toInt() const;
    // Strict decimal: leading blanks and tabs, an optional '-', then nothing but digits up to
    // the end of the text. Anything else gives 0.
    virtual int64_t toInt64() const;
    virtual double toDouble() const;
    // The byte at position; 0 for a position outside the text.
    virtual char charAt(int32_t position) const;
    // The count bytes from start; empty unless the whole range lies within the text.
    virtual QMString substring(int32_t start, int32_t count) const;
    // Only newlines and the bytes 32 to 126 survive.
    virtual QMString toPrintable() const;
    virtual QMString& operator=(const QMString& other);
    // Byte-wise with bytes taken as signed 8-bit values; a proper prefix is less.
    virtual bool lessThan(const QMString& other) const;
    virtual bool notLessThan(const QMString& other) const;
    virtual int32_t length() const { return size; }
    // False when text is null or this string has no buffer.
    virtual bool equalsText(const char* text) const;
    // False when either side has no buffer; else whether the C texts are equal.
    virtual bool equals(const QMSmartPtr<QMString>& other) const;
    virtual bool matchesAt(const char* text, int32_t position) const;
    // First position at or after from holding c, or -1.
    virtual int32_t indexOfChar(char c, int32_t from) const;
    virtual void appendBytes(const void* bytes, int32_t count);
    virtual void appendString(const QMSmartPtr<QMString>& other);
    virtual void append(const char* text);
    // Cuts the text to n bytes; a negative n empties it.
    virtual void truncate(int32_t n);
    virtual void assignString(const QMString& other);
    // The text becomes count raw bytes; null bytes or a count <= 0 empty it.
    virtual void setBytes(const void* bytes, int32_t count);
    // Null empties the string.
    virtual void assign(const char* text);
    // Makes room for a text of n bytes plus its zero; never shrinks.
    virtual void reserve(int32_t n);

    QMString& operator=(QMString&& other) noexcept;

    // 'A' to 'Z' lowered, every other byte kept.
    QMString toLowerCase() const;
    // First position where pattern occurs, letters compared without case; 0 for an empty
    // pattern, -1 when absent.
    int32_t indexOfIgnoreCase(const QMString& pattern) const;

    // The storage size as last reserved.
    int32_t getCapacity() const { return capacity; }

    // Ordering for ordered-map keys, the same as lessThan.
    friend bool operator<(const QMString& a, const QMString& b) { return a.lessThan(b); }

private:
    bool pointsIntoBuffer(const void* pointer) const;

    // Owned; capacity + 1 bytes when non-null, and buffer[size] is always 0.
    char* buffer = nullptr;
    int32_t capacity = 0;
    // Number of text bytes (the length() operation answers it).
    int32_t size = 0;
};

} // namespace quillmere
