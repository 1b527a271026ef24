// Writes the seed corpora of the workspace's file readers with the real writers: MIDI maps
// (one byte of slider count, then the text of a file or of the settings value), strip
// records and preset files holding the render engine's own preset. Run by hand when the
// formats change: make_workspace_files_corpus <fuzz/corpus folder>.
#include <cstdio>
#include <string>
#include <tuple>
#include <vector>

#include <juce_core/juce_core.h>

#include "synth/engine/QMRenderEngine.h"
#include "synth/engine/QMStatusCodes.h"
#include "ui/patch_editor/QMPatchFile.h"
#include "ui/workspace/QMPresetFile.h"
#include "ui/workspace/QMRendererMidiMap.h"
#include "ui/workspace/QMStripRecord.h"

using namespace quillmere;

namespace {

// Returns false after printing the path, so a failed write is reported here and the caller only
// has to carry the result on. An existing folder counts as success and an existing file is
// replaced, so a second run overwrites the seeds of the first.
bool save(const juce::File& folder, const char* name, const void* bytes, size_t size)
{
    const juce::File file = folder.getChildFile(name);
    if (!folder.createDirectory().wasOk() || !file.replaceWithData(bytes, size)) {
        std::fprintf(stderr, "cannot write %s\n", file.getFullPathName().toRawUTF8());
        return false;
    }
    return true;
}

bool saveMap(const juce::File& folder, const char* name, const QMRendererMidiMap& map, bool file)
{
    // The count has to fit in one byte: the cast drops anything above the low eight bits. The full
    // map's 5 sliders give a first byte of 5, the empty map a zero byte, which the sized
    // constructor and data() with size() carry through.
    std::string bytes(1, static_cast<char>(map.sliders.size()));
    bytes += file ? QMRendererMidiMapFile::toFileText(map) : QMRendererMidiMapFile::toSettingText(map);
    return save(folder, name, bytes.data(), bytes.size());
}

std::vector<uint8_t> enginePreset(int parts)
{
    QMRenderEngine engine;
    engine.setActive(true);
    for (int i = 0; i < parts; ++i) {
        uint64_t part = 0;
        engine.addPart(0, 0, false, &part);
    }
    int32_t size = 0;
    // The size is asked for first and the buffer made to fit, so no part may be added or changed
    // between this call and writePreset.
    engine.getPresetSize(&size);
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    engine.writePreset(bytes.data(), size);
    engine.setActive(false);
    return bytes;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
        return 2;
    }
    // A relative argument is resolved against the working directory; an absolute path is taken as
    // it stands.
    const juce::File corpus = juce::File::getCurrentWorkingDirectory().getChildFile(argv[1]);
    bool ok = true;

    const juce::File maps = corpus.getChildFile("midi_map");
    QMRendererMidiMap empty;
    QMRendererMidiMap full;
    for (int key = 36; key < 48; ++key)
        full.setKey(0, key, true);
    full.setKey(9, 38, true);
    full.volumeController = {0, 7};
    full.volumeParameterSlot = 0;
    full.activationController = {1, 64};
    full.activationParameterSlot = 31;
    // The sliders differ on purpose: 0 has controller and slot, 2 only a slot, 4 only a
    // controller, while 1 and 3 keep their defaults.
    full.sliders.resize(5);
    full.sliders[0].controller = {0, 20};
    full.sliders[0].parameterSlot = 2;
    full.sliders[2].parameterSlot = 3;
    full.sliders[4].controller = {15, 255};
    // The call stands left of && so that it still runs after an earlier failure; swapped, the
    // first failed write would skip the remaining seeds.
    ok = saveMap(maps, "empty_file", empty, true) && ok;
    ok = saveMap(maps, "empty_setting", empty, false) && ok;
    ok = saveMap(maps, "full_file", full, true) && ok;
    ok = saveMap(maps, "full_setting", full, false) && ok;

    const juce::File records = corpus.getChildFile("strip_record");
    QMStripRecord bare;
    QMStripRecord rich;
    rich.name = "Strings";
    rich.partId = 0x1122334455667788ull;
    rich.hasPartId = true;
    rich.layout = QMPatchFile::makeLayoutChunk(1.0, 0.0, 0.0, 0.0);
    // Length 4 leaves out the literal's terminating zero.
    rich.metadata = QMSmartPtr<QMRiffPacker>(new QMRiffPacker(QMStripRecordFile::kMetadataChunkId, "meta", 4));
    rich.displayMode = 1;
    rich.hasDisplayMode = true;
    for (const auto& [name, record, checksum] :
         {std::make_tuple("bare", bare, false), std::make_tuple("rich", rich, false),
          std::make_tuple("rich_checksum", rich, true)}) {
        const std::vector<uint8_t> bytes = QMStripRecordFile::pack(record, checksum);
        ok = save(records, name, bytes.data(), bytes.size()) && ok;
    }

    const juce::File presets = corpus.getChildFile("preset_file");
    QMStripRecord second = rich;
    second.partId = 2;
    second.name = "Bass";
    // Each preset gets as many strip records as its engine has parts: 1, 3 and 0. The part ids in
    // the records are set by hand, not taken from addPart.
    const std::vector<uint8_t> one = QMPresetFile::toBytes(enginePreset(1), {rich});
    const std::vector<uint8_t> three = QMPresetFile::toBytes(enginePreset(3), {rich, bare, second});
    const std::vector<uint8_t> none = QMPresetFile::toBytes(enginePreset(0), {});
    ok = save(presets, "one_part", one.data(), one.size()) && ok;
    ok = save(presets, "three_parts", three.data(), three.size()) && ok;
    ok = save(presets, "no_parts", none.data(), none.size()) && ok;
    return ok ? 0 : 1;
}
