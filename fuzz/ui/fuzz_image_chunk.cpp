// Feeds arbitrary bytes to the image chunk reader (readImageFromRiff), two ways: parsed as
// a chunk tree, every chunk of which is read as a picture chunk (a metadata record keeps its
// picture under an id of its own, inside a patch's or a bank's tree), and taken straight as a width, a
// height and pixel data, which reaches the pixel conversion without the tree's headers.
// Whatever reads must be a picture the limits allow, made from the first width x height x 4
// data bytes, with no colour above its alpha; written and read again it must give back
// exactly the same pixels, and a second save must write the same bytes as the first.
#include <cstdint>
#include <vector>

#include "FuzzSupport.h"
#include "foundation/QMRiffPacker.h"
#include "ui/toolkit/QMImageChunk.h"

using namespace quillmere;

namespace {

constexpr fuzz::Checks check("fuzz_image_chunk", "picture");

std::vector<uint8_t> pixelBytes(const juce::Image& image)
{
    std::vector<uint8_t> bytes;
    bytes.reserve(static_cast<size_t>(image.getWidth()) * static_cast<size_t>(image.getHeight()) * 4);
    const juce::Image::BitmapData bitmap(image, juce::Image::BitmapData::readOnly);
    for (int y = 0; y < image.getHeight(); ++y) {
        for (int x = 0; x < image.getWidth(); ++x) {
            const auto* pixel = reinterpret_cast<const juce::PixelARGB*>(bitmap.getPixelPointer(x, y));
            bytes.insert(bytes.end(), {pixel->getAlpha(), pixel->getRed(), pixel->getGreen(), pixel->getBlue()});
        }
    }
    return bytes;
}

std::vector<uint8_t> dataOf(const QMSmartPtr<QMRiffPacker>& chunk)
{
    const QMSmartPtr<QMRiffPacker> data = chunk->findChild(QMImageChunk::kDataChunkId, 0);
    check(!data.isNull(), "a written chunk has no data child");
    return std::vector<uint8_t>(data->getData(), data->getData() + data->getDataSize());
}

void readAndCheck(const QMSmartPtr<QMRiffPacker>& chunk)
{
    const juce::Image image = readImageFromRiff(chunk);
    if (!image.isValid())
        return;
    const int width = image.getWidth();
    const int height = image.getHeight();
    check(image.getFormat() == juce::Image::ARGB, "a read picture is not ARGB");
    check(width >= QMImageChunk::kMinSide && width <= QMImageChunk::kMaxSide && height >= QMImageChunk::kMinSide
              && height <= QMImageChunk::kMaxSide,
          "a read picture lies outside the size limits");
    const QMSmartPtr<QMRiffPacker> data = chunk->findChild(QMImageChunk::kDataChunkId, 0);
    check(!data.isNull() && data->getDataSize() >= static_cast<int64_t>(width) * height * 4,
          "a picture was read from too few data bytes");

    const std::vector<uint8_t> pixels = pixelBytes(image);
    for (size_t at = 0; at < pixels.size(); at += 4)
        check(pixels[at + 1] <= pixels[at] && pixels[at + 2] <= pixels[at] && pixels[at + 3] <= pixels[at],
              "a read pixel has a colour above its alpha");

    const QMSmartPtr<QMRiffPacker> written = writeImageToRiff(image);
    check(!written.isNull(), "a read picture cannot be written");
    const juce::Image again = readImageFromRiff(written);
    check(again.isValid() && again.getWidth() == width && again.getHeight() == height,
          "a written picture does not read back");
    check(pixelBytes(again) == pixels, "a picture written and read back changed");

    // Through the packed form, as a file carries it.
    const std::vector<uint8_t> packed = check.packed(written, true);
    QMSmartPtr<QMRiffPacker> parsed(new QMRiffPacker(packed.data(), static_cast<int32_t>(packed.size()), true));
    check(parsed->isValid(), "a written picture chunk does not parse");
    const QMSmartPtr<QMRiffPacker> rewritten = writeImageToRiff(readImageFromRiff(parsed));
    check(!rewritten.isNull() && dataOf(rewritten) == dataOf(written), "a second save wrote other bytes");
}

void readEveryChunk(const QMSmartPtr<QMRiffPacker>& chunk)
{
    readAndCheck(chunk);
    for (int32_t i = 0; i < chunk->getChildCount(); ++i)
        readEveryChunk(chunk->getChild(i));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The parser refuses trees deeper than QMRiffPacker::kMaxDepth, which bounds the walk.
    fuzz::feedTree(data, size, [](const QMSmartPtr<QMRiffPacker>& tree) { readEveryChunk(tree); });

    // Width, height, then the pixels.
    if (size >= 8 && size <= 0x7FFFFFFF) {
        QMSmartPtr<QMRiffPacker> chunk(new QMRiffPacker(QMImageChunk::kChunkId));
        chunk->addChild(QMSmartPtr<QMRiffPacker>(new QMRiffPacker(QMImageChunk::kWidthChunkId, data, 4)));
        chunk->addChild(QMSmartPtr<QMRiffPacker>(new QMRiffPacker(QMImageChunk::kHeightChunkId, data + 4, 4)));
        chunk->addChild(QMSmartPtr<QMRiffPacker>(
            new QMRiffPacker(QMImageChunk::kDataChunkId, data + 8, static_cast<int32_t>(size - 8))));
        readAndCheck(chunk);
    }
    return 0;
}
