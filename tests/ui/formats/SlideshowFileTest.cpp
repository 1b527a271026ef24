// The slideshow file, headless: a one-slide file written out byte by byte (the PNG made
// with zlib's own functions, not JUCE's encoder) that the writer must produce and the reader
// must take apart; round trips of several slides in memory and on disk, byte for byte;
// what a reader makes of missing, short, repeated and foreign chunks; every way a file is
// refused without touching the slides already read; the limits on pictures; the shortest
// exposure; the atoi reading of typed numbers; and that writing replaces a file through a
// sibling that leaves nothing behind.
#include <unistd.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <zlib.h>

#include "foundation/QMRiffPacker.h"
#include "ui/toolkit/QMSlideshowFile.h"

using namespace quillmere;

namespace {

using Bytes = std::vector<uint8_t>;

// A 2 x 1 RGB PNG: red, then blue. Written with Python's zlib.compress and zlib.crc32.
const Bytes kTinyPng = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00,
    0x00, 0x02, 0x00, 0x00, 0x00, 0x01, 0x08, 0x02, 0x00, 0x00, 0x00, 0x7b, 0x40, 0xe8, 0xdd, 0x00, 0x00, 0x00,
    0x0d, 0x49, 0x44, 0x41, 0x54, 0x78, 0xda, 0x63, 0xf8, 0xcf, 0x00, 0x04, 0xff, 0x01, 0x07, 0x00, 0x01, 0xff,
    0x3d, 0x7d, 0x8c, 0x49, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82,
};
const std::string kTinyLink = "http://x.example/"; // 17 bytes

void append(Bytes& out, const Bytes& more)
{
    out.insert(out.end(), more.begin(), more.end());
}

// The 24-byte chunk header: "QMRF" (read as a little-endian word), the format word 0x0401,
// the checksum flag, then id, total size, data size and child count, little-endian. The
// id's first character is its most significant byte, so "fshw" is stored as "whsf".
Bytes header(const char (&id)[5], uint32_t total, uint32_t data, uint32_t children, bool checksum)
{
    auto le = [](uint32_t v) {
        return Bytes{static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                     static_cast<uint8_t>(v >> 24)};
    };
    Bytes out = {'F', 'R', 'M', 'Q', 0x01, 0x04, 0x00, static_cast<uint8_t>(checksum ? 1 : 0)};
    append(out, {static_cast<uint8_t>(id[3]), static_cast<uint8_t>(id[2]), static_cast<uint8_t>(id[1]),
                 static_cast<uint8_t>(id[0])});
    append(out, le(total));
    append(out, le(data));
    append(out, le(children));
    return out;
}

const Bytes kEmptySlot = {0, 0, 0, 0};

// The root's slot: the checksum of everything before it (the foundation's function, which
// the container's own tests check).
void closeWithChecksum(Bytes& file)
{
    const uint32_t sum = computeRiffChecksum(file.data(), file.size());
    append(file, {static_cast<uint8_t>(sum), static_cast<uint8_t>(sum >> 8), static_cast<uint8_t>(sum >> 16),
                  static_cast<uint8_t>(sum >> 24)});
}

// One slide: the tiny PNG, kTinyLink, 2500 ms. Sizes by hand:
//   "img "  24 + 70 + 4 = 98     "str "  24 + 17 + 4 = 45     "link" 24 + 45 + 4 = 73
//   "time"  24 + 4 + 4 = 32      "slid"  24 + 98 + 73 + 32 + 4 = 231
//   "fshw"  24 + 231 + 4 = 259
Bytes oneSlideFile()
{
    Bytes file = header("fshw", 259, 0, 1, true);
    append(file, header("slid", 231, 0, 3, false));
    append(file, header("img ", 98, 70, 0, false));
    append(file, kTinyPng);
    append(file, kEmptySlot);
    append(file, header("link", 73, 0, 1, false));
    append(file, header("str ", 45, 17, 0, false));
    append(file, Bytes(kTinyLink.begin(), kTinyLink.end()));
    append(file, kEmptySlot);
    append(file, kEmptySlot);
    append(file, header("time", 32, 4, 0, false));
    append(file, {0xC4, 0x09, 0x00, 0x00}); // 2500
    append(file, kEmptySlot);
    append(file, kEmptySlot); // "slid"
    closeWithChecksum(file);
    return file;
}

