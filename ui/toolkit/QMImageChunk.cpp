#include "ui/toolkit/QMImageChunk.h"

#include <vector>

namespace quillmere {

namespace {

constexpr int kBytesPerPixel = 4;

void putInt32LittleEndian(uint8_t* out, int32_t value)
{
    const auto bits = static_cast<uint32_t>(value);
    out[0] = static_cast<uint8_t>(bits);
    out[1] = static_cast<uint8_t>(bits >> 8);
    out[2] = static_cast<uint8_t>(bits >> 16);
    out[3] = static_cast<uint8_t>(bits >> 24);
}

// The side stored in the first child with that id; false when there is none or it holds
// fewer than 4 bytes.
bool readSide(const QMRiffPacker& chunk, int32_t id, int32_t& side)
{
    const QMSmartPtr<QMRiffPacker> child = chunk.findChild(id, 0);
    if (child.isNull() || child->getDataSize() < 4 || child->getData() == nullptr)
        return false;
    const uint8_t* in = child->getData();
    side = static_cast<int32_t>(static_cast<uint32_t>(in[0]) | (static_cast<uint32_t>(in[1]) << 8)
                                | (static_cast<uint32_t>(in[2]) << 16) | (static_cast<uint32_t>(in[3]) << 24));
    return true;
}

bool sideInRange(int32_t side)
{
    return side >= QMImageChunk::kMinSide && side <= QMImageChunk::kMaxSide;
}

// JUCE's own conversions truncate (and premultiply by a shift, which divides by 256): a
// translucent pixel read out and written back loses a little each time, so a picture saved
// and loaded over and over would darken. Rounded both ways, a premultiplied value p <= a
// comes back exactly: unpremultiplied it is p * 255 / a within 0.5, and premultiplied again
// that error shrinks by a / 255 < 1 and rounds away.
uint8_t unpremultiplied(uint32_t value, uint32_t alpha)
{
    if (alpha == 0)
        return 0;
    if (alpha == 255)
        return static_cast<uint8_t>(value);
    const uint32_t colour = (value * 255 + alpha / 2) / alpha;
    return static_cast<uint8_t>(colour > 255 ? 255 : colour);
}

uint8_t premultiplied(uint32_t colour, uint32_t alpha)
{
    // 255 is odd, so c * a / 255 never lies exactly half-way: + 127 rounds to nearest.
    return static_cast<uint8_t>((colour * alpha + 127) / 255);
}

} // namespace

QMSmartPtr<QMRiffPacker> writeImageToRiff(const juce::Image& image)
{
    if (!image.isValid())
        return {};
    const int width = image.getWidth();
    const int height = image.getHeight();
    if (!sideInRange(width) || !sideInRange(height))
        return {};

    std::vector<uint8_t> pixels(static_cast<size_t>(width) * static_cast<size_t>(height) * kBytesPerPixel);
    const juce::Image::BitmapData bitmap(image, juce::Image::BitmapData::readOnly);
    const juce::Image::PixelFormat format = image.getFormat();
    size_t at = 0;
    for (int x = 0; x < width; ++x) {
        for (int y = 0; y < height; ++y) {
            const uint8_t* source = bitmap.getPixelPointer(x, y);
            uint8_t* out = &pixels[at];
            if (format == juce::Image::ARGB) {
                const auto* pixel = reinterpret_cast<const juce::PixelARGB*>(source);
                const uint32_t alpha = pixel->getAlpha();
                out[0] = unpremultiplied(pixel->getRed(), alpha);
                out[1] = unpremultiplied(pixel->getGreen(), alpha);
                out[2] = unpremultiplied(pixel->getBlue(), alpha);
                out[3] = static_cast<uint8_t>(alpha);
            } else if (format == juce::Image::RGB) {
                const auto* pixel = reinterpret_cast<const juce::PixelRGB*>(source);
                out[0] = pixel->getRed();
                out[1] = pixel->getGreen();
                out[2] = pixel->getBlue();
                out[3] = 255;
            } else {
                // A mask draws white at each pixel's alpha; a clear pixel keeps no colour,
                // as in an ARGB picture.
                const uint8_t alpha = source[0];
                out[0] = out[1] = out[2] = alpha == 0 ? 0 : 255;
                out[3] = alpha;
            }
            at += kBytesPerPixel;
        }
    }

    uint8_t widthBytes[4];
    uint8_t heightBytes[4];
    putInt32LittleEndian(widthBytes, width);
    putInt32LittleEndian(heightBytes, height);
    QMSmartPtr<QMRiffPacker> chunk(new QMRiffPacker(QMImageChunk::kChunkId));
    chunk->addChild(QMSmartPtr<QMRiffPacker>(new QMRiffPacker(QMImageChunk::kWidthChunkId, widthBytes, 4)));
    chunk->addChild(QMSmartPtr<QMRiffPacker>(new QMRiffPacker(QMImageChunk::kHeightChunkId, heightBytes, 4)));
    chunk->addChild(QMSmartPtr<QMRiffPacker>(
        new QMRiffPacker(QMImageChunk::kDataChunkId, pixels.data(), static_cast<int32_t>(pixels.size()))));
    return chunk;
}

juce::Image readImageFromRiff(const QMSmartPtr<QMRiffPacker>& chunk)
{
    if (chunk.isNull())
        return juce::Image();
    int32_t width = 0;
    int32_t height = 0;
    if (!readSide(*chunk, QMImageChunk::kWidthChunkId, width) || !readSide(*chunk, QMImageChunk::kHeightChunkId, height))
        return juce::Image();
    if (!sideInRange(width) || !sideInRange(height))
        return juce::Image();
    const QMSmartPtr<QMRiffPacker> data = chunk->findChild(QMImageChunk::kDataChunkId, 0);
    const int64_t needed = static_cast<int64_t>(width) * height * kBytesPerPixel;
    if (data.isNull() || data->getData() == nullptr || data->getDataSize() < needed)
        return juce::Image();

    juce::Image image(juce::Image::ARGB, width, height, true);
    const juce::Image::BitmapData bitmap(image, juce::Image::BitmapData::writeOnly);
    const uint8_t* in = data->getData();
    for (int x = 0; x < width; ++x) {
        for (int y = 0; y < height; ++y) {
            const uint32_t alpha = in[3];
            auto* pixel = reinterpret_cast<juce::PixelARGB*>(bitmap.getPixelPointer(x, y));
            pixel->setARGB(static_cast<juce::uint8>(alpha), premultiplied(in[0], alpha), premultiplied(in[1], alpha),
                           premultiplied(in[2], alpha));
            in += kBytesPerPixel;
        }
    }
    return image;
}

} // namespace quillmere
