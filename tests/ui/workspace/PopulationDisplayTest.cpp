// The population display attached to real engines: its audition part, the grid layout, the
// keys (audition, rating and its undo step, hidden words, playback), selection and the
// rubber band, deleting, breeding start, stop and finish with the gathering glide, the
// birth lines and result labels, the coalesced notifications and the undo depth; and the
// mends: no breeding without an audition part, a refused start that changes nothing, no
// undo or redo during a cycle, a slot replacement that loses nothing when the new member
// cannot be added, and an animation timer that stops when nothing moves.
#include <chrono>
#include <cmath>
#include <thread>

#include "PopulationRig.h"
#include "ui/workspace/QMGenotypeIconComponent.h"

namespace {

using namespace velmora_workspace_test;
using velmora_ui_test::Keys;
using velmora_ui_test::Mouse;
using velmora_ui_test::pump;
using velmora_ui_test::snapshot;
using velmora_ui_test::waitUntil;

using PopulationDisplay = DisplayFixture;

const juce::KeyPress kUp(juce::KeyPress::upKey);
const juce::KeyPress kDown(juce::KeyPress::downKey);
const juce::KeyPress kLeft(juce::KeyPress::leftKey);
const juce::KeyPress kRight(juce::KeyPress::rightKey);
const juce::KeyPress kEscape(juce::KeyPress::escapeKey);
const juce::KeyPress kSpace(juce::KeyPress::spaceKey, juce::ModifierKeys(), ' ');
const juce::KeyPress kDelete(juce::KeyPress::deleteKey);

// ---------------------------------------------------------------------------------------
// Construction and the audition part

TEST_F(PopulationDisplay, AttachingAddsAnAuditionPartThatPlaysAtHalfVolumeOnEveryChannel)
{
    QMPopulationDisplayComponent& d = display();
    EXPECT_EQ(d.getName(), "Evolver");
    EXPECT_TRUE(d.isOpaque());
    EXPECT_TRUE(d.getWantsKeyboardFocus());
    EXPECT_EQ(d.getPlayButton().getName(), "PLAY");
    EXPECT_EQ(d.getPlayButton().getTooltip(), "Play/Stop Audition Audio");
    EXPECT_TRUE(d.getPlayButton().getToggleState());
    EXPECT_TRUE(d.getPlayButton().isVisible());
    EXPECT_FALSE(d.getUnfitLabel().isVisible());
    EXPECT_FALSE(d.getDuplicatesLabel().isVisible());
    EXPECT_EQ(d.getUnfitLabel().getText(), "Genotypes rejected as unfit ");
    EXPECT_EQ(d.getDuplicatesLabel().getText(), "Genotypes rejected as duplicates ");
    EXPECT_EQ(d.getUndoManager()->getMaxDepth(), 10);
    EXPECT_TRUE(d.hasCallbacksRegistered());
    // The look-and-feel was applied by the message posted at construction: the play and
    // stop icons, scaled for the button.
    ASSERT_TRUE(waitUntil([&] { return d.getPlayButton().getNormalImage().isValid(); }));
    EXPECT_EQ(d.getPlayButton().getNormalImage().getWidth(), 25);
    EXPECT_EQ(d.getPlayButton().getDownImage().getHeight(), 25);
    EXPECT_EQ(d.getPlayButton().getBounds(), juce::Rectangle<int>(kWidth - 28, kHeight - 28, 25, 25));

    const uint64_t part = d.getAuditionPartId();
    ASSERT_NE(part, 0u);
    QMPatchAnalysisContext* analysis = rig.evolution->getAnalysisContext(rig.population);
    ASSERT_NE(analysis, nullptr);
    EXPECT_NE(static_cast<int64_t>(part), analysis->analysisPartId) << "analysis has a part of its own";
    // Control values and the continuous voice take effect once the engine renders.
    AudioThread audio(rig.render);
    uint16_t volume = 0;
    ASSERT_EQ(rig.render.getPartVolumeControl(static_cast<int64_t>(part), &volume), kStatusDone);
    double level = 0.0;
    EXPECT_TRUE(waitUntil([&] {
        return rig.render.getControlValue(volume, &level) == kStatusDone && std::fabs(level - 0.5) < 1e-9;
    })) << "level " << level;
    for (int32_t channel : {0, 7, 15}) {
        for (int32_t key : {0, 64, 127}) {
            bool mapped = false;
            ASSERT_EQ(rig.render.isPartMappedToKey(static_cast<int64_t>(part), channel, key, &mapped), kStatusDone);
            EXPECT_TRUE(mapped) << "channel " << channel << " key " << key;
        }
    }
    ASSERT_TRUE(waitUntil([&] {
        int32_t voices = 0;
        rig.render.getPartVoiceCount(static_cast<int64_t>(part), &voices);
        return voices == 1;
    }));
    EXPECT_EQ(rig.part(part)->getPlayMode(), QMPatchRenderer::kPlayModeContinuous);
}

TEST_F(PopulationDisplay, WithoutAnAuditionPartNothingIsRegisteredAndBreedingIsRefused)
{
    fill(4);
    rate(1, 0.7);
    // Another display on the same engines when the engine holds 16 parts already.
    int32_t parts = 0;
    ASSERT_EQ(rig.render.getPartCount(&parts), kStatusDone);
    std::vector<uint64_t> fillers;
    for (; parts < 16; ++parts) {
        uint64_t id = 0;
        ASSERT_EQ(rig.render.addPart(0, 0, false, &id), kStatusDone);
        fillers.push_back(id);
    }
    int64_t second = 0;
    ASSERT_EQ(rig.evolution->createPopulation(0, 0, &second), kStatusDone);
    ASSERT_EQ(rig.evolution->setPatchEvaluator(second, &GatedEvaluator::evaluate, &rig.evaluator), kStatusDone);
    QMPopulationDisplayComponent lonely(&settings);
    lonely.setSize(300, 200);
    dialogs.thenButton(0);
    lonely.attachPopulation(&rig.render, rig.evolution.get(), second);
    ASSERT_EQ(dialogs.requests.size(), 1u);
    EXPECT_EQ(dialogs.requests[0].title, "Add Renderer Failed");
    EXPECT_EQ(dialogs.requests[0].text, "The maximum number of renderers have already been allocated");
    EXPECT_EQ(dialogs.requests[0].icon, QMDialogs::Icon::warning);
    EXPECT_EQ(lonely.getAuditionPartId(), 0u);
    EXPECT_FALSE(lonely.hasCallbacksRegistered());

    // Its population changes: the display hears nothing.
    ASSERT_EQ(rig.evolution->setPopulationSize(second, 3), kStatusDone);
    ASSERT_EQ(rig.evolution->startRandomRefill(second), kStatusDone);
    ASSERT_TRUE(waitUntil([&] {
        int32_t n = 0;
        rig.evolution->getMemberCount(second, &n);
        return n == 3 && rig.evolution->setRandomSeed(second, 1) == kStatusDone;
    }));
    pump(50);
    EXPECT_EQ(lonely.getIconCount(), 0);
    EXPECT_EQ(lonely.getPendingMessageCount(), 0);

    // Breeding is refused with the alert, and no cycle starts on its population.
    int64_t member = 0;
    ASSERT_EQ(rig.evolution->getGenotypeIdAt(second, 0, &member), kStatusDone);
    ASSERT_EQ(rig.evolution->rateGenotype(second, member, 0.8), kStatusDone);
    dialogs.thenButton(0);
    EXPECT_FALSE(lonely.startBreeding());
    ASSERT_EQ(dialogs.requests.size(), 2u);
    EXPECT_EQ(dialogs.requests[1].title, "Add Renderer Failed");
    EXPECT_FALSE(lonely.isBreeding());
    EXPECT_EQ(rig.evolution->setRandomSeed(second, 2), kStatusDone) << "no cycle runs";
    // Keys that would act on the audition part act on nothing.
    lonely.keyPressed(kSpace);
    lonely.keyPressed(kEscape);
    for (uint64_t id : fillers)
        rig.render.removePart(static_cast<int64_t>(id));
}

// ---------------------------------------------------------------------------------------
// Layout

TEST_F(PopulationDisplay, TheGridShrinksItsCellsUntilTheOccupiedSlotsFit)
{
    fill(4);
    QMPopulationDisplayComponent& d = display();
    struct Row {
        const char* name;
        int icons;
        int width;
        int height;
        int columnWidth;
        int rowHeight;
        std::vector<int> xs; // the cells' left edges, all in the first row (y = 10)
        int cellWidth;
        int cellHeight;
    };
    // Worked out by hand from the layout rules: 400 x 400 gives rows of 380 and columns of
    // 126 (cells 107 x 304); three cells fit one row; a fourth wraps below the display
    // until 32 passes have taken the column to 94 (four fit: 292 + 94 < 390), the rows then
    // 284 high (cells 79 x 227).
    const Row rows[] = {
        {"one", 1, 400, 400, 126, 380, {10}, 107, 304},
        {"three", 3, 400, 400, 126, 380, {10, 136, 262}, 107, 304},
        {"four", 4, 400, 400, 94, 284, {10, 104, 198, 292}, 79, 227},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        for (int slot = row.icons; slot < 4; ++slot)
            d.removeGenotypeAt(slot);
        panel->setSize(row.width, row.height);
        d.setBounds(0, 0, row.width, row.height);
        d.resized();
        EXPECT_EQ(d.getColumnWidth(), row.columnWidth);
        EXPECT_EQ(d.getRowHeight(), row.rowHeight);
        for (int slot = 0; slot < row.icons; ++slot) {
            const juce::Rectangle<int> cell(row.xs[static_cast<size_t>(slot)], 10, row.cellWidth, row.cellHeight);
            EXPECT_EQ(d.getSlotRectangle(slot), cell) << "slot " << slot;
            EXPECT_EQ(d.getIconAt(slot)->getBounds(), cell) << "slot " << slot;
        }
        fill(4);
    }
}

TEST_F(PopulationDisplay, AFullGridFillsTheDisplayInReadingOrderWithoutOverlaps)
{
    fill(150);
    QMPopulationDisplayComponent& d = display();
    for (const auto& size : {std::make_pair(600, 400), std::make_pair(900, 300), std::make_pair(300, 700)}) {
        panel->setSize(size.first, size.second);
        pump(10);
        SCOPED_TRACE(juce::String(size.first) + "x" + juce::String(size.second));
        for (int slot = 0; slot < 150; ++slot) {
            const juce::Rectangle<int> cell = d.getSlotRectangle(slot);
            ASSERT_FALSE(cell.isEmpty()) << slot;
            EXPECT_TRUE(d.getLocalBounds().contains(cell)) << slot << " " << cell.toString();
            EXPECT_EQ(d.getIconAt(slot)->getBounds(), cell);
            if (slot > 0) {
                const juce::Rectangle<int> before = d.getSlotRectangle(slot - 1);
                EXPECT_FALSE(cell.intersects(before)) << slot;
                // Reading order: to the right in the same row, or lower down at the left.
                EXPECT_TRUE((cell.getY() == before.getY() && cell.getX() > before.getX())
                            || (cell.getY() > before.getY() && cell.getX() == 10))
                    << slot;
            }
        }
    }
    snapshot(*panel, "150 icons");
}

// ---------------------------------------------------------------------------------------
// Keys: audition and rating

TEST_F(PopulationDisplay, LeftAndRightAuditionTheNearestOccupiedSlot)
{
    fill(5);
    QMPopulationDisplayComponent& d = display();
    d.removeGenotypeAt(1);
    pump(20);
    const uint64_t part = d.getAuditionPartId();

    press(kRight);
    EXPECT_EQ(d.getAuditionIndex(), 0) << "without an audition the index starts at 0";
    EXPECT_EQ(d.getAuditionedIcon(), d.getIconAt(0));
    ASSERT_TRUE(waitUntil([&] { return rig.patchLoaded(part); })) << "the translated patch plays on the part";
    press(kRight);
    EXPECT_EQ(d.getAuditionIndex(), 2) << "the empty slot is skipped";
    press(kRight);
    press(kRight);
    EXPECT_EQ(d.getAuditionIndex(), 4);
    press(kRight);
    EXPECT_EQ(d.getAuditionIndex(), 4) << "nothing after the last";
    press(kLeft);
    press(kLeft);
    EXPECT_EQ(d.getAuditionIndex(), 2);
    press(kLeft);
    EXPECT_EQ(d.getAuditionIndex(), 0);
    press(kLeft);
    EXPECT_EQ(d.getAuditionIndex(), 0);
    EXPECT_EQ(d.getAuditionedIcon(), d.getIconAt(0));

    // The audition highlight glows around the icon.
    const juce::Image shot = snapshot(*panel, "auditioned");
    const juce::Rectangle<int> icon = d.getIconAt(0)->getBounds();
    const juce::Colour glow = shot.getPixelAt(icon.getRight() + 5, icon.getCentreY());
    EXPECT_GT(glow.getGreen(), 200);
    EXPECT_LT(glow.getRed(), 60);

    // Escape stops it: the part is silenced, nothing is auditioned.
    press(kEscape);
    EXPECT_EQ(d.getAuditionedIcon(), nullptr);
    EXPECT_EQ(d.getAuditionIndex(), -1);
    ASSERT_TRUE(waitUntil([&] { return !rig.patchLoaded(part); }));
}

TEST_F(PopulationDisplay, UpAndDownRateByATenthWithinZeroAndOneAsOneUndoStepPerIcon)
{
    fill(3);
    QMPopulationDisplayComponent& d = display();
    const int64_t first = d.getIconAt(0)->getGenotypeId();
    const int64_t second = d.getIconAt(1)->getGenotypeId();
    QMTransactionManager& history = *d.getUndoManager();

    press(kUp);
    EXPECT_EQ(rig.fitnessOf(first), 0.0) << "no audition: no rating";
    press(kRight);
    pressTimes(kUp, 11);
    EXPECT_EQ(rig.fitnessOf(first), 1.0) << "eleven tenths clamp to 1";
    EXPECT_EQ(d.getIconAt(0)->getFitness(), 1.0);
    pressTimes(kDown, 3);
    const double afterDown = 1.0 - 3 * static_cast<double>(0.1f);
    EXPECT_NEAR(rig.fitnessOf(first), afterDown, 1e-12);
    EXPECT_TRUE(d.hasPendingFitnessMemo());
    EXPECT_EQ(history.getUndoCount(), 1) << "one open step for the whole run";

    press(kRight); // moves on: the step is closed
    EXPECT_FALSE(d.hasPendingFitnessMemo());
    d.setFitnessAt(1, 0.05);
    press(kDown);
    EXPECT_EQ(rig.fitnessOf(second), 0.0) << "0.05 down a tenth stops at 0";
    press(kEscape);
    EXPECT_EQ(history.getUndoCount(), 2);
    EXPECT_EQ(history.getNestingCount(), 0);

    press(ctrl('z'));
    EXPECT_NEAR(rig.fitnessOf(second), 0.05, 1e-12) << "back to before its first press";
    press(ctrl('z'));
    EXPECT_EQ(rig.fitnessOf(first), 0.0);
    EXPECT_EQ(d.getIconAt(0)->getFitness(), 0.0);
    press(ctrl('r'));
    EXPECT_NEAR(rig.fitnessOf(first), afterDown, 1e-12) << "redo sets the last value";
    EXPECT_GE(panel->historyMessages, 1);
}

TEST_F(PopulationDisplay, TheHistoryKeepsTheLastTenSteps)
{
    fill(12);
    QMPopulationDisplayComponent& d = display();
    press(kRight);
    for (int slot = 0; slot < 12; ++slot) {
        press(kUp);
        press(kRight);
    }
    press(kEscape); // the last icon's step is closed when its audition stops
    EXPECT_EQ(d.getUndoManager()->getUndoCount(), 10);
    for (int i = 0; i < 12; ++i)
        press(ctrl('z'));
    // The ten newest are taken back; the two oldest stay.
    for (int slot = 0; slot < 12; ++slot) {
        const double expected = slot < 2 ? static_cast<double>(0.1f) : 0.0;
        EXPECT_NEAR(d.getFitnessAt(slot), expected, 1e-12) << slot;
    }
}

TEST_F(PopulationDisplay, HiddenWordsAndTheTypedText)
{
    fill(2);
    QMPopulationDisplayComponent& d = display();
    ASSERT_STREQ(QMPopulationDisplayComponent::kRandomRefillWord, "freshpool");

    type("ab");
    EXPECT_EQ(d.getTypedText(), "ab");
    type(".");
    EXPECT_EQ(d.getTypedText(), "") << "a full stop empties it";
    type("qwertyuiop");
    EXPECT_EQ(d.getTypedText(), "qwertyuiop");
    type("x");
    EXPECT_EQ(d.getTypedText(), "") << "eleven characters empty it";

    // The yield words reach the analysis of the next cycle.
    type("hurry");
    EXPECT_EQ(d.getTypedText(), "");
    ASSERT_EQ(rig.evolution->startRandomRefill(rig.population), kStatusDone);
    ASSERT_TRUE(rig.waitForCycleEnd());
    EXPECT_EQ(rig.evaluator.lastYieldLevel.load(), 0);
    type("relax");
    ASSERT_EQ(rig.evolution->startRandomRefill(rig.population), kStatusDone);
    ASSERT_TRUE(rig.waitForCycleEnd());
    EXPECT_EQ(rig.evaluator.lastYieldLevel.load(), 10);
    ASSERT_TRUE(waitUntil([&] { return d.getIconCount() == 2; }));

    // The refill word: the next breeding start refills instead of breeding.
    EXPECT_FALSE(d.isRandomRefillSet());
    type("freshpool");
    EXPECT_TRUE(d.isRandomRefillSet());
    EXPECT_EQ(d.getTypedText(), "");
    std::vector<Bytes> before;
    for (int64_t id : rig.memberIds())
        before.push_back(rig.genotypeBytes(id));
    rate(0, 0.5);
    ASSERT_TRUE(d.startBreeding());
    ASSERT_TRUE(waitUntil([&] { return !d.isBreeding(); }));
    ASSERT_EQ(rig.memberCount(), 2);
    for (int64_t id : rig.memberIds())
        EXPECT_EQ(std::count(before.begin(), before.end(), rig.genotypeBytes(id)), 0) << "every member is new";
    EXPECT_TRUE(d.isRandomRefillSet()) << "the flag stays set";
}

TEST_F(PopulationDisplay, SpaceAndThePlayButtonStopAndStartTheAuditionPart)
{
    fill(2);
    QMPopulationDisplayComponent& d = display();
    const auto part = static_cast<int64_t>(d.getAuditionPartId());
    AudioThread audio(rig.render);
    const auto voices = [&] {
        int32_t n = -1;
        rig.render.getPartVoiceCount(part, &n);
        return n;
    };
    ASSERT_TRUE(waitUntil([&] { return voices() == 1; }));
    press(kRight);

    press(kSpace);
    EXPECT_TRUE(d.isPlaybackStopped());
    EXPECT_FALSE(d.getPlayButton().getToggleState());
    ASSERT_TRUE(waitUntil([&] { return voices() == 0; }));
    // The stopped audition shows a thin green outline instead of the glow.
    const juce::Image shot = snapshot(*panel, "stopped");
    const juce::Rectangle<int> icon = d.getIconAt(0)->getBounds().expanded(5);
    EXPECT_TRUE(velmora_ui_test::pixelNear(shot, icon.getX(), icon.getCentreY(), juce::Colour(0xFF00FF00)));
    EXPECT_FALSE(velmora_ui_test::pixelNear(shot, icon.getX() - 3, icon.getCentreY(), juce::Colour(0xFF00FF00), 60));

    press(kSpace);
    EXPECT_FALSE(d.isPlaybackStopped());
    EXPECT_TRUE(d.getPlayButton().getToggleState());
    ASSERT_TRUE(waitUntil([&] { return voices() == 1; }));

    QMImageButton& button = d.getPlayButton();
    juce::Desktop::setMousePosition(button.localPointToGlobal(button.getLocalBounds().getCentre()));
    pump(5);
    Mouse::click(button, button.getLocalBounds().getCentre());
    EXPECT_TRUE(d.isPlaybackStopped());
    EXPECT_FALSE(button.getToggleState());
    ASSERT_TRUE(waitUntil([&] { return voices() == 0; }));
    Mouse::click(button, button.getLocalBounds().getCentre());
    EXPECT_FALSE(d.isPlaybackStopped());
    EXPECT_TRUE(button.getToggleState());
    ASSERT_TRUE(waitUntil([&] { return voices() == 1; }));
}

// The C key resets the render engine; the part plays on afterwards. Space twice between
// two blocks of the audio thread (a quick double press, or a thread late under load)
// stops and plays again: the second press undoes the first although the voice count
// does not show the stop yet.
TEST_F(PopulationDisplay, TheCKeyResetsTheRenderEngineWhileItPlays)
{
    fill(2);
    QMPopulationDisplayComponent& d = display();
    const auto part = static_cast<int64_t>(d.getAuditionPartId());
    const auto voices = [&] {
        int32_t n = -1;
        rig.render.getPartVoiceCount(part, &n);
        return n;
    };
    auto audio = std::make_unique<AudioThread>(rig.render);
    press(kRight);
    ASSERT_TRUE(waitUntil([&] { return rig.patchLoaded(d.getAuditionPartId()); }));
    for (int i = 0; i < 5; ++i) {
        press(juce::KeyPress('c', juce::ModifierKeys(), 'c'));
        ASSERT_TRUE(audio->waitForBlocks(2));
    }
    ASSERT_TRUE(waitUntil([&] { return voices() == 1; }));

    audio.reset();
    press(kSpace);
    EXPECT_TRUE(d.isPlaybackStopped());
    press(kSpace);
    EXPECT_FALSE(d.isPlaybackStopped());
    EXPECT_TRUE(d.getPlayButton().getToggleState());
    audio = std::make_unique<AudioThread>(rig.render);
    ASSERT_TRUE(audio->waitForBlocks(2));
    ASSERT_TRUE(waitUntil([&] { return voices() == 1; }));
    EXPECT_TRUE(rig.patchLoaded(d.getAuditionPartId()));

    // Once the blocks have applied both, the voice count decides again.
    press(kSpace);
    ASSERT_TRUE(waitUntil([&] { return voices() == 0; }));
    EXPECT_FALSE(d.getPlayButton().getToggleState());
    press(kSpace);
    ASSERT_TRUE(waitUntil([&] { return voices() == 1; }));
    EXPECT_TRUE(d.getPlayButton().getToggleState());
}

// A stop fades the audition part out over its release: through the fade the part is
// stopped, though still heard. The button shows so at once and keeps showing it when it
// next looks at the part, and Space pressed during the fade plays the part again. The
// engine is rendered block by block here, so the fade is caught half way.
TEST_F(PopulationDisplay, AStopStillFadingOutShowsStoppedAndSpacePlaysAgain)
{
    fill(2);
    QMPopulationDisplayComponent& d = display();
    const auto part = static_cast<int64_t>(d.getAuditionPartId());
    const auto voices = [&] {
        int32_t n = -1;
        rig.render.getPartVoiceCount(part, &n);
        return n;
    };
    std::vector<float> output(256 * 2);
    const auto renderBlock = [&] {
        int32_t frames = 0;
        rig.render.render(output.data(), 0, 256, &frames);
    };
    press(kRight);
    ASSERT_TRUE(waitUntil([&] {
        renderBlock();
        return rig.patchLoaded(d.getAuditionPartId()) && voices() == 1;
    }));

    press(kSpace);
    renderBlock();
    ASSERT_EQ(voices(), 1) << "the stop fades the voice out over its release";
    d.followAuditionPlayback();
    EXPECT_TRUE(d.isPlaybackStopped());
    EXPECT_FALSE(d.getPlayButton().getToggleState()) << "shown playing while the stop fades out";
    // The stopped audition's thin outline, not the glow.
    const juce::Image shot = snapshot(*panel, "fading");
    const juce::Rectangle<int> icon = d.getIconAt(0)->getBounds().expanded(5);
    EXPECT_TRUE(velmora_ui_test::pixelNear(shot, icon.getX(), icon.getCentreY(), juce::Colour(0xFF00FF00)));
    EXPECT_FALSE(velmora_ui_test::pixelNear(shot, icon.getX() - 3, icon.getCentreY(), juce::Colour(0xFF00FF00), 60));

    press(kSpace);
    EXPECT_FALSE(d.isPlaybackStopped());
    EXPECT_TRUE(d.getPlayButton().getToggleState());
    renderBlock();
    int32_t playing = -1;
    ASSERT_EQ(rig.render.getPartPlayingVoiceCount(part, &playing), kStatusDone);
    EXPECT_EQ(playing, 1) << "space during the fade did not play the part again";
    for (int i = 0; i < 40; ++i)
        renderBlock();
    EXPECT_EQ(voices(), 1) << "the voice taken back plays on";
    d.followAuditionPlayback();
    EXPECT_TRUE(d.getPlayButton().getToggleState());
    EXPECT_FALSE(d.isPlaybackStopped());
}

// ---------------------------------------------------------------------------------------
// Selection, rubber band and deleting

TEST_F(PopulationDisplay, ClicksAndTheRubberBandSelect)
{
    fill(6);
    QMPopulationDisplayComponent& d = display();
    const auto centre = [&](int slot) { return d.getIconAt(slot)->getBounds().getCentre(); };

    Mouse::click(*d.getIconAt(1), d.getIconAt(1)->getLocalBounds().getCentre());
    EXPECT_TRUE(d.getIconAt(1)->isSelected());
    Mouse::click(*d.getIconAt(3), d.getIconAt(3)->getLocalBounds().getCentre());
    EXPECT_FALSE(d.getIconAt(1)->isSelected()) << "a plain click selects only the icon";
    EXPECT_TRUE(d.getIconAt(3)->isSelected());
    Mouse::click(*d.getIconAt(1), d.getIconAt(1)->getLocalBounds().getCentre(),
                 juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::shiftModifier));
    EXPECT_TRUE(d.getIconAt(1)->isSelected());
    EXPECT_TRUE(d.getIconAt(3)->isSelected()) << "shift adds";
    Mouse::click(*d.getIconAt(3), d.getIconAt(3)->getLocalBounds().getCentre(),
                 juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::shiftModifier));
    EXPECT_FALSE(d.getIconAt(3)->isSelected()) << "shift toggles";
    EXPECT_FALSE(d.isDragArmed()) << "a release disarms the drag";

    // A band from below the first row's icons up across slots 0..2: they are selected, the
    // others (slot 1 among them, outside the band first) follow the band.
    const juce::Point<int> from(d.getIconAt(0)->getX() - 3, d.getIconAt(0)->getBottom() + 3);
    const juce::Point<int> to(centre(2).x, centre(2).y);
    Mouse::move(d, from);
    Mouse::down(d, from);
    EXPECT_TRUE(d.isRubberBandActive());
    EXPECT_FALSE(d.getIconAt(1)->isSelected()) << "a press without shift deselects everything";
    for (int i = 1; i <= 6; ++i)
        Mouse::drag(d, from + (to - from) * i / 6);
    for (int slot = 0; slot < 6; ++slot)
        EXPECT_EQ(d.getIconAt(slot)->isSelected(), slot <= 2) << slot;
    const juce::Image band = snapshot(*panel, "rubber band");
    // The band's outline in the selection colour, the selected icons outlined in orange.
    const juce::Colour selection = lookAndFeel.findColour(userSelectionColourId);
    EXPECT_TRUE(velmora_ui_test::pixelNear(band, from.x, (from.y + to.y) / 2, selection, 3));
    const juce::Rectangle<int> selected = d.getIconAt(0)->getBounds();
    EXPECT_TRUE(velmora_ui_test::pixelNear(band, selected.getX() + 1, selected.getY() + 1, juce::Colour(0xFFFF8C00)));
    Mouse::up(d, to);
    EXPECT_FALSE(d.isRubberBandActive());
    EXPECT_TRUE(d.hasSelection());

    // Back over slot 0 only: slots 1 and 2 leave the band and are deselected.
    const juce::Point<int> back(centre(0).x, centre(0).y);
    Mouse::move(d, from);
    Mouse::down(d, from);
    Mouse::drag(d, to);
    Mouse::drag(d, back);
    Mouse::up(d, back);
    for (int slot = 0; slot < 6; ++slot)
        EXPECT_EQ(d.getIconAt(slot)->isSelected(), slot == 0) << slot;
}

