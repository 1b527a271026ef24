#pragma once
// Writers of test pictures, independent of the readers under test: GIF files written the
// plainest way the format allows (every code a single colour index, a clear code before
// the table would make the codes grow), JPEG files through libjpeg's own compressor (RGB,
// grey or CMYK; baseline, progressive, or progressive with many scans) and PNG files
// through JUCE's writer. Used by the loader's tests and to write the fuzz target's seeds.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <jpeglib.h>
#include <juce_graphics/juce_graphics.h>

namespace picture_writers {

using Bytes = std::vector<uint8_t>;

struct GifFrame {
    int left = 0, top = 0, width = 0, height = 0;
    std::vector<uint8_t> indices; // row by row, top to bottom
    std::vector<uint32_t> palette; // 0xRRGGBB, 2 to 256 entries
    int transparent = -1;
    bool interlaced = false;
    int minimumCodeSize = 0; // 0: the least the palette needs
};

inline void put16(Bytes& out, int value)
{
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

// The colour-table size field for a palette: 2 << field entries are written.
inline int paletteField(size_t entries)
{
    int field = 0;
    while ((size_t{2} << field) < entries)
        ++field;
    return field;
}

inline void putPalette(Bytes& out, const std::vector<uint32_t>& palette)
{
    const size_t entries = size_t{2} << paletteField(palette.size());
    for (size_t i = 0; i < entries; ++i) {
        const uint32_t rgb = i < palette.size() ? palette[i] : 0;
        out.push_back(static_cast<uint8_t>(rgb >> 16));
        out.push_back(static_cast<uint8_t>(rgb >> 8));
        out.push_back(static_cast<uint8_t>(rgb));
    }
}

// The image data of one frame: the code size byte and the codes in sub-blocks.
inline void putGifCodes(Bytes& out, const GifFrame& frame)
{
    const int minimumCodeSize =
        frame.minimumCodeSize > 0 ? frame.minimumCodeSize : std::max(2, paletteField(frame.palette.size()) + 1);
    const int clearCode = 1 << minimumCodeSize;
    const int codeSize = minimumCodeSize + 1;
    Bytes codes;
    uint32_t bits = 0;
    int bitCount = 0;
    const auto code = [&](int value) {
        bits |= static_cast<uint32_t>(value) << bitCount;
        bitCount += codeSize;
        while (bitCount >= 8) {
            codes.push_back(static_cast<uint8_t>(bits));
            bits >>= 8;
            bitCount -= 8;
        }
    };
    // Rows in the order they are stored.
    std::vector<int> rows;
    if (frame.interlaced) {
        for (int row = 0; row < frame.height; row += 8)
            rows.push_back(row);
        for (int row = 4; row < frame.height; row += 8)
            rows.push_back(row);
        for (int row = 2; row < frame.height; row += 4)
            rows.push_back(row);
        for (int row = 1; row < frame.height; row += 2)
            rows.push_back(row);
    } else {
        for (int row = 0; row < frame.height; ++row)
            rows.push_back(row);
    }
    // A reader adds a table entry for every code after the first following a clear and
    // widens its codes once the table reaches 2 x clearCode entries: clearCode - 2
    // single-index codes keep them all at codeSize bits.
    int sinceClear = clearCode; // forces a clear code first
    for (int row : rows)
        for (int x = 0; x < frame.width; ++x) {
            if (sinceClear >= clearCode - 2) {
                code(clearCode);
                sinceClear = 0;
            }
            code(frame.indices[static_cast<size_t>(row) * static_cast<size_t>(frame.width) + static_cast<size_t>(x)]);
            ++sinceClear;
        }
    code(clearCode + 1);
    if (bitCount > 0)
        codes.push_back(static_cast<uint8_t>(bits));

    out.push_back(static_cast<uint8_t>(minimumCodeSize));
    for (size_t at = 0; at < codes.size(); at += 255) {
        const size_t length = std::min<size_t>(255, codes.size() - at);
        out.push_back(static_cast<uint8_t>(length));
        out.insert(out.end(), codes.begin() + static_cast<long>(at), codes.begin() + static_cast<long>(at + length));
    }
    out.push_back(0);
}

// A GIF89a file of the frames on a screen of the given size (the first frame's size when
// 0): the first frame's palette is the global one, later frames carry their own.
inline Bytes writeGif(const std::vector<GifFrame>& frames, int screenWidth = 0, int screenHeight = 0)
{
    Bytes out = {'G', 'I', 'F', '8', '9', 'a'};
    put16(out, screenWidth > 0 ? screenWidth : frames[0].width);
    put16(out, screenHeight > 0 ? screenHeight : frames[0].height);
    out.push_back(static_cast<uint8_t>(0x80 | paletteField(frames[0].palette.size())));
    out.push_back(0); // background
    out.push_back(0); // aspect
    putPalette(out, frames[0].palette);
    for (size_t i = 0; i < frames.size(); ++i) {
        const GifFrame& frame = frames[i];
        if (frame.transparent >= 0)
            out.insert(out.end(), {0x21, 0xf9, 4, 1, 0, 0, static_cast<uint8_t>(frame.transparent), 0});
        out.push_back(0x2c);
        put16(out, frame.left);
        put16(out, frame.top);
        put16(out, frame.width);
        put16(out, frame.height);
        uint8_t flags = frame.interlaced ? 0x40 : 0;
        if (i > 0)
            flags |= static_cast<uint8_t>(0x80 | paletteField(frame.palette.size()));
        out.push_back(flags);
        if (i > 0)
            putPalette(out, frame.palette);
        putGifCodes(out, frame);
    }
    out.push_back(0x3b);
    return out;
}

enum class JpegColours { rgb, grey, cmyk };
enum class JpegScans { baseline, progressive, manyProgressive };

// A JPEG of the image (its alpha ignored) at the given quality. grey takes the green
// channel; cmyk stores 255 - red, 255 - green, 255 - blue and 0. manyProgressive splits a
// grey picture's coefficients into one scan per coefficient and bit plane from bit
// planeCount - 1 down: 1 + 63 x planeCount scans.
inline Bytes writeJpeg(const juce::Image& image, JpegColours colours = JpegColours::rgb,
                       JpegScans scans = JpegScans::baseline, int quality = 95, int planeCount = 1)
{
    jpeg_compress_struct info;
    jpeg_error_mgr errors;
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = static_cast<JDIMENSION>(image.getWidth());
    info.image_height = static_cast<JDIMENSION>(image.getHeight());
    info.input_components = colours == JpegColours::grey ? 1 : colours == JpegColours::cmyk ? 4 : 3;
    info.in_color_space = colours == JpegColours::grey ? JCS_GRAYSCALE : colours == JpegColours::cmyk ? JCS_CMYK : JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    std::vector<jpeg_scan_info> script;
    if (scans == JpegScans::progressive) {
        jpeg_simple_progression(&info);
    } else if (scans == JpegScans::manyProgressive) {
        script.push_back({1, {0, 0, 0, 0}, 0, 0, 0, 0});
        for (int k = 1; k < 64; ++k) {
            script.push_back({1, {0, 0, 0, 0}, k, k, 0, planeCount - 1});
            for (int plane = planeCount - 1; plane > 0; --plane)
                script.push_back({1, {0, 0, 0, 0}, k, k, plane, plane - 1});
        }
        info.scan_info = script.data();
        info.num_scans = static_cast<int>(script.size());
    }
    jpeg_start_compress(&info, TRUE);
    std::vector<JSAMPLE> row(static_cast<size_t>(image.getWidth()) * static_cast<size_t>(info.input_components));
    for (int y = 0; y < image.getHeight(); ++y) {
        for (int x = 0; x < image.getWidth(); ++x) {
            const juce::Colour c = image.getPixelAt(x, y);
            JSAMPLE* p = row.data() + static_cast<size_t>(x) * static_cast<size_t>(info.input_components);
            if (colours == JpegColours::grey) {
                p[0] = c.getGreen();
            } else if (colours == JpegColours::cmyk) {
                p[0] = static_cast<JSAMPLE>(255 - c.getRed());
                p[1] = static_cast<JSAMPLE>(255 - c.getGreen());
                p[2] = static_cast<JSAMPLE>(255 - c.getBlue());
                p[3] = 0;
            } else {
                p[0] = c.getRed();
                p[1] = c.getGreen();
                p[2] = c.getBlue();
            }
        }
        JSAMPROW rowPointer = row.data();
        jpeg_write_scanlines(&info, &rowPointer, 1);
    }
    jpeg_finish_compress(&info);
    Bytes out(buffer, buffer + size);
    jpeg_destroy_compress(&info);
    std::free(buffer);
    return out;
}

inline Bytes writePng(const juce::Image& image)
{
    juce::MemoryOutputStream out;
    juce::PNGImageFormat().writeImageToStream(image, out);
    const auto* bytes = static_cast<const uint8_t*>(out.getData());
    return Bytes(bytes, bytes + out.getDataSize());
}

} // namespace picture_writers
