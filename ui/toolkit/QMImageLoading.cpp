#include "ui/toolkit/QMImageLoading.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

#include <png.h>
#include <zlib.h>
// libjpeg's header needs size_t and FILE declared before it.
#include <jpeglib.h>
#include <jerror.h>

namespace quillmere {

namespace QMImageLoading {

namespace {

// Little-endian ARGB pixels lie in memory as blue, green, red, alpha: the order libpng
// and libjpeg are asked to write.
static_assert(juce::PixelARGB::indexB == 0 && juce::PixelARGB::indexG == 1 && juce::PixelARGB::indexR == 2
                  && juce::PixelARGB::indexA == 3,
              "PixelARGB byte order");

constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
constexpr size_t kPngHeaderEnd = 24; // signature, IHDR length and id, width, height

Decoded refused(Format format, Refusal refusal)
{
    Decoded result;
    result.format = format;
    result.refusal = refusal;
    return result;
}

Decoded accepted(Format format, const juce::Image& image)
{
    Decoded result;
    result.image = image;
    result.format = format;
    result.refusal = Refusal::none;
    return result;
}

// none when a picture of width x height may be decoded.
Refusal checkSize(int64_t width, int64_t height, Limits limits)
{
    if (width < 1 || height < 1)
        return Refusal::damaged;
    if (width > limits.maxSide || height > limits.maxSide || width * height > limits.maxPixels)
        return Refusal::tooLarge;
    return Refusal::none;
}

// A cleared software image: its pixel memory is ours to write, four bytes a pixel.
juce::Image newPicture(int width, int height)
{
    return juce::Image(juce::Image::ARGB, width, height, true, juce::SoftwareImageType());
}

uint32_t bigEndian32(const uint8_t* p)
{
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16)
           | (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}

int littleEndian16(const uint8_t* p)
{
    return p[0] | (p[1] << 8);
}

// Walks the chunks from the signature to "IEND": every chunk inside the file and its
// checksum right. libpng's reader stops once it has the pixels and lets a bad checksum on
// a chunk it may skip pass, so a file cut after its pixel data or damaged in a side chunk
// would be shown as whole. Bytes after "IEND" are left alone.
bool pngChunksWhole(const uint8_t* bytes, size_t size)
{
    size_t at = sizeof kPngSignature;
    for (;;) {
        if (size - at < 12)
            return false;
        const uint32_t length = bigEndian32(bytes + at);
        if (length > size - at - 12)
            return false;
        // The checksum covers the chunk's type and data.
        const uLong crc = crc32(crc32(0L, Z_NULL, 0), bytes + at + 4, static_cast<uInt>(length) + 4);
        if (bigEndian32(bytes + at + 8 + length) != static_cast<uint32_t>(crc))
            return false;
        if (std::memcmp(bytes + at + 4, "IEND", 4) == 0)
            return true;
        at += size_t{length} + 12;
    }
}

// ---- JPEG ----

// libjpeg expects its error handler not to return: it is called with the decoder in a
// state that must not be run on. Ours jumps back to the call that started the step; the
// steps below hold only plain data between setjmp and the jump, so no destructor is
// skipped, and the caller frees the decoder with jpeg_destroy_decompress.
struct JpegErrors {
    jpeg_error_mgr manager; // first: libjpeg sees a jpeg_error_mgr*
    jmp_buf escape;
};

struct JpegRead {
    jpeg_decompress_struct info;
    JpegErrors errors;
    jpeg_progress_mgr progress;
};

[[noreturn]] void leaveJpeg(j_common_ptr info)
{
    std::longjmp(reinterpret_cast<JpegErrors*>(info->err)->escape, 1);
}

// Warnings that mean picture data is missing or wrong: libjpeg would fill the gap with
// grey or show what a bit error made of the rest. Other warnings (an unknown JFIF
// revision, stray bytes after complete data) leave a whole picture.
bool losesPictureData(int code)
{
    switch (code) {
        case JWRN_JPEG_EOF:
        case JWRN_HIT_MARKER:
        case JWRN_HUFF_BAD_CODE:
        case JWRN_ARITH_BAD_CODE:
        case JWRN_MUST_RESYNC:
        case JWRN_NOT_SEQUENTIAL:
        case JWRN_BOGUS_PROGRESSION:
            return true;
        default:
            return false;
    }
}

void jpegMessage(j_common_ptr info, int level)
{
    if (level < 0 && losesPictureData(info->err->msg_code))
        leaveJpeg(info);
}

void jpegQuiet(j_common_ptr) {}

void watchJpegScans(j_common_ptr info)
{
    if (info->is_decompressor && reinterpret_cast<j_decompress_ptr>(info)->input_scan_number > kMaxJpegScans)
        leaveJpeg(info);
}

// Sets up the decoder on the bytes and reads the header; false on any error.
bool readJpegHeader(JpegRead& read, const void* bytes, size_t size)
{
    read.info.err = jpeg_std_error(&read.errors.manager);
    read.errors.manager.error_exit = leaveJpeg;
    read.errors.manager.emit_message = jpegMessage;
    read.errors.manager.output_message = jpegQuiet;
    if (setjmp(read.errors.escape) != 0)
        return false;
    jpeg_create_decompress(&read.info);
    read.progress.progress_monitor = watchJpegScans;
    read.info.progress = &read.progress;
    // Progressive pictures are held whole while their scans arrive; their size is bounded
    // by the picture limits, and this bounds what libjpeg may take for itself besides.
    read.info.mem->max_memory_to_use = 1024L * 1024L * 1024L;
    jpeg_mem_src(&read.info, static_cast<const unsigned char*>(bytes), static_cast<unsigned long>(size));
    return jpeg_read_header(&read.info, TRUE) == JPEG_HEADER_OK;
}

// Decodes into the rows of a picture of the header's size, then reads on to the end of
// the file so that a file cut after its last scan is noticed; false on any error.
bool readJpegPixels(JpegRead& read, uint8_t* pixels, int lineStride)
{
    if (setjmp(read.errors.escape) != 0)
        return false;
    read.info.out_color_space = JCS_EXT_BGRA;
    read.info.scale_num = 1;
    read.info.scale_denom = 1;
    if (!jpeg_start_decompress(&read.info) || read.info.output_width != read.info.image_width
        || read.info.output_height != read.info.image_height || read.info.output_components != 4)
        return false;
    while (read.info.output_scanline < read.info.output_height) {
        JSAMPROW row = pixels + static_cast<size_t>(read.info.output_scanline) * static_cast<size_t>(lineStride);
        if (jpeg_read_scanlines(&read.info, &row, 1) != 1)
            return false;
    }
    return jpeg_finish_decompress(&read.info) != 0;
}

// ---- GIF ----

constexpr int kGifMaxCodes = 4096; // 12-bit codes

class GifBytes {
public:
    GifBytes(const uint8_t* data, size_t size) : data(data), size(size) {}