Bytes bytesOf(const juce::MemoryBlock& block)
{
    const auto* p = static_cast<const uint8_t*>(block.getData());
    return Bytes(p, p + block.getSize());
}

// The whole file (juce::File::loadFileAsData appends to the block it is given).
Bytes fileBytes(const juce::File& file)
{
    juce::MemoryBlock block;
    EXPECT_TRUE(file.loadFileAsData(block)) << file.getFullPathName();
    return bytesOf(block);
}

bool read(const Bytes& bytes, QMVector<_slide_item>& slides)
{
    return QMSlideshowFile::unpack(QMSlideshowFile::parse(bytes.data(), bytes.size()), slides);
}

QMSmartPtr<QMRiffPacker> chunk(const char (&id)[5], const Bytes& data = {})
{
    return QMSmartPtr<QMRiffPacker>(new QMRiffPacker(qmFourCC(id), data.data(), static_cast<int32_t>(data.size())));
}

QMSmartPtr<QMRiffPacker> withChildren(QMSmartPtr<QMRiffPacker> parent, std::initializer_list<QMSmartPtr<QMRiffPacker>> children)
{
    for (const auto& child : children)
        parent->addChild(child);
    return parent;
}

QMSmartPtr<QMRiffPacker> linkChunk(const std::string& text)
{
    return withChildren(chunk("link"), {chunk("str ", Bytes(text.begin(), text.end()))});
}

// A picture in a solid colour with a differently coloured top-left pixel, so size and
// orientation both show.
juce::Image picture(int width, int height, juce::Colour fill, juce::Colour corner)
{
    juce::Image image(juce::Image::ARGB, width, height, true);
    image.clear(image.getBounds(), fill);
    image.setPixelAt(0, 0, corner);
    return image;
}

// PNG stores colours unpremultiplied: a translucent pixel comes back within rounding of
// itself, an opaque one exactly.
void expectSamePixels(const juce::Image& expected, const juce::Image& actual)
{
    ASSERT_TRUE(actual.isValid());
    ASSERT_EQ(actual.getWidth(), expected.getWidth());
    ASSERT_EQ(actual.getHeight(), expected.getHeight());
    int wrong = 0;
    for (int y = 0; y < expected.getHeight(); ++y) {
        for (int x = 0; x < expected.getWidth(); ++x) {
            const auto e = expected.getPixelAt(x, y), a = actual.getPixelAt(x, y);
            const int tolerance = e.getAlpha() == 255 ? 0 : e.getAlpha() == 0 ? 255 : 2;
            const bool near = e.getAlpha() == a.getAlpha() && std::abs(e.getRed() - a.getRed()) <= tolerance
                              && std::abs(e.getGreen() - a.getGreen()) <= tolerance
                              && std::abs(e.getBlue() - a.getBlue()) <= tolerance;
            if (!near && ++wrong <= 3)
                ADD_FAILURE() << "pixel (" << x << ", " << y << "): " << a.toString() << ", expected " << e.toString();
        }
    }
    EXPECT_EQ(wrong, 0);
}

// A scratch folder of this test program, emptied at the start of each test that uses it.
juce::File scratch(const juce::String& name)
{
    auto folder = juce::File::getSpecialLocation(juce::File::tempDirectory)
                      .getChildFile("velmora-slideshow-test-" + juce::String(getpid()))
                      .getChildFile(name);
    folder.deleteRecursively();
    folder.createDirectory();
    return folder;
}

class ScratchCleanup : public ::testing::Environment {
public:
    void TearDown() override
    {
        juce::File::getSpecialLocation(juce::File::tempDirectory)
            .getChildFile("velmora-slideshow-test-" + juce::String(getpid()))
            .deleteRecursively();
    }
};
const auto* const cleanup = ::testing::AddGlobalTestEnvironment(new ScratchCleanup);

} // namespace

