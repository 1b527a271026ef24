// The breeding control panel in a population window on running engines: its controls where
// they belong and what they start with, the sliders typed into and pushed into the
// population (the crossover slider laid out and bounded too), the help button, the breed
// button's cycle (refused, running, stopped, ended), the kill button and the options menu;
// the window title; population files saved byte for byte, failures reported and leaving the
// population unsaved (an existing file untouched), files loaded or refused with their
// messages; the close question with each of its answers; saving or closing while a cycle
// runs, which waits for its end, and never for longer than the limit; and the note that
// says why a cycle gave nothing and what to change, gone with the next child.
#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstring>

#include "PanelRig.h"
#include "toolkit/FakeOpener.h"
#include "ui/toolkit/QMInterfaceLibGlobals.h"

namespace {

using namespace velmora_workspace_test;
using velmora_ui_test::Keys;
using velmora_ui_test::pump;
using velmora_ui_test::snapshot;
using velmora_ui_test::waitUntil;
using Rect = juce::Rectangle<int>;
using Kind = QMDialogs::Request::Kind;

using PopulationControl = PanelFixture;

constexpr double kStep = static_cast<double>(0.1f);

// The slider's text box: the label it edits its value in.
juce::Label* valueBox(juce::Slider& slider)
{
    for (juce::Component* child : slider.getChildren())
        if (auto* label = dynamic_cast<juce::Label*>(child))
            return label;
    return nullptr;
}

// Types text into the slider's text box and presses Return, as a person does.
void typeInto(juce::Slider& slider, const juce::String& text)
{
    slider.showTextBox();
    juce::Label* box = valueBox(slider);
    ASSERT_NE(box, nullptr);
    juce::TextEditor* editor = box->getCurrentTextEditor();
    ASSERT_NE(editor, nullptr);
    for (const juce::juce_wchar c : text)
        Keys::press(*editor, juce::KeyPress(static_cast<int>(c), juce::ModifierKeys(), c));
    Keys::press(*editor, juce::KeyPress(juce::KeyPress::returnKey));
}

// The children of a population file, parsed with the container alone.
struct ParsedFile {
    std::vector<int32_t> ids;
    std::vector<Bytes> data;
};

ParsedFile parseFile(const Bytes& bytes)
{
    ParsedFile parsed;
    const QMRiffPacker tree(bytes.data(), static_cast<int32_t>(bytes.size()), true);
    EXPECT_TRUE(tree.isValid());
    EXPECT_EQ(tree.getChunkId(), qmFourCC("RIFF"));
    for (int32_t i = 0; i < tree.getChildCount(); ++i) {
        const QMSmartPtr<QMRiffPacker> child = tree.getChild(i);
        parsed.ids.push_back(child->getChunkId());
        parsed.data.emplace_back(child->getData(), child->getData() + child->getDataSize());
    }
    return parsed;
}

int32_t int32At(const Bytes& b, size_t at)
{
    return static_cast<int32_t>(static_cast<uint32_t>(b[at]) | (static_cast<uint32_t>(b[at + 1]) << 8)
                                | (static_cast<uint32_t>(b[at + 2]) << 16) | (static_cast<uint32_t>(b[at + 3]) << 24));
}

double doubleAt(const Bytes& b, size_t at)
{
    uint64_t bits = 0;
    for (int i = 0; i < 8; ++i)
        bits |= static_cast<uint64_t>(b[at + static_cast<size_t>(i)]) << (8 * i);
    double value = 0.0;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

Bytes packed(const QMRiffPacker& tree)
{
    Bytes bytes(static_cast<size_t>(tree.getPackedSize()));
    EXPECT_TRUE(tree.writeToBuffer(bytes.data(), true));
    return bytes;
}

QMSmartPtr<QMRiffPacker> chunkOf(int32_t id, const Bytes& data)
{
    return QMSmartPtr<QMRiffPacker>(new QMRiffPacker(id, data.data(), static_cast<int32_t>(data.size())));
}

// A "PREP" for gene count, mutation and size, written out here.
Bytes prepBytes(int32_t genes, double mutation, int32_t size, size_t length = 80)
{
    Bytes b(length, 0);
    QMPopulationFile::Parameters p;
    p.geneCount = genes;
    p.mutationFactor = mutation;
    p.populationSize = size;
    p.evaluationMode = 1;
    const Bytes encoded = QMPopulationFile::encodeParameters(p);
    std::copy(encoded.begin(), encoded.begin() + static_cast<std::ptrdiff_t>(std::min(length, encoded.size())), b.begin());
    return b;
}

TEST_F(PopulationControl, ControlsInTheirPlacesWithTheirStart)
{
    QMPopulationControlComponent& p = panel();
    EXPECT_EQ(p.getName(), "Evolver");
    EXPECT_TRUE(p.isOpaque());
    EXPECT_EQ(p.getDisplay().getBounds(), Rect(0, 0, 500, 325));
    EXPECT_EQ(p.getDisplay().getParentComponent(), &p);

    // W = 500, H = 400.
    const struct {
        QMImageButton* button;
        const char* name;
        const char* tooltip;
        Rect bounds;
    } buttons[] = {
        {&p.getBreedButton(), "FORNICATE", "Fornicate", {413, 338, 50, 50}},
        {&p.getKillButton(), "KILL", "Kill unfit genotypes", {463, 329, 34, 33}},
        {&p.getSaveButton(), "SAVE", "Save Population to File", {463, 361, 33, 35}},
        {&p.getMenuButton(), "MENU", "Population Options Menu", {452, 381, 18, 18}},
        {&p.getHelpButton(), "HELP", "Context Help", {452, 327, 18, 18}},
    };
    for (const auto& b : buttons) {
        SCOPED_TRACE(b.name);
        EXPECT_EQ(b.button->getName(), b.name);
        EXPECT_EQ(b.button->getTooltip(), b.tooltip);
        EXPECT_EQ(b.button->getBounds(), b.bounds);
        EXPECT_EQ(b.button->getParentComponent(), &p);
    }
    EXPECT_TRUE(p.getBreedButton().getClickingTogglesState());
    EXPECT_FALSE(p.getKillButton().getClickingTogglesState());

    double crossover = 0.0;
    ASSERT_EQ(rig.evolution->getCrossoverFactor(rig.population, &crossover), kStatusDone);
    const struct {
        QMSlider* slider;
        juce::Label* label;
        const char* name;
        const char* text;
        Rect labelBounds;
        Rect sliderBounds;
        double minimum, maximum, interval, value;
        int boxWidth, boxHeight;
    } sliders[] = {
        {&p.getPopulationSizeSlider(), &p.getPopulationSizeLabel(), "S-POPSIZE", "Population Size", {210, 375, 100, 15},
         {290, 375, 100, 15}, 5, 150, 1, 50, 30, 15},
        {&p.getMutationSlider(), &p.getMutationLabel(), "S-MUTATION", "Mutation Factor", {210, 355, 100, 15},
         {290, 355, 100, 15}, 0, 0.25, 1.0000000116860974e-07, 0, 55, 18},
        {&p.getGeneCountSlider(), &p.getGeneCountLabel(), "S-GENECOUNT", "Gene Count", {210, 335, 100, 15},
         {290, 335, 100, 15}, 5, 100, 1, 10, 30, 18},
        // Laid out (and so usable) in a column of its own; it shows the population's own
        // factor, which population files do not store.
        {&p.getCrossoverSlider(), &p.getCrossoverLabel(), "S-CROSSOVER", "Crossover Factor", {10, 355, 100, 15},
         {90, 355, 100, 15}, 0, 1, 0.009999999776482582, 0.019999999552965164, 30, 18},
    };
    for (const auto& s : sliders) {
        SCOPED_TRACE(s.name);
        EXPECT_EQ(s.slider->getName(), s.name);
        EXPECT_EQ(s.label->getText(), s.text);
        EXPECT_EQ(s.label->getBounds(), s.labelBounds);
        EXPECT_EQ(s.slider->getBounds(), s.sliderBounds);
        EXPECT_TRUE(s.slider->isShowing());
        EXPECT_EQ(s.slider->getMinimum(), s.minimum);
        EXPECT_EQ(s.slider->getMaximum(), s.maximum);
        EXPECT_EQ(s.slider->getInterval(), s.interval);
        EXPECT_EQ(s.slider->getValue(), s.value);
        EXPECT_EQ(s.slider->getTextBoxPosition(), juce::Slider::TextBoxRight);
        // At least that wide; wider where the range's widest value needs it (NumberBoxesTest).
        EXPECT_GE(s.slider->getTextBoxWidth(), s.boxWidth);
        EXPECT_EQ(s.slider->getTextBoxHeight(), s.boxHeight);
        EXPECT_TRUE(s.slider->isTextBoxEditable());
        EXPECT_EQ(s.label->getFont().getHeight(), 11.0f);
        EXPECT_EQ(s.label->findColour(juce::Label::textColourId), juce::Colour(0xFFCCCCCC));
    }
    EXPECT_EQ(p.getMutationSlider().getSkewFactor(), static_cast<double>(0.2f));
    EXPECT_NEAR(crossover, 0.02, 1e-8) << "the population's own crossover factor (single precision) stays";

    // The starts that differ from the population's reached it once the panel was attached.
    int32_t size = 0;
    int32_t genes = 0;
    double mutation = -1.0;
    ASSERT_EQ(rig.evolution->getPopulationSize(rig.population, &size), kStatusDone);
    ASSERT_EQ(rig.evolution->getGeneCount(rig.population, &genes), kStatusDone);
    ASSERT_EQ(rig.evolution->getMutationFactor(rig.population, &mutation), kStatusDone);
    EXPECT_EQ(size, 50);
    EXPECT_EQ(genes, 10);
    EXPECT_EQ(mutation, 0.0);
    EXPECT_EQ(title(), "Genotype Popluation") << "the workspace's title lasts until the first change";
    EXPECT_FALSE(p.keyPressed(juce::KeyPress('a')));
}

TEST_F(PopulationControl, PaintsTheBandBelowTheDisplay)
{
    fill(6);
    pump(50);
    const juce::Image shot = snapshot(panel(), "panel");
    const juce::Colour band = panel().findColour(panelBackgroundUpperColourId, true);
    const juce::Colour rule = panel().findColour(highlightEdgeColourId, true);
    const juce::Colour background = display().findColour(patchEditorBackgroundColourId);
    // In the band where no control is; on the rule along the band's top; in the display.
    EXPECT_TRUE(velmora_ui_test::pixelNear(shot, 200, 395, band.withAlpha(1.0f)));
    EXPECT_TRUE(velmora_ui_test::pixelNear(shot, 250, 326, rule.withAlpha(1.0f), 40));
    EXPECT_TRUE(velmora_ui_test::pixelNear(shot, 250, 300, background.withAlpha(1.0f)));
    // Behind the labels it is black, the band's colour around them.
    EXPECT_TRUE(velmora_ui_test::pixelNear(shot, 282, 342, juce::Colours::black));
    EXPECT_GT(velmora_ui_test::distinctColours(shot), 20);
}

TEST_F(PopulationControl, HelpButtonFollowsTheSettingAndOpensThePanelsPage)
{
    EXPECT_FALSE(panel().getHelpButton().isVisible());
    settings.setBoolValue("show_help_buttons", true);
    panel().postCommandMessage(QMPopulationControlComponent::kHelpButtonsChangedMessage);
    ASSERT_TRUE(waitUntil([&] { return panel().getHelpButton().isVisible(); }));

    velmora_ui_test::FakeOpener opener("population-help", "exit 0");
    QMInterfaceLibGlobals* globals = QMInterfaceLibGlobals::getInstance();
    globals->setUserGuideRoot("https://velmora.example/guide/");
    globals->setHelpPage("QMPopulationControlComponent", "00900000_population_window.html");
    click(panel().getHelpButton());
    ASSERT_TRUE(waitUntil([&] { return opener.invocations().size() == 1; }, 20000));
    const juce::StringArray start = opener.invocations()[0];
    EXPECT_EQ(start[start.size() - 1], "https://velmora.example/guide/00900000_population_window.html");

    settings.setBoolValue("show_help_buttons", false);
    panel().postCommandMessage(QMPopulationControlComponent::kHelpButtonsChangedMessage);
    ASSERT_TRUE(waitUntil([&] { return !panel().getHelpButton().isVisible(); }));
}

TEST_F(PopulationControl, TypedSliderValuesReachThePopulation)
{
    QMPopulationControlComponent& p = panel();
    const auto populationSize = [&] {
        int32_t v = 0;
        rig.evolution->getPopulationSize(rig.population, &v);
        return static_cast<double>(v);
    };
    const auto geneCount = [&] {
        int32_t v = 0;
        rig.evolution->getGeneCount(rig.population, &v);
        return static_cast<double>(v);
    };
    const auto mutation = [&] {
        double v = -1;
        rig.evolution->getMutationFactor(rig.population, &v);
        return v;
    };
    const auto crossover = [&] {
        double v = -1;
        rig.evolution->getCrossoverFactor(rig.population, &v);
        return v;
    };
    const struct {
        const char* name;
        QMSlider* slider;
        const char* typed;
        std::function<double()> held;
        double expected;
        double tolerance;
    } rows[] = {
        {"population size", &p.getPopulationSizeSlider(), "16", populationSize, 16, 0},
        {"population size above the range", &p.getPopulationSizeSlider(), "400", populationSize, 150, 0},
        {"population size below the range", &p.getPopulationSizeSlider(), "1", populationSize, 5, 0},
        {"gene count", &p.getGeneCountSlider(), "37", geneCount, 37, 0},
        {"gene count above the range", &p.getGeneCountSlider(), "1000", geneCount, 100, 0},
        {"mutation", &p.getMutationSlider(), "0.125", mutation, 0.125, 2e-7},
        {"mutation above the range", &p.getMutationSlider(), "3", mutation, 0.25, 2e-7},
        {"crossover", &p.getCrossoverSlider(), "0.5", crossover, 0.5, 1e-7},
        {"crossover above its bounds", &p.getCrossoverSlider(), "7", crossover, 1.0, 1e-7},
        {"crossover below its bounds", &p.getCrossoverSlider(), "-2", crossover, 0.0, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        typeInto(*row.slider, row.typed);
        pump(20);
        EXPECT_NEAR(row.slider->getValue(), row.expected, row.tolerance);
        // The population may hold it in single precision.
        EXPECT_NEAR(row.held(), row.slider->getValue(), 1e-7) << "the population holds the slider's value";
    }
}

TEST_F(PopulationControl, BreedButtonStartsStopsAndHearsTheEnd)
{
    QMPopulationControlComponent& p = panel();
    fill(8);

    // No member rated: refused with the display's alert, the button back off.
    dialogs.thenButton(0);
    click(p.getBreedButton());
    ASSERT_EQ(dialogs.requests.size(), 1u);
    EXPECT_EQ(dialogs.requests[0].title, "Breeding Error");
    EXPECT_EQ(dialogs.requests[0].text, "Could not start breeding.  No fit members?");
    EXPECT_FALSE(p.isBreeding());
    EXPECT_FALSE(p.getBreedButton().getToggleState());
    EXPECT_TRUE(p.getSaveButton().isEnabled());

    // Rated: the cycle runs, held after two children.
    rateWithKeys(2, 4);
    typeInto(p.getPopulationSizeSlider(), "12");
    rig.evaluator.holdAfter(2);
    click(p.getBreedButton());
    ASSERT_TRUE(waitUntil([&] { return rig.evaluator.waiting.load() == 1; }));
    EXPECT_TRUE(p.isBreeding());
    EXPECT_TRUE(display().isBreeding());
    EXPECT_TRUE(p.getBreedButton().getToggleState());
    EXPECT_EQ(p.getBreedButton().getTooltip(), "Stop Fornication");
    EXPECT_FALSE(p.getSaveButton().isEnabled());
    EXPECT_FALSE(p.getKillButton().isEnabled());
    EXPECT_FALSE(p.getPopulationSizeSlider().isEnabled());
    EXPECT_TRUE(p.getMutationSlider().isEnabled());
    EXPECT_TRUE(p.getGeneCountSlider().isEnabled());
    const juce::PopupMenu menu = p.buildMenu();
    for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
        EXPECT_FALSE(it.getItem().isEnabled) << it.getItem().text;
    pump(50);
    snapshot(*first->window, "breeding");

    // Pressed again: asked to stop; breeding until the engine reports the end.
    click(p.getBreedButton());
    EXPECT_EQ(p.getBreedButton().getTooltip(), "Fornicate");
    EXPECT_TRUE(p.isBreeding());
    EXPECT_FALSE(p.getSaveButton().isEnabled());
    pump(100);
    EXPECT_TRUE(p.isBreeding()) << "the cycle is held: its end has not been reported";
    rig.evaluator.open();
    ASSERT_TRUE(waitUntil([&] { return !p.isBreeding() && !display().isBreeding(); }, 60000));
    EXPECT_FALSE(p.getBreedButton().getToggleState());
    EXPECT_EQ(p.getBreedButton().getTooltip(), "Fornicate");
    EXPECT_TRUE(p.getSaveButton().isEnabled());
    EXPECT_TRUE(p.getKillButton().isEnabled());
    EXPECT_TRUE(p.getPopulationSizeSlider().isEnabled());
    EXPECT_STREQ(display().getUndoManager()->getUndoLabel()->getChars(), "Undo breed population");
    EXPECT_EQ(dialogs.requests.size(), 1u);
}

TEST_F(PopulationControl, KillButtonAndOptionsMenu)
{
    QMPopulationControlComponent& p = panel();
    fill(6);
    rateWithKeys(1, 3);
    rateWithKeys(4, 2);
    const std::vector<int64_t> ids = rig.memberIds();
    const int64_t kept1 = display().getIconAt(1)->getGenotypeId();
    const int64_t kept4 = display().getIconAt(4)->getGenotypeId();

    // The options menu: both items offered while idle; "stop playback" ends the audition.
    ASSERT_NE(display().getAuditionedIcon(), nullptr);
    dialogs.thenMenuItem(QMPopulationControlComponent::stopPlaybackItem);
    click(p.getMenuButton());
    ASSERT_TRUE(waitUntil([&] { return display().getAuditionedIcon() == nullptr; }));
    const QMDialogs::Request& menu = dialogs.requests.back();
    EXPECT_EQ(menu.kind, Kind::menu);
    std::vector<std::pair<int, juce::String>> items;
    for (juce::PopupMenu::MenuItemIterator it(menu.menu); it.next();) {
        items.emplace_back(it.getItem().itemID, it.getItem().text);
        EXPECT_TRUE(it.getItem().isEnabled);
    }
    EXPECT_EQ(items, (std::vector<std::pair<int, juce::String>>{{1, "save as..."}, {2, "stop playback"}}));

    // Kill: the unrated go in one undoable step.
    click(p.getKillButton());
    ASSERT_TRUE(waitUntil([&] { return rig.memberCount() == 2 && display().getIconCount() == 2; }));
    EXPECT_EQ(rig.memberIds(), (std::vector<int64_t>{kept1, kept4}));
    ASSERT_TRUE(waitUntil([&] { return display().getUndoManager()->getNestingCount() == 0; }));
    EXPECT_STREQ(display().getUndoManager()->getUndoLabel()->getChars(), "Undo remove unfit");
    press(juce::KeyPress('z', juce::ModifierKeys::ctrlModifier, 0));
    ASSERT_TRUE(waitUntil([&] { return rig.memberCount() == 6; }));
    EXPECT_EQ(rig.memberIds().size(), ids.size());
}

TEST_F(PopulationControl, TitleFollowsTheFileAndUnsavedChanges)
{
    QMPopulationControlComponent& p = panel();
    fill(6);
    EXPECT_EQ(title(), "unnamed") << "the first change of the population names it; a refill is no step of the history";
    rateWithKeys(0, 2);
    settle();
    EXPECT_EQ(title(), "unnamed*");
    EXPECT_EQ(p.getPopulationName(), "");

    // Saving an unnamed population asks for a file; "mypop" gets the extension.
    settings.setStringValue("default_population_file_path", folder.getFullPathName());
    dialogs.thenFile(folder.getChildFile("mypop"));
    click(p.getSaveButton());
    const juce::File saved = folder.getChildFile("mypop.qm_pln");
    ASSERT_TRUE(waitUntil([&] { return saved.existsAsFile(); }));
    ASSERT_EQ(dialogs.requests.size(), 1u);
    const QMDialogs::Request& chooser = dialogs.requests[0];
    EXPECT_EQ(chooser.kind, Kind::file);
    EXPECT_EQ(chooser.fileMode, QMDialogs::FileMode::save);
    EXPECT_EQ(chooser.title, "Choose a destination file for population");
    EXPECT_EQ(chooser.patterns, "*.qm_pln");
    EXPECT_EQ(chooser.initialFile, folder);
    EXPECT_EQ(title(), "mypop.qm_pln");
    EXPECT_EQ(p.getPopulationName(), "mypop");
    EXPECT_EQ(p.getPopulationFile(), saved);
    EXPECT_EQ(settings.getStringValue("default_population_file_path"), folder.getFullPathName());

    // A later change marks it; saving again writes the same file without asking.
    press(juce::KeyPress(juce::KeyPress::upKey));
    settle();
    EXPECT_EQ(title(), "mypop.qm_pln*");
    const Bytes before = fileBytes(saved);
    click(p.getSaveButton());
    settle();
    EXPECT_EQ(dialogs.requests.size(), 1u);
    EXPECT_EQ(title(), "mypop.qm_pln");
    EXPECT_NE(fileBytes(saved), before);
    press(juce::KeyPress('z', juce::ModifierKeys::ctrlModifier, 0));
    settle();
    EXPECT_EQ(title(), "mypop.qm_pln*") << "undone past the save point";

    // "save as..." from the menu to a name with an extension of its own.
    dialogs.thenMenuItem(QMPopulationControlComponent::saveAsItem).thenFile(folder.getChildFile("other.pop"));
    click(p.getMenuButton());
    ASSERT_TRUE(waitUntil([&] { return folder.getChildFile("other.pop").existsAsFile(); }));
    settle();
    EXPECT_EQ(title(), "other.pop");
    EXPECT_EQ(p.getPopulationName(), "other");
    snapshot(*first->window, "saved");
}

TEST_F(PopulationControl, SavedFileHoldsIconsParametersAndThePopulation)
{
    QMPopulationControlComponent& p = panel();
    fill(5);
    rateWithKeys(3, 6);
    typeInto(p.getMutationSlider(), "0.0625");
    typeInto(p.getGeneCountSlider(), "23");
    typeInto(p.getPopulationSizeSlider(), "40");
    const juce::File file = folder.getChildFile("exact.qm_pln");
    dialogs.thenFile(file);
    p.savePopulationAs();
    ASSERT_TRUE(waitUntil([&] { return file.existsAsFile(); }));

    const ParsedFile parsed = parseFile(fileBytes(file));
    const std::vector<int32_t> ids{qmFourCC("GTUI"), qmFourCC("GTUI"), qmFourCC("GTUI"), qmFourCC("GTUI"),
                                   qmFourCC("GTUI"), qmFourCC("PREP"), qmFourCC("PLND")};
    ASSERT_EQ(parsed.ids, ids);
    for (int slot = 0; slot < 5; ++slot) {
        SCOPED_TRACE(slot);
        const Bytes& icon = parsed.data[static_cast<size_t>(slot)];
        ASSERT_EQ(icon.size(), 72u);
        const Rect bounds = display().getIconAt(slot)->getBounds();
        EXPECT_EQ(Rect(int32At(icon, 0), int32At(icon, 4), int32At(icon, 8), int32At(icon, 12)), bounds);
        EXPECT_EQ(Bytes(icon.begin() + 16, icon.end()), Bytes(56, 0));
    }
    const Bytes& prep = parsed.data[5];
    ASSERT_EQ(prep.size(), 80u);
    EXPECT_EQ(int32At(prep, 0), 23);
    EXPECT_EQ(int32At(prep, 4), 0);
    EXPECT_EQ(doubleAt(prep, 8), p.getMutationSlider().getValue());
    EXPECT_NEAR(doubleAt(prep, 8), 0.0625, 2e-7);
    EXPECT_EQ(int32At(prep, 16), 40);
    EXPECT_EQ(int32At(prep, 20), 1);
    EXPECT_EQ(Bytes(prep.begin() + 24, prep.end()), Bytes(56, 0));
    EXPECT_EQ(parsed.data[6], rig.populationBytes());
}

TEST_F(PopulationControl, AFailedSaveIsReportedAndLeavesThePopulationUnsaved)
{
    QMPopulationControlComponent& p = panel();
    fill(4);
    rateWithKeys(0, 1);
    settle();

    // The chosen folder is a file: nothing can be written there.
    const juce::File blocker = folder.getChildFile("blocker");
    putFile(blocker, {1, 2, 3});
    bool answered = false;
    bool saved = true;
    dialogs.thenFile(blocker.getChildFile("pop")).thenButton(0);
    p.savePopulation([&](bool ok) {
        answered = true;
        saved = ok;
    });
    ASSERT_TRUE(waitUntil([&] { return answered; }));
    EXPECT_FALSE(saved);
    ASSERT_EQ(dialogs.requests.size(), 2u);
    EXPECT_EQ(dialogs.requests[1].kind, Kind::message);
    EXPECT_EQ(dialogs.requests[1].title, "Velmora");
    EXPECT_TRUE(dialogs.requests[1].text.startsWith("Error:  Could not save the population to "))
        << dialogs.requests[1].text;
    EXPECT_TRUE(dialogs.requests[1].text.contains(std::strerror(ENOTDIR))) << dialogs.requests[1].text;
    EXPECT_FALSE(display().getUndoManager()->isAtSavePoint());
    EXPECT_EQ(p.getPopulationFile(), juce::File());
    settle();
    EXPECT_EQ(title(), "unnamed*");

    // Saved once, changed, then the disk refuses to take more than 16 bytes per file: the
    // saved file stays as it was, whole, and the change stays unsaved.
    const juce::File file = folder.getChildFile("kept.qm_pln");
    dialogs.thenFile(file);
    answered = false;
    p.savePopulation([&](bool ok) {
        answered = true;
        saved = ok;
    });
    ASSERT_TRUE(waitUntil([&] { return answered; }));
    ASSERT_TRUE(saved);
    const Bytes good = fileBytes(file);
    rateWithKeys(2, 3);
    settle();
    dialogs.thenButton(0);
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &limit), 0);
    struct rlimit tight = limit;
    tight.rlim_cur = 16;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tight), 0);
    answered = false;
    p.savePopulation([&](bool ok) {
        answered = true;
        saved = ok;
    });
    ::setrlimit(RLIMIT_FSIZE, &limit);
    std::signal(SIGXFSZ, previousHandler);
    ASSERT_TRUE(waitUntil([&] { return answered; }));
    EXPECT_FALSE(saved);
    EXPECT_EQ(fileBytes(file), good);
    EXPECT_EQ(folder.getNumberOfChildFiles(juce::File::findFilesAndDirectories), 2) << "no sibling left behind";
    EXPECT_TRUE(dialogs.requests.back().text.startsWith("Error:  Could not save the population to "
                                                        + file.getFullPathName()));
    EXPECT_TRUE(dialogs.requests.back().text.contains(std::strerror(EFBIG))) << dialogs.requests.back().text;
    settle();
    EXPECT_EQ(title(), "kept.qm_pln*");
}

