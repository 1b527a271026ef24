// A person's session with a population window, end to end: the window (a QMDocumentWindow
// whose content is the breeding control panel) filled with random genotypes from a seed,
// the breeding parameters typed into the sliders, three sounds rated with the keys, one
// generation bred with the breed button, three offspring rated, every step undone back to
// the filled population and redone, the population saved through the file chooser, the
// window closed with its close button (no question: nothing is unsaved), and the file
// loaded into a new window: the same members with the same fitness values, the same
// slider values. Then two members dragged with the real pointer into a third window (copied
// with their fitness), saved as numbered patch files from the icon menu, and those files
// imported into the third window through the chooser. Snapshots along the way.
#include "PanelRig.h"
#include "foundation/QMMetaData.h"
#include "ui/patch_editor/QMPatchFile.h"
#include "ui/workspace/QMGenotypeIconComponent.h"

namespace {

using namespace velmora_workspace_test;
using velmora_ui_test::Keys;
using velmora_ui_test::Mouse;
using velmora_ui_test::pump;
using velmora_ui_test::snapshot;
using velmora_ui_test::waitUntil;

using PopulationWindowEndToEnd = PanelFixture;

constexpr int kFilled = 12;
constexpr int kTarget = 16;
constexpr double kStep = static_cast<double>(0.1f);

void typeInto(juce::Slider& slider, const juce::String& text)
{
    slider.showTextBox();
    juce::Label* box = nullptr;
    for (juce::Component* child : slider.getChildren())
        if ((box = dynamic_cast<juce::Label*>(child)) != nullptr)
            break;
    ASSERT_NE(box, nullptr);
    juce::TextEditor* editor = box->getCurrentTextEditor();
    ASSERT_NE(editor, nullptr);
    for (const juce::juce_wchar c : text)
        Keys::press(*editor, juce::KeyPress(static_cast<int>(c), juce::ModifierKeys(), c));
    Keys::press(*editor, juce::KeyPress(juce::KeyPress::returnKey));
}

// A press in from, moves in steps to end (in to's coordinates) and a release there, made
// with the real pointer and button: the window under the pointer is the one the drop finds.
void dragWithPointer(juce::Component& from, juce::Point<int> start, juce::Component& to, juce::Point<int> end)
{
    Mouse::realDrag(from, start, to, end, 12);
    pump(20);
}

// The voice patch the engine translates a member to.
Bytes voicePatchOf(QMEvolutionEngine& engine, int64_t population, int64_t id)
{
    int32_t size = 0;
    EXPECT_EQ(engine.getGenotypePatchByteSize(population, id, &size), kStatusDone);
    Bytes bytes(static_cast<size_t>(size));
    EXPECT_EQ(engine.writeGenotypePatch(population, id, bytes.data(), size), kStatusDone);
    return bytes;
}

// Every member of a population in member order: its genotype bytes and its fitness.
struct Members {
    std::vector<Bytes> genotypes;
    std::vector<double> fitness;
};

Members membersOf(QMEvolutionEngine& engine, int64_t population)
{
    Members members;
    int32_t count = 0;
    EXPECT_EQ(engine.getMemberCount(population, &count), kStatusDone);
    for (int32_t i = 0; i < count; ++i) {
        int64_t id = 0;
        EXPECT_EQ(engine.getGenotypeIdAt(population, i, &id), kStatusDone);
        int32_t size = 0;
        EXPECT_EQ(engine.getGenotypeByteSize(population, id, &size), kStatusDone);
        Bytes bytes(static_cast<size_t>(size));
        EXPECT_EQ(engine.writeGenotype(population, id, bytes.data(), size), kStatusDone);
        members.genotypes.push_back(bytes);
        double fitness = -1.0;
        EXPECT_EQ(engine.getFitness(population, id, &fitness), kStatusDone);
        members.fitness.push_back(fitness);
    }
    return members;
}

TEST_F(PopulationWindowEndToEnd, FillRateBreedUndoRedoSaveCloseAndLoad)
{
    QMPopulationControlComponent& p = panel();
    QMDocumentWindow& window = *first->window;

    // Filled from the rig's seed; the breeding parameters typed into the sliders.
    fill(kFilled);
    typeInto(p.getPopulationSizeSlider(), juce::String(kTarget));
    typeInto(p.getMutationSlider(), "0.05");
    typeInto(p.getGeneCountSlider(), "14");
    const double mutation = p.getMutationSlider().getValue();
    const Bytes filled = rig.populationBytes();
    pump(30);
    EXPECT_EQ(window.getName(), "unnamed");

    // Three sounds auditioned with the arrow keys and rated with Up.
    const juce::KeyPress right(juce::KeyPress::rightKey);
    const juce::KeyPress up(juce::KeyPress::upKey);
    const juce::KeyPress escape(juce::KeyPress::escapeKey);
    press(right, 2); // slot 1
    press(up, 4);
    press(right, 4); // slot 5
    press(up, 7);
    press(right, 4); // slot 9
    press(up, 2);
    ASSERT_EQ(display().getAuditionIndex(), 9);
    pump(40);
    snapshot(window, "1 rated");
    press(escape);
    EXPECT_NEAR(display().getFitnessAt(1), 4 * kStep, 1e-9);
    EXPECT_NEAR(display().getFitnessAt(5), 7 * kStep, 1e-9);
    EXPECT_NEAR(display().getFitnessAt(9), 2 * kStep, 1e-9);
    const Bytes rated = rig.populationBytes();
    pump(30);
    EXPECT_EQ(window.getName(), "unnamed*");

    // One generation with the breed button, up to the target size.
    breedOnce();
    EXPECT_EQ(rig.memberCount(), kTarget);
    ASSERT_TRUE(waitUntil([&] { return display().getIconCount() == kTarget; }));
    bool fit = true;
    ASSERT_EQ(rig.evolution->hasFitMember(rig.population, &fit), kStatusDone);
    EXPECT_FALSE(fit) << "a generation leaves every member unrated";
    const Bytes bred = rig.populationBytes();
    EXPECT_NE(bred, rated);
    // The parents' glide to the front outlasts so short a cycle.
    ASSERT_TRUE(waitUntil([&] { return !display().isAnimationRunning(); }));
    waitForFades();
    pump(40);
    snapshot(window, "2 bred");

    // Three of the new generation rated.
    press(right, 4); // slot 3
    press(up, 6);
    press(right, 5); // slot 8
    press(up, 3);
    press(right, 5); // slot 13
    press(up, 9);
    press(escape);
    const Bytes finalBytes = rig.populationBytes();
    const Members finalMembers = membersOf(*rig.evolution, rig.population);
    QMTransactionManager* history = display().getUndoManager();
    EXPECT_EQ(history->getUndoCount(), 7);

    // Undone step by step to the filled population, and redone.
    const juce::KeyPress undo('z', juce::ModifierKeys::ctrlModifier, 0);
    const juce::KeyPress redo('r', juce::ModifierKeys::ctrlModifier, 0);
    press(undo, 3);
    EXPECT_EQ(rig.populationBytes(), bred) << "the offspring's ratings undone";
    press(undo);
    EXPECT_EQ(rig.populationBytes(), rated) << "the generation undone, with the ratings it started from";
    press(undo, 3);
    EXPECT_EQ(rig.populationBytes(), filled) << "every rating undone";
    pump(40);
    EXPECT_EQ(window.getName(), "unnamed") << "back where the window started";
    waitForFades();
    snapshot(window, "3 undone");
    press(redo, 3);
    EXPECT_EQ(rig.populationBytes(), rated);
    press(redo);
    EXPECT_EQ(rig.populationBytes(), bred);
    press(redo, 3);
    EXPECT_EQ(rig.populationBytes(), finalBytes);
    pump(40);
    EXPECT_EQ(window.getName(), "unnamed*");

    // Saved with the save button: the chooser is answered with a name without extension.
    dialogs.thenFile(folder.getChildFile("session"));
    click(p.getSaveButton());
    const juce::File file = folder.getChildFile("session.qm_pln");
    ASSERT_TRUE(waitUntil([&] { return file.existsAsFile(); }));
    pump(40);
    EXPECT_EQ(window.getName(), "session.qm_pln");
    waitForFades();
    snapshot(window, "4 saved");

    // Closed with its close button: saved, so no question; the population goes with it.
    juce::Button* close = window.getCloseButton();
    ASSERT_NE(close, nullptr);
    click(*close);
    ASSERT_TRUE(waitUntil([&] { return !owner.holds(first); }));
    first = nullptr;
    EXPECT_EQ(owner.answers, std::vector<bool>{true});
    int32_t count = 0;
    EXPECT_EQ(rig.evolution->getMemberCount(rig.population, &count), kStatusUnknownId);

    // Loaded into a new window.
    PopulationWindow& loaded = openAnother({60, 60});
    QMPopulationControlComponent& q = *loaded.panel;
    ASSERT_TRUE(q.loadPopulationFile(file));
    ASSERT_TRUE(waitUntil([&] { return q.getDisplay().getIconCount() == kTarget; }));
    pump(40);
    const Members loadedMembers = membersOf(*rig.evolution, loaded.population);
    EXPECT_EQ(loadedMembers.genotypes, finalMembers.genotypes);
    EXPECT_EQ(loadedMembers.fitness, finalMembers.fitness);
    for (int slot = 0; slot < kTarget; ++slot)
        EXPECT_EQ(q.getDisplay().getIconAt(slot)->getFitness(), finalMembers.fitness[static_cast<size_t>(slot)]);
    EXPECT_EQ(q.getPopulationSizeSlider().getValue(), kTarget);
    EXPECT_EQ(q.getMutationSlider().getValue(), mutation);
    EXPECT_EQ(q.getGeneCountSlider().getValue(), 14.0);
    int32_t size = 0;
    int32_t genes = 0;
    double loadedMutation = -1.0;
    ASSERT_EQ(rig.evolution->getPopulationSize(loaded.population, &size), kStatusDone);
    ASSERT_EQ(rig.evolution->getGeneCount(loaded.population, &genes), kStatusDone);
    ASSERT_EQ(rig.evolution->getMutationFactor(loaded.population, &loadedMutation), kStatusDone);
    EXPECT_EQ(size, kTarget);
    EXPECT_EQ(genes, 14);
    EXPECT_NEAR(loadedMutation, mutation, 1e-7);
    EXPECT_EQ(loaded.window->getName(), "session.qm_pln");
    EXPECT_TRUE(q.getDisplay().getUndoManager()->isAtSavePoint());
    waitForFades();
    snapshot(*loaded.window, "5 loaded");
    EXPECT_EQ(dialogs.unanswered(), 0u);
    EXPECT_EQ(dialogs.requests.size(), 1u) << "only the file chooser was shown";

    // Two rated members (slots 8 and 13) selected with real presses in the loaded window and
    // dragged with the pointer into a third, empty window beside it.
    PopulationWindow& third = openAnother({600, 60});
    QMPopulationDisplayComponent& from = q.getDisplay();
    QMPopulationDisplayComponent& into = third.panel->getDisplay();
    ASSERT_TRUE(waitUntil([&] { return into.isShowing() && into.getScreenPosition().x > 600; }));
    const juce::Point<int> at8 = from.getIconAt(8)->getBounds().getCentre();
    const juce::Point<int> at13 = from.getIconAt(13)->getBounds().getCentre();
    Mouse::click(from, at8);
    Mouse::click(from, at13,
                 juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::shiftModifier));
    ASSERT_TRUE(from.getIconAt(8)->isSelected() && from.getIconAt(13)->isSelected());
    dragWithPointer(from, at13, into, {into.getWidth() / 2, into.getHeight() / 2});
    juce::Desktop::setMousePosition(kPointerParking);
    ASSERT_TRUE(waitUntil([&] { return !from.isDragAndDropActive(); }));
    ASSERT_EQ(into.getLastDropResult(), 2);
    ASSERT_TRUE(waitUntil([&] { return into.getIconCount() == 2; }));
    const Members copied = membersOf(*rig.evolution, third.population);
    EXPECT_EQ(copied.genotypes, (std::vector<Bytes>{finalMembers.genotypes[8], finalMembers.genotypes[13]}))
        << "the selection copied in slot order";
    EXPECT_EQ(copied.fitness, (std::vector<double>{finalMembers.fitness[8], finalMembers.fitness[13]}));
    EXPECT_EQ(into.getFitnessAt(0), finalMembers.fitness[8]);
    EXPECT_EQ(into.getFitnessAt(1), finalMembers.fitness[13]);
    const Members after = membersOf(*rig.evolution, loaded.population);
    EXPECT_EQ(after.genotypes, finalMembers.genotypes) << "a drag copies";
    EXPECT_EQ(after.fitness, finalMembers.fitness);
    pump(40);
    EXPECT_EQ(third.window->getName(), "unnamed*");
    EXPECT_EQ(loaded.window->getName(), "session.qm_pln");
    waitForFades();
    snapshot(*third.window, "6 dragged");

