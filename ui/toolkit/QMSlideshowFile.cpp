/*
 * Converts a list of slides to a RIFF tree and to bytes, and back, and moves those bytes to and
 * from files. Writing runs through pack and toBytes to writeThroughSibling, which swaps a finished
 * temporary file in for the target. Reading runs through parseFile and parse to unpack, which
 * decodes the pictures against one pixel budget for the whole show. A slide holds its PNG bytes
 * beside the decoded image, and pack writes the bytes, so saving does not encode pictures again.
 */
#include "ui/toolkit/QMSlideshowFile.h"

#include <algorithm>
#include <climits>

#include "foundation/QMString.h"
#include "ui/toolkit/QMImageLoading.h"

namespace quillmere {

namespace {

using namespace QMSlideshowFile;

QMSmartPtr<QMRiffPacker> leaf(int32_t id, const void* bytes, size_t size)
{
    return QMSmartPtr<QMRiffPacker>(new QMRiffPacker(id, bytes, static_cast<int32_t>(size)));
}

int32_t readTime(const QMSmartPtr<QMRiffPacker>& chunk)
{
    // A missing or short chunk counts as 0; exposureMs still answers at least kMinExposureMs.
    if (chunk.isNull() || chunk->getDataSize() < 4)
        return 0;
    const uint8_t* p = chunk->getData();
    // Each byte is widened to unsigned before the shift, since a top byte of 128 or more shifted
    // by 24 would overflow an int.
    return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8)
                                | (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24));
}

bool writeThroughSibling(const juce::File& file, const void* bytes, size_t size)
{
    if (file == juce::File() || file.isDirectory())
        return false;
    // A sibling lies in the target's own folder, so replacing the target needs no copy between
    // volumes. Its destructor deletes the temporary file, so an early return leaves none behind.
    juce::TemporaryFile sibling(file, juce::TemporaryFile::useHiddenFile);
    {
        // The inner scope closes the stream before the replacement; Windows may refuse to move a
        // file that is still open.
        juce::FileOutputStream out(sibling.getFile());
        if (!out.openedOk())
            return false;
        if (size > 0 && !out.write(bytes, size))
            return false;
        // flush syncs the bytes to the disk, so the rename never publishes a file whose
        // contents are still only in the cache.
        out.flush();
        // Buffered bytes may fail only when flushed, so the status is read after that.
        if (out.getStatus().failed())
            return false;
    }
    // Until this point the target has not been touched, and a failure above leaves its old
    // contents.
    return sibling.overwriteTargetFileWithTemporary();
}

} // namespace

int _slide_item::exposureMs() const
{
    // The limit applies only to the answer: time keeps the value from the file, and pack writes
    // that back.
    return std::max(static_cast<int>(time), kMinExposureMs);
}

juce::String _slide_item::getLinkText() const
{
    return juce::String::fromUTF8(link.data(), static_cast<int>(link.size()));
}

void _slide_item::setLinkText(const juce::String& text)
{
    link = text.toStdString();
}

void _slide_item::setPicture(const juce::Image& picture)
{
    image = picture;
    // Keeps both forms in step, because pack looks at png alone. An invalid picture empties it.
    png = encodePicture(picture);
}

