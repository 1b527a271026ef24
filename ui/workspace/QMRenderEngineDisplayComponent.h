#pragma once
// Audio thread: midiDataHandler runs on the shell's MIDI delivery thread, the audio
// handlers on its audio threads. They never allocate, free, log, lock or wait: the sink
// reads the mapping mode (an atomic) and a published list of the strips' MIDI-learn bases,
// and counts itself in and out on the list it reads, so the message thread can publish a
// list without a strip and wait until no sink still walks the old list before the strip
// is deleted. The engine's
// change notice (partsChangedCallback) runs on an engine thread and only posts 16443.
// Everything else runs on the message thread.
//
// The workspace: the column of synth strips in the main window and the owner of the render
// engine and of the evolution engine built on it (so breeding is judged by the engine's
// real patch analysis). It keeps one strip per engine part, rebuilt whenever the engine
// reports a change of its part set, opens and closes the population windows, writes and
// reads preset files (".qm_preset") and is the sink for the shell's MIDI and audio.
//
// A preset is read and checked whole, and handed to the engine (which refuses it whole or
// takes it), before a population window closes or a strip goes: a damaged or newer file
// leaves the current preset playing with its strips. A preset is written to a sibling and
// renamed over the file; the strips are marked saved only when that succeeded.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "foundation/QMRiffPacker.h"
#include "foundation/QMSmartPtr.h"
#include "synth/engine/QMAudioFormat.h"
#include "synth/engine/QMRendererManager.h"
#include "ui/toolkit/QMMidiMappingComponent.h"
#include "ui/workspace/QMPresetFile.h"
#include "ui/workspace/QMStripFactory.h"
#include "ui/workspace/QMStripRecord.h"