    // The same two saved from the icon menu as numbered patch files: the highest slot first.
    const Bytes patch8 = voicePatchOf(*rig.evolution, loaded.population, from.getIconAt(8)->getGenotypeId());
    const Bytes patch13 = voicePatchOf(*rig.evolution, loaded.population, from.getIconAt(13)->getGenotypeId());
    dialogs.thenMenuItem(QMGenotypeIconComponent::saveAsPatchesItem).thenFile(folder.getChildFile("member"));
    Mouse::rightClick(*from.getIconAt(8), from.getIconAt(8)->getLocalBounds().getCentre());
    const juce::File saved[2] = {folder.getChildFile("member000.qm_patch"), folder.getChildFile("member001.qm_patch")};
    ASSERT_TRUE(waitUntil([&] { return saved[0].existsAsFile() && saved[1].existsAsFile(); }));
    const Bytes* savedPatches[2] = {&patch13, &patch8};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(saved[i].getFileName().toStdString());
        std::vector<uint8_t> bytes;
        ASSERT_TRUE(QMPatchFile::readFile(saved[i], bytes));
        QMPatchFile::Parts parts;
        ASSERT_EQ(QMPatchFile::readNested(bytes.data(), bytes.size(), true, parts), QMPatchFile::Status::ok)
            << "a whole patch file, with its checksum";
        uint32_t version = 0;
        ASSERT_TRUE(parts.version && QMPatchFile::versionOf(*parts.version, version));
        EXPECT_EQ(version, 104000u);
        EXPECT_EQ(Bytes(parts.patchBytes(), parts.patchBytes() + parts.patchLength()), *savedPatches[i]);
        ASSERT_TRUE(parts.metadata);
        QMMetaData record;
        record.unpackFromRiff(parts.metadata);
        EXPECT_TRUE(record.getName().equalsText(i == 0 ? "member000" : "member001"));
        EXPECT_FALSE(record.isLocked());
    }

    // Imported into the third window from its background menu through the chooser.
    dialogs.thenMenuItem(QMPopulationDisplayComponent::importPatchesItem)
        .thenFiles(juce::Array<juce::File>{saved[0], saved[1]});
    const size_t asked = dialogs.requests.size();
    Mouse::rightClick(into, {into.getWidth() - 30, into.getHeight() - 30});
    ASSERT_TRUE(waitUntil([&] { return into.getIconCount() == 4; }));
    EXPECT_EQ(into.getLastDropResult(), 2);
    ASSERT_EQ(dialogs.requests.size(), asked + 2) << "the menu and the chooser, no refusal";
    EXPECT_EQ(dialogs.requests[asked + 1].kind, QMDialogs::Request::Kind::file);
    EXPECT_EQ(dialogs.requests[asked + 1].patterns, "*.qm_patch");
    const Members imported = membersOf(*rig.evolution, third.population);
    ASSERT_EQ(imported.genotypes.size(), 4u);
    EXPECT_EQ(imported.fitness[2], 0.0);
    EXPECT_EQ(imported.fitness[3], 0.0);
    for (int slot = 2; slot < 4; ++slot) {
        SCOPED_TRACE(slot);
        // A patch made from a genotype is taken back to that genotype's patch.
        EXPECT_EQ(voicePatchOf(*rig.evolution, third.population, into.getIconAt(slot)->getGenotypeId()),
                  *savedPatches[slot - 2]);
    }
    EXPECT_STREQ(into.getUndoManager()->getUndoLabel()->getChars(), "Undo import patch files");
    waitForFades();
    pump(40);
    snapshot(*third.window, "7 imported");
    EXPECT_EQ(dialogs.unanswered(), 0u);
}

} // namespace