    bool has(size_t count) const { return count <= size - at; }
    bool atEnd() const { return at == size; }
    uint8_t byte() { return data[at++]; }
    const uint8_t* take(size_t count)
    {
        const uint8_t* p = data + at;
        at += count;
        return p;
    }

    // Reads a chain of sub-blocks up to its zero terminator, appending their bytes to out
    // when it is given; false when the file ends first.
    bool subBlocks(std::vector<uint8_t>* out)
    {
        for (;;) {
            if (!has(1))
                return false;
            const size_t length = byte();
            if (length == 0)
                return true;
            if (!has(length))
                return false;
            const uint8_t* block = take(length);
            if (out != nullptr)
                out->insert(out->end(), block, block + length);
        }
    }

private:
    const uint8_t* data;
    size_t size;
    size_t at = 0;
};

struct GifPalette {
    juce::PixelARGB colours[256];
    int count = 0;

    bool read(GifBytes& bytes, uint8_t flags)
    {
        count = 2 << (flags & 7);
        if (!bytes.has(static_cast<size_t>(count) * 3))
            return false;
        const uint8_t* rgb = bytes.take(static_cast<size_t>(count) * 3);
        for (int i = 0; i < count; ++i)
            colours[i].setARGB(0xff, rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2]);
        return true;
    }
};

// Decodes LZW codes into colour indices, one per pixel, until pixels is full; false when
// the codes end first or one names no string. Every code is checked against the table
// before it is followed, and each entry's prefix is an earlier entry, so a string is
// never longer than the table.
bool decodeGifIndices(const std::vector<uint8_t>& codes, int minimumCodeSize, std::vector<uint8_t>& pixels)
{
    const int clearCode = 1 << minimumCodeSize;
    const int endCode = clearCode + 1;
    uint16_t prefix[kGifMaxCodes];
    uint8_t suffix[kGifMaxCodes];
    uint8_t first[kGifMaxCodes];
    uint16_t length[kGifMaxCodes];
    for (int i = 0; i < clearCode; ++i) {
        prefix[i] = 0;
        suffix[i] = first[i] = static_cast<uint8_t>(i);
        length[i] = 1;
    }

    const size_t total = pixels.size();
    size_t produced = 0;
    int codeSize = minimumCodeSize + 1;
    int next = clearCode + 2;
    int previous = -1;
    uint32_t bits = 0;
    int bitCount = 0;
    size_t at = 0;

    const auto emit = [&](int code) {
        // The string is written back to front, its part beyond the picture dropped.
        const size_t count = length[code];
        for (size_t k = count; k-- > 0;) {
            if (produced + k < total)
                pixels[produced + k] = suffix[code];
            code = prefix[code];
        }
        produced = std::min(total, produced + count);
    };

    while (produced < total) {
        while (bitCount < codeSize) {
            if (at == codes.size())
                return false;
            bits |= static_cast<uint32_t>(codes[at++]) << bitCount;
            bitCount += 8;
        }
        const int code = static_cast<int>(bits & ((1u << codeSize) - 1));
        bits >>= codeSize;
        bitCount -= codeSize;

        if (code == clearCode) {
            codeSize = minimumCodeSize + 1;
            next = clearCode + 2;
            previous = -1;
            continue;
        }
        if (code == endCode)
            return false;
        if (previous < 0) {
            if (code >= clearCode)
                return false;
            emit(code);
            previous = code;
            continue;
        }
        if (code > next || (code == next && next >= kGifMaxCodes))
            return false;
        if (next < kGifMaxCodes) {
            // The new entry is the previous string and the first index of this one (of
            // the previous one when the code is the entry being made).
            prefix[next] = static_cast<uint16_t>(previous);
            suffix[next] = code < next ? first[code] : first[previous];
            first[next] = first[previous];
            length[next] = static_cast<uint16_t>(length[previous] + 1);
            ++next;
            if (next == (1 << codeSize) && codeSize < 12)
                ++codeSize;
        }
        emit(code);
        previous = code;
    }
    return true;
}

struct GifFrame {
    int left = 0, top = 0, width = 0, height = 0;
    bool interlaced = false;
    int transparent = -1;
    GifPalette palette;
    std::vector<uint8_t> indices;
};

// Draws the frame's indices onto the canvas at the frame's place: rows in the file's
// order (interlaced: every 8th from 0, every 8th from 4, every 4th from 2, every 2nd
// from 1), the transparent index and indices past the palette left clear.
void drawGifFrame(const GifFrame& frame, juce::Image& canvas)
{
    const juce::Image::BitmapData pixels(canvas, juce::Image::BitmapData::writeOnly);
    static constexpr int passStart[4] = {0, 4, 2, 1};
    static constexpr int passStep[4] = {8, 8, 4, 2};
    size_t index = 0;
    const int passes = frame.interlaced ? 4 : 1;
    for (int pass = 0; pass < passes; ++pass) {
        const int start = frame.interlaced ? passStart[pass] : 0;
        const int step = frame.interlaced ? passStep[pass] : 1;
        for (int row = start; row < frame.height; row += step) {
            const int y = frame.top + row;
            for (int column = 0; column < frame.width; ++column, ++index) {
                const int x = frame.left + column;
                const int colour = frame.indices[index];
                if (x >= pixels.width || y >= pixels.height || colour == frame.transparent
                    || colour >= frame.palette.count)
                    continue;
                *reinterpret_cast<juce::PixelARGB*>(pixels.getPixelPointer(x, y)) = frame.palette.colours[colour];
            }
        }
    }
}

} // namespace

Format identify(const void* bytes, size_t size)
{
    const auto* p = static_cast<const uint8_t*>(bytes);
    if (p == nullptr)
        return Format::unknown;
    if (size >= sizeof kPngSignature && std::memcmp(p, kPngSignature, sizeof kPngSignature) == 0)
        return Format::png;
    if (size >= 3 && p[0] == 0xff && p[1] == 0xd8 && p[2] == 0xff)
        return Format::jpeg;
    if (size >= 6 && (std::memcmp(p, "GIF87a", 6) == 0 || std::memcmp(p, "GIF89a", 6) == 0))
        return Format::gif;
    return Format::unknown;
}

Decoded decode(const void* bytes, size_t size, Limits limits)
{
    switch (identify(bytes, size)) {
        case Format::png:
            return decodePng(bytes, size, limits);
        case Format::jpeg:
            return decodeJpeg(bytes, size, limits);
        case Format::gif:
            return decodeGif(bytes, size, limits);
        case Format::unknown:
            break;
    }
    return refused(Format::unknown, Refusal::unknownFormat);
}

Decoded decodePng(const void* bytes, size_t size, Limits limits)
{
    const auto* p = static_cast<const uint8_t*>(bytes);
    if (identify(bytes, size) != Format::png)
        return refused(Format::unknown, Refusal::unknownFormat);
    // The format requires the header chunk first: its size is checked before libpng
    // allocates anything for the picture.
    if (size < kPngHeaderEnd || std::memcmp(p + 12, "IHDR", 4) != 0)
        return refused(Format::png, Refusal::damaged);
    const uint32_t width = bigEndian32(p + 16);
    const uint32_t height = bigEndian32(p + 20);
    if (const Refusal sizeRefusal = checkSize(width, height, limits); sizeRefusal != Refusal::none)
        return refused(Format::png, sizeRefusal);
    if (!pngChunksWhole(p, size))
        return refused(Format::png, Refusal::damaged);

    // The simplified interface keeps libpng's errors to itself (its own longjmp, inside
    // libpng) and reports them as a failed call.
    png_image png;
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_memory(&png, bytes, size) == 0)
        return refused(Format::png, Refusal::damaged);
    if (png.width != width || png.height != height) {
        png_image_free(&png);
        return refused(Format::png, Refusal::damaged);
    }
    png.format = PNG_FORMAT_BGRA;
    juce::Image picture = newPicture(static_cast<int>(width), static_cast<int>(height));
    {
        const juce::Image::BitmapData pixels(picture, juce::Image::BitmapData::readWrite);
        if (pixels.pixelStride != 4
            || png_image_finish_read(&png, nullptr, pixels.data, pixels.lineStride, nullptr) == 0) {
            png_image_free(&png);
            return refused(Format::png, Refusal::damaged);
        }
        for (int y = 0; y < pixels.height; ++y) {
            auto* line = reinterpret_cast<juce::PixelARGB*>(pixels.getLinePointer(y));
            for (int x = 0; x < pixels.width; ++x)
                line[x].premultiply();
        }
    }
    return accepted(Format::png, picture);
}