TEST_F(PopulationDisplay, DeletingTheSelectionIsOneStepThatUndoRestoresSlotForSlot)
{
    fill(5);
    QMPopulationDisplayComponent& d = display();
    rate(1, 0.4);
    d.setMarkerAt(3, true);
    const std::vector<int64_t> ids = slotIds();
    const Bytes second = rig.genotypeBytes(ids[1]);
    const Bytes fourth = rig.genotypeBytes(ids[3]);
    d.getIconAt(1)->setSelected(true);
    d.getIconAt(3)->setSelected(true);

    press(kDelete);
    EXPECT_EQ(d.getIconAt(1), nullptr);
    EXPECT_EQ(d.getIconAt(3), nullptr);
    EXPECT_EQ(rig.memberCount(), 3);
    EXPECT_EQ(d.getUndoManager()->getUndoCount(), 1);

    press(ctrl('z'));
    ASSERT_NE(d.getIconAt(1), nullptr);
    ASSERT_NE(d.getIconAt(3), nullptr);
    EXPECT_EQ(rig.genotypeBytes(d.getIconAt(1)->getGenotypeId()), second);
    EXPECT_EQ(rig.genotypeBytes(d.getIconAt(3)->getGenotypeId()), fourth);
    EXPECT_NEAR(d.getFitnessAt(1), 0.4, 1e-12);
    EXPECT_TRUE(d.getIconAt(3)->getMarker());
    EXPECT_FALSE(d.getIconAt(1)->getMarker());
    EXPECT_EQ(rig.memberCount(), 5);
    press(ctrl('r'));
    EXPECT_EQ(d.getIconAt(1), nullptr);
    EXPECT_EQ(rig.memberCount(), 3);
}