TEST_F(PopulationControl, LoadsFilesOrSaysWhyNot)
{
    // The source: five members, two of them rated.
    fill(5);
    display().setFitnessAt(1, 0.25);
    display().setFitnessAt(3, 0.75);
    const Bytes population = rig.populationBytes();
    std::vector<Bytes> genotypes;
    std::vector<double> fitness;
    for (const int64_t id : rig.memberIds()) {
        genotypes.push_back(rig.genotypeBytes(id));
        fitness.push_back(rig.fitnessOf(id));
    }

    const auto fileOf = [](const std::vector<QMSmartPtr<QMRiffPacker>>& children, int32_t root = qmFourCC("RIFF")) {
        QMRiffPacker tree(root);
        for (const auto& child : children)
            tree.addChild(child);
        return packed(tree);
    };
    const auto plnd = chunkOf(qmFourCC("PLND"), population);
    const auto gtui = chunkOf(qmFourCC("GTUI"), Bytes(72, 9));
    QMRiffPacker old(QMGenotypePopulation::kFileChunkId);
    const Bytes oldVersion{1, 0, 0, 0, 0, 0, 0, 0, 9, 0, 0, 0, 0, 0, 0, 0};
    old.addChild(chunkOf(QMRiffPacker::kVersionChunkId, oldVersion));
    const Bytes text{'h', 'e', 'l', 'l', 'o', ' ', 'p', 'o', 'p', 'u', 'l', 'a', 't', 'i', 'o', 'n', '!', '!'};

    const char* const corrupt = "Error:  Invalid or corrupt population file.";
    const struct {
        const char* name;
        Bytes file;
        const char* error; // null: loads
        bool parameters;   // the sliders take 33, 0.0625, 21
    } rows[] = {
        {"a whole file", fileOf({gtui, chunkOf(qmFourCC("PREP"), prepBytes(21, 0.0625, 33)), plnd}), nullptr, true},
        {"without PREP the sliders stay", fileOf({gtui, plnd}), nullptr, false},
        {"a PREP of 79 bytes is no PREP", fileOf({chunkOf(qmFourCC("PREP"), prepBytes(21, 0.0625, 33, 79)), plnd}),
         nullptr, false},
        {"a PREP of 96 bytes is no PREP", fileOf({chunkOf(qmFourCC("PREP"), prepBytes(21, 0.0625, 33, 96)), plnd}),
         nullptr, false},
        {"no PLND", fileOf({gtui, chunkOf(qmFourCC("PREP"), prepBytes(21, 0.0625, 33))}), corrupt, false},
        {"another root", fileOf({plnd}, qmFourCC("LIST")), corrupt, false},
        {"no container", text, corrupt, false},
        {"a PLND the engine refuses", fileOf({chunkOf(qmFourCC("PLND"), text)}), corrupt, false},
        {"a population before 1.1.0", fileOf({chunkOf(qmFourCC("PLND"), packed(old))}),
         "Error:  Population file is incompatible version.", false},
    };
    int row = 0;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        const juce::File file = folder.getChildFile("load" + juce::String(row++) + ".qm_pln");
        putFile(file, r.file);
        PopulationWindow& window = openAnother();
        QMPopulationControlComponent& loader = *window.panel;
        const size_t asked = dialogs.requests.size();
        if (r.error != nullptr)
            dialogs.thenButton(0);
        const bool loaded = loader.loadPopulationFile(file);
        EXPECT_EQ(loaded, r.error == nullptr);
        pump(40);
        if (r.error != nullptr) {
            ASSERT_EQ(dialogs.requests.size(), asked + 1);
            EXPECT_EQ(dialogs.requests.back().title, "Load Result");
            EXPECT_EQ(dialogs.requests.back().text, r.error);
            EXPECT_EQ(dialogs.requests.back().icon, QMDialogs::Icon::warning);
            EXPECT_EQ(window.window->getName(), "unnamed") << "the title follows in every case";
            EXPECT_EQ(loader.getDisplay().getIconCount(), 0);
        } else {
            EXPECT_EQ(dialogs.requests.size(), asked);
            ASSERT_TRUE(waitUntil([&] { return loader.getDisplay().getIconCount() == 5; }));
            EXPECT_EQ(window.window->getName(), file.getFileName());
            EXPECT_EQ(loader.getPopulationName(), file.getFileNameWithoutExtension());
            for (int i = 0; i < 5; ++i) {
                int64_t id = 0;
                ASSERT_EQ(rig.evolution->getGenotypeIdAt(window.population, i, &id), kStatusDone);
                EXPECT_EQ(loader.getDisplay().getIconAt(i)->getGenotypeId(), id) << "slots fill from the first";
                int32_t size = 0;
                ASSERT_EQ(rig.evolution->getGenotypeByteSize(window.population, id, &size), kStatusDone);
                Bytes bytes(static_cast<size_t>(size));
                ASSERT_EQ(rig.evolution->writeGenotype(window.population, id, bytes.data(), size), kStatusDone);
                EXPECT_EQ(bytes, genotypes[static_cast<size_t>(i)]) << i;
                double f = -1;
                ASSERT_EQ(rig.evolution->getFitness(window.population, id, &f), kStatusDone);
                EXPECT_EQ(f, fitness[static_cast<size_t>(i)]) << i;
            }
        }
        const double sizeValue = r.parameters ? 33.0 : 50.0;
        const double geneValue = r.parameters ? 21.0 : 10.0;
        EXPECT_EQ(loader.getPopulationSizeSlider().getValue(), sizeValue);
        EXPECT_EQ(loader.getGeneCountSlider().getValue(), geneValue);
        if (r.parameters) {
            EXPECT_NEAR(loader.getMutationSlider().getValue(), 0.0625, 2e-7);
            int32_t size = 0;
            int32_t genes = 0;
            double mutation = -1;
            ASSERT_EQ(rig.evolution->getPopulationSize(window.population, &size), kStatusDone);
            ASSERT_EQ(rig.evolution->getGeneCount(window.population, &genes), kStatusDone);
            ASSERT_EQ(rig.evolution->getMutationFactor(window.population, &mutation), kStatusDone);
            EXPECT_EQ(size, 33);
            EXPECT_EQ(genes, 21);
            EXPECT_EQ(mutation, loader.getMutationSlider().getValue());
        } else {
            EXPECT_EQ(loader.getMutationSlider().getValue(), 0.0);
        }
        double crossover = -1;
        ASSERT_EQ(rig.evolution->getCrossoverFactor(window.population, &crossover), kStatusDone);
        EXPECT_NEAR(crossover, 0.02, 1e-8) << "never restored from a file";
        if (row == 1)
            snapshot(*window.window, "loaded");
        owner.remove(&window);
    }
    EXPECT_EQ(dialogs.unanswered(), 0u);
}

