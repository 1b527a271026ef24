#pragma once
// Pictures that users and the web hand us: PNG, JPEG and GIF files decoded without ever
// letting a damaged file take the program down. JUCE's own decoders cannot be used for
// these: their PNG and JPEG error handlers return into libpng and libjpeg, which then run
// on with broken state (a cut or bit-flipped file crashes the program), and their GIF
// reader trusts the file's code sizes and table links. Here PNG goes through libpng's
// simplified reader, JPEG through libjpeg with an error handler that leaves the read, and
// GIF through a reader of our own whose every table index is checked.
//
// Every reader checks the picture's size against the limits before it allocates pixels,
// and refuses a file that ends early or whose data is damaged (a PNG checksum, a JPEG
// whose data runs out or is corrupt, a GIF whose codes or blocks do not add up) instead of
// showing a part of it. Only the first picture of an animated GIF is read.
// Pictures come out as premultiplied ARGB software images, opaque where the file had no
// transparency.
// Headless (juce_graphics, no GUI). Any thread; the readers keep no state between calls.

#include <cstddef>
#include <cstdint>

#include <juce_graphics/juce_graphics.h>

namespace quillmere {

namespace QMImageLoading {

// Largest side and pixel count decoded by default: beyond a 64-megapixel photo, and so at
// most 256 MB of pixels; a file of a few kilobytes can claim gigabytes.
constexpr int kMaxSide = 16384;
constexpr int64_t kMaxPixels = int64_t{8192} * 8192;
// Largest file read. A file of the largest picture compresses to far less.
constexpr int64_t kMaxFileBytes = 64 * 1024 * 1024;
// A progressive JPEG may hold any number of scans, each a pass over the whole picture: a
// small file could keep the reader busy for minutes. Encoders write a dozen or so; the
// bound is the one libjpeg's own tools suggest for files from outside.
constexpr int kMaxJpegScans = 500;

struct Limits {
    int maxSide = kMaxSide;
    int64_t maxPixels = kMaxPixels;
};

enum class Format { unknown, png, jpeg, gif };

// Why a picture was not read.
enum class Refusal {
    none,           // read
    unreadable,     // no such file, empty, not readable or larger than kMaxFileBytes
    unknownFormat,  // no PNG, JPEG or GIF signature
    tooLarge,       // a side or the pixel count beyond the limits
    unsupported,    // a kind of the format not read here (a CMYK JPEG)
    damaged,        // the file ends early, claims no pixels or its data does not decode
};

struct Decoded {
    juce::Image image; // null unless refusal is none
    Format format = Format::unknown;
    Refusal refusal = Refusal::unknownFormat;
};

// The format the leading bytes announce.
Format identify(const void* bytes, size_t size);

// Decodes PNG, JPEG or GIF bytes, chosen by their signature (never by a file name).
Decoded decode(const void* bytes, size_t size, Limits limits = {});

// Each format's reader on its own; the same refusals.
Decoded decodePng(const void* bytes, size_t size, Limits limits = {});
Decoded decodeJpeg(const void* bytes, size_t size, Limits limits = {});
Decoded decodeGif(const void* bytes, size_t size, Limits limits = {});

// Reads the whole file (at most kMaxFileBytes) and decodes it.
Decoded loadFile(const juce::File& file, Limits limits = {});

// A word for the refusal, for messages: "damaged", "too large"...
juce::String describe(Refusal refusal);

} // namespace QMImageLoading

} // namespace quillmere