TEST(SlideshowFile, OneSlideFileByteForByte)
{
    const Bytes file = oneSlideFile();
    ASSERT_EQ(file.size(), 259u);

    // Written from a slide holding those fields.
    _slide_item slide;
    slide.png = kTinyPng;
    slide.link = kTinyLink;
    slide.time = 2500;
    QMVector<_slide_item> slides;
    slides.add(slide);
    EXPECT_EQ((QMSlideshowFile::toBytes(slides)), file);

    // Read back into the same fields and the picture the PNG holds.
    QMVector<_slide_item> back;
    ASSERT_TRUE(read(file, back));
    ASSERT_EQ(back.count(), 1);
    EXPECT_EQ(back[0].png, kTinyPng);
    EXPECT_EQ(back[0].link, kTinyLink);
    EXPECT_EQ(back[0].getLinkText(), juce::String("http://x.example/"));
    EXPECT_EQ(back[0].time, 2500);
    EXPECT_EQ(back[0].exposureMs(), 2500);
    ASSERT_TRUE(back[0].image.isValid());
    EXPECT_EQ(back[0].image.getBounds(), juce::Rectangle<int>(0, 0, 2, 1));
    EXPECT_EQ(back[0].image.getPixelAt(0, 0).getARGB(), 0xFFFF0000u);
    EXPECT_EQ(back[0].image.getPixelAt(1, 0).getARGB(), 0xFF0000FFu);

    // And written again, the same file.
    EXPECT_EQ((QMSlideshowFile::toBytes(back)), file);
}

TEST(SlideshowFile, EmptySlideshowIsARootWithoutChildrenAndEmptiesTheSlides)
{
    Bytes file = header("fshw", 28, 0, 0, true);
    closeWithChecksum(file);
    EXPECT_EQ((QMSlideshowFile::toBytes(QMVector<_slide_item>())), file);

    QMVector<_slide_item> slides;
    ASSERT_TRUE(read(oneSlideFile(), slides));
    ASSERT_EQ(slides.count(), 1);
    ASSERT_TRUE(read(file, slides));
    EXPECT_EQ(slides.count(), 0);
}

TEST(SlideshowFile, SeveralSlidesRoundTripInMemoryAndOnDisk)
{
    struct Row {
        juce::Image image;
        std::string link;
        int32_t time;
    };
    const Row rows[] = {
        {picture(40, 12, juce::Colour(0xff204080), juce::Colours::yellow), "https://velmora.example/one", 5000},
        {picture(7, 3, juce::Colour(0x80ff8000), juce::Colours::transparentBlack), "", 0},
        {juce::Image(), "http://velmora.example/caf\xc3\xa9?q=1&r=\"2\"", -40},
        {picture(1, 1, juce::Colours::white, juce::Colours::white), std::string("zero\0inside", 11), INT32_MAX},
    };
    QMVector<_slide_item> slides;
    for (const auto& row : rows) {
        _slide_item slide;
        slide.setPicture(row.image);
        slide.link = row.link;
        slide.time = row.time;
        slides.add(slide);
    }
    const Bytes first = (QMSlideshowFile::toBytes(slides));
    ASSERT_FALSE(first.empty());

    auto check = [&](const QMVector<_slide_item>& back) {
        ASSERT_EQ(back.count(), 4);
        for (int i = 0; i < 4; ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(back[i].png, slides[i].png);
            EXPECT_EQ(back[i].link, rows[i].link);
            EXPECT_EQ(back[i].time, rows[i].time);
            if (rows[i].image.isValid())
                expectSamePixels(rows[i].image, back[i].image);
            else
                EXPECT_FALSE(back[i].image.isValid());
        }
    };

    QMVector<_slide_item> back;
    ASSERT_TRUE(read(first, back));
    check(back);
    EXPECT_EQ((QMSlideshowFile::toBytes(back)), first);

    const juce::File file = scratch("roundtrip").getChildFile("show.qm_slides");
    ASSERT_TRUE(QMSlideshowFile::writeFile(file, slides));
    EXPECT_EQ(fileBytes(file), first);
    QMVector<_slide_item> fromDisk;
    ASSERT_TRUE(QMSlideshowFile::readFile(file, fromDisk));
    check(fromDisk);
    // Saved again from what was read, nothing changes on disk.
    ASSERT_TRUE(QMSlideshowFile::writeFile(file, fromDisk));
    EXPECT_EQ(fileBytes(file), first);
}

