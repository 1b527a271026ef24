/*
 * Shows the preset bar and keeps the selected preset, the recent list and the combo box in step.
 * Activation posts a message that runs the start-up later, and the start-up ends with a restored,
 * listed or default preset loaded, or with one new part. Leaving a preset is a chain of callbacks:
 * the question about changes, a file chooser for the load button, then the load through the
 * workspace. The selection moves only once that load reports success. recentPresets, the combo box
 * ids and previousIndex share one numbering, in which item id is list index plus one.
 */
#include "ui/workspace/QMRenderMgrComponent.h"

#include <algorithm>

#include "foundation/QMRange.h"
#include "synth/engine/QMRenderEngine.h"
#include "ui/patch_editor/QMPatchFile.h"
#include "ui/toolkit/QMAppPersistentProps.h"
#include "ui/toolkit/QMDialogs.h"
#include "ui/toolkit/QMIconNumbers.h"
#include "ui/toolkit/QMInterfaceLibGlobals.h"
#include "ui/toolkit/QMLookAndFeel.h"
#include "ui/workspace/QMPresetFile.h"
#include "ui/workspace/QMRecentPresetsList.h"
#include "ui/workspace/QMRenderEngineDisplayComponent.h"

namespace quillmere {

// The name has no extension, and isDefaultSelected compares it with the whole file name, so a
// named preset with an extension does not match it.
const char* const QMRenderMgrComponent::kDefaultPresetName = "default_preset";
const char* const QMRenderMgrComponent::kInvalidEntryText = "-- invalid --";

namespace {

constexpr const char* kListKey = "presets_list";
// Holds a zero-based index into recentPresets, not a combo box id and not a path.
constexpr const char* kSelectedKey = "preset_selected";
// Despite the key's text, rememberFolder stores a directory here: the parent of the file last
// picked in a chooser.
constexpr const char* kFolderKey = "default_preset_file_path";
constexpr const char* kHelpKey = "show_help_buttons";

constexpr const char* kSaveAsTitle = "Choose a destination for global preset file.";
constexpr const char* kLoadTitle = "Choose a Velmora preset file";
constexpr const char* kUnsavedTitle = "Unsaved changes";
constexpr const char* kUnsavedText = "If you continue, usaved patch changes will be lost.  Do you wish to continue?";
constexpr const char* kNotFoundTitle = "File not found";
constexpr const char* kNotFoundText = "The preset you just selected has moved or no longer exists";
constexpr const char* kChangesTitle = "Unsaved preset changes";

constexpr float kContrast = 0.8f;
constexpr float kArrowContrast = 0.4f;
constexpr float kFrameContrast = 0.5f;
constexpr float kHitAlpha = 0.1f;
constexpr juce::uint32 kPressedOverlay = 0x4CFF0000; // red at alpha 76
constexpr juce::uint32 kTitleTextColour = 0xFF9696FF;
constexpr int kButtonSize = 29;
constexpr int kHelpSize = 18;
// This is the float 1.2 widened to double. With 50 bytes as full scale, the meter level stops
// rising at 60 bytes per reading.
constexpr double kMeterLimit = 1.2000000476837158;

} // namespace

// Either pointer may be null: without settings the help buttons stay hidden and no list is stored,
// and without a workspace activation and the buttons do nothing. Neither object is owned here.
QMRenderMgrComponent::QMRenderMgrComponent(QMAppPersistentProps* settingsStore, QMRenderEngineDisplayComponent* space)
    : workspace(space),
      settings(settingsStore),
      meter(kMeterIntervalMs, QMSignalMeterComponent::imageBar, static_cast<double>(0.95f),
            static_cast<double>(0.5f), QMFRange(0.0, 1.0), static_cast<double>(0.9f))
{
    // Pairs each button with its tooltip so that the loop below gives them all the same set-up. A
    // button left out of this table would be neither visible nor listened to.
    const struct {
        QMImageButton* button;
        const char* tooltip;
    } buttons[] = {
        {&addButton, "Add New Renderer Panel"},
        {&muteInButton, "Mute Global Audio Input"},
        {&muteOutButton, "Mute Global Audio Output"},
        {&stopButton, "Stop All Renderers"},
        {&resetButton, "Reset All Renderers"},
        {&mapCcButton, "Start MIDI CC Mapping Mode"},
        {&mapKeysButton, "Start MIDI Key Mapping Mode"},
        {&stopMapButton, "Stop Midi Mapping Mode"},
        {&loadButton, "Load Preset..."},
        {&saveButton, "Save Preset"},
        {&saveAsButton, "Save Preset As..."},
        {&clearButton, "Clear Preset History List"},
        {&helpRndrButton, "Context Help"},
        {&helpPresetButton, " Context Help"},
    };
    for (const auto& b : buttons) {
        b.button->setTooltip(b.tooltip);
        b.button->addListener(this);
        addAndMakeVisible(b.button);
    }
    // A click flips the toggle state of these two buttons by itself, while buttonClicked flips the
    // engine's mute flag in a separate step.
    muteInButton.setClickingTogglesState(true);
    muteOutButton.setClickingTogglesState(true);
    // The stop button lies over the two mapping buttons, so only one of the two sets may be
    // visible at a time. Mapping starts switched off.
    stopMapButton.setVisible(false);
    helpRndrButton.setVisible(showsHelpButtons());
    helpPresetButton.setVisible(showsHelpButtons());
    // The meter keeps a raw pointer to this bar as its context, which is why the destructor has to
    // take the source away again.
    meter.setLevelSource(&QMRenderMgrComponent::midiActivityLevel, this, 0, 0, 0);
    addAndMakeVisible(meter);
    comboBox.addListener(this);
    addAndMakeVisible(comboBox);
    // Posted rather than called, because findColour also searches the parents, and the bar has no
    // parent yet while it is being constructed.
    postCommandMessage(kApplyLookMessage);
}

QMRenderMgrComponent::~QMRenderMgrComponent()
{
    // Stores the list and the default preset if the bar is still active, and does nothing
    // otherwise. It uses the workspace, so an active bar must be destroyed before its workspace.
    setActive(false);
    meter.setLevelSource(nullptr, nullptr, 0, 0, 0);
}

bool QMRenderMgrComponent::showsHelpButtons() const
{
    return settings != nullptr && settings->getBoolValue(kHelpKey);
}

QMImageButton* QMRenderMgrComponent::findButton(const juce::String& name)
{
    // Looks at direct children only and compares the component name given in the header, such as
    // "MAP MIDI CC", not the tooltip. The first match wins.
    for (juce::Component* child : getChildren())
        if (child->getName() == name)
            if (auto* button = dynamic_cast<QMImageButton*>(child))
                return button;
    return nullptr;
}

// ---------------------------------------------------------------------------------------
// Activation

void QMRenderMgrComponent::setActive(bool on)
{
    if (workspace == nullptr)
        return;
    if (on) {
        active = true;
        workspace->setActive(true);
        // Posted, so the start-up runs from the message loop after the caller has finished. A host
        // can still hand over its state with restorePreset in between.
        postCommandMessage(kStartUpMessage);
        return;
    }
    // Makes a second deactivation harmless: after an explicit setActive(false) the destructor does
    // not write the list or the default preset again.
    if (!active)
        return;
    active = false;
    // With no preset selected, as when the bar closes before the posted start-up has read the
    // list, recentPresets is empty, and writing it would replace the stored list with nothing.
    if (selectedPresetFile != juce::File()) {
        writeRecentPresets();
        saveIntoDefaultPreset();
    }
    workspace->setActive(false);
}

double QMRenderMgrComponent::midiActivityLevel(void* context, int, int, int, int)
{
    // The function is static because the meter takes a plain function and a context pointer; the
    // context must be the bar itself.
    auto* self = static_cast<QMRenderMgrComponent*>(context);
    if (self->workspace == nullptr)
        return 0.0;
    const double bytes = self->workspace->takeMidiByteCount();
    // For example 25 bytes give 0.5 and 50 give 1.0, while 100 would give 2.0 and are cut to the
    // limit of about 1.2.
    return std::min(bytes / kBytesAtFullScale, kMeterLimit);
}

// ---------------------------------------------------------------------------------------
// Presets

bool QMRenderMgrComponent::isDefaultSelected() const
{
    // Entry 0 can be blank after its file was found missing, and it can be an ordinary preset when
    // there was no settings folder to hold a default one. Hence the tests for an empty file and
    // for the name, besides the comparison.
    return !recentPresets.empty() && selectedPresetFile != juce::File() && selectedPresetFile == recentPresets[0]
           && recentPresets[0].getFileName() == kDefaultPresetName;
}

juce::File QMRenderMgrComponent::presetFolder() const
{
    if (settings == nullptr)
        return {};
    // An empty result leaves the choosers without a starting folder of ours, as on the first run
    // before a file was ever picked.
    const juce::String folder = settings->getStringValue(kFolderKey);
    return folder.isNotEmpty() ? juce::File(folder) : juce::File();
}

void QMRenderMgrComponent::rememberFolder(const juce::File& file)
{
    if (settings != nullptr)
        settings->setStringValue(kFolderKey, file.getParentDirectory().getFullPathName());
}

void QMRenderMgrComponent::confirmUnsavedChanges(std::function<void(bool)> done)
{
    // Here done runs at once, inside this call. Otherwise it runs later from the dialog, so
    // callers must not rely on either order.
    if (workspace == nullptr || workspace->areAllPartsSaved()) {
        done(true);
        return;
    }
    // "Cancel" is last: Escape and closing the box answer it, and keep the changes.
    QMDialogs::askChoice(QMDialogs::Icon::question, kUnsavedTitle, kUnsavedText, {"Proceed", "Cancel"}, this,
                         [done](int button) { done(button == 0); });
}

bool QMRenderMgrComponent::hasUnsavedPresetChanges()
{
    if (workspace == nullptr || selectedPresetFile == juce::File() || isDefaultSelected())
        return false;
    // No changed flag is kept: the present state is packed and compared with the file each time.
    // The result is always current, but each call packs the whole preset and reads the file.
    const std::vector<uint8_t> now = workspace->packPreset();
    // Nothing to write is nothing lost.
    if (now.empty())
        return false;
    std::vector<uint8_t> stored;
    // A file that cannot be read counts as changed, so the user is asked before work that may
    // exist nowhere else is dropped.
    if (!QMPatchFile::readFile(selectedPresetFile, stored))
        return true;
    return !QMPresetFile::holdSamePreset(now, stored);
}

void QMRenderMgrComponent::askToKeepPresetChanges(bool alertFailure,
                                                  std::function<void(bool, const juce::String&)> done)
{
    if (!hasUnsavedPresetChanges()) {
        done(true, {});
        return;
    }
    // Copied now because the answer comes later: the save must go to the file named in the
    // question, even if another preset has been selected by then.
    const juce::File file = selectedPresetFile;
    const juce::Component::SafePointer<QMRenderMgrComponent> self(this);
    // "Cancel" is last: Escape and closing the box answer it, and keep everything as it is.
    QMDialogs::askChoice(QMDialogs::Icon::question, kChangesTitle,
                         "Save changes to " + file.getFileNameWithoutExtension() + "?\n\"" + file.getFullPathName()
                             + "\"",
                         {"Save", "Don't Save", "Cancel"}, this, [self, file, alertFailure, done](int button) {
                             // Buttons count from 0 in the order listed: Save, Don't Save, Cancel.
                             // A bar that has gone is answered like Cancel, so done still runs and
                             // the caller is not left waiting. The null test has to come before
                             // any use of self.
                             if (self == nullptr || button == 2) {
                                 done(false, {});
                                 return;
                             }
                             if (button == 1 || self->workspace == nullptr) {
                                 done(true, {});
                                 return;
                             }
                             juce::String whyNot;
                             // writePresetFile hands the reason back through whyNot instead of
                             // leaving the telling to the workspace, so this method can choose
                             // between an alert and returning the text.
                             if (self->workspace->writePresetFile(file, &whyNot)) {
                                 done(true, {});
                                 return;
                             }
                             const juce::String failure =
                                 QMRenderEngineDisplayComponent::presetWriteFailureText(file, whyNot);
                             // The caller goes on in spite of the failure and has to show the text
                             // itself, since no alert appears on this path.
                             if (!alertFailure) {
                                 done(true, failure);
                                 return;
                             }
                             // The preset stays selected with its changes: nothing is left.
                             QMDialogs::showMessage(QMDialogs::Icon::warning, "Velmora", failure, self.getComponent());
                             done(false, {});
                         });
}

void QMRenderMgrComponent::askBeforeLeavingPreset(std::function<void(bool)> done)
{
    // Only one of the two questions is ever put. A changed named preset is asked about as a whole;
    // for the default preset, or a named one without changes, the parts' unsaved patches are
    // checked instead.
    if (hasUnsavedPresetChanges()) {
        // Saving the preset keeps the parts' patches with it, and not saving it lets them
        // go: the patch question would ask the same again.
        askToKeepPresetChanges(true, [done](bool goOn, const juce::String&) { done(goOn); });
        return;
    }
    confirmUnsavedChanges(std::move(done));
}

juce::String QMRenderMgrComponent::saveDefaultPresetNow()
{
    // An empty text covers both a successful write and nothing to write. A caller can treat any
    // other text as a failure to show.
    if (workspace == nullptr || !isDefaultSelected())
        return {};
    // Nothing of this session is kept there: the quit says so, as for any save that failed.
    if (isHeld(selectedPresetFile))
        return heldText();
    juce::String whyNot;
    if (workspace->writePresetFile(selectedPresetFile, &whyNot))
        return {};
    return QMRenderEngineDisplayComponent::presetWriteFailureText(selectedPresetFile, whyNot);
}

// Callers need not check what is selected: with a named preset selected this does nothing, so
// automatic saves cannot reach a named file.
void QMRenderMgrComponent::saveIntoDefaultPreset()
{
    // Held: the user was told at start, and what the file holds is not known.
    if (workspace != nullptr && isDefaultSelected() && !isHeld(selectedPresetFile))
        workspace->savePresetFile(selectedPresetFile);
}

void QMRenderMgrComponent::savePreset()
{
    // Tested first, because a held default preset is also a non-empty selected file and would
    // otherwise fall through to the write below.
    if (isHeld(selectedPresetFile)) {
        QMDialogs::showMessage(QMDialogs::Icon::warning, heldTitle,
                               heldText() + " Save Preset As... keeps this session in a file of its own.", this);
        return;
    }
    if (selectedPresetFile != juce::File()) {
        if (workspace != nullptr)
            workspace->savePresetFile(selectedPresetFile);
        return;
    }
    savePresetAs();
}

void QMRenderMgrComponent::chooseFile(bool save, std::function<void(const juce::File&)> chosen)
{
    // The chooser answers later, when the bar may be gone. Since chosen runs only after the test
    // on self, callers may capture the bar as a raw pointer inside it.
    const juce::Component::SafePointer<QMRenderMgrComponent> self(this);
    auto answered = [self, save, chosen](const juce::File& file) {
        if (self == nullptr || file == juce::File())
            return;
        // The folder is remembered as soon as a file is picked, even if the save or load that
        // follows fails.
        self->rememberFolder(file);
        // The state being left goes into the default preset first (a load does so once it
        // goes ahead).
        if (save)
            self->saveIntoDefaultPreset();
        chosen(file);
    };
    if (save)
        QMDialogs::chooseFileToSave(kSaveAsTitle, presetFolder(), QMPresetFile::kFilePattern,
                                    {QMPresetFile::kExtension}, answered);
    else
        QMDialogs::chooseFile(QMDialogs::FileMode::open, kLoadTitle, presetFolder(), QMPresetFile::kFilePattern,
                              answered);
}

void QMRenderMgrComponent::loadThroughWorkspace(const juce::File& file, bool saveDefaultFirst,
                                                std::function<void(bool)> done)
{
    // Answers at once, inside the call, unlike the normal path, where done waits for the
    // workspace.
    if (workspace == nullptr) {
        done(false);
        return;
    }
    const juce::Component::SafePointer<QMRenderMgrComponent> self(this);
    // The first callback runs when the load is going ahead but before the present state is
    // replaced, the last moment at which it can be saved. The second reports the outcome.
    workspace->askToLoadPresetFile(
        file,
        [self, saveDefaultFirst] {
            if (self != nullptr && saveDefaultFirst)
                self->saveIntoDefaultPreset();
        },
        [self, done](bool loaded) {
            // When the bar has gone, done is dropped rather than called with false. That is what
            // lets the callers below use a raw bar pointer in their callbacks.
            if (self != nullptr)
                done(loaded);
        });
}

void QMRenderMgrComponent::savePresetAs()
{
    // The chooser hands over the file that will be written, its extension given.
    chooseFile(true, [this](const juce::File& file) {
        // The default preset the program could not read is not written over, not even when
        // chosen here.
        if (isHeld(file)) {
            QMDialogs::showMessage(QMDialogs::Icon::warning, heldTitle,
                                   "The default preset \"" + file.getFullPathName() + "\" was not written over: "
                                       + heldReason + ". Choose another file.",
                                   this);
            return;
        }
        // Only a preset whose file was written becomes the selected one and enters the list:
        // else the next Save, or the quit, would write into a file that does not exist
        // while the work stayed unsaved. The workspace told why it failed.
        if (workspace == nullptr || !workspace->savePresetFile(file))
            return;
        selectedPresetFile = file;
        addRecentPreset(file);
    });
}

void QMRenderMgrComponent::loadPresetFromFile()
{
    const juce::Component::SafePointer<QMRenderMgrComponent> self(this);
    askBeforeLeavingPreset([self](bool proceed) {
        if (self == nullptr || !proceed)
            return;
        // The chooser opens only after the question was answered, so a user who cancels never
        // picks a file in vain.
        self->chooseFile(false, [bar = self.getComponent()](const juce::File& chosen) {
            // Only a preset the workspace took becomes the one Save Preset writes.
            bar->loadThroughWorkspace(chosen, true, [bar, chosen](bool loaded) {
                if (!loaded)
                    return;
                bar->addRecentPreset(chosen);
                bar->selectedPresetFile = chosen;
            });
        });
    });
}

void QMRenderMgrComponent::selectComboIndex(int index)
{
    // A combo box uses id 0 for no selection, so ids start at 1, and index -1 clears the
    // selection. No notification is sent, or comboBoxChanged would start another load.
    comboBox.setSelectedId(index + 1, juce::dontSendNotification);
}

void QMRenderMgrComponent::addRecentPreset(const juce::File& file)
{
    auto found = std::find(recentPresets.begin(), recentPresets.end(), file);
    // For a file already listed this is its place, and no second item is added. For a new file in
    // a list of three, the index becomes 3 and the item id 4.
    int index = static_cast<int>(found - recentPresets.begin());
    if (found == recentPresets.end()) {
        recentPresets.push_back(file);
        index = static_cast<int>(recentPresets.size()) - 1;
        comboBox.addItem(file.getFileNameWithoutExtension(), index + 1);
    }
    // Marks the place to return to when a later choice is refused. selectedPresetFile is not set
    // here; the callers do that themselves.
    previousIndex = index;
    selectComboIndex(index);
}

void QMRenderMgrComponent::comboBoxChanged(juce::ComboBox*)
{
    // With nothing selected the id is 0 and the index -1, which is ignored.
    const int index = comboBox.getSelectedId() - 1;
    if (index < 0)
        return;
    const juce::Component::SafePointer<QMRenderMgrComponent> self(this);
    // Choosing the selected preset again reads it again: its changes are left as well.
    askBeforeLeavingPreset([self, index](bool proceed) {
        if (self == nullptr)
            return;
        if (!proceed) {
            // The combo box already shows the new choice when this method is called, so refusing
            // it means moving the box back.
            self->selectComboIndex(self->previousIndex);
            return;
        }
        // The question may stay open for a while, and the list can have been shortened since the
        // index was taken.
        if (index >= static_cast<int>(self->recentPresets.size()))
            return;
        const juce::File entry = self->recentPresets[static_cast<size_t>(index)];
        if (entry != juce::File() && entry.existsAsFile()) {
            // A load refused or cancelled puts the list back on the preset still loaded.
            QMRenderMgrComponent* bar = self.getComponent();
            // Choosing the selected preset again means dropping the changes. If that is the
            // default preset, saving into it first would overwrite the stored state, and the load
            // would only read the changes back.
            bar->loadThroughWorkspace(entry, entry != bar->selectedPresetFile, [bar, index, entry](bool loaded) {
                if (!loaded) {
                    bar->selectComboIndex(bar->previousIndex);
                    return;
                }
                bar->previousIndex = index;
                bar->selectedPresetFile = entry;
                bar->selectComboIndex(index);
            });
            return;
        }
        // Taken off the list (an entry without a path is not stored), and the default
        // preset loaded instead.
        self->comboBox.changeItemText(index + 1, kInvalidEntryText);
        self->comboBox.setText(kInvalidEntryText, juce::dontSendNotification);
        // Blanked rather than erased: erasing would shift the later entries, and their combo box
        // ids would no longer equal index plus one.
        self->recentPresets[static_cast<size_t>(index)] = juce::File();
        QMDialogs::showMessage(QMDialogs::Icon::warning, kNotFoundTitle, kNotFoundText, self.getComponent());
        // Not done for index 0: if the default preset itself is missing, choosing it again would
        // find it missing again and repeat the warning.
        if (!self->recentPresets.empty() && self->recentPresets[0] != juce::File() && index != 0)
            juce::MessageManager::callAsync([self] {
                // Sends a change notification on purpose, so the default preset is loaded by
                // comboBoxChanged with its usual questions. It is left for a later message so that
                // the present change is finished first.
                if (self != nullptr)
                    self->comboBox.setSelectedId(1, juce::sendNotificationAsync);
            });
    });
}

void QMRenderMgrComponent::writeRecentPresets()
{
    if (settings == nullptr)
        return;
    std::vector<juce::String> paths;
    for (const juce::File& file : recentPresets)
        paths.push_back(file.getFullPathName());
    settings->setStringValue(kListKey, QMRecentPresetsList::write(paths));
    // Stored zero-based: id 1 becomes "0", and no selection becomes "-1", which the start-up turns
    // down.
    settings->setStringValue(kSelectedKey, juce::String(comboBox.getSelectedId() - 1));
}

bool QMRenderMgrComponent::readRecentPresets()
{
    comboBox.clear(juce::dontSendNotification);
    recentPresets.clear();
    // Turns false as soon as anything is missing or dropped, since the stored index then no longer
    // fits. With A, B and C at 1, 2 and 3 and B selected, losing A moves C to 2, so the start-up
    // would load the wrong preset.
    bool complete = true;
    const juce::File folder = settings != nullptr ? settings->getSettingsDirectory() : juce::File();
    if (folder.isDirectory()) {
        const juce::File defaultPreset = folder.getChildFile(kDefaultPresetName);
        // A default preset that cannot be used is not loaded: the session starts empty.
        if (!checkDefaultPreset(defaultPreset))
            complete = false;
        if (!defaultPreset.existsAsFile()) {
            // Creates a file of zero bytes. startWithDefaultPreset checks the size, so this file
            // is not loaded and the session begins with one new part.
            defaultPreset.create();
            complete = false;
        }
        // Set even for a default preset that cannot be used. It stays entry 0, and the paths that
        // write presets test isHeld themselves.
        selectedPresetFile = defaultPreset;
        recentPresets.push_back(defaultPreset);
        comboBox.addItem(defaultPreset.getFileName(), 1);
    }
    if (settings == nullptr)
        return false;

    const QMRecentPresetsList::Listed listed = QMRecentPresetsList::read(settings->getStringValue(kListKey));
    complete = complete && listed.complete;
    for (const juce::String& path : listed.paths) {
        const juce::File file(path);
        if (!file.existsAsFile()) {
            complete = false;
            continue;
        }
        recentPresets.push_back(file);
        // The size after push_back is index plus one, which keeps the ids in step even when files
        // before this one were skipped.
        comboBox.addItem(file.getFileNameWithoutExtension(), static_cast<int>(recentPresets.size()));
    }
    // Text without a number reads as 0, which is entry 0. The value is not checked here; startUp
    // tests its range before using it.
    const int selected = settings->getStringValue(kSelectedKey).getIntValue();
    previousIndex = selected;
    selectComboIndex(selected);
    return complete;
}

void QMRenderMgrComponent::clearRecentPresets()
{
    const juce::Component::SafePointer<QMRenderMgrComponent> self(this);
    askBeforeLeavingPreset([self](bool proceed) {
        if (self == nullptr || !proceed)
            return;
        if (self->recentPresets.empty()) {
            self->comboBox.clear(juce::dontSendNotification);
            return;
        }
        // The list goes only with the load: a load refused or cancelled leaves the list and
        // the selected preset as they were.
        const juce::File entry = self->recentPresets[0];
        QMRenderMgrComponent* bar = self.getComponent();
        // The state is not saved first: entry 0 is the file about to be read, and saving into it
        // would make the load bring back the present state.
        bar->loadThroughWorkspace(entry, false, [bar, entry](bool loaded) {
            if (!loaded)
                return;
            bar->comboBox.clear(juce::dontSendNotification);
            // Keeps entry 0 alone. The list, the combo box, the selected file and previousIndex
            // are all reset together, so that none refers to a removed entry.
            bar->recentPresets.resize(1);
            bar->comboBox.addItem(entry.getFileName(), 1);
            bar->selectedPresetFile = entry;
            bar->previousIndex = 0;
            bar->selectComboIndex(0);
        });
    });
}

bool QMRenderMgrComponent::restorePreset(const std::vector<uint8_t>& bytes, const juce::File& selected)
{
    QMPresetFileContents contents;
    // The bytes are parsed in full only to learn whether they are a preset, before anything is
    // stored or replaced; contents itself is not used further.
    if (workspace == nullptr || QMPresetFile::read(bytes.data(), bytes.size(), contents) != QMPresetFile::Status::ok)
        return false;
    // The bytes wait for startUp, which would otherwise load the listed preset over them. A second
    // call before then replaces the first.
    if (!startedUp) {
        restoredPreset = bytes;
        restoredSelection = selected;
        return true;
    }
    saveIntoDefaultPreset();
    // The host plays on with its next block: the restored set-up takes over at once rather
    // than after the parts playing have faded out, which would lose the notes of that time.
    if (!workspace->loadPresetBytes(bytes, 0.0))
        return false;
    selectRestored(selected);
    return true;
}

std::vector<uint8_t> QMRenderMgrComponent::presetToKeep(juce::File& selected)
{
    // A host may ask for the state before the start-up has run. Handing back what it gave keeps
    // its project from being saved empty.
    if (!restoredPreset.empty()) {
        selected = restoredSelection;
        return restoredPreset;
    }
    selected = selectedPresetFile;
    // The selected file is set even when no bytes are returned, so the caller has to look at both.
    if (!startedUp || workspace == nullptr)
        return {};
    return workspace->packPreset();
}

void QMRenderMgrComponent::selectRestored(const juce::File& file)
{
    if (recentPresets.empty())
        return;
    // The default preset fails the second test on purpose and is handled below, where it is
    // selected as entry 0 and not added again.
    if (file != juce::File() && file != recentPresets[0] && file.existsAsFile()) {
        addRecentPreset(file);
        selectedPresetFile = file;
        return;
    }
    // Only the selection changes here: the state loaded from the host stays, and later automatic
    // saves put it into the default preset unless that is held.
    selectedPresetFile = recentPresets[0];
    previousIndex = 0;
    selectComboIndex(0);
}

void QMRenderMgrComponent::startWithRestoredPreset()
{
    // Must come before selectRestored, which needs entry 0. The result is ignored because the
    // stored selection plays no part here.
    readRecentPresets();
    const std::vector<uint8_t> bytes = std::move(restoredPreset);
    // A moved-from vector is valid, but its content is unspecified. presetToKeep takes a non-empty
    // one as state still waiting, so it is emptied explicitly.
    restoredPreset.clear();
    if (!workspace->loadPresetBytes(bytes)) {
        startWithDefaultPreset(true);
        return;
    }
    selectRestored(restoredSelection);
}

void QMRenderMgrComponent::startUp()
{
    if (workspace == nullptr)
        return;
    // Set before any loading: from here on restorePreset loads directly instead of storing bytes
    // that no later start-up would pick up.
    startedUp = true;
    if (!restoredPreset.empty()) {
        startWithRestoredPreset();
        return;
    }
    const bool complete = readRecentPresets();
    const int index = comboBox.getSelectedId() - 1;
    // The index comes from the settings and may be negative or past the end of the list, so it is
    // tested before it is used.
    if (complete && index >= 0 && index < static_cast<int>(recentPresets.size())) {
        const juce::File entry = recentPresets[static_cast<size_t>(index)];
        const juce::Component::SafePointer<QMRenderMgrComponent> self(this);
        // Nothing has been loaded yet, so saving first would put an empty session over what the
        // default preset holds.
        loadThroughWorkspace(entry, false, [self, entry](bool loaded) {
            if (self == nullptr)
                return;
            // When the refused entry was the default preset itself, the argument is false, so the
            // same file is not tried a second time.
            if (loaded)
                self->selectedPresetFile = entry;
            else
                self->startWithDefaultPreset(self->recentPresets.empty() || entry != self->recentPresets[0]);
        });
        return;
    }
    startWithDefaultPreset(true);
}

void QMRenderMgrComponent::startWithDefaultPreset(bool loadDefault)
{
    // Something listed is gone or was refused: the default preset is loaded when it holds a
    // preset, so the state saved into it at shutdown is never an empty one in place of what
    // it held, and a file that could not be read is never the one saved over.
    if (!recentPresets.empty()) {
        selectedPresetFile = recentPresets[0];
        previousIndex = 0;
        selectComboIndex(0);
        // Three cases skip the load: the caller has already tried it, the file is held, or it is
        // empty, as after its creation in a fresh settings folder.
        if (loadDefault && !isHeld(recentPresets[0]) && recentPresets[0].getSize() > 0) {
            const juce::Component::SafePointer<QMRenderMgrComponent> self(this);
            loadThroughWorkspace(recentPresets[0], false, [self](bool loaded) {
                if (self != nullptr && !loaded && self->workspace != nullptr)
                    self->addFirstPart();
            });
            return;
        }
    }
    // Also reached when the list is empty, which happens without settings, so a session does not
    // begin without an attempt to add a part.
    addFirstPart();
}

void QMRenderMgrComponent::addFirstPart()
{
    // Uses the workspace without a test, so callers must have checked it. An id of 0 means no part
    // was made, and the listener is not told.
    const uint64_t partId = workspace->addRenderer();
    if (partId != 0 && firstPartListener)
        firstPartListener(partId);
}

// ---------------------------------------------------------------------------------------
// juce::Component and listeners

void QMRenderMgrComponent::handleCommandMessage(int commandId)
{
    switch (commandId) {
    case kApplyLookMessage:
        lookAndFeelChanged();
        break;
    case kHelpButtonsMessage:
        // Reads the setting again, so whoever changes it posts this message for the buttons to
        // follow without rebuilding the bar.
        helpRndrButton.setVisible(showsHelpButtons());
        helpPresetButton.setVisible(showsHelpButtons());
        break;
    case kStartUpMessage:
        startUp();
        break;
    default:
        break;
    }
}

void QMRenderMgrComponent::buttonClicked(juce::Button* button)
{
    // Without an engine every button is ignored, the preset and help buttons included.
    QMRenderEngine* engine = workspace != nullptr ? workspace->getRenderEngine() : nullptr;
    if (workspace == nullptr || engine == nullptr)
        return;
    if (button == &addButton) {
        workspace->addRenderer();
    } else if (button == &muteInButton) {
        // The new value is taken from the engine's present flag, not from the button's toggle
        // state.
        engine->setInputMuted(!engine->isInputMuted());
    } else if (button == &muteOutButton) {
        engine->setOutputMuted(!engine->isOutputMuted());
    } else if (button == &stopButton) {
        engine->allNotesOffAllParts();
    } else if (button == &resetButton) {
        engine->reset();
    } else if (button == &mapCcButton || button == &mapKeysButton) {
        // Mode 1 maps controllers, 2 maps keys and 0 ends mapping. The visible buttons are changed
        // along with the mode, so a second mapping mode cannot be started before the first is
        // stopped.
        workspace->setMidiMappingMode(button == &mapCcButton ? 1 : 2);
        mapCcButton.setVisible(false);
        mapKeysButton.setVisible(false);
        stopMapButton.setVisible(true);
    } else if (button == &stopMapButton) {
        workspace->setMidiMappingMode(0);
        mapCcButton.setVisible(true);
        mapKeysButton.setVisible(true);
        stopMapButton.setVisible(false);
    } else if (button == &loadButton) {
        // The state goes into the default preset (when selected) inside the load; a named
        // preset file is written only when the user saves it.
        loadPresetFromFile();
    } else if (button == &saveButton) {
        savePreset();
    } else if (button == &saveAsButton) {
        savePresetAs();
    } else if (button == &clearButton) {
        clearRecentPresets();
    } else if (button == &helpRndrButton) {
        QMInterfaceLibGlobals::getInstance()->openHelpPage("QMRenderMgrComponent_rndr");
    } else if (button == &helpPresetButton) {
        QMInterfaceLibGlobals::getInstance()->openHelpPage("QMRenderMgrComponent_preset");
    }
}

void QMRenderMgrComponent::lookAndFeelChanged()
{
    QMInterfaceLibGlobals* globals = QMInterfaceLibGlobals::getInstance();
    // The colours are looked up through the parents as well, so the result depends on where the
    // bar sits when this runs.
    const juce::Colour face = findColour(buttonFaceColourId, true);
    const juce::Colour tint = findColour(buttonIconTintColourId, true);
    const juce::Colour contrast = face.contrasting(kContrast);
    // One row for each button. tintedDown applies to the down image where there is a down icon;
    // without one it tints the single icon in every state.
    const struct {
        QMImageButton* button;
        int icon;
        int downIcon; // -1: one icon in every state
        bool tintedDown;
        bool helpOverlay;
        int scaleTo;
    } looks[] = {
        {&addButton, QMIcon::add, -1, false, false, 0},
        {&muteInButton, QMIcon::microphone, QMIcon::microphoneOff, true, false, 0},
        {&muteOutButton, QMIcon::speaker, QMIcon::speakerOff, true, false, 0},
        {&stopButton, QMIcon::stop, -1, false, false, kButtonSize},
        {&resetButton, QMIcon::attention, -1, false, false, 0},
        {&mapCcButton, QMIcon::midiPlug, -1, false, false, 0},
        {&mapKeysButton, QMIcon::midiKeys, -1, false, false, 0},
        {&stopMapButton, QMIcon::midiMap, -1, true, false, 0},
        {&loadButton, QMIcon::openRound, -1, false, false, 0},
        {&saveButton, QMIcon::saveRound, -1, false, false, 0},
        {&saveAsButton, QMIcon::saveAsRound, -1, false, false, 0},
        {&clearButton, QMIcon::clearList, -1, false, false, 0},
        {&helpRndrButton, QMIcon::help, -1, false, true, 0},
        {&helpPresetButton, QMIcon::help, -1, false, true, 0},
    };
    for (const auto& look : looks) {
        juce::Image source = globals->getImage(look.icon);
        // Only the stop icon asks for a size, 29 by 29 pixels. An invalid image is left alone, as
        // there is nothing to rescale.
        if (look.scaleTo > 0 && source.isValid())
            source = source.rescaled(look.scaleTo, look.scaleTo);
        // The microphone has a down icon, so its normal image uses the face colour and only the
        // microphoneOff image gets the tint. stopMapButton has none, so its single image is tinted
        // throughout.
        const juce::Image normal =
            QMLookAndFeel::tintImage(source, contrast, look.downIcon < 0 && look.tintedDown ? tint : face);
        juce::Image down = normal;
        if (look.downIcon >= 0)
            down = QMLookAndFeel::tintImage(globals->getImage(look.downIcon), contrast, look.tintedDown ? tint : face);
        const juce::Colour overlay = look.helpOverlay ? juce::Colour(kPressedOverlay) : juce::Colours::transparentBlack;
        look.button->setImages(false, true, true, normal, 1.0f, juce::Colours::transparentBlack, normal, 1.0f,
                               juce::Colours::transparentBlack, down, 1.0f, overlay, kHitAlpha);
    }
    comboBox.setColour(juce::ComboBox::backgroundColourId, findColour(patchEditorBackgroundColourId, true));
    comboBox.setColour(juce::ComboBox::textColourId, findColour(patchEditorForegroundColourId, true));
    comboBox.setColour(juce::ComboBox::buttonColourId, face);
    comboBox.setColour(juce::ComboBox::arrowColourId, face.contrasting(kArrowContrast));
    repaint();
}

void QMRenderMgrComponent::resized()
{
    const int w = getWidth();
    // The left group sits at fixed positions and the preset group is placed from the middle. At a
    // width of 600, b is 300, the combo box spans 353 to 568 and the clear button starts at 570.
    const int b = w / 2;
    addButton.setBounds(3, 3, kButtonSize, kButtonSize);
    muteInButton.setBounds(39, 34, kButtonSize, kButtonSize);
    muteOutButton.setBounds(68, 34, kButtonSize, kButtonSize);
    stopButton.setBounds(97, 34, kButtonSize, kButtonSize);
    resetButton.setBounds(127, 34, kButtonSize, kButtonSize);
    meter.setBounds(199, 36, 6, 26);
    mapCcButton.setBounds(207, 34, kButtonSize, kButtonSize);
    mapKeysButton.setBounds(237, 34, kButtonSize, kButtonSize);
    // Covers the place of both mapping buttons: they run from 207 to 266, and this one from 207 to
    // 267.
    stopMapButton.setBounds(207, 34, 60, kButtonSize);
    helpRndrButton.setBounds(b - 24, 2, kHelpSize, kHelpSize);
    loadButton.setBounds(b + 3, 2, kButtonSize, kButtonSize);
    saveButton.setBounds(b + 33, 2, kButtonSize, kButtonSize);
    saveAsButton.setBounds(b + 63, 2, kButtonSize, kButtonSize);
    // Below a width of 170 the term b - 85 is negative, so it is held at 0 to avoid a negative
    // width.
    comboBox.setBounds(b + 53, 37, std::max(0, b - 85), 21);
    // Placed from the combo box's new bounds, so it has to come after the line that sets them.
    clearButton.setBounds(comboBox.getRight() + 2, comboBox.getY(), 21, 21);
    helpPresetButton.setBounds(w - 24, 2, kHelpSize, kHelpSize);
}

void QMRenderMgrComponent::paint(juce::Graphics& g)
{
    const int w = getWidth();
    const int half = w / 2;
    const juce::Colour panel = findColour(panelBackgroundUpperColourId, true);
    const juce::Colour edge = findColour(highlightEdgeColourId, true);
    // Draws the same panel twice, each 4 pixels narrower than half the width to leave a gap. At a
    // width of 600 they span 0 to 296 and 300 to 596.
    for (const int x : {0, half}) {
        const juce::Rectangle<float> area(static_cast<float>(x), 0.0f, static_cast<float>(half - 4),
                                          static_cast<float>(getHeight()));
        g.setColour(panel);
        g.fillRoundedRectangle(area, 10.0f);
        // Fades from black at the panel's left edge to nothing at its right edge, and fills only
        // the title strip at the top.
        g.setGradientFill(juce::ColourGradient(juce::Colours::black, static_cast<float>(x), 0.0f,
                                               juce::Colours::transparentBlack, static_cast<float>(x + half - 4), 0.0f,
                                               false));
        g.fillRoundedRectangle(static_cast<float>(x + 3), 2.0f, static_cast<float>(half - 7), 29.0f, 15.0f);
        g.setColour(edge);
        g.drawRoundedRectangle(area, 10.0f, 2.0f);
    }
    g.setColour(juce::Colour(kTitleTextColour));
    // Both titles start from a button's right edge, so they follow the layout made in resized.
    g.drawText("MOD SYNTH CONTROL", addButton.getRight() + 2, 3, 170, 27, juce::Justification::centredLeft, false);
    g.drawText("PRESETS", saveAsButton.getRight() + 2, 3, 170, 27, juce::Justification::centredLeft, false);
    const juce::Colour frame = panel.contrasting(kFrameContrast);
    g.setColour(frame);
    // These fixed frames enclose the buttons placed in resized: 37 to 157 around the mute, stop
    // and reset buttons, 189 to 269 around the meter and the mapping buttons. Moving those buttons
    // means moving the frames too.
    g.drawRoundedRectangle(37.0f, 33.0f, 120.0f, 31.0f, 15.0f, 1.0f);
    g.drawRoundedRectangle(189.0f, 33.0f, 80.0f, 31.0f, 15.0f, 1.0f);
    g.drawText("Audio", 4, 36, 35, 24, juce::Justification::centredLeft, false);
    g.drawText("Midi", 163, 36, 35, 24, juce::Justification::centredLeft, false);
    g.drawText("Loaded:", half + 4, 36, 60, 24, juce::Justification::centredLeft, false);
}

} // namespace quillmere
