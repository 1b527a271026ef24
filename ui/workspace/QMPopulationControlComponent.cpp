/*
 * Runs the panel around a population display: buttons and sliders steer breeding, and the
 * population is loaded, saved and closed from here. The end of a cycle arrives on the breeding
 * thread in onGenerationFinished, which stores the outcome in atomics and posts a message;
 * handleCommandMessage then finishes the cycle on the message thread. Saving and closing need a
 * population at rest, so they ask the display to stop and leave a continuation that a timer runs
 * once breeding has ended or the wait has run out. One label over the display carries the notes on
 * cycles and on typed values.
 */
#include "ui/workspace/QMPopulationControlComponent.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "evolution/QMEvolutionEngine.h"
#include "synth/engine/QMStatusCodes.h"
#include "ui/toolkit/QMAppPersistentProps.h"
#include "ui/toolkit/QMDialogs.h"
#include "ui/toolkit/QMIconNumbers.h"
#include "ui/toolkit/QMInterfaceLibGlobals.h"
#include "ui/toolkit/QMLookAndFeel.h"
#include "ui/workspace/QMPopulationFile.h"

namespace quillmere {

namespace {

// Names and texts of the panel.
const char* const kComponentName = "Evolver";
const char* const kHelpKey = "QMPopulationControlComponent";
const char* const kShowHelpSetting = "show_help_buttons";
const char* const kFolderSetting = "default_population_file_path";
const char* const kUnnamedTitle = "unnamed";
const char* const kUnsavedMark = "*";

const char* const kBreedName = "FORNICATE";
const char* const kKillName = "KILL";
const char* const kSaveName = "SAVE";
const char* const kMenuName = "MENU";
const char* const kHelpName = "HELP";
const char* const kBreedTooltip = "Fornicate";
const char* const kStopBreedingTooltip = "Stop Fornication";
const char* const kKillTooltip = "Kill unfit genotypes";
const char* const kSaveTooltip = "Save Population to File";
const char* const kMenuTooltip = "Population Options Menu";
const char* const kHelpTooltip = "Context Help";

const char* const kPopulationSizeName = "S-POPSIZE";
const char* const kMutationName = "S-MUTATION";
const char* const kCrossoverName = "S-CROSSOVER";
const char* const kGeneCountName = "S-GENECOUNT";
const char* const kPopulationSizeText = "Population Size";
const char* const kMutationText = "Mutation Factor";
const char* const kCrossoverText = "Crossover Factor";
const char* const kGeneCountText = "Gene Count";

const char* const kSaveAsText = "save as...";
const char* const kStopPlaybackText = "stop playback";

const char* const kChooserTitle = "Choose a destination file for population";
const char* const kFilePattern = "*.qm_pln";
const char* const kAppTitle = "Velmora";
const char* const kLoadTitle = "Load Result";
const char* const kEmptyPopulation = "Empty population.  Nothing to save.";
const char* const kCorruptFile = "Error:  Invalid or corrupt population file.";
const char* const kIncompatibleFile = "Error:  Population file is incompatible version.";
const char* const kCycleDidNotEnd = "Error:  The breeding cycle did not end.  Population not saved.";
const char* const kPopulationNotWritten = "Error:  The population could not be written.  Population not saved.";
// The note on a cycle that gave nothing: what happened, then what to change.
const char* const kNoteLimitNoChild = "No new child: %d children in a row were rejected as unfit or duplicates.";
// Takes the limit alone, since the single child is spelled out; the plural text below takes the
// number of children first and the limit second. The calls in describeCycleEnd must keep that
// order.
const char* const kNoteLimitAfterChild = "Breeding stopped after 1 new child: the next %d were all rejected.";
const char* const kNoteLimitAfterChildren = "Breeding stopped after %d new children: the next %d were all rejected.";
const char* const kNoteFillNoMember = "No new genotype: %d random ones in a row were rejected as unfit or duplicates.";
const char* const kNoteFillAfterMembers = "Filling stopped after %d genotypes: the next %d were all rejected.";
const char* const kNoteAtSize = "No new child: the population is already at its size.";
const char* const kNoteNoParents = "No new child: no member is rated.";
const char* const kNoteNoMembers = "No new child: no member was left to breed from.";
const char* const kNoteNoRoom = "Breeding stopped: there is no room for another member.";
const char* const kAdviceMutationOff = "Raise the mutation factor so children differ more from their parents.";
const char* const kAdviceMutation = "Raise the mutation factor, or rate more members.";
// The mutation factor at its maximum: the note asks for nothing it cannot give.
const char* const kAdviceMutationAtMaximum = "Mutation is at its maximum: raise the crossover factor, or rate more members.";
const char* const kAdviceGeneCount = "Raise the gene count, or try again.";
const char* const kAdviceSize = "Raise the population size, or rate fewer members.";
const char* const kAdviceRate = "Rate the members you like, then breed.";
const char* const kAdviceAdd = "Add members and rate them, then breed.";
const char* const kAdviceNoRoom = "Kill the unfit members, or lower the population size.";
const char* const kCloseTitle = "Unsaved poulation data";
const char* const kCloseQuestion = "Do you wish to save your unfinished work?";

// The close question's buttons, in order; the last is also Escape's answer.
enum CloseAnswer : int { closeSave = 0, closeSaveAs = 1, closeDiscard = 2, closeCancel = 3 };

// Slider ranges (the intervals and the skew are single-precision values, as stored).
constexpr double kPopulationSizeMin = 5.0;
constexpr double kPopulationSizeMax = 150.0;
constexpr double kPopulationSizeStart = 50.0;
constexpr double kMutationMax = 0.25;
constexpr double kMutationInterval = static_cast<double>(1e-7f);
// A skew below 1 gives small factors most of the slider's travel: the middle of the track stands
// for 0.25 * 0.5^5, about 0.0078, instead of 0.125.
constexpr double kMutationSkew = static_cast<double>(0.2f);
constexpr double kCrossoverMax = 1.0;
constexpr double kCrossoverInterval = static_cast<double>(0.01f);
constexpr double kGeneCountMin = 5.0;
constexpr double kGeneCountMax = 100.0;
constexpr double kGeneCountStart = 10.0;

// Look.
constexpr float kLabelFontHeight = 11.0f;
constexpr float kFontHeight = 14.0f;
constexpr float kContrast = 0.8f;
constexpr float kHitAlpha = 0.1f;
constexpr juce::uint32 kPressedOverlay = 0x4CFF0000; // red at alpha 76
constexpr float kBandCorner = 3.0f;
constexpr float kRuleCorner = 10.0f;
constexpr float kRuleThickness = 2.0f;
constexpr float kNoteFontHeight = 12.0f;
constexpr juce::uint32 kNoteTextColour = 0xFFFFD24A;
constexpr juce::uint32 kNoteBackgroundColour = 0xC0000000;

// A field's range as its tooltip and its notes say it: "0 to 0.25".
juce::String rangeText(double minimum, double maximum)
{
    return juce::String(minimum) + " to " + juce::String(maximum);
}

// What a cycle that ended as outcome after adding children calls for, as the note's two
// lines; empty when it ended as asked (its target reached with children, or stopped).
juce::String describeCycleEnd(int32_t outcome, uint64_t children, bool randomFill, double mutationFactor)
{
    using Population = QMGenotypePopulation;
    // A cycle reports its outcome and its children but no limit, so the notes quote the
    // population's default one.
    const int limit = Population::kDefaultRejectionLimit;
    // Capped at the largest population before narrowing, so the 64-bit count fits the int that the
    // %d in the texts expects.
    const int added = static_cast<int>(std::min<uint64_t>(children, static_cast<uint64_t>(Population::kMaxSize)));
    juce::String happened;
    const char* advice = nullptr;
    switch (outcome) {
    case Population::kCycleRejectionLimit:
        // A random fill makes genotypes without parents, so its advice is about the gene count;
        // for bred children it is about mutation.
        if (randomFill) {
            happened = added == 0 ? juce::String::formatted(kNoteFillNoMember, limit)
                                  : juce::String::formatted(kNoteFillAfterMembers, added, limit);
            advice = kAdviceGeneCount;
        } else {
            happened = added == 0   ? juce::String::formatted(kNoteLimitNoChild, limit)
                       : added == 1 ? juce::String::formatted(kNoteLimitAfterChild, limit)
                                    : juce::String::formatted(kNoteLimitAfterChildren, added, limit);
            // The maximum is tested with half an interval to spare, so a factor that rounding left
            // a hair under 0.25 still counts as the maximum and the note does not ask for more
            // mutation.
            advice = mutationFactor <= 0.0                                    ? kAdviceMutationOff
                     : mutationFactor >= kMutationMax - kMutationInterval / 2.0 ? kAdviceMutationAtMaximum
                                                                               : kAdviceMutation;
        }
        break;
    case Population::kCycleTargetReached:
        // Reaching the target with children is the normal end and needs no note. Without children
        // the population was already full when the cycle began.
        if (children > 0)
            return {};
        happened = kNoteAtSize;
        advice = kAdviceSize;
        break;
    case Population::kCycleNoParents:
        happened = kNoteNoParents;
        advice = kAdviceRate;
        break;
    case Population::kCycleNoMembers:
        happened = kNoteNoMembers;
        advice = kAdviceAdd;
        break;
    case Population::kCyclePoolsEmpty:
        happened = kNoteNoRoom;
        advice = kAdviceNoRoom;
        break;
    default:
        // Stopped by the user, or nothing reported: nothing to explain.
        return {};
    }
    // Each case that gets here has set both parts, so advice is not null; a new case must set it
    // too.
    return happened + "\n" + advice;
}

} // namespace

// ---------------------------------------------------------------------------------------
// Life

QMPopulationControlComponent::QMPopulationControlComponent(QMAppPersistentProps* settingsStore)
    : display(std::make_unique<QMPopulationDisplayComponent>(settingsStore)), breedButton(kBreedName),
      killButton(kKillName), saveButton(kSaveName), menuButton(kMenuName), helpButton(kHelpName),
      populationSizeSlider(kPopulationSizeName), mutationSlider(kMutationName), crossoverSlider(kCrossoverName),
      geneCountSlider(kGeneCountName), settings(settingsStore)
{
    // The breeding thread posts to the panel, and each post takes a weak reference to it.
    // JUCE makes the shared part of those references on first use without a lock: made
    // here, before the callback is registered, the posts only ever read it.
    {
        const juce::WeakReference<juce::Component> prepared(this);
    }
    setName(kComponentName);
    setOpaque(true);
    addAndMakeVisible(*display);

    const std::pair<QMImageButton*, const char*> buttons[] = {{&breedButton, kBreedTooltip},
                                                              {&killButton, kKillTooltip},
                                                              {&saveButton, kSaveTooltip},
                                                              {&menuButton, kMenuTooltip},
                                                              {&helpButton, kHelpTooltip}};
    // addAndMakeVisible shows the help button along with the rest, so the user's setting for it is
    // applied after this loop.
    for (const auto& [button, tooltip] : buttons) {
        button->setTooltip(tooltip);
        button->addListener(this);
        addAndMakeVisible(*button);
    }
    breedButton.setClickingTogglesState(true);
    helpButton.setVisible(showsHelpButtons());

    // What differs between the four sliders, so that one loop can set them all up in the same
    // order. The box sizes are in pixels.
    struct SliderSetup {
        juce::Label* label;
        const char* text;
        QMSlider* slider;
        double minimum;
        double maximum;
        double interval;
        double start;
        int boxWidth;
        int boxHeight;
    };
    const SliderSetup sliders[] = {
        {&populationSizeLabel, kPopulationSizeText, &populationSizeSlider, kPopulationSizeMin, kPopulationSizeMax, 1.0,
         kPopulationSizeStart, 30, 15},
        {&mutationLabel, kMutationText, &mutationSlider, 0.0, kMutationMax, kMutationInterval, 0.0, 55, 18},
        {&crossoverLabel, kCrossoverText, &crossoverSlider, 0.0, kCrossoverMax, kCrossoverInterval, 0.0, 30, 18},
        {&geneCountLabel, kGeneCountText, &geneCountSlider, kGeneCountMin, kGeneCountMax, 1.0, kGeneCountStart, 30, 18},
    };
    for (const SliderSetup& setup : sliders) {
        setup.label->setText(setup.text, juce::dontSendNotification);
        setup.label->setFont(juce::Font(kLabelFontHeight));
        setup.label->setColour(juce::Label::textColourId, juce::Colours::black.contrasting(kContrast));
        addAndMakeVisible(*setup.label);
        // Set before the text box is made, which takes the slider's tooltip.
        setup.slider->setTooltip(juce::String(setup.text) + ": " + rangeText(setup.minimum, setup.maximum));
        // The slider pointer is copied into the callback, because the setup table is gone once the
        // constructor returns. The slider is a member of the panel, so both pointers hold for as
        // long as the callback can be called by it.
        setup.slider->onValueTyped = [this, slider = setup.slider, name = juce::String(setup.text)](
                                         const juce::String& typed, double value) {
            noteTypedValue(*slider, name, typed, value);
        };
        setup.slider->setTextBoxStyle(juce::Slider::TextBoxRight, false, setup.boxWidth, setup.boxHeight);
        // The range must be set before the start value, which the slider limits to the range it
        // has: a start of 50 would not survive JUCE's default range of 0 to 10.
        setup.slider->setRange(setup.minimum, setup.maximum, setup.interval);
        if (setup.slider == &mutationSlider)
            setup.slider->setSkewFactor(kMutationSkew);
        setup.slider->fitValuesToTextBox();
        setup.slider->addListener(this);
        // Delivered later: by then the panel is attached, and a start that differs from the
        // slider's own reaches the population.
        setup.slider->setValue(setup.start, juce::sendNotificationAsync);
        addAndMakeVisible(*setup.slider);
    }

    // Over the bottom of the display, where the eye goes when the icons stop coming; clicks
    // go through to the icons under it.
    breedingNote.setFont(juce::Font(kNoteFontHeight));
    breedingNote.setJustificationType(juce::Justification::centredLeft);
    breedingNote.setColour(juce::Label::textColourId, juce::Colour(kNoteTextColour));
    breedingNote.setColour(juce::Label::backgroundColourId, juce::Colour(kNoteBackgroundColour));
    breedingNote.setMinimumHorizontalScale(0.8f);
    breedingNote.setInterceptsMouseClicks(false, false);
    // Added without being shown; showNote makes it visible when there is something to say.
    addChildComponent(breedingNote);

    breedingPoll.setCallback(&QMPopulationControlComponent::pollBreedingEnd, this);
    // Called by hand to give the buttons their images, which they do not have until the look has
    // been applied once.
    lookAndFeelChanged();
}

QMPopulationControlComponent::~QMPopulationControlComponent()
{
    // No continuation may run on a panel being destroyed. Those still waiting are dropped
    // uncalled, so their callers get no answer.
    breedingPoll.stopTimer();
    waiters.clear();
    if (evolutionEngine != nullptr) {
        // Asked to stop first, so the join below waits for one child at most.
        evolutionEngine->setBreeding(populationId, false);
        // Joins the breeding thread: no generation-finished call reaches the panel after
        // this, nor a change notice the display.
        evolutionEngine->removePopulation(populationId);
    }
    // Reset by hand so that the display goes after the join above and not at whatever point the
    // order of the members would give.
    display.reset();
}

void QMPopulationControlComponent::attachPopulation(QMRenderEngine* render, QMEvolutionEngine* evolution,
                                                    int64_t population)
{
    renderEngine = render;
    evolutionEngine = evolution;
    populationId = population;
    // Without an engine the panel still works as a window: the sliders move but set nothing, and
    // the notes and the title remain.
    if (evolutionEngine != nullptr) {
        generationListenerRegistered =
            evolutionEngine->addGenerationFinishedListener(populationId, &QMPopulationControlComponent::onGenerationFinished,
                                                           this)
            == kStatusDone;
        // The crossover factor is not stored in population files and has no start of its
        // own: the slider shows what the population holds.
        double crossover = 0.0;
        // Set silently because the value came from the population and need not be sent back. If
        // the query fails, the slider stays where it was.
        if (evolutionEngine->getCrossoverFactor(populationId, &crossover) == kStatusDone)
            crossoverSlider.setValue(crossover, juce::dontSendNotification);
    }
    display->attachPopulation(render, evolution, population);
}

// ---------------------------------------------------------------------------------------
// Breeding

void QMPopulationControlComponent::onGenerationFinished(void* context, int64_t, uint64_t outcome, uint64_t children)
{
    // Runs on the breeding thread, so it touches nothing but atomics and the posted message; the
    // buttons and the display are left to finishBreeding on the message thread.
    auto* self = static_cast<QMPopulationControlComponent*>(context);
    // Outcome and count are stored before the flag is released, so a thread that sees breeding
    // cleared with an acquiring load also sees the values of the cycle that ended.
    self->endOutcome.store(static_cast<int32_t>(outcome), std::memory_order_relaxed);
    self->endChildren.store(children, std::memory_order_relaxed);
    self->breeding.store(false, std::memory_order_release);
    self->postCommandMessage(kBreedingFinishedMessage);
}

void QMPopulationControlComponent::stopBreeding()
{
    display->stopBreeding();
}

void QMPopulationControlComponent::breedClicked()
{
    // The flag decides between start and stop, not the button's toggle state, which the click has
    // already flipped by the time this runs.
    if (breeding.load(std::memory_order_acquire)) {
        // The flag stays set until the cycle's end is reported.
        display->stopBreeding();
        breedButton.setTooltip(kBreedTooltip);
        return;
    }
    // Set before the start: a short cycle may end, and clear the flag on its thread,
    // before the start has answered.
    breeding.store(true, std::memory_order_release);
    if (display->startBreeding()) {
        breedButton.setTooltip(kStopBreedingTooltip);
    } else {
        // A refused start is undone here. With the flag left set the next click would be taken for
        // a stop, saving would wait for an end, and the button would look as if a cycle ran.
        breeding.store(false, std::memory_order_release);
        breedButton.setToggleState(false, juce::dontSendNotification);
    }
}

void QMPopulationControlComponent::updateControlStates()
{
    // Mutation, crossover and gene count stay usable during a cycle; what is locked is the
    // population size and the two buttons that need the members to hold still.
    const bool idle = !isBreeding();
    saveButton.setEnabled(idle);
    killButton.setEnabled(idle);
    populationSizeSlider.setEnabled(idle);
}

void QMPopulationControlComponent::finishBreeding()
{
    // Set without a notification, because a notified toggle counts as a click in JUCE: it would
    // reach buttonClicked and start another cycle.
    breedButton.setToggleState(false, juce::dontSendNotification);
    display->finishBreeding();
    saveButton.setEnabled(true);
    killButton.setEnabled(true);
    populationSizeSlider.setEnabled(true);
    breedButton.setTooltip(kBreedTooltip);
    // Relaxed loads are enough: the message that led here was posted after both values had been
    // stored.
    noteCycleEnd(endOutcome.load(std::memory_order_relaxed), endChildren.load(std::memory_order_relaxed));
}

// Turns a cycle's report into a note, or takes an outdated one away. The mutation factor is asked
// for now, so the advice fits the setting at the end of the cycle and not the one it started with.
void QMPopulationControlComponent::noteCycleEnd(int32_t outcome, uint64_t children)
{
    double mutation = 0.0;
    if (evolutionEngine != nullptr)
        evolutionEngine->getMutationFactor(populationId, &mutation);
    // Three results are possible. A text replaces whatever is shown; no text but some children
    // hides the old note, which no longer holds; no text and no children, as after an early stop,
    // leaves the old note standing.
    const juce::String note = describeCycleEnd(outcome, children, display->isRandomRefillSet(), mutation);
    if (note.isNotEmpty())
        showNote(note);
    else if (children > 0)
        breedingNote.setVisible(false);
}

void QMPopulationControlComponent::showNote(const juce::String& note)
{
    // Births of a cycle that just ended may still be announced after this: only later ones
    // take the note away.
    notedBirths = display->getBirthCount();
    // Each new note starts as one that belongs to no field. noteTypedValue claims it again after
    // calling this, so that order must be kept.
    fieldNoteSlider = nullptr;
    breedingNote.setText(note, juce::dontSendNotification);
    placeBreedingNote();
    breedingNote.setVisible(true);
    breedingNote.toFront(false);
}

void QMPopulationControlComponent::noteTypedValue(QMSlider& slider, const juce::String& name,
                                                  const juce::String& typed, double value)
{
    const double minimum = slider.getMinimum();
    const double maximum = slider.getMaximum();
    // The typed value arrives as it was entered, before the slider limits it, since the limited
    // value could not show that anything was changed.
    if (value >= minimum && value <= maximum) {
        // Taken as typed: a note on an earlier value has had its say.
        if (fieldNoteSlider != nullptr) {
            // A set fieldNoteSlider means the label holds a note about a field. When it is null
            // the label may hold a cycle's note, which a valid entry must not hide.
            fieldNoteSlider = nullptr;
            breedingNote.setVisible(false);
        }
        return;
    }
    // The box shows the value taken; the note says it was not the one typed, and why.
    const double taken = juce::jlimit(minimum, maximum, value);
    // Typing 0.5 as the mutation factor gives "Mutation Factor goes from 0 to 0.25: 0.5 was taken
    // as", followed by the slider's own text for 0.25, so note and box read alike.
    showNote(name + " goes from " + rangeText(minimum, maximum) + ": " + typed + " was taken as "
             + slider.getTextFromValue(taken) + ".");
    // Remembered after showNote, which clears the field. The value taken lets sliderValueChanged
    // tell the slider's own report of this entry from a later change.
    fieldNoteSlider = &slider;
    fieldNoteValue = taken;
}

bool QMPopulationControlComponent::breedingEnded() const
{
    // Both must be at rest. The panel's flag is cleared on the breeding thread, while the display
    // is told later, when finishBreeding runs from the posted message; in between one says ended
    // and the other may not.
    return !isBreeding() && !display->isBreeding();
}

// Calls then with true at once, before returning, when nothing is running; otherwise later from
// the timer, with false if the time ran out first. Callers must be ready for both, and must guard
// against the panel being gone in the later case.
void QMPopulationControlComponent::whenBreedingEnded(std::function<void(bool ended)> then)
{
    if (breedingEnded()) {
        then(true);
        return;
    }
    // The deadline is a point on the millisecond counter, which may wrap; a negative limit counts
    // as 0 and falls due at the first poll.
    waiters.push_back({juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(juce::jmax(0, breedingWaitLimitMs)),
                       std::move(then)});
    // One timer serves all the waiters. It is not started again while running, as that would begin
    // its interval anew and put off those already waiting.
    if (!breedingPoll.isTimerRunning())
        breedingPoll.startTimer(kBreedingPollMs);
}

void QMPopulationControlComponent::pollBreedingEnd(void* context)
{
    auto* self = static_cast<QMPopulationControlComponent*>(context);
    const bool ended = self->breedingEnded();
    const juce::uint32 now = juce::Time::getMillisecondCounter();
    // Taken out before any runs: a continuation may wait again, or delete the panel.
    std::vector<Waiter> due;
    // The waiters are split into those to run now and those to keep, each list in the order they
    // were added.
    std::vector<Waiter> still;
    for (Waiter& waiter : self->waiters) {
        // The signed difference stays right when the counter wraps. With a deadline of 0x10 and a
        // time of 0xFFFFFFF0 it is -32, so the waiter is kept, where a plain comparison would fire
        // it at once. This holds for waits under 2^31 ms, about 24 days.
        if (ended || static_cast<int32_t>(now - waiter.deadline) >= 0)
            due.push_back(std::move(waiter));
        else
            still.push_back(std::move(waiter));
    }
    // The list and the timer are settled before the first continuation runs, so one that waits
    // again finds a list it can add to and a timer it can restart.
    self->waiters = std::move(still);
    if (self->waiters.empty())
        self->breedingPoll.stopTimer();
    // Uses locals alone: a continuation may have closed the window and deleted the panel, so self
    // must not be touched from here on.
    for (Waiter& waiter : due)
        waiter.then(ended);
}

// ---------------------------------------------------------------------------------------
// Files

juce::String QMPopulationControlComponent::getPopulationName() const
{
    return populationFile == juce::File() ? juce::String() : populationFile.getFileNameWithoutExtension();
}

uint64_t QMPopulationControlComponent::getAuditionPartId() const
{
    return display->getAuditionPartId();
}

void QMPopulationControlComponent::warn(const juce::String& title, const juce::String& message)
{
    QMDialogs::showMessage(QMDialogs::Icon::warning, title, message, this);
}

bool QMPopulationControlComponent::loadPopulationFile(const juce::File& file)
{
    // The answer for every failure but one: a missing, oversized or unreadable file, contents that
    // do not parse and an engine that refuses them all read as corrupt. A newer version gets its
    // own text.
    juce::String error = kCorruptFile;
    bool loaded = false;
    juce::MemoryBlock data;
    // A file too large for the container's 32-bit sizes cannot be one.
    if (file.existsAsFile() && file.getSize() <= 0x7FFFFFFF && file.loadFileAsData(data)) {
        const QMPopulationFile::Contents contents =
            QMPopulationFile::read(static_cast<const uint8_t*>(data.getData()), data.getSize());
        if (contents.valid && evolutionEngine != nullptr) {
            const int32_t answer = evolutionEngine->loadPopulationFromBytes(
                populationId, contents.population.empty() ? nullptr : contents.population.data(),
                static_cast<int32_t>(contents.population.size()));
            if (answer == kStatusNewerVersion) {
                error = kIncompatibleFile;
            } else if (answer == kStatusDone) {
                loaded = true;
                if (contents.hasParameters) {
                    // The slider listener pushes them into the population. A mutation factor
                    // that is no number is no value the slider could hold.
                    const QMPopulationFile::Parameters& p = contents.parameters;
                    // The sliders limit what the file says to their own ranges, so a stored size
                    // of 500 arrives as 150. The notifications come later, after the members have
                    // been loaded.
                    populationSizeSlider.setValue(p.populationSize, juce::sendNotificationAsync);
                    if (std::isfinite(p.mutationFactor))
                        mutationSlider.setValue(p.mutationFactor, juce::sendNotificationAsync);
                    geneCountSlider.setValue(p.geneCount, juce::sendNotificationAsync);
                }
                // Changed on success alone, so after a failed load a save still goes to the file
                // used before.
                populationFile = file;
            }
        }
    }
    if (!loaded)
        warn(kLoadTitle, error);
    // Done on both paths; after a failure the title comes out for the file that was already set.
    updateTitle();
    return loaded;
}

void QMPopulationControlComponent::savePopulation(Done done)
{
    // A population that has neither been loaded nor saved has no file to go back to, so the user
    // is asked for one.
    if (populationFile == juce::File()) {
        savePopulationAs(std::move(done));
        return;
    }
    writePopulationFile(populationFile, std::move(done));
}

void QMPopulationControlComponent::savePopulationAs(Done done)
{
    // Stays empty when no folder was remembered, which leaves the starting place to the chooser.
    juce::File start;
    if (settings != nullptr) {
        const juce::String folder = settings->getStringValue(kFolderSetting);
        if (folder.isNotEmpty())
            start = juce::File(folder);
    }
    juce::Component::SafePointer<QMPopulationControlComponent> self(this);
    QMDialogs::chooseFileToSave(kChooserTitle, start, kFilePattern, {QMPopulationFile::kExtension},
                          [self, done](const juce::File& chosen) {
                              // With the panel gone, done is not called: what it would report on
                              // no longer exists.
                              if (self == nullptr)
                                  return;
                              // A cancelled chooser hands back an empty file. It is reported as
                              // not saved, which keeps the window open when the save was part of
                              // closing.
                              if (chosen == juce::File()) {
                                  if (done)
                                      done(false);
                                  return;
                              }
                              // Remembered as soon as a file is chosen, whether or not the write
                              // succeeds.
                              if (self->settings != nullptr)
                                  self->settings->setStringValue(kFolderSetting,
                                                                 chosen.getParentDirectory().getFullPathName());
                              // An existing file keeps its name (it is replaced, never deleted
                              // first); a new one without extension gets the population's.
                              juce::File target = chosen;
                              // A new name such as "garden" gets the extension, while "garden.old"
                              // keeps its own.
                              if (!target.exists() && target.getFileExtension().isEmpty())
                                  target = target.withFileExtension(QMPopulationFile::kExtension);
                              self->writePopulationFile(target, done);
                          });
}

void QMPopulationControlComponent::writePopulationFile(const juce::File& file, Done done)
{
    // With nothing running the file is written, and done called, before this returns; otherwise
    // both happen later from the poll.
    if (breedingEnded()) {
        writeNow(file, std::move(done));
        return;
    }
    // The population is sized and written only once the cycle has ended: until then its
    // thread adds members between the size query and the write.
    display->stopBreeding();
    juce::Component::SafePointer<QMPopulationControlComponent> self(this);
    whenBreedingEnded([self, file, done](bool ended) {
        if (self == nullptr)
            return;
        // The wait ran out with the cycle still running, so nothing is written and done gets
        // false; a closing window then stays open.
        if (!ended) {
            self->warn(kAppTitle, kCycleDidNotEnd);
            if (done)
                done(false);
            return;
        }
        self->writeNow(file, done);
    });
}

// Packs the population and replaces the file. The steps that count as being saved, which are the
// file name, the save point and the title, come after the write, so a failure leaves all three as
// they were. Must be called with breeding ended.
void QMPopulationControlComponent::writeNow(const juce::File& file, Done done)
{
    // Lets each exit report without testing for an empty callback. It refers to the parameter, so
    // it must not be kept beyond this call.
    const auto finish = [&done](bool saved) {
        if (done)
            done(saved);
    };
    // A rating still being made is a step of its own, ended before the save point is
    // marked after it.
    display->closePendingFitnessMemo();
    // A null tree has two meanings, no members or a failed write, and this flag tells which
    // message is true.
    bool writeFailed = false;
    const QMSmartPtr<QMRiffPacker> tree = display->createPopulationFileRiff(&writeFailed);
    if (!tree) {
        warn(kAppTitle, writeFailed ? kPopulationNotWritten : kEmptyPopulation);
        finish(false);
        return;
    }
    const std::vector<uint8_t> bytes = QMPopulationFile::pack(tree);
    if (bytes.empty()) {
        warn(kAppTitle, kPopulationNotWritten);
        finish(false);
        return;
    }
    // Receives the system's error number, which strerror turns into the reason given in the
    // warning.
    int error = 0;
    const QMPopulationFile::WriteFailure failure =
        QMPopulationFile::replaceFile(file.getFullPathName().toStdString(), bytes.data(), bytes.size(), &error);
    if (failure != QMPopulationFile::WriteFailure::none) {
        warn(kAppTitle, "Error:  Could not save the population to " + file.getFullPathName() + ".  "
                            + QMPopulationFile::describe(failure) + "  (" + juce::String(std::strerror(error))
                            + ")  The file was left as it was.");
        finish(false);
        return;
    }
    // Saved only now that the file is on the disk.
    populationFile = file;
    // Before the title is made, because the mark for unsaved work depends on the history standing
    // at its save point.
    display->getUndoManager()->markSavePoint();
    updateTitle();
    // Must stay last: the callback may close the window and with it delete this panel.
    finish(true);
}

// ---------------------------------------------------------------------------------------
// Title and closing

juce::String QMPopulationControlComponent::makeTitle() const
{
    // Gives "unnamed" without a file and the name with its extension otherwise, followed by a star
    // when the history is away from its save point, as in "unnamed*".
    juce::String title = populationFile == juce::File() ? juce::String(kUnnamedTitle) : populationFile.getFileName();
    const QMTransactionManager* history = display->getUndoManager();
    if (history != nullptr && !history->isAtSavePoint())
        title += kUnsavedMark;
    return title;
}

void QMPopulationControlComponent::updateTitle()
{
    // A panel outside a document window has no title to set.
    if (auto* window = findParentComponentOfClass<juce::DocumentWindow>()) {
        window->setName(makeTitle());
        window->repaint();
    }
}

void QMPopulationControlComponent::userTriedToCloseWindow(Done closeWindow)
{
    // The save point decides whether there is anything to lose. closeWindow gets true when the
    // window may go and false when it must stay, at once or later from the message loop.
    const QMTransactionManager* history = display->getUndoManager();
    if (history == nullptr || history->isAtSavePoint()) {
        // Nothing to ask. A running cycle is stopped and its end awaited from the message
        // loop, so the window's owner never has to wait for it on the message thread.
        if (!breedingEnded()) {
            display->stopBreeding();
            juce::Component::SafePointer<QMPopulationControlComponent> self(this);
            // The result of the wait is ignored: with nothing to save the window closes even if
            // the cycle is still running, and the destructor then joins its thread.
            whenBreedingEnded([self, closeWindow](bool) {
                if (self != nullptr && closeWindow)
                    closeWindow(true);
            });
            return;
        }
        if (closeWindow)
            closeWindow(true);
        return;
    }
    toFront(true);
    // Only a running cycle is stopped: stopping clears the audition, which a cancelled
    // question would leave cleared for nothing.
    if (!breedingEnded())
        display->stopBreeding();
    // The question comes once the cycle has ended (or the wait has run out: a save then
    // waits once more and reports what it finds).
    juce::Component::SafePointer<QMPopulationControlComponent> self(this);
    whenBreedingEnded([self, closeWindow](bool) {
        if (self != nullptr)
            self->askAboutUnsavedWork(closeWindow);
    });
}

void QMPopulationControlComponent::askAboutUnsavedWork(Done closeWindow)
{
    juce::Component::SafePointer<QMPopulationControlComponent> self(this);
    QMDialogs::askChoice(QMDialogs::Icon::question, kCloseTitle, kCloseQuestion,
                         juce::StringArray{"Save", "Save as...", "Discard", "Cancel"}, this,
                         [self, closeWindow](int answer) {
                             if (self == nullptr)
                                 return;
                             // Handed to the save functions as their done callback, so the window
                             // closes if the file was written and stays open after a failed write
                             // or a cancelled chooser.
                             const auto close = [closeWindow](bool mayClose) {
                                 if (closeWindow)
                                     closeWindow(mayClose);
                             };
                             switch (answer) {
                             case closeSave:
                                 self->savePopulation(close);
                                 break;
                             case closeSaveAs:
                                 self->savePopulationAs(close);
                                 break;
                             case closeDiscard:
                                 close(true);
                                 break;
                             // Cancel and any answer that is none of the buttons keep the window
                             // open, so unsaved work is not dropped by accident.
                             default:
                                 close(false);
                                 break;
                             }
                         });
}

// ---------------------------------------------------------------------------------------
// Controls

void QMPopulationControlComponent::buttonClicked(juce::Button* button)
{
    if (button == &breedButton) {
        breedClicked();
    } else if (button == &killButton) {
        display->removeUnfitGenotypes();
    } else if (button == &saveButton) {
        savePopulation();
    } else if (button == &menuButton) {
        // The menu is answered later, when the panel may be gone; the safe pointer turns null in
        // that case.
        juce::Component::SafePointer<QMPopulationControlComponent> self(this);
        QMDialogs::showMenu(buildMenu(), &menuButton, [self](int chosen) {
            if (self != nullptr)
                self->menuItemChosen(chosen);
        });
    } else if (button == &helpButton) {
        QMInterfaceLibGlobals::getInstance()->openHelpPage(kHelpKey);
    }
    // Follows the action, so a cycle that the click just started has already set its flag and the
    // controls are locked at once. Their release comes with finishBreeding.
    updateControlStates();
    postCommandMessage(kRepaintMessage);
}

juce::PopupMenu QMPopulationControlComponent::buildMenu() const
{
    // Both items are off during a cycle. The states are those of the moment the menu is opened and
    // do not change while it is shown.
    const bool idle = !isBreeding();
    juce::PopupMenu menu;
    menu.addItem(saveAsItem, kSaveAsText, idle);
    menu.addItem(stopPlaybackItem, kStopPlaybackText, idle);
    return menu;
}

void QMPopulationControlComponent::menuItemChosen(int itemId)
{
    switch (itemId) {
    case saveAsItem:
        savePopulationAs();
        break;
    case stopPlaybackItem:
        // No icon means nothing is auditioned, which ends the playback.
        display->setAuditionIcon(nullptr);
        break;
    default:
        break;
    }
}

// Brings a changed field into the population. The note is dealt with before the engine is looked
// for, so it behaves the same on a panel with no population attached.
void QMPopulationControlComponent::sliderValueChanged(juce::Slider* slider)
{
    // A note on a value typed outside a range holds until the fields say something else.
    if (fieldNoteSlider != nullptr
        && (slider != fieldNoteSlider || std::abs(slider->getValue() - fieldNoteValue) > slider->getInterval() / 2.0)) {
        // Half an interval of tolerance absorbs the slider's rounding. After 0.5 was typed for
        // mutation and taken as 0.25, the slider's report of 0.25 keeps the note, while a drag to
        // 0.2 or a change of another slider removes it.
        fieldNoteSlider = nullptr;
        breedingNote.setVisible(false);
    }
    if (evolutionEngine == nullptr)
        return;
    // Answers are not consulted: the population clamps what it stores, and refuses a new
    // size during a cycle (the slider is disabled then).
    const double value = slider->getValue();
    if (slider == &populationSizeSlider)
        evolutionEngine->setPopulationSize(populationId, static_cast<int32_t>(value));
    else if (slider == &mutationSlider)
        evolutionEngine->setMutationFactor(populationId, value);
    else if (slider == &crossoverSlider)
        evolutionEngine->setCrossoverFactor(populationId, value);
    else if (slider == &geneCountSlider)
        evolutionEngine->setGeneCount(populationId, static_cast<int32_t>(value));
}

void QMPopulationControlComponent::comboBoxChanged(juce::ComboBox*) {}

bool QMPopulationControlComponent::keyPressed(const juce::KeyPress&)
{
    // No key is used here, so each press goes on to the parent component.
    return false;
}

bool QMPopulationControlComponent::showsHelpButtons() const
{
    // Without a settings store the help button stays hidden.
    return settings != nullptr && settings->getBoolValue(kShowHelpSetting);
}

// Runs on the message thread for messages posted to the panel, which is how news from the breeding
// thread gets to the buttons and labels without touching them from there.
void QMPopulationControlComponent::handleCommandMessage(int commandId)
{
    switch (commandId) {
    case kRepaintMessage:
        repaint();
        break;
    case kBreedingFinishedMessage:
        // Comes some time after the flag was cleared, so until this message is handled isBreeding
        // may be false with the buttons still locked.
        finishBreeding();
        repaint();
        break;
    case kChildAddedMessage:
        // An equal count means the message tells of a birth that was known when the note was
        // shown, so the note stays; a different count means breeding has gone on since.
        if (display->getBirthCount() != notedBirths) {
            fieldNoteSlider = nullptr;
            breedingNote.setVisible(false);
        }
        break;
    case kUpdateTitleMessage:
        updateTitle();
        break;
    case kHelpButtonsChangedMessage:
        helpButton.setVisible(showsHelpButtons());
        break;
    default:
        break;
    }
}

// ---------------------------------------------------------------------------------------
// Look and layout

void QMPopulationControlComponent::lookAndFeelChanged()
{
    // Makes the button images anew from the current colours. The tinted copies do not follow a
    // colour change by themselves, so this has to run whenever the look changes.
    QMInterfaceLibGlobals* globals = QMInterfaceLibGlobals::getInstance();
    const juce::Colour face = findColour(buttonFaceColourId, true);
    const juce::Colour tint = findColour(buttonIconTintColourId, true);
    const juce::Colour contrast = face.contrasting(kContrast);
    const struct {
        QMImageButton* button;
        int icon;
        juce::Colour downOverlay;
    } looks[] = {
        {&breedButton, QMIcon::breed, juce::Colours::transparentBlack},
        {&killButton, QMIcon::kill, juce::Colours::transparentBlack},
        {&saveButton, QMIcon::saveTagSmall, juce::Colours::transparentBlack},
        {&menuButton, QMIcon::menuDown, juce::Colour(kPressedOverlay)},
        {&helpButton, QMIcon::help, juce::Colour(kPressedOverlay)},
    };
    for (const auto& look : looks) {
        const juce::Image source = globals->getImage(look.icon);
        // The face colour serves the button at rest and under the mouse, the tint colour when it
        // is pressed or toggled on; both share one contrast colour taken from the face.
        const juce::Image normal = QMLookAndFeel::tintImage(source, face, contrast);
        const juce::Image down = QMLookAndFeel::tintImage(source, tint, contrast);
        look.button->setImages(false, true, true, normal, 1.0f, juce::Colours::transparentBlack, normal, 1.0f,
                               juce::Colours::transparentBlack, down, 1.0f, look.downOverlay, kHitAlpha);
    }
    breedButton.setClickingTogglesState(true);
    // Contrasting with black gives light text, which is needed because paint fills a black box
    // behind each of these labels.
    for (juce::Label* label : {&populationSizeLabel, &mutationLabel, &crossoverLabel, &geneCountLabel})
        label->setColour(juce::Label::textColourId, juce::Colours::black.contrasting(kContrast));
    repaint();
}

// Puts a label and its slider on one row, both 100 by 15 pixels; callers place the slider 80 to
// the right of its label.
void QMPopulationControlComponent::layOutSlider(juce::Label& label, QMSlider& slider, int labelX, int sliderX, int y)
{
    label.setBounds(labelX, y, 100, 15);
    slider.setBounds(sliderX, y, 100, 15);
}

void QMPopulationControlComponent::resized()
{
    // All controls are placed from the right and bottom edges, so they keep their places in the
    // band while the display takes up any growth. In a panel of 600 by 400 the population size
    // slider starts at x 390, y 375.
    const int w = getWidth();
    const int h = getHeight();
    display->setBounds(0, 0, w, h - kBandHeight);
    breedButton.setBounds(w - 87, h - 62, 50, 50);
    killButton.setBounds(w - 37, h - 71, 34, 33);
    saveButton.setBounds(w - 37, h - 39, 33, 35);
    menuButton.setBounds(w - 48, h - 19, 18, 18);
    helpButton.setBounds(w - 48, h - 73, 18, 18);
    layOutSlider(populationSizeLabel, populationSizeSlider, w - 290, w - 210, h - 25);
    layOutSlider(mutationLabel, mutationSlider, w - 290, w - 210, h - 45);
    layOutSlider(geneCountLabel, geneCountSlider, w - 290, w - 210, h - 65);
    // The crossover factor gets a column of its own, left of the others, beside mutation.
    layOutSlider(crossoverLabel, crossoverSlider, w - 490, w - 410, h - 45);
    // The note lies over the display, so it has to be placed again whenever the size changes, even
    // while hidden.
    placeBreedingNote();
}

void QMPopulationControlComponent::paint(juce::Graphics& g)
{
    const auto w = static_cast<float>(getWidth());
    const auto h = static_cast<float>(getHeight());
    const auto band = static_cast<float>(kBandHeight);
    // The panel is opaque, so it has to fill its whole area itself, including the corners that the
    // rounded band leaves out.
    g.fillAll(juce::Colours::black);
    g.setColour(findColour(panelBackgroundUpperColourId, true));
    g.fillRoundedRectangle(1.0f, h - band, w - 2.0f, band - 1.0f, kBandCorner);
    // The boxes follow the labels' bounds, so moving a label in resized moves its background with
    // it. They are drawn after the band, which would cover them otherwise.
    g.setColour(juce::Colours::black);
    for (const juce::Label* label : {&geneCountLabel, &mutationLabel, &populationSizeLabel, &crossoverLabel})
        g.fillRect(label->getBounds());
    g.setColour(findColour(highlightEdgeColourId, true));
    // A rectangle of no height draws as a single horizontal line, here the bright edge along the
    // top of the band.
    g.drawRoundedRectangle(1.0f, h - band + 1.0f, w - 2.0f, 0.0f, kRuleCorner, kRuleThickness);
    g.setFont(kFontHeight);
}

} // namespace quillmere
