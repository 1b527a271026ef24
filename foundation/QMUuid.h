#pragma once
// A 16-byte universally unique identifier, stored in chunk trees as a "uuid" chunk.
// Generated values are random (version 4, variant 10). A plain value: any thread may use
// its own copies freely. generate builds and seeds a generator on every call, which is
// costly: identifiers are made when records are created, never on the audio thread.

#include <array>
#include <cstdint>

#include "foundation/QMRiffPacker.h"
#include "foundation/QMSmartPtr.h"

namespace quillmere {

class QMUuid {
public:
    static constexpr int32_t kChunkId = qmFourCC("uuid");
    static constexpr int kSize = 16;

    // All zero: no identifier.
    QMUuid() = default;
    QMUuid(const QMUuid&) = default;
    QMUuid& operator=(const QMUuid&) = default;

    // A new random identifier from a generator made for this call only, so calls on
    // several threads share no state. Entropy failures propagate as Boost's exceptions.
    void generate();
    // All zero bytes.
    void clear();
    bool isNull() const;

    const uint8_t* getBytes() const { return bytes.data(); }

    // A new outer "uuid" chunk without data whose one child, an inner "uuid" chunk, holds
    // the 16 bytes.
    QMSmartPtr<QMRiffPacker> packToRiff() const;
    // Takes the first 16 data bytes of the outer chunk's first "uuid" child. An empty
    // pointer, a missing child or one with fewer than 16 bytes leaves the value as it was.
    void unpackFromRiff(const QMSmartPtr<QMRiffPacker>& chunk);

    // Seconds since 1970 by the C library's clock.
    static int64_t currentCalendarTime();

    friend bool operator==(const QMUuid& a, const QMUuid& b) { return a.bytes == b.bytes; }
    friend bool operator!=(const QMUuid& a, const QMUuid& b) { return a.bytes != b.bytes; }

private:
    // In the order the generator produced them, and written to chunks unchanged.
    std::array<uint8_t, kSize> bytes{};
};

} // namespace quillmere