// ---------------------------------------------------------------------------------------
// Slot replacement

TEST_F(PopulationDisplay, AReplacementThatCannotBeAddedKeepsTheOldMember)
{
    fill(3);
    QMPopulationDisplayComponent& d = display();
    rate(2, 0.6);
    const int64_t old = d.getIconAt(2)->getGenotypeId();
    const Bytes oldBytes = rig.genotypeBytes(old);

    // Bytes that are no genotype: the population refuses them.
    const char junk[] = "not a genotype tree at all";
    dialogs.thenButton(0);
    d.replaceGenotypeAt(2, juce::MemoryBlock(junk, sizeof junk));
    ASSERT_EQ(dialogs.requests.size(), 1u);
    EXPECT_EQ(dialogs.requests[0].title, "Velmora");
    EXPECT_EQ(dialogs.requests[0].text, "Operation failed.  Out of resources?");
    ASSERT_NE(d.getIconAt(2), nullptr);
    EXPECT_EQ(d.getIconAt(2)->getGenotypeId(), old);
    EXPECT_EQ(rig.memberCount(), 3);
    EXPECT_EQ(rig.genotypeBytes(old), oldBytes);
    EXPECT_NEAR(rig.fitnessOf(old), 0.6, 1e-12);

    // Good bytes replace it: a new member with those genes in the same slot.
    const Bytes firstBytes = rig.genotypeBytes(d.getIconAt(0)->getGenotypeId());
    d.replaceGenotypeAt(2, juce::MemoryBlock(firstBytes.data(), firstBytes.size()));
    ASSERT_NE(d.getIconAt(2), nullptr);
    EXPECT_NE(d.getIconAt(2)->getGenotypeId(), old);
    EXPECT_EQ(rig.genotypeBytes(d.getIconAt(2)->getGenotypeId()), firstBytes);
    EXPECT_EQ(rig.memberCount(), 3);
    double gone = 0.0;
    EXPECT_EQ(rig.evolution->getFitness(rig.population, old, &gone), kStatusFailed) << "the old member left";
}

