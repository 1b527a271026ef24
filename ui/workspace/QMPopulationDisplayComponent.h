#pragma once
// Message thread, except onChildBorn and onPopulationChanged: the evolution engine calls
// those on a population's breeding thread (or on whichever thread changed the population).
// They only count the notification (atomically), store the birth record under the
// display's QMLocker and post a command message; every other member runs on the message
// thread. The display takes its population out of the evolution engine before it is
// destroyed, which joins the breeding thread, so no callback reaches a display that is
// gone (and messages posted to it before are dropped by JUCE's weak reference).
//
// The grid of genotype icons of one population of the evolution engine: the user auditions
// genotypes on a part of the render engine of the display's own, rates them with the Up
// and Down keys, selects them, starts and stops breeding and edits the population, every
// change of its members one step in the display's undo manager. While the population
// breeds, the fit icons glide to the front of the grid, each new birth is drawn as lines
// between its parents and the child, and two labels count the rejected offspring.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include <juce_gui_basics/juce_gui_basics.h>

#include "foundation/QMLocker.h"
#include "foundation/QMRiffPacker.h"
#include "foundation/QMSmartPtr.h"
#include "foundation/QMTransactionManager.h"
#include "ui/toolkit/QMComputerKeyboard.h"
#include "ui/toolkit/QMImageButton.h"
#include "ui/toolkit/QMTimer.h"
#include "ui/workspace/QMGenotypeIconComponent.h"
#include "ui/workspace/QMGenotypeInfoBubble.h"
#include "ui/workspace/QMPopulationPatchFile.h"

