// The librarian's picture tool on arbitrary files: the file the user chose, read by the
// program's picture loader (small limits here, so that a mutated header cannot make the
// fuzzer slow), then cut into one band per slot. The tool decides as the loader does on the
// same bytes; a picture read gives every slot a band of the slot picture's size, made only
// of the colours of the picture rows that band stands for (in every channel no darker than
// their darkest and no lighter than their lightest, give or take the rounding of the
// scaling), and a band stored as a slot's picture chunk reads back to its own size.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "FuzzFiles.h"
#include "FuzzSupport.h"
#include "ui/banks/QMBankMgrComponent.h"
#include "ui/toolkit/QMImageChunk.h"

using namespace quillmere;

namespace {

constexpr fuzz::Checks check("fuzz_picture_tool", "picture");
constexpr QMImageLoading::Limits kLimits{512, 64 * 1024};
constexpr int kRows = 64;
constexpr int kRounding = 2;

struct Range {
    uint8_t low[4] = {255, 255, 255, 255};
    uint8_t high[4] = {0, 0, 0, 0};
    void take(const juce::PixelARGB& pixel)
    {
        const uint8_t parts[4] = {pixel.getAlpha(), pixel.getRed(), pixel.getGreen(), pixel.getBlue()};
        for (int i = 0; i < 4; ++i) {
            low[i] = std::min(low[i], parts[i]);
            high[i] = std::max(high[i], parts[i]);
        }
    }
    bool holds(const juce::PixelARGB& pixel) const
    {
        const uint8_t parts[4] = {pixel.getAlpha(), pixel.getRed(), pixel.getGreen(), pixel.getBlue()};
        for (int i = 0; i < 4; ++i)
            if (parts[i] + kRounding < low[i] || parts[i] > high[i] + kRounding)
                return false;
        return true;
    }
};

// The colours of rows first .. last - 1.
Range rangeOf(const juce::Image& picture, int first, int last)
{
    Range range;
    const juce::Image::BitmapData bitmap(picture, juce::Image::BitmapData::readOnly);
    for (int y = first; y < last; ++y)
        for (int x = 0; x < picture.getWidth(); ++x)
            range.take(*reinterpret_cast<const juce::PixelARGB*>(bitmap.getPixelPointer(x, y)));
    return range;
}

void checkBand(const juce::Image& picture, int slot)
{
    const juce::Image band = QMBankMgrComponent::pictureBand(picture, slot, kRows);
    check(band.isValid() && band.getWidth() == QMBankMgrComponent::kPictureWidth
              && band.getHeight() == QMBankMgrComponent::kPictureHeight,
          "a slot's band is not the slot picture's size");
    // The rows the band stands for.
    const int height = picture.getHeight();
    const int top = std::min(height - 1, slot * height / kRows);
    const int bottom = std::max(top + 1, (slot + 1) * height / kRows);
    const Range source = rangeOf(picture, top, bottom);
    const juce::Image::BitmapData bitmap(band, juce::Image::BitmapData::readOnly);
    for (int y = 0; y < band.getHeight(); ++y)
        for (int x = 0; x < band.getWidth(); ++x)
            check(source.holds(*reinterpret_cast<const juce::PixelARGB*>(bitmap.getPixelPointer(x, y))),
                  "a band holds a colour its rows do not");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const juce::File file = fuzz::scratchFolder().getChildFile("chosen.png");
    check(fuzz::writeWhole(file, data, size), "the file could not be written");
    const QMImageLoading::Decoded picture = QMBankMgrComponent::loadToolPicture(file, kLimits);
    const QMImageLoading::Decoded direct = QMImageLoading::decode(data, size, kLimits);
    check(picture.refusal == (size == 0 ? QMImageLoading::Refusal::unreadable : direct.refusal),
          "the tool decides other than the loader");
    if (picture.refusal != QMImageLoading::Refusal::none) {
        check(!picture.image.isValid(), "a refused file gave a picture");
        check(!QMBankMgrComponent::pictureBand(picture.image, 0, kRows).isValid(), "no picture gave a band");
        return 0;
    }
    check(picture.image.getBounds() == direct.image.getBounds(), "the tool read another picture than the loader");
    for (int slot = 0; slot < kRows; ++slot)
        checkBand(picture.image, slot);
    check(!QMBankMgrComponent::pictureBand(picture.image, kRows, kRows).isValid(), "a slot past the last has a band");

    // Stored as a slot's picture, as the tool stores it.
    const juce::Image band = QMBankMgrComponent::pictureBand(picture.image, kRows / 2, kRows);
    const juce::Image stored = readImageFromRiff(writeImageToRiff(band));
    check(stored.getBounds() == band.getBounds(), "a band stored as a picture chunk reads back another size");
    return 0;
}
