#pragma once
// Audio thread: every read*, write* and writeSilence* function runs on it, once per channel and block; none allocates, frees, locks, logs or waits. The lookups (readerFor, writerFor, silenceWriterFor, bytesPerSample) may run anywhere.
//
// Converters between the engine's 64-bit samples and the sample formats of a device's or
// host's audio buffers, in either buffer layout, plus the silence fillers that a muted
// output writes. The audio-format set-up picks one reader, one writer and one silence
// filler from the format and layout codes through the lookups and then calls them through
// plain function pointers.
//
// Every converter takes (count, channel, stride, destination, source) and converts count
// samples of one channel:
//  - interleaved: the device buffer is one array; sample k of the channel lies at
//    k * stride + channel (stride is the channel count);
//  - planar: the device buffer is an array of one buffer pointer per channel; the channel
//    picks the buffer and the stride is not used.
// A count of 0 or less, a null buffer or pointer array, a negative channel or (interleaved)
// a stride not above the channel does nothing. Buffers that do not overlap are converted
// four samples per pass with vectorised kernels; buffers that overlap (a writer converting
// in place, say) are converted sample by sample in order, giving what the plain loop gives.
//
// Writers truncate towards zero, x * full scale, and never dither. A sample outside
// [-1, 1] (infinities included) saturates at the format's value for -1 or 1 instead of
// wrapping in the format's width, and NaN writes the format's value for 0.0, so no input
// is undefined behaviour. The float writer rounds to single precision and does not clip:
// float devices carry levels above full scale.

#include <cstdint>

namespace quillmere {

// Sample-format codes of the audio-format record.
enum QMSampleFormat : int32_t {
    kSampleFormatUnsigned8 = 1,  // output only: 0.0 is 127, -1.0 is 0, 1.0 is 255
    kSampleFormatSigned8 = 2,
    kSampleFormatSigned16 = 4,
    kSampleFormatSigned32 = 5,
    kSampleFormatFloat32 = 6,
};

// Layout codes of the audio-format record.
enum QMSampleLayout : int32_t {
    kSampleLayoutInterleaved = 1,
    kSampleLayoutPlanar = 2,
};

class QMSampleConverter {
public:
    // Device samples of one channel to 64-bit samples.
    using Reader = void (*)(int32_t count, int32_t channel, int32_t stride, double* dst, const void* src);
    // 64-bit samples to device samples of one channel.
    using Writer = void (*)(int32_t count, int32_t channel, int32_t stride, void* dst, const double* src);
    // Silence of the device format into one channel.
    using SilenceWriter = void (*)(int32_t bytesPerSample, int32_t count, int32_t channel, int32_t stride,
                                   void* dst);

    QMSampleConverter() = delete;

    // The reader for a format and layout, or null when that input is refused: unsigned
    // 8-bit (code 1) has no reader, and unknown codes or layouts have none.
    static Reader readerFor(int32_t format, int32_t layout);
    // The writer for a format and layout, or null for an unknown code or layout.
    static Writer writerFor(int32_t format, int32_t layout);
    // The silence filler for a format and layout, or null for an unknown code or layout.
    // Unsigned 8-bit gets the fillers that write 127 (its level for 0.0): zero bytes would
    // be full negative level there, a step at every mute instead of silence.
    static SilenceWriter silenceWriterFor(int32_t format, int32_t layout);
    // 1, 2 or 4 for the known codes, 0 for any other.
    static int32_t bytesPerSample(int32_t format);

    // Readers: signed 8-bit v * 1/128 (so -128 reads -1.0), signed 16-bit v / 32767,
    // signed 32-bit v * 1/2147483647, float v widened.
    static void readSigned8Interleaved(int32_t count, int32_t channel, int32_t stride, double* dst, const void* src);
    static void readSigned8Planar(int32_t count, int32_t channel, int32_t stride, double* dst, const void* src);
    static void readSigned16Interleaved(int32_t count, int32_t channel, int32_t stride, double* dst, const void* src);
    static void readSigned16Planar(int32_t count, int32_t channel, int32_t stride, double* dst, const void* src);
    static void readSigned32Interleaved(int32_t count, int32_t channel, int32_t stride, double* dst, const void* src);
    static void readSigned32Planar(int32_t count, int32_t channel, int32_t stride, double* dst, const void* src);
    static void readFloat32Interleaved(int32_t count, int32_t channel, int32_t stride, double* dst, const void* src);
    static void readFloat32Planar(int32_t count, int32_t channel, int32_t stride, double* dst, const void* src);

    // Writers: unsigned 8-bit trunc((x * 0.5 + 0.5) * 255), signed 8-bit trunc(x * 127),
    // signed 16-bit trunc(x * 32767), signed 32-bit trunc(x * 2147483647), float x rounded
    // to single precision; integer formats saturate as described above.
    static void writeUnsigned8Interleaved(int32_t count, int32_t channel, int32_t stride, void* dst,
                                          const double* src);
    static void writeUnsigned8Planar(int32_t count, int32_t channel, int32_t stride, void* dst, const double* src);
    static void writeSigned8Interleaved(int32_t count, int32_t channel, int32_t stride, void* dst, const double* src);
    static void writeSigned8Planar(int32_t count, int32_t channel, int32_t stride, void* dst, const double* src);
    static void writeSigned16Interleaved(int32_t count, int32_t channel, int32_t stride, void* dst,
                                         const double* src);
    static void writeSigned16Planar(int32_t count, int32_t channel, int32_t stride, void* dst, const double* src);
    static void writeSigned32Interleaved(int32_t count, int32_t channel, int32_t stride, void* dst,
                                         const double* src);
    static void writeSigned32Planar(int32_t count, int32_t channel, int32_t stride, void* dst, const double* src);
    static void writeFloat32Interleaved(int32_t count, int32_t channel, int32_t stride, void* dst,
                                        const double* src);
    static void writeFloat32Planar(int32_t count, int32_t channel, int32_t stride, void* dst, const double* src);

    // Planar: clears count * bytesPerSample bytes of the channel's buffer. Interleaved:
    // clears bytesPerSample bytes at the channel's position of each of count frames, frames
    // lying stride * bytesPerSample bytes apart. A bytesPerSample of 0 or less does nothing.
    static void writeSilenceInterleaved(int32_t bytesPerSample, int32_t count, int32_t channel, int32_t stride,
                                        void* dst);
    static void writeSilencePlanar(int32_t bytesPerSample, int32_t count, int32_t channel, int32_t stride,
                                   void* dst);
    // The same for unsigned 8-bit devices, writing the byte 127 instead of 0.
    static void writeUnsigned8SilenceInterleaved(int32_t bytesPerSample, int32_t count, int32_t channel,
                                                 int32_t stride, void* dst);
    static void writeUnsigned8SilencePlanar(int32_t bytesPerSample, int32_t count, int32_t channel, int32_t stride,
                                            void* dst);
};

} // namespace quillmere