// ---------------------------------------------------------------------------------------
// Breeding

TEST_F(PopulationDisplay, ABreedingStartWithoutARatedMemberIsRefused)
{
    fill(4);
    QMPopulationDisplayComponent& d = display();
    const std::vector<int64_t> before = slotIds();
    dialogs.thenButton(0);
    EXPECT_FALSE(d.startBreeding());
    ASSERT_EQ(dialogs.requests.size(), 1u);
    EXPECT_EQ(dialogs.requests[0].title, "Breeding Error");
    EXPECT_EQ(dialogs.requests[0].text, "Could not start breeding.  No fit members?");
    EXPECT_FALSE(d.isBreeding());
    EXPECT_EQ(slotIds(), before);
    EXPECT_EQ(d.getUndoManager()->getUndoCount(), 0);
    EXPECT_FALSE(d.getUnfitLabel().isVisible());
    EXPECT_FALSE(rig.cycleRuns());
}

TEST_F(PopulationDisplay, BreedingGathersTheFitIconsCountsAndEndsAsOneUndoStep)
{
    fill(8);
    QMPopulationDisplayComponent& d = display();
    ASSERT_EQ(rig.evolution->setPopulationSize(rig.population, 12), kStatusDone);
    rate(2, 0.9);
    rate(5, 0.5);
    const int64_t fitA = d.getIconAt(2)->getGenotypeId();
    const int64_t fitB = d.getIconAt(5)->getGenotypeId();
    const juce::Rectangle<int> front0 = d.getSlotRectangle(0);
    const juce::Rectangle<int> front1 = d.getSlotRectangle(1);
    const Bytes before = rig.populationBytes();
    const uint64_t part = d.getAuditionPartId();
    press(kRight);

    rig.evaluator.holdAfter(2);
    ASSERT_TRUE(d.startBreeding());
    EXPECT_TRUE(d.isBreeding());
    EXPECT_FALSE(d.getPlayButton().isVisible());
    EXPECT_EQ(d.getAuditionedIcon(), nullptr);
    EXPECT_FALSE(rig.crossFadeOnSwitch(part)) << "auditions switch at once while breeding";
    EXPECT_TRUE(d.getUnfitLabel().isVisible());
    EXPECT_TRUE(d.isAnimationRunning());
    EXPECT_EQ(d.getAnimationSteps(), 150);
    // The fit icons are marked and move to the front slots, in slot order.
    EXPECT_EQ(d.getIconAt(0)->getGenotypeId(), fitA);
    EXPECT_EQ(d.getIconAt(1)->getGenotypeId(), fitB);
    EXPECT_TRUE(d.getIconAt(0)->getMarker());
    EXPECT_TRUE(d.getIconAt(0)->isMoving());
    EXPECT_EQ(d.getIconAt(0)->getTargetBounds(), front0);
    EXPECT_EQ(d.getIconAt(1)->getTargetBounds(), front1);

    // Held at the gate: two children were born, the labels count, keys are refused.
    ASSERT_TRUE(waitUntil([&] { return rig.evaluator.waiting.load() == 1; }));
    ASSERT_TRUE(waitUntil([&] { return d.getIconCount() == 4 && d.getPendingMessageCount() == 0; }));
    EXPECT_EQ(d.getUnfitLabel().getText(), "Genotypes rejected as unfit: 0");
    EXPECT_EQ(d.getDuplicatesLabel().getText(), "Genotypes rejected as duplicates: 0");
    press(kRight);
    EXPECT_EQ(d.getAuditionedIcon(), nullptr) << "no audition during a cycle";
    EXPECT_FALSE(rig.patchLoaded(part)) << "the analysis never plays on the audition part";

    // The glide ends on the front cells, and the timer stops then.
    ASSERT_TRUE(waitUntil([&] { return !d.isAnimationRunning(); }));
    EXPECT_EQ(d.getIconAt(0)->getBounds(), front0);
    EXPECT_EQ(d.getIconAt(1)->getBounds(), front1);

    rig.evaluator.open();
    ASSERT_TRUE(waitUntil([&] { return panel->finishedCycles == 2 && !d.isBreeding(); }));
    EXPECT_EQ(d.getIconCount(), 12);
    EXPECT_EQ(rig.memberCount(), 12);
    EXPECT_FALSE(d.getUnfitLabel().isVisible());
    EXPECT_TRUE(d.getPlayButton().isVisible());
    EXPECT_TRUE(d.getPlayButton().getToggleState());
    EXPECT_TRUE(rig.crossFadeOnSwitch(part));
    for (int slot = 0; slot < 12; ++slot)
        EXPECT_EQ(d.getIconAt(slot)->getFitness(), 0.0) << "offspring and parents are unrated";
    const Bytes after = rig.populationBytes();
    EXPECT_NE(after, before);
    EXPECT_EQ(d.getUndoManager()->getUndoCount(), 1);
    EXPECT_EQ(d.getUndoManager()->getNestingCount(), 0);
    snapshot(*panel, "after breeding");

    // One step back to the population before breeding, and forward again.
    press(ctrl('z'));
    EXPECT_EQ(rig.populationBytes(), before);
    EXPECT_EQ(d.getIconCount(), 8);
    press(ctrl('r'));
    EXPECT_EQ(rig.populationBytes(), after);
    EXPECT_EQ(d.getIconCount(), 12);
}

