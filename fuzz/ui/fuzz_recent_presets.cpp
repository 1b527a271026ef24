// The preset bar's recent-presets list, as kept in the settings, fed arbitrary text. What
// is read lists only absolute paths, in order, and is complete only when nothing was
// dropped; written again behind a default preset entry, it reads back to the same paths,
// complete, which written again gives the same text.
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "ui/workspace/QMRecentPresetsList.h"

using namespace quillmere;

namespace {

constexpr fuzz::Checks check("fuzz_recent_presets", "list");

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The text as the settings hand it over: up to the first zero byte, and only UTF-8
    // (the settings reader takes no other).
    const std::string bytes = std::string(reinterpret_cast<const char*>(data), size).c_str();
    if (!juce::CharPointer_UTF8::isValidString(bytes.data(), static_cast<int>(bytes.size())))
        return 0;
    const juce::String text = juce::String::fromUTF8(bytes.data(), static_cast<int>(bytes.size()));

    const QMRecentPresetsList::Listed listed = QMRecentPresetsList::read(text);
    if (text.isEmpty())
        check(!listed.complete && listed.paths.empty(), "no list read as one");
    for (const juce::String& path : listed.paths)
        check(path.isNotEmpty() && juce::File::isAbsolutePath(path), "a listed path is empty or not absolute");

    std::vector<juce::String> paths{"/settings/default_preset"};
    paths.insert(paths.end(), listed.paths.begin(), listed.paths.end());
    const juce::String first = QMRecentPresetsList::write(paths);
    const QMRecentPresetsList::Listed again = QMRecentPresetsList::read(first);
    check(again.complete, "a written list reads back incomplete");
    check(again.paths == listed.paths, "a written list reads back to other paths");
    std::vector<juce::String> back{"/settings/default_preset"};
    back.insert(back.end(), again.paths.begin(), again.paths.end());
    check(QMRecentPresetsList::write(back) == first, "a list read back writes another text");
    return 0;
}
