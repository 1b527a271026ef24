// Writes the seed corpus of fuzz_picture_tool with our own picture writers: pictures shaped
// as users cut them into slot pictures (taller than wide with a band per slot, lower than
// the number of slots, a single row, one wide column), as PNG, JPEG and GIF.
//
// Usage: make_picture_tool_corpus <corpus folder>   (the repository's fuzz/corpus/picture_tool)
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/ui/formats/PictureWriters.h"

using namespace picture_writers;

namespace {

// Each row a colour of its own, so that every band differs from its neighbours.
juce::Image rows(int width, int height, bool translucent)
{
    juce::Image image(juce::Image::ARGB, width, height, true);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixelAt(x, y, juce::Colour(static_cast<uint8_t>(y * 37), static_cast<uint8_t>(255 - y * 11),
                                                static_cast<uint8_t>(x * 255 / width),
                                                static_cast<uint8_t>(translucent ? 64 + (y * 5) % 192 : 255)));
    return image;
}

GifFrame rowFrame(int width, int height)
{
    GifFrame frame;
    frame.width = width;
    frame.height = height;
    for (int i = 0; i < 16; ++i)
        frame.palette.push_back(static_cast<uint32_t>((i * 16) << 16 | (255 - i * 16) << 8 | (i * 7)));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            frame.indices.push_back(static_cast<uint8_t>(y % 16));
    return frame;
}

void write(const std::string& folder, const char* name, const Bytes& bytes)
{
    const std::string path = folder + "/" + name;
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size() || std::fclose(file) != 0) {
        std::fprintf(stderr, "make_picture_tool_corpus: cannot write %s\n", path.c_str());
        std::exit(1);
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_picture_tool_corpus <corpus folder>\n");
        return 2;
    }
    const std::string folder = argv[1];
    write(folder, "band_per_slot.png", writePng(rows(8, 128, false)));
    write(folder, "lower_than_slots.png", writePng(rows(20, 7, true)));
    write(folder, "one_row.png", writePng(rows(5, 1, false)));
    write(folder, "one_column.jpg", writeJpeg(rows(1, 70, false)));
    write(folder, "wide.jpg", writeJpeg(rows(150, 16, false), JpegColours::rgb, JpegScans::progressive));
    write(folder, "rows.gif", writeGif({rowFrame(6, 66)}));
    return 0;
}
