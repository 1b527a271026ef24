// The image chunk, headless: the bytes a tiny picture is written as (worked out by hand),
// chunks made by hand read into the pixels they describe, every way a chunk is refused,
// round trips of odd-sized translucent pictures (in memory, through packed bytes and
// through a metadata record, which keeps its picture under an id of its own), and that
// saving and loading again and again changes nothing.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/QMMetaData.h"
#include "foundation/QMRiffPacker.h"
#include "ui/toolkit/QMImageChunk.h"

using namespace quillmere;

namespace {

using Bytes = std::vector<uint8_t>;

// The stored (premultiplied) components of an ARGB image's pixel, as a, r, g, b.
struct Stored {
    int a, r, g, b;
    bool operator==(const Stored& o) const { return a == o.a && r == o.r && g == o.g && b == o.b; }
};

std::ostream& operator<<(std::ostream& out, const Stored& s)
{
    return out << "argb(" << s.a << ", " << s.r << ", " << s.g << ", " << s.b << ")";
}

Stored stored(const juce::Image& image, int x, int y)
{
    const juce::Image::BitmapData bitmap(image, juce::Image::BitmapData::readOnly);
    const auto* p = reinterpret_cast<const juce::PixelARGB*>(bitmap.getPixelPointer(x, y));
    return {p->getAlpha(), p->getRed(), p->getGreen(), p->getBlue()};
}

void store(juce::Image& image, int x, int y, Stored s)
{
    const juce::Image::BitmapData bitmap(image, juce::Image::BitmapData::readWrite);
    auto* p = reinterpret_cast<juce::PixelARGB*>(bitmap.getPixelPointer(x, y));
    p->setARGB(static_cast<juce::uint8>(s.a), static_cast<juce::uint8>(s.r), static_cast<juce::uint8>(s.g),
               static_cast<juce::uint8>(s.b));
}

Bytes dataOf(const QMSmartPtr<QMRiffPacker>& chunk)
{
    if (chunk.isNull() || chunk->getData() == nullptr)
        return {};
    return Bytes(chunk->getData(), chunk->getData() + chunk->getDataSize());
}

Bytes le32(int32_t value)
{
    const auto v = static_cast<uint32_t>(value);
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 24)};
}

QMSmartPtr<QMRiffPacker> leaf(const char (&id)[5], const Bytes& bytes)
{
    return QMSmartPtr<QMRiffPacker>(
        new QMRiffPacker(qmFourCC(id), bytes.data(), static_cast<int32_t>(bytes.size())));
}

// An image chunk made by hand with any children.
QMSmartPtr<QMRiffPacker> handMade(const Bytes& width, const Bytes& height, const Bytes& data,
                                  const char (&id)[5] = "img ")
{
    QMSmartPtr<QMRiffPacker> chunk(new QMRiffPacker(qmFourCC(id)));
    if (!width.empty())
        chunk->addChild(leaf("widh", width));
    if (!height.empty())
        chunk->addChild(leaf("heit", height));
    if (!data.empty())
        chunk->addChild(leaf("data", data));
    return chunk;
}

// A picture of random premultiplied pixels (every colour component at most the alpha):
// a fifth fully clear, a fifth opaque, the rest translucent.
juce::Image randomPicture(int width, int height, unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> byte(0, 255);
    juce::Image image(juce::Image::ARGB, width, height, true);
    for (int x = 0; x < width; ++x) {
        for (int y = 0; y < height; ++y) {
            const int kind = byte(random) % 5;
            const int a = kind == 0 ? 0 : kind == 1 ? 255 : 1 + byte(random) % 254;
            std::uniform_int_distribution<int> component(0, a);
            store(image, x, y, {a, component(random), component(random), component(random)});
        }
    }
    return image;
}

void expectSamePixels(const juce::Image& expected, const juce::Image& actual)
{
    ASSERT_TRUE(actual.isValid());
    ASSERT_EQ(actual.getFormat(), juce::Image::ARGB);
    ASSERT_EQ(actual.getWidth(), expected.getWidth());
    ASSERT_EQ(actual.getHeight(), expected.getHeight());
    int wrong = 0;
    for (int x = 0; x < expected.getWidth(); ++x)
        for (int y = 0; y < expected.getHeight(); ++y)
            if (!(stored(expected, x, y) == stored(actual, x, y)) && ++wrong <= 5)
                ADD_FAILURE() << "pixel (" << x << ", " << y << "): " << stored(actual, x, y) << ", expected "
                              << stored(expected, x, y);
    EXPECT_EQ(wrong, 0);
}

