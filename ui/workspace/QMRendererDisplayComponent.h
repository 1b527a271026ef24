#pragma once
// Message thread, except the engine callbacks (controlChangedCallback, voicesChangedCallback,
// patchChangedCallback, audioTapCallback, partLoadResultCallback): the engine calls them on
// the audio thread or on its worker thread with the context of the strip's slot in
// QMRendererDisplayLinks. They never touch the strip: they set flags in that slot (and the
// audio tap pushes into the waveform display the slot names), and the strip's timer takes
// the flags on the message thread. So a callback never allocates, locks or waits, and one
// that arrives after the strip has gone changes nothing.
//
// One synth strip: the 550 x 100 row of the workspace that stands for one part of the
// render engine. It shows the part's patch (name, a thumbnail, the metadata picture or a
// live waveform), carries the transport and mute buttons, the part's volume slider, one
// slider per parameter control of the part, two output meters, the MIDI bypass button and
// an options menu, and owns the "Patch Editor" window with the part's patch editor. It is
// a drag source of the part's patch ("qm_renderer_patch", with the patch editor as source
// component) and takes librarian rows and ".qm_patch" files dropped on it. Its controls
// are MIDI-learn receivers of the base.
//
// Parameter sliders pair with parameter indexes: slider i always shows parameter i. A
// parameter whose control cannot be read (id 0) still gets its slider, disabled and bound
// to nothing, so the sliders after it stay with their own parameters.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include <juce_gui_basics/juce_gui_basics.h>

#include "foundation/QMRiffPacker.h"
#include "foundation/QMSmartPtr.h"
#include "foundation/QMXmlElement.h"
#include "ui/toolkit/QMDialogs.h"
#include "ui/toolkit/QMMidiMappingComponent.h"
#include "ui/workspace/QMRendererMidiMap.h"