TEST_F(PopulationControl, TheCloseQuestionAndEachAnswer)
{
    QMPopulationControlComponent& p = panel();
    fill(4);

    bool answered = false;
    bool mayClose = false;
    const auto askToClose = [&] {
        answered = false;
        p.userTriedToCloseWindow([&](bool close) {
            answered = true;
            mayClose = close;
        });
        return waitUntil([&] { return answered; });
    };
    const auto change = [&] {
        rateWithKeys(2, 1);
        settle();
        ASSERT_FALSE(display().getUndoManager()->isAtSavePoint());
    };

    // Nothing changed: closes without a question.
    ASSERT_TRUE(askToClose());
    EXPECT_TRUE(mayClose);
    EXPECT_TRUE(dialogs.requests.empty());

    rateWithKeys(1, 1);
    settle();
    // Cancel keeps the window.
    dialogs.thenButton(3);
    ASSERT_TRUE(askToClose());
    EXPECT_FALSE(mayClose);
    ASSERT_EQ(dialogs.requests.size(), 1u);
    const QMDialogs::Request& question = dialogs.requests[0];
    EXPECT_EQ(question.kind, Kind::choice);
    EXPECT_EQ(question.title, "Unsaved poulation data");
    EXPECT_EQ(question.text, "Do you wish to save your unfinished work?");
    EXPECT_EQ(question.icon, QMDialogs::Icon::question);
    EXPECT_EQ(question.buttons, (juce::StringArray{"Save", "Save as...", "Discard", "Cancel"}));

    // "Save" without a file asks for one; cancelling that keeps the window.
    dialogs.thenButton(0).thenFile(juce::File());
    ASSERT_TRUE(askToClose());
    EXPECT_FALSE(mayClose);
    // So does a cancelled "Save as...".
    dialogs.thenButton(1).thenFile(juce::File());
    ASSERT_TRUE(askToClose());
    EXPECT_FALSE(mayClose);
    EXPECT_EQ(folder.getNumberOfChildFiles(juce::File::findFilesAndDirectories), 0);

    // "Save as..." to a file: written, and the window may close.
    const juce::File file = folder.getChildFile("closing.qm_pln");
    dialogs.thenButton(1).thenFile(file);
    ASSERT_TRUE(askToClose());
    EXPECT_TRUE(mayClose);
    EXPECT_EQ(parseFile(fileBytes(file)).data.back(), rig.populationBytes());
    EXPECT_TRUE(display().getUndoManager()->isAtSavePoint());

    // "Save" with a file writes it without asking for one.
    change();
    dialogs.thenButton(0);
    const size_t asked = dialogs.requests.size();
    ASSERT_TRUE(askToClose());
    EXPECT_TRUE(mayClose);
    EXPECT_EQ(dialogs.requests.size(), asked + 1);
    EXPECT_EQ(parseFile(fileBytes(file)).data.back(), rig.populationBytes());

    // A save that fails keeps the window (its folder became a file).
    change();
    const juce::File sub = folder.getChildFile("sub");
    ASSERT_TRUE(sub.createDirectory());
    dialogs.thenButton(1).thenFile(sub.getChildFile("p.qm_pln"));
    ASSERT_TRUE(askToClose());
    ASSERT_TRUE(mayClose);
    change();
    ASSERT_TRUE(sub.deleteRecursively());
    putFile(sub, {0});
    dialogs.thenButton(0).thenButton(0);
    ASSERT_TRUE(askToClose());
    EXPECT_FALSE(mayClose);
    EXPECT_TRUE(dialogs.requests.back().text.startsWith("Error:  Could not save the population to "));

    // Discard: closes, nothing written.
    dialogs.thenButton(2);
    ASSERT_TRUE(askToClose());
    EXPECT_TRUE(mayClose);
    EXPECT_EQ(dialogs.unanswered(), 0u);
}