Bytes packed(const QMRiffPacker& tree)
{
    Bytes bytes(static_cast<size_t>(tree.getPackedSize()));
    EXPECT_TRUE(tree.writeToBuffer(bytes.data(), true));
    return bytes;
}

QMSmartPtr<QMRiffPacker> parsed(const Bytes& bytes)
{
    QMSmartPtr<QMRiffPacker> tree(new QMRiffPacker(bytes.data(), static_cast<int32_t>(bytes.size()), true));
    EXPECT_TRUE(tree->isValid());
    return tree;
}

} // namespace

TEST(ImageChunk, TinyPictureIsWrittenColumnByColumnUnpremultiplied)
{
    // 2 wide, 3 high. The translucent pixels use alpha 51 (a fifth), where unpremultiplying
    // is an exact multiplication by 5; alpha 0 keeps no colour.
    juce::Image image(juce::Image::ARGB, 2, 3, true);
    store(image, 0, 0, {255, 0x10, 0x20, 0x30});
    store(image, 0, 1, {255, 0xFF, 0x00, 0x80});
    store(image, 0, 2, {51, 51, 10, 0});
    store(image, 1, 0, {0, 0, 0, 0});
    store(image, 1, 1, {51, 1, 2, 3});
    store(image, 1, 2, {255, 0xA0, 0xB0, 0xC0});

    const QMSmartPtr<QMRiffPacker> chunk = writeImageToRiff(image);
    ASSERT_FALSE(chunk.isNull());
    EXPECT_EQ(chunk->getChunkId(), qmFourCC("img "));
    EXPECT_EQ(chunk->getDataSize(), 0);
    ASSERT_EQ(chunk->getChildCount(), 3);
    EXPECT_EQ(chunk->getChild(0)->getChunkId(), qmFourCC("widh"));
    EXPECT_EQ(chunk->getChild(1)->getChunkId(), qmFourCC("heit"));
    EXPECT_EQ(chunk->getChild(2)->getChunkId(), qmFourCC("data"));
    EXPECT_EQ(dataOf(chunk->getChild(0)), (Bytes{2, 0, 0, 0}));
    EXPECT_EQ(dataOf(chunk->getChild(1)), (Bytes{3, 0, 0, 0}));
    const Bytes expected = {
        // column 0, top to bottom
        0x10, 0x20, 0x30, 0xFF,
        0xFF, 0x00, 0x80, 0xFF,
        255, 50, 0, 51,
        // column 1
        0, 0, 0, 0,
        5, 10, 15, 51,
        0xA0, 0xB0, 0xC0, 0xFF,
    };
    EXPECT_EQ(dataOf(chunk->getChild(2)), expected);
}

TEST(ImageChunk, HandMadeChunksReadIntoThePixelsTheyDescribe)
{
    // One pixel from exactly four bytes.
    const juce::Image one = readImageFromRiff(handMade(le32(1), le32(1), {0x12, 0x34, 0x56, 0xFF}));
    ASSERT_TRUE(one.isValid());
    EXPECT_EQ(one.getFormat(), juce::Image::ARGB);
    EXPECT_EQ(one.getBounds(), juce::Rectangle<int>(0, 0, 1, 1));
    EXPECT_EQ(stored(one, 0, 0), (Stored{255, 0x12, 0x34, 0x56}));

    // 3 wide, 2 high: the data runs down each column before moving right. Translucent
    // pixels come out premultiplied: 255 at alpha 51 is 51, 50 is 10, 5 is 1.
    const Bytes data = {
        1, 0, 0, 255,   2, 0, 0, 255,     // column 0: (0,0) (0,1)
        3, 0, 0, 255,   255, 50, 5, 51,   // column 1: (1,0) (1,1)
        9, 9, 9, 0,     6, 7, 8, 255,     // column 2: (2,0) (2,1)
    };
    const juce::Image image = readImageFromRiff(handMade(le32(3), le32(2), data));
    ASSERT_TRUE(image.isValid());
    EXPECT_EQ(image.getWidth(), 3);
    EXPECT_EQ(image.getHeight(), 2);
    EXPECT_EQ(stored(image, 0, 0), (Stored{255, 1, 0, 0}));
    EXPECT_EQ(stored(image, 0, 1), (Stored{255, 2, 0, 0}));
    EXPECT_EQ(stored(image, 1, 0), (Stored{255, 3, 0, 0}));
    EXPECT_EQ(stored(image, 1, 1), (Stored{51, 51, 10, 1}));
    EXPECT_EQ(stored(image, 2, 0), (Stored{0, 0, 0, 0}));
    EXPECT_EQ(stored(image, 2, 1), (Stored{255, 6, 7, 8}));
    // JUCE's own reading of the colour agrees with the stored one where it is exact.
    EXPECT_EQ(image.getPixelAt(2, 1), juce::Colour(6, 7, 8));

    // More data than needed is fine: only the first width x height x 4 bytes count.
    Bytes longer = data;
    longer.insert(longer.end(), {0xEE, 0xEE, 0xEE, 0xEE, 0xEE});
    expectSamePixels(image, readImageFromRiff(handMade(le32(3), le32(2), longer)));
}

