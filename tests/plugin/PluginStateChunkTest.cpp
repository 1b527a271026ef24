// The effect build's state in a host's project, through its VST 2 entry as a host saves and
// reopens a project: two instances with different set-ups each write their own chunk
// (effGetChunk), and two new instances handed those chunks (effSetChunk, between open and
// resume, as hosts restore) come back as they were: the same preset (patches and strips),
// the same selected preset and the same parts playing, whatever the shared default preset
// holds by then. An instance given an empty chunk, or bytes that are no state, starts from
// the default preset as a new one does.
//
// The set-ups: "A" is the home's default preset, a polyphonic sine part played by keys (no
// part playing); "B" is a named preset file ("h2named") selected in the preset bar, one part
// with the starter bank's Pass-Through, its PLAY pressed (it passes the track without a
// key). When they are restored the default preset holds a third set-up, the input-delay
// part, which passes the input only while a key is held.

#include <chrono>
#include <cmath>
#include <string>
#include <utility>
#include <thread>
#include <vector>

#include "Vst2TestHost.h"
#include "banks/QMBankFile.h"
#include "banks/QMBankFileManager.h"
#include "banks/StarterEffectChecks.h"
#include "plugin/VelmoraStateChunk.h"
#include "support/TestSupport.h"
#include "ui/patch_editor/QMPatchFile.h"
#include "ui/toolkit/QMAppPersistentProps.h"
#include "ui/workspace/QMRecentPresetsList.h"