Decoded decodeJpeg(const void* bytes, size_t size, Limits limits)
{
    if (identify(bytes, size) != Format::jpeg)
        return refused(Format::unknown, Refusal::unknownFormat);
    JpegRead read;
    std::memset(&read, 0, sizeof read);
    if (!readJpegHeader(read, bytes, size)) {
        jpeg_destroy_decompress(&read.info);
        return refused(Format::jpeg, Refusal::damaged);
    }
    // Only colour spaces libjpeg turns into RGB itself.
    const J_COLOR_SPACE space = read.info.jpeg_color_space;
    if (space != JCS_GRAYSCALE && space != JCS_RGB && space != JCS_YCbCr) {
        jpeg_destroy_decompress(&read.info);
        return refused(Format::jpeg, Refusal::unsupported);
    }
    if (const Refusal sizeRefusal = checkSize(read.info.image_width, read.info.image_height, limits);
        sizeRefusal != Refusal::none) {
        jpeg_destroy_decompress(&read.info);
        return refused(Format::jpeg, sizeRefusal);
    }
    juce::Image picture =
        newPicture(static_cast<int>(read.info.image_width), static_cast<int>(read.info.image_height));
    bool complete = false;
    {
        const juce::Image::BitmapData pixels(picture, juce::Image::BitmapData::writeOnly);
        complete = pixels.pixelStride == 4 && readJpegPixels(read, pixels.data, pixels.lineStride);
    }
    jpeg_destroy_decompress(&read.info);
    if (!complete)
        return refused(Format::jpeg, Refusal::damaged);
    return accepted(Format::jpeg, picture);
}