namespace quillmere {

class QMAppPersistentProps;
class QMBankFileManager;
class QMDocumentWindow;
class QMEvolutionEngine;
class QMPopulationControlComponent;
class QMRenderEngine;

// One population window of the workspace: the window and the breeding panel it shows
// (the panel is the window's content but owned here).
struct qm_pop_display {
    std::unique_ptr<QMDocumentWindow> window;
    std::unique_ptr<QMPopulationControlComponent> control;
};

class QMRenderEngineDisplayComponent : public juce::Component,
                                       public juce::DragAndDropContainer,
                                       public juce::DragAndDropTarget,
                                       public juce::Button::Listener,
                                       public juce::Slider::Listener,
                                       public juce::ComboBox::Listener,
                                       public juce::MidiKeyboardStateListener {
public:
    // Command messages.
    static constexpr int kLayOutMessage = 16407;
    static constexpr int kRepaintMessage = 16409;
    static constexpr int kWindowClosedMessage = 16419;
    static constexpr int kHelpButtonsMessage = 16427;
    static constexpr int kPartsChangedMessage = 16443;
    static constexpr int kWindowStateMessage = 16450;

    static constexpr int kWidth = 550;
    static constexpr int kStripHeight = 100;
    static constexpr int kFirstStripY = 2;
    static constexpr double kNewPartVolume = 0.5;
    static constexpr double kPresetFadeSeconds = 0.5;
    static constexpr int kMaxStrips = QMRendererManager::kMaxPartCount;
    // Population windows: panel 500 x 400 in a window 27 pixels taller, each new window
    // 20 pixels further down and right.
    static constexpr int kPanelWidth = 500;
    static constexpr int kPanelHeight = 400;
    static constexpr int kWindowHeight = 427;
    static constexpr int kWindowOrigin = 100;
    static constexpr int kWindowStep = 20;
    static constexpr int kWindowMinWidth = 213;
    static constexpr int kWindowMinHeight = 128;
    // Before a window closes (a preset load, the quit, its close button) its cycle's end is
    // looked for from the message loop in steps of this, at most the limit.
    static constexpr int kBreedingWaitStepMs = 20;
    static constexpr int kBreedingWaitLimitMs = 5000;
    static constexpr int kPopulationIcon = 16;

    static const char* const kBankPatchDragDescription;
    static const char* const kLoadingMessage;

    // The main component's command manager (not owned, may be null), the settings store
    // (not owned, may be null) and the bank librarian model shared with the main component.
    QMRenderEngineDisplayComponent(juce::ApplicationCommandManager* commandManager, QMAppPersistentProps* settings,
                                   QMSmartPtr<QMBankFileManager> bankFileManager);
    ~QMRenderEngineDisplayComponent() override;

    // How strips are made (the workspace owns it): synth strips unless another factory is
    // set. Without one, parts get no strips.
    void setStripFactory(std::unique_ptr<QMStripFactory> factory);

    // True: once, the stored format to the engine, both engines on, master volume 1.0.
    // False: every strip taken off (last first), both engines off.
    void setActive(bool active);
    bool isActive() const { return active; }
    // Layout 1 (interleaved) in the standalone program, 2 (one array per channel) in a
    // plug-in; applied at once while active. Refused formats keep the engine's previous one.
    bool setAudioFormat(double inRate, double outRate, int blockSize, int inChannels, int outChannels,
                        int layout = 1);
    const QMAudioFormat& getStoredAudioFormat() const { return audioFormat; }

    // --- The shell's sinks (plain functions, the workspace as context) ---------------------
    static void midiDataHandler(void* context, const unsigned char* bytes, int bufferCount, int byteCount);
    // Interleaved blocks (the standalone program's device callbacks).
    static void audioInHandler(void* context, const float* input, int channels, int frames);
    static void audioOutHandler(void* context, float* output, int channels, int frames);
    // One array per channel (a plug-in host's blocks).
    static void audioInArraysHandler(void* context, float** input, int channels, int frames);
    static void audioOutArraysHandler(void* context, float** output, int channels, int frames);

    // The bytes the sink received since the last call (the preset bar's activity meter).
    int takeMidiByteCount() { return midiByteCount.exchange(0, std::memory_order_acq_rel); }

    void setMidiMappingMode(int mode);
    int getMidiMappingMode() const { return mappingMode.load(std::memory_order_acquire); }

    // A new part (volume 0.5, MIDI mapped on every channel); its strip follows the engine's
    // change notice. 0 and the alert "Add Renderer Failed" when 16 parts exist.
    uint64_t addRenderer();
    // The same, and the new part's strip then opens its patch-file dialog / loads the
    // librarian's selected patch; when that loads nothing the part goes again.
    void addRendererPanelAndLoadPatchFile();
    void addRendererPanelWithSelectedBankPatch();

    void openNewPopulationWindow();
    void openPopulationFile();
    // The population file chooser starts in folder instead of the folder last used until a
    // file is chosen in it (the recovered populations the user was just told about).
    void startPopulationChooserIn(const juce::File& folder) { nextPopulationFolder = folder; }

    // False (and an alert naming the file and why) when the file could not be written; the
    // previous file is then as it was and the strips keep their unsaved marks.
    bool savePresetFile(const juce::File& file);
    // The same without the alert: false with whyNot (may be null) the reason.
    bool writePresetFile(const juce::File& file, juce::String* whyNot);
    // The bytes savePresetFile would write now (the preset file's own form); empty when
    // there is no preset to write.
    std::vector<uint8_t> packPreset();
    // The alert texts of a preset file that could not be written or read: the file and why.
    static juce::String presetWriteFailureText(const juce::File& file, const juce::String& whyNot);
    static juce::String presetReadFailureText(const juce::File& file, QMPresetFile::Status status, int error);
    // False (and the alert "Velmora") when the file was refused; the current preset, its
    // strips and its population windows are then as they were. Once the engine took the
    // preset every population window closes without a question: a load the user starts
    // goes through askToLoadPresetFile.
    bool loadPresetFile(const juce::File& file);
    // The same with a preset file's bytes from elsewhere (a host's saved state): false,
    // without an alert, for bytes that do not read whole as a preset. The parts playing
    // fade out over fadeSeconds before the preset's parts replace them.
    bool loadPresetBytes(const std::vector<uint8_t>& bytes, double fadeSeconds = kPresetFadeSeconds);
    // Waits (at most limitMs) until the engine plays the parts of the preset loads made so
    // far, so that the next block rendered plays them: true then, or when none is awaited.
    // False at the limit, or when the engine does not run (the parts come when it does).
    bool awaitPresetParts(int limitMs);
    // A load the user starts. The file is read and checked first: a refused one gets its
    // alert and done(false), and nothing is asked. Then every population window with unsaved
    // work asks its question in turn, newest first ("Save", "Save as...", "Discard",
    // "Cancel"), none closing yet; Cancel in any ends it with done(false) and every part,
    // strip and window as it was. Once all are let go and their cycles have ended (awaited
    // from the message loop, bounded): leaving() (the caller keeps the state being left),
    // then loadPresetFile and done(whether the preset was taken).
    void askToLoadPresetFile(const juce::File& file, std::function<void()> leaving, std::function<void(bool)> done);
    bool isPresetLoadPending() const { return static_cast<bool>(pendingLayout); }

    bool areAllPartsSaved();
    void allNotesOff();
    juce::Rectangle<int> getPreferredBounds() const;

    // The shutdown hook: breeding stopped and population windows closed.
    void userTriedToCloseWindow() override;
    // Before the program quits: every population window with unsaved work asks its question
    // in turn ("Save", "Save as...", "Discard", "Cancel"), and those the user lets go are
    // closed (a running cycle stopped and its end awaited from the message loop first). done(true) once none is left; done(false) at the first window kept open, which
    // stays with the windows after it. Never called when the workspace is gone first.
    void askToCloseAllPopulationWindows(std::function<void(bool)> done);

    // --- State, for the preset bar, the shells and the tests ------------------------------
    QMRenderEngine* getRenderEngine() const { return renderEngine.get(); }
    juce::ApplicationCommandManager* getCommandManager() const { return commandManager; }
    QMEvolutionEngine* getEvolutionEngine() const { return evolutionEngine.get(); }
    int getStripCount() const { return static_cast<int>(strips.size()); }
    QMMidiMappingComponent* getStrip(int index) const;
    uint64_t getStripPartId(int index) const;
    int getPopulationWindowCount() const { return static_cast<int>(populationWindows.size()); }
    QMDocumentWindow* getPopulationWindow(int index) const;
    QMPopulationControlComponent* getPopulationPanel(int index) const;
    int getPopulationWindowCounter() const { return populationWindowCounter; }

    // --- juce::Component and listeners ----------------------------------------------------
    void paint(juce::Graphics& g) override;
    void resized() override;
    void handleCommandMessage(int commandId) override;
    bool isInterestedInDragSource(const SourceDetails& details) override;
    void itemDropped(const SourceDetails& details) override;
    void handleNoteOn(juce::MidiKeyboardState* source, int channel, int note, float velocity) override;
    void handleNoteOff(juce::MidiKeyboardState* source, int channel, int note, float velocity) override;
    void sliderValueChanged(juce::Slider* slider) override;
    void comboBoxChanged(juce::ComboBox* comboBox) override;
    void buttonClicked(juce::Button* button) override;

private:
    struct StripEntry {
        uint64_t partId = 0;
        std::unique_ptr<QMMidiMappingComponent> strip;
    };
    // The strips the MIDI sink hands learn input to: two lists, one published at a time.
    struct SinkTargets {
        std::array<QMMidiMappingComponent*, kMaxStrips> strips{};
        int count = 0;
    };

    static void partsChangedCallback(void* context, int64_t reserved, uint64_t first, uint64_t second);

    // The load of a preset read and checked whole (loadPresetFile's after the read).
    bool loadPresetContents(QMPresetFileContents contents, double fadeSeconds = kPresetFadeSeconds);
    void rebuildStrips();
    void updatePopulationStrips();
    void layOutStrips();
    // Scrolls the viewport the workspace lies in (when it lies in one) so that the whole
    // strip shows.
    void scrollIntoView(const juce::Component& strip);
    // Publishes the current strip list to the MIDI sink and waits until no sink walks the
    // list it replaced.
    void publishSinkTargets();
    void waitForSinksToLeave(int listIndex);
    // Takes the strip at index off the sink's list, detaches and deletes it.
    void deleteStripAt(size_t index);
    void deleteAllStrips();
    int indexOfStrip(uint64_t partId) const;
    bool isShownPart(uint64_t partId) const;
    bool isAuditionPart(uint64_t partId) const;
    // Whether the part is one the engine writes into presets (what 'vllo' keeps records of).
    bool isSavedPart(uint64_t partId) const;
    // An audition part plays what its population window chooses: a preset holds neither it
    // nor its strip's record (the window is not in the preset either).
    void keepOutOfPresets(uint64_t partId);
    bool presetPartsArrived() const;
    void runPendingLoad(size_t stripIndex, uint64_t partId);

    void makePopulationWindow(bool newPopulation, const juce::File& file);
    void closeWindowsAsked();
    // Stops every population's breeding (the first loop of shutdown and close-all).
    void stopAllBreeding();
    // Deletes panel and window (the panel joins a cycle still running).
    void closePopulationRecord(size_t index, bool deleteAuditionStrip);
    void closePopulationRecordOf(const QMPopulationControlComponent* panel);
    // Whether the window of only (of any window, for null) breeds. The panel is compared,
    // never used: it may be gone.
    bool anyPopulationBreeds(const QMPopulationControlComponent* only = nullptr) const;
    // Stops every window's cycle and calls then() from the message loop once none runs,
    // or once the wait limit has passed.
    void whenNoPopulationBreeds(std::function<void()> then);
    // The same for one window's cycle.
    void whenBreedingEnds(const QMPopulationControlComponent* only, std::function<void()> then);
    void awaitNoBreeding(const QMPopulationControlComponent* only, juce::uint32 deadline, std::function<void()> then);
    void closeAllPopulationWindows(bool deleteAuditionStrips);
    using PanelList = std::vector<juce::Component::SafePointer<QMPopulationControlComponent>>;
    // Asks the newest population window not asked yet (windows opened meanwhile included),
    // closing none; done(true) once every one was let go, done(false) at the first kept.
    void askPopulationWindowsInTurn(std::shared_ptr<PanelList> asked, std::function<void(bool)> done);

    void showAlert(const juce::String& title, const juce::String& message);

    juce::ApplicationCommandManager* commandManager;
    std::atomic<int> mappingMode{QMMidiMappingComponent::kModeNone};
    std::atomic<int> midiByteCount{0};
    std::vector<StripEntry> strips;
    std::vector<qm_pop_display> populationWindows;
    juce::TooltipWindow tooltipWindow;
    QMAudioFormat audioFormat;
    QMSmartPtr<QMBankFileManager> bankFileManager;
    std::unique_ptr<QMRenderEngine> renderEngine;
    std::unique_ptr<QMEvolutionEngine> evolutionEngine;
    QMAppPersistentProps* settings;
    QMSmartPtr<QMRiffPacker> pendingLayout;
    // While the engine has not yet rebuilt its parts from the preset being loaded, the parts
    // there are those the preset replaces (with the same ids when it is the preset they
    // came from): they get no strips and the layout waits. The engine counts each rebuild
    // of its parts by a preset before it tells of the new parts; the layout is applied once
    // the count reaches this one. Not awaited for an engine preset without parts.
    bool awaitingPresetParts = false;
    uint32_t presetPartsRebuild = 0;
    // The engine preset and strip records of that preset, written in its place by a save
    // before its parts are there.
    std::vector<uint8_t> pendingEnginePreset;
    std::vector<QMStripRecord> pendingRecords;
    uint64_t pendingPatchFilePart = 0;
    uint64_t pendingBankPatchPart = 0;
    bool active = false;
    int populationWindowCounter = 0;
    juce::File nextPopulationFolder;
    std::unique_ptr<QMStripFactory> stripFactory;

    SinkTargets sinkTargets[2];
    std::atomic<int> publishedTargets{0};
    // Sinks reading each list.
    std::atomic<int> sinksInside[2] = {{0}, {0}};
    // Engine notices in progress; none is let in once the destructor has begun.
    std::atomic<int> noticesInside{0};
    std::atomic<bool> takingNotices{true};

    JUCE_DECLARE_NON_COPYABLE(QMRenderEngineDisplayComponent)
};

} // namespace quillmere
