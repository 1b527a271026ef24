// The starter bank maker: writes the bank "Velmora Starter" that the program and the
// plug-ins put into the librarian on their first run, at build time, from code alone.
//
//   velmora_starter_bank_maker <bank file> <installed copy> [<installed copy> ...]
//
// The hand-made patches (StarterPatches) come first, each played once (StarterAudition)
// for its picture. Then a few children bred from them by the evolution engine: seeded
// populations breed one generation each, and of the children the patch analysis kept,
// those that also play at the key's pitch, die away after the key without a click and
// sound unlike every patch before them join the bank, named after their parents. Then the
// effects (StarterEffects), each played with a plucked tone at the engine's input for its
// picture. Each patch is stored with the layout the patch editor shows it in
// (StarterLayout). Every slot's record (name, author, description, genre, picture, a fixed
// time and an identifier made from the bank's and the patch's names) and the bank's own
// record are fixed too, so the same bytes come out of every build. The bank is written whole at the
// first path, then copied to the others, each replaced in one step.

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include <juce_graphics/juce_graphics.h>

#include "banks/QMBankFile.h"
#include "banks/QMBankFileManager.h"
#include "foundation/QMMetaData.h"
#include "foundation/QMRiffPacker.h"
#include "foundation/QMString.h"
#include "foundation/QMUuid.h"
#include "resources/banks/StarterAudition.h"
#include "resources/banks/StarterBreeding.h"
#include "resources/banks/StarterEffects.h"
#include "resources/banks/StarterPatches.h"
#include "resources/banks/StarterPicture.h"
#include "ui/patch_editor/QMPatchFile.h"
#include "ui/toolkit/QMImageChunk.h"

using namespace quillmere;
using namespace velmora_starter_bank;

namespace {

constexpr const char* kBankName = "Velmora Starter";
constexpr const char* kAuthor = "Velmora";
// The time every record carries (the form the records keep: the C library's asctime).
constexpr const char* kMadeTime = "Sat Jun  1 12:00:00 2024\n";
// Operator ids of the hand-made patches start here; the bred ones further on. Ids are only
// compared with each other, and the engine's own (clock-made) ids are far larger.
constexpr int64_t kFirstId = 1001;
constexpr int64_t kFirstBredId = 50001;
constexpr int64_t kFirstEffectId = 90001;
// What a bred child must reach to join: a clearly audible held note (-30 dBFS at the part's
// volume of a new strip).
constexpr double kLeastPeak = 0.0316;
// The keys a child must play at: A4 and the A below.
constexpr int kKey = 69;
constexpr int kLowerKey = 57;
// The pitch of the plucked tone an effect's picture is drawn from: A3.
constexpr int kEffectKey = 57;

// The breedings, each one seeded generation of a few children among its parents. The
// seeds and sizes were chosen by trying: a generation bred from these parents mostly
// brings children that sound like one of them, and these are generations with a child
// that does not, as early as possible (a generation's first children are the same whatever
// its size, so a short one is quick to breed).
struct Group {
    Breeding breeding;
    std::vector<const char*> parents;
};
const std::vector<const char*> kEnvelopeParents = {"Pluck", "Organ Swell", "FM Piano", "Filter Sweep"};
const std::vector<const char*> kPlainParents = {"Saw",          "Square",      "Filtered Square",
                                                "Resonant Saw", "Octave Sines", "Hollow Saw"};
const std::vector<const char*> kEffectParents = {"FM Bell", "Sampler Loop", "Chorus Saw", "Keyed Tom",
                                                 "Pad with Delay"};
const Group kGroups[] = {
    {{18, 24, 1, 0.05, 0.5}, kEnvelopeParents},
    {{2, 16, 6, 0.08, 0.5}, kPlainParents},
    {{13, 16, 4, 0.08, 0.5}, kPlainParents},
    {{14, 16, 11, 0.08, 0.5}, kPlainParents},
    {{5, 16, 1, 0.05, 0.5}, kEffectParents},
    {{27, 16, 2, 0.05, 0.5}, kEffectParents},
};

struct Slot {
    StarterPatch patch;
    juce::Image picture;
    std::vector<double> profile;
};

// 16 bytes from text: two 64-bit FNV-1a hashes, marked as a version 4 identifier.
QMSmartPtr<QMRiffPacker> identifierChunk(const std::string& text)
{
    std::array<uint8_t, QMUuid::kSize> bytes{};
    for (int half = 0; half < 2; ++half) {
        uint64_t hash = 14695981039346656037ull ^ static_cast<uint64_t>(half);
        for (const char c : text) {
            hash ^= static_cast<uint8_t>(c);
            hash *= 1099511628211ull;
        }
        for (int i = 0; i < 8; ++i)
            bytes[static_cast<size_t>(half * 8 + i)] = static_cast<uint8_t>(hash >> (8 * i));
    }
    bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);
    QMSmartPtr<QMRiffPacker> outer(new QMRiffPacker(QMUuid::kChunkId));
    outer->addChild(QMSmartPtr<QMRiffPacker>(new QMRiffPacker(QMUuid::kChunkId, bytes.data(), QMUuid::kSize)));
    return outer;
}