namespace quillmere {

class QMAppPersistentProps;
class QMBankFileManager;
class QMDocumentWindow;
class QMImageButton;
class QMMetaData;
class QMPatchEditorComponent;
class QMRenderEngine;
class QMSignalMeterComponent;
class QMSlider;
class QMTimer;
class QMWaveformDisplay;
struct QMEngineCallbacks;

class QMRendererDisplayComponent : public QMMidiMappingComponent,
                                   public juce::FilenameComponentListener,
                                   public juce::Button::Listener,
                                   public juce::Slider::Listener,
                                   public juce::FileDragAndDropTarget,
                                   public juce::ComboBox::Listener,
                                   public juce::DragAndDropContainer,
                                   public juce::DragAndDropTarget {
public:
    // Command messages (shared ids and the strip's own).
    static constexpr int kPatchChangedMessage = 16401;
    static constexpr int kDrainControlsMessage = 16406;
    static constexpr int kRepaintMessage = 16409;
    static constexpr int kLoadAlertMessage = 16410;
    static constexpr int kVoicesChangedMessage = 16421;
    static constexpr int kApplyLookAndFeelMessage = 16422;
    static constexpr int kHelpButtonsChangedMessage = 16427;
    static constexpr int kEditorActiveMessage = 16450;

    static constexpr int kWidth = 550;
    static constexpr int kHeight = 100;

    enum DisplayMode {
        staticLogo = 0,
        patchThumbnail = 1,
        metadataImage = 2,
        scrollWaveform = 3,
        phaseLockWaveform = 4,
        spectrum = 5,
        spectrogram = 6,
        spectrogram3d = 7,
        strangeAttractor = 9,
    };

    // How often the strip takes what the engine's callbacks handed over: often while its
    // part plays or anything changed in the last second, seldom while all is quiet, so an
    // idle program does not wake fifty times a second for every strip.
    static constexpr int kTimerPeriodMs = 20;
    static constexpr int kIdleTimerPeriodMs = 100;
    static constexpr int kQuietTicksBeforeIdle = 50;
    // Every this many ticks the strip reads all its controls again: the engine reports a
    // change only when it moves a value by more than 0.01 from the last one reported, so a
    // slider would otherwise keep a value slightly (or, after the first report, wholly) off.
    static constexpr int kResyncTicks = 5;
    // A drag of the patch starts once the mouse is this far from the press.
    static constexpr int kDragStartDistance = 30;
    // Clicks left of this may start a drag; double-clicks left of kEditorClickLimit open the
    // editor; files dropped at or left of kFileDropLimit load.
    static constexpr int kDragAreaLimit = 140;
    static constexpr int kEditorClickLimit = 146;
    static constexpr int kFileDropLimit = 149;
    // The cross-fade of an edit made from the parameter menu (the single-precision 0.1 s)
    // and of loads and unloads.
    static constexpr double kParameterEditFadeSeconds = static_cast<double>(0.1f);
    static constexpr double kLoadFadeSeconds = 0.25;
    // The newest patch version this strip reads at least: 1.1.0 as ((a x 100 + b) x 10 + c) x 100.
    static constexpr uint32_t kOldestPatchVersion = 101000;

    static constexpr const char* kName = "Renderer";
    static constexpr const char* kDragDescription = "qm_renderer_patch";
    static constexpr const char* kLibrarianDragDescription = "QMBankItemSelectComponent_patchData";
    static constexpr const char* kNotLoadedName = "(not loaded)";
    static constexpr const char* kHelpKey = "QMRendererDisplayComponent";
    static constexpr const char* kPatchPathSetting = "default_patch_file_path";
    static constexpr const char* kShowHelpSetting = "show_help_buttons";

    // Options menu items.
    enum MenuItem {
        loadFromBankItem = 1,
        loadFromFileItem,
        saveItem,
        saveAsItem,
        editPatchItem,
        saveDefaultMapItem,
        setDefaultMapItem,
        exportMapItem,
        importMapItem,
        clearMapItem,
        autoMapAllItem,
        firstViewItem = 20,   // + display mode
        firstChannelItem = 40 // + channel 0..15
    };
    // Parameter menu items.
    enum ParameterMenuItem { consolidateItem = 1, removeMappingsItem, setParameterInfoItem };

    QMRendererDisplayComponent(QMAppPersistentProps* settings, bool parameterMenu,
                               QMSmartPtr<QMBankFileManager> bankManager);
    ~QMRendererDisplayComponent() override;

    // ---- the engine binding ----

    // Binds the strip to the part; no engine or part 0 detaches.
    void attachToPart(QMRenderEngine* engine, int64_t partId);
    // The strip's functions for the engine's registrations that take only a context: the
    // workspace passes them to QMRenderEngine::setInterfaceCallbacks (attaching also links
    // the control listener itself).
    static void fillEngineCallbacks(QMEngineCallbacks& callbacks);
    void setDisplayOnly(const juce::String& title, const juce::String& subtitle, const juce::Image& image,
                        bool playEnabled, bool loadEnabled, bool unloadEnabled, bool saveEnabled, bool closeVisible);
    void syncParameterSliders();
    void refreshFromEngine();
    void drainChangedControls();
    void updatePlayButton();
    void setMidiBypass(bool bypass);
    // One tick of the strip's timer: takes what the callbacks handed over and acts on it.
    void takeEngineNotices();
    // The metadata view follows the record's picture (chosen in the patch editor, or a
    // record that came with a load or a preset).
    void followRecordPicture();

    // Engine callbacks (contexts are slots of QMRendererDisplayLinks).
    static void controlChangedCallback(void* context, uint16_t id, uint64_t valueAddress, uint64_t zero);
    static void voicesChangedCallback(void* context, int64_t partId, uint64_t, uint64_t);
    static void patchChangedCallback(void* context, int64_t partId, uint64_t proxyId, uint64_t);
    static void audioTapCallback(void* context, int64_t partId, const void*, const void*, const void* samples,
                                 int32_t byteCount);
    static void partLoadResultCallback(void* context, int64_t partId, int64_t, int result);
    // A meter's level: the part's peak on channel a (message thread, the meters' timers).
    static double meterLevelCallback(void* context, int a, int b, int c, int d);

    // ---- the component ----

    void setDisplayMode(int mode);
    int getDisplayMode() const { return displayMode; }
    void toggleEditorWindow();
    juce::Rectangle<int> getPreferredBounds() const;
    void markPatchSaved();
    bool isPatchSaved() const;
    void setPopulationWindowActive(bool active);
    // Opens the options menu (the MENU button).
    void showOptionsMenu();
    // Opens the parameter menu of parameter slider index.
    void showParameterMenu(int index);

    // ---- patches ----

    bool loadPatchFile(const juce::File& file);
    bool loadPatchData(const std::vector<uint8_t>& bytes, bool verifyChecksum);
    // The dialogs' answers arrive later: done (when given) hears the result.
    void loadPatchFromFile(std::function<void(bool)> done = {});
    void loadPatchFromBank();
    void loadSelectedLibrarianPatch(std::function<void(bool)> done = {});
    void savePatch(std::function<void(bool)> done = {});
    void savePatchAs(std::function<void(bool)> done = {});
    void unloadPatch(std::function<void(bool)> done = {});
    void confirmDiscardChanges(std::function<void(bool)> done);
    QMSmartPtr<QMRiffPacker> createRecord();
    bool restoreFromRecord(const QMSmartPtr<QMRiffPacker>& record);

    // ---- MIDI maps ----

    QMRendererMidiMap collectMidiMap() const;
    // The map element of the part's bindings.
    QMSmartPtr<QMXmlElement> writeMidiMap() const;
    // Clears the part's bindings and applies the map (false after the version alert).
    bool readMidiMap(QMXmlElement& element);
    void applyMidiMap(const QMRendererMidiMap& map);
    // What a reader made of a map: applied in place of the part's bindings (true), or
    // refused with an alert for a wrong version or malformed text; a text without a map
    // changes nothing and shows nothing.
    bool takeReadMap(QMRendererMidiMapFile::Status status, const QMRendererMidiMap& map, const std::string& message);
    void clearPartBindings();
    void exportMidiMap();
    void importMidiMap();
    void clearMidiMap();
    void saveDefaultMidiMap();
    void setFromDefaultMidiMap();

    // ---- state, for the workspace and the tests ----

    QMRenderEngine* getEngine() const { return engine; }
    int64_t getPartId() const { return partId; }
    QMPatchEditorComponent& getPatchEditor() { return *patchEditor; }
    // The "Patch Editor" window: made the first time it is shown (null until then).
    QMDocumentWindow* getEditorWindow() const { return editorWindow.get(); }
    QMImageButton& getPlayButton() { return *playButton; }
    QMImageButton& getLoadButton() { return *loadButton; }
    QMImageButton& getUnloadButton() { return *unloadButton; }
    QMImageButton& getSaveButton() { return *saveButton; }
    QMImageButton& getMenuButton() { return *menuButton; }
    QMImageButton& getResetButton() { return *resetButton; }
    QMImageButton& getMuteInButton() { return *muteInButton; }
    QMImageButton& getMuteOutButton() { return *muteOutButton; }
    QMImageButton& getHelpButton() { return *helpButton; }
    juce::TextButton& getMidiBypassButton() { return *midiBypassButton; }
    juce::ShapeButton& getCloseButton() { return *closeButton; }
    QMSlider& getVolumeSlider() { return *volumeSlider; }
    int getParameterSliderCount() const { return static_cast<int>(parameterSliders.size()); }
    QMSlider* getParameterSlider(int index) const;
    // The control a parameter slider shows (0: none).
    uint16_t getSliderControlId(int index) const;
    uint16_t getVolumeControlId() const { return volumeControlId; }
    uint16_t getActivationControlId() const { return activationControlId; }
    QMSignalMeterComponent& getMeter(int channel) { return channel == 0 ? *leftMeter : *rightMeter; }
    QMWaveformDisplay* getWaveformDisplay() const { return waveformDisplay.get(); }
    const juce::Image& getDisplayImage() const { return displayImage; }
    juce::String getDisplayedName() const { return displayedName; }
    juce::String getNameText() const;
    bool isLoadPending() const { return loadPending; }
    bool isMidiBypassed() const { return midiBypass; }
    int getVoiceCount() const { return voiceCount; }
    // The notice timer's period now (kTimerPeriodMs or, while quiet, kIdleTimerPeriodMs).
    int getNoticePeriodMs() const;
    int getVoicePoolSize() const { return voicePoolSize; }
    bool isModal() const { return modal; }
    bool hasParameterMenu() const { return parameterMenuEnabled; }
    juce::File getCurrentFile() const { return currentFile; }
    int getBankIndex() const { return bankIndex; }
    int getBankSlot() const { return bankSlot; }
    bool isSavedFlagSet() const { return savedFlag; }
    bool isDragArmed() const { return dragArmed; }
    // The context the strip's registrations carry (null while detached).
    void* getLinkContext() const { return linkContext; }

    // ---- juce::Component and listeners ----

    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;
    void mouseDoubleClick(const juce::MouseEvent& e) override;
    void lookAndFeelChanged() override;
    void paint(juce::Graphics& g) override;
    void resized() override;
    void handleCommandMessage(int commandId) override;
    void filenameComponentChanged(juce::FilenameComponent*) override {}
    void buttonClicked(juce::Button* button) override;
    void sliderValueChanged(juce::Slider* slider) override;
    void comboBoxChanged(juce::ComboBox*) override { postCommandMessage(kRepaintMessage); }
    bool isInterestedInFileDrag(const juce::StringArray& files) override;
    void filesDropped(const juce::StringArray& files, int x, int y) override;
    bool isInterestedInDragSource(const SourceDetails& details) override;
    void itemDropped(const SourceDetails& details) override;
    void itemDragEnter(const SourceDetails&) override {}
    void itemDragMove(const SourceDetails&) override {}
    void itemDragExit(const SourceDetails&) override {}

private:
    static void timerTick(void* context);
    void buildChildren();
    void buildEditorWindow();
    bool isEditorShown() const;
    void detachFromPart();
    void removeAnimator();
    // The patch editor's view follows the part from now on, built from the part's patch
    // when it has not been yet.
    void showPatchLive();
    // The patch editor's view brought up to date with the part (the layout that came with
    // the patch, or one laid out from it), its live state left as it was: a drag, a patch
    // file and the strip record carry the node positions whether or not the editor was
    // ever shown.
    void buildPatchView();
    void removeParameterSliders();
    // The tooltip of a parameter slider from the accessor's texts.
    static juce::String parameterTooltip(const juce::String& name, const juce::String& description);
    void runParameterEdit(int index, int item, const juce::String& label, const juce::String& description);
    void showParameterInfoDialog(int index);
    void finishLoad(int64_t part, int result);
    void showModalMessage(const juce::String& title, const juce::String& text, std::function<void()> done = {});
    void askLoadQuestion(std::function<void(bool)> done);
    void loadBankSlot(int bank, int slot);
    bool loadBankPatch(const QMSmartPtr<QMMetaData>& metadata, const std::vector<uint8_t>& data);
    void writePatchFile(std::function<void(bool)> done);
    // A file dialog with the modal flag set while it shows: use(file) for a chosen file
    // gives the result; a cancelled dialog gives false. done hears the result. A save
    // dialog hands use the file saveName says will be written, asked about when it exists.
    void askForFile(QMDialogs::FileMode mode, const juce::String& title, const juce::File& start,
                    const juce::String& patterns, std::function<bool(const juce::File&)> use,
                    std::function<void(bool)> done, const QMDialogs::SaveName& saveName = {});
    juce::File patchFolder() const;
    void rememberPatchFolder(const juce::File& chosen);
    int32_t watchedIndexOf(uint16_t id) const;

    int64_t partId = 0;
    QMRenderEngine* engine = nullptr;
    void* linkContext = nullptr;
    int displayMode = staticLogo;

    std::unique_ptr<QMImageButton> playButton;
    std::unique_ptr<QMImageButton> loadButton;
    std::unique_ptr<QMImageButton> unloadButton;
    std::unique_ptr<QMImageButton> saveButton;
    std::unique_ptr<QMImageButton> menuButton;
    std::unique_ptr<QMImageButton> resetButton;
    std::unique_ptr<QMImageButton> muteInButton;
    std::unique_ptr<QMImageButton> muteOutButton;
    std::unique_ptr<QMImageButton> helpButton;
    std::unique_ptr<juce::TextButton> midiBypassButton;
    std::unique_ptr<juce::ShapeButton> closeButton;

    std::unique_ptr<QMSlider> volumeSlider;
    std::vector<std::unique_ptr<QMSlider>> parameterSliders;
    std::vector<uint16_t> sliderControlIds;
    uint16_t volumeControlId = 0;
    uint16_t activationControlId = 0;
    std::map<uint16_t, juce::Component*> controlsById;

    std::unique_ptr<QMSignalMeterComponent> leftMeter;
    std::unique_ptr<QMSignalMeterComponent> rightMeter;

    juce::String displayedName;
    juce::String pendingName;
    bool loadPending = false;
    // The metadata that came with a load on its way: it replaces the editor's once the
    // engine reports the patch loaded, so a refused load leaves the current one.
    QMSmartPtr<QMRiffPacker> pendingMetadata;
    bool metadataPending = false;
    bool midiBypass = false;
    int voiceCount = 0;
    int voicePoolSize = 0;
    juce::String alertTitle;
    juce::String alertMessage;
    bool parameterMenuEnabled = false;
    QMAppPersistentProps* settings = nullptr;
    QMSmartPtr<QMBankFileManager> bankManager;
    bool savedFlag = true;
    bool populationWindowActive = false;

    std::unique_ptr<QMPatchEditorComponent> patchEditor;
    std::unique_ptr<QMDocumentWindow> editorWindow;
    std::unique_ptr<QMWaveformDisplay> waveformDisplay;

    juce::File currentFile;
    int bankIndex = -1;
    int bankSlot = -1;
    juce::String displayOnlyTitle;
    juce::String displayOnlySubtitle;
    juce::Image displayOnlyImage;
    juce::Image lockImage;
    juce::Image displayImage;
    // The picture chunk the metadata view was made from (held, so it is never another
    // chunk at the same address): the view is made again once the record's is another.
    QMSmartPtr<QMRiffPacker> displayedPicture;
    bool dragArmed = false;
    juce::Point<int> dragStart;
    juce::Rectangle<int> displayArea;
    bool modal = false;

    std::unique_ptr<QMTimer> noticeTimer;
    int ticksSinceResync = 0;
    int quietTicks = 0;

    JUCE_DECLARE_NON_COPYABLE(QMRendererDisplayComponent)
};

} // namespace quillmere
