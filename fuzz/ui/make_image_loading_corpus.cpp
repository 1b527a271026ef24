// Writes the seed corpus of fuzz_image_loading with our own writers: small PNG files
// (opaque, translucent, palette-sized), JPEG files (baseline, progressive, grey, one of
// many scans) and GIF files (plain, interlaced, transparent, two pictures, 256 colours).
//
// Usage: make_image_loading_corpus <corpus folder>   (the repository's fuzz/corpus/image_loading)
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/ui/formats/PictureWriters.h"

using namespace picture_writers;

namespace {

// Red and green rise with x and y but stop short of 255: at width 12 the last column gets 11 * 255
// / 12 = 233. Blue keeps only the low byte, so it wraps once x + y reaches 29. With translucent
// set, alpha is x * 20, which makes the first column fully transparent; a picture wider than 13
// would wrap there too, as 13 * 20 = 260 becomes 4.
juce::Image gradient(int width, int height, bool translucent)
{
    juce::Image image(juce::Image::ARGB, width, height, true);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixelAt(x, y, juce::Colour(static_cast<uint8_t>(x * 255 / width), static_cast<uint8_t>(y * 255 / height),
                                                static_cast<uint8_t>((x + y) * 9), static_cast<uint8_t>(translucent ? x * 20 : 255)));
    return image;
}

// colours must lie between 1 and 256: zero would divide by zero in the index, and more would not
// fit an index byte. Blue falls by one per entry, so no two palette entries are equal. The 40 by 8
// picture reaches at most index 39 / 2 + 7 = 26, leaving the rest of its 256 colours unused by
// pixels.
GifFrame pattern(int width, int height, int colours, bool interlaced, int transparent = -1)
{
    GifFrame frame;
    frame.width = width;
    frame.height = height;
    frame.interlaced = interlaced;
    frame.transparent = transparent;
    for (int i = 0; i < colours; ++i)
        frame.palette.push_back(static_cast<uint32_t>((i * 53 % 256) << 16 | (i * 17 % 256) << 8 | (255 - i)));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            frame.indices.push_back(static_cast<uint8_t>((x / 2 + y) % colours));
    return frame;
}

void write(const std::string& folder, const char* name, const Bytes& bytes)
{
    const std::string path = folder + "/" + name;
    FILE* file = std::fopen(path.c_str(), "wb");
    // The order matters: fwrite and fclose run only on a file that opened. The result of fclose
    // counts as well, since buffered bytes may reach the disk only then.
    if (file == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size() || std::fclose(file) != 0) {
        std::fprintf(stderr, "make_image_loading_corpus: cannot write %s\n", path.c_str());
        std::exit(1);
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_image_loading_corpus <corpus folder>\n");
        return 2;
    }
    const std::string folder = argv[1];
    write(folder, "opaque.png", writePng(gradient(12, 7, false)));
    write(folder, "translucent.png", writePng(gradient(9, 9, true)));
    write(folder, "one_pixel.png", writePng(gradient(1, 1, false)));
    write(folder, "baseline.jpg", writeJpeg(gradient(16, 16, false)));
    // Neither 13 nor 5 is a multiple of the 8-pixel JPEG block, so the blocks at the right and
    // bottom edges are only partly covered.
    write(folder, "odd_size.jpg", writeJpeg(gradient(13, 5, false), JpegColours::rgb, JpegScans::baseline, 60));
    write(folder, "progressive.jpg", writeJpeg(gradient(24, 16, false), JpegColours::rgb, JpegScans::progressive));
    write(folder, "grey.jpg", writeJpeg(gradient(8, 8, false), JpegColours::grey));
    write(folder, "many_scans.jpg", writeJpeg(gradient(8, 8, false), JpegColours::grey, JpegScans::manyProgressive, 80, 2));
    write(folder, "plain.gif", writeGif({pattern(10, 6, 4, false)}));
    write(folder, "interlaced.gif", writeGif({pattern(7, 19, 16, true)}));
    write(folder, "transparent.gif", writeGif({pattern(5, 5, 3, false, 1)}));
    // Moved to left 2 and top 1, this picture covers columns 2 to 5 and rows 1 to 3, inside the 9
    // by 6 given to the writer.
    GifFrame placed = pattern(4, 3, 8, false);
    placed.left = 2;
    placed.top = 1;
    write(folder, "placed_two_pictures.gif", writeGif({placed, pattern(3, 3, 2, false)}, 9, 6));
    write(folder, "colours_256.gif", writeGif({pattern(40, 8, 256, false)}));
    return 0;
}
