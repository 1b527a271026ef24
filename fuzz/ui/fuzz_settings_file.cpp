// The settings store on arbitrary settings files, in a home folder of its own. The first
// input byte chooses the form of the rest: 0 the file as it lies on disk; 1 the values'
// bytes, which the program packs as JUCE does ("CPRP" and a zlib stream), so that mutations
// reach the values behind the stream's checksum; 2 the values behind the plain mark "PROP".
//
// Whatever the file holds: the store finds it damaged exactly when the format's reader does.
// A whole file reads in JUCE to the same keys and values, and the store answers each key's
// value; a set keeps every other key and leaves a file that reads whole, which a save
// writes again to the same bytes. A damaged file is never written over: sets and saves
// fail and leave its bytes, gets answer the defaults for every key JUCE would find in it
// (JUCE's XML form counts as damaged: JUCE falls over reading some such files),
// and setting it aside keeps its bytes under the new name, after which a set starts a new
// file holding that key alone.
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "FuzzFiles.h"
#include "FuzzSupport.h"
#include "ui/toolkit/QMAppPersistentProps.h"
#include "ui/toolkit/QMSettingsFile.h"

using namespace quillmere;
using Content = QMSettingsFile::Content;

namespace {

constexpr fuzz::Checks check("fuzz_settings_file", "settings file");
const char* const kAddedKey = "fuzz_added_key";

struct Scene {
    std::unique_ptr<QMAppPersistentProps> store;
    juce::File file;
};

Scene& scene()
{
    static Scene* made = [] {
        auto* s = new Scene;
        // The store finds its folder under the home folder.
        const juce::File home = fuzz::scratchFolder().getChildFile("home");
        check(home.createDirectory().wasOk(), "no home folder");
        setenv("HOME", home.getFullPathName().toRawUTF8(), 1);
        const juce::String name = QMAppPersistentProps::defaultApplicationName();
        s->store = std::make_unique<QMAppPersistentProps>(name, name);
        s->file = s->store->getSettingsFile();
        check(s->file.isAChildOf(home), "the settings file lies outside the scratch folder");
        check(s->file.getParentDirectory().createDirectory().wasOk(), "no settings folder");
        return s;
    }();
    return *made;
}

std::vector<uint8_t> withMark(const char* mark, const std::vector<uint8_t>& values, bool compressed)
{
    std::vector<uint8_t> file(mark, mark + 4);
    if (!compressed) {
        file.insert(file.end(), values.begin(), values.end());
        return file;
    }
    uLongf size = compressBound(static_cast<uLong>(values.size()));
    std::vector<uint8_t> stream(size);
    check(compress2(stream.data(), &size, values.data(), static_cast<uLong>(values.size()), 9) == Z_OK,
          "the values could not be packed");
    file.insert(file.end(), stream.begin(), stream.begin() + static_cast<long>(size));
    return file;
}

juce::StringPairArray readByJuce(const Scene& s)
{
    juce::PropertiesFile file(s.file, s.store->getOptions());
    return file.getAllProperties();
}

// The value count JUCE's binary reader would take from the file: the first four bytes of the
// values, behind "PROP" or inflated from behind "CPRP". A file too short for them gives 0,
// as JUCE's readInt does.
int32_t countJuceWouldRead(const std::vector<uint8_t>& bytes)
{
    uint8_t values[4] = {};
    if (std::memcmp(bytes.data(), "PROP", 4) == 0) {
        std::memcpy(values, bytes.data() + 4, std::min<size_t>(4, bytes.size() - 4));
    } else {
        z_stream stream{};
        check(inflateInit(&stream) == Z_OK, "no zlib stream could be opened");
        stream.next_in = const_cast<Bytef*>(bytes.data() + 4);
        stream.avail_in = static_cast<uInt>(bytes.size() - 4);
        stream.next_out = values;
        stream.avail_out = sizeof values;
        while (stream.avail_out > 0 && inflate(&stream, Z_NO_FLUSH) == Z_OK) {
        }
        const bool complete = stream.avail_out == 0;
        inflateEnd(&stream);
        if (!complete)
            return 0;
    }
    return static_cast<int32_t>(static_cast<uint32_t>(values[0]) | static_cast<uint32_t>(values[1]) << 8
                                | static_cast<uint32_t>(values[2]) << 16 | static_cast<uint32_t>(values[3]) << 24);
}

bool samePairs(const juce::StringPairArray& a, const juce::StringPairArray& b)
{
    if (a.size() != b.size())
        return false;
    for (int i = 0; i < a.size(); ++i)
        if (a.getAllKeys()[i] != b.getAllKeys()[i] || a.getAllValues()[i] != b.getAllValues()[i])
            return false;
    return true;
}

void checkDamaged(Scene& s, const std::vector<uint8_t>& bytes)
{
    QMAppPersistentProps& store = *s.store;
    // JUCE reads some part of many damaged files in its binary forms: none of it reaches
    // the program. (Its XML reading is never run: it falls over on some files.)
    const bool binary = bytes.size() >= 4 && (std::memcmp(bytes.data(), "CPRP", 4) == 0
                                              || std::memcmp(bytes.data(), "PROP", 4) == 0);
    // JUCE's reader counts down from the file's count with a signed int, which overflows at
    // the lowest count: it is not run on such a file (the store reads none of it either).
    const bool juceCanRead = binary && countJuceWouldRead(bytes) != INT32_MIN;
    const juce::StringPairArray partial = juceCanRead ? readByJuce(s) : juce::StringPairArray();
    for (const juce::String& key : partial.getAllKeys()) {
        check(store.getStringValue(key).isEmpty(), "a damaged file gave a text");
        check(store.getIntValue(key) == -1, "a damaged file gave a number");
        check(!store.getBoolValue(key), "a damaged file gave a switch");
    }
    check(!store.setStringValue(kAddedKey, "new"), "a set over a damaged file succeeded");
    check(!store.setIntValue(kAddedKey, 7), "a set over a damaged file succeeded");
    check(!store.save(), "a save over a damaged file succeeded");
    check(fuzz::readWhole(s.file) == bytes, "a damaged file was written over");

    const juce::File aside = store.setAsideDamagedSettingsFile();
    check(aside != juce::File() && aside.getParentDirectory() == s.file.getParentDirectory(),
          "a damaged file was not set aside beside the settings");
    check(!s.file.exists(), "a file set aside is still the settings file");
    check(fuzz::readWhole(aside) == bytes, "a file set aside changed its bytes");
    check(!store.isSettingsFileDamaged(), "no settings file is damaged");
    check(store.setStringValue(kAddedKey, "new"), "a set after setting aside failed");
    juce::PropertySet values(false);
    check(QMSettingsFile::readFile(s.file, values) == Content::whole && values.getAllProperties().size() == 1
              && values.getValue(kAddedKey) == "new",
          "a set after setting aside did not start a new file");
    check(aside.deleteFile(), "a file set aside could not be removed");
}

void checkWhole(Scene& s, juce::PropertySet& read, bool empty)
{
    QMAppPersistentProps& store = *s.store;
    const juce::StringPairArray& pairs = read.getAllProperties();
    if (!empty)
        check(samePairs(readByJuce(s), pairs), "JUCE reads a whole file to other values");
    for (int i = 0; i < pairs.size(); ++i) {
        const juce::String& key = pairs.getAllKeys()[i];
        const juce::String& value = pairs.getAllValues()[i];
        check(store.getStringValue(key) == value, "a key's text reads back differently");
        check(store.getIntValue(key) == value.getIntValue(), "a key's number reads back differently");
        check(store.getBoolValue(key) == (value.getIntValue() != 0), "a key's switch reads back differently");
    }

    // A set changes its key alone.
    const juce::String added = "added " + juce::String(pairs.size());
    check(store.setStringValue(kAddedKey, added), "a set over a whole file failed");
    juce::PropertySet after(false);
    check(QMSettingsFile::readFile(s.file, after) == Content::whole, "a set left a file that does not read whole");
    juce::StringPairArray expected = pairs;
    expected.set(kAddedKey, added);
    check(samePairs(after.getAllProperties(), expected), "a set lost or changed another key");
    const std::vector<uint8_t> written = fuzz::readWhole(s.file);
    check(store.save(), "a save failed");
    check(fuzz::readWhole(s.file) == written, "a save wrote other bytes");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Scene& s = scene();
    if (size == 0 || size > static_cast<size_t>(QMSettingsFile::kMaxFileBytes))
        return 0;
    const std::vector<uint8_t> rest(data + 1, data + size);
    std::vector<uint8_t> bytes;
    switch (data[0]) {
    case 0:
        bytes = rest;
        break;
    case 1:
        bytes = withMark("CPRP", rest, true);
        break;
    case 2:
        bytes = withMark("PROP", rest, false);
        break;
    default:
        return 0;
    }

    juce::PropertySet read(false);
    const Content content = QMSettingsFile::read(bytes.data(), bytes.size(), read);
    check(content != Content::damaged || read.getAllProperties().size() == 0, "a damaged file gave values");
    check((content == Content::empty) == bytes.empty(), "a file of bytes read as empty, or none as not");

    check(fuzz::writeWhole(s.file, bytes.data(), bytes.size()), "the file could not be written");
    check(s.store->isSettingsFileDamaged() == (content == Content::damaged),
          "the store and the reader disagree about the file");
    if (content == Content::damaged)
        checkDamaged(s, bytes);
    else
        checkWhole(s, read, content == Content::empty);
    s.file.deleteFile();
    return 0;
}
