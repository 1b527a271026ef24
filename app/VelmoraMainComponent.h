#pragma once
// The whole visible application: title strip, menu bar, preset bar, the workspace in its
// scrolling viewport, the bank librarian on the left, the footer under the column and, in
// the standalone program, the audio and MIDI devices with the WAV capture. It builds its
// parts in a fixed order, lays them out, restores and saves the window and colour settings
// and runs the one-shot save-and-shut-down. The standalone program's main window makes one
// with devices; each plug-in instance makes its own without. Message thread only, except
// the sink getters, which hand out plain functions for the host's audio thread.
//
// The source is compiled twice: with the devices (qm_app_main, the program) and without
// them (qm_app_main_plugin, the plug-in libraries, which then carry no audio-device
// library); the form without them only makes plug-in instances.

#include <functional>
#include <memory>
#include <vector>

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "banks/QMBankFileManager.h"
#include "foundation/QMSmartPtr.h"
#include "synth/engine/QMAudioFormat.h"
#include "ui/toolkit/QMLookAndFeel.h"
#include "app/VelmoraFirstEffect.h"
#include "ui/toolkit/QMXEventWake.h"

namespace quillmere {

class QMAppMediaDeviceManager;
class QMAppPersistentProps;
class QMBankMgrComponent;
class QMRenderEngineDisplayComponent;
class QMRenderMgrComponent;
class QMTitleStripComponent;
class QMWavCapture;
class QMXmlElement;
class VelmoraFooter;
class VelmoraShellCommands;

class VelmoraMainComponent : public juce::Component,
                             public juce::MenuBarModel,
                             public juce::ApplicationCommandTarget {
public:
    // Command messages.
    static constexpr int kLayOutMessage = 16407;
    static constexpr int kSizeLimitsMessage = 16408;
    static constexpr int kRepaintMessage = 16409;
    static constexpr int kAppValuesMessage = 16423;
    static constexpr int kHelpButtonsMessage = 16427;
    static constexpr int kStartUpMessage = 16430;

    // The layout: the column of title strip, menu bar, preset bar, workspace and footer is
    // the workspace's width plus the viewport's scroll bar; the librarian takes the rest.
    static constexpr int kColumnWidth = 550;
    static constexpr int kTopHeight = 96;
    static constexpr int kFooterHeight = 120;
    static constexpr int kPresetBarHeight = 67;
    static constexpr int kViewportTop = 161;
    static constexpr int kInitialLibrarianWidth = 300;
    // Left of, right of and between the librarian and the column.
    static constexpr int kLibrarianMargins = 6;
    static constexpr int kLibrarianMinWidth = 900;
    static constexpr int kLibrarianMinHeight = 500;
    static constexpr int kColumnMinHeight = 375;
    static constexpr int kMaxSize = 4096;

    // Settings keys.
    static constexpr const char* kAppValuesKey = "qm_custom_app_values";
    static constexpr const char* kColourMapKey = "qm_custom_look_and_feel";
    static constexpr const char* kHideFooterKey = "hide_footer_panel";
    static constexpr const char* kHelpButtonsKey = "show_help_buttons";
    // The recovered population files the user was already told about, one name a line.
    static constexpr const char* kRecoveredShownKey = "recovered_populations_shown";
    // The title of the one message about a settings file that does not read.
    static constexpr const char* kDamagedSettingsTitle = "Damaged Settings";
    static constexpr const char* kNoMidiInputText =
        "No MIDI input was found: Velmora opens every MIDI input the system offers, and there was none. "
        "Connect a MIDI keyboard or controller, then choose Audio > Reset to open it.\n\n"
        "Until then, play notes from the computer keyboard: press PLAY on a strip, click the strip's picture "
        "and use the letter keys (A W S E D F T G Y H U J K: C to C; Z and X change the octave).";
    static constexpr const char* kUnreadableSettingsTitle = "Settings Cannot Be Read";

    // standalone: with the audio and MIDI device manager and the WAV capture, the
    // workspace and the preset bar switched on at once; otherwise (a plug-in instance)
    // without them, switched on by the host's first prepareToPlay.
    explicit VelmoraMainComponent(bool standalone = true);

    // Run before a main component is made: with Shift held (shiftHeld, read by the caller
    // from the real-time modifier keys) and a settings folder there, asks whether every
    // setting is to be cleared and deletes the folder on "Yes". done follows in every case,
    // after the answer, so the main component built in it sees the folder as the answer
    // left it.
    static void askForSettingsReset(bool shiftHeld, std::function<void()> done);
    ~VelmoraMainComponent() override;

    // Once: keeps the work of population windows with unsaved changes (recovered files),
    // closes the population windows and stores the window values and the colours.
    void userTriedToCloseWindow() override;
    // Once, also when userTriedToCloseWindow ran first: stores the window values and the
    // colours. Nothing closes and nothing is asked (a plug-in's host lets go of the audio).
    void saveSettingsOnce();
    // Stores the window values and the colours as they are now (a plug-in instance at each
    // suspend and as it closes).
    void saveSettings();

    // The program's own quit, once the population windows were let go: the selected named
    // preset's changes are asked about first ("Save changes to <name>?", Cancel keeps the
    // program running), then what the quit keeps is written at once (the settings, and the
    // default preset when it is selected). When a write failed, the question "Not Saved"
    // names each file and why, with "Quit anyway" and "Cancel". done(true) to quit.
    void askToQuit(std::function<void(bool)> done);
    // A quit nobody can be asked about (a termination signal), after userTriedToCloseWindow:
    // the same writes; what was not kept goes to standard error and into a note in the
    // settings folder, which the next start shows once.
    void keepWhatCanBeKeptUnasked();
    // The note's name in the settings folder: a file of fixed size made ready at every start
    // (as the note of unkept populations is), so that it is filled in place on a full disk.
    static constexpr const char* kNotKeptNoteName = "not_kept_at_last_quit.txt";
    static constexpr const char* kNotSavedTitle = "Not Saved";
    // Every population window whose work was never saved is written into the folder of
    // recovered populations in the settings folder; the windows stay as they are. The files
    // written.
    juce::Array<juce::File> recoverUnsavedPopulations();
    // The folder of recovered populations (none without a settings folder).
    juce::File getRecoveredFolder() const;

    // The content sizes the main window allows.
    void getContentSizeLimits(int* minWidth, int* minHeight, int* maxWidth, int* maxHeight);

    // The device manager's format changed: context is this component.
    static void formatChangedHandler(void* context);
    // The librarian's "load into a new part": context is this component.
    static void librarianLoadCallback(void* context);

    // ---- The plug-in form ----
    // The workspace's sinks for one array per channel, the workspace as context.
    using MidiSink = void (*)(void* context, const unsigned char* bytes, int bufferCount, int byteCount);
    using AudioSink = void (*)(void* context, float** channelArrays, int channelCount, int frames);
    MidiSink getMidiDataCallback(void** context) const;
    AudioSink getAudioInCallback(void** context) const;
    AudioSink getAudioOutCallback(void** context) const;
    // The host's format for the workspace (one array per channel).
    void setAudioFormat(const QMAudioFormat& format);
    // First call: the preset bar switched on (the workspace on, the default preset or a
    // first part, and the state saved into the default preset at the end). Later calls do
    // nothing.
    void startEngineOnce();
    bool isEngineStarted() const { return engineStarted; }
    // The effect form, set before the engine starts: a first part made because no preset
    // held anything (a fresh settings folder) plays the starter bank's pass-through
    // (VelmoraFirstEffect).
    void setEffectForm(bool effect) { effectForm = effect; }
    juce::String getHostParameterName(int index) const;
    juce::String getHostParameterText(int index) const;

    void toggleBankManager();
    void toggleFooter();
    void toggleHelpButtons();
    void resetAudio();

    // "app_visual_settings" with the window rectangle (standalone, on a native window
    // only) and the librarian's settings.
    QMSmartPtr<QMXmlElement> createAppValuesXml();
    void applyAppValuesXml(QMSmartPtr<QMXmlElement> document);

    // The banks installed with the program ("banks" beside the program or the plug-in
    // library), which the first run puts into the librarian.
    static constexpr const char* kBundledBanksFolderName = "banks";
    static juce::File bundledBanksFolder();
    // The bank files in it, in path order: what a first start lists.
    static juce::Array<juce::File> bundledBankFiles();

    bool isFirstRun() const { return firstRun; }
    bool isLibrarianShown() const { return librarianShown; }
    bool isFooterShown() const { return footerShown; }
    int getRememberedLibrarianWidth() const { return rememberedLibrarianWidth; }
    bool isShutDownDone() const { return shutDownDone; }
    bool isSettingsSaved() const { return settingsSaved; }

    juce::ApplicationCommandManager* getCommandManager() const { return commandManager.get(); }
    QMAppMediaDeviceManager* getDeviceManager() const { return deviceManager.get(); }
    QMWavCapture* getCapture() const { return capture.get(); }
    QMRenderMgrComponent* getPresetBar() const { return presetBar.get(); }
    QMRenderEngineDisplayComponent* getWorkspace() const { return workspace; }
    juce::Viewport* getViewport() const { return viewport.get(); }
    QMLookAndFeel& getQMLookAndFeel() { return lookAndFeel; }
    QMAppPersistentProps* getSettings() const { return settings.get(); }
    QMTitleStripComponent* getTitleStrip() const { return titleStrip.get(); }
    juce::MenuBarComponent* getMenuBar() const { return menuBar.get(); }
    QMBankMgrComponent* getLibrarian() const { return librarian.get(); }
    VelmoraFooter* getFooter() const { return footer.get(); }
    QMSmartPtr<QMBankFileManager> getBankFileManager() const { return bankFileManager; }
    VelmoraShellCommands* getShellCommands() const { return shellCommands.get(); }
    juce::MidiKeyboardState& getKeyboardState() { return keyboardState; }

    // ---- juce::Component ----
    void lookAndFeelChanged() override;
    void paint(juce::Graphics& g) override;
    void resized() override;
    void handleCommandMessage(int commandId) override;
    void parentHierarchyChanged() override;

    // ---- juce::MenuBarModel ----
    juce::StringArray getMenuBarNames() override;
    juce::PopupMenu getMenuForIndex(int topLevelMenuIndex, const juce::String& menuName) override;
    void menuItemSelected(int menuItemID, int topLevelMenuIndex) override;

    // ---- juce::ApplicationCommandTarget ----
    juce::ApplicationCommandTarget* getNextCommandTarget() override;
    void getAllCommands(juce::Array<juce::CommandID>& commands) override;
    void getCommandInfo(juce::CommandID commandID, juce::ApplicationCommandInfo& result) override;
    bool perform(const InvocationInfo& info) override;

private:
    // The window the component is shown in (itself when it is on the desktop alone), or
    // null when it is on none.
    // bounds for window brought whole within the screen's work area when window is a window
    // of its own on the desktop (never below its minimum size); as they are otherwise.
    static juce::Rectangle<int> onScreen(juce::Component& window, juce::Rectangle<int> bounds);
    juce::Component* nativeWindow();
    void postToParent(int commandId);
    void applyStoredAppValues();
    void startUp();
    // The librarian's model reads its state; what it has to say or ask meanwhile waits in
    // startUpDialogs.
    void loadBankState();
    void showStartUpDialogs();
    void importBundledBanks();
    // Standalone only: says which devices the program started without.
    void reportMissingDevices();
    // Tells the user once about recovered population files not named to them before.
    void announceRecoveredPopulations();
    // The population windows closed without a question (breeding stopped first), and the
    // parts they auditioned on gone from the engine (a bounded wait) before the default
    // preset is saved: they are no parts of the user's.
    void closePopulationWindows();
    // A settings file that does not read whole is set aside and the user told, once.
    void setAsideDamagedSettings();
    // The quit's writes that can fail, done now: one line per file not written, naming it
    // and why.
    juce::StringArray writeWhatTheQuitKeeps();
    // Why the settings could not be written (empty when they were).
    juce::String settingsWriteFailure();
    // The previous run's note of what its quit did not keep, shown once at start-up.
    void tellWhatTheLastQuitDidNotKeep();

    // The form without devices never makes these and never names their destructors.
    struct DeviceManagerDeleter {
        void operator()(QMAppMediaDeviceManager* deviceManager) const;
    };
    struct CaptureDeleter {
        void operator()(QMWavCapture* capture) const;
    };

    const bool standalone;
    std::unique_ptr<juce::ApplicationCommandManager> commandManager;
    // The window this component lies in, which hears the shortcuts too (see
    // parentHierarchyChanged).
    juce::Component::SafePointer<juce::Component> shortcutWindow;
    std::unique_ptr<QMAppMediaDeviceManager, DeviceManagerDeleter> deviceManager;
    std::unique_ptr<QMWavCapture, CaptureDeleter> capture;
    bool firstRun = false;
    std::unique_ptr<QMRenderMgrComponent> presetBar;
    // Owned by the viewport.
    QMRenderEngineDisplayComponent* workspace = nullptr;
    std::unique_ptr<juce::Viewport> viewport;
    QMLookAndFeel lookAndFeel;
    juce::TooltipWindow tooltipWindow;
    std::unique_ptr<QMAppPersistentProps> settings;
    std::unique_ptr<QMTitleStripComponent> titleStrip;
    std::unique_ptr<juce::MenuBarComponent> menuBar;
    std::unique_ptr<QMBankMgrComponent> librarian;
    bool librarianShown = true;
    bool footerShown = true;
    std::unique_ptr<VelmoraFooter> footer;
    QMSmartPtr<QMBankFileManager> bankFileManager;
    // The librarian's alerts and questions of the state load during construction: no
    // window shows yet, so they are shown, in order, once the message loop runs. A
    // question's answer goes on with the load; an alert has none.
    struct StartUpDialog {
        juce::String title, text, yesText, noText;
        std::function<void(bool)> answer;
    };
    std::vector<StartUpDialog> startUpDialogs;
    int rememberedLibrarianWidth = kInitialLibrarianWidth;
    bool shutDownDone = false;
    bool settingsSaved = false;
    // Where the settings file lives, found at construction (none when it could not be made).
    juce::File settingsFolder;
    bool engineStarted = false;
    juce::MidiKeyboardState keyboardState;
    std::unique_ptr<VelmoraShellCommands> shellCommands;
    // What a closed menu or alert uncovered in any of the program's windows is painted
    // again at once, even while the next dialog is being made.
    QMXEventWake eventWake;
    bool effectForm = false;
    // Last, so it goes before the workspace and the librarian it works on.
    std::unique_ptr<VelmoraFirstEffect> firstEffect;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(VelmoraMainComponent)
};

} // namespace quillmere
