#pragma once
// Message thread, except onGenerationFinished: the evolution engine calls it on the
// population's breeding thread at the end of every cycle. It only stores how the cycle
// ended, clears the breeding flag (atomics, read by the message thread) and posts a
// command message; everything else runs on the message thread. No wait for the breeding
// thread blocks the message thread: saving and closing while a cycle runs ask it to stop
// and then look again every 50 ms, on a timer, for at most a bounded time. Only the
// destructor joins the thread (the engine must, before the panel's memory goes), after
// asking the cycle to stop, so it waits for one child at most.
//
// The content of a population window: the population display in the upper area and, in a
// band 75 pixels high at the bottom, the breeding controls (breed, kill unfit, save, the
// options menu, context help) and the sliders of the population's breeding parameters. It
// starts and stops breeding, saves and loads population files (".qm_pln"), keeps the
// window's title ("unnamed" or the file's name, "*" while unsaved) and asks before a
// window with unsaved changes closes. A cycle that ends without adding a child, or is cut
// short, leaves a note over the bottom of the display saying what happened and what to
// change; it goes when a later cycle adds a child.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <juce_gui_basics/juce_gui_basics.h>

#include "ui/toolkit/QMImageButton.h"
#include "ui/toolkit/QMSlider.h"
#include "ui/toolkit/QMTimer.h"
#include "ui/workspace/QMPopulationDisplayComponent.h"