TEST(ImageChunk, TheReaderTakesTheChildrenOfAChunkWhateverItsIdAndTheFirstOfEachId)
{
    const Bytes pixel = {10, 20, 30, 255};
    for (const int32_t id : {qmFourCC("ilog"), qmFourCC("img "), qmFourCC("RIFF")}) {
        SCOPED_TRACE(id);
        QMSmartPtr<QMRiffPacker> chunk(new QMRiffPacker(id));
        chunk->addChild(leaf("widh", le32(1)));
        chunk->addChild(leaf("heit", le32(1)));
        chunk->addChild(leaf("data", pixel));
        const juce::Image image = readImageFromRiff(chunk);
        ASSERT_TRUE(image.isValid());
        EXPECT_EQ(stored(image, 0, 0), (Stored{255, 10, 20, 30}));
    }

    // Children in another order, with second copies of each id after the first ones: a
    // 2 x 1 picture, whatever the later 1 x 1 children say.
    QMSmartPtr<QMRiffPacker> chunk(new QMRiffPacker(qmFourCC("img ")));
    chunk->addChild(leaf("data", {1, 1, 1, 255, 2, 2, 2, 255}));
    chunk->addChild(leaf("heit", le32(1)));
    chunk->addChild(leaf("widh", le32(2)));
    chunk->addChild(leaf("widh", le32(1)));
    chunk->addChild(leaf("data", {9, 9, 9, 9}));
    chunk->addChild(leaf("heit", le32(5)));
    const juce::Image image = readImageFromRiff(chunk);
    ASSERT_TRUE(image.isValid());
    EXPECT_EQ(image.getWidth(), 2);
    EXPECT_EQ(image.getHeight(), 1);
    EXPECT_EQ(stored(image, 1, 0), (Stored{255, 2, 2, 2}));
}