namespace QMSlideshowFile {

QMSmartPtr<QMRiffPacker> pack(const QMVector<_slide_item>& slides)
{
    QMSmartPtr<QMRiffPacker> root(new QMRiffPacker(kRootChunkId));
    for (const auto& slide : slides) {
        QMSmartPtr<QMRiffPacker> chunk(new QMRiffPacker(kSlideChunkId));
        chunk->addChild(leaf(kImageChunkId, slide.png.data(), slide.png.size()));
        chunk->addChild(QMString(slide.link.data(), static_cast<int32_t>(slide.link.size())).packToRiff(kLinkChunkId));
        // Unsigned, so a negative time keeps its bit pattern through the shifts and readTime
        // restores it. The low byte goes first: 1000 becomes E8 03 00 00.
        const auto t = static_cast<uint32_t>(slide.time);
        const uint8_t time[4] = {static_cast<uint8_t>(t), static_cast<uint8_t>(t >> 8), static_cast<uint8_t>(t >> 16),
                                 static_cast<uint8_t>(t >> 24)};
        chunk->addChild(leaf(kTimeChunkId, time, sizeof time));
        root->addChild(chunk);
    }
    return root;
}

bool isSlideshow(const QMSmartPtr<QMRiffPacker>& tree)
{
    return !tree.isNull() && tree->isValid() && tree->getChunkId() == kRootChunkId;
}

bool unpack(const QMSmartPtr<QMRiffPacker>& tree, QMVector<_slide_item>& slides)
{
    if (!isSlideshow(tree))
        return false;
    // Built aside and moved over at the end, so the caller's slides are replaced rather than added
    // to.
    QMVector<_slide_item> read;
    int64_t pixelsLeft = kMaxSlideshowPixels;
    const int32_t count = tree->countChildren(kSlideChunkId);
    read.reserve(count);
    for (int32_t i = 0; i < count; ++i) {
        const QMSmartPtr<QMRiffPacker> chunk = tree->findChild(kSlideChunkId, i);
        _slide_item slide;
        if (const QMSmartPtr<QMRiffPacker> image = chunk->findChild(kImageChunkId, 0); !image.isNull()) {
            if (image->getDataSize() > 0)
                slide.png.assign(image->getData(), image->getData() + image->getDataSize());
            // A picture that fails to decode leaves the image invalid, but its bytes stay in png
            // and the slide is kept, so writing the show again does not lose it.
            slide.image = decodePicture(slide.png.data(), slide.png.size(), pixelsLeft);
            // Only decoded pictures use up the budget: one of 4000 x 3000 takes 12,000,000 pixels
            // from what later slides may have.
            if (slide.image.isValid())
                pixelsLeft -= static_cast<int64_t>(slide.image.getWidth()) * slide.image.getHeight();
        }
        if (const QMSmartPtr<QMRiffPacker> link = chunk->findChild(kLinkChunkId, 0); !link.isNull()) {
            QMString text;
            text.unpackFromRiff(link);
            // The explicit length carries zero bytes inside the link through, and an empty text
            // does not rely on getChars.
            slide.link.assign(text.length() > 0 ? text.getChars() : "", static_cast<size_t>(text.length()));
        }
        slide.time = readTime(chunk->findChild(kTimeChunkId, 0));
        read.add(std::move(slide));
    }
    slides = std::move(read);
    return true;
}

QMSmartPtr<QMRiffPacker> parse(const void* bytes, size_t size)
{
    // The size is checked before it is narrowed to int32_t. Refused input still yields a tree
    // object, built from no bytes, rather than a null pointer.
    if (bytes == nullptr || size == 0 || size > static_cast<size_t>(kMaxFileBytes))
        return QMSmartPtr<QMRiffPacker>(new QMRiffPacker(static_cast<const uint8_t*>(nullptr), 0, true));
    return QMSmartPtr<QMRiffPacker>(
        new QMRiffPacker(static_cast<const uint8_t*>(bytes), static_cast<int32_t>(size), true));
}

std::vector<uint8_t> toBytes(const QMVector<_slide_item>& slides)
{
    const QMSmartPtr<QMRiffPacker> tree = pack(slides);
    const int64_t size = tree->getPackedSize();
    // An empty vector stands for failure, and writeFile relies on that to leave the file alone.
    if (size <= 0 || size > INT32_MAX)
        return {};
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    if (!tree->writeToBuffer(bytes.data(), true))
        return {};
    return bytes;
}

QMSmartPtr<QMRiffPacker> parseFile(const juce::File& file)
{
    const int64_t size = file.existsAsFile() ? file.getSize() : 0;
    // Checked before the buffer is allocated, so an oversized file costs no memory.
    if (size <= 0 || size > kMaxFileBytes)
        return parse(nullptr, 0);
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    juce::FileInputStream in(file);
    // A file that changed size while it was read is not the file that was measured.
    if (!in.openedOk() || in.read(bytes.data(), static_cast<int>(size)) != static_cast<int>(size) || !in.isExhausted())
        return parse(nullptr, 0);
    return parse(bytes.data(), bytes.size());
}

bool readFile(const juce::File& file, QMVector<_slide_item>& slides)
{
    return unpack(parseFile(file), slides);
}

bool writeFile(const juce::File& file, const QMVector<_slide_item>& slides)
{
    // The bytes are complete before the disk is touched.
    const std::vector<uint8_t> bytes = toBytes(slides);
    return !bytes.empty() && writeThroughSibling(file, bytes.data(), bytes.size());
}

bool replaceFileWith(const juce::File& file, const void* bytes, size_t size)
{
    // The bytes are written as given, without a look at their format; a size of 0 makes an empty
    // file, which writeFile refuses to do.
    return writeThroughSibling(file, bytes, size);
}

juce::Image decodePicture(const void* bytes, size_t size, int64_t maxPixels)
{
    return QMImageLoading::decodePng(bytes, size, {kMaxPictureSide, maxPixels}).image;
}

std::vector<uint8_t> encodePicture(const juce::Image& picture)
{
    if (!picture.isValid())
        return {};
    juce::MemoryOutputStream out;
    // Failure and an empty result look alike to the caller: no bytes.
    if (!juce::PNGImageFormat().writeImageToStream(picture, out) || out.getDataSize() == 0)
        return {};
    const auto* bytes = static_cast<const uint8_t*>(out.getData());
    return std::vector<uint8_t>(bytes, bytes + out.getDataSize());
}

// Reads a decimal number at the start of the text and ignores what follows: " -42px" gives -42,
// "abc" gives 0. The length bounds the scan, so the text needs no terminator.
int leadingNumber(const char* text, size_t length)
{
    if (text == nullptr)
        return 0;
    size_t at = 0;
    // C's isspace in the "C" locale.
    while (at < length && (text[at] == ' ' || (text[at] >= '\t' && text[at] <= '\r')))
        ++at;
    bool negative = false;
    // Takes one sign at most; in "+-5" the second one ends the number and the result is 0.
    if (at < length && (text[at] == '+' || text[at] == '-'))
        negative = text[at++] == '-';
    int64_t value = 0;
    for (; at < length && text[at] >= '0' && text[at] <= '9'; ++at) {
        value = value * 10 + (text[at] - '0');
        // The cap is one above INT_MAX so that INT_MIN can still be reached after negation, and it
        // keeps long digit strings from overflowing value.
        if (value > static_cast<int64_t>(INT_MAX) + 1)
            value = static_cast<int64_t>(INT_MAX) + 1; // saturated: stays outside the range
    }
    if (negative)
        value = -value;
    // "9999999999" is held at 2147483648 and comes out as 2147483647; with a minus sign it gives
    // -2147483648.
    return static_cast<int>(std::clamp<int64_t>(value, INT_MIN, INT_MAX));
}

} // namespace QMSlideshowFile

} // namespace quillmere