QMSmartPtr<QMMetaData> record(const std::string& name, const std::string& description, const std::string& genre,
                              const juce::Image& picture, const std::string& identity)
{
    QMSmartPtr<QMMetaData> meta(new QMMetaData());
    meta->setName(name.c_str());
    meta->setAuthor(kAuthor);
    meta->setDescription(description.c_str());
    meta->setGenre(genre.c_str());
    if (picture.isValid())
        meta->setImageChunk(writeImageToRiff(picture));
    // The time and the identifier have no setters of their own: they come in as a record's
    // chunk does.
    QMSmartPtr<QMRiffPacker> fixed(new QMRiffPacker(QMMetaData::kChunkId));
    fixed->addChild(QMString(kMadeTime).packToRiff(QMMetaData::kTimeChunkId));
    fixed->addChild(identifierChunk(identity));
    meta->unpackFromRiff(fixed);
    return meta;
}

// An empty slot's record: a default one, but for its identifier.
QMSmartPtr<QMMetaData> emptyRecord(const std::string& identity)
{
    QMSmartPtr<QMMetaData> meta(new QMMetaData());
    QMSmartPtr<QMRiffPacker> fixed(new QMRiffPacker(QMMetaData::kChunkId));
    fixed->addChild(identifierChunk(identity));
    meta->unpackFromRiff(fixed);
    return meta;
}

// The slot form of a patch: the patch file tree the librarian's import would be given,
// split as it splits it.
std::vector<uint8_t> storedForm(const std::vector<uint8_t>& patch, const QMSmartPtr<QMRiffPacker>& layout,
                                const QMSmartPtr<QMMetaData>& meta)
{
    const QMSmartPtr<QMRiffPacker> tree =
        QMPatchFile::build(patch.data(), static_cast<int32_t>(patch.size()), layout, meta->packToRiff());
    QMSmartPtr<QMMetaData> unused;
    std::vector<uint8_t> stored;
    if (!QMBankFileManager::splitPatchFile(QMPatchFile::pack(tree, true), true, unused, stored))
        throw std::runtime_error("a patch the librarian would refuse");
    return stored;
}

// Children this close to a patch before them sound like it.
constexpr double kLeastDifference = 0.2;

bool playsWell(const Take& take)
{
    return allFinite(take) && heldPeak(take) > kLeastPeak && soundsAtKey(take) && diesAway(take)
           && !clicksOnRelease(take);
}

// The bank's picture: the first four patches' pictures, two by two.
juce::Image bankPicture(const std::vector<Slot>& slots)
{
    juce::Image picture(juce::Image::ARGB, kPictureWidth, kPictureHeight, true);
    juce::Graphics g(picture);
    const int w = kPictureWidth / 2;
    const int h = kPictureHeight / 2;
    for (size_t i = 0; i < 4 && i < slots.size(); ++i)
        g.drawImage(slots[i].picture, static_cast<int>(i % 2) * w, static_cast<int>(i / 2) * h, w, h, 0, 0,
                    kPictureWidth, kPictureHeight);
    return picture;
}

std::string bankDescription(size_t made, size_t bred, size_t effects)
{
    return "Sounds to start from: " + std::to_string(made)
           + " patches built by hand from Velmora's operators, each showing one idea (sources, filters, "
             "envelopes, percussion, frequency modulation, modulation, delay, the sampler), "
           + std::to_string(bred) + " children bred from them by the evolution engine, and "
           + std::to_string(effects)
           + " effects (genre Effect) that play the audio input: the track VelmoraFx sits on, or the "
             "program's audio input. Drag a patch onto a strip (or double-click it for a new strip), press "
             "the strip's PLAY, then play keys: a part plays one voice, which each key retunes. Patches "
             "without an envelope hum at the lowest key between PLAY and the first key. Effects need no "
             "key: after PLAY they play their input.";
}