TEST_F(PopulationControl, TheCloseButtonAsksAndCancelKeepsTheWindow)
{
    fill(4);
    rateWithKeys(0, 2);
    settle();
    QMDocumentWindow& window = *first->window;
    juce::Button* close = window.getCloseButton();
    ASSERT_NE(close, nullptr);

    dialogs.thenButton(3);
    click(*close);
    ASSERT_TRUE(waitUntil([&] { return owner.answers.size() == 1; }));
    EXPECT_FALSE(owner.answers[0]);
    EXPECT_TRUE(owner.holds(first));
    EXPECT_FALSE(window.isClosed());
    EXPECT_TRUE(window.isShowing());

    // Pressed again: asked again; Discard closes it and its population goes.
    dialogs.thenButton(2);
    click(*close);
    ASSERT_TRUE(waitUntil([&] { return owner.answers.size() == 2; }));
    EXPECT_TRUE(owner.answers[1]);
    EXPECT_FALSE(owner.holds(first));
    EXPECT_EQ(dialogs.requests.size(), 2u);
    int32_t count = 0;
    EXPECT_EQ(rig.evolution->getMemberCount(rig.population, &count), kStatusUnknownId);
    first = nullptr;
}

TEST_F(PopulationControl, SavingWhileBreedingWaitsForTheCycleToEnd)
{
    QMPopulationControlComponent& p = panel();
    fill(10);
    rateWithKeys(0, 5);
    rateWithKeys(3, 2);
    const juce::File file = folder.getChildFile("breeding.qm_pln");
    dialogs.thenFile(file);
    p.savePopulation();
    ASSERT_TRUE(waitUntil([&] { return file.existsAsFile(); }));
    const Bytes before = fileBytes(file);
    typeInto(p.getPopulationSizeSlider(), "16");

    rig.evaluator.holdAfter(2);
    click(p.getBreedButton());
    ASSERT_TRUE(waitUntil([&] { return rig.evaluator.waiting.load() == 1; }));
    bool answered = false;
    bool saved = false;
    p.savePopulation([&](bool ok) {
        answered = true;
        saved = ok;
    });
    // The cycle is held mid-way: nothing is sized or written while it runs.
    pump(300);
    EXPECT_FALSE(answered);
    EXPECT_EQ(fileBytes(file), before);
    EXPECT_TRUE(p.isBreeding());

    rig.evaluator.open();
    ASSERT_TRUE(waitUntil([&] { return answered; }, 60000));
    EXPECT_TRUE(saved);
    EXPECT_FALSE(display().isBreeding());
    ASSERT_TRUE(rig.waitForCycleEnd());
    // The population after the cycle, and the history at its save point with the breeding
    // step closed before it.
    EXPECT_EQ(parseFile(fileBytes(file)).data.back(), rig.populationBytes());
    EXPECT_TRUE(display().getUndoManager()->isAtSavePoint());
    EXPECT_STREQ(display().getUndoManager()->getUndoLabel()->getChars(), "Undo breed population");
    settle();
    EXPECT_EQ(title(), "breeding.qm_pln");
    EXPECT_EQ(dialogs.requests.size(), 1u);
}