namespace quillmere {

class QMAppPersistentProps;
class QMEvolutionEngine;
class QMRenderEngine;

class QMPopulationControlComponent : public juce::Component,
                                     public juce::Button::Listener,
                                     public juce::Slider::Listener,
                                     public juce::ComboBox::Listener,
                                     public juce::DragAndDropContainer {
public:
    // Command messages (shared ids and the panel's own).
    static constexpr int kRepaintMessage = 16409;
    static constexpr int kBreedingFinishedMessage = 16413;
    static constexpr int kChildAddedMessage = QMPopulationDisplayComponent::kChildAddedMessage;
    static constexpr int kUpdateTitleMessage = 16420;
    static constexpr int kHelpButtonsChangedMessage = 16427;

    // Height of the band of controls below the display.
    static constexpr int kBandHeight = 75;
    // While a cycle is asked to stop, its end is looked for this often, and for at most
    // the wait limit (set by setBreedingWaitLimit).
    static constexpr int kBreedingPollMs = 50;
    static constexpr int kDefaultBreedingWaitLimitMs = 15000;

    // Called when a save, a save-as or a close question has run its course: for saving,
    // true when the file was written; for closing, true when the window may close now.
    using Done = std::function<void(bool)>;

    // settings: the settings store ("show_help_buttons", "default_population_file_path");
    // not owned, may be null.
    explicit QMPopulationControlComponent(QMAppPersistentProps* settings);
    // Takes the population out of the evolution engine (a running cycle is stopped and its
    // thread joined, so no callback reaches the panel afterwards), then deletes the children.
    ~QMPopulationControlComponent() override;

    // Once, after construction: stores the engines and the population, registers the
    // panel's generation-finished callback and attaches the display. The sliders then show
    // what the population holds, except population size, mutation and gene count, whose
    // initial slider values (50, 0, 10) reach the population once the notifications posted
    // at construction are delivered.
    void attachPopulation(QMRenderEngine* renderEngine, QMEvolutionEngine* evolutionEngine, int64_t populationId);

    // The generation-finished callback (context = the panel); breeding thread.
    static void onGenerationFinished(void* context, int64_t senderId, uint64_t unused1, uint64_t unused2);

    // True from a breed start until the engine reports the end of that cycle.
    bool isBreeding() const { return breeding.load(std::memory_order_acquire); }
    // Neither the panel nor the display breeds (the display's flag goes once the cycle's
    // thread is gone).
    bool breedingEnded() const;
    void stopBreeding();
    // The population file's name without extension; empty without a file.
    juce::String getPopulationName() const;
    uint64_t getAuditionPartId() const;

    // Loads a population file into the (new, empty) population; alerts "Load Result" with
    // the error and answers false when it cannot. The title follows in every case.
    bool loadPopulationFile(const juce::File& file);
    // Writes the population to its file, or asks for one first ("Save as"). A running cycle
    // is stopped and its end awaited before the population is sized and written. A write
    // that fails is reported and leaves the population unsaved; an existing file is
    // replaced in one step and survives any failure as it was.
    void savePopulation(Done done = {});
    void savePopulationAs(Done done = {});
    // The unsaved-work question before the window closes: without unsaved changes the
    // answer is at once true. Otherwise breeding is stopped (its end awaited, bounded),
    // and "Save", "Save as...", "Discard" or "Cancel" decide; closeWindow(false) for Cancel,
    // a cancelled "Save as..." and a failed save, which keep the window open. The caller
    // (the window's owner) closes the window when told true.
    using juce::Component::userTriedToCloseWindow;
    void userTriedToCloseWindow(Done closeWindow);

    // How long saving and closing wait for a cycle asked to stop.
    void setBreedingWaitLimit(int milliseconds) { breedingWaitLimitMs = milliseconds; }
    int getBreedingWaitLimit() const { return breedingWaitLimitMs; }

    // --- State, for the workspace and the tests -------------------------------------------

    QMPopulationDisplayComponent& getDisplay() { return *display; }
    const juce::File& getPopulationFile() const { return populationFile; }
    // The title as it stands: "unnamed" or the file's name, with "*" while unsaved.
    juce::String makeTitle() const;
    QMImageButton& getBreedButton() { return breedButton; }
    QMImageButton& getKillButton() { return killButton; }
    QMImageButton& getSaveButton() { return saveButton; }
    QMImageButton& getMenuButton() { return menuButton; }
    QMImageButton& getHelpButton() { return helpButton; }
    QMSlider& getPopulationSizeSlider() { return populationSizeSlider; }
    QMSlider& getMutationSlider() { return mutationSlider; }
    QMSlider& getCrossoverSlider() { return crossoverSlider; }
    QMSlider& getGeneCountSlider() { return geneCountSlider; }
    juce::Label& getPopulationSizeLabel() { return populationSizeLabel; }
    juce::Label& getMutationLabel() { return mutationLabel; }
    juce::Label& getCrossoverLabel() { return crossoverLabel; }
    juce::Label& getGeneCountLabel() { return geneCountLabel; }
    // The note on how the last cycle ended: shown only while it has something to say.
    juce::Label& getBreedingNote() { return breedingNote; }
    // The options menu as it stands now.
    juce::PopupMenu buildMenu() const;
    void menuItemChosen(int itemId);

    enum MenuItem : int { saveAsItem = 1, stopPlaybackItem = 2 };

    // --- juce::Component and listeners ----------------------------------------------------

    void handleCommandMessage(int commandId) override;
    void paint(juce::Graphics& g) override;
    void resized() override;
    void lookAndFeelChanged() override;
    bool keyPressed(const juce::KeyPress& key) override;
    void buttonClicked(juce::Button* button) override;
    void sliderValueChanged(juce::Slider* slider) override;
    void comboBoxChanged(juce::ComboBox* comboBox) override;

private:
    // Lays the breeding note over the display where it covers no genotype and not the help
    // text (QMPopulationControlNote.cpp).
    void placeBreedingNote();
    // A continuation waiting for the end of a cycle.
    struct Waiter {
        juce::uint32 deadline;
        std::function<void(bool ended)> then;
    };

    void breedClicked();
    void updateControlStates();
    void finishBreeding();
    // Shows what the cycle that just ended calls for, or hides the note once a cycle has
    // added children.
    void noteCycleEnd(int32_t outcome, uint64_t children);
    void showNote(const juce::String& note);
    // A value typed into a breeding field: one outside the field's range gets a note naming
    // the range and the value the field took instead; one inside takes such a note away.
    void noteTypedValue(QMSlider& slider, const juce::String& name, const juce::String& typed, double value);
    void updateTitle();
    // Runs then(true) once neither the panel nor the display breeds any more, or then(false)
    // when the wait limit runs out first; at once when nothing breeds.
    void whenBreedingEnded(std::function<void(bool ended)> then);
    static void pollBreedingEnd(void* context);
    // Waits for a running cycle, then writes the file.
    void writePopulationFile(const juce::File& file, Done done);
    void writeNow(const juce::File& file, Done done);
    void askAboutUnsavedWork(Done closeWindow);
    void warn(const juce::String& title, const juce::String& message);
    void layOutSlider(juce::Label& label, QMSlider& slider, int labelX, int sliderX, int y);
    bool showsHelpButtons() const;

    QMRenderEngine* renderEngine = nullptr;
    QMEvolutionEngine* evolutionEngine = nullptr;
    std::unique_ptr<QMPopulationDisplayComponent> display;
    int64_t populationId = 0;
    QMImageButton breedButton;
    QMImageButton killButton;
    QMImageButton saveButton;
    QMImageButton menuButton;
    QMImageButton helpButton;
    juce::Label populationSizeLabel;
    QMSlider populationSizeSlider;
    juce::Label mutationLabel;
    QMSlider mutationSlider;
    juce::Label crossoverLabel;
    QMSlider crossoverSlider;
    juce::Label geneCountLabel;
    QMSlider geneCountSlider;
    juce::Label breedingNote;
    // Set by a breed start (before the cycle can end), cleared on the breeding thread.
    std::atomic<bool> breeding{false};
    // How the last cycle ended (its CycleOutcome) and how many children it added: written
    // on the breeding thread before the breeding flag is cleared, read on the message thread
    // when the end's message arrives.
    std::atomic<int32_t> endOutcome{0};
    std::atomic<uint64_t> endChildren{0};
    // The display's birth count when the note was last set.
    uint64_t notedBirths = 0;
    // The field whose typed value the note is about, and the value it took; none when the
    // note is about a cycle.
    juce::Slider* fieldNoteSlider = nullptr;
    double fieldNoteValue = 0.0;
    juce::File populationFile;
    QMAppPersistentProps* settings;
    bool generationListenerRegistered = false;
    int breedingWaitLimitMs = kDefaultBreedingWaitLimitMs;
    std::vector<Waiter> waiters;
    QMTimer breedingPoll;

    JUCE_DECLARE_NON_COPYABLE(QMPopulationControlComponent)
};

} // namespace quillmere
