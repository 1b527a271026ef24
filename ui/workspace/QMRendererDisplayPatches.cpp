// The synth strip's patches: loading from patch files, bank slots and the librarian's
// selection through the engine's asynchronous part load, saving the part's patch as a
// patch file, unloading, and the strip record a preset keeps.
//
// A load changes the strip only once it is sure: the bytes are parsed and the engine has
// taken the patch before the current file, metadata and layout are replaced and the undo
// history cleared. The engine's completion arrives on its worker thread and only sets
// flags in the strip's slot; the strip's timer finishes the load on the message thread.
#include "ui/workspace/QMRendererDisplayComponent.h"

#include <cerrno>
#include <cstring>

#include "banks/QMBankFileManager.h"
#include "foundation/QMMetaData.h"
#include "synth/engine/QMRenderEngine.h"
#include "synth/engine/QMStatusCodes.h"
#include "ui/patch_editor/QMPatchEditorComponent.h"
#include "ui/patch_editor/QMPatchFile.h"
#include "ui/toolkit/QMAppPersistentProps.h"
#include "ui/toolkit/QMDialogs.h"
#include "ui/toolkit/QMImageButton.h"
#include "ui/toolkit/QMLookAndFeel.h"
#include "ui/toolkit/QMOkCancelComponent.h"
#include "ui/toolkit/QMTreeChooser.h"
#include "ui/workspace/QMStripRecord.h"
#include "ui/workspace/QMStripDialog.h"

namespace quillmere {

namespace {

// Moves patches between files, banks, the engine and the preset record on behalf of one strip.
// File, bank and librarian loads meet in loadPatchData, which hands the bytes to the engine;
// finishLoad later settles the names and metadata. Between the two, loadPending, pendingName,
// metadataPending and pendingMetadata hold what the strip will take over, so pendingName must be
// set before loadPatchData is called. Dialogs answer through callbacks that may outlive the strip,
// so they hold a SafePointer and test it before use, and modal is raised while a question or
// chooser is open.
constexpr const char* kLoadFailedTitle = "Patch Load Failed";
constexpr const char* kNoResourcesMessage = "Error:  Not enough resources to load patch.";
constexpr const char* kUnknownLoadMessage = "Error:  Unknown error loading patch.";
constexpr const char* kSaveFailedTitle = "Patch Save Failed";
constexpr const char* kSaveFailedMessage = "Error:  The patch file could not be written.";
constexpr const char* kUnnamed = "unnamed";
constexpr const char* kLoadPendingName = "Load Pending...";
constexpr int kChooserWidth = 150;
constexpr int kChooserHeight = 300;
constexpr float kChooserBackgroundAlpha = 0.4f;
constexpr int kChooserOkButton = 1;
// A bank slot holds a patch only with more bytes than this.
constexpr size_t kSmallestSlot = 8;

// The bank tree as the chooser reads it: every 'item' with its label as the data of its
// 'text'. The librarian stores bank and slot names as strings ('text' { 'str ' bytes }),
// the chooser takes a label from the data of 'text' itself.
QMSmartPtr<QMRiffPacker> chooserTree(const QMSmartPtr<QMRiffPacker>& item)
{
    constexpr int32_t kItem = qmFourCC("item");
    constexpr int32_t kText = qmFourCC("text");
    constexpr int32_t kString = qmFourCC("str ");
    // Builds a new tree and leaves the librarian's own untouched; the function calls itself for
    // nested items, so a bank's slots are converted along with the bank.
    QMSmartPtr<QMRiffPacker> copy(new QMRiffPacker(kItem));
    const QMSmartPtr<QMRiffPacker> text = item->findChild(kText, 0);
    if (text.get() != nullptr) {
        const QMSmartPtr<QMRiffPacker> string = text->findChild(kString, 0);
        // Data held directly in 'text' wins, then the first 'str ' child. With neither, the empty
        // 'text' itself is used, which gives an empty label and not a null access.
        const QMRiffPacker& label = text->getDataSize() > 0 || string.get() == nullptr ? *text : *string;
        copy->addChild(QMSmartPtr<QMRiffPacker>(new QMRiffPacker(kText, label.getData(), label.getDataSize())));
    }
    // Items are copied one for one and in order, those without a label included, because
    // loadPatchFromBank uses the positions chosen in this copy as bank and slot numbers.
    const int32_t count = item->countChildren(kItem);
    for (int32_t i = 0; i < count; ++i)
        copy->addChild(chooserTree(item->findChild(kItem, i)));
    return copy;
}

// The "Select patch to load" dialog: the bank tree in an OK/Cancel body; done(path) on OK,
// done({}) otherwise. It deletes itself once its modal state ends.
class BankChooserDialog : public QMStripDialog {
public:
    BankChooserDialog(const QMSmartPtr<QMRiffPacker>& tree, juce::Colour background, juce::Component* centreAround,
                      std::function<void(QMVector<int>)> whenDone)
        : QMStripDialog("Select patch to load", background), body("Cancel", "OK", ""), done(std::move(whenDone))
    {
        // A null tree is passed on as it is, since chooserTree reads its argument without a check.
        chooser.setTree(tree.get() != nullptr ? chooserTree(tree) : tree);
        chooser.setSize(kChooserWidth, kChooserHeight);
        body.setContentComponent(&chooser);
        // The button row is added to the chooser's 300, so it does not take height from the tree.
        body.setSize(kChooserWidth, kChooserHeight + QMOkCancelComponent::kButtonRowHeight);
        open(body, centreAround);
    }

private:
    // Any result but OK gives an empty path, which the caller's length test treats as nothing
    // chosen.
    void finished(int result) override
    {
        done(result == kChooserOkButton ? chooser.getSelectedPath() : QMVector<int>());
    }

