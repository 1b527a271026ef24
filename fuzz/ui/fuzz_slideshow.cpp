// Feeds arbitrary bytes to the slideshow reader three ways: as a file (checksum verified,
// as the footer and the author-mode menu read one), as a chunk tree without the checksum
// check, so that mutations reach the slides, and straight to the picture decoder, which
// sees PNG bytes from the web. Whatever reads must stay inside the picture limits, and
// written and read again must give the same slides and, written once more, the same bytes.
// The typed-number reader must agree with strtoll wherever that fits an int.
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "foundation/QMRiffPacker.h"
#include "ui/toolkit/QMSlideshowFile.h"

using namespace quillmere;

namespace {

constexpr fuzz::Checks check("fuzz_slideshow", "slideshow");

void checkPicture(const juce::Image& image)
{
    if (!image.isValid())
        return;
    check(image.getWidth() >= 1 && image.getWidth() <= QMSlideshowFile::kMaxPictureSide && image.getHeight() >= 1
              && image.getHeight() <= QMSlideshowFile::kMaxPictureSide,
          "a decoded picture lies outside the size limits");
}

void checkSlides(const QMVector<_slide_item>& slides)
{
    int64_t pixels = 0;
    for (const auto& slide : slides) {
        checkPicture(slide.image);
        if (slide.image.isValid())
            pixels += static_cast<int64_t>(slide.image.getWidth()) * slide.image.getHeight();
        check(slide.exposureMs() >= QMSlideshowFile::kMinExposureMs, "a slide is shown for less than the least");
    }
    check(pixels <= QMSlideshowFile::kMaxSlideshowPixels, "a slideshow decoded more pixels than allowed");

    const std::vector<uint8_t> written = QMSlideshowFile::toBytes(slides);
    check(!written.empty(), "slides that were read cannot be written");
    QMVector<_slide_item> again;
    check(QMSlideshowFile::unpack(QMSlideshowFile::parse(written.data(), written.size()), again),
          "a written slideshow does not read back");
    check(again.count() == slides.count(), "a written slideshow changed its number of slides");
    for (int i = 0; i < slides.count(); ++i) {
        check(again[i].png == slides[i].png, "a slide's picture bytes changed");
        check(again[i].link == slides[i].link, "a slide's link changed");
        check(again[i].time == slides[i].time, "a slide's time changed");
        check(again[i].image.isValid() == slides[i].image.isValid(), "a slide's picture decoded differently");
    }
    check(QMSlideshowFile::toBytes(again) == written, "a second save wrote other bytes");
}

void checkLeadingNumber(const uint8_t* data, size_t size)
{
    const size_t length = size < 64 ? size : 64;
    const std::string text(reinterpret_cast<const char*>(data), length);
    const int value = QMSlideshowFile::leadingNumber(text.data(), text.size());
    // strtoll stops at the first zero byte as at any other non-digit.
    errno = 0;
    const long long reference = std::strtoll(text.c_str(), nullptr, 10);
    const long long clamped = reference < INT_MIN ? INT_MIN : reference > INT_MAX ? INT_MAX : reference;
    check(value == clamped, "a typed number reads other than strtoll's");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    QMVector<_slide_item> slides;
    if (QMSlideshowFile::unpack(QMSlideshowFile::parse(data, size), slides))
        checkSlides(slides);

    fuzz::feedTree(data, size, [](const QMSmartPtr<QMRiffPacker>& tree) {
        QMVector<_slide_item> read;
        if (QMSlideshowFile::unpack(tree, read))
            checkSlides(read);
    });

    checkPicture(QMSlideshowFile::decodePicture(data, size));
    checkLeadingNumber(data, size);
    return 0;
}