TEST_F(PopulationControl, NoWaitForACycleOutlastsTheLimit)
{
    QMPopulationControlComponent& p = panel();
    fill(8);
    rateWithKeys(1, 5);
    const juce::File file = folder.getChildFile("held.qm_pln");
    dialogs.thenFile(file);
    p.savePopulation();
    ASSERT_TRUE(waitUntil([&] { return file.existsAsFile(); }));
    const Bytes before = fileBytes(file);
    p.setBreedingWaitLimit(300);

    // A cycle that does not end (its evaluator is held far longer than the limit).
    rig.evaluator.holdAfter(1);
    click(p.getBreedButton());
    ASSERT_TRUE(waitUntil([&] { return rig.evaluator.waiting.load() == 1; }));

    // Saving gives up with a message; nothing is written, nothing marked saved.
    dialogs.thenButton(0);
    bool answered = false;
    bool saved = true;
    p.savePopulation([&](bool ok) {
        answered = true;
        saved = ok;
    });
    ASSERT_TRUE(waitUntil([&] { return answered; }));
    EXPECT_FALSE(saved);
    EXPECT_EQ(dialogs.requests.back().title, "Velmora");
    EXPECT_EQ(dialogs.requests.back().text, "Error:  The breeding cycle did not end.  Population not saved.");
    EXPECT_EQ(fileBytes(file), before);
    EXPECT_TRUE(p.isBreeding());

    // Closing asks once the limit has run out; Cancel keeps the window.
    dialogs.thenButton(3);
    answered = false;
    bool mayClose = true;
    p.userTriedToCloseWindow([&](bool close) {
        answered = true;
        mayClose = close;
    });
    ASSERT_TRUE(waitUntil([&] { return answered; }));
    EXPECT_FALSE(mayClose);
    EXPECT_EQ(dialogs.requests.back().title, "Unsaved poulation data");

    rig.evaluator.open();
    ASSERT_TRUE(waitUntil([&] { return !p.isBreeding() && !display().isBreeding(); }, 60000));
    EXPECT_EQ(dialogs.unanswered(), 0u);
}

