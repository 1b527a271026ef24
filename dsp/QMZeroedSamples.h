#pragma once
// Never on the audio thread: construction, moving into a holder that owned an array,
// release and destruction allocate or free. data and size may be read anywhere.
//
// An owned array of 64-bit samples that starts all zero. A large array is taken straight
// from the system's zero-filled pages instead of being cleared sample by sample, so a page
// costs memory and time only once something is written to it: a five-second ring that
// hears half a second touches a tenth of its pages, and making it costs no clearing pass.

#include <cstddef>
#include <cstdint>

namespace quillmere {

class QMZeroedSamples {
public:
    // Arrays of at least this many bytes come from whole pages of their own.
    static constexpr size_t kPageBackedBytes = size_t(64) << 10;

    QMZeroedSamples() = default;
    // count zeros; a count below 1, one whose byte size does not fit, or one the system
    // refuses gives an empty array (null data, size 0) instead of throwing.
    explicit QMZeroedSamples(int64_t count);
    QMZeroedSamples(QMZeroedSamples&& other) noexcept;
    QMZeroedSamples& operator=(QMZeroedSamples&& other) noexcept;
    QMZeroedSamples(const QMZeroedSamples&) = delete;
    QMZeroedSamples& operator=(const QMZeroedSamples&) = delete;
    ~QMZeroedSamples() { release(); }

    double* data() { return samples; }
    const double* data() const { return samples; }
    int64_t size() const { return count; }
    bool empty() const { return samples == nullptr; }
    // The bytes the array holds: its samples rounded up to whole pages when page-backed.
    size_t heapBytes() const { return bytes; }
    // Frees the array; afterwards it is empty.
    void release();

private:
    double* samples = nullptr;
    int64_t count = 0;
    size_t bytes = 0;
    bool pageBacked = false;
};

} // namespace quillmere