Decoded decodeGif(const void* bytes, size_t size, Limits limits)
{
    if (identify(bytes, size) != Format::gif)
        return refused(Format::unknown, Refusal::unknownFormat);
    GifBytes in(static_cast<const uint8_t*>(bytes), size);
    in.take(6);
    if (!in.has(7))
        return refused(Format::gif, Refusal::damaged);
    const uint8_t* screen = in.take(7);
    int canvasWidth = littleEndian16(screen);
    int canvasHeight = littleEndian16(screen + 2);
    GifPalette globalPalette;
    if ((screen[4] & 0x80) != 0 && !globalPalette.read(in, screen[4]))
        return refused(Format::gif, Refusal::damaged);

    // Walks every block to the trailer, so a file cut anywhere is noticed; only the
    // first picture is decoded, with the transparency its control block gave.
    GifFrame frame;
    bool haveFrame = false;
    int transparent = -1;
    for (;;) {
        if (!in.has(1))
            return refused(Format::gif, Refusal::damaged);
        const uint8_t introducer = in.byte();
        if (introducer == 0x3b)
            break;
        if (introducer == 0x21) {
            if (!in.has(1))
                return refused(Format::gif, Refusal::damaged);
            const uint8_t label = in.byte();
            std::vector<uint8_t> extension;
            if (!in.subBlocks(label == 0xf9 ? &extension : nullptr))
                return refused(Format::gif, Refusal::damaged);
            // Graphic control: flags, delay (2 bytes), transparent index.
            if (label == 0xf9 && extension.size() >= 4)
                transparent = (extension[0] & 1) != 0 ? extension[3] : -1;
            continue;
        }
        if (introducer != 0x2c || !in.has(9))
            return refused(Format::gif, Refusal::damaged);
        const uint8_t* descriptor = in.take(9);
        GifPalette localPalette;
        if ((descriptor[8] & 0x80) != 0 && !localPalette.read(in, descriptor[8]))
            return refused(Format::gif, Refusal::damaged);
        if (!in.has(1))
            return refused(Format::gif, Refusal::damaged);
        const int minimumCodeSize = in.byte();
        if (haveFrame) {
            if (!in.subBlocks(nullptr))
                return refused(Format::gif, Refusal::damaged);
            continue;
        }
        frame.left = littleEndian16(descriptor);
        frame.top = littleEndian16(descriptor + 2);
        frame.width = littleEndian16(descriptor + 4);
        frame.height = littleEndian16(descriptor + 6);
        frame.interlaced = (descriptor[8] & 0x40) != 0;
        frame.transparent = transparent;
        frame.palette = (descriptor[8] & 0x80) != 0 ? localPalette : globalPalette;
        // A screen of no size is taken to be the first picture's extent.
        if (canvasWidth == 0 || canvasHeight == 0) {
            canvasWidth = frame.left + frame.width;
            canvasHeight = frame.top + frame.height;
        }
        if (const Refusal sizeRefusal = checkSize(frame.width, frame.height, limits); sizeRefusal != Refusal::none)
            return refused(Format::gif, sizeRefusal);
        if (const Refusal sizeRefusal = checkSize(canvasWidth, canvasHeight, limits); sizeRefusal != Refusal::none)
            return refused(Format::gif, sizeRefusal);
        // Indices of up to 8 bits, codes of up to 12: nothing else is a GIF.
        if (frame.palette.count == 0 || minimumCodeSize < 2 || minimumCodeSize > 8)
            return refused(Format::gif, Refusal::damaged);
        std::vector<uint8_t> codes;
        if (!in.subBlocks(&codes))
            return refused(Format::gif, Refusal::damaged);
        // A code is at least minimumCodeSize + 1 bits and stands for at most a table's
        // length of pixels: a few bytes that claim a huge picture are refused before its
        // pixels are allocated.
        const int64_t codeCount = static_cast<int64_t>(codes.size()) * 8 / (minimumCodeSize + 1);
        if (static_cast<int64_t>(frame.width) * frame.height > codeCount * kGifMaxCodes)
            return refused(Format::gif, Refusal::damaged);
        frame.indices.assign(static_cast<size_t>(frame.width) * static_cast<size_t>(frame.height), 0);
        if (!decodeGifIndices(codes, minimumCodeSize, frame.indices))
            return refused(Format::gif, Refusal::damaged);
        haveFrame = true;
        transparent = -1;
    }
    if (!haveFrame)
        return refused(Format::gif, Refusal::damaged);
    juce::Image picture = newPicture(canvasWidth, canvasHeight);
    drawGifFrame(frame, picture);
    return accepted(Format::gif, picture);
}

Decoded loadFile(const juce::File& file, Limits limits)
{
    const int64_t size = file.existsAsFile() ? file.getSize() : 0;
    if (size <= 0 || size > kMaxFileBytes)
        return refused(Format::unknown, Refusal::unreadable);
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    juce::FileInputStream in(file);
    // A file that changed size while it was read is not the file that was measured.
    if (!in.openedOk() || in.read(bytes.data(), static_cast<int>(size)) != static_cast<int>(size) || !in.isExhausted())
        return refused(Format::unknown, Refusal::unreadable);
    return decode(bytes.data(), bytes.size(), limits);
}

juce::String describe(Refusal refusal)
{
    switch (refusal) {
        case Refusal::none:
            return "read";
        case Refusal::unreadable:
            return "not readable";
        case Refusal::unknownFormat:
            return "no PNG, JPEG or GIF picture";
        case Refusal::tooLarge:
            return "too large";
        case Refusal::unsupported:
            return "of a kind not supported";
        case Refusal::damaged:
            return "damaged";
    }
    return {};
}

} // namespace QMImageLoading

} // namespace quillmere