// Evaluators of the note's cases: every child the same sound (so all but the first of a
// cycle are duplicates), or none a sound at all.
int sameSound(void*, QMSmartPtr<QMRiffPacker>, int* signature, bool* viable, uint32_t, double, QMIRange, int, int,
              QMSmartPtr<QMRiffPacker>*)
{
    *signature = 7;
    *viable = true;
    return kStatusDone;
}

int noSound(void*, QMSmartPtr<QMRiffPacker>, int*, bool* viable, uint32_t, double, QMIRange, int, int,
            QMSmartPtr<QMRiffPacker>*)
{
    *viable = false;
    return kStatusDone;
}

// Pixels of the note's yellow text in the window's picture, inside the note.
int notePixels(const juce::Image& shot, juce::Component& window, juce::Label& note)
{
    const Rect area = window.getLocalArea(&note, note.getLocalBounds()).getIntersection(shot.getBounds());
    int count = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x) {
            const juce::Colour c = shot.getPixelAt(x, y);
            count += c.getRed() > 180 && c.getGreen() > 140 && c.getBlue() < 120 ? 1 : 0;
        }
    return count;
}

TEST_F(PopulationControl, ABreedThatGivesNoChildSaysWhyAndTheNextChildTakesTheNoteAway)
{
    QMPopulationControlComponent& p = panel();
    juce::Label& note = p.getBreedingNote();
    fill(6);
    const juce::KeyPress escape(juce::KeyPress::escapeKey);
    // With the display's help text shown, as in the program at first.
    settings.setBoolValue("show_help_buttons", true);
    display().postCommandMessage(QMPopulationDisplayComponent::kHelpButtonsChangedMessage);

    // One member rated, the mutation factor at its start of 0, the children judged by the
    // render engine's analysis as in the program: the cycle ends at the rejection limit.
    ASSERT_EQ(p.getMutationSlider().getValue(), 0.0);
    rateWithKeys(2, 4);
    press(escape);
    rig.useEvaluator(true);
    EXPECT_FALSE(note.isVisible());
    breedOnce();
    int32_t unfit = 0;
    int32_t duplicates = 0;
    ASSERT_EQ(rig.evolution->getRejectionCounts(rig.population, 0, 0, &unfit, &duplicates), kStatusDone);
    ASSERT_GE(unfit + duplicates, 1000) << "the cycle did not end at the rejection limit";
    const int children = rig.memberCount() - 1;
    const juce::String happened =
        children == 0 ? juce::String("No new child: 1000 children in a row were rejected as unfit or duplicates.")
        : children == 1
            ? juce::String("Breeding stopped after 1 new child: the next 1000 were all rejected.")
            : "Breeding stopped after " + juce::String(children) + " new children: the next 1000 were all rejected.";
    ASSERT_TRUE(note.isShowing());
    EXPECT_EQ(note.getText(), happened + "\nRaise the mutation factor so children differ more from their parents.");
    EXPECT_TRUE(display().getBounds().contains(note.getBounds())) << "the note is over the display";
    EXPECT_FALSE(note.getBounds().intersects(display().getHelpTextArea() + display().getPosition()))
        << "the note lies over the display's help text";
    EXPECT_EQ(display().getIconCount(), children + 1);
    waitForFades();
    pump(30);
    const juce::Image told = snapshot(*first->window, "told");
    EXPECT_GT(notePixels(told, *first->window, note), 100) << "the note's text is not drawn";

    // With a mutation factor the next cycle adds a child (judged by the accepting
    // evaluator here: the analysis may turn this parent's children away for long): the note
    // goes with it, while the cycle still runs (held after its first child), and stays gone
    // when the cycle is stopped.
    typeInto(p.getMutationSlider(), "0.05");
    rateWithKeys(0, 4);
    press(escape);
    rig.useEvaluator(false);
    rig.evaluator.holdAfterViable(1);
    click(p.getBreedButton());
    ASSERT_TRUE(waitUntil([&] { return rig.evaluator.waiting.load() == 1; }, 60000));
    EXPECT_GE(rig.memberCount(), 2);
    ASSERT_TRUE(waitUntil([&] { return !note.isVisible(); })) << "the note stayed after a child came";
    EXPECT_TRUE(p.isBreeding());
    pump(30);
    const juce::Image cleared = snapshot(*first->window, "child came");
    EXPECT_EQ(notePixels(cleared, *first->window, note), 0);
    click(p.getBreedButton());
    rig.evaluator.open();
    ASSERT_TRUE(waitUntil([&] { return !p.isBreeding() && !display().isBreeding() && !rig.cycleRuns(); }, 60000));
    pump(30);
    EXPECT_FALSE(note.isVisible());
    EXPECT_EQ(dialogs.requests.size(), 0u);
}