namespace {

using namespace velmora_plugin_test;
namespace QMPresetFile = quillmere::QMPresetFile;
using quillmere::QMPresetFileContents;
namespace StateChunk = quillmere::VelmoraStateChunk;

constexpr double kRate = 48000.0;
constexpr int32_t kBlock = 256;
constexpr int kWaitMs = 60000;

// Calls step until it answers true; false after limitMs (a bound, so a fault fails the test
// instead of hanging it).
template <typename Step>
bool waitFor(Step&& step, int limitMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (!step()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

std::string text(const quillmere::QMString& s)
{
    return s.getChars() != nullptr ? s.getChars() : "";
}

// The voice patch of the starter bank's Pass-Through, from the bank beside the library.
std::vector<uint8_t> passThroughPatch()
{
    using quillmere::QMBankFile;
    const juce::File bankFile =
        juce::File(effectLibrary()).getSiblingFile("banks").getChildFile("Velmora Starter.qm_vlbank");
    QMBankFile::setQuestionHandler(nullptr);
    QMBankFile bank;
    if (bank.open(bankFile, true) != quillmere::QMFilePacker::kStatusDone)
        return {};
    for (int slot = 0; slot < QMBankFile::kSlotCount; ++slot) {
        const quillmere::QMSmartPtr<quillmere::QMMetaData> record = bank.readSlotMetadata(slot);
        if (!record || text(record->getName()) != "Pass-Through")
            continue;
        const std::vector<uint8_t> tree = quillmere::QMBankFileManager::buildPatchTree(record, bank.readSlotPatch(slot));
        quillmere::QMPatchFile::Parts parts;
        if (quillmere::QMPatchFile::readAnywhere(tree.data(), tree.size(), false, parts)
                != quillmere::QMPatchFile::Status::ok
            || parts.patchLength() <= 0)
            return {};
        return std::vector<uint8_t>(parts.patchBytes(), parts.patchBytes() + parts.patchLength());
    }
    return {};
}

// An engine preset of one continuous part at full volume holding patch, its PLAY pressed.
std::vector<uint8_t> playingPartPreset(const std::vector<uint8_t>& patch)
{
    using namespace quillmere;
    QMRenderEngine engine;
    engine.setActive(true);
    uint64_t id = 0;
    EXPECT_EQ(engine.addPart(0, 0, false, &id), kStatusDone);
    const auto part = static_cast<int64_t>(id);
    EXPECT_EQ(velmora_render_engine_test::loadAndWait(engine, part, patch), kStatusDone);
    uint16_t control = 0;
    if (engine.getMasterControlId(&control) == kStatusDone && control != 0)
        engine.setControlValue(control, 1.0);
    if (engine.getPartVolumeControl(part, &control) == kStatusDone)
        engine.setControlValue(control, 1.0);
    engine.playPart(part);
    std::vector<float> left(1024), right(1024);
    float* out[2] = {left.data(), right.data()};
    int32_t done = 0;
    engine.render(out, 0, 1024, &done);
    int32_t voices = 0;
    EXPECT_EQ(engine.getPartVoiceCount(part, &voices), kStatusDone);
    EXPECT_EQ(voices, 1) << "PLAY did not start the part";
    std::vector<uint8_t> preset = presetOf(engine);
    engine.setActive(false);
    return preset;
}

void selectInSettings(const std::vector<juce::String>& paths, int selected)
{
    using quillmere::QMAppPersistentProps;
    const juce::String name = QMAppPersistentProps::defaultApplicationName();
    QMAppPersistentProps settings(name, name);
    settings.setStringValue("presets_list", quillmere::QMRecentPresetsList::write(paths));
    settings.setStringValue("preset_selected", juce::String(selected));
}

std::vector<uint8_t> chunkOf(Plugin& plugin)
{
    void* data = nullptr;
    const intptr_t size = plugin.dispatch(23, 0, 0, &data);
    if (size <= 0 || data == nullptr)
        return {};
    return std::vector<uint8_t>(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
}

// Open, the host's saved state (none when null), rate, block size, resume: as hosts reopen
// a project. The buffers are made for the block size; nothing is played yet.
void reopen(Plugin& plugin, const std::vector<uint8_t>* chunk)
{
    plugin.blockSize = kBlock;
    plugin.dispatch(0);
    if (chunk != nullptr)
        plugin.dispatch(24, 0, static_cast<intptr_t>(chunk->size()), const_cast<uint8_t*>(chunk->data()));
    plugin.dispatch(10, 0, 0, nullptr, static_cast<float>(kRate));
    plugin.dispatch(11, 0, kBlock);
    plugin.resume();
    plugin.inputs.assign(static_cast<size_t>(plugin.inputCount), std::vector<float>(kBlock, 0.0f));
    plugin.outputs.assign(static_cast<size_t>(plugin.outputCount), std::vector<float>(kBlock, 0.0f));
}

// Blocks with a 440 Hz sine at half scale on every input until the output's last block has
// the level of the input (the part passes the track), then one more second recorded.
bool passesTrack(Plugin& plugin)
{
    size_t frame = 0;
    const auto block = [&] {
        for (auto& channel : plugin.inputs)
            for (size_t i = 0; i < static_cast<size_t>(kBlock); ++i)
                channel[i] = static_cast<float>(velmora_starter_effects::sine(440.0, 0.5, frame + i));
        frame += kBlock;
        plugin.renderBlock(kBlock);
    };
    const bool passing = waitFor(
        [&] {
            block();
            return velmora_starter_effects::rmsOf(plugin.recorded[0], plugin.recorded[0].size() - kBlock, kBlock)
                   > 0.3;
        },
        kWaitMs);
    plugin.recorded[0].clear();
    for (int i = 0; i < static_cast<int>(kRate) / kBlock; ++i)
        block();
    return passing;
}

// The output's peak over one second of silent inputs and no key.
double levelWithoutKey(Plugin& plugin)
{
    for (auto& channel : plugin.inputs)
        std::fill(channel.begin(), channel.end(), 0.0f);
    plugin.recorded[0].clear();
    plugin.render(static_cast<int32_t>(kRate));
    return peak(plugin.recorded[0], 0, plugin.recorded[0].size());
}

// With A4 held and silent inputs: the frequency of what comes out once it sounds (0 when
// nothing does).
double pitchOfA4(Plugin& plugin)
{
    for (auto& channel : plugin.inputs)
        std::fill(channel.begin(), channel.end(), 0.0f);
    bool sounding = false;
    waitFor(
        [&] {
            plugin.recorded[0].clear();
            plugin.sendMidi({{0, 0x90, 69, 100}});
            plugin.render(kBlock * 16);
            sounding = peak(plugin.recorded[0], 0, plugin.recorded[0].size()) > 0.01;
            return sounding;
        },
        kWaitMs);
    plugin.recorded[0].clear();
    plugin.render(static_cast<int32_t>(kRate / 2));
    plugin.sendMidi({{0, 0x80, 69, 0}});
    plugin.render(kBlock);
    return sounding ? zeroCrossingFrequency(plugin.recorded[0], 0, kRate) : 0.0;
}

struct Kept {
    QMPresetFileContents preset;
    std::string selected;
};

Kept decode(const std::vector<uint8_t>& chunk)
{
    Kept kept;
    StateChunk::Contents contents;
    EXPECT_TRUE(StateChunk::read(chunk.data(), chunk.size(), contents)) << "a chunk of " << chunk.size() << " bytes";
    EXPECT_EQ(QMPresetFile::read(contents.preset.data(), contents.preset.size(), kept.preset), QMPresetFile::Status::ok);
    kept.selected = contents.selectedPreset;
    return kept;
}

// The packed bytes of the first part's first layer in the engine preset.
std::vector<uint8_t> layerOf(const Kept& kept)
{
    using quillmere::QMRiffPacker;
    const QMRiffPacker engine(kept.preset.enginePreset.data(), static_cast<int32_t>(kept.preset.enginePreset.size()),
                              true);
    const quillmere::QMSmartPtr<QMRiffPacker> layer = engine.findDescendant(quillmere::qmFourCC("ptch"));
    if (!engine.isValid() || !layer)
        return {};
    std::vector<uint8_t> bytes(static_cast<size_t>(layer->getPackedSize()));
    layer->writeToBuffer(bytes.data(), false);
    return bytes;
}

// Whether the engine preset's parts section holds one part, with its play flag as given.
void expectOnePartPlaying(const Kept& kept, bool playing)
{
    using quillmere::QMRiffPacker;
    const QMRiffPacker engine(kept.preset.enginePreset.data(), static_cast<int32_t>(kept.preset.enginePreset.size()),
                              true);
    ASSERT_TRUE(engine.isValid());
    const quillmere::QMSmartPtr<QMRiffPacker> parts = engine.findChild(quillmere::qmFourCC("rndm"));
    ASSERT_TRUE(parts);
    ASSERT_EQ(parts->countChildren(quillmere::qmFourCC("rndr")), 1);
    const quillmere::QMSmartPtr<QMRiffPacker> play =
        parts->findChild(quillmere::qmFourCC("rndr"))->findChild(quillmere::qmFourCC("play"));
    ASSERT_TRUE(play);
    ASSERT_EQ(play->getDataSize(), 4);
    const uint8_t expected[4] = {static_cast<uint8_t>(playing ? 1 : 0), 0, 0, 0};
    EXPECT_EQ(std::vector<uint8_t>(play->getData(), play->getData() + 4), std::vector<uint8_t>(expected, expected + 4));
}

TEST(PluginStateChunk, TwoInstancesComeBackFromTheirChunksAsTheyWereAndAnEmptyOneStartsFromTheDefault)
{
    const std::vector<uint8_t> sine = sinePartPreset();
    const std::vector<uint8_t> patch = passThroughPatch();
    ASSERT_FALSE(patch.empty()) << "no Pass-Through in the starter bank";
    const std::vector<uint8_t> passThrough = playingPartPreset(patch);
    const std::vector<uint8_t> inputDelay = inputDelayPartPreset();
    ASSERT_FALSE(HasFailure());

    const Library library(effectLibrary(), true, &sine);
    ASSERT_TRUE(library.isLoaded());
    const juce::File named = juce::File(velmora_test::makeTempFolder()).getChildFile("h2named.qm_preset");
    ASSERT_TRUE(QMPresetFile::writeFile(named, passThrough, {}));
    selectInSettings({defaultPresetFile().getFullPathName(), named.getFullPathName()}, 0);

    // The two set-ups, side by side in one process, and their chunks.
    Plugin a(library);
    ASSERT_TRUE(a.isValid());
    a.start(kRate, kBlock);
    ASSERT_FALSE(HasFatalFailure());
    selectInSettings({defaultPresetFile().getFullPathName(), named.getFullPathName()}, 1);
    Plugin b(library);
    ASSERT_TRUE(b.isValid());
    reopen(b, nullptr);
    ASSERT_TRUE(passesTrack(b)) << "B's pass-through never played";
    const std::vector<uint8_t> chunkA = chunkOf(a);
    const std::vector<uint8_t> chunkB = chunkOf(b);
    ASSERT_FALSE(chunkA.empty());
    ASSERT_FALSE(chunkB.empty());
    const Kept keptA = decode(chunkA);
    const Kept keptB = decode(chunkB);
    EXPECT_EQ(keptA.selected, defaultPresetFile().getFullPathName().toStdString());
    EXPECT_EQ(keptB.selected, named.getFullPathName().toStdString());
    expectOnePartPlaying(keptA, false);
    expectOnePartPlaying(keptB, true);
    EXPECT_NE(layerOf(keptA), layerOf(keptB));
    a.suspend();
    a.close();
    b.suspend();
    b.close();

    // The shared default preset now holds another set-up, and it is the selected one.
    ASSERT_TRUE(QMPresetFile::writeFile(defaultPresetFile(), inputDelay, {}));
    selectInSettings({defaultPresetFile().getFullPathName()}, 0);

    Plugin restoredA(library);
    Plugin restoredB(library);
    ASSERT_TRUE(restoredA.isValid());
    ASSERT_TRUE(restoredB.isValid());
    reopen(restoredA, &chunkA);
    reopen(restoredB, &chunkB);
    // B plays the track without a key, as it did; A is silent without one and plays A4 at
    // 440 Hz with it (the input-delay part would be silent with silent inputs).
    EXPECT_TRUE(passesTrack(restoredB)) << "the restored effect mutes its track";
    const double lineB = velmora_starter_effects::lineAt(restoredB.recorded[0], 0, 32768, 440.0);
    EXPECT_NEAR(lineB, 0.5, 0.5 * 0.012);
    EXPECT_EQ(levelWithoutKey(restoredA), 0.0);
    EXPECT_NEAR(pitchOfA4(restoredA), 440.0, 1.0);
    // And each writes again what it was given: the same engine preset (its parts, their
    // patches, control ids and values, which part plays), the same strips with their
    // layouts, the same selected preset.
    const Kept againA = decode(chunkOf(restoredA));
    const Kept againB = decode(chunkOf(restoredB));
    for (const auto& [again, kept] : {std::pair<const Kept*, const Kept*>{&againA, &keptA}, {&againB, &keptB}}) {
        EXPECT_EQ(again->preset.enginePreset, kept->preset.enginePreset);
        ASSERT_EQ(again->preset.strips.size(), kept->preset.strips.size());
        for (size_t i = 0; i < kept->preset.strips.size(); ++i) {
            const quillmere::QMStripRecord& one = again->preset.strips[i];
            const quillmere::QMStripRecord& other = kept->preset.strips[i];
            EXPECT_EQ(one.name, other.name);
            EXPECT_EQ(one.partId, other.partId);
            ASSERT_TRUE(one.layout && other.layout);
            EXPECT_EQ(quillmere::QMPatchFile::pack(one.layout, false), quillmere::QMPatchFile::pack(other.layout, false));
        }
    }
    EXPECT_EQ(againA.selected, keptA.selected);
    EXPECT_EQ(againB.selected, keptB.selected);
    expectOnePartPlaying(againB, true);

    // Bytes that are no state change nothing in a running instance.
    const char junk[] = "not a state";
    restoredB.dispatch(24, 0, sizeof junk, const_cast<char*>(junk));
    EXPECT_TRUE(passesTrack(restoredB));
    restoredA.suspend();
    restoredA.close();
    restoredB.suspend();
    restoredB.close();

    // An empty chunk (a project saved before the plug-in kept its state, or a new instance):
    // the default preset, whose input-delay part plays nothing without a key.
    ASSERT_TRUE(QMPresetFile::writeFile(defaultPresetFile(), inputDelay, {}));
    selectInSettings({defaultPresetFile().getFullPathName()}, 0);
    Plugin fresh(library);
    ASSERT_TRUE(fresh.isValid());
    fresh.dispatch(24, 0, 0, nullptr);
    fresh.start(kRate, kBlock);
    ASSERT_FALSE(HasFatalFailure());
    const Kept keptFresh = decode(chunkOf(fresh));
    EXPECT_EQ(keptFresh.selected, defaultPresetFile().getFullPathName().toStdString());
    QMPresetFileContents defaultContents;
    ASSERT_EQ(QMPresetFile::readFile(defaultPresetFile(), defaultContents), QMPresetFile::Status::ok);
    EXPECT_EQ(layerOf(keptFresh), layerOf({defaultContents, {}}));
    expectOnePartPlaying(keptFresh, false);
    EXPECT_EQ(levelWithoutKey(fresh), 0.0);
    fresh.suspend();
    fresh.close();
}

} // namespace