TEST(ImageChunk, ChunksOutsideTheLimitsOrShortOfDataGiveTheNullImage)
{
    const auto pixels = [](int count) {
        Bytes bytes;
        for (int i = 0; i < count; ++i)
            bytes.insert(bytes.end(), {0x40, 0x50, 0x60, 0xFF});
        return bytes;
    };
    struct Case {
        const char* name;
        QMSmartPtr<QMRiffPacker> chunk;
        bool readable;
    };
    const std::vector<Case> cases = {
        {"empty pointer", {}, false},
        {"no children", handMade({}, {}, {}), false},
        {"no width", handMade({}, le32(1), pixels(1)), false},
        {"no height", handMade(le32(1), {}, pixels(1)), false},
        {"no data", handMade(le32(1), le32(1), {}), false},
        {"width of three bytes", handMade({1, 0, 0}, le32(1), pixels(1)), false},
        {"height of one byte", handMade(le32(1), {1}, pixels(1)), false},
        {"width 0", handMade(le32(0), le32(1), pixels(1)), false},
        {"height 0", handMade(le32(1), le32(0), pixels(1)), false},
        {"width -1", handMade(le32(-1), le32(1), pixels(1)), false},
        {"height -5", handMade(le32(2), le32(-5), pixels(10)), false},
        {"width 4096", handMade(le32(4096), le32(1), pixels(4096)), false},
        {"height 4096", handMade(le32(1), le32(4096), pixels(4096)), false},
        {"width 2^31 - 1", handMade(le32(0x7FFFFFFF), le32(1), pixels(1)), false},
        {"width and height 65537", handMade(le32(65537), le32(65537), pixels(4)), false},
        {"data one byte short", handMade(le32(3), le32(5), Bytes(3 * 5 * 4 - 1, 0xFF)), false},
        {"data of one pixel for two", handMade(le32(2), le32(1), pixels(1)), false},
        {"width 4095, just enough data", handMade(le32(4095), le32(1), pixels(4095)), true},
        {"height 4095, just enough data", handMade(le32(2), le32(4095), pixels(2 * 4095)), true},
        {"size children longer than 4 bytes", handMade({3, 0, 0, 0, 9, 9}, {2, 0, 0, 0, 0}, pixels(6)), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const juce::Image image = readImageFromRiff(c.chunk);
        EXPECT_EQ(image.isValid(), c.readable);
        if (c.readable) {
            EXPECT_EQ(stored(image, 0, 0), (Stored{0xFF, 0x40, 0x50, 0x60}));
        }
    }
}

TEST(ImageChunk, TheWriterRefusesWhatNoReaderWouldTakeBack)
{
    EXPECT_TRUE(writeImageToRiff(juce::Image()).isNull());
    EXPECT_TRUE(writeImageToRiff(juce::Image(juce::Image::ARGB, 4096, 1, true)).isNull());
    EXPECT_TRUE(writeImageToRiff(juce::Image(juce::Image::ARGB, 1, 4096, true)).isNull());

    const juce::Image widest(juce::Image::ARGB, 4095, 2, true);
    const QMSmartPtr<QMRiffPacker> chunk = writeImageToRiff(widest);
    ASSERT_FALSE(chunk.isNull());
    EXPECT_EQ(dataOf(chunk->findChild(qmFourCC("widh"))), (Bytes{0xFF, 0x0F, 0, 0}));
    EXPECT_EQ(chunk->findChild(qmFourCC("data"))->getDataSize(), 4095 * 2 * 4);
    EXPECT_TRUE(readImageFromRiff(chunk).isValid());
}

TEST(ImageChunk, PicturesWithoutAnAlphaChannelAreWrittenOpaqueOrAsWhiteMasks)
{
    // A photograph loads as RGB: every pixel opaque, colours exact.
    juce::Image rgb(juce::Image::RGB, 3, 1, true);
    rgb.setPixelAt(0, 0, juce::Colour(200, 100, 50));
    rgb.setPixelAt(1, 0, juce::Colour(1, 2, 3));
    rgb.setPixelAt(2, 0, juce::Colour(255, 255, 255));
    EXPECT_EQ(dataOf(writeImageToRiff(rgb)->findChild(qmFourCC("data"))),
              (Bytes{200, 100, 50, 255, 1, 2, 3, 255, 255, 255, 255, 255}));

    // A one-channel mask: white at the mask's alpha.
    juce::Image mask(juce::Image::SingleChannel, 2, 1, true);
    {
        const juce::Image::BitmapData bitmap(mask, juce::Image::BitmapData::writeOnly);
        bitmap.getPixelPointer(0, 0)[0] = 0;
        bitmap.getPixelPointer(1, 0)[0] = 0x80;
    }
    EXPECT_EQ(dataOf(writeImageToRiff(mask)->findChild(qmFourCC("data"))),
              (Bytes{0, 0, 0, 0, 255, 255, 255, 0x80}));
}

TEST(ImageChunk, OddSizedTranslucentPicturesComeBackPixelForPixel)
{
    const struct {
        int width, height;
    } sizes[] = {{1, 1}, {1, 13}, {13, 1}, {7, 5}, {31, 17}, {3, 257}};
    unsigned seed = 1;
    for (const auto& size : sizes) {
        SCOPED_TRACE(std::to_string(size.width) + " x " + std::to_string(size.height));
        const juce::Image picture = randomPicture(size.width, size.height, seed++);

        // In memory.
        const QMSmartPtr<QMRiffPacker> chunk = writeImageToRiff(picture);
        ASSERT_FALSE(chunk.isNull());
        expectSamePixels(picture, readImageFromRiff(chunk));

        // Through the packed bytes of a file's tree.
        QMSmartPtr<QMRiffPacker> root(new QMRiffPacker(QMRiffPacker::getRootChunkId()));
        root->addChild(chunk);
        const QMSmartPtr<QMRiffPacker> back = parsed(packed(*root));
        expectSamePixels(picture, readImageFromRiff(back->findChild(QMImageChunk::kChunkId)));

        // Every pixel's colour as JUCE reads it (unpremultiplied) matches the colour
        // stored for it, to within what an 8-bit premultiplied pixel can hold.
        const Bytes data = dataOf(chunk->findChild(QMImageChunk::kDataChunkId));
        const juce::Image read = readImageFromRiff(chunk);
        for (int x = 0; x < size.width; ++x) {
            for (int y = 0; y < size.height; ++y) {
                const uint8_t* storedBytes = &data[static_cast<size_t>((x * size.height + y) * 4)];
                const juce::Colour colour = read.getPixelAt(x, y);
                const int alpha = storedBytes[3];
                ASSERT_EQ(colour.getAlpha(), alpha);
                if (alpha == 0)
                    continue;
                // A premultiplied value is within 0.5 of c * a / 255, and JUCE's
                // truncating unpremultiply adds up to one more step of 255 / a.
                const int tolerance = static_cast<int>(std::ceil(1.5 * 255.0 / alpha));
                EXPECT_LE(std::abs(colour.getRed() - storedBytes[0]), tolerance) << x << ", " << y;
                EXPECT_LE(std::abs(colour.getGreen() - storedBytes[1]), tolerance) << x << ", " << y;
                EXPECT_LE(std::abs(colour.getBlue() - storedBytes[2]), tolerance) << x << ", " << y;
            }
        }
    }
}

TEST(ImageChunk, SavingAndLoadingAgainAndAgainChangesNothing)
{
    // Colours stored by another writer at every alpha: the first load rounds them to what
    // a pixel can hold; from then on every save writes the same bytes, and opaque colours
    // are never touched.
    const int width = 256;
    const int height = 3;
    Bytes data;
    for (int x = 0; x < width; ++x)
        for (int y = 0; y < height; ++y)
            data.insert(data.end(), {static_cast<uint8_t>(255 - y * 60), static_cast<uint8_t>(x * 7 + y),
                                     static_cast<uint8_t>(y * 100), static_cast<uint8_t>(x)});
    const QMSmartPtr<QMRiffPacker> original = handMade(le32(width), le32(height), data);

    const Bytes first = dataOf(writeImageToRiff(readImageFromRiff(original))->findChild(QMImageChunk::kDataChunkId));
    ASSERT_EQ(first.size(), data.size());
    Bytes again = first;
    for (int round = 0; round < 4; ++round) {
        again = dataOf(writeImageToRiff(readImageFromRiff(handMade(le32(width), le32(height), again)))
                           ->findChild(QMImageChunk::kDataChunkId));
        ASSERT_EQ(again, first) << "round " << round;
    }
    for (size_t at = 0; at < data.size(); at += 4) {
        const int alpha = data[at + 3];
        ASSERT_EQ(first[at + 3], alpha);
        const int tolerance = alpha == 255 ? 0 : alpha == 0 ? 255 : static_cast<int>(std::ceil(127.5 / alpha + 0.5));
        for (int c = 0; c < 3; ++c)
            ASSERT_LE(std::abs(first[at + c] - data[at + c]), tolerance) << "byte " << at + c;
    }
}

TEST(ImageChunk, AMetadataRecordCarriesThePictureUnderItsOwnId)
{
    const juce::Image picture = randomPicture(9, 4, 77);
    QMMetaData record;
    record.setName("with picture");
    record.setImageChunk(writeImageToRiff(picture));

    QMSmartPtr<QMRiffPacker> root(new QMRiffPacker(QMRiffPacker::getRootChunkId()));
    root->addChild(record.packToRiff());
    const QMSmartPtr<QMRiffPacker> back = parsed(packed(*root));

    QMMetaData loaded;
    loaded.unpackFromRiff(back->findChild(QMMetaData::kChunkId));
    const QMSmartPtr<QMRiffPacker> chunk = loaded.getImageChunk();
    ASSERT_FALSE(chunk.isNull());
    EXPECT_EQ(chunk->getChunkId(), qmFourCC("ilog"));
    expectSamePixels(picture, readImageFromRiff(chunk));
}