// The ratings a breed found in the display, engine's and icons' alike, in slot order.
std::vector<double> ratingsShown(QMPopulationDisplayComponent& display, std::vector<double>* inEngine)
{
    std::vector<double> shown;
    for (int slot = 0; slot < QMPopulationDisplayComponent::kSlotCount; ++slot) {
        if (auto* icon = display.getIconAt(slot)) {
            shown.push_back(icon->getFitness());
            inEngine->push_back(display.getFitnessAt(slot));
        }
    }
    return shown;
}

TEST_F(PopulationControl, ABreedThatGivesNoChildKeepsTheRatingsAndTheNextBreedStarts)
{
    QMPopulationControlComponent& p = panel();
    fill(6);
    const juce::KeyPress escape(juce::KeyPress::escapeKey);
    // Rated as a person rates: two members, the mutation factor at its start of 0.
    ASSERT_EQ(p.getMutationSlider().getValue(), 0.0);
    rateWithKeys(1, 3);
    rateWithKeys(4, 2);
    press(escape);
    std::vector<double> engineBefore;
    std::vector<double> before = ratingsShown(display(), &engineBefore);
    std::sort(before.begin(), before.end());
    const double step = QMPopulationDisplayComponent::kRatingStep;
    ASSERT_NEAR(before.back(), 3 * step, 1e-6);

    // Every child turned away: the cycle ends without one and says why.
    ASSERT_EQ(rig.evolution->setPatchEvaluator(rig.population, &noSound, nullptr), kStatusDone);
    breedOnce();
    ASSERT_TRUE(p.getBreedingNote().isShowing());
    EXPECT_TRUE(p.getBreedingNote().getText().startsWith("No new child")) << p.getBreedingNote().getText();
    // The rated members stay with their ratings, in the engine and on the icons; the
    // unrated ones went as every breed takes them.
    std::vector<double> engineAfter;
    std::vector<double> after = ratingsShown(display(), &engineAfter);
    EXPECT_EQ(after, engineAfter);
    std::sort(after.begin(), after.end());
    ASSERT_EQ(after.size(), 2u);
    EXPECT_NEAR(after[0], 2 * step, 1e-6);
    EXPECT_NEAR(after[1], 3 * step, 1e-6);
    waitForFades();
    pump(30);
    snapshot(*first->window, "ratings kept");

    // With the mutation factor raised the next breed starts (no "No fit members?") and,
    // once children come, unrates everyone.
    typeInto(p.getMutationSlider(), "0.05");
    rig.useEvaluator(false);
    breedOnce();
    EXPECT_GT(rig.memberCount(), 2);
    std::vector<double> engineLast;
    for (const double rating : ratingsShown(display(), &engineLast))
        EXPECT_EQ(rating, 0.0);
    EXPECT_EQ(dialogs.requests.size(), 0u);
}