TEST(SlideshowFile, ReaderTakesTheFirstOfEachChildAndLeavesMissingOnesEmpty)
{
    const Bytes png(kTinyPng);
    Bytes damagedPng(kTinyPng);
    damagedPng[45] ^= 0x20; // inside the compressed pixels
    struct Row {
        const char* name;
        QMSmartPtr<QMRiffPacker> slide;
        bool picture;
        std::string link;
        int32_t time;
    };
    const Row rows[] = {
        {"no children", chunk("slid"), false, "", 0},
        {"picture only", withChildren(chunk("slid"), {chunk("img ", png)}), true, "", 0},
        {"time of two bytes", withChildren(chunk("slid"), {chunk("time", {0x10, 0x27})}), false, "", 0},
        {"time of six bytes: the first four", withChildren(chunk("slid"), {chunk("time", {0x10, 0x27, 0, 0, 9, 9})}),
         false, "", 10000},
        {"negative time", withChildren(chunk("slid"), {chunk("time", {0xFF, 0xFF, 0xFF, 0xFF})}), false, "", -1},
        {"other order, foreign chunks between",
         withChildren(chunk("slid"), {chunk("time", {0xE8, 0x03, 0, 0}), chunk("junk", {1, 2, 3}), linkChunk("https://a.example/"),
                                      chunk("img ", png)}),
         true, "https://a.example/", 1000},
        {"repeated children: the first counts",
         withChildren(chunk("slid"), {chunk("img ", {1, 2, 3}), chunk("img ", png), linkChunk("http://first.example/"),
                                      linkChunk("http://second.example/"), chunk("time", {1, 0, 0, 0}),
                                      chunk("time", {2, 0, 0, 0})}),
         false, "http://first.example/", 1},
        {"link without text child", withChildren(chunk("slid"), {chunk("link")}), false, "", 0},
        {"picture that is no PNG", withChildren(chunk("slid"), {chunk("img ", {'G', 'I', 'F', '8', '9', 'a'})}), false, "",
         0},
        {"PNG cut short", withChildren(chunk("slid"), {chunk("img ", Bytes(png.begin(), png.begin() + 40))}), false, "", 0},
        {"PNG with a damaged pixel byte", withChildren(chunk("slid"), {chunk("img ", damagedPng)}), false, "", 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The slide between two foreign chunks of the root, which are passed over.
        auto tree = withChildren(chunk("fshw"), {chunk("ver ", {1}), row.slide, chunk("slix")});
        QMVector<_slide_item> slides;
        ASSERT_TRUE(QMSlideshowFile::unpack(tree, slides));
        ASSERT_EQ(slides.count(), 1);
        EXPECT_EQ(slides[0].image.isValid(), row.picture);
        EXPECT_EQ(slides[0].link, row.link);
        EXPECT_EQ(slides[0].time, row.time);
        // Whatever the picture chunk held is kept to be written back.
        const auto image = row.slide->findChild(qmFourCC("img "), 0);
        EXPECT_EQ(slides[0].png, image.isNull() ? Bytes() : Bytes(image->getData(), image->getData() + image->getDataSize()));
    }
}

TEST(SlideshowFile, RefusedFilesLeaveTheSlidesAsTheyWere)
{
    const Bytes good = oneSlideFile();
    std::vector<std::pair<std::string, Bytes>> refused = {
        {"no bytes", {}},
        {"ten bytes", Bytes(good.begin(), good.begin() + 10)},
    };
    // Cut anywhere short of its end.
    for (size_t length : {16u, 24u, 27u, 28u, 100u, 200u, 255u, 258u})
        refused.push_back({"cut to " + std::to_string(length), Bytes(good.begin(), good.begin() + static_cast<long>(length))});
    // Any one byte changed: the checksum or a size check sees it.
    for (size_t at = 0; at < good.size(); at += 7) {
        Bytes damaged = good;
        damaged[at] ^= 0x5A;
        refused.push_back({"byte " + std::to_string(at) + " changed", damaged});
    }
    {
        Bytes unchecked = good;
        unchecked.resize(unchecked.size() - 4);
        append(unchecked, kEmptySlot);
        refused.push_back({"written without checksum", unchecked});
    }
    {
        // A sound tree of another kind, say a patch file.
        QMSmartPtr<QMRiffPacker> other(new QMRiffPacker(qmFourCC("RIFF")));
        other->addChild(chunk("slid"));
        Bytes bytes(static_cast<size_t>(other->getPackedSize()));
        ASSERT_TRUE(other->writeToBuffer(bytes.data(), true));
        refused.push_back({"root other than fshw", bytes});
    }

    for (const auto& [name, bytes] : refused) {
        SCOPED_TRACE(name);
        QMVector<_slide_item> slides;
        ASSERT_TRUE(read(oneSlideFile(), slides));
        EXPECT_FALSE(read(bytes, slides));
        ASSERT_EQ(slides.count(), 1);
        EXPECT_EQ(slides[0].time, 2500);
        EXPECT_EQ(slides[0].link, kTinyLink);
    }

    // Files: missing, empty, and one byte beyond the largest we read.
    const juce::File folder = scratch("refused");
    const juce::File empty = folder.getChildFile("empty.qm_slides");
    ASSERT_TRUE(empty.create());
    const juce::File huge = folder.getChildFile("huge.qm_slides");
    {
        juce::FileOutputStream out(huge);
        ASSERT_TRUE(out.openedOk());
        out.write(good.data(), good.size());
        ASSERT_TRUE(out.setPosition(QMSlideshowFile::kMaxFileBytes));
        out.writeByte(0);
    }
    ASSERT_EQ(huge.getSize(), QMSlideshowFile::kMaxFileBytes + 1);
    for (const auto& file : {folder.getChildFile("missing.qm_slides"), empty, huge, folder}) {
        SCOPED_TRACE(file.getFileName().toStdString());
        QMVector<_slide_item> slides;
        ASSERT_TRUE(read(oneSlideFile(), slides));
        EXPECT_FALSE(QMSlideshowFile::readFile(file, slides));
        EXPECT_EQ(slides.count(), 1);
    }
}

TEST(SlideshowFile, PicturesBeyondTheLimitsStayBytes)
{
    // A PNG header claiming a side over the limit is never handed to the decoder, however
    // the rest looks; the bytes still go back out as they came.
    Bytes tooWide = kTinyPng;
    tooWide[16] = 0x00, tooWide[17] = 0x00, tooWide[18] = 0x10, tooWide[19] = 0x01; // 4097
    EXPECT_FALSE(QMSlideshowFile::decodePicture(tooWide.data(), tooWide.size()).isValid());
    Bytes zeroHigh = kTinyPng;
    zeroHigh[23] = 0;
    EXPECT_FALSE(QMSlideshowFile::decodePicture(zeroHigh.data(), zeroHigh.size()).isValid());
    // A header that promises more rows than the data holds (its checksum made to match).
    Bytes lying = kTinyPng;
    lying[23] = 3;
    const uLong crc = crc32(0, lying.data() + 12, 17);
    lying[29] = static_cast<uint8_t>(crc >> 24), lying[30] = static_cast<uint8_t>(crc >> 16),
    lying[31] = static_cast<uint8_t>(crc >> 8), lying[32] = static_cast<uint8_t>(crc);
    EXPECT_FALSE(QMSlideshowFile::decodePicture(lying.data(), lying.size()).isValid());
    EXPECT_TRUE(QMSlideshowFile::decodePicture(kTinyPng.data(), kTinyPng.size()).isValid());

    // The slideshow's pixel budget: pictures of a quarter of it each, five slides. The
    // first four decode, the fifth would pass the budget and stays bytes.
    const int side = QMSlideshowFile::kMaxPictureSide;
    const int quarterHeight = static_cast<int>(QMSlideshowFile::kMaxSlideshowPixels / 4 / side);
    const Bytes big = QMSlideshowFile::encodePicture(picture(side, quarterHeight, juce::Colours::green, juce::Colours::red));
    QMSmartPtr<QMRiffPacker> tree(chunk("fshw"));
    for (int i = 0; i < 5; ++i)
        tree->addChild(withChildren(chunk("slid"), {chunk("img ", big)}));
    tree->addChild(withChildren(chunk("slid"), {chunk("img ", kTinyPng)}));
    QMVector<_slide_item> slides;
    ASSERT_TRUE(QMSlideshowFile::unpack(tree, slides));
    ASSERT_EQ(slides.count(), 6);
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(slides[i].image.isValid()) << i;
    EXPECT_FALSE(slides[4].image.isValid());
    EXPECT_EQ(slides[4].png.size(), big.size());
    EXPECT_FALSE(slides[5].image.isValid()) << "the budget is spent for every later picture, small ones too";
}

TEST(SlideshowFile, ExposureIsNeverShorterThanTheLeast)
{
    const struct {
        int32_t time;
        int exposure;
    } rows[] = {{0, 100}, {-5, 100}, {INT32_MIN, 100}, {1, 100}, {99, 100}, {100, 100}, {101, 101}, {5000, 5000},
                {INT32_MAX, INT32_MAX}};
    for (const auto& row : rows) {
        _slide_item slide;
        slide.time = row.time;
        EXPECT_EQ(slide.exposureMs(), row.exposure) << row.time;
    }
}

TEST(SlideshowFile, TypedNumbersReadAsAtoiWithoutOverflow)
{
    // Within range, C's own atoi is the reference.
    for (const char* text : {"42", "  42abc", "-7", "+3", "abc", "", " \t\n12", " - 5", "0x10", "007", "-0", "12 34",
                             "2147483647", "-2147483648", "5000ms", "."}) {
        EXPECT_EQ(QMSlideshowFile::leadingNumber(text, std::strlen(text)), std::atoi(text)) << '"' << text << '"';
    }
    // Beyond it, the nearest end of the range.
    const struct {
        const char* text;
        int value;
    } saturated[] = {{"2147483648", INT_MAX}, {"99999999999999999999999", INT_MAX}, {"-2147483649", INT_MIN},
                     {"-99999999999999999999999", INT_MIN}};
    for (const auto& row : saturated)
        EXPECT_EQ(QMSlideshowFile::leadingNumber(row.text, std::strlen(row.text)), row.value) << row.text;
    // Only the given length counts.
    EXPECT_EQ(QMSlideshowFile::leadingNumber("12345", 2), 12);
    EXPECT_EQ(QMSlideshowFile::leadingNumber(nullptr, 4), 0);
}

TEST(SlideshowFile, WritingReplacesTheFileWholeAndLeavesNoSibling)
{
    const juce::File folder = scratch("replace");
    const juce::File file = folder.getChildFile("footershow.qm_slides");
    // A longer older file: nothing of it may remain after the new one.
    ASSERT_TRUE(file.replaceWithData(std::string(5000, 'x').data(), 5000));

    // A second name for the old file, outside the folder: a file rewritten in place would
    // change under it too; one replaced by a rename leaves it the old bytes.
    const juce::File oldName = scratch("replace-link").getChildFile("old");
    ASSERT_EQ(::link(file.getFullPathName().toRawUTF8(), oldName.getFullPathName().toRawUTF8()), 0);

    QMVector<_slide_item> slides;
    ASSERT_TRUE(read(oneSlideFile(), slides));
    ASSERT_TRUE(QMSlideshowFile::writeFile(file, slides));
    EXPECT_EQ(fileBytes(file), oneSlideFile());
    EXPECT_EQ(fileBytes(oldName), Bytes(5000, 'x')) << "the file was rewritten in place";
    EXPECT_EQ(folder.getNumberOfChildFiles(juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, "*"), 1);
    EXPECT_EQ(folder.getNumberOfChildFiles(juce::File::findFilesAndDirectories, "*"), 1);

    const Bytes other = {1, 2, 3};
    ASSERT_TRUE(QMSlideshowFile::replaceFileWith(file, other.data(), other.size()));
    EXPECT_EQ(fileBytes(file), other);

    // Nowhere to write: refused, and nothing made.
    EXPECT_FALSE(QMSlideshowFile::writeFile(folder.getChildFile("no/such/folder/x.qm_slides"), slides));
    EXPECT_FALSE(QMSlideshowFile::writeFile(folder, slides));
    EXPECT_FALSE(QMSlideshowFile::writeFile(juce::File(), slides));
    EXPECT_EQ(folder.getNumberOfChildFiles(juce::File::findFilesAndDirectories, "*"), 1);
}