TEST_F(PopulationDisplay, EscapeStopsACycleAndItsEndIsHandled)
{
    fill(6);
    QMPopulationDisplayComponent& d = display();
    ASSERT_EQ(rig.evolution->setPopulationSize(rig.population, 40), kStatusDone);
    rate(0, 0.8);
    rig.evaluator.holdAfter(3);
    ASSERT_TRUE(d.startBreeding());
    ASSERT_TRUE(waitUntil([&] { return rig.evaluator.waiting.load() == 1; }));
    press(kEscape);
    rig.evaluator.open();
    ASSERT_TRUE(waitUntil([&] { return !d.isBreeding(); }));
    EXPECT_LT(rig.memberCount(), 40) << "stopped before the target";
    EXPECT_EQ(d.getIconCount(), rig.memberCount());
    EXPECT_EQ(d.getUndoManager()->getUndoCount(), 1);
}

// Mend: a start the engine refuses after the fitness check leaves no step, keeps the redo
// steps, puts the icons back and switches the cross-fade on again.
TEST_F(PopulationDisplay, ARefusedBreedingStartChangesNothing)
{
    fill(6);
    QMPopulationDisplayComponent& d = display();
    const uint64_t part = d.getAuditionPartId();
    // A redo step to keep.
    press(kRight);
    press(kUp);
    press(kEscape);
    press(ctrl('z'));
    ASSERT_EQ(d.getUndoManager()->getRedoCount(), 1);
    rate(3, 0.7);
    rate(5, 0.7);

    // A cycle started on the engine directly, held: the display's own start is refused.
    rig.evaluator.holdAfter(0);
    ASSERT_EQ(rig.evolution->setBreeding(rig.population, true), kStatusDone);
    ASSERT_TRUE(waitUntil([&] { return rig.evaluator.waiting.load() == 1; }));
    ASSERT_TRUE(waitUntil([&] { return d.getPendingMessageCount() == 0; }));
    pump(20);
    const std::vector<int64_t> survivors = slotIds();
    std::vector<juce::Rectangle<int>> bounds;
    for (int slot = 0; slot < 6; ++slot)
        bounds.push_back(d.getIconAt(slot) != nullptr ? d.getIconAt(slot)->getBounds() : juce::Rectangle<int>());

    dialogs.thenButton(0);
    EXPECT_FALSE(d.startBreeding());
    ASSERT_EQ(dialogs.requests.size(), 1u);
    EXPECT_EQ(dialogs.requests[0].title, "Velmora");
    EXPECT_EQ(dialogs.requests[0].text, "Reproduction cycle failed.  No fit genotypes?");
    EXPECT_FALSE(d.isBreeding());
    EXPECT_EQ(slotIds(), survivors) << "every icon in its slot";
    for (int slot = 0; slot < 6; ++slot) {
        if (QMGenotypeIconComponent* icon = d.getIconAt(slot)) {
            EXPECT_FALSE(icon->getMarker()) << slot;
            EXPECT_FALSE(icon->isMoving()) << slot;
            EXPECT_EQ(icon->getBounds(), bounds[static_cast<size_t>(slot)]) << slot;
        }
    }
    EXPECT_EQ(d.getUndoManager()->getUndoCount(), 0);
    EXPECT_EQ(d.getUndoManager()->getRedoCount(), 1) << "the redo step is kept";
    EXPECT_EQ(d.getUndoManager()->getNestingCount(), 0);
    EXPECT_FALSE(d.getUnfitLabel().isVisible());
    EXPECT_FALSE(d.isAnimationRunning());
    EXPECT_TRUE(rig.crossFadeOnSwitch(part));

    rig.evaluator.open();
    ASSERT_TRUE(rig.waitForCycleEnd());
}