TEST_F(PopulationControl, EachCycleThatGivesNothingSaysWhatToChange)
{
    QMPopulationControlComponent& p = panel();
    juce::Label& note = p.getBreedingNote();
    fill(6);
    const juce::KeyPress escape(juce::KeyPress::escapeKey);
    // With the display's help text shown, as in the program at first.
    settings.setBoolValue("show_help_buttons", true);
    display().postCommandMessage(QMPopulationDisplayComponent::kHelpButtonsChangedMessage);

    // Rated members already fill the population's size: no room for a child.
    typeInto(p.getPopulationSizeSlider(), "5");
    for (int slot = 0; slot < 5; ++slot)
        rateWithKeys(slot, 3);
    press(escape);
    breedOnce();
    EXPECT_EQ(rig.memberCount(), 5);
    ASSERT_TRUE(note.isShowing());
    EXPECT_EQ(note.getText(),
              "No new child: the population is already at its size.\nRaise the population size, or rate fewer members.");

    // Every child the same sound: the first joins (the note goes), the next 1000 repeat it.
    // The five keep the ratings the cycle without a child left them.
    typeInto(p.getPopulationSizeSlider(), "20");
    typeInto(p.getMutationSlider(), "0.1");
    ASSERT_EQ(rig.evolution->setPatchEvaluator(rig.population, &sameSound, nullptr), kStatusDone);
    rateWithKeys(1, 3);
    press(escape);
    breedOnce();
    EXPECT_EQ(rig.memberCount(), 6);
    ASSERT_TRUE(note.isShowing());
    EXPECT_EQ(note.getText(), "Breeding stopped after 1 new child: the next 1000 were all rejected.\n"
                              "Raise the mutation factor, or rate more members.");
    // The display's word of that child may come after the cycle's end when the message
    // thread is behind: a child of the cycle the note is about does not take it away.
    p.postCommandMessage(QMPopulationControlComponent::kChildAddedMessage);
    pump(20);
    EXPECT_TRUE(note.isShowing());

    // The same at the mutation factor's maximum: the note asks for nothing past it, and
    // says what else to change, on lines that fit the note.
    typeInto(p.getMutationSlider(), "0.25");
    rateWithKeys(1, 3);
    press(escape);
    breedOnce();
    ASSERT_TRUE(note.isShowing());
    EXPECT_EQ(note.getText(), "Breeding stopped after 1 new child: the next 1000 were all rejected.\n"
                              "Mutation is at its maximum: raise the crossover factor, or rate more members.");
    juce::StringArray lines;
    lines.addLines(note.getText());
    for (const juce::String& line : lines)
        EXPECT_LE(note.getFont().getStringWidthFloat(line) * note.getMinimumHorizontalScale(),
                  static_cast<float>(note.getWidth() - note.getBorderSize().getLeftAndRight()))
            << line;
    waitForFades();
    pump(30);
    snapshot(*first->window, "at the maximum");

    // A random refill (the word typed into the display) of which no genotype is a sound.
    ASSERT_EQ(rig.evolution->setPatchEvaluator(rig.population, &noSound, nullptr), kStatusDone);
    rateWithKeys(0, 3);
    press(escape);
    for (const juce::juce_wchar c : juce::String(QMPopulationDisplayComponent::kRandomRefillWord))
        press(juce::KeyPress(static_cast<int>(c), juce::ModifierKeys(), c));
    ASSERT_TRUE(display().isRandomRefillSet());
    breedOnce();
    EXPECT_EQ(rig.memberCount(), 0);
    EXPECT_EQ(display().getIconCount(), 0);
    ASSERT_TRUE(note.isShowing());
    EXPECT_EQ(note.getText(), "No new genotype: 1000 random ones in a row were rejected as unfit or duplicates.\n"
                              "Raise the gene count, or try again.");
    waitForFades();
    pump(30);
    const juce::Image shot = snapshot(*first->window, "refill");
    EXPECT_GT(notePixels(shot, *first->window, note), 100);
    EXPECT_EQ(dialogs.requests.size(), 0u);
}

TEST_F(PopulationControl, TheNoteCoversNoGenotypeInAWideLowWindow)
{
    // The window as Window > Tile leaves a population window on a 1280 x 1024 screen: the
    // width of the screen and a third of its height, where two rows of tall icons reach
    // down past where the note lies in a window of the first size.
    QMPopulationControlComponent& p = panel();
    juce::Label& note = p.getBreedingNote();
    settings.setBoolValue("show_help_buttons", true);
    display().postCommandMessage(QMPopulationDisplayComponent::kHelpButtonsChangedMessage);
    fill(50);
    for (int slot = 0; slot < 50; ++slot)
        display().setFitnessAt(slot, 0.5);
    first->window->setBounds(0, 683, 1280, 340);
    pump(50);
    breedOnce();
    ASSERT_TRUE(note.isShowing());
    EXPECT_EQ(note.getText(),
              "No new child: the population is already at its size.\nRaise the population size, or rate fewer members.");
    const juce::Rectangle<int> onDisplay = display().getLocalArea(&p, note.getBounds());
    EXPECT_TRUE(display().getLocalBounds().contains(onDisplay)) << "the note is over the display";
    EXPECT_FALSE(onDisplay.intersects(display().getHelpTextArea())) << "the note lies over the help text";
    int covered = 0;
    for (int slot = 0; slot < QMPopulationDisplayComponent::kSlotCount; ++slot)
        if (display().getIconAt(slot) != nullptr && onDisplay.intersects(display().getIconAt(slot)->getBounds()))
            ++covered;
    EXPECT_EQ(covered, 0) << "the note " << onDisplay.toString() << " lies over " << covered << " genotypes";
    // Its text whole in it.
    const juce::Font font = note.getFont();
    const float needed = std::max(font.getStringWidthFloat("No new child: the population is already at its size."),
                                  font.getStringWidthFloat("Raise the population size, or rate fewer members."));
    EXPECT_GE(static_cast<float>(note.getWidth() - note.getBorderSize().getLeftAndRight()),
              needed * note.getMinimumHorizontalScale());
    waitForFades();
    pump(30);
    const juce::Image shot = snapshot(*first->window, "tiled");
    EXPECT_GT(notePixels(shot, *first->window, note), 100) << "the note's text is not drawn";
    EXPECT_EQ(dialogs.requests.size(), 0u);
}

} // namespace
