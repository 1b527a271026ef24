// The preset file reader fed arbitrary bytes. A refusal leaves the contents it was given
// alone; a file read holds an engine preset the engine could take and only whole strip
// records, and written again from what was read it reads back to the same engine bytes and
// strips and packs to the same bytes (read, write, read, write).
#include <cstdint>
#include <vector>

#include "FuzzSupport.h"
#include "ui/workspace/QMPresetFile.h"

using namespace quillmere;

namespace {

constexpr fuzz::Checks check("fuzz_preset_file", "preset file");

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::vector<uint8_t> bytes(data, data + size);
    QMPresetFileContents contents;
    contents.enginePreset = {1, 2, 3};
    const QMPresetFile::Status status = QMPresetFile::read(bytes.data(), bytes.size(), contents);
    if (status != QMPresetFile::Status::ok) {
        check(contents.enginePreset == std::vector<uint8_t>({1, 2, 3}) && contents.strips.empty(),
              "a refused file changed the contents");
        check(QMPresetFile::messageFor(status)[0] != 0, "a refusal without a message");
        return 0;
    }
    check(QMPresetFile::isEnginePreset(contents.enginePreset.data(), contents.enginePreset.size()),
          "a file read with an engine preset the engine cannot take");
    for (const QMStripRecord& strip : contents.strips)
        check(!strip.name.empty(), "a strip record read without a name");

    const std::vector<uint8_t> first = QMPresetFile::toBytes(contents.enginePreset, contents.strips);
    check(!first.empty(), "what was read cannot be written");
    QMPresetFileContents again;
    check(QMPresetFile::read(first.data(), first.size(), again) == QMPresetFile::Status::ok,
          "a written file is refused");
    check(again.enginePreset == contents.enginePreset, "the engine preset reads back differently");
    check(again.strips.size() == contents.strips.size(), "the strips read back differently");
    for (size_t i = 0; i < again.strips.size(); ++i)
        check(again.strips[i].name == contents.strips[i].name && again.strips[i].partId == contents.strips[i].partId
                  && again.strips[i].hasPartId == contents.strips[i].hasPartId,
              "a strip reads back differently");
    check(QMPresetFile::toBytes(again.enginePreset, again.strips) == first, "a file packs differently the second time");
    return 0;
}
