#pragma once
// What the build-time picture painters share: writing a painted picture as a PNG file
// (for a person to look at) and as a C++ source that holds its bytes. The source is only
// rewritten when its text changes, so an unchanged picture recompiles nothing.

#include <cstdio>
#include <string>

#include <juce_graphics/juce_graphics.h>

namespace velmora_painter {

inline bool writeIfChanged(const juce::File& file, const juce::String& text)
{
    if (file.existsAsFile() && file.loadFileAsString() == text)
        return true;
    return file.replaceWithText(text, false, false, "\n");
}

// Appends bytes as the rows of a C array's initialiser, twenty to a line. Built in a
// std::string: a juce::String grows by copying itself whole, which takes minutes for a big
// picture in the sanitizer builds.
inline void appendByteRows(std::string& out, const void* data, size_t size)
{
    const auto* bytes = static_cast<const unsigned char*>(data);
    char number[8];
    for (size_t i = 0; i < size; ++i) {
        out += (i % 20 == 0) ? "\n    " : " ";
        std::snprintf(number, sizeof number, "%d,", static_cast<int>(bytes[i]));
        out += number;
    }
}

// Writes the picture to pngPath and a source defining <structName>::data and ::size (the
// struct declared in header) to sourcePath, both relative to the working folder. painter
// names the painter's source in the generated file's first line. Answers main's exit code.
inline int writePictureSource(const juce::Image& picture, const char* sourcePath, const char* pngPath,
                              const char* painter, const char* header, const char* structName)
{
    const juce::File source(juce::File::getCurrentWorkingDirectory().getChildFile(sourcePath));
    const juce::File pngFile(juce::File::getCurrentWorkingDirectory().getChildFile(pngPath));

    juce::MemoryOutputStream png;
    if (!juce::PNGImageFormat().writeImageToStream(picture, png)) {
        std::fprintf(stderr, "cannot encode the picture\n");
        return 1;
    }
    if (!pngFile.replaceWithData(png.getData(), png.getDataSize())) {
        std::fprintf(stderr, "cannot write %s\n", pngPath);
        return 1;
    }

    juce::String text;
    text << "// Written by " << painter << " at build time.\n"
         << "#include \"" << header << "\"\n\n"
         << "namespace quillmere {\n\nnamespace {\n\n"
         << "// " << picture.getWidth() << " x " << picture.getHeight() << "\n"
         << "const unsigned char picture[] = {";
    std::string rows;
    appendByteRows(rows, png.getData(), png.getDataSize());
    text << juce::String(rows) << "\n};\n\n} // namespace\n\n"
         << "const unsigned char* const " << structName << "::data = picture;\n"
         << "const int " << structName << "::size = static_cast<int>(sizeof picture);\n\n"
         << "} // namespace quillmere\n";
    if (!writeIfChanged(source, text)) {
        std::fprintf(stderr, "cannot write %s\n", sourcePath);
        return 1;
    }
    return 0;
}

// A painter's whole main: "<painter> <generated .cpp> <png file>".
inline int runPainter(int argc, char** argv, juce::Image (*paint)(), const char* painter, const char* header,
                      const char* structName)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <generated .cpp> <png file>\n", argv[0]);
        return 2;
    }
    return writePictureSource(paint(), argv[1], argv[2], painter, header, structName);
}

} // namespace velmora_painter