// Mend: Ctrl+Z and Ctrl+R during a cycle are refused; the population stays the cycle's.
TEST_F(PopulationDisplay, UndoAndRedoAreRefusedWhileBreeding)
{
    fill(6);
    QMPopulationDisplayComponent& d = display();
    ASSERT_EQ(rig.evolution->setPopulationSize(rig.population, 10), kStatusDone);
    // Something to undo and to redo.
    press(kRight);
    press(kUp);
    press(kRight);
    press(kUp);
    press(kEscape);
    press(ctrl('z'));
    ASSERT_EQ(d.getUndoManager()->getUndoCount(), 1);
    ASSERT_EQ(d.getUndoManager()->getRedoCount(), 1);

    rig.evaluator.holdAfter(1);
    ASSERT_TRUE(d.startBreeding());
    ASSERT_TRUE(waitUntil([&] { return rig.evaluator.waiting.load() == 1 && d.getIconCount() == 2; }));
    const Bytes during = rig.populationBytes();
    dialogs.thenButton(0).thenButton(0);
    press(ctrl('z'));
    press(ctrl('r'));
    ASSERT_EQ(dialogs.requests.size(), 2u);
    for (const QMDialogs::Request& request : dialogs.requests)
        EXPECT_EQ(request.text, "Edit operation disabled during breeding cycle");
    EXPECT_EQ(rig.populationBytes(), during);
    EXPECT_EQ(d.getUndoManager()->getNestingCount(), 1) << "the breeding step is still open";
    EXPECT_EQ(d.getIconCount(), 2);

    rig.evaluator.open();
    ASSERT_TRUE(waitUntil([&] { return !d.isBreeding(); }));
    EXPECT_EQ(rig.memberCount(), 10);
    EXPECT_EQ(d.getUndoManager()->getUndoCount(), 2);
    press(ctrl('z'));
    EXPECT_EQ(rig.memberCount(), 6) << "after the cycle undo works again";
}

