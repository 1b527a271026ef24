// The MIDI map readers fed arbitrary text, as a file and as the default map of the
// settings, for strips of 0 to 31 sliders (the first byte). A reader either refuses with a
// message and leaves the map it was given alone, or takes a map whose every binding lies in
// the engine's ranges; written again and read back, that map is the same (read, write,
// read), and the strict check accepts what the writer wrote.
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "ui/workspace/QMRendererMidiMap.h"

using namespace quillmere;
namespace MapFile = QMRendererMidiMapFile;

namespace {

constexpr fuzz::Checks check("fuzz_midi_map", "map");

QMRendererMidiMap sentinel()
{
    QMRendererMidiMap map;
    map.setKey(7, 7, true);
    map.volumeParameterSlot = 30;
    return map;
}

bool inRanges(const QMMidiControllerBinding& binding)
{
    return !binding.isSet() || (binding.channel < 16 && binding.controller >= 0 && binding.controller < 256);
}

bool inRanges(const QMRendererMidiMap& map, int32_t sliders)
{
    if (static_cast<int32_t>(map.sliders.size()) != sliders || !inRanges(map.volumeController)
        || !inRanges(map.activationController) || map.volumeParameterSlot < -1 || map.volumeParameterSlot > 31
        || map.activationParameterSlot < -1 || map.activationParameterSlot > 31)
        return false;
    for (const QMRendererMidiMap::SliderBinding& slider : map.sliders)
        if (!inRanges(slider.controller) || slider.parameterSlot < -1 || slider.parameterSlot > 31)
            return false;
    return true;
}

void feed(const std::string& text, bool file, int32_t sliders)
{
    QMRendererMidiMap map = sentinel();
    std::string message;
    const MapFile::Status status = file ? MapFile::readFileText(text.data(), text.size(), sliders, map, message)
                                        : MapFile::readSettingText(text.data(), text.size(), sliders, map, message);
    if (status != MapFile::Status::ok) {
        check(map == sentinel(), "a refused map changed the map");
        check(!message.empty(), "a refusal without a message");
        return;
    }
    check(message.empty(), "a map read with a message");
    check(inRanges(map, sliders), "a binding outside the engine's ranges");

    const std::string written = file ? MapFile::toFileText(map) : MapFile::toSettingText(map);
    std::string why;
    check(MapFile::isWellFormed(written.data(), written.size(), file, why), "the writer's text is not well-formed");
    QMRendererMidiMap again;
    const MapFile::Status second = file ? MapFile::readFileText(written.data(), written.size(), sliders, again, why)
                                        : MapFile::readSettingText(written.data(), written.size(), sliders, again, why);
    check(second == MapFile::Status::ok, "a written map is refused");
    check(again == map, "a written map reads back differently");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const int32_t sliders = data[0] & 31;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    feed(text, true, sliders);
    feed(text, false, sliders);
    return 0;
}
