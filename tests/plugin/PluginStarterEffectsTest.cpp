// The starter bank's effect patches through the effect build's VST 2 entry, as a host plays
// them: each slot of genre "Effect" in the bank installed beside the plug-in becomes the one
// part of the instance's default preset (full volume, as a user turns up a part that plays a
// track), a key opens the part's voice, and a sine on the inputs comes out changed as the
// effect's row in StarterEffectChecks.h measures it: finite, audible, its delay time,
// modulation rate and level where the effect has them.

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "Vst2TestHost.h"
#include "banks/QMBankFile.h"
#include "banks/QMBankFileManager.h"
#include "banks/StarterEffectChecks.h"
#include "ui/patch_editor/QMPatchFile.h"

namespace {

using namespace velmora_plugin_test;
using quillmere::QMBankFile;
using quillmere::QMBankFileManager;
using quillmere::QMPatchFile;
using velmora_starter_effects::EffectCheck;
using velmora_starter_effects::effectChecks;

constexpr double kRate = 48000.0;
constexpr int32_t kBlock = 256;
constexpr uint8_t kKey = 60;

std::string text(const quillmere::QMString& s)
{
    return s.getChars() != nullptr ? s.getChars() : "";
}

struct EffectSlot {
    std::string name;
    std::vector<uint8_t> patch;
};

// The effect slots of the bank beside the effect library, with their voice patches.
std::vector<EffectSlot> effectSlots()
{
    std::vector<EffectSlot> slots;
    const juce::File bankFile =
        juce::File(effectLibrary()).getSiblingFile("banks").getChildFile("Velmora Starter.qm_vlbank");
    QMBankFile::setQuestionHandler(nullptr);
    QMBankFile bank;
    if (bank.open(bankFile, true) != quillmere::QMFilePacker::kStatusDone) {
        ADD_FAILURE() << "no bank at " << bankFile.getFullPathName();
        return slots;
    }
    for (int slot = 0; slot < QMBankFile::kSlotCount; ++slot) {
        const std::vector<uint8_t> stored = bank.readSlotPatch(slot);
        const quillmere::QMSmartPtr<quillmere::QMMetaData> record = bank.readSlotMetadata(slot);
        if (stored.size() <= 1 || text(record->getGenre()) != "Effect")
            continue;
        const std::vector<uint8_t> tree = QMBankFileManager::buildPatchTree(record, stored);
        QMPatchFile::Parts parts;
        if (QMPatchFile::readAnywhere(tree.data(), tree.size(), false, parts) != QMPatchFile::Status::ok
            || parts.patchLength() <= 0) {
            ADD_FAILURE() << "slot " << slot << " holds no patch";
            continue;
        }
        slots.push_back({text(record->getName()),
                         std::vector<uint8_t>(parts.patchBytes(), parts.patchBytes() + parts.patchLength())});
    }
    return slots;
}

TEST(PluginStarterEffects, EveryEffectOfTheBankChangesASineOnTheInputsAsItsRowMeasures)
{
    const std::vector<EffectSlot> slots = effectSlots();
    std::set<std::string> names, rows;
    for (const EffectSlot& slot : slots)
        names.insert(slot.name);
    for (const EffectCheck& row : effectChecks())
        rows.insert(row.name);
    EXPECT_EQ(names, rows) << "effect slots without a measured row, or rows without a slot";

    for (const EffectSlot& slot : slots) {
        SCOPED_TRACE(slot.name);
        const auto row = std::find_if(effectChecks().begin(), effectChecks().end(),
                                      [&](const EffectCheck& r) { return r.name == slot.name; });
        if (row == effectChecks().end())
            continue;
        const std::vector<uint8_t> preset =
            onePartPreset([&](quillmere::QMRenderEngine&) { return slot.patch; });
        ASSERT_FALSE(preset.empty());
        const Library library(effectLibrary(), true, &preset);
        ASSERT_TRUE(library.isLoaded());
        Plugin plugin(library);
        ASSERT_TRUE(plugin.isValid());
        plugin.start(kRate, kBlock);
        ASSERT_FALSE(HasFatalFailure());

        // The key opens the part's voice; a quarter second for the output to rise, then the
        // row's input on every input channel.
        plugin.sendMidi({{0, 0x90, kKey, 100}});
        plugin.render(static_cast<int32_t>(kRate / 4));
        plugin.recorded[0].clear();
        plugin.recorded[1].clear();
        const size_t total = velmora_starter_effects::frames(row->seconds);
        for (size_t done = 0; done < total; done += kBlock) {
            for (auto& channel : plugin.inputs)
                for (size_t i = 0; i < static_cast<size_t>(kBlock); ++i)
                    channel[i] = row->input(done + i);
            plugin.renderBlock(kBlock);
        }
        for (const std::vector<float>& out : plugin.recorded) {
            EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float v) { return std::isfinite(v); }));
            EXPECT_GT(velmora_starter_effects::peakOf(out, 0, out.size()), 0.01) << "not audible";
        }
        row->check(plugin.recorded[0], 1.0);
        plugin.sendMidi({{0, 0x80, kKey, 0}});
        plugin.render(kBlock);
        plugin.suspend();
        plugin.close();
    }
}

} // namespace
