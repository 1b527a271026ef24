#pragma once
// The preset bar above the workspace: add a part, global input and output mute, stop and
// reset all parts, the MIDI activity meter, the MIDI learn modes, and the presets: load,
// save, save as, and a combo box of recently used preset files. The list lives in the
// settings ("presets_list", "preset_selected"); entry 0 is always the default preset, the
// file "default_preset" in the settings folder, which takes the current state at shutdown
// while it is the selected preset. Preset files themselves are read and written by the
// workspace. Message thread only (the activity meter's source runs on its timer).
//
// Questions go through QMDialogs and answer later: "Unsaved changes" proceeds only on
// "Proceed" (Escape and closing the box cancel and keep the changes), and every load goes
// through the workspace's questions to the population windows with unsaved work. A named
// preset file is written only by Save, Save As and the user's "Save" when a named preset
// with changes is left; the bar's automatic saves go to the default preset. A preset the
// workspace refused, or one whose file could not be written, never becomes the selected
// preset (the file Save Preset writes) nor enters the list: the program would write over a
// file it could not read, or into one that is not there.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "ui/toolkit/QMImageButton.h"
#include "ui/toolkit/QMSignalMeterComponent.h"

namespace quillmere {

class QMAppPersistentProps;
class QMRenderEngineDisplayComponent;

class QMRenderMgrComponent : public juce::Component,
                             public juce::Button::Listener,
                             public juce::ComboBox::Listener,
                             public juce::MidiKeyboardStateListener {
public:
    static constexpr int kApplyLookMessage = 16422;
    static constexpr int kHelpButtonsMessage = 16427;
    static constexpr int kStartUpMessage = 16430;

    static constexpr int kMeterIntervalMs = 250;
    // 50 bytes per meter tick is full scale.
    static constexpr double kBytesAtFullScale = 50.0;

    static const char* const kDefaultPresetName;
    static const char* const kInvalidEntryText;
    // The titles of the box that tells of a default preset that cannot be used: one that
    // does not read as a preset, and one the system will not give its bytes (it may be
    // whole).
    static constexpr const char* kDamagedDefaultTitle = "Damaged Default Preset";
    static constexpr const char* kUnreadableDefaultTitle = "Default Preset Cannot Be Read";

    QMRenderMgrComponent(QMAppPersistentProps* settings, QMRenderEngineDisplayComponent* workspace);
    ~QMRenderMgrComponent() override;

    // True: activates the workspace and posts the start-up step (16430). False: stores the
    // recent list, saves the current state into the default preset when it is selected,
    // and deactivates the workspace.
    void setActive(bool active);
    // Told the part id when the start-up makes a new, empty first part because no preset
    // held anything to start from (a fresh settings folder).
    void setFirstPartListener(std::function<void(uint64_t partId)> listener) { firstPartListener = std::move(listener); }

    void loadPresetFromFile();
    // Writes the selected preset (Save Preset); without one, Save Preset As. A default
    // preset held since the start is not written: the user is told why.
    void savePreset();
    void savePresetAs();
    // done(true) when every part is saved or the user chose "Proceed".
    void confirmUnsavedChanges(std::function<void(bool)> done);

    // Whether the selected preset is a named one (not the default preset) whose file holds
    // other bytes than Save Preset would write now.
    bool hasUnsavedPresetChanges();
    // Before the selected preset is left (another preset chosen, or the quit): a named
    // preset with changes asks "Save changes to <name>?" with "Save", "Don't Save" and
    // "Cancel". done(true, {}) to go on (nothing to save, saved, or not to be saved);
    // done(false, {}) for Cancel. A save that fails tells the file and why: in an alert and
    // done(false, {}) when alertFailure, else done(true, that text) for the caller to tell.
    void askToKeepPresetChanges(bool alertFailure, std::function<void(bool goOn, const juce::String& failure)> done);
    // The quit's write of the default preset, when it is the selected one: the failure's
    // text (the file and why), empty when written or not selected. A default preset held
    // since the start is not written, and the text says this session was not kept in it.
    juce::String saveDefaultPresetNow();

    // A plug-in host's saved state of the instance: a preset file's bytes and the file of
    // the preset that was selected. Until the start-up runs, it is what the start-up loads in
    // place of the selected or default preset; after it, it is loaded at once (no question:
    // the host restores its project; the parts playing go without a fade-out), the state
    // being left going into the default preset when that is selected, as when another preset
    // is chosen. The file becomes the selected preset when it is there, else the default
    // preset does. False when the bytes do not read as a preset (nothing changes then).
    bool restorePreset(const std::vector<uint8_t>& bytes, const juce::File& selected);
    // What a host keeps of the instance: the preset as it plays now (a preset file's bytes,
    // empty when there is none) and, in selected, the selected preset. Before the start-up
    // nothing was loaded: empty, unless a restored preset waits for it (then that one).
    std::vector<uint8_t> presetToKeep(juce::File& selected);

    void writeRecentPresets();
    bool readRecentPresets();
    void addRecentPreset(const juce::File& file);
    void clearRecentPresets();

    // The activity meter's level source (context = the bar).
    static double midiActivityLevel(void* context, int, int, int, int);

    // --- State, for the tests ---------------------------------------------------------------
    const juce::File& getSelectedPresetFile() const { return selectedPresetFile; }
    const std::vector<juce::File>& getRecentPresets() const { return recentPresets; }
    juce::ComboBox& getComboBox() { return comboBox; }
    QMSignalMeterComponent& getMeter() { return meter; }
    QMImageButton* findButton(const juce::String& name);
    int getPreviousIndex() const { return previousIndex; }

    // --- juce::Component and listeners ------------------------------------------------------
    void lookAndFeelChanged() override;
    void paint(juce::Graphics& g) override;
    void resized() override;
    void handleCommandMessage(int commandId) override;
    void buttonClicked(juce::Button* button) override;
    void comboBoxChanged(juce::ComboBox* comboBox) override;
    void handleNoteOn(juce::MidiKeyboardState*, int, int, float) override {}
    void handleNoteOff(juce::MidiKeyboardState*, int, int, float) override {}

private:
    bool isDefaultSelected() const;
    // The program's own saves of the state into the default preset (before another preset
    // is taken, and as the bar goes), while it is the selected one; never into one held.
    void saveIntoDefaultPreset();
    // Whether file is the default preset held since the start (never written in this run).
    bool isHeld(const juce::File& file) const;
    // Why this session is not saved into the held default preset: the file and the reason.
    juce::String heldText() const;
    juce::File presetFolder() const;
    void rememberFolder(const juce::File& file);
    // The preset file chooser; chosen runs (with the bar alive) for a file picked, after
    // its folder was remembered and, for a save, the default preset, when selected, was
    // saved.
    void chooseFile(bool save, std::function<void(const juce::File&)> chosen);
    void selectComboIndex(int index);
    // Loads file through the workspace, which asks the population windows with unsaved work
    // first; once they are let go and saveDefaultFirst is set, the state being left goes into
    // the default preset when that is selected. done(true) only when the preset was taken.
    void loadThroughWorkspace(const juce::File& file, bool saveDefaultFirst, std::function<void(bool)> done);
    // The questions before the selected preset is left for another: a named preset's
    // changes, or else the parts' unsaved patches. done(true) to go on.
    void askBeforeLeavingPreset(std::function<void(bool)> done);
    void startUp();
    // The start-up of an instance whose host restored its state: the restored preset in
    // place of the selected one (the default preset when it is refused).
    void startWithRestoredPreset();
    // The restored preset's file selected when it is there, else the default preset.
    void selectRestored(const juce::File& file);
    // The default preset selected and, when loadDefault and it holds a preset, loaded;
    // otherwise (or when it is refused) one new part.
    void startWithDefaultPreset(bool loadDefault);
    void addFirstPart();
    // A default preset that does not read as one is set aside ("default_preset.damaged",
    // never written over) and replaced by an empty one; one the system will not read stays
    // and is held. The user is told which file, why and where it was kept. False when the
    // file cannot be used.
    bool checkDefaultPreset(const juce::File& file);
    bool showsHelpButtons() const;

    QMRenderEngineDisplayComponent* workspace;
    QMAppPersistentProps* settings;
    QMImageButton addButton{"ADD RENDERER STRIP"};
    QMImageButton muteInButton{"MUTE AUDIO INPUT"};
    QMImageButton muteOutButton{"MUTE AUDIO OUTPUT"};
    QMImageButton stopButton{"STOP ALL RENDERERS"};
    QMImageButton resetButton{"RESET ALL RENDERERS"};
    QMImageButton mapCcButton{"MAP MIDI CC"};
    QMImageButton mapKeysButton{"MAP MIDI KEYS"};
    QMImageButton stopMapButton{"STOP MIDI MAP"};
    QMImageButton loadButton{"LOAD PRESET FROM FILE"};
    QMImageButton saveButton{"SAVE PRESET TO FILE"};
    QMImageButton saveAsButton{"SAVE PRESET TO SELECTED FILE"};
    QMImageButton clearButton{"CLEAR RECENT PRESETS LIST"};
    QMImageButton helpRndrButton{"CONTEXT HELP RNDR"};
    QMImageButton helpPresetButton{"CONTEXT HELP PRESET"};
    QMSignalMeterComponent meter;
    juce::ComboBox comboBox;
    juce::File selectedPresetFile;
    std::vector<juce::File> recentPresets;
    int previousIndex = -1;
    bool active = false;
    std::function<void(uint64_t)> firstPartListener;
    // The start-up has run (the workspace was given a preset or a first part).
    bool startedUp = false;
    // A host's restored state waiting for the start-up.
    std::vector<uint8_t> restoredPreset;
    juce::File restoredSelection;
    // A default preset that could not be read, or was damaged and could not be moved aside,
    // at start: nothing is written into it in this run, on any path. Why, and the title it
    // was told under.
    juce::File heldDefaultPreset;
    juce::String heldReason;
    juce::String heldTitle;

    JUCE_DECLARE_NON_COPYABLE(QMRenderMgrComponent)
};

} // namespace quillmere
