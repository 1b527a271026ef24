// The picture loader, headless: GIF files written out by hand, code by code (a growing
// code size, a code that names the entry being made, transparency, a picture placed on a
// larger screen), and GIF, JPEG and PNG files written by independent writers, decoded to
// the pixels they were made from; refusals of what a damaged or hostile file does (the
// code sizes and table links JUCE's own reader trusted, the too many scans of a
// progressive JPEG, sizes beyond the limits); and every cut and every single-bit flip of
// a file of each kind, which must be refused or decode within the limits and never crash
// (the test runs in the sanitizer build too).
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/ui/formats/PictureWriters.h"
#include "ui/toolkit/QMImageLoading.h"

using namespace quillmere;
using namespace picture_writers;
using QMImageLoading::Decoded;
using QMImageLoading::Format;
using QMImageLoading::Limits;
using QMImageLoading::Refusal;

namespace {

Decoded decodeBytes(const Bytes& bytes, Limits limits = {})
{
    return QMImageLoading::decode(bytes.data(), bytes.size(), limits);
}

::testing::AssertionResult colourNear(const juce::Image& image, int x, int y, juce::Colour expected, int tolerance)
{
    const juce::Colour c = image.getPixelAt(x, y);
    const int channels[4][2] = {{c.getRed(), expected.getRed()},
                                {c.getGreen(), expected.getGreen()},
                                {c.getBlue(), expected.getBlue()},
                                {c.getAlpha(), expected.getAlpha()}};
    for (const auto& channel : channels)
        if (std::abs(channel[0] - channel[1]) > tolerance)
            return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") is "
                                                 << c.toDisplayString(true) << ", not "
                                                 << expected.toDisplayString(true);
    return ::testing::AssertionSuccess();
}

const juce::Colour kRed(0xFFFF0000), kGreen(0xFF00FF00), kBlue(0xFF0000FF), kClear(0x00000000);

// A 5 x 1 GIF: palette red, green, blue, white; pixels 0 1 1 1 1. Minimum code size 2
// (clear 4, end 5, entries from 6), codes least significant bit first:
//   clear    100      (3 bits)
//   0        000      first code after a clear: no entry
//   1        001      entry 6 = "0 1"
//   7        111      the entry being made: entry 7 = "1 1", shown as 1 1; the table
//                     now has 8 entries, so codes grow to 4 bits
//   1        0001     entry 8 = "1 1 1"
//   end      0101
// giving the bytes 0x44 0x1E 0x05.
Bytes handGif(int screenWidth = 5, int screenHeight = 1, int left = 0, int top = 0, bool transparentGreen = false,
              Bytes codes = {0x44, 0x1e, 0x05}, uint8_t minimumCodeSize = 2)
{
    Bytes gif = {'G', 'I', 'F', '8', '9', 'a'};
    put16(gif, screenWidth);
    put16(gif, screenHeight);
    gif.insert(gif.end(), {0x81, 0, 0, 0xff, 0, 0, 0, 0xff, 0, 0, 0, 0xff, 0xff, 0xff, 0xff});
    if (transparentGreen)
        gif.insert(gif.end(), {0x21, 0xf9, 4, 1, 0, 0, 1, 0});
    gif.push_back(0x2c);
    put16(gif, left);
    put16(gif, top);
    put16(gif, 5);
    put16(gif, 1);
    gif.push_back(0);
    gif.push_back(minimumCodeSize);
    gif.push_back(static_cast<uint8_t>(codes.size()));
    gif.insert(gif.end(), codes.begin(), codes.end());
    gif.insert(gif.end(), {0x00, 0x3b});
    return gif;
}

TEST(ImageLoading, HandWrittenGifsDecodeToTheirPixels)
{
    struct Case {
        const char* name;
        Bytes bytes;
        int width, height;
        std::vector<std::pair<juce::Point<int>, juce::Colour>> pixels;
    };
    const Case cases[] = {
        {"plain", handGif(), 5, 1, {{{0, 0}, kRed}, {{1, 0}, kGreen}, {{2, 0}, kGreen}, {{3, 0}, kGreen}, {{4, 0}, kGreen}}},
        {"green transparent", handGif(5, 1, 0, 0, true), 5, 1, {{{0, 0}, kRed}, {{1, 0}, kClear}, {{4, 0}, kClear}}},
        {"placed on a 7 x 3 screen at (1, 1)",
         handGif(7, 3, 1, 1),
         7,
         3,
         {{{0, 0}, kClear}, {{0, 1}, kClear}, {{1, 1}, kRed}, {{2, 1}, kGreen}, {{5, 1}, kGreen}, {{6, 1}, kClear},
          {{3, 2}, kClear}}},
        {"screen of no size: the picture's extent", handGif(0, 0, 2, 0), 7, 1, {{{1, 0}, kClear}, {{2, 0}, kRed}, {{6, 0}, kGreen}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(QMImageLoading::identify(c.bytes.data(), c.bytes.size()), Format::gif);
        const Decoded decoded = decodeBytes(c.bytes);
        ASSERT_EQ(decoded.refusal, Refusal::none);
        EXPECT_EQ(decoded.format, Format::gif);
        ASSERT_EQ(decoded.image.getWidth(), c.width);
        ASSERT_EQ(decoded.image.getHeight(), c.height);
        EXPECT_EQ(decoded.image.getFormat(), juce::Image::ARGB);
        for (const auto& [at, colour] : c.pixels)
            EXPECT_TRUE(colourNear(decoded.image, at.x, at.y, colour, 0));
    }
}

TEST(ImageLoading, GifsWhoseCodesOrBlocksDoNotAddUpAreRefused)
{
    Bytes noTrailer = handGif();
    noTrailer.pop_back();
    Bytes noPalette = handGif();
    noPalette[10] = 0x00; // no global table: the 12 palette bytes now read as blocks
    noPalette.erase(noPalette.begin() + 13, noPalette.begin() + 25);
    Bytes strayBlock = handGif();
    strayBlock.insert(strayBlock.end() - 1, 0x07);
    Bytes noSize = handGif();
    noSize[30] = 0; // the picture's width (after the screen, its palette, and left and top)
    struct Case {
        const char* name;
        Bytes bytes;
    };
    const Case cases[] = {
        // JUCE's reader clears 2^size table entries: 9 and more write past its tables.
        {"minimum code size 9", handGif(5, 1, 0, 0, false, {0x44, 0x1e, 0x05}, 9)},
        {"minimum code size 12", handGif(5, 1, 0, 0, false, {0x44, 0x1e, 0x05}, 12)},
        {"minimum code size 1", handGif(5, 1, 0, 0, false, {0x44, 0x1e, 0x05}, 1)},
        // The first code after the clear is 6 (110), an entry that does not exist yet.
        {"entry before any was made", handGif(5, 1, 0, 0, false, {0x74, 0x1e, 0x05})},
        // The third code is the end code (101): two pixels of five.
        {"end before the last pixel", handGif(5, 1, 0, 0, false, {0x44, 0x1a, 0x05})},
        // The codes run out after the second: one pixel of five.
        {"codes run out", handGif(5, 1, 0, 0, false, {0x44})},
        {"no trailer", noTrailer},
        {"no palette", noPalette},
        {"an unknown block", strayBlock},
        {"a picture of no width", noSize},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Decoded decoded = decodeBytes(c.bytes);
        EXPECT_EQ(decoded.refusal, Refusal::damaged);
        EXPECT_EQ(decoded.format, Format::gif);
        EXPECT_FALSE(decoded.image.isValid());
    }
}

// A picture of indices: index = (x * 7 + y * 3) % colours.
GifFrame patternFrame(int width, int height, int colours, bool interlaced)
{
    GifFrame frame;
    frame.width = width;
    frame.height = height;
    frame.interlaced = interlaced;
    for (int i = 0; i < colours; ++i)
        frame.palette.push_back(static_cast<uint32_t>((i * 37 % 256) << 16 | (255 - i) << 8 | (i * 91 % 256)));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            frame.indices.push_back(static_cast<uint8_t>((x * 7 + y * 3) % colours));
    return frame;
}

juce::Colour paletteColour(const GifFrame& frame, int x, int y)
{
    const uint32_t rgb = frame.palette[frame.indices[static_cast<size_t>(y * frame.width + x)]];
    return juce::Colour(0xFF000000 | rgb);
}

TEST(ImageLoading, WrittenGifsDecodeToTheirIndicesFirstPictureOnly)
{
    struct Case {
        const char* name;
        int width, height, colours;
        bool interlaced;
    };
    // 256 colours: 9-bit codes and a clear code every 254 pixels; 2 colours: 3-bit codes
    // and a clear code every 2.
    const Case cases[] = {
        {"1 x 1", 1, 1, 2, false},      {"17 x 13", 17, 13, 5, false},
        {"17 x 13 interlaced", 17, 13, 5, true}, {"300 x 9, 256 colours", 300, 9, 256, false},
        {"3 x 20 interlaced, 2 colours", 3, 20, 2, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const GifFrame frame = patternFrame(c.width, c.height, c.colours, c.interlaced);
        GifFrame second = patternFrame(c.width, c.height, 3, false);
        second.palette = {0x123456, 0x654321, 0xABCDEF};
        const Decoded decoded = decodeBytes(writeGif({frame, second}));
        ASSERT_EQ(decoded.refusal, Refusal::none);
        ASSERT_EQ(decoded.image.getWidth(), c.width);
        ASSERT_EQ(decoded.image.getHeight(), c.height);
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x)
                ASSERT_TRUE(colourNear(decoded.image, x, y, paletteColour(frame, x, y), 0));
    }

    // Transparency and indices past the palette (indices up to 7, a table of 4 colours)
    // stay clear.
    GifFrame holes = patternFrame(9, 4, 8, false);
    holes.palette.resize(4);
    holes.minimumCodeSize = 3;
    holes.transparent = 1;
    const Decoded decoded = decodeBytes(writeGif({holes}));
    ASSERT_EQ(decoded.refusal, Refusal::none);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 9; ++x) {
            const int index = holes.indices[static_cast<size_t>(y * 9 + x)];
            const bool clear = index == 1 || index >= 4;
            EXPECT_TRUE(colourNear(decoded.image, x, y, clear ? kClear : paletteColour(holes, x, y), 0));
        }
}

// 32 x 16: left half red, right half blue; each half is one whole JPEG block row of
// 16 x 16 (colour at half resolution), so the halves come back flat.
juce::Image halves()
{
    juce::Image image(juce::Image::ARGB, 32, 16, true);
    image.clear({0, 0, 16, 16}, kRed);
    image.clear({16, 0, 16, 16}, kBlue);
    return image;
}

TEST(ImageLoading, JpegsDecodeToTheirPixelsCmykIsRefused)
{
    struct Case {
        const char* name;
        JpegColours colours;
        JpegScans scans;
        juce::Colour left, right;
    };
    const Case cases[] = {
        {"baseline", JpegColours::rgb, JpegScans::baseline, kRed, kBlue},
        {"progressive", JpegColours::rgb, JpegScans::progressive, kRed, kBlue},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes jpeg = writeJpeg(halves(), c.colours, c.scans);
        EXPECT_EQ(QMImageLoading::identify(jpeg.data(), jpeg.size()), Format::jpeg);
        const Decoded decoded = decodeBytes(jpeg);
        ASSERT_EQ(decoded.refusal, Refusal::none);
        EXPECT_EQ(decoded.format, Format::jpeg);
        ASSERT_EQ(decoded.image.getWidth(), 32);
        ASSERT_EQ(decoded.image.getHeight(), 16);
        for (int y : {1, 8, 14}) {
            EXPECT_TRUE(colourNear(decoded.image, 4, y, c.left, 12));
            EXPECT_TRUE(colourNear(decoded.image, 27, y, c.right, 12));
        }
    }

    juce::Image greys(juce::Image::ARGB, 16, 8, true);
    greys.clear({0, 0, 8, 8}, juce::Colour(0xFF283C50));  // green 0x3C
    greys.clear({8, 0, 8, 8}, juce::Colour(0xFF10C810));  // green 0xC8
    const Decoded grey = decodeBytes(writeJpeg(greys, JpegColours::grey));
    ASSERT_EQ(grey.refusal, Refusal::none);
    EXPECT_TRUE(colourNear(grey.image, 3, 4, juce::Colour(0xFF3C3C3C), 3));
    EXPECT_TRUE(colourNear(grey.image, 12, 4, juce::Colour(0xFFC8C8C8), 3));

    const Decoded cmyk = decodeBytes(writeJpeg(halves(), JpegColours::cmyk));
    EXPECT_EQ(cmyk.refusal, Refusal::unsupported);
    EXPECT_EQ(cmyk.format, Format::jpeg);
    EXPECT_FALSE(cmyk.image.isValid());
}

TEST(ImageLoading, AProgressiveJpegOfTooManyScansIsRefused)
{
    juce::Image image(juce::Image::ARGB, 16, 16, true);
    image.clear({0, 0, 16, 16}, juce::Colour(0xFF808080));
    // 1 + 63 x 7 = 442 scans are read; 1 + 63 x 8 = 505 are more than the 500 allowed.
    const Bytes many = writeJpeg(image, JpegColours::grey, JpegScans::manyProgressive, 95, 7);
    const Decoded read = decodeBytes(many);
    ASSERT_EQ(read.refusal, Refusal::none);
    EXPECT_TRUE(colourNear(read.image, 8, 8, juce::Colour(0xFF808080), 3));
    const Bytes tooMany = writeJpeg(image, JpegColours::grey, JpegScans::manyProgressive, 95, 8);
    EXPECT_EQ(decodeBytes(tooMany).refusal, Refusal::damaged);
}

TEST(ImageLoading, PngsDecodeToPremultipliedPixels)
{
    // A 2 x 1 RGB PNG: red, then blue. Written with Python's zlib.compress and zlib.crc32.
    const Bytes tiny = {
        0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00,
        0x00, 0x02, 0x00, 0x00, 0x00, 0x01, 0x08, 0x02, 0x00, 0x00, 0x00, 0x7b, 0x40, 0xe8, 0xdd, 0x00, 0x00, 0x00,
        0x0d, 0x49, 0x44, 0x41, 0x54, 0x78, 0xda, 0x63, 0xf8, 0xcf, 0x00, 0x04, 0xff, 0x01, 0x07, 0x00, 0x01, 0xff,
        0x3d, 0x7d, 0x8c, 0x49, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82,
    };
    const Decoded decoded = decodeBytes(tiny);
    ASSERT_EQ(decoded.refusal, Refusal::none);
    EXPECT_EQ(decoded.format, Format::png);
    ASSERT_EQ(decoded.image.getWidth(), 2);
    ASSERT_EQ(decoded.image.getHeight(), 1);
    EXPECT_TRUE(colourNear(decoded.image, 0, 0, kRed, 0));
    EXPECT_TRUE(colourNear(decoded.image, 1, 0, kBlue, 0));

    // Translucent pixels come back as the premultiplied pixels they were written from (to
    // within the step JUCE's writer loses when it divides by alpha).
    juce::Image translucent(juce::Image::ARGB, 3, 2, true);
    translucent.setPixelAt(0, 0, juce::Colour(0x80FF8000));
    translucent.setPixelAt(1, 0, juce::Colour(0x20102030));
    translucent.setPixelAt(2, 1, juce::Colour(0xFF123456));
    const Decoded again = decodeBytes(writePng(translucent));
    ASSERT_EQ(again.refusal, Refusal::none);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) {
            const juce::Image::BitmapData read(again.image, juce::Image::BitmapData::readOnly);
            const juce::Image::BitmapData written(translucent, juce::Image::BitmapData::readOnly);
            const auto* a = reinterpret_cast<const juce::PixelARGB*>(read.getPixelPointer(x, y));
            const auto* b = reinterpret_cast<const juce::PixelARGB*>(written.getPixelPointer(x, y));
            EXPECT_EQ(a->getAlpha(), b->getAlpha());
            EXPECT_NEAR(a->getRed(), b->getRed(), 1) << x << ", " << y;
            EXPECT_NEAR(a->getGreen(), b->getGreen(), 1) << x << ", " << y;
            EXPECT_NEAR(a->getBlue(), b->getBlue(), 1) << x << ", " << y;
        }
}

// One file of each kind and shape, 8 x 8 pixels.
std::vector<std::pair<std::string, Bytes>> sampleFiles()
{
    juce::Image image(juce::Image::ARGB, 8, 8, true);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            image.setPixelAt(x, y, juce::Colour(static_cast<uint8_t>(x * 30), static_cast<uint8_t>(y * 30), 200,
                                                static_cast<uint8_t>(255 - x)));
    GifFrame two = patternFrame(8, 8, 6, false);
    two.transparent = 2;
    return {
        {"png", writePng(image)},
        {"jpeg baseline", writeJpeg(image)},
        {"jpeg progressive", writeJpeg(image, JpegColours::rgb, JpegScans::progressive)},
        {"jpeg grey", writeJpeg(image, JpegColours::grey)},
        {"gif", writeGif({patternFrame(8, 8, 16, false)})},
        {"gif interlaced, two pictures", writeGif({patternFrame(8, 8, 16, true), two})},
    };
}

TEST(ImageLoading, EveryCutOfAFileIsRefused)
{
    for (const auto& [name, bytes] : sampleFiles()) {
        SCOPED_TRACE(name);
        ASSERT_EQ(decodeBytes(bytes).refusal, Refusal::none);
        for (size_t length = 0; length < bytes.size(); ++length) {
            const Bytes cut(bytes.begin(), bytes.begin() + static_cast<long>(length));
            const Decoded decoded = QMImageLoading::decode(cut.data(), cut.size());
            ASSERT_FALSE(decoded.image.isValid()) << "cut to " << length << " of " << bytes.size() << " bytes";
            ASSERT_TRUE(decoded.refusal == Refusal::damaged || decoded.refusal == Refusal::unknownFormat)
                << "cut to " << length;
        }
    }
}

TEST(ImageLoading, EveryBitFlipIsRefusedOrDecodesWithinTheLimits)
{
    const Limits limits{64, 2048};
    for (const auto& [name, bytes] : sampleFiles()) {
        SCOPED_TRACE(name);
        const Format format = QMImageLoading::identify(bytes.data(), bytes.size());
        int refusedCount = 0;
        for (size_t bit = 0; bit < bytes.size() * 8; ++bit) {
            Bytes flipped = bytes;
            flipped[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
            const Decoded decoded = decodeBytes(flipped, limits);
            if (decoded.refusal != Refusal::none) {
                ASSERT_FALSE(decoded.image.isValid());
                ++refusedCount;
                continue;
            }
            ASSERT_TRUE(decoded.image.isValid()) << "bit " << bit;
            ASSERT_EQ(decoded.format, format);
            ASSERT_LE(decoded.image.getWidth(), limits.maxSide);
            ASSERT_LE(decoded.image.getHeight(), limits.maxSide);
            ASSERT_LE(decoded.image.getWidth() * decoded.image.getHeight(), limits.maxPixels);
        }
        // Every byte of a PNG is covered by a chunk checksum, a chunk length or the
        // signature.
        if (format == Format::png)
            EXPECT_EQ(refusedCount, static_cast<int>(bytes.size() * 8));
        else
            EXPECT_GT(refusedCount, 0);
    }
}

// The byte offset of the first JPEG marker 0xFF code.
size_t jpegMarker(const Bytes& jpeg, uint8_t code)
{
    for (size_t i = 0; i + 1 < jpeg.size(); ++i)
        if (jpeg[i] == 0xff && jpeg[i + 1] == code)
            return i;
    return jpeg.size();
}

TEST(ImageLoading, SizesBeyondTheLimitsAreRefusedBeforeDecoding)
{
    for (const auto& [name, bytes] : sampleFiles()) {
        SCOPED_TRACE(name);
        EXPECT_EQ(decodeBytes(bytes, {8, 64}).refusal, Refusal::none);
        EXPECT_EQ(decodeBytes(bytes, {7, 1000}).refusal, Refusal::tooLarge);
        EXPECT_EQ(decodeBytes(bytes, {100, 63}).refusal, Refusal::tooLarge);
    }

    // Headers that claim a huge picture in a few bytes: the default limits refuse them
    // (the PNG's header checksum no longer holds, but the size is read first).
    Bytes png = sampleFiles()[0].second;
    png[16] = 0x00, png[17] = 0x01, png[18] = 0x00, png[19] = 0x00; // width 65536
    Bytes jpeg = sampleFiles()[1].second;
    const size_t frame = jpegMarker(jpeg, 0xc0); // FF C0, length, precision, height, width
    ASSERT_LT(frame + 9, jpeg.size());
    jpeg[frame + 5] = 0xfd, jpeg[frame + 6] = 0xe8; // height 65000
    jpeg[frame + 7] = 0xfd, jpeg[frame + 8] = 0xe8; // width 65000
    Bytes gif = handGif(65535, 65535);
    Bytes gifFrame = handGif();
    gifFrame[30] = 0x00, gifFrame[31] = 0x50; // the picture's width: 20480
    for (const Bytes* huge : {&png, &jpeg, &gif, &gifFrame}) {
        const Decoded decoded = decodeBytes(*huge);
        EXPECT_EQ(decoded.refusal, Refusal::tooLarge);
        EXPECT_FALSE(decoded.image.isValid());
    }
}

TEST(ImageLoading, FilesAreReadByTheirContentWithinTheFileLimit)
{
    const juce::File folder = juce::File::createTempFile("image-loading");
    ASSERT_TRUE(folder.createDirectory());

    // A PNG named as a JPEG is read as the PNG it is.
    const juce::File misnamed = folder.getChildFile("picture.jpg");
    const Bytes png = sampleFiles()[0].second;
    ASSERT_TRUE(misnamed.replaceWithData(png.data(), png.size()));
    const Decoded decoded = QMImageLoading::loadFile(misnamed);
    EXPECT_EQ(decoded.refusal, Refusal::none);
    EXPECT_EQ(decoded.format, Format::png);
    EXPECT_EQ(decoded.image.getWidth(), 8);

    const juce::File words = folder.getChildFile("words.png");
    ASSERT_TRUE(words.replaceWithText("these are words, not pixels"));
    EXPECT_EQ(QMImageLoading::loadFile(words).refusal, Refusal::unknownFormat);

    const juce::File empty = folder.getChildFile("empty.gif");
    ASSERT_TRUE(empty.create());
    // One byte past the limit; the file is sparse, so nothing is written to the disk.
    const juce::File huge = folder.getChildFile("huge.png");
    ASSERT_TRUE(huge.replaceWithData(png.data(), png.size()));
    ASSERT_EQ(::truncate(huge.getFullPathName().toRawUTF8(), QMImageLoading::kMaxFileBytes + 1), 0);
    for (const juce::File& file : {folder.getChildFile("missing.png"), empty, huge, folder}) {
        SCOPED_TRACE(file.getFileName());
        const Decoded refused = QMImageLoading::loadFile(file);
        EXPECT_EQ(refused.refusal, Refusal::unreadable);
        EXPECT_FALSE(refused.image.isValid());
    }
    EXPECT_EQ(QMImageLoading::decode(nullptr, 10).refusal, Refusal::unknownFormat);
    EXPECT_EQ(QMImageLoading::describe(Refusal::damaged), "damaged");
    folder.deleteRecursively();
}

} // namespace