namespace quillmere {

class QMAppPersistentProps;
class QMEvolutionEngine;
class QMPopDocChangeFitnessMemo;
class QMRenderEngine;

class QMPopulationDisplayComponent : public juce::Component,
                                     public juce::Button::Listener,
                                     public juce::DragAndDropContainer,
                                     public juce::DragAndDropTarget,
                                     public juce::FileDragAndDropTarget {
public:
    // Command messages (shared ids and the display's own).
    static constexpr int kRepaintMessage = 16409;
    static constexpr int kPopulationChangedMessage = 16411;
    static constexpr int kChildBornMessage = 16412;
    static constexpr int kBreedingFinishedMessage = 16413;
    // A population change was passed over for a full queue: the icons are brought up to
    // date on the next tick of the notice timer.
    static constexpr int kMissedChangeMessage = 16414;
    static constexpr int kHistoryChangedMessage = 16420; // to the parent: title and unsaved mark
    static constexpr int kChildAddedMessage = 16415;     // to the parent: a child joined the population
    static constexpr int kApplyLookAndFeelMessage = 16422;
    static constexpr int kHelpButtonsChangedMessage = 16427;

    // One slot per member the population can hold.
    static constexpr int kSlotCount = 150;
    // Breeding-thread notifications that may wait in the message queue at once; more are
    // dropped (the end of the cycle synchronises everything anyway).
    static constexpr int kMaxPendingMessages = 10;
    static constexpr int kNoticeReleaseMs = 10;
    static constexpr int kUndoDepth = 10;
    // How long the end of a cycle waits for the cycle's thread to be gone.
    static constexpr double kCycleEndWaitSeconds = 2.0;
    // How the end of the cycle thread is looked for after its last notice: every
    // kCycleEndCheckMs, kCycleEndWaitSeconds at most.
    static constexpr int kCycleEndCheckMs = 2;
    static constexpr int kCycleEndChecks = static_cast<int>(kCycleEndWaitSeconds * 1000) / kCycleEndCheckMs;
    // How often the play button looks whether the audition part plays.
    static constexpr int kPlaybackWatchMs = 100;
    // The gathering glide of the fit icons: steps of the timer's period.
    static constexpr int kAnimationSteps = 150;
    static constexpr int kAnimationPeriodMs = 10;
    static constexpr double kAuditionVolume = 0.5;
    // One Up or Down press (the single-precision 0.1).
    static constexpr double kRatingStep = static_cast<double>(0.1f);
    // A fitness above this (single-precision 0.001) makes a member fit to breed from.
    static constexpr double kFitThreshold = static_cast<double>(0.001f);
    // Evaluation mode of the display (stored in population files): always 1, which asks for
    // no extra evaluation flags.
    static constexpr int kEvaluationMode = 1;
    // The typed text is emptied when it grows longer than this.
    static constexpr int kMaxTypedLength = 10;
    // A press that moves this far (or further) starts dragging the selection.
    static constexpr int kDragStartDistance = 16;
    // One cell of the drag image per dragged icon: the icon drawn 10 x 33 at x = 11 i, y = 1.
    static constexpr int kDragCellWidth = 11;
    static constexpr int kDragImageHeight = 34;

    // Drag descriptions: genotypes dragged out of a population display (the source component
    // is that display), and a patch dragged from a synth strip (the source component, or one
    // of its parents, is a QMPatchDragSource).
    static const char* const kGenotypeDragDescription;
    static const char* const kPatchDragDescription;
    // The refusal of an add past the last slot.
    static const char* const kPopulationFullMessage;

    // The hidden words typed into the display: the next breeding start refills the
    // population with random genotypes; the analysis never gives up the processor (yield
    // level 0); it gives it up most often (yield level 10).
    static const char* const kRandomRefillWord;
    static const char* const kNoYieldWord;
    static const char* const kFullYieldWord;

    // settings: the settings store ("show_help_buttons"); not owned, may be null.
    explicit QMPopulationDisplayComponent(QMAppPersistentProps* settings);
    // Takes the population out of the evolution engine (its breeding thread is joined),
    // stops and removes the audition part, then deletes the icons and the history.
    ~QMPopulationDisplayComponent() override;

    // Once, after construction: stores the engines and the population, adds the audition
    // part (volume 0.5, continuous play, every MIDI channel mapped to it) and registers the
    // display's callbacks with the population. When the render engine refuses another part
    // the alert "Add Renderer Failed" is shown and nothing is registered.
    void attachPopulation(QMRenderEngine* renderEngine, QMEvolutionEngine* evolutionEngine, int64_t populationId);

    // --- Accessors ------------------------------------------------------------------------

    uint64_t getAuditionPartId() const { return auditionPartId; }
    bool isBreeding() const { return breeding; }
    // Where the help text about auditioning and rating lies at the display's size (shown or
    // not), so that what the panel lays over the display can keep clear of it.
    juce::Rectangle<int> getHelpTextArea() const;
    // The workspace clears the breeding request at shutdown.
    void clearBreedingFlag() { breeding = false; }
    int getMemberCount() const { return memberCount; }
    QMTransactionManager* getUndoManager() const { return undoManager.get(); }
    QMEvolutionEngine* getEvolutionEngine() const { return evolutionEngine; }
    QMRenderEngine* getRenderEngine() const { return renderEngine; }
    int64_t getPopulationId() const { return populationId; }
    int getEvaluationMode() const { return evaluationMode; }
    bool hasCallbacksRegistered() const { return callbacksRegistered; }

    // --- Member editing (the undo memos work through these) -------------------------------

    // Puts the genotype of bytes (a "gtyp" tree, taken over) into the slot. The new member is
    // added before the slot's old member is removed, so a failed add ("Operation failed.
    // Out of resources?") keeps the old one. Empty bytes only empty the slot.
    void replaceGenotypeAt(int slot, juce::MemoryBlock bytes);
    void removeGenotypeAt(int slot);
    void setFitnessAt(int slot, double fitness);
    // 0.0 for an empty slot.
    double getFitnessAt(int slot) const;
    // The slot's member as a "gtyp" tree; empty for an empty slot.
    juce::MemoryBlock getGenotypeBytesAt(int slot) const;
    void setMarkerAt(int slot, bool marker);
    // false for an empty slot.
    bool getMarkerAt(int slot) const;

    // --- Undo, breeding and audition ------------------------------------------------------

    // Refused while breeding (a memo must not change a population during a cycle).
    void undo();
    void redo();
    // True when the cycle was started. A refused start leaves the history, the slots and
    // the audition part's cross-fade as they were.
    bool startBreeding();
    void stopBreeding();
    // The end of a cycle (the panel's generation-finished handling, message 16413).
    void finishBreeding();
    void setAuditionIcon(QMGenotypeIconComponent* icon);
    // Stops the audition part when it plays, else plays it (the play button, Space).
    void togglePlayback();
    // The play button shows what a click does, as a strip's PLAY does: stop (a square) while
    // the audition part plays, play (a triangle) while it is stopped, whatever started or
    // stopped it (this window, the part's strip in the main window, the end of a breed).
    // Run by a timer every kPlaybackWatchMs (QMPopulationDisplayPlayback.cpp).
    void followAuditionPlayback();
    // Closes the pending "fitness change" step (the audition goes on): a save marks the
    // history after it, so further presses on the same icon are a new, unsaved step.
    void closePendingFitnessMemo();

    // The engine's callbacks (context = the display).
    static void onChildBorn(void* context, int64_t populationId, int64_t parentAId, int64_t parentBId,
                            int64_t childId);
    static void onPopulationChanged(void* context, int64_t senderId, uint64_t unused1, uint64_t unused2);

    // --- Icons, selection and editing -----------------------------------------------------

    void iconEntered(QMGenotypeIconComponent* icon, const juce::MouseEvent& e);
    void iconExited(QMGenotypeIconComponent* icon, const juce::MouseEvent& e);
    void iconPressed(QMGenotypeIconComponent* icon, const juce::MouseEvent& e);
    void iconReleased(QMGenotypeIconComponent* icon, const juce::MouseEvent& e);
    bool hasSelection() const;
    void deselectAll();
    // Each a "delete" step of the history; refused while breeding.
    void deleteSelection();
    void deleteGenotype(QMGenotypeIconComponent* icon);
    void copySelection();
    void cutSelection();
    // The number of members added (0 when refused or the clipboard holds no genotypes). A
    // paste that the free slots (with the selection it replaces) cannot hold is refused
    // whole, with "At population max.  Could not load.".
    int pasteGenotypes();
    void removeUnfitGenotypes();
    void saveSelectionAsPatches();
    // The file chooser of patch files, then importPatchFiles with the chosen ones.
    void chooseAndImportPatchFiles();
    // One "import patch files" step: each file that holds a loadable, unlocked patch becomes
    // a member in the next empty slot; each refusal ("Patch Load Failed") names its reason
    // and the other files are still imported. Answers the number of members added.
    int importPatchFiles(const juce::StringArray& files);
    // What a drop did: the number of members added; 0 when it was refused (with its message)
    // or changed nothing.
    int dropGenotypesFrom(QMPopulationDisplayComponent* source);
    int dropPatch(const QMSmartPtr<QMRiffPacker>& patchFileTree);
    // The selection as a 'COPY' tree of 'GECP' (genotype) and 'DPIF' (fitness, marker)
    // pairs in slot order.
    QMSmartPtr<QMRiffPacker> createSelectionRiff() const;
    // The tree of a population file (the breeding control panel saves it): the icons'
    // places in slot order, the population's gene count, mutation factor, target size and
    // the evaluation mode, and the population as the engine packs it. Null while breeding
    // (a cycle adds members between the size query and the write: the panel waits for the
    // cycle's end first), and when the engine writes nothing; writeFailed (may be null)
    // then tells a refused write from an empty population. The save point is the caller's
    // to mark, once the file is on the disk.
    QMSmartPtr<QMRiffPacker> createPopulationFileRiff(bool* writeFailed = nullptr) const;
    // The background menu as it stands now; what it offers.
    juce::PopupMenu buildMenu() const;
    void menuItemChosen(int itemId);

    // --- State, for the panel and the tests -----------------------------------------------

    QMGenotypeIconComponent* getIconAt(int slot) const;
    // The slot of the icon, or -1.
    int slotOf(const QMGenotypeIconComponent* icon) const;
    QMGenotypeIconComponent* findIcon(int64_t genotypeId) const;
    int getIconCount() const;
    juce::Rectangle<int> getSlotRectangle(int slot) const;
    int getRowHeight() const { return rowHeight; }
    int getColumnWidth() const { return columnWidth; }
    int getAuditionIndex() const { return auditionIndex; }
    QMGenotypeIconComponent* getAuditionedIcon() const { return auditionedIcon; }
    bool isPlaybackStopped() const { return playbackStopped; }
    bool isRandomRefillSet() const { return randomRefill; }
    const juce::String& getTypedText() const { return typedText; }
    int getPendingMessageCount() const { return pendingMessages.load(); }
    bool isAnimationRunning() const { return animationTimer.isTimerRunning(); }
    int getAnimationSteps() const { return animationSteps; }
    bool isRubberBandActive() const { return rubberBandActive; }
    juce::Rectangle<int> getRubberBand() const { return rubberBand; }
    bool isDragArmed() const { return dragArmed; }
    bool hasPendingFitnessMemo() const { return pendingFitnessMemo.get() != nullptr; }
    const juce::Label& getUnfitLabel() const { return unfitLabel; }
    const juce::Label& getDuplicatesLabel() const { return duplicatesLabel; }
    QMImageButton& getPlayButton() { return playButton; }
    QMGenotypeInfoBubble& getInfoBubble() { return infoBubble; }
    // The last birth as painting will read it: parent A, parent B, child.
    std::array<int64_t, 3> getBirthRecord() const;
    // Children that joined the population since the display was made (rejected ones are
    // not counted).
    uint64_t getBirthCount() const;

    // --- juce::Component ------------------------------------------------------------------

    void handleCommandMessage(int commandId) override;
    void lookAndFeelChanged() override;
    void resized() override;
    void paint(juce::Graphics& g) override;
    void paintOverChildren(juce::Graphics& g) override;
    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;
    // Every key is the display's; the letter keys also play notes on every part as in the
    // main window (Z and X move the octave).
    bool keyPressed(const juce::KeyPress& key) override;
    bool keyStateChanged(bool isKeyDown) override;
    void focusLost(FocusChangeType cause) override;
    void focusOfChildComponentChanged(FocusChangeType cause) override;
    int getKeyboardOctave() const { return keyboard.getOctave(); }
    void buttonClicked(juce::Button* button) override;
    void userTriedToCloseWindow() override {}

    // --- Drag and drop --------------------------------------------------------------------

    bool isInterestedInDragSource(const SourceDetails& details) override;
    void itemDropped(const SourceDetails& details) override;
    bool isInterestedInFileDrag(const juce::StringArray& files) override;
    void filesDropped(const juce::StringArray& files, int x, int y) override;
    // The picture that follows the pointer while the selection is dragged.
    juce::Image createDragImage() const;
    // What the last drop or import answered (for the tests: drops have no caller to answer).
    int getLastDropResult() const { return lastDropResult; }

    // Background menu item ids.
    enum MenuItem : int {
        copyItem = 1,
        pasteItem = 2,
        importPatchesItem = 5,
        removeUnfitItem = 6,
        stopPlaybackItem = 7
    };

private:
    using IconPtr = std::unique_ptr<QMGenotypeIconComponent>;

    // Lays the grid out; with recomputeSize a new cell size from the display's size.
    void arrangeIcons(bool recomputeSize);
    // Brings the icons in line with the population's members.
    void syncIcons();
    void updateResultLabels();
    void showResultLabels(bool show);
    // A new icon for the member, in the slot; null when the member is gone.
    QMGenotypeIconComponent* makeIcon(int64_t genotypeId, int slot);
    // Takes the slot's member out of the population and deletes its icon.
    void removeSlotMember(int slot);
    // Deletes the slot's icon (the member stays).
    void deleteIconAt(int slot);
    int firstEmptySlot() const;
    void changeRating(bool up);
    void moveAudition(bool forward);
    void checkHiddenWords();
    void setAuditionCrossFade(bool on);
    static void animationStep(void* context);
    static void watchPlayback(void* context);
    // Gives the handled notifications' places in the queue back, a tick after the message
    // loop has drained them (see noticeTimer).
    static void releaseNotices(void* context);
    void noticeHandled();
    void stepAnimation();
    void postToParent(int commandId);
    // The alert of an edit refused while breeding; true when refused.
    bool refuseWhileBreeding(const char* text);
    // One "delete" step emptying the slots (last slot first).
    void deleteSlots(const std::vector<int>& slotsToEmpty);
    int emptySlotCount() const;
    // Puts a genotype into the slot as one memo of the open step; false (no memo) when the
    // population did not take it.
    bool addIntoSlot(int slot, const juce::MemoryBlock& bytes, double fitness, bool marker);
    // Adds the patch's member to the population in the slot and records it in the open step;
    // the engine's answer, or 22 for a display without free slots.
    int32_t addPatchIntoSlot(int slot, const std::vector<uint8_t>& patch);
    void paintBirth(juce::Graphics& g);
    juce::Rectangle<int> repaintAreaAround(const QMGenotypeIconComponent* icon) const;

    // Breeding-thread side.
    std::atomic<int> pendingMessages{0};
    // Set when a population-changed notice was passed over for a full queue: the icons
    // are brought up to date when the queue's places are given back.
    std::atomic<bool> populationChangeDropped{false};
    int64_t birthParentA = 0;
    int64_t birthParentB = 0;
    int64_t birthChild = 0;
    uint64_t birthCount = 0;
    // Guards the birth record and count between the breeding thread and the message thread.
    std::unique_ptr<QMLocker> birthLock;

    QMRenderEngine* renderEngine = nullptr;
    QMEvolutionEngine* evolutionEngine = nullptr;
    uint64_t auditionPartId = 0;
    bool syncEnabled = true;
    int64_t populationId = 0;
    bool callbacksRegistered = false;
    juce::Label unfitLabel;
    juce::Label duplicatesLabel;
    QMImageButton playButton;
    // Owned icons by slot; an empty pointer is an empty slot.
    std::vector<IconPtr> slots;
    std::vector<juce::Rectangle<int>> slotRectangles;
    int memberCount = 0;
    QMSmartPtr<QMTransactionManager> undoManager;
    bool breeding = false;
    // Looks for the cycle thread's end made so far by finishBreeding.
    int cycleEndChecks = 0;
    int evaluationMode = kEvaluationMode;
    bool randomRefill = false;
    int auditionIndex = -1;
    QMGenotypeIconComponent* auditionedIcon = nullptr;
    bool playbackStopped = false;
    bool rubberBandActive = false;
    juce::Rectangle<int> rubberBand;
    juce::Rectangle<int> previousRubberBand;
    juce::Point<int> pressPosition;
    bool dragArmed = false;
    int lastDropResult = 0;
    QMSmartPtr<QMPopDocChangeFitnessMemo> pendingFitnessMemo;
    bool closeTransactionAfterSync = false;
    int rowHeight = 90;
    int columnWidth = 30;
    juce::String typedText;
    QMAppPersistentProps* settings;
    // Read from the settings store when the look-and-feel is applied and when the setting
    // changes (16427): the store reads its file on every get, too slow for every paint.
    bool showHelpText = false;
    QMTimer animationTimer;
    // JUCE drains its whole message queue in one go: were a handled notification's place
    // given back at once, breeding threads that notify faster than the display handles
    // would refill the queue for ever and the message loop would never get to input,
    // painting or timers. Places are given back by this timer instead.
    QMTimer noticeTimer;
    int handledNotices = 0;
    // The birth count the parent was last told of.
    uint64_t announcedBirths = 0;
    int animationSteps = 0;
    QMGenotypeInfoBubble infoBubble;
    QMComputerKeyboard keyboard;
    QMTimer playbackWatch;

    JUCE_DECLARE_NON_COPYABLE(QMPopulationDisplayComponent)
};

} // namespace quillmere
