// A person's session with a population window, end to end: the window (a QMDocumentWindow
// whose content is the breeding control panel) filled with random genotypes from a seed,
// the breeding parameters typed into the sliders, three sounds rated with the keys, one
// generation bred with the breed button, three offspring rated, every step undone back to
// the filled population and redone, the population saved through the file chooser, the
// window closed with its close button (no question: nothing is unsaved), and the file
// loaded into a new window: the same members with the same fitness values, the same
// slider values. Snapshots along the way.
#include "PanelRig.h"

namespace {

using namespace velmora_workspace_test;
using velmora_ui_test::Keys;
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
}

} // namespace