    // Declared before body, which is given its address: members are destroyed in reverse order, so
    // body goes first and never holds a chooser that has been destroyed.
    QMTreeChooser chooser;
    QMOkCancelComponent body;
    std::function<void(QMVector<int>)> done;
};

// Callers may pass an empty function when they want no answer; calling one directly would throw
// std::bad_function_call.
void call(const std::function<void(bool)>& done, bool result)
{
    if (done)
        done(result);
}

} // namespace

// ---------------------------------------------------------------------------------------
// Loading

bool QMRendererDisplayComponent::loadPatchData(const std::vector<uint8_t>& bytes, bool verifyChecksum)
{
    // Failures inside the try block are thrown, so that a single handler shows the alert and sets
    // the result. Those thrown before the engine accepts the patch leave the file, metadata and
    // layout as they were.
    bool result = false;
    try {
        QMStripRecordFile::StripPatch patch;
        const QMPatchFile::Status status =
            QMStripRecordFile::readPatchForStrip(bytes.data(), bytes.size(), verifyChecksum, patch);
        if (status != QMPatchFile::Status::ok)
            throw std::runtime_error(QMPatchFile::messageFor(status));
        const QMPatchFile::Parts& parts = patch.parts;

        // The engine takes the patch first: what the strip shows changes only once it did.
        if (parts.data.get() != nullptr && parts.patchLength() > 0) {
            if (engine == nullptr)
                throw std::runtime_error(kUnknownLoadMessage);
            // The callback gets linkContext, not the strip's address, so a completion that arrives
            // after the strip is gone finds a stale context and does nothing.
            const int32_t answer = engine->loadPartPatch(parts.patchBytes(), parts.patchLength(), partId, 0,
                                                         kLoadFadeSeconds, &partLoadResultCallback, linkContext);
            if (answer == kStatusNoRoom)
                throw std::runtime_error(kNoResourcesMessage);
            // Queued is as good as done here: in both cases the engine has accepted the patch and
            // the outcome is reported through the callback.
            if (answer != kStatusDone && answer != kStatusQueued)
                throw std::runtime_error(kUnknownLoadMessage);
            // The metadata waits for finishLoad, because the engine can still report a failure
            // after accepting the bytes, and the pending metadata is then dropped.
            loadPending = true;
            pendingMetadata = parts.metadata;
            metadataPending = true;
        } else {
            // Nothing to load: what the tree describes is taken at once.
            patchEditor->setMetadataFromRiff(parts.metadata);
        }
        // A loaded patch belongs to no file by default. loadPatchFile sets its file after this
        // returns; bank loads leave it empty, so the next savePatch asks for a destination.
        currentFile = juce::File();
        if (parts.data.get() != nullptr) {
            if (parts.layout.get() != nullptr) {
                patchEditor->setPatchData(true, parts.layout);
                if (isVisible() && displayMode == patchThumbnail)
                    patchEditor->setLiveUpdating(true, true);
            }
            // A patch that names no display mode leaves the strip in its current one.
            if (patch.hasDisplayMode) {
                if (patch.displayMode == patchThumbnail)
                    patchEditor->setLiveUpdating(true, true);
                displayMode = patch.displayMode;
            }
        }
        result = true;
    } catch (const std::exception& failure) {
        showModalMessage(kLoadFailedTitle, failure.what());
        result = false;
    }
    // Runs after a failure too, with whatever mode displayMode holds at that point.
    setDisplayMode(displayMode);
    return result;
}

bool QMRendererDisplayComponent::loadPatchFile(const juce::File& file)
{
    std::vector<uint8_t> bytes;
    // Returns before any member is changed, so an unreadable file leaves the current patch, name
    // and bank position alone.
    if (!QMPatchFile::readFile(file, bytes)) {
        showModalMessage(kLoadFailedTitle, QMPatchFile::kCorruptPatchMessage);
        return false;
    }
    // Kept so a refused load can put it back: an earlier load may still be on its way and needs
    // its own name when it completes.
    const juce::String previousPending = pendingName;
    pendingName = file.getFileNameWithoutExtension();
    if (!loadPatchData(bytes, true)) {
        pendingName = previousPending;
        return false;
    }
    // -1 in both says that the patch did not come from a bank slot.
    bankIndex = -1;
    bankSlot = -1;
    // A load still on its way names the strip when it arrives; one that carried no patch
    // takes the name now.
    if (!loadPending)
        displayedName = pendingName;
    // Must follow loadPatchData, which empties currentFile on success.
    currentFile = file;
    return true;
}

// Settles a load or unload the engine has reported. Done takes over the pending name and metadata,
// busy keeps them for a later report, and any other result drops them and raises an alert.
void QMRendererDisplayComponent::finishLoad(int64_t part, int result)
{
    // A result for a different part says nothing about this strip, so its pending state must not
    // be consumed.
    if (part != partId)
        return;
    if (result == kStatusDone) {
        displayedName = pendingName;
        loadPending = false;
        // unloadPatch uses the same callback without raising metadataPending, so a plain unload
        // changes the name but leaves metadata and history alone. After a load the old undo steps
        // belong to the replaced patch and are cleared.
        if (metadataPending) {
            patchEditor->setMetadataFromRiff(pendingMetadata);
            patchEditor->clearUndoHistory();
        }
        metadataPending = false;
        pendingMetadata = QMSmartPtr<QMRiffPacker>();
    } else if (result == kStatusBusy) {
        // loadPending, pendingName and the pending metadata are left untouched, so the result that
        // follows can still complete the load.
        displayedName = kLoadPendingName;
        alertTitle = "Still Loading";
        alertMessage = kLoadPendingName;
    } else {
        // Both names are emptied, so the strip does not go on showing a name for a patch that
        // failed to arrive.
        pendingName = {};
        displayedName = {};
        alertTitle = "Bad Load Result";
        if (result == kStatusBadData)
            alertMessage = "File corrupt.  Could not load.";
        else if (result == kStatusNewerVersion)
            alertMessage = "Created with incompatible version.  Could not load.";
        else
            alertMessage = "Could not load.  Unknown cause.";
        // The layout and metadata that came with the patch belong to nothing now.
        patchEditor->discardPendingLayout();
        metadataPending = false;
        pendingMetadata = QMSmartPtr<QMRiffPacker>();
        loadPending = false;
        // Posted, not shown directly: the alert opens from the message queue after this method has
        // returned, using the title and text stored above.
        postCommandMessage(kLoadAlertMessage);
    }
    postCommandMessage(kRepaintMessage);
}

void QMRendererDisplayComponent::loadPatchFromFile(std::function<void(bool)> done)
{
    juce::Component::SafePointer<QMRendererDisplayComponent> self(this);
    // The question about unsaved changes comes before the chooser. Whichever step ends the
    // sequence, done gets an answer, false if the strip has gone meanwhile.
    confirmDiscardChanges([self, done](bool proceed) {
        if (self == nullptr || !proceed) {
            call(done, false);
            return;
        }
        self->askForFile(QMDialogs::FileMode::open, "Choose a patch file to load", self->patchFolder(),
                         QMPatchFile::kFilePattern,
                         [self](const juce::File& chosen) {
                             // Remembered before the load is tried, so the next chooser starts in
                             // this folder even if the file turns out to be corrupt.
                             self->rememberPatchFolder(chosen);
                             return self->loadPatchFile(chosen);
                         },
                         done);
    });
}

// Calls done(true) at once when nothing is unsaved, otherwise after the user answers, so callers
// must cope with both an immediate and a later call. done must not be empty, since it is called
// without a check.
void QMRendererDisplayComponent::askLoadQuestion(std::function<void(bool)> done)
{
    if (patchEditor->getTransactionManager().isAtSavePoint()) {
        done(true);
        return;
    }
    modal = true;
    juce::Component::SafePointer<QMRendererDisplayComponent> self(this);
    QMDialogs::askOkCancel(QMDialogs::Icon::warning, "Load Patch",
                           "If you proceed, unsaved patch chagnes will be permanently lost.  Do you wish to proceed?",
                           "Yes", "No", this, [self, done = std::move(done)](bool yes) {
                               if (self != nullptr)
                                   self->modal = false;
                               // done is called even if the strip has gone, but then with false,
                               // so a "Yes" never leads to work on a strip that no longer exists.
                               done(self != nullptr && yes);
                           });
}

void QMRendererDisplayComponent::loadPatchFromBank()
{
    // A strip without a bank manager ends up with the same null tree as one whose manager returns
    // none.
    QMSmartPtr<QMRiffPacker> tree = bankManager.get() != nullptr ? bankManager->buildBankTree()
                                                                  : QMSmartPtr<QMRiffPacker>();
    juce::Component::SafePointer<QMRendererDisplayComponent> self(this);
    // Captures the tree by smart pointer, which keeps it alive until the dialog is built, however
    // long the question before it stays open.
    auto openDialog = [self, tree] {
        if (self == nullptr)
            return;
        self->modal = true;
        // The panel colour at 0.4 over white: a window has nothing behind it to show
        // through, and the chooser's black names stay legible on the light tint.
        const juce::Colour background = juce::Colours::white.overlaidWith(
            self->findColour(panelBackgroundUpperColourId, true).withAlpha(kChooserBackgroundAlpha));
        new BankChooserDialog(tree, background, self->getParentComponent(), [self](QMVector<int> path) {
            if (self == nullptr)
                return;
            self->modal = false;
            // The first two entries are bank and slot: a path of 1, 4 loads slot 4 of bank 1. A
            // path with one entry names only a bank and is ignored, as is the empty path of a
            // cancelled dialog.
            if (path.count() >= 2 && path[0] >= 0 && path[1] >= 0)
                self->loadBankSlot(path[0], path[1]);
        });
    };
    // No unsaved-changes question is asked in this case; openDialog is handed to the alert, and
    // the dialog gets the null tree.
    if (tree.get() == nullptr) {
        showModalMessage("Load Patch Error", "No banks currently loaded", openDialog);
        return;
    }
    askLoadQuestion([openDialog](bool proceed) {
        if (proceed)
            openDialog();
    });
}

void QMRendererDisplayComponent::loadBankSlot(int bank, int slot)
{
    if (bankManager.get() == nullptr)
        return;
    QMSmartPtr<QMMetaData> metadata;
    std::vector<uint8_t> data;
    bankManager->readPatch(bank, slot, metadata, data);
    // With the limit at 8, a slot of 8 bytes is refused and one of 9 goes on. The refusal keeps
    // the previous bank position, whereas a load that fails below resets it to -1.
    if (data.size() <= kSmallestSlot) {
        showModalMessage("Patch load failed", "There is not patch loaded at that location");
        return;
    }
    if (loadBankPatch(metadata, data)) {
        bankIndex = bank;
        bankSlot = slot;
    } else {
        bankIndex = -1;
        bankSlot = -1;
    }
}

bool QMRendererDisplayComponent::loadBankPatch(const QMSmartPtr<QMMetaData>& metadata,
                                               const std::vector<uint8_t>& data)
{
    // Wraps the slot's bytes and metadata in the form loadPatchData parses, so bank patches take
    // the same path as files.
    const std::vector<uint8_t> tree = QMBankFileManager::buildPatchTree(metadata, data);
    if (tree.size() < 2)
        return false;
    // Without metadata the patch still gets a visible name, "unnamed".
    const juce::String name =
        metadata.get() != nullptr ? juce::String::fromUTF8(metadata->getName().getChars()) : juce::String(kUnnamed);
    const juce::String previousPending = pendingName;
    pendingName = name;
    // Checksum verification is off here, whereas loadPatchFile turns it on. As there, a refusal
    // puts the earlier pending name back.
    if (!loadPatchData(tree, false)) {
        pendingName = previousPending;
        return false;
    }
    currentFile = juce::File();
    // While a load is pending the strip keeps its old name, and finishLoad replaces it with
    // pendingName.
    if (!loadPending)
        displayedName = name;
    return true;
}

void QMRendererDisplayComponent::loadSelectedLibrarianPatch(std::function<void(bool)> done)
{
    juce::Component::SafePointer<QMRendererDisplayComponent> self(this);
    askLoadQuestion([self, done](bool proceed) {
        if (self == nullptr || !proceed) {
            call(done, false);
            return;
        }
        QMBankFileManager* banks = self->bankManager.get();
        int row = -1;
        int bank = -1;
        // The null test must come first, as the calls after it use the pointer. Exactly one patch
        // and one bank must be selected: two selected rows give the alert and done(false).
        if (banks == nullptr || banks->getSelectedPatchCount(&row) != 1 || banks->getSelectedBankCount(&bank) != 1
            || row < 0) {
            self->showModalMessage("Patch load failed", "Wrong number of patches.  Select only one.");
            call(done, false);
            return;
        }
        const std::vector<uint8_t> data = banks->readSelectedBankPatchData(row);
        // Unlike loadBankSlot, an empty slot is refused here without an alert; only done(false)
        // tells the caller.
        if (data.size() <= kSmallestSlot) {
            call(done, false);
            return;
        }
        const bool loaded = self->loadBankPatch(banks->getPatchRow(row), data);
        self->bankIndex = loaded ? bank : -1;
        self->bankSlot = loaded ? row : -1;
        call(done, loaded);
    });
}

// ---------------------------------------------------------------------------------------
// Saving and unloading

void QMRendererDisplayComponent::savePatch(std::function<void(bool)> done)
{
    // savePatchAs sets currentFile and calls back into this method, which then finds a file and
    // writes it, so the two cannot call each other endlessly.
    if (currentFile == juce::File()) {
        savePatchAs(std::move(done));
        return;
    }
    writePatchFile(std::move(done));
}

void QMRendererDisplayComponent::writePatchFile(std::function<void(bool)> done)
{
    // The view is built before the editor is asked for its tree; createRecord keeps the same order
    // for the layout.
    buildPatchView();
    const QMSmartPtr<QMRiffPacker> tree = patchEditor->createPatchFileRiff();
    // Zeroed so that a tree that could not be made, which sets no system error, is reported with
    // the packing text and not with a leftover error.
    errno = 0;
    if (tree.get() != nullptr && QMPatchFile::save(currentFile, tree)) {
        // The patch is that file's now: the strip takes the file's name, as loading the
        // file names it (and the preset's record keeps it).
        displayedName = currentFile.getFileNameWithoutExtension();
        // While a load is on its way pendingName belongs to that load, and overwriting it would
        // give the arriving patch the saved file's name.
        if (!loadPending)
            pendingName = displayedName;
        patchEditor->clearUndoHistory();
        savedFlag = true;
        postCommandMessage(kRepaintMessage);
        call(done, true);
        return;
    }
    // The history keeps its unsaved state: the patch is in no file.
    const int error = errno;
    showModalMessage(kSaveFailedTitle, juce::String(kSaveFailedMessage) + "\n" + currentFile.getFullPathName() + ": "
                                           + (error != 0 ? juce::String(std::strerror(error))
                                                         : juce::String("the patch could not be packed"))
                                           + ".\nThe file was left as it was.");
    call(done, false);
}

void QMRendererDisplayComponent::savePatchAs(std::function<void(bool)> done)
{
    juce::Component::SafePointer<QMRendererDisplayComponent> self(this);
    // The answer of the save comes later (its own alert may be asked first): done waits for it.
    auto saved = std::make_shared<std::function<void(bool)>>(std::move(done));
    // Two callbacks share done, and just one of them answers it: the first passes it to savePatch
    // when a file was chosen, the second reports false when none was.
    askForFile(QMDialogs::FileMode::save, "Choose destination patch file", patchFolder(), QMPatchFile::kFilePattern,
               [self, saved](const juce::File& chosen) {
                   self->rememberPatchFolder(chosen);
                   juce::File target = chosen;
                   // A bare name such as "lead" gets the patch extension, unless a file called
                   // exactly "lead" exists, which is then the target itself.
                   if (!target.exists() && target.getFileExtension().isEmpty())
                       target = target.withFileExtension(QMPatchFile::kExtension);
                   self->currentFile = target;
                   self->savePatch(*saved);
                   return true;
               },
               [saved](bool chosen) {
                   // A true here only means a file was chosen; savePatch reports the real outcome,
                   // and answering again would call done twice.
                   if (!chosen)
                       call(*saved, false);
               },
               {QMPatchFile::kExtension});
}

// Runs a file chooser and passes the choice to use. done receives use's result, or false when the
// user cancelled or the strip has gone.
void QMRendererDisplayComponent::askForFile(QMDialogs::FileMode mode, const juce::String& title,
                                            const juce::File& start, const juce::String& patterns,
                                            std::function<bool(const juce::File&)> use,
                                            std::function<void(bool)> done, const QMDialogs::SaveName& saveName)
{
    modal = true;
    juce::Component::SafePointer<QMRendererDisplayComponent> self(this);
    auto answered = [self, use, done](const juce::File& chosen) {
        // Lowered before use runs, so that a modal state raised during use, for an alert of its
        // own, is not cleared afterwards.
        if (self != nullptr)
            self->modal = false;
        // The order of the tests matters: use may reach into the strip without checking it, so it
        // is called only once the strip is known to exist and a file was chosen.
        call(done, self != nullptr && chosen != juce::File() && use(chosen));
    };
    if (mode == QMDialogs::FileMode::save)
        QMDialogs::chooseFileToSave(title, start, patterns, saveName, answered);
    else
        QMDialogs::chooseFile(mode, title, start, patterns, answered);
}

void QMRendererDisplayComponent::unloadPatch(std::function<void(bool)> done)
{
    juce::Component::SafePointer<QMRendererDisplayComponent> self(this);
    confirmDiscardChanges([self, done](bool proceed) {
        if (self == nullptr || !proceed) {
            call(done, false);
            return;
        }
        self->displayOnlyImage = juce::Image();
        self->currentFile = juce::File();
        // What the completion names the strip with once the part is empty.
        self->pendingName = kNotLoadedName;
        // Without an engine only the strip's own fields are reset.
        if (self->engine != nullptr) {
            const int32_t answer = self->engine->unloadPartPatch(self->partId, 0, &partLoadResultCallback,
                                                                 self->linkContext, 0, 0, 0, 0, kLoadFadeSeconds);
            if (answer == kStatusDone)
                self->postCommandMessage(kRepaintMessage);
        }
        // Reports that the unload was requested, not that the part is already empty: the engine's
        // answer is not passed on, and the final result comes through the callback.
        call(done, true);
    });
}

// The counterpart of askLoadQuestion for file loads and unloads, with the same contract: done must
// not be empty and may be called before this returns.
void QMRendererDisplayComponent::confirmDiscardChanges(std::function<void(bool)> done)
{
    if (patchEditor->getTransactionManager().isAtSavePoint()) {
        done(true);
        return;
    }
    modal = true;
    juce::Component::SafePointer<QMRendererDisplayComponent> self(this);
    QMDialogs::askOkCancel(QMDialogs::Icon::question, "Unsaved patch changes",
                           "If you continue, usaved work will be lost.", "Proceed", "Cancel", this,
                           [self, done = std::move(done)](bool proceed) {
                               if (self != nullptr)
                                   self->modal = false;
                               done(self != nullptr && proceed);
                           });
}

juce::File QMRendererDisplayComponent::patchFolder() const
{
    if (settings == nullptr)
        return {};
    const juce::String path = settings->getStringValue(kPatchPathSetting);
    // juce::File expects an absolute path, so a relative or empty setting gives an empty File,
    // meaning no particular start folder.
    return path.isNotEmpty() && juce::File::isAbsolutePath(path) ? juce::File(path) : juce::File();
}

// Stores the folder and not the file, which is what patchFolder expects to read back.
void QMRendererDisplayComponent::rememberPatchFolder(const juce::File& chosen)
{
    if (settings != nullptr)
        settings->setStringValue(kPatchPathSetting, chosen.getParentDirectory().getFullPathName());
}

// ---------------------------------------------------------------------------------------
// The strip record

QMSmartPtr<QMRiffPacker> QMRendererDisplayComponent::createRecord()
{
    QMStripRecord record;
    record.name = displayedName.toStdString();
    // The has flags separate a value that was recorded from one that is missing; restoreFromRecord
    // tests those for the part id and display mode before using either.
    record.hasName = true;
    record.partId = static_cast<uint64_t>(partId);
    record.hasPartId = true;
    buildPatchView();
    record.layout = patchEditor->createLayoutRiff();
    record.displayMode = displayMode;
    record.hasDisplayMode = true;
    record.metadata = patchEditor->getMetadataRiff();
    return QMStripRecordFile::build(record);
}

// Restores only what the strip shows; the patch bytes are not loaded here. False means the chunk
// is not a usable record for this part, while true means it was this strip's, even if the part
// turned out to be empty.
bool QMRendererDisplayComponent::restoreFromRecord(const QMSmartPtr<QMRiffPacker>& chunk)
{
    QMStripRecord record;
    if (QMStripRecordFile::read(chunk, record) == QMStripRecordFile::Status::notARecord)
        return false;
    if (!record.hasPartId)
        return false;
    // Posted before the ownership test, so a record that belongs to another part still causes a
    // repaint.
    postCommandMessage(kRepaintMessage);
    if (!QMStripRecordFile::belongsTo(record, static_cast<uint64_t>(partId)))
        return false;
    int32_t first = 0;
    int32_t second = 0;
    // Asking for layer 0 tells whether the part holds anything to describe. If the call fails, the
    // recorded name and layout are ignored and the strip shows that nothing is loaded.
    if (engine != nullptr && engine->getPartLayerInfo(partId, 0, &first, &second) == kStatusDone) {
        // The stand-in the record writes for a strip without a name names none: the strip
        // shows what it showed before the record was written.
        pendingName = record.name == QMStripRecordFile::kNoName ? juce::String()
                                                                : juce::String::fromUTF8(record.name.c_str());
        // Both names are set, so a completion that arrives later through finishLoad repeats the
        // restored name and does not bring back an older one.
        displayedName = pendingName;
        if (record.layout.get() != nullptr)
            patchEditor->setPatchData(false, record.layout);
        // The record's metadata first: the metadata view is made from it.
        if (record.metadata.get() != nullptr)
            patchEditor->setMetadataFromRiff(record.metadata);
        if (record.hasDisplayMode) {
            if (record.displayMode == patchThumbnail)
                patchEditor->setLiveUpdating(true, true);
            setDisplayMode(record.displayMode);
        }
        // Starts as false, so if the query fails without writing it, saving and unloading stay
        // disabled.
        bool loaded = false;
        engine->isPartPatchLoaded(partId, 0, &loaded);
        saveButton->setEnabled(loaded);
        unloadButton->setEnabled(loaded);
    } else {
        pendingName = {};
        displayedName = kNotLoadedName;
    }
    return true;
}

} // namespace quillmere