// Mend: the end of a cycle is heard on the cycle's thread while that thread is still
// leaving, and the population refuses edits until it has left. An undo made as soon as the
// cycle shows as ended is done whole, not member by member as far as the refusals allow.
TEST_F(PopulationDisplay, AnUndoAsSoonAsACycleEndsIsDoneWhole)
{
    fill(6);
    QMPopulationDisplayComponent& d = display();
    ASSERT_EQ(rig.evolution->setPopulationSize(rig.population, 10), kStatusDone);
    rate(0, 0.9);
    // Heard after the display's own listener: the thread lingers there after the notice.
    const auto linger = [](void*, int64_t, uint64_t, uint64_t) {
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
    };
    ASSERT_EQ(rig.evolution->addGenerationFinishedListener(rig.population, linger, nullptr), kStatusDone);

    ASSERT_TRUE(d.startBreeding());
    ASSERT_TRUE(waitUntil([&] { return !d.isBreeding(); }));
    ASSERT_EQ(rig.memberCount(), 10);
    press(ctrl('z'));
    EXPECT_EQ(rig.memberCount(), 6);
    EXPECT_EQ(d.getIconCount(), 6);
    EXPECT_TRUE(dialogs.requests.empty()) << dialogs.requests.front().text;
    EXPECT_EQ(d.getUndoManager()->getRedoCount(), 1);
}

// Mend: the gathering timer stops when nothing is left to move, also when nothing moved.
TEST_F(PopulationDisplay, TheAnimationTimerStopsWhenNoIconMoves)
{
    fill(4);
    QMPopulationDisplayComponent& d = display();
    ASSERT_EQ(rig.evolution->setPopulationSize(rig.population, 6), kStatusDone);
    rate(0, 0.9); // already in front: nothing moves
    rig.evaluator.holdAfter(0);
    ASSERT_TRUE(d.startBreeding());
    EXPECT_FALSE(d.getIconAt(0)->isMoving());
    ASSERT_TRUE(waitUntil([&] { return !d.isAnimationRunning(); }));
    pump(50);
    EXPECT_FALSE(d.isAnimationRunning());
    rig.evaluator.open();
    ASSERT_TRUE(waitUntil([&] { return !d.isBreeding(); }));
    EXPECT_FALSE(d.isAnimationRunning());
}

TEST_F(PopulationDisplay, BirthLinesAreDrawnOnceFromTheBirthRecord)
{
    fill(6);
    QMPopulationDisplayComponent& d = display();
    ASSERT_EQ(rig.evolution->setPopulationSize(rig.population, 20), kStatusDone);
    rate(0, 0.9);
    rate(5, 0.9);
    rig.evaluator.holdAfter(0);
    ASSERT_TRUE(d.startBreeding());
    ASSERT_TRUE(waitUntil([&] { return rig.evaluator.waiting.load() == 1 && !d.isAnimationRunning(); }));
    ASSERT_TRUE(waitUntil([&] { return d.getIconCount() == 2 && d.getPendingMessageCount() == 0; }));
    pump(20);
    (void)snapshot(*panel, "no birth"); // paints, and so clears whatever was recorded
    // A birth as the breeding thread reports it: parents in slots 0 and 1, the child in
    // a slot of its own (a member the test adds for it is refused during the cycle, so a
    // parent stands in as the child: its disc is drawn green).
    const QMGenotypeIconComponent* a = d.getIconAt(0);
    const QMGenotypeIconComponent* b = d.getIconAt(1);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    QMPopulationDisplayComponent::onChildBorn(&d, rig.population, a->getGenotypeId(), b->getGenotypeId(),
                                              b->getGenotypeId());
    EXPECT_EQ(d.getPendingMessageCount(), 1);
    const std::array<int64_t, 3> record = d.getBirthRecord();
    EXPECT_EQ(record[0], a->getGenotypeId());
    EXPECT_EQ(record[1], b->getGenotypeId());
    EXPECT_EQ(record[2], b->getGenotypeId());

    // Painted before the message loop runs (the window's own paint would take the record).
    const juce::Image shot = snapshot(*panel, "birth");
    const juce::Point<int> ca(a->getX() + a->getWidth() / 2, a->getY() + a->getHeight() / 2);
    const juce::Point<int> cb(b->getX() + b->getWidth() / 2, b->getY() + b->getHeight() / 2);
    // The first parent's disc: yellow at alpha 200 over the icon's (yellow) stripes.
    const juce::Colour parent = shot.getPixelAt(ca.x, ca.y);
    EXPECT_GT(parent.getRed(), 150);
    EXPECT_GT(parent.getGreen(), 150);
    EXPECT_LT(parent.getBlue(), 60);
    // The child's disc over the second parent: green over the yellow.
    const juce::Colour child = shot.getPixelAt(cb.x, cb.y);
    EXPECT_GT(child.getGreen(), 150);
    EXPECT_LT(child.getRed(), 120);
    EXPECT_LT(child.getBlue(), 60);
    // The yellow line runs between the parents, under the green disc halfway along.
    const juce::Colour halfway = shot.getPixelAt((ca.x + cb.x) / 2, ca.y);
    EXPECT_GT(halfway.getGreen(), 150);
    EXPECT_EQ(d.getBirthRecord(), (std::array<int64_t, 3>{0, 0, 0})) << "painting cleared the record";
    ASSERT_TRUE(waitUntil([&] { return d.getPendingMessageCount() == 0; }));

    // Drawn once: the next paint shows the icons alone.
    const juce::Image again = snapshot(*panel, "birth drawn once");
    EXPECT_NE(again.getPixelAt(ca.x, ca.y), parent);
    EXPECT_NE(again.getPixelAt((ca.x + cb.x) / 2, ca.y), halfway);

    rig.evaluator.open();
    ASSERT_TRUE(waitUntil([&] { return !d.isBreeding(); }));
}

