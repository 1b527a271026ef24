#pragma once
// The preset bar's list of recent preset files as it is kept in the settings
// ("presets_list"): the text of an element "recent_presets" with one "preset_file" per
// entry, in list order, each with its full path in "path". The first entry is always the
// default preset, which the bar makes again from the settings folder instead of reading it.
// Read and written without a window; any thread; no state.

#include <vector>

#include <juce_core/juce_core.h>

namespace quillmere {

namespace QMRecentPresetsList {

// The text of the list; entries whose path is empty, or longer than an XML value keeps
// (it would read back cut, as another file), are left out.
juce::String write(const std::vector<juce::String>& paths);

struct Listed {
    // The paths after the first entry, in order; only absolute ones.
    std::vector<juce::String> paths;
    // False when there was no list, or an entry had no path or one that is not absolute
    // (such an entry is dropped).
    bool complete = false;
};
Listed read(const juce::String& text);

} // namespace QMRecentPresetsList

} // namespace quillmere