void make(const juce::File& bankFile, const std::vector<juce::File>& copies)
{
    StarterAudition audition;
    std::vector<Slot> slots;
    for (StarterPatch& patch : makeStarterPatches(audition.engine().getAttributes(), kFirstId)) {
        Slot slot;
        const Take take = audition.play(patch.patch, kKey);
        slot.picture = drawPicture(take, patch.family);
        slot.profile = soundProfile(take);
        slot.patch = std::move(patch);
        slots.push_back(std::move(slot));
    }
    const size_t made = slots.size();

    int64_t nextId = kFirstBredId;
    for (const Group& group : kGroups) {
        std::vector<Parent> parents;
        for (const char* name : group.parents)
            for (const Slot& slot : slots)
                if (slot.patch.name == name)
                    parents.push_back({name, slot.patch.patch});
        if (parents.size() != group.parents.size())
            throw std::runtime_error("a parent that is no starter patch");
        for (const Child& child : breedChildren(audition.engine(), parents, group.breeding)) {
            int32_t nodes = 0;
            const std::vector<uint8_t> plain = plainPatch(audition.engine(), child.patch, nextId, &nodes);
            const Take take = audition.play(plain, kKey);
            if (!playsWell(take))
                continue;
            const std::vector<double> profile = soundProfile(take);
            bool alike = false;
            for (const Slot& slot : slots)
                alike = alike || difference(slot.profile, profile) < kLeastDifference;
            if (alike || !playsWell(audition.play(plain, kLowerKey)))
                continue;
            nextId += nodes;

            const std::string& a = parents[child.parentA].name;
            const std::string& b = parents[child.parentB].name;
            std::string name = child.parentA == child.parentB ? a + " Mutant" : a + " x " + b;
            int twins = 1;
            for (const Slot& slot : slots)
                if (slot.patch.name.rfind(name, 0) == 0)
                    ++twins;
            if (twins > 1)
                name += " " + std::to_string(twins);
            Slot slot;
            slot.patch.name = name;
            slot.patch.family = Family::bred;
            slot.patch.description =
                (child.parentA == child.parentB ? "Bred by the evolution engine from " + a + " alone, by mutation"
                                                : "Bred by the evolution engine from " + a + " and " + b
                                                      + ", by crossover and mutation")
                + "; the patch analysis judged it viable (it sounds, without clicks or offset), and it "
                  "plays at the key's pitch and dies away after the key. Breed it further in a population "
                  "window.";
            slot.patch.patch = plain;
            slot.profile = profile;
            slot.picture = drawPicture(take, Family::bred);
            slots.push_back(std::move(slot));
        }
    }
    const size_t bred = slots.size() - made;

    // The effects after them, each heard with a plucked tone at its input.
    for (StarterPatch& patch : makeStarterEffects(audition.engine().getAttributes(), kFirstEffectId)) {
        Slot slot;
        const Take take = audition.playEffect(patch.patch, kEffectKey);
        if (!allFinite(take) || heldPeak(take) < kLeastPeak)
            throw std::runtime_error("the effect " + patch.name + " does not sound");
        slot.picture = drawPicture(take, patch.family);
        slot.patch = std::move(patch);
        slots.push_back(std::move(slot));
    }
    if (slots.size() > static_cast<size_t>(QMBankFile::kSlotCount))
        throw std::runtime_error("more patches than slots");

    QMBankFile bank;
    if (bank.createBank(bankFile) != QMFilePacker::kStatusDone)
        throw std::runtime_error("the bank file could not be made");
    const QMSmartPtr<QMMetaData> bankRecord =
        record(kBankName, bankDescription(made, bred, slots.size() - made - bred), "Starter", bankPicture(slots),
               kBankName);
    if (!bank.writeBankMetadata(bankRecord))
        throw std::runtime_error("the bank's record could not be written");
    for (int i = 0; i < QMBankFile::kSlotCount; ++i) {
        const std::string identity = std::string(kBankName) + "/" + std::to_string(i);
        QMSmartPtr<QMMetaData> meta;
        std::vector<uint8_t> stored;
        if (static_cast<size_t>(i) < slots.size()) {
            const Slot& slot = slots[static_cast<size_t>(i)];
            meta = record(slot.patch.name, slot.patch.description, genreOf(slot.patch.family), slot.picture,
                          identity + "/" + slot.patch.name);
            stored = storedForm(slot.patch.patch, audition.layout(slot.patch.patch), meta);
        } else {
            meta = emptyRecord(identity);
        }
        if (bank.writeSlot(i, meta, stored) != QMFilePacker::kStatusDone)
            throw std::runtime_error("slot " + std::to_string(i) + " could not be written");
    }
    bank.close();

    juce::MemoryBlock bytes;
    if (!bankFile.loadFileAsData(bytes))
        throw std::runtime_error("the bank file could not be read back");
    for (const juce::File& copy : copies)
        if (!QMPatchFile::writeFile(copy, static_cast<const uint8_t*>(bytes.getData()), bytes.getSize()))
            throw std::runtime_error("could not write " + copy.getFullPathName().toStdString());
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: velmora_starter_bank_maker <bank file> <installed copy> [<installed copy> ...]\n");
        return 2;
    }
    // The patch analysis tells every child it turned away on standard output: not wanted in
    // a build's log.
    std::fflush(stdout);
    const int quiet = open("/dev/null", O_WRONLY);
    if (quiet < 0 || dup2(quiet, STDOUT_FILENO) < 0)
        return 1;
    close(quiet);

    const juce::File here = juce::File::getCurrentWorkingDirectory();
    std::vector<juce::File> copies;
    for (int i = 2; i < argc; ++i)
        copies.push_back(here.getChildFile(argv[i]));
    try {
        make(here.getChildFile(argv[1]), copies);
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "velmora_starter_bank_maker: %s\n", failure.what());
        return 1;
    }
    return 0;
}