TEST_F(PopulationDisplay, NotificationsBeyondTenArePassedOver)
{
    fill(2);
    QMPopulationDisplayComponent& d = display();
    // From another thread, as the breeding thread calls: at most ten wait in the queue.
    std::thread breeder([&] {
        for (int i = 0; i < 40; ++i) {
            QMPopulationDisplayComponent::onPopulationChanged(&d, rig.population, 0, 0);
            QMPopulationDisplayComponent::onChildBorn(&d, rig.population, 0, 0, 0);
        }
    });
    breeder.join();
    EXPECT_EQ(d.getPendingMessageCount(), 10);
    ASSERT_TRUE(waitUntil([&] { return d.getPendingMessageCount() == 0; }));
    pump(20);
    EXPECT_EQ(d.getPendingMessageCount(), 0) << "every handled message counted itself out";
    // And the display takes notifications again.
    QMPopulationDisplayComponent::onPopulationChanged(&d, rig.population, 0, 0);
    EXPECT_EQ(d.getPendingMessageCount(), 1);
    ASSERT_TRUE(waitUntil([&] { return d.getPendingMessageCount() == 0; }));

    // A change whose notice finds the queue full still reaches the icons once the queue
    // has drained.
    for (int i = 0; i < 10; ++i)
        QMPopulationDisplayComponent::onChildBorn(&d, rig.population, 0, 0, 0);
    ASSERT_EQ(d.getPendingMessageCount(), 10);
    ASSERT_EQ(rig.evolution->removeGenotype(rig.population, d.getIconAt(1)->getGenotypeId()), kStatusDone);
    EXPECT_EQ(d.getPendingMessageCount(), 10) << "the change's notice was passed over";
    ASSERT_TRUE(waitUntil([&] { return d.getPendingMessageCount() == 0 && d.getIconCount() == 1; }));
}

// A removal and an addition that reach the display as one coalesced notification: an
// unseeded population hands the removed genotype's id to the next member (it comes out of
// the pool again), a seeded one gives a fresh id; either way the icons follow the members
// and their pictures, not the count of members.
TEST_F(PopulationDisplay, AMemberAddedUnderARemovedMembersIdGetsItsOwnIcon)
{
    fill(4);
    QMPopulationDisplayComponent& d = display();
    const int64_t removed = d.getIconAt(2)->getGenotypeId();
    const QMGenotypeIconComponent::Fingerprint oldPicture = d.getIconAt(2)->getFingerprint();
    // Another member's genes, added right after the removal, before the display hears of
    // either change (as a breeding cycle removes the unfit and adds children).
    const Bytes other = rig.genotypeBytes(d.getIconAt(0)->getGenotypeId());
    ASSERT_EQ(rig.evolution->removeGenotype(rig.population, removed), kStatusDone);
    int64_t added = 0;
    ASSERT_EQ(rig.evolution->addGenotypeFromBytes(rig.population, other.data(), static_cast<int32_t>(other.size()),
                                                  &added),
              kStatusDone);
    QMGenotypeIconComponent::Fingerprint newPicture{};
    ASSERT_EQ(rig.evolution->getGenotypeFingerprint(rig.population, added, newPicture.data()), kStatusDone);
    ASSERT_NE(newPicture, oldPicture);

    ASSERT_TRUE(waitUntil([&] { return d.getPendingMessageCount() == 0; }));
    pump(20);
    EXPECT_EQ(d.getIconCount(), 4);
    QMGenotypeIconComponent* icon = d.findIcon(added);
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(icon->getFingerprint(), newPicture);
    EXPECT_EQ(icon->getFingerprint(), d.getIconAt(0)->getFingerprint());
    if (added != removed) {
        EXPECT_EQ(d.findIcon(removed), nullptr) << "the removed member's icon is gone";
    }
}

// ---------------------------------------------------------------------------------------
// Painting

TEST_F(PopulationDisplay, TheHelpTextFollowsTheSettingAndTheMembers)
{
    QMPopulationDisplayComponent& d = display();
    const juce::Rectangle<int> textArea(kWidth - 250, kHeight - 70, 220, 60);
    const auto inkPixels = [&](const juce::Image& shot) {
        const juce::Colour ink = lookAndFeel.findColour(patchEditorBackgroundColourId).contrasting(0.7f);
        int count = 0;
        for (int y = textArea.getY(); y < textArea.getBottom(); ++y)
            for (int x = textArea.getX(); x < textArea.getRight(); ++x)
                count += velmora_ui_test::pixelNear(shot, x, y, ink, 40) ? 1 : 0;
        return count;
    };

    ASSERT_TRUE(settings.setBoolValue("show_help_buttons", false));
    d.postCommandMessage(QMPopulationDisplayComponent::kHelpButtonsChangedMessage);
    pump(20);
    EXPECT_EQ(inkPixels(snapshot(*panel, "no help")), 0);

    ASSERT_TRUE(settings.setBoolValue("show_help_buttons", true));
    d.postCommandMessage(QMPopulationDisplayComponent::kHelpButtonsChangedMessage);
    pump(20);
    const int empty = inkPixels(snapshot(*panel, "empty population help"));
    EXPECT_GT(empty, 50);
    fill(3);
    pump(20);
    const int full = inkPixels(snapshot(*panel, "population help"));
    // Five lines instead of two.
    EXPECT_GT(full, empty);
}

} // namespace
