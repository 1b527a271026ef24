// Feeds arbitrary bytes to the picture loader, which reads what users choose and what the
// web sends: chosen by signature, and to each format's reader directly. A refused file
// gives no picture; a read one carries the format its signature names, an ARGB picture
// within the limits (small ones here, so a mutated header cannot make the fuzzer slow),
// which, written as a PNG and read back, gives the same pixels again.
#include <cstdint>
#include <cstdlib>

#include "FuzzSupport.h"
#include "ui/toolkit/QMImageLoading.h"
#include "ui/toolkit/QMSlideshowFile.h"

using namespace quillmere;
using QMImageLoading::Decoded;
using QMImageLoading::Format;
using QMImageLoading::Refusal;

namespace {

constexpr fuzz::Checks check("fuzz_image_loading", "picture");
constexpr QMImageLoading::Limits kLimits{512, 128 * 1024};

void checkDecoded(const Decoded& decoded, Format signature)
{
    if (decoded.refusal != Refusal::none) {
        check(!decoded.image.isValid(), "a refused file gave a picture");
        return;
    }
    const juce::Image& image = decoded.image;
    check(image.isValid(), "a read file gave no picture");
    check(decoded.format == signature && signature != Format::unknown, "a picture of another format than its signature");
    check(image.getFormat() == juce::Image::ARGB, "a picture that is not ARGB");
    check(image.getWidth() >= 1 && image.getWidth() <= kLimits.maxSide && image.getHeight() >= 1
              && image.getHeight() <= kLimits.maxSide,
          "a picture side outside the limits");
    check(static_cast<int64_t>(image.getWidth()) * image.getHeight() <= kLimits.maxPixels,
          "a picture of more pixels than allowed");

    // Written as a PNG (JUCE's writer divides by alpha, so a translucent channel may come
    // back a step off) and read again.
    const std::vector<uint8_t> png = QMSlideshowFile::encodePicture(image);
    const Decoded again = QMImageLoading::decodePng(png.data(), png.size(), kLimits);
    check(again.refusal == Refusal::none, "a read picture written as PNG does not read back");
    check(again.image.getBounds() == image.getBounds(), "a picture written as PNG came back another size");
    const juce::Image::BitmapData first(image, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData second(again.image, juce::Image::BitmapData::readOnly);
    for (int y = 0; y < first.height; ++y)
        for (int x = 0; x < first.width; ++x) {
            const auto* a = reinterpret_cast<const juce::PixelARGB*>(first.getPixelPointer(x, y));
            const auto* b = reinterpret_cast<const juce::PixelARGB*>(second.getPixelPointer(x, y));
            check(a->getAlpha() == b->getAlpha(), "a pixel's alpha changed through PNG");
            check(std::abs(a->getRed() - b->getRed()) <= 1 && std::abs(a->getGreen() - b->getGreen()) <= 1
                      && std::abs(a->getBlue() - b->getBlue()) <= 1,
                  "a pixel's colour changed through PNG");
        }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const Format signature = QMImageLoading::identify(data, size);
    const Decoded decoded = QMImageLoading::decode(data, size, kLimits);
    check(decoded.format == signature, "the loader read another format than the signature names");
    check((signature == Format::unknown) == (decoded.refusal == Refusal::unknownFormat),
          "the loader refused a known format as unknown, or read an unknown one");
    checkDecoded(decoded, signature);

    // Each reader refuses the others' files as unknown and reads its own as decode does.
    const Decoded byReader[] = {QMImageLoading::decodePng(data, size, kLimits),
                                QMImageLoading::decodeJpeg(data, size, kLimits),
                                QMImageLoading::decodeGif(data, size, kLimits)};
    const Format readerFormat[] = {Format::png, Format::jpeg, Format::gif};
    for (int i = 0; i < 3; ++i) {
        if (readerFormat[i] == signature) {
            check(byReader[i].refusal == decoded.refusal, "a reader decides other than the loader");
            check(byReader[i].image.getBounds() == decoded.image.getBounds(), "a reader reads another size");
        } else {
            check(byReader[i].refusal == Refusal::unknownFormat, "a reader took a file of another format");
        }
    }
    return 0;
}
