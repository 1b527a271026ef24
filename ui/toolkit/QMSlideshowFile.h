#pragma once
// Slideshow files (".qm_slides"): the slides of the footer's picture strip, each a picture
// with a web link and an exposure time. A chunk tree in the "QMRF" form, always written
// with its checksum and read only when the checksum holds:
//   "fshw"  the root; one "slid" per slide, in slide order, nothing else
//   "slid"  children in this order: "img ", "link", "time"
//   "img "  data: the picture as a whole PNG file
//   "link"  the link text as QMString::packToRiff stores it: one child "str " holding the
//           text's bytes, no child for an empty link
//   "time"  data: the exposure time in milliseconds, signed 32-bit little-endian
// A reader takes the first "img ", "link" and "time" of each "slid"; a missing one leaves
// that field empty (no picture, empty link, time 0) and other chunks are passed over.
//
// A slide keeps the PNG and link bytes exactly as read and writes them back unchanged, so
// a file read and saved again is the same file byte for byte. Files come from the web and
// from users: sizes are checked before anything is decoded, and a picture whose PNG header
// claims more than the limits below is kept as bytes but never decoded.
// Headless (juce_graphics for the pictures, no GUI). Any thread, one slideshow at a time.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <juce_graphics/juce_graphics.h>

#include "foundation/QMRiffPacker.h"
#include "foundation/QMSmartPtr.h"
#include "foundation/QMVector.h"

namespace quillmere {

namespace QMSlideshowFile {
constexpr int32_t kRootChunkId = qmFourCC("fshw");
constexpr int32_t kSlideChunkId = qmFourCC("slid");
constexpr int32_t kImageChunkId = qmFourCC("img ");
constexpr int32_t kLinkChunkId = qmFourCC("link");
constexpr int32_t kTimeChunkId = qmFourCC("time");

// A slide stays up at least this long, whatever its time field says: a zero, negative or
// tiny time would otherwise turn the slide timer into a busy loop of cross-fades.
constexpr int kMinExposureMs = 100;
// The exposure time of a slide added by hand.
constexpr int kNewSlideExposureMs = 5000;

// Largest slideshow file read or downloaded. The footer's slides are strips of about a
// thousand by a hundred pixels: a few hundred kilobytes make a long show.
constexpr int64_t kMaxFileBytes = 16 * 1024 * 1024;
// Largest picture side decoded, and the decoded pixels one slideshow may hold in all. A
// PNG of a few kilobytes can unpack to gigabytes; these bound what a file can make us
// allocate to 64 MB per slideshow.
constexpr int kMaxPictureSide = 4096;
constexpr int64_t kMaxSlideshowPixels = 16 * 1024 * 1024;

const char* const kFileExtension = ".qm_slides";
const char* const kFilePattern = "*.qm_slides";
} // namespace QMSlideshowFile

// One slide.
struct _slide_item {
    // The picture decoded from png; null when png is empty, no PNG or beyond the limits.
    juce::Image image;
    // The PNG file bytes as stored; written back unchanged.
    std::vector<uint8_t> png;
    // The link's bytes as stored (UTF-8 when written by us).
    std::string link;
    // The exposure time in milliseconds as stored; exposureMs says how long it is shown.
    int32_t time = 0;

    // The stored time, raised to the shortest exposure.
    int exposureMs() const;
    juce::String getLinkText() const;
    void setLinkText(const juce::String& text);
    // The picture and its PNG encoding (no bytes for the null image).
    void setPicture(const juce::Image& picture);
};

namespace QMSlideshowFile {

// The "fshw" tree of the slides, in order.
QMSmartPtr<QMRiffPacker> pack(const QMVector<_slide_item>& slides);

// True when the tree is a slideshow: parsed without fault and rooted at "fshw".
bool isSlideshow(const QMSmartPtr<QMRiffPacker>& tree);

// Replaces slides with those of the tree and answers true, or answers false and leaves
// slides as they are when the tree is no slideshow (isSlideshow). Pictures are decoded
// in slide order until the slideshow's pixel budget is spent; later ones stay bytes.
bool unpack(const QMSmartPtr<QMRiffPacker>& tree, QMVector<_slide_item>& slides);

// Parses file bytes with the checksum verified; an invalid tree (isValid false) for
// anything that is not a whole, undamaged chunk tree of at most kMaxFileBytes.
QMSmartPtr<QMRiffPacker> parse(const void* bytes, size_t size);

// The tree of a slideshow file, parsed as parse does; an invalid tree when the file is
// missing, empty or larger than kMaxFileBytes.
QMSmartPtr<QMRiffPacker> parseFile(const juce::File& file);

// The file bytes of the slides, checksum included; empty when they cannot be packed.
std::vector<uint8_t> toBytes(const QMVector<_slide_item>& slides);

// Reads a slideshow file into slides: false, slides untouched, when the file is missing,
// empty, larger than kMaxFileBytes, damaged or no slideshow.
bool readFile(const juce::File& file, QMVector<_slide_item>& slides);

// Writes the slides to file through a temporary file beside it that is then renamed over
// it, so the file is at every moment either the old one or the whole new one.
bool writeFile(const juce::File& file, const QMVector<_slide_item>& slides);

// The same for bytes made elsewhere (a downloaded slideshow).
bool replaceFileWith(const juce::File& file, const void* bytes, size_t size);

// The picture of PNG bytes, or the null image when they are no PNG, a side lies outside
// 1..kMaxPictureSide or the picture has more than maxPixels pixels.
juce::Image decodePicture(const void* bytes, size_t size, int64_t maxPixels = kMaxSlideshowPixels);

// The PNG file of a picture; empty for the null image.
std::vector<uint8_t> encodePicture(const juce::Image& picture);

// The leading decimal number of a text as C's atoi reads it (blanks, a sign, digits),
// 0 when there is none; saturated at the int range instead of overflowing.
int leadingNumber(const char* text, size_t length);

} // namespace QMSlideshowFile

} // namespace quillmere
