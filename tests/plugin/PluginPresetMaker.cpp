// Writes a default preset for the plug-in check in a real host (scripts/plugin-in-ardour.sh),
// made as the plug-in tests make their home's default preset: a render engine with one
// part, written with the program's own preset writer.
//   plugin_preset_maker sine FILE    one polyphonic sine part at the key's pitch
//   plugin_preset_maker input FILE   one polyphonic part that, while a key is held, plays
//                                    input 0 delayed by 50 ms and scaled by 0.75
// The Ardour check keeps the files it uses gzipped beside itself (scripts/ardour/).

#include <cstdio>
#include <cstring>
#include <vector>

#include "PluginHome.h"

int main(int argc, char** argv)
{
    if (argc != 3 || (std::strcmp(argv[1], "sine") != 0 && std::strcmp(argv[1], "input") != 0)) {
        std::fprintf(stderr, "usage: %s sine|input FILE\n", argv[0]);
        return 2;
    }
    const std::vector<uint8_t> preset = std::strcmp(argv[1], "sine") == 0
                                            ? velmora_plugin_test::sinePartPreset()
                                            : velmora_plugin_test::inputDelayPartPreset();
    if (preset.empty()) {
        std::fprintf(stderr, "the engine wrote no preset\n");
        return 1;
    }
    const juce::File file = juce::File::getCurrentWorkingDirectory().getChildFile(argv[2]);
    if (!quillmere::QMPresetFile::writeFile(file, preset, {})) {
        std::fprintf(stderr, "could not write %s\n", file.getFullPathName().toRawUTF8());
        return 1;
    }
    std::printf("wrote %s (%zu bytes of engine preset)\n", file.getFullPathName().toRawUTF8(), preset.size());
    return 0;
}
