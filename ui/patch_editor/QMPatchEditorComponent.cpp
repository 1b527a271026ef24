/*
 * Turns mouse, keyboard, clipboard and property-sheet input into changes to one part of the render
 * engine, recording an undo step when a change succeeds. Structural changes run as callbacks
 * inside runPatchEdit, which opens an engine edit and then commits it or puts the old patch back.
 * Node moves record only layouts, and parameter values go straight to the engine, grouped by
 * gesture. The node and selection lists shared with the base view are guarded by viewLock, and an
 * activity count lets attach wait for running handlers. Levels travel from the audio thread
 * through LevelBoard slots to pooled meters laid over the ports.
 */
#include "ui/patch_editor/QMPatchEditorComponent.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>
#include <thread>

#include "foundation/QMClipboard.h"
#include "foundation/QMLocker.h"
#include "foundation/QMString.h"
#include "synth/engine/QMRenderEngine.h"
#include "synth/engine/QMRendererManager.h"
#include "synth/engine/QMStatusCodes.h"
#include "synth/operators/QMParameterType.h"
#include "synth/patch/QMPatchAccessorProxy.h"
#include "ui/patch_editor/QMPatchEditChangeLayoutMemo.h"
#include "ui/patch_editor/QMPatchEditChangeNodeParamMemo.h"
#include "ui/patch_editor/QMPatchEditChangePatchMemo.h"
#include "ui/patch_editor/QMPatchFile.h"
#include "ui/patch_editor/QMPatchSelection.h"
#include "ui/toolkit/QMAppPersistentProps.h"
#include "ui/toolkit/QMDialogs.h"
#include "ui/toolkit/QMGenericPropertiesComponent.h"
#include "ui/toolkit/QMInterfaceLibGlobals.h"
#include "ui/toolkit/QMLookAndFeel.h"
#include "ui/toolkit/QMMetadataComponent.h"
#include "ui/toolkit/QMSignalMeterComponent.h"

namespace quillmere {

namespace {

constexpr int32_t kInputPorts = QMNetEditUiNode::kInputPorts;
constexpr int32_t kOutputPorts = QMNetEditUiNode::kOutputPorts;

// The clipboard entry of a copied selection.
const char* const kClipboardName = "copy patch";
const char* const kClipboardDescription = "patch editor selection";
// Where a pasted group lands from the menu: this many pixels right of and below the view's
// top-left corner, besides half the group's extent.
constexpr double kPasteLeftPixels = 25.0;
constexpr double kPasteTopPixels = 10.0;
// Starting value for the minimum and maximum searches in paste: the minimum starts at +20000 and
// the maximum at -20000, so node centres have to lie within that range for the searches to find
// them.
constexpr double kPasteFar = 20000.0;

// The route drag repaints this far around the wire, in world units.
constexpr double kRouteRepaintX = 0.6;
constexpr double kRouteRepaintY = 0.375;

// The weight editor and the map box.
constexpr int kWeightEditorWidth = 60;
constexpr int kWeightEditorHeight = 20;
constexpr int kWeightEditorLength = 8;
const char* const kWeightCharacters = "0.123456789";
constexpr int kMapBoxWidth = 70;
constexpr int kMapBoxHeight = 20;

// Controls, icons and help.
constexpr int kInfoIconNormal = 35;
constexpr int kInfoIconDown = 36;
constexpr int kHelpIcon = 22;
constexpr int kPlayIconNormal = 7;
constexpr int kPlayIconDown = 8;
constexpr int kPlayIconSize = 25;
const char* const kHelpKey = "QMPatchEditorComponent";
const char* const kShowHelpButtonsKey = "show_help_buttons";
constexpr int kSmallestPanelWidth = 401;
constexpr int kSmallestPanelHeight = 301;

// The locked note.
constexpr int kLockedAlertMs = 2000;
constexpr int kWeightAlertMs = 2500;

// Signal meters: lamps, high threshold 0.95 and middle 0.8 (single precision), no peak
// decay, range 0 .. 1.5; inputs polled every 200 ms, outputs every 50 ms.
constexpr int kInputMeterMs = 200;
constexpr int kOutputMeterMs = 50;
constexpr double kMeterHigh = static_cast<double>(0.95f);
constexpr double kMeterMiddle = static_cast<double>(0.8f);
constexpr double kMeterTop = 1.5;

// Opening an edit while a committed edit still fades: looks at most this many times, this
// far apart, before the edit is given up as busy.
constexpr int kEditOpenAttempts = 150;
constexpr int kEditOpenPauseMs = 2;
// How often a proxy of the editor's own is asked for (a new proxy is dropped by the next
// one made unless held, and another thread may make one in between).
constexpr int kReaderAttempts = 4;

// The piano: keys A W S E D F T G Y H U J K O L give semitones 0 .. 14.
const char kPianoKeys[] = "AWSEDFTGYHUJKOL";

using ViewSection = QMLockHold;

QMSmartPtr<QMString> textOf(const char* text)
{
    return QMSmartPtr<QMString>(new QMString(text));
}

// Copies the value in the machine's own byte order, so the length of the result follows the type:
// 8 bytes for a double, 4 for an int32_t, 1 for a uint8_t. Callers cast to the exact type first,
// because valueOf and the byte comparisons between old and new values depend on that width.
template <class T>
std::vector<uint8_t> bytesOf(T value)
{
    std::vector<uint8_t> bytes(sizeof value);
    std::memcpy(bytes.data(), &value, sizeof value);
    return bytes;
}

// Reverse of bytesOf. Too few bytes give false and leave value as it was; bytes beyond the type's
// size are ignored.
template <class T>
bool valueOf(const std::vector<uint8_t>& bytes, T& value)
{
    if (bytes.size() < sizeof value)
        return false;
    std::memcpy(&value, bytes.data(), sizeof value);
    return true;
}

// A count and its doubles (the data rows' transfer layout): the count, and where the
// doubles start, when the bytes really hold them.
bool countedDoubles(const std::vector<uint8_t>& bytes, int32_t doublesPerItem, int32_t& count,
                    std::vector<double>& values)
{
    if (bytes.size() < sizeof(int32_t))
        return false;
    std::memcpy(&count, bytes.data(), sizeof count);
    if (count < 0)
        return false;
    // Three curve points at 2 doubles each make 6 doubles, so 48 bytes must follow the 4-byte
    // count.
    const size_t doubles = static_cast<size_t>(count) * static_cast<size_t>(doublesPerItem);
    // The subtraction cannot wrap below zero, because the first check has already made sure that
    // the count itself fits.
    if (bytes.size() - sizeof(int32_t) < doubles * sizeof(double))
        return false;
    // The doubles begin at byte 4, which is not a multiple of 8, so they are copied into a vector
    // of their own instead of being read in place through a cast pointer.
    values.resize(doubles);
    if (doubles > 0)
        std::memcpy(values.data(), bytes.data() + sizeof(int32_t), doubles * sizeof(double));
    return true;
}

// Builds the layout countedDoubles reads. The count is stored as given and not compared with
// doubleCount, so the caller keeps the two in step: 3 breakpoints are passed as count 3 with 6
// doubles. A null source leaves the doubles at zero, since the vector starts zeroed.
std::vector<uint8_t> countedBytes(int32_t count, const void* doubles, size_t doubleCount)
{
    std::vector<uint8_t> bytes(sizeof(int32_t) + doubleCount * sizeof(double));
    std::memcpy(bytes.data(), &count, sizeof count);
    if (doubleCount > 0 && doubles != nullptr)
        std::memcpy(bytes.data() + sizeof(int32_t), doubles, doubleCount * sizeof(double));
    return bytes;
}

// ---------------------------------------------------------------------------------------
// The meters' level slots

// Levels travel from the audio thread to the meters through a table of slots that lives
// as long as the process: the engine may call a tap after the editor removed it (a layer
// that fades out after an edit keeps the taps it was built with), so a tap's context must
// never point at anything that can be freed. A context names a slot by index and by the
// generation the slot had when it was handed out; retiring the slot moves the generation
// on, and a tap of an older generation does nothing.
class LevelBoard {
public:
    // The local static is set up once even if two threads arrive together. A tap's token comes
    // from take, so the board already exists by the time the audio thread first asks for it, and
    // no allocation falls on that thread.
    static LevelBoard& instance()
    {
        // Never destroyed: taps may still arrive while the program ends.
        static LevelBoard* board = new LevelBoard();
        return *board;
    }

    // A slot for one tap, its level at 0: the token, or 0 when every slot is taken.
    uint64_t take()
    {
        std::lock_guard<std::mutex> hold(lock);
        if (freeSlots.empty())
            return 0;
        const uint32_t index = freeSlots.back();
        freeSlots.pop_back();
        Slot& slot = slots[index];
        // Cleared before the generation below is stored with release order. A tap whose acquire
        // load sees the new generation therefore comes after this zero, and its level cannot be
        // wiped by it.
        slot.peak.store(0, std::memory_order_relaxed);
        // Even generations are free, odd ones taken.
        const uint64_t generation = slot.generation.load(std::memory_order_relaxed) + 1;
        // Generations are written only while the lock is held, which is why the load above can be
        // relaxed. The release store is for the audio and message threads, which check the
        // generation without taking the lock.
        slot.generation.store(generation, std::memory_order_release);
        ++live;
        // Generation 1 of slot 5 gives (1 << 16) | 5 = 65541. A taken slot's generation is at
        // least 1, so a real token is never 0 and 0 stays free to mean that no slot was left.
        return (generation << kIndexBits) | index;
    }

    // Retiring 0, or the same token a second time, does nothing: after the first time the
    // generation no longer matches, so a slot cannot enter the free list twice and be handed to
    // two taps.
    void retire(uint64_t token)
    {
        if (token == 0)
            return;
        std::lock_guard<std::mutex> hold(lock);
        const uint32_t index = static_cast<uint32_t>(token & kIndexMask);
        Slot& slot = slots[index];
        if (slot.generation.load(std::memory_order_relaxed) != (token >> kIndexBits))
            return;
        // From here on, taps and reads that carry the old token fail their generation check. A tap
        // that passed the check a moment earlier may still write its level, which lands in the
        // board's own permanent storage.
        slot.generation.store((token >> kIndexBits) + 1, std::memory_order_release);
        freeSlots.push_back(index);
        --live;
    }

    // Audio thread: keeps the highest level since the meter last read it. Never waits:
    // the only other writer is the reader's exchange.
    static void tap(void* context, int64_t, uint64_t levelAddress, uint64_t)
    {
        LevelBoard& board = instance();
        const uint64_t token = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(context));
        const uint32_t index = static_cast<uint32_t>(token & kIndexMask);
        // The 16-bit index field can express 65536 values but there are 4096 slots, so the index
        // is checked before it is used on the array.
        if (index >= kSlotCount || levelAddress == 0)
            return;
        Slot& slot = board.slots[index];
        // A token made at generation 3 finds 4 once its slot is retired, and 5 or more once the
        // slot is taken again. Either way the late call is only counted and does not disturb the
        // slot's new user.
        if (slot.generation.load(std::memory_order_acquire) != (token >> kIndexBits)) {
            board.staleCalls.fetch_add(1, std::memory_order_relaxed);
            return;
        }
        board.calls.fetch_add(1, std::memory_order_relaxed);
        const double level = *reinterpret_cast<const double*>(static_cast<uintptr_t>(levelAddress));
        // Written as a negated comparison so that NaN is dropped along with negative levels; a
        // plain test for level < 0.0 would let NaN through.
        if (!(level >= 0.0))
            return;
        // Non-negative doubles order as their bit patterns do.
        uint64_t bits = 0;
        std::memcpy(&bits, &level, sizeof bits);
        uint64_t seen = slot.peak.load(std::memory_order_relaxed);
        // A failed exchange reloads seen, so the loop ends either when this level is stored or
        // when the slot already holds one at least as high.
        while (bits > seen && !slot.peak.compare_exchange_weak(seen, bits, std::memory_order_relaxed))
        {
        }
    }

    // Message thread (a meter's level source): the highest level since the last read.
    static double read(void* context, int, int, int, int)
    {
        LevelBoard& board = instance();
        const uint64_t token = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(context));
        const uint32_t index = static_cast<uint32_t>(token & kIndexMask);
        if (index >= kSlotCount)
            return 0.0;
        Slot& slot = board.slots[index];
        if (slot.generation.load(std::memory_order_acquire) != (token >> kIndexBits))
            return 0.0;
        // Reading and resetting happen in one atomic step. With a separate load and store, a peak
        // written by the audio thread between the two would be lost.
        const uint64_t bits = slot.peak.exchange(0, std::memory_order_relaxed);
        double level = 0.0;
        std::memcpy(&level, &bits, sizeof level);
        return level;
    }

    int liveCount()
    {
        std::lock_guard<std::mutex> hold(lock);
        return live;
    }
    int64_t callCount() const { return calls.load(); }
    int64_t staleCallCount() const { return staleCalls.load(); }

    // The pointer merely carries the token through callbacks that take a void context. It is never
    // dereferenced; tap and read turn it back into the number and check it against the board.
    static void* contextOf(uint64_t token) { return reinterpret_cast<void*>(static_cast<uintptr_t>(token)); }

private:
    static constexpr uint32_t kSlotCount = 4096;
    // Sixteen bits hold indexes 0 to 65535, so kSlotCount must not grow beyond 65536. The bits
    // above them carry the generation.
    static constexpr int kIndexBits = 16;
    static constexpr uint64_t kIndexMask = (uint64_t{1} << kIndexBits) - 1;

    // Both fields are atomic because the audio thread uses them without the board's lock. The peak
    // holds the bit pattern of a double rather than a number, so 0 stands for level 0.0.
    struct Slot {
        std::atomic<uint64_t> generation{0};
        std::atomic<uint64_t> peak{0};
    };

    // Indexes are pushed from 4095 down to 0, so take, which works from the back, hands out slot 0
    // first. A slot is in the list at most once, so the space reserved here is enough and retire
    // never has to allocate.
    LevelBoard()
    {
        freeSlots.reserve(kSlotCount);
        for (uint32_t i = kSlotCount; i > 0; --i)
            freeSlots.push_back(i - 1);
    }

    Slot slots[kSlotCount];
    std::mutex lock;
    std::vector<uint32_t> freeSlots;
    int live = 0;
    // Counts taps that arrived with a current generation, including those whose level is then
    // dropped as negative or NaN; staleCalls counts the ones that came too late.
    std::atomic<int64_t> calls{0};
    std::atomic<int64_t> staleCalls{0};
};

} // namespace

// The board is shared by the whole process, so this and the two call counts below cover every open
// editor, not one instance.
int QMPatchEditorComponent::liveMeterTapCount()
{
    return LevelBoard::instance().liveCount();
}

int64_t QMPatchEditorComponent::meterTapCallCount()
{
    return LevelBoard::instance().callCount();
}

int64_t QMPatchEditorComponent::staleMeterTapCallCount()
{
    return LevelBoard::instance().staleCallCount();
}

// ---------------------------------------------------------------------------------------
// Life

QMPatchEditorComponent::QMPatchEditorComponent(QMAppPersistentProps* settings)
    : QMPatchDisplayComponent(settings), transactions(std::make_unique<QMTransactionManager>())
{
    transactions->setMaxDepth(kUndoDepth);

    weightEditor = std::make_unique<juce::TextEditor>("weight");
    // At most 8 characters, digits and points only, so a sign or an exponent cannot be typed.
    // Several points still can, which is why commitWeightText checks the form again.
    weightEditor->setInputRestrictions(kWeightEditorLength, kWeightCharacters);
    weightEditor->addListener(this);
    addChildComponent(*weightEditor);

    parameterMapBox = std::make_unique<juce::ComboBox>("parameter map");
    parameterMapBox->addListener(this);
    addChildComponent(*parameterMapBox);

    // The settings store is required by the panel; a view without one gets a private one.
    if (props == nullptr) {
        ownProps = std::make_unique<QMAppPersistentProps>("QuillMere_Velmora_editor", "QuillMere_Velmora_editor");
        props = ownProps.get();
    }
    metadataViewport = std::make_unique<juce::Viewport>("patch info");
    // Ownership passes to the viewport through the true given to setViewedComponent below. This
    // pointer is a borrowed one and must not be deleted here.
    metadataPanel = new QMMetadataComponent(*props);
    metadataPanel->setChangeCallback(&metadataChanged, this);
    metadataPanel->setMetaData(getMetadata());
    metadataViewport->setViewedComponent(metadataPanel, true);
    metadataViewport->setScrollBarsShown(true, false);
    addChildComponent(*metadataViewport);

    infoButton = std::make_unique<juce::ImageButton>("SHOW PATCH INFO");
    infoButton->setTooltip("Show Patch Metadata");
    // The button flips its own state before buttonClicked runs, and that handler reads the new
    // state to show or hide the panel.
    infoButton->setClickingTogglesState(true);
    infoButton->addListener(this);
    addAndMakeVisible(*infoButton);

    helpButton = std::make_unique<juce::ImageButton>("CONTEXT HELP");
    helpButton->setTooltip("Context Help");
    helpButton->addListener(this);
    addChildComponent(*helpButton);

    playButton = std::make_unique<QMImageButton>("PLAY");
    playButton->setTooltip("Play/Stop Audio");
    // A click flips the picture at once, but the engine has the last word: kVoicesChangedCommand
    // sets the state again from the number of playing voices, without a notification that would
    // count as another click.
    playButton->setClickingTogglesState(true);
    playButton->setToggleState(false, juce::dontSendNotification);
    playButton->addListener(this);
    addAndMakeVisible(*playButton);

    lockedAlert = std::make_unique<QMFadingTextAlert>();
    addChildComponent(*lockedAlert);

    setWantsKeyboardFocus(true);
    // Posted rather than called, so the look and feel is applied from the message loop once the
    // constructor has returned.
    postCommandMessage(kApplyLookAndFeelCommand);
    metadataPanel->postCommandMessage(kApplyLookAndFeelCommand);
    metadataViewport->postCommandMessage(kApplyLookAndFeelCommand);
}

QMPatchEditorComponent::~QMPatchEditorComponent()
{
    // Sheets report to this editor: they are deleted with the view, but must not reach
    // the editor once its own members start to go.
    for (const auto& entry : attachedComponents)
        if (auto* sheet = dynamic_cast<QMGenericPropertiesComponent*>(entry.second))
            sheet->setChangeCallback(nullptr, nullptr, 0, 0);
    // Letting go of the part while the editor is whole: notes ended, taps removed, and no
    // engine callback inside the view any more.
    attach(nullptr, 0);
    // Returns at once when attach has already emptied the tap list.
    removeMeterTaps();
    // The recorded memos were given a pointer to this editor, so they are dropped while the editor
    // can still be reached.
    transactions->clearHistory();
    pendingLayoutMemo = QMSmartPtr<QMPatchEditChangeLayoutMemo>();
    pendingParameterMemo = QMSmartPtr<QMPatchEditChangeNodeParamMemo>();
    inputTarget = QMSmartPtr<QMNetEditUiNode>();
    meterPool.clear();
}

// ---------------------------------------------------------------------------------------
// Engine and part

void QMPatchEditorComponent::attach(QMRenderEngine* newEngine, int64_t newPart)
{
    // Both an engine and a part are needed to be attached; anything else is a detach. Attaching
    // again to the same pair returns early, so held notes, meters and remembered values go on
    // undisturbed.
    const bool wanted = newEngine != nullptr && newPart != 0;
    if (wanted && newEngine == engine && newPart == partId)
        return;
    if (engine != nullptr && partId != 0) {
        // These three come before the base class switches over, because ending notes and clearing
        // taps still needs the old engine and part.
        endAllNotes();
        hideMeters();
        hideInputEditors();
        // Takes back the one count that stands for being attached. Done before the wait, so a
        // handler that starts now on its own finds a count of 1 and skips its work; the loop then
        // waits only for those already running.
        activity.fetch_sub(1);
        // Handlers running on another thread are waited for, boundedly; the handlers of
        // this thread's own call stack (a detach from inside one) are not, since they
        // cannot finish before this returns.
        for (int look = 0; activity.load() > handlersHere && look < kHandlerWaitLimit; ++look)
            pauseForHandlers();
    }
    QMPatchDisplayComponent::attach(newEngine, newPart);
    // Remembered values are keyed by node and parameter but not by part, so those of the old part
    // could be taken for values of the new one.
    sentValues.clear();
    if (!wanted)
        return;
    fillParameterMapBox();
    // Added last, so command handlers start working only when the part is in place and the map box
    // is filled.
    activity.fetch_add(1);
}

void QMPatchEditorComponent::pauseForHandlers()
{
    std::this_thread::sleep_for(std::chrono::milliseconds(kHandlerWaitMs));
}

void QMPatchEditorComponent::fillParameterMapBox()
{
    // No notification here or below: a change reported to comboBoxChanged would be committed as if
    // the user had picked a parameter. As the box is emptied first, a failed count leaves it
    // without items.
    parameterMapBox->clear(juce::dontSendNotification);
    int32_t count = 0;
    if (engine == nullptr || engine->getPartParameterCount(partId, &count) != kStatusDone) {
        QMDialogs::showMessage(QMDialogs::Icon::warning, "Internal Error",
                               "A synchronization error seems to have occurred.  Oops.  Please try again.", this);
        return;
    }
    // A combo box uses item id 0 for nothing selected, so parameter i gets id i + 1 and
    // kUnmappedItemId has to stay clear of 0 and of those ids. commitParameterMap turns the ids
    // back.
    parameterMapBox->addItem("unmapped", kUnmappedItemId);
    for (int32_t i = 0; i < count; ++i)
        parameterMapBox->addItem("param " + juce::String(i), i + 1);
    parameterMapBox->setSelectedId(kUnmappedItemId, juce::dontSendNotification);
}

// ---------------------------------------------------------------------------------------
// Commands

void QMPatchEditorComponent::handleCommandMessage(int commandId)
{
    // Repaints and the look-and-feel are the view's own housekeeping: the view posts one
    // repaint at a time and would paint no more if one was dropped.
    if (commandId == kRepaintViewCommand || commandId == kRepaintCommand || commandId == kApplyLookAndFeelCommand) {
        QMPatchDisplayComponent::handleCommandMessage(commandId);
        return;
    }
    // Only handlers on the message thread enter handlersHere; one on another thread is counted in
    // activity alone. attach waits for that difference, so a detach from inside a handler does not
    // wait for itself.
    const bool here = juce::MessageManager::getInstanceWithoutCreating() != nullptr
                      && juce::MessageManager::getInstanceWithoutCreating()->isThisTheMessageThread();
    if (here)
        ++handlersHere;
    const int count = activity.fetch_add(1) + 1;
    // The count includes this handler: 2 for a single handler while attached, 1 when not. The
    // engine and part are checked as well, because several handlers together can pass 1 even
    // without an attachment.
    if (count > 1 && engine != nullptr && partId != 0) {
        switch (commandId) {
        case kPatchChangedCommand:
            QMPatchDisplayComponent::handleCommandMessage(commandId);
            if (engine == nullptr)
                break; // let go of meanwhile
            pruneAttachedComponents();
            showMetadata();
            // The engine has reported a new patch, so values sent earlier may no longer be the
            // current ones. With the map empty, readPatchValue goes back to the engine's own
            // record.
            sentValues.clear();
            layOutMeters();
            break;
        case kVoicesChangedCommand: {
            // Whether the part plays: a voice that a stop is fading out is heard, not played.
            int32_t voices = 0;
            if (engine->getPartPlayingVoiceCount(partId, &voices) == kStatusDone)
                playButton->setToggleState(voices > 0, juce::dontSendNotification);
            break;
        }
        case kShowHelpButtonsChangedCommand:
            helpButton->setVisible(props != nullptr && props->getBoolValue(kShowHelpButtonsKey));
            metadataPanel->postCommandMessage(kShowHelpButtonsChangedCommand);
            QMPatchDisplayComponent::handleCommandMessage(commandId);
            break;
        case kRefitMetadataCommand: {
            // The scroll bar takes its thickness off the panel's width, so the panel does not run
            // underneath it. The height never falls below the viewport's, which keeps the panel's
            // background over the full area.
            const int bar = metadataViewport->isVerticalScrollBarShown() ? metadataViewport->getScrollBarThickness() : 0;
            metadataPanel->setSize(metadataViewport->getWidth() - bar,
                                   std::max(metadataPanel->getHeight(), metadataViewport->getHeight()));
            break;
        }
        case kLayOutCommand:
            layOutMeters();
            break;
        default:
            QMPatchDisplayComponent::handleCommandMessage(commandId);
            break;
        }
    }
    activity.fetch_sub(1);
    if (here)
        --handlersHere;
}

// ---------------------------------------------------------------------------------------
// The view's operations

void QMPatchEditorComponent::loadFromRiff(QMSmartPtr<QMRiffPacker> layout)
{
    ViewSection hold(*viewLock);
    // A reload can replace the view's objects, so the list is emptied first and then filled from
    // those that come back marked as selected. The flags and the list agree again before the lock
    // is let go of.
    selectionList.clear();
    QMPatchDisplayComponent::loadFromRiff(layout);
    for (const QMSmartPtr<QMNetEditUiObject>& object : objects)
        if (object->isSelected())
            selectionList.add(object);
    // The meters follow the nodes once the reload is through (not under the view lock).
    postCommandMessage(kLayOutCommand);
}

void QMPatchEditorComponent::setZoom(double newZoom)
{
    QMPatchDisplayComponent::setZoom(newZoom);
    // Meters are placed in pixels, so a new zoom leaves them in the wrong place until they are
    // laid out again.
    postCommandMessage(kLayOutCommand);
}

void QMPatchEditorComponent::resetPatchInfo()
{
    QMPatchDisplayComponent::resetPatchInfo();
    if (metadataPanel != nullptr)
        metadataPanel->setMetaData(getMetadata());
}

void QMPatchEditorComponent::setMetadataFromRiff(QMSmartPtr<QMRiffPacker> tree)
{
    QMPatchDisplayComponent::setMetadataFromRiff(tree);
    if (metadataPanel != nullptr)
        metadataPanel->setMetaData(getMetadata());
}

void QMPatchEditorComponent::showMetadata()
{
    // Compares the objects, not their contents: the panel is left alone while it already shows the
    // view's current metadata, and is given it again only when the view holds another object.
    if (metadataPanel != nullptr && metadataPanel->getMetaData().get() != getMetadata().get())
        metadataPanel->setMetaData(getMetadata());
}

void QMPatchEditorComponent::refreshFromEngine()
{
    QMPatchDisplayComponent::refreshFromEngine();
    if (engine == nullptr || partId == 0)
        return;
    QMRendererManager* manager = engine->getRendererManager();
    if (manager == nullptr || !manager->hasPart(partId))
        return;
    // With a patch in layer 0 the panel shows the view's metadata; without one there is nothing to
    // describe, so the patch info is reset.
    if (manager->isLayerLoaded(partId, 0))
        showMetadata();
    else
        resetPatchInfo();
}

int QMPatchEditorComponent::loadPatchBlob(const void* bytes, int length)
{
    // Selection and patch info are cleared before the load, so nothing of the previous patch stays
    // behind. The panel is brought up to date whatever the load answers, and the answer is passed
    // on unchanged.
    clearSelection();
    resetPatchInfo();
    const int answer = QMPatchDisplayComponent::loadPatchBlob(bytes, length);
    showMetadata();
    return answer;
}

void QMPatchEditorComponent::showPropertyPanel(QMPatchAccessorProxy* reader, int index)
{
    // The base class may have added a sheet, so every attached sheet is given the callback again;
    // for those that had it already this repeats the same settings.
    QMPatchDisplayComponent::showPropertyPanel(reader, index);
    for (const auto& entry : attachedComponents) {
        auto* sheet = dynamic_cast<QMGenericPropertiesComponent*>(entry.second);
        if (sheet == nullptr)
            continue;
        // The callback carries only ints, so the 64-bit node id travels as two halves, low one
        // first: id 0x200000005 goes out as 5 and 2, and sheetChanged joins them again.
        const auto id = static_cast<uint64_t>(entry.first);
        sheet->setChangeCallback(&sheetChanged, this, static_cast<int>(static_cast<uint32_t>(id)),
                                 static_cast<int>(static_cast<uint32_t>(id >> 32)));
    }
}

void QMPatchEditorComponent::sheetChanged(void* context, int flag, int rowIndex, int a, int b, int, int)
{
    auto* editor = static_cast<QMPatchEditorComponent*>(context);
    if (editor == nullptr)
        return;
    // Each half passes through uint32_t before it is widened. A low half with its top bit set is a
    // negative int, and widening that directly would fill the upper 32 bits with ones.
    const uint64_t id = static_cast<uint64_t>(static_cast<uint32_t>(a)) | (static_cast<uint64_t>(static_cast<uint32_t>(b)) << 32);
    editor->nodeParameterChanged(flag != 0, static_cast<int64_t>(id), rowIndex);
}

void QMPatchEditorComponent::metadataChanged(void* context, int, int, int, int, int, int)
{
    if (auto* editor = static_cast<QMPatchEditorComponent*>(context))
        editor->postRepaint(kRepaintCommand);
}

void QMPatchEditorComponent::clearUndoHistory()
{
    transactions->markSavePoint();
    transactions->clearHistory();
}

void QMPatchEditorComponent::undo()
{
    if (transactions->canUndo())
        transactions->undo();
}

void QMPatchEditorComponent::redo()
{
    if (transactions->canRedo())
        transactions->redo();
}

void QMPatchEditorComponent::applyLayout(const QMSmartPtr<QMRiffPacker>& layout)
{
    setPatchData(false, layout);
    repaint();
    // The meters sit over the ports, so they are placed anew after the nodes have moved.
    layOutMeters();
}

// ---------------------------------------------------------------------------------------
// The patch file

std::vector<uint8_t> QMPatchEditorComponent::packPatchFile() const
{
    return QMPatchFile::pack(createPatchFileRiff(), true);
}

// ---------------------------------------------------------------------------------------
// The edit transaction

int32_t QMPatchEditorComponent::openEngineEdit()
{
    // The engine must not be null here; runPatchEdit checks that before it calls.
    int32_t answer = engine->beginPartEdit(partId, 0);
    // A committed edit holds the part's edit until its cross-fade has ended (the worker
    // finishes it): a quick second edit waits for that, boundedly.
    for (int attempt = 0; (answer == kStatusBusy || answer == kStatusEditAlreadyOpen) && attempt < kEditOpenAttempts;
         ++attempt) {
        // Sleeps on the calling thread, for 150 looks of 2 ms or about 300 ms at worst. Any answer
        // other than the two busy ones ends the loop at once and goes back to the caller.
        std::this_thread::sleep_for(std::chrono::milliseconds(kEditOpenPauseMs));
        answer = engine->beginPartEdit(partId, 0);
    }
    return answer;
}

namespace {

// The part's committed patch (layer 0), or nothing.
std::vector<uint8_t> partPatchBytes(QMRenderEngine& engine, int64_t part)
{
    // An absent patch and a failed read both come back as an empty vector, so a caller that
    // compares two results cannot tell these cases apart.
    std::vector<uint8_t> data;
    int32_t size = 0;
    if (engine.getPartPatchSize(part, 0, &size) == kStatusDone && size > 0) {
        data.resize(static_cast<size_t>(size));
        if (engine.writePartPatch(part, 0, data.data(), size) != kStatusDone)
            data.clear();
    }
    return data;
}

} // namespace

// The common path of all structural edits. The old state is saved, the engine edit opened, and
// change run inside it; change returns kStatusDone or the status that stopped it. Success commits
// and records one undo step, anything else restores the old state, shows a message and returns
// false. A callback can therefore return at its first failed call without undoing its earlier
// ones.
bool QMPatchEditorComponent::runPatchEdit(const char* name, const std::function<int32_t()>& change)
{
    if (engine == nullptr || partId == 0)
        return false;
    // Three pictures of the old state, taken before the edit opens: the packed file serves undo
    // and a reload, the raw engine bytes show later whether the patch was altered, and the layout
    // holds the node places.
    const std::vector<uint8_t> before = packPatchFile();
    const std::vector<uint8_t> patchBefore = partPatchBytes(*engine, partId);
    const QMSmartPtr<QMRiffPacker> layoutBefore = createLayoutRiff();

    int32_t answer = openEngineEdit();
    const bool opened = answer == kStatusDone;
    if (opened)
        answer = change();
    if (answer != kStatusDone) {
        // Nothing is recorded, and the part and the view go back to what they were: the
        // edit is closed (the engine offers no other way than committing it), and when the
        // change had gone part of the way, the patch before is loaded again.
        if (opened) {
            setPatchData(true, layoutBefore);
            engine->applyPartEdit(kEditFadeSeconds, partId, true);
            // A callback refused at its first engine call leaves the bytes equal, and the reload
            // is skipped. If a paste added two nodes before the third was refused, the bytes
            // differ and the saved file is loaded.
            if (partPatchBytes(*engine, partId) != patchBefore)
                loadPatchBlob(before.data(), static_cast<int>(before.size()));
        } else {
            setPatchData(false, layoutBefore);
        }
        tellEditFailed(answer);
        postRepaint(kRepaintCommand);
        return false;
    }
    // The layout as it stands now is applied when the engine reports the new patch, so the
    // nodes keep their places through the rebuild.
    setPatchData(true, createLayoutRiff());
    engine->applyPartEdit(kEditFadeSeconds, partId, true);
    // Packed after the change has been applied. The memo keeps whole patch files for both ends,
    // the new one first, so undoing does not depend on reversing single engine calls.
    const std::vector<uint8_t> after = packPatchFile();
    QMSmartPtr<QMTransactionMemo> memo(new QMPatchEditChangePatchMemo(
        this, after.data(), static_cast<int32_t>(after.size()), before.data(), static_cast<int32_t>(before.size()),
        true));
    transactions->beginTransaction(textOf(name));
    transactions->addMemo(memo);
    transactions->endTransaction();
    return true;
}

void QMPatchEditorComponent::tellEditFailed(int32_t answer)
{
    juce::String text;
    switch (answer) {
    case kStatusNoRoom:
        text = "Error:  Patches can only be edited in a part that plays one voice.";
        break;
    case kStatusBusy:
    case kStatusEditAlreadyOpen:
        text = "Error:  The part is still busy with the previous change.  Please try again.";
        break;
    default:
        text = "Error:  The engine refused this change (" + juce::String(answer) + ").  The patch is unchanged.";
        break;
    }
    QMDialogs::showMessage(QMDialogs::Icon::warning, kEditFailedTitle, text, this);
}

void QMPatchEditorComponent::recordLayoutStep(const char* name, const QMSmartPtr<QMRiffPacker>& before)
{
    // The caller passes the layout from before the move, and the new one is taken here from the
    // view as it stands. This must therefore be called after the nodes have reached their final
    // places.
    QMSmartPtr<QMPatchEditChangeLayoutMemo> memo(new QMPatchEditChangeLayoutMemo(this, true, {}, before));
    memo->setFirst(createLayoutRiff());
    transactions->beginTransaction(textOf(name));
    transactions->addMemo(QMSmartPtr<QMTransactionMemo>(memo));
    transactions->endTransaction();
}

// ---------------------------------------------------------------------------------------
// Edits

bool QMPatchEditorComponent::insertNode(int kind, juce::Point<int> at)
{
    // The click point is turned into world units and settled before the edit opens; the callback
    // then reads it from the member when it places the node.
    newNodePoint = placeInView(worldAt(at.x, at.y), newNodeSize(kind));
    return runPatchEdit("add node", [this, kind]() -> int32_t {
        uint64_t nodeId = 0;
        const int32_t answer = engine->addPartNode(partId, kind, nullptr, 0, &nodeId);
        if (answer != kStatusDone)
            return answer;
        // The view gets a node of its own under the id the engine has just given out. runPatchEdit
        // takes the layout after this callback, so the chosen place is in it and survives the
        // rebuild for the new patch.
        QMSmartPtr<QMNetEditUiNode> node(new QMNetEditUiNode(this, partId, static_cast<int64_t>(nodeId)));
        node->setCentre(newNodePoint.x, newNodePoint.y, 0.0);
        {
            ViewSection hold(*viewLock);
            objects.add(QMSmartPtr<QMNetEditUiObject>(node));
        }
        postRepaint(kRepaintCommand);
        return kStatusDone;
    });
}

bool QMPatchEditorComponent::addInput(int64_t nodeId)
{
    return runPatchEdit("add input", [this, nodeId]() -> int32_t {
        int32_t inputs = -1;
        {
            ViewSection hold(*viewLock);
            if (accessor == nullptr || accessor->getPortCount(nodeId, kInputPorts, &inputs) != kStatusDone)
                return kStatusUnknownId;
        }
        // The engine is passed the present count plus one: 3 for a node that has 2 inputs. A node
        // whose ports cannot be read is refused above with kStatusUnknownId before the engine is
        // asked.
        return engine->addPartNodeInput(partId, nodeId, inputs + 1);
    });
}

bool QMPatchEditorComponent::addRoute(int64_t sourceId, int sourcePort, int64_t targetId, int targetInput)
{
    return runPatchEdit("add route", [=]() -> int32_t {
        bool wasFree = false;
        int32_t inputs = 0;
        int32_t connected = 0;
        bool variable = false;
        {
            ViewSection hold(*viewLock);
            if (accessor == nullptr)
                return kStatusNotReady;
            int64_t source = 0;
            int32_t port = -1;
            // Has to be read before the route is added, since afterwards the input is taken in any
            // case. It tells a new connection from one that replaces an existing source.
            wasFree = accessor->getInputSource(targetId, targetInput, &source, &port) == kStatusDone && source == 0;
            if (accessor->getPortCount(targetId, kInputPorts, &inputs) != kStatusDone)
                inputs = 0;
            for (int32_t i = 0; i < inputs; ++i)
                if (accessor->getInputSource(targetId, i, &source, &port) == kStatusDone && source != 0)
                    ++connected;
            if (accessor->getInputsVariable(targetId, &variable) != kStatusDone)
                variable = false;
        }
        const int32_t answer = engine->addPartRoute(partId, sourceId, sourcePort, targetId, targetInput);
        if (answer != kStatusDone)
            return answer;
        // A sum or product whose inputs are now all connected gets one free input more;
        // other operators keep their inputs (they would refuse).
        const int32_t count = connected + (wasFree ? 1 : 0);
        // A sum with 3 inputs of which 2 are connected: a wire to the free one gives 2 + 1 = 3,
        // which reaches 3, so 4 inputs are asked for. A wire onto a connected input leaves the
        // count at 2 and nothing is added.
        if (variable && count >= inputs)
            return engine->addPartNodeInput(partId, targetId, count + 1);
        return kStatusDone;
    });
}

bool QMPatchEditorComponent::deleteSelection()
{
    // The selected objects are copied out as smart pointers, because the callback clears the
    // selection and takes the objects from the view while it still needs them. An object listed
    // twice is taken once, or the engine would be asked to remove it again.
    std::vector<QMSmartPtr<QMNetEditUiObject>> doomed;
    {
        ViewSection hold(*viewLock);
        for (const QMSmartPtr<QMNetEditUiObject>& object : selectionList)
            if (object->isSelected()
                && std::none_of(doomed.begin(), doomed.end(),
                                [&](const QMSmartPtr<QMNetEditUiObject>& o) { return o.get() == object.get(); }))
                doomed.push_back(object);
    }
    if (doomed.empty())
        return false;
    const bool done = runPatchEdit("delete selection", [&]() -> int32_t {
        // Routes first: removing a node takes its routes with it, and a route's input must
        // still be there to be disconnected.
        for (const QMSmartPtr<QMNetEditUiObject>& object : doomed)
            if (const QMSmartPtr<QMNetEditUiRoute> route = QMSmartPtr<QMNetEditUiRoute>::castFrom(object)) {
                // A route is named to the engine by the input it ends at, since an input has a
                // single source. The first refusal leaves the callback and runPatchEdit restores
                // what was already disconnected.
                const int32_t answer = engine->disconnectPartInput(partId, route->getNodeId(kInputPorts),
                                                                   route->getPortIndex(kInputPorts));
                if (answer != kStatusDone)
                    return answer;
            }
        for (const QMSmartPtr<QMNetEditUiObject>& object : doomed)
            if (const QMSmartPtr<QMNetEditUiNode> node = QMSmartPtr<QMNetEditUiNode>::castFrom(object)) {
                const int32_t answer = engine->removePartNode(partId, node->getNodeId());
                if (answer != kStatusDone)
                    return answer;
            }
        {
            // The view's list is changed only after all engine calls have succeeded, so a refusal
            // leaves the objects in place.
            ViewSection hold(*viewLock);
            for (const QMSmartPtr<QMNetEditUiObject>& object : doomed)
                for (int i = objects.count() - 1; i >= 0; --i)
                    if (objects[i].get() == object.get()) {
                        objects.removeAt(i);
                        break;
                    }
        }
        pruneAttachedComponents();
        clearSelection();
        return kStatusDone;
    });
    postRepaint(kRepaintCommand);
    return done;
}

bool QMPatchEditorComponent::commitWeightText(const juce::String& text)
{
    const QMSmartPtr<QMNetEditUiNode> node = inputTarget;
    const int input = inputTargetIndex;
    // The target is cleared before the editor is hidden. Hiding a field that has the keyboard can
    // bring a focus-lost call, and with no target left that call does not commit the weight a
    // second time.
    inputTarget = QMSmartPtr<QMNetEditUiNode>();
    inputTargetIndex = -1;
    weightEditor->setVisible(false);
    if (!node)
        return false;
    // The weight as it was shown, left as it was: nothing to change (a negative weight,
    // which cannot be typed, is shown this way too).
    if (text == weightShownText)
        return false;
    // Only digits with at most one point make a weight: anything else is refused rather
    // than read as 0, which would silence the input.
    const juce::String trimmed = text.trim();
    // Accepts "2", "0.5", ".5" and "5."; refuses an empty text, a lone "." and "1.2.3". Without
    // any point both searches give -1, so the last comparison holds for whole numbers too.
    const bool number = trimmed.containsOnly("0123456789.") && trimmed.containsAnyOf("0123456789")
                        && trimmed.indexOfChar('.') == trimmed.lastIndexOfChar('.');
    if (!number) {
        lockedAlert->setBounds(getWidth() / 4, static_cast<int>(getHeight() * 0.375), getWidth() / 2,
                               static_cast<int>(getHeight() * 0.25));
        lockedAlert->showAlert(kWeightRefusedText, juce::Colour(0xFFFF0000), kWeightAlertMs);
        return false;
    }
    const double weight = trimmed.getDoubleValue();
    const int64_t nodeId = node->getNodeId();
    return runPatchEdit("change route scalar", [=]() -> int32_t {
        return engine->setPartRouteScalar(partId, nodeId, input, 0, weight);
    });
}

bool QMPatchEditorComponent::commitParameterMap(int itemId)
{
    const QMSmartPtr<QMNetEditUiNode> node = inputTarget;
    const int input = inputTargetIndex;
    inputTarget = QMSmartPtr<QMNetEditUiNode>();
    inputTargetIndex = -1;
    weightEditor->setVisible(false);
    parameterMapBox->setVisible(false);
    // Id 0 means that the box has no item selected, so there is no choice to commit.
    if (!node || itemId == 0)
        return false;
    // Reverses the numbering of fillParameterMapBox: item id 4 is parameter 3, and the unmapped
    // item becomes -1.
    const int32_t index = itemId == kUnmappedItemId ? -1 : itemId - 1;
    // No item leads to index -2, so when the current value cannot be read the comparison below
    // fails and the choice is sent rather than taken for unchanged.
    int32_t current = -2;
    {
        ViewSection hold(*viewLock);
        if (accessor == nullptr || accessor->getInputValue(node->getNodeId(), input, &current) != kStatusDone)
            current = -2;
    }
    if (current == index)
        return false; // nothing to change
    const int64_t nodeId = node->getNodeId();
    return runPatchEdit("change route parameter map", [=]() -> int32_t {
        return engine->setPartRouteParameterMap(partId, nodeId, input, index);
    });
}

void QMPatchEditorComponent::requestRebuild()
{
    // Auto-arrange moves nodes only: the patch is left alone (no cross-fade) and the step
    // holds the layouts before and after.
    if (engine == nullptr || partId == 0)
        return;
    const QMSmartPtr<QMRiffPacker> before = createLayoutRiff();
    {
        ViewSection hold(*viewLock);
        if (accessor == nullptr)
            return;
        // Clearing, rebuilding and updating the wires happen under one hold of the lock, so nobody
        // else who takes it sees moved nodes with wires still at the old places. The selection
        // goes first because the rebuild may replace the objects it refers to.
        selectionList.clear();
        rebuildFromPatch();
        updateRouteGeometry();
    }
    recordLayoutStep("autoarrange", before);
    postRepaint(kRepaintCommand);
    layOutMeters();
}

// ---------------------------------------------------------------------------------------
// Copy and paste

namespace {

// Runs read with a record of the part's current patch of its own (not the view's, which
// may be older than parameter changes sent since), released afterwards.
template <class Read>
bool withFreshRecord(QMRenderEngine& engine, int64_t part, Read&& read)
{
    for (int attempt = 0; attempt < kReaderAttempts; ++attempt) {
        // The id is asked for afresh on each attempt: a proxy that could not be acquired may
        // already have been dropped for a newer one, and its old id would fail again.
        uint64_t proxyId = 0;
        if (engine.getPartPatchProxyId(part, 0, &proxyId) != kStatusDone || proxyId == 0)
            return false;
        QMPatchAccessorProxy* record = nullptr;
        if (engine.acquireAccessorProxy(proxyId, &record) != kStatusDone || record == nullptr)
            continue;
        // The record is held only until the release below, so read has to copy out what it wants
        // to keep, pointers into data and breakpoint blocks included.
        read(*record);
        engine.releaseAccessorProxy(proxyId);
        return true;
    }
    return false;
}

} // namespace

bool QMPatchEditorComponent::selectionIsCopyable() const
{
    ViewSection hold(*viewLock);
    // A lone wire has no nodes to paste it between, so it cannot be copied; a single node or two
    // and more objects can.
    if (selectionList.count() > 1)
        return true;
    return selectionList.count() == 1 && !QMSmartPtr<QMNetEditUiRoute>::castFrom(selectionList[0]);
}

void QMPatchEditorComponent::copySelection()
{
    if (engine == nullptr || partId == 0 || !selectionIsCopyable())
        return;
    // Nodes and wires are gathered under the view lock, each once, and the engine is read after
    // the lock has been let go of. The smart pointers keep the objects alive in between.
    std::vector<QMSmartPtr<QMNetEditUiNode>> nodes;
    std::vector<QMSmartPtr<QMNetEditUiRoute>> routes;
    {
        ViewSection hold(*viewLock);
        for (const QMSmartPtr<QMNetEditUiObject>& object : selectionList) {
            if (const QMSmartPtr<QMNetEditUiNode> node = QMSmartPtr<QMNetEditUiNode>::castFrom(object)) {
                if (std::none_of(nodes.begin(), nodes.end(), [&](const auto& n) { return n.get() == node.get(); }))
                    nodes.push_back(node);
            } else if (const QMSmartPtr<QMNetEditUiRoute> route = QMSmartPtr<QMNetEditUiRoute>::castFrom(object)) {
                if (std::none_of(routes.begin(), routes.end(), [&](const auto& r) { return r.get() == route.get(); }))
                    routes.push_back(route);
            }
        }
    }

    QMPatchSelection selection;
    std::map<int64_t, int32_t> positions;
    const bool read = withFreshRecord(*engine, partId, [&](QMPatchAccessorProxy& record) {
        for (const QMSmartPtr<QMNetEditUiNode>& node : nodes) {
            QMPatchSelection::Node copied;
            const int64_t id = node->getNodeId();
            if (record.getOperatorKind(id, &copied.kind) != kStatusDone)
                copied.kind = QMNetEditUiNode::kNoOperatorKind;
            int32_t blockSize = 0;
            if (record.getParameterBlockSize(id, &blockSize) == kStatusDone && blockSize > 0) {
                copied.parameterBlock.resize(static_cast<size_t>(blockSize));
                if (record.getParameterBlock(id, blockSize, copied.parameterBlock.data()) != kStatusDone)
                    copied.parameterBlock.clear();
            }
            const QMNetEditCoords c = node->getCentre();
            const QMNetEditCoords s = node->getSize();
            copied.centre[0] = c.x;
            copied.centre[1] = c.y;
            copied.centre[2] = c.z;
            copied.size[0] = s.x;
            copied.size[1] = s.y;
            copied.size[2] = s.z;
            int32_t inputs = 0;
            if (record.getPortCount(id, kInputPorts, &inputs) == kStatusDone)
                for (int32_t i = 0; i < inputs; ++i) {
                    double weight = 1.0;
                    // An unreadable weight is stored as 1.0 rather than left out. paste uses the
                    // position in the list as the input number, so a gap would shift the later
                    // weights to the wrong inputs.
                    if (record.getInputWeight(id, i, &weight) != kStatusDone)
                        weight = 1.0;
                    copied.weights.push_back(weight);
                }
            // Pasted nodes get new ids, so wires are stored by position in the selection: with
            // nodes 17 and 42 copied in that order, a wire from 42 to 17 is kept as 1 to 0.
            positions[id] = static_cast<int32_t>(selection.nodes.size());
            selection.nodes.push_back(std::move(copied));
        }
    });
    if (!read)
        return;
    for (const QMSmartPtr<QMNetEditUiRoute>& route : routes) {
        const auto source = positions.find(route->getNodeId(kOutputPorts));
        const auto target = positions.find(route->getNodeId(kInputPorts));
        // A wire is copied only when both of its ends are; one that leads to an unselected node
        // would have nothing to join after the paste.
        if (source == positions.end() || target == positions.end())
            continue;
        selection.routes.push_back(
            {source->second, target->second, route->getPortIndex(kOutputPorts), route->getPortIndex(kInputPorts)});
    }

    // The extent: each node stands for its box in pixels from the screen point of its
    // centre less half a unit; their union within the editor, back in world units.
    juce::Rectangle<double> area;
    // Tells the first box from the later ones, so the area starts at a node and not at an empty
    // rectangle. It stays false when no node was copied, and the selection then carries no bounds.
    bool any = false;
    const juce::Rectangle<int> bounds = getLocalBounds();
    for (const QMSmartPtr<QMNetEditUiNode>& node : nodes) {
        const QMNetEditCoords c = node->getCentre();
        const QMNetEditCoords corner = worldToScreen(bounds, c.x - 0.5, c.y - 0.5);
        const QMNetEditCoords size = worldSizeToScreen(bounds, node->getSize().x, node->getSize().y);
        const juce::Rectangle<double> box(corner.x, corner.y, size.x, size.y);
        area = any ? area.getUnion(box) : box;
        any = true;
    }
    if (any) {
        area = area.getIntersection(bounds.toDouble());
        const QMNetEditCoords size = screenSizeToWorld(bounds, area.getWidth(), area.getHeight());
        const QMNetEditCoords corner = screenToWorld(bounds, area.getX(), area.getY());
        selection.hasBounds = true;
        selection.bounds[0] = corner.x - 0.5;
        selection.bounds[1] = corner.y - 0.5;
        selection.bounds[3] = size.x;
        selection.bounds[4] = size.y;
    }

    QMClipboard::instance()->addItem(QMSmartPtr<QMObject>(selection.pack()), textOf(kClipboardName),
                                     textOf(kClipboardDescription));
}

void QMPatchEditorComponent::cutSelection()
{
    // Copying comes first, since a successful delete empties the selection.
    copySelection();
    deleteSelection();
}

void QMPatchEditorComponent::paste(double x, double y, double)
{
    if (engine == nullptr || partId == 0)
        return;
    QMNetEditCoords target = worldAt(x, y);
    bool hadObjects = false;
    {
        ViewSection hold(*viewLock);
        hadObjects = objects.count() > 0;
        bool anyNode = false;
        // Collects the largest x and the largest y separately: selected nodes at (1, 5) and (4, 2)
        // give (4, 5). Unless a later rule replaces it, the pasted group's smallest corner is
        // moved to that point.
        QMNetEditCoords highest{-kPasteFar, -kPasteFar, 0.0};
        for (const QMSmartPtr<QMNetEditUiObject>& object : selectionList)
            if (QMSmartPtr<QMNetEditUiNode>::castFrom(object) && object->isSelected()) {
                highest.x = std::max(highest.x, object->getCentre().x);
                highest.y = std::max(highest.y, object->getCentre().y);
                anyNode = true;
            }
        if (selectionList.count() > 0)
            target = anyNode ? highest : QMNetEditCoords{-kPasteFar, -kPasteFar, 0.0};
    }
    // Only now, because the target above was worked out from the old selection. Afterwards the
    // pasted nodes alone make up the selection.
    clearSelection();

    // The newest clipboard entry, when it is a selection of this editor's kind.
    QMPatchSelection selection;
    bool usable = false;
    const QMSmartPtr<QMClipboard> clipboard = QMClipboard::instance();
    QMSmartPtr<QMObject> payload;
    int32_t extra = 0;
    QMSmartPtr<QMString> name;
    QMSmartPtr<QMString> description;
    // The newest entry has to be the right kind of object and carry the description written by
    // copySelection. The kind is checked before the cast, so entries put there for other purposes
    // are left alone.
    if (clipboard->getItem(payload, extra, name, description, clipboard->getItemCount() - 1) && payload
        && payload->isKindOf("QMRiffPacker") && description
        && std::strcmp(description->getChars(), kClipboardDescription) == 0) {
        const QMSmartPtr<QMRiffPacker> tree = QMSmartPtr<QMRiffPacker>::castFrom(payload);
        usable = tree && selection.unpack(*tree);
    }

    const juce::Rectangle<int> bounds = getLocalBounds();
    runPatchEdit("paste over selection", [&]() -> int32_t {
        if (!usable)
            return kStatusDone;
        // Holds the new engine id at each copied node's position. Wires refer to those positions,
        // so all nodes are created before the first wire is added.
        std::vector<int64_t> newIds(selection.nodes.size(), 0);
        std::vector<QMSmartPtr<QMNetEditUiNode>> pasted;
        QMNetEditCoords minimum{kPasteFar, kPasteFar, 0.0};
        for (size_t k = 0; k < selection.nodes.size(); ++k) {
            const QMPatchSelection::Node& copied = selection.nodes[k];
            uint64_t nodeId = 0;
            const int32_t answer = engine->addPartNode(
                partId, copied.kind, copied.parameterBlock.empty() ? nullptr : copied.parameterBlock.data(),
                static_cast<int32_t>(copied.parameterBlock.size()), &nodeId);
            if (answer != kStatusDone)
                return answer;
            for (size_t i = 0; i < copied.weights.size(); ++i) {
                const int32_t set = engine->setPartRouteScalar(partId, static_cast<int64_t>(nodeId),
                                                               static_cast<int32_t>(i), 0, copied.weights[i]);
                if (set != kStatusDone)
                    return set;
            }
            minimum.x = std::min(minimum.x, copied.centre[0]);
            minimum.y = std::min(minimum.y, copied.centre[1]);
            QMSmartPtr<QMNetEditUiNode> node(new QMNetEditUiNode(this, partId, static_cast<int64_t>(nodeId)));
            node->setCentre(copied.centre[0], copied.centre[1], copied.centre[2]);
            node->setSelected(true);
            // New view nodes wait in this list and enter the shared lists only after the last
            // engine call has succeeded. An early return therefore drops them and leaves the
            // view's lists as they were.
            pasted.push_back(node);
            newIds[k] = static_cast<int64_t>(nodeId);
        }
        if (!hadObjects) {
            // In an empty patch the place of the click does not count: the group's smallest corner
            // goes to the origin.
            target = {0.0, 0.0, 0.0};
        } else if (x > 0 && selection.hasBounds) {
            const double z = getZoom();
            const QMNetEditCoords c = getViewCentre();
            // For a menu paste, which has a positive x. With zoom 4, view centre 0, a view 800
            // pixels wide and a group 3 units wide: 1.5 - 4 + 25 * 8 / 800 = -2.25. Keyboard
            // pastes pass -1 and keep the target found earlier.
            target.x = selection.bounds[3] * 0.5 + (c.x - z) + kPasteLeftPixels * 2.0 * z / bounds.getWidth();
            target.y = selection.bounds[4] * 0.5 + (c.y - z) + kPasteTopPixels * 2.0 * z / bounds.getHeight();
        }
        // One shift for the whole group, from its smallest x and y to the target, so the nodes
        // keep their places relative to each other.
        const double dx = target.x - minimum.x;
        const double dy = target.y - minimum.y;
        for (const QMPatchSelection::Route& route : selection.routes) {
            const int32_t answer = engine->addPartRoute(partId, newIds[static_cast<size_t>(route.source)],
                                                        route.sourcePort, newIds[static_cast<size_t>(route.target)],
                                                        route.targetPort);
            if (answer != kStatusDone)
                return answer;
        }
        // Taken after the last engine call, so no engine call of this callback is made while the
        // view is locked.
        ViewSection hold(*viewLock);
        for (const QMSmartPtr<QMNetEditUiNode>& node : pasted) {
            const QMNetEditCoords c = node->getCentre();
            node->setCentre(c.x + dx, c.y + dy, c.z);
            objects.add(QMSmartPtr<QMNetEditUiObject>(node));
            selectionList.add(QMSmartPtr<QMNetEditUiObject>(node));
        }
        markDirty();
        return kStatusDone;
    });
    postRepaint(kRepaintCommand);
}

// ---------------------------------------------------------------------------------------
// Node parameters

int32_t QMPatchEditorComponent::parameterTypeOf(int64_t nodeId, int parameterIndex)
{
    // A node or parameter that cannot be looked up gives kParameterNone, on which
    // nodeParameterChanged gives up. The engine pointer is used unchecked here; the caller has
    // tested it.
    int32_t kind = QMNetEditUiNode::kNoOperatorKind;
    {
        ViewSection hold(*viewLock);
        if (accessor == nullptr || accessor->getOperatorKind(nodeId, &kind) != kStatusDone)
            return kParameterNone;
    }
    int32_t type = kParameterNone;
    if (engine->getOperatorParameterInfo(kind, parameterIndex, &type, nullptr, nullptr) != kStatusDone)
        return kParameterNone;
    return type;
}

// The layout for each type must match that of readPatchValue byte for byte, since the two results
// are compared to see whether anything changed, and must be what sendNodeParameter decodes. False
// means that the node has no sheet, the row has no data or the type is not known.
bool QMPatchEditorComponent::readSheetValue(int64_t nodeId, int parameterIndex, int32_t type,
                                            std::vector<uint8_t>& value)
{
    auto* sheet = dynamic_cast<QMGenericPropertiesComponent*>(findComponent(nodeId));
    if (sheet == nullptr)
        return false;
    switch (type) {
    case kParameterReal:
        value = bytesOf(sheet->getDoubleValue(parameterIndex));
        return true;
    case kParameterInteger:
        value = bytesOf(static_cast<int32_t>(sheet->getIntValue(parameterIndex)));
        return true;
    case kParameterOption:
        value = bytesOf(static_cast<int32_t>(sheet->getChoiceIndex(parameterIndex)));
        return true;
    case kParameterBool:
        value = bytesOf(static_cast<uint8_t>(sheet->getToggleValue(parameterIndex) ? 1 : 0));
        return true;
    case kParameterData:
    case kParameterBreakpoints: {
        // As long as the row's block is: a curve of 16 points alone is 4 + 256 bytes.
        int length = 0;
        const void* bytes = sheet->getDataValues(parameterIndex, &length);
        if (bytes == nullptr || length <= 0)
            return false;
        value.assign(static_cast<const uint8_t*>(bytes), static_cast<const uint8_t*>(bytes) + length);
        return true;
    }
    default:
        return false;
    }
}

bool QMPatchEditorComponent::readPatchValue(int64_t nodeId, int parameterIndex, int32_t type,
                                            std::vector<uint8_t>& value)
{
    // A value sent since the last patch report comes before the engine's record, so the next
    // gesture starts from what this editor sent last.
    const auto sent = sentValues.find({nodeId, parameterIndex});
    if (sent != sentValues.end()) {
        value = sent->second;
        return true;
    }
    bool found = false;
    withFreshRecord(*engine, partId, [&](QMPatchAccessorProxy& record) {
        switch (type) {
        case kParameterReal: {
            double v = 0.0;
            // The assignment inside the condition is intended: found records whether the read
            // succeeded, and value is written only then. The other cases follow the same pattern.
            if ((found = record.getRealParameter(nodeId, parameterIndex, &v) == kStatusDone))
                value = bytesOf(v);
            break;
        }
        case kParameterInteger: {
            int32_t v = 0;
            if ((found = record.getIntegerParameter(nodeId, parameterIndex, &v) == kStatusDone))
                value = bytesOf(v);
            break;
        }
        case kParameterOption: {
            int32_t v = 0;
            if ((found = record.getOptionParameter(nodeId, parameterIndex, &v) == kStatusDone))
                value = bytesOf(v);
            break;
        }
        case kParameterBool: {
            bool v = false;
            if ((found = record.getBoolParameter(nodeId, parameterIndex, &v) == kStatusDone))
                value = bytesOf(static_cast<uint8_t>(v ? 1 : 0));
            break;
        }
        case kParameterData: {
            int32_t bytes = 0;
            const void* data = nullptr;
            if ((found = record.getDataParameter(nodeId, parameterIndex, &bytes, &data) == kStatusDone && bytes >= 0
                         && (bytes == 0 || data != nullptr))) {
                // The record gives its length in bytes while the row layout starts with a count:
                // 24 bytes become count 3 and a block of 4 + 24 = 28 bytes. A remainder shorter
                // than one double is left out.
                const auto count = static_cast<size_t>(bytes) / sizeof(double);
                value = countedBytes(static_cast<int32_t>(count), data, count);
            }
            break;
        }
        case kParameterBreakpoints: {
            int32_t pairs = 0;
            const void* points = nullptr;
            // The stored count is the number of points, and each point brings two doubles, so 5
            // pairs are stored as count 5 with 10 doubles.
            if ((found = record.getBreakpointParameter(nodeId, parameterIndex, &pairs, &points) == kStatusDone
                         && pairs >= 0 && (pairs == 0 || points != nullptr)))
                value = countedBytes(pairs, points, static_cast<size_t>(pairs) * 2);
            break;
        }
        default:
            break;
        }
    });
    return found;
}

// Sends a value without recording an undo step. The sheet is updated only after the engine has
// accepted the value, so it does not show one that was refused.
bool QMPatchEditorComponent::applyNodeParameter(int64_t nodeId, int32_t parameterIndex, int32_t parameterType,
                                                const std::vector<uint8_t>& value)
{
    if (sendNodeParameter(nodeId, parameterIndex, parameterType, value) != kStatusDone)
        return false;
    showSheetValue(nodeId, parameterIndex, parameterType, value);
    return true;
}

void QMPatchEditorComponent::showSheetValue(int64_t nodeId, int parameterIndex, int32_t type,
                                            const std::vector<uint8_t>& value)
{
    // The node's sheet may be closed, in which case there is nothing to update. In the cases
    // below, a block too short for its type leaves the row as it is.
    auto* sheet = dynamic_cast<QMGenericPropertiesComponent*>(findComponent(nodeId));
    if (sheet == nullptr)
        return;
    double real = 0.0;
    int32_t whole = 0;
    uint8_t flag = 0;
    switch (type) {
    case kParameterReal:
        if (valueOf(value, real))
            sheet->showDoubleValue(parameterIndex, real);
        break;
    case kParameterInteger:
        if (valueOf(value, whole))
            sheet->showIntValue(parameterIndex, whole);
        break;
    case kParameterOption:
        if (valueOf(value, whole))
            sheet->showChoiceIndex(parameterIndex, whole);
        break;
    case kParameterBool:
        if (valueOf(value, flag))
            sheet->showToggleValue(parameterIndex, flag != 0);
        break;
    case kParameterData:
    case kParameterBreakpoints:
        sheet->showDataValues(parameterIndex, value.data(), static_cast<int>(value.size()));
        break;
    default:
        break;
    }
}

int32_t QMPatchEditorComponent::sendNodeParameter(int64_t nodeId, int32_t parameterIndex, int32_t parameterType,
                                                  const std::vector<uint8_t>& value)
{
    if (engine == nullptr || partId == 0)
        return kStatusNotReady;
    // Stays in force when the bytes do not decode, for instance when a counted block is shorter
    // than its count claims; the engine is then not called at all.
    int32_t answer = kStatusBadArgument;
    switch (parameterType) {
    case kParameterReal: {
        double v = 0.0;
        if (valueOf(value, v))
            answer = engine->setOperatorParameterReal(partId, nodeId, this, parameterIndex, v);
        break;
    }
    case kParameterInteger: {
        int32_t v = 0;
        if (valueOf(value, v))
            answer = engine->setOperatorParameterInteger(partId, nodeId, this, parameterIndex, v);
        break;
    }
    case kParameterOption: {
        int32_t v = 0;
        if (valueOf(value, v))
            answer = engine->setOperatorParameterOption(partId, nodeId, this, parameterIndex, v);
        break;
    }
    case kParameterBool: {
        uint8_t v = 0;
        if (valueOf(value, v))
            answer = engine->setOperatorParameterBool(partId, nodeId, this, parameterIndex, v != 0);
        break;
    }
    case kParameterData: {
        int32_t count = 0;
        std::vector<double> values;
        if (countedDoubles(value, 1, count, values))
            answer = engine->setOperatorParameterData(partId, nodeId, this, parameterIndex, count, values.data());
        break;
    }
    case kParameterBreakpoints: {
        int32_t count = 0;
        std::vector<double> points;
        if (countedDoubles(value, 2, count, points))
            answer = engine->setOperatorParameterCurve(partId, nodeId, this, parameterIndex, count, points.data());
        break;
    }
    default:
        return kStatusBadArgument;
    }
    // Remembered only once the engine has accepted it, so a refused value never becomes the
    // starting point of a later undo step.
    if (answer == kStatusDone)
        sentValues[{nodeId, parameterIndex}] = value;
    return answer;
}

// Gathers one gesture into one undo step. Dragging a value from 0.2 over 0.5 to 0.7 reads 0.2 at
// the first report and opens a memo; later reports just send their values. The final one, with
// inProgress false, sets the memo's new value to 0.7 and records it. A toggle reports once and
// passes through all of this in a single call.
void QMPatchEditorComponent::nodeParameterChanged(bool inProgress, int64_t nodeId, int parameterIndex)
{
    if (engine == nullptr || partId == 0 || attachedComponents.count() == 0)
        return;
    if (dynamic_cast<QMGenericPropertiesComponent*>(findComponent(nodeId)) == nullptr)
        return;
    const int32_t type = parameterTypeOf(nodeId, parameterIndex);
    std::vector<uint8_t> value;
    if (type == kParameterNone || !readSheetValue(nodeId, parameterIndex, type, value))
        return;

    // The same node and parameter as the open memo means that the gesture goes on, so the old
    // value is not read again; by now it would be one of the values sent on the way.
    const bool continuing = pendingParameterMemo && pendingParameterMemo->getNodeId() == nodeId
                            && pendingParameterMemo->getParameterIndex() == parameterIndex;
    if (!continuing) {
        pendingParameterMemo = QMSmartPtr<QMPatchEditChangeNodeParamMemo>();
        // Undo restores the value the parameter had before the gesture, read before the
        // first change is sent (a toggle or a choice reports only after it has changed).
        std::vector<uint8_t> before;
        // Without the old value no undo step could be made, so the change is not sent either.
        if (!readPatchValue(nodeId, parameterIndex, type, before))
            return;
        // A sheet announces the values its rows start with: no change, nothing to do.
        if (!inProgress && before == value)
            return;
        pendingParameterMemo = QMSmartPtr<QMPatchEditChangeNodeParamMemo>(new QMPatchEditChangeNodeParamMemo(
            this, nodeId, parameterIndex, type, value.data(), static_cast<int32_t>(value.size()), before.data(),
            static_cast<int32_t>(before.size()), true));
    }
    const int32_t answer = sendNodeParameter(nodeId, parameterIndex, type, value);
    if (answer != kStatusDone) {
        // A refusal ends the gesture without an undo step; the next report starts over by reading
        // the old value.
        pendingParameterMemo = QMSmartPtr<QMPatchEditChangeNodeParamMemo>();
        tellEditFailed(answer);
        return;
    }
    if (inProgress)
        return;
    const QMSmartPtr<QMPatchEditChangeNodeParamMemo> memo = pendingParameterMemo;
    // The gesture is closed before the step is recorded, so the next report opens a memo of its
    // own.
    pendingParameterMemo = QMSmartPtr<QMPatchEditChangeNodeParamMemo>();
    memo->setFirst(value.data(), static_cast<int32_t>(value.size()));
    // A drag that ends where it began leaves both values equal and adds no empty step to the
    // history.
    if (memo->getFirst() != memo->getSecond()) {
        transactions->beginTransaction(textOf("change node parameter"));
        transactions->addMemo(QMSmartPtr<QMTransactionMemo>(memo));
        transactions->endTransaction();
    }
    postRepaint(kRepaintCommand);
}

// ---------------------------------------------------------------------------------------
// Selection

void QMPatchEditorComponent::setAllSelected(bool selected)
{
    {
        // Changes the flags on the objects only; selectionList is kept by the callers. An object
        // counts as selected when its flag is set and it is in the list, so both have to be
        // brought into line.
        ViewSection hold(*viewLock);
        for (const QMSmartPtr<QMNetEditUiObject>& object : objects)
            object->setSelected(selected);
    }
    postRepaint(kRepaintCommand);
}

void QMPatchEditorComponent::clearSelection()
{
    setAllSelected(false);
    ViewSection hold(*viewLock);
    selectionList.clear();
}

bool QMPatchEditorComponent::isInSelection(const QMNetEditUiObject* object) const
{
    // Takes no lock itself: the caller must hold viewLock, as selectObject does.
    for (const QMSmartPtr<QMNetEditUiObject>& held : selectionList)
        if (held.get() == object)
            return true;
    return false;
}

void QMPatchEditorComponent::selectObject(const QMSmartPtr<QMNetEditUiObject>& object)
{
    if (!object)
        return;
    ViewSection hold(*viewLock);
    object->setSelected(true);
    // Keeps each object in the list once, so a drag step does not move the same node twice.
    if (!isInSelection(object.get()))
        selectionList.add(object);
}

void QMPatchEditorComponent::deselectObject(const QMSmartPtr<QMNetEditUiObject>& object)
{
    if (!object)
        return;
    ViewSection hold(*viewLock);
    object->setSelected(false);
    // Runs from the end, so removing an entry does not shift those still to be looked at. All
    // matching entries go, not just the first.
    for (int i = selectionList.count() - 1; i >= 0; --i)
        if (selectionList[i].get() == object.get())
            selectionList.removeAt(i);
}

void QMPatchEditorComponent::selectAtPoint(juce::Point<int> at, bool toggle)
{
    const int index = objectIndexAtScreen(at.x, at.y);
    const QMSmartPtr<QMNetEditUiObject> object = objectAt(index);
    if (toggle) {
        if (object) {
            if (object->isSelected())
                deselectObject(object);
            else
                selectObject(object);
        }
    } else {
        // Over empty space object is null, which selectObject ignores, so a plain click there
        // simply clears the selection.
        clearSelection();
        selectObject(object);
    }
    syncRouteSelection();
    postRepaint(kRepaintCommand);
}

void QMPatchEditorComponent::syncRouteSelection()
{
    std::vector<juce::Rectangle<int>> changed;
    {
        // selectObject and deselectObject take viewLock again while it is held here, so the lock
        // has to allow the same thread in more than once.
        ViewSection hold(*viewLock);
        for (const QMSmartPtr<QMNetEditUiObject>& object : objects) {
            const QMSmartPtr<QMNetEditUiRoute> route = QMSmartPtr<QMNetEditUiRoute>::castFrom(object);
            if (!route)
                continue;
            // Either end is enough: a wire counts as selected when its source or its target is a
            // selected node.
            bool touches = false;
            for (const QMSmartPtr<QMNetEditUiObject>& held : selectionList) {
                const QMSmartPtr<QMNetEditUiNode> node = QMSmartPtr<QMNetEditUiNode>::castFrom(held);
                if (node && node->isSelected()
                    && (node->getNodeId() == route->getNodeId(kInputPorts)
                        || node->getNodeId() == route->getNodeId(kOutputPorts)))
                    touches = true;
            }
            // Only wires whose state is about to change are noted, with their areas taken before
            // the change; they are repainted after the lock has been let go of.
            if (touches != route->isSelected())
                changed.push_back(objectScreenBounds(getLocalBounds(), route.get()));
            if (touches)
                selectObject(object);
            else
                deselectObject(object);
        }
    }
    for (const juce::Rectangle<int>& area : changed)
        repaint(area.expanded(2));
}

juce::Rectangle<int> QMPatchEditorComponent::selectionScreenBounds() const
{
    juce::Rectangle<int> area;
    ViewSection hold(*viewLock);
    for (const QMSmartPtr<QMNetEditUiObject>& object : selectionList)
        if (object->isSelected()) {
            const juce::Rectangle<int> box = objectScreenBounds(getLocalBounds(), object.get());
            area = area.isEmpty() ? box : area.getUnion(box);
        }
    return area;
}

// ---------------------------------------------------------------------------------------
// Mouse

void QMPatchEditorComponent::mouseDown(const juce::MouseEvent& e)
{
    lastMousePoint = {e.position.x, e.position.y, 0.0};
    pressScreen = e.getPosition();
    pruneAttachedComponents();
    // Tested before the lock on the content, so a locked patch can still be zoomed.
    if (zoomHandle.contains(e.getPosition())) {
        QMPatchDisplayComponent::mouseDown(e);
        return;
    }
    if (isContentLocked()) {
        lockedAlert->setBounds(getWidth() / 4, static_cast<int>(getHeight() * 0.375), getWidth() / 2,
                               static_cast<int>(getHeight() * 0.25));
        lockedAlert->showAlert(kLockedText, juce::Colour(0xFFFF0000), kLockedAlertMs);
        return;
    }
    mousePressed = true;
    const QMNetEditCoords world = worldAt(juce::roundToInt(e.position.x), juce::roundToInt(e.position.y));
    pressPoint = {world.x, world.y, 0.0};
    // Left-overs of an earlier gesture are cleared first. A press then starts at most one of route
    // drag, rubber band, item drag and pan, and mouseDrag and mouseUp look for them in that order.
    itemDragArmed = false;
    itemDragMoved = false;
    panArmed = false;
    rubberBanding = false;

    // Comes before the left-button test, because a ctrl-click on a Mac is a left press and a menu
    // request at the same time.
    if (e.mods.isPopupMenu()) {
        popupMenuAt(e);
        return;
    }
    if (!e.mods.isLeftButtonDown())
        return;

    const int index = objectIndexAtScreen(e.position.x, e.position.y);
    const QMSmartPtr<QMNetEditUiNode> node = QMSmartPtr<QMNetEditUiNode>::castFrom(objectAt(index));
    if (node) {
        int32_t kind = 0;
        int32_t port = -1;
        const QMNetEditCoords at = worldAt(e.position.x, e.position.y);
        const bool onPort = node->hitTestPort(at.x, at.y, 0.0, &kind, &port);
        // A press on an output port pulls out a new wire. A press on an input port goes on below
        // and drags the node.
        if (onPort && kind == kOutputPorts) {
            clearSelection();
            routeSourceId = node->getNodeId();
            routeSourcePort = port;
            routeStart = routeCurrent = e.position;
            routeRepaintArea = {};
            return;
        }
        if (e.mods.isShiftDown()) {
            selectAtPoint(e.getPosition(), true);
            draggedSelectionArea = selectionScreenBounds();
            return;
        }
        // A node that is already selected keeps the whole selection, so the group can be dragged
        // together. If the mouse then comes up without having moved, mouseUp reduces the selection
        // to what was pressed.
        if (!onPort && !node->isSelected())
            selectAtPoint(e.getPosition(), false);
        postRepaint(kRepaintCommand);
        // The meters are child components and would stay behind while the nodes move; mouseUp lays
        // them out again.
        hideMeters();
        itemDragArmed = true;
        draggedSelectionArea = selectionScreenBounds();
        return;
    }
    if (e.mods.isShiftDown()) {
        rubberBanding = true;
        rubberBand = previousRubberBand = juce::Rectangle<int>(e.getPosition(), e.getPosition());
        clearSelection();
        selectAtPoint(e.getPosition(), true);
        return;
    }
    // No node under the pointer and no shift: moving the mouse now shifts the view.
    panArmed = true;
}

void QMPatchEditorComponent::mouseDrag(const juce::MouseEvent& e)
{
    QMPatchDisplayComponent::mouseDrag(e);
    // The step since the last mouse event, in world units, so each branch adds small moves up.
    // lastMousePoint is renewed at the end for every mode.
    const QMNetEditCoords step = screenSizeToWorld(getLocalBounds(), e.position.x - lastMousePoint.x,
                                                   e.position.y - lastMousePoint.y);
    if (zoomDragging) {
        // the view's own handler has it
    } else if (routeSourceId != 0) {
        routeCurrent = e.position;
        const QMNetEditCoords reach = worldSizeToScreen(getLocalBounds(), kRouteRepaintX, kRouteRepaintY);
        const juce::Rectangle<int> spanned = juce::Rectangle<float>(routeStart, routeCurrent)
                                                 .toNearestIntEdges()
                                                 .expanded(static_cast<int>(reach.x) + 1, static_cast<int>(reach.y) + 1);
        // Covers the old and the new line together, so the old dashes are wiped as the new ones
        // appear.
        repaint(routeRepaintArea.getUnion(spanned));
        routeRepaintArea = spanned;
    } else if (rubberBanding) {
        updateRubberBand(e.getPosition(), e.mods.isShiftDown());
    } else if (itemDragArmed) {
        // The layout is saved at the first movement rather than at the press, so a mere click
        // packs nothing and records no step.
        if (!itemDragMoved) {
            itemDragMoved = true;
            layoutBeforeDrag = createLayoutRiff();
        }
        const juce::Rectangle<int> before = selectionScreenBounds();
        {
            ViewSection hold(*viewLock);
            for (const QMSmartPtr<QMNetEditUiObject>& object : selectionList)
                if (QMSmartPtr<QMNetEditUiNode>::castFrom(object) && object->isSelected()) {
                    const QMNetEditCoords c = object->getCentre();
                    object->setCentre(c.x + step.x, c.y + step.y, c.z);
                }
            markDirty();
        }
        draggedSelectionArea = selectionScreenBounds();
        // Wires of the moved nodes reach beyond their boxes: a margin of half a node.
        const QMNetEditCoords margin = worldSizeToScreen(getLocalBounds(), QMNetEditUiNode::kWidth, 0.5);
        repaint(before.getUnion(draggedSelectionArea)
                    .expanded(static_cast<int>(margin.x) + 2, static_cast<int>(margin.y) + 2));
    } else if (panArmed) {
        // The view centre moves against the mouse, which makes the content follow it.
        panBy(-step.x, -step.y, 0.0);
    }
    lastMousePoint = {e.position.x, e.position.y, 0.0};
}

void QMPatchEditorComponent::updateRubberBand(juce::Point<int> at, bool shiftHeld)
{
    previousRubberBand = rubberBand;
    // Built from two opposite corners in either order, so dragging up or to the left works too.
    rubberBand = juce::Rectangle<int>(pressScreen, at);
    const QMNetEditCoords corner = worldAt(rubberBand.getX(), rubberBand.getY());
    const QMNetEditCoords extent = screenSizeToWorld(getLocalBounds(), rubberBand.getWidth(), rubberBand.getHeight());
    const int count = objectCount();
    for (int i = 0; i < count; ++i) {
        const QMSmartPtr<QMNetEditUiObject> object = objectAt(i);
        if (!QMSmartPtr<QMNetEditUiNode>::castFrom(object))
            continue;
        // Wires are passed over above and follow their nodes through syncRouteSelection. While
        // shift is held, a node the band has left stays selected; once shift is released it drops
        // out again.
        if (objectIntersectsRect(i, corner.x, corner.y, extent.x, extent.y))
            selectObject(object);
        else if (!shiftHeld)
            deselectObject(object);
    }
    syncRouteSelection();
    repaint(previousRubberBand.getUnion(rubberBand).expanded(3));
}

void QMPatchEditorComponent::mouseUp(const juce::MouseEvent& e)
{
    mousePressed = false;
    zoomDragging = false;
    postRepaint(kRepaintCommand);
    if (routeSourceId != 0) {
        endRouteDrag(e.getPosition());
    } else if (rubberBanding) {
        rubberBanding = false;
        repaint(rubberBand.expanded(3));
    } else if (itemDragArmed) {
        itemDragArmed = false;
        if (itemDragMoved) {
            // The nodes are already at their final places here, which recordLayoutStep needs,
            // since it takes the present layout as the new one. The many moves of a drag become
            // one undo step.
            recordLayoutStep("drag items", layoutBeforeDrag);
            layoutBeforeDrag = QMSmartPtr<QMRiffPacker>();
            if (auto* parent = getParentComponent())
                parent->postCommandMessage(kPatchChangedCommand);
        } else {
            selectAtPoint(pressScreen, false);
        }
        itemDragMoved = false;
    }
    // Brings back the meters hidden when the press started an item drag.
    layOutMeters();
    panArmed = false;
}

void QMPatchEditorComponent::endRouteDrag(juce::Point<int> at)
{
    // The source is copied and the members cleared before anything can return, so the drag is over
    // whether or not the mouse came up on a usable port.
    const int64_t sourceId = routeSourceId;
    const int sourcePort = routeSourcePort;
    routeSourceId = 0;
    routeSourcePort = -1;
    repaint(routeRepaintArea);
    routeRepaintArea = {};
    const QMSmartPtr<QMNetEditUiNode> node = QMSmartPtr<QMNetEditUiNode>::castFrom(objectAt(objectIndexAtScreen(at.x, at.y)));
    if (!node)
        return;
    int32_t kind = 0;
    int32_t port = -1;
    const QMNetEditCoords world = worldAt(at.x, at.y);
    // A wire is made only when dropped on an input port; empty space, a node's body and an output
    // port end the drag without a change.
    if (!node->hitTestPort(world.x, world.y, 0.0, &kind, &port) || kind == kOutputPorts)
        return;
    addRoute(sourceId, sourcePort, node->getNodeId(), port);
}

// ---------------------------------------------------------------------------------------
// Weight and parameter map editors

void QMPatchEditorComponent::showInputWeightEditor(int x, int y, QMSmartPtr<QMNetEditUiNode> node, int input)
{
    if (!node)
        return;
    inputTarget = node;
    inputTargetIndex = input;
    double weight = 1.0;
    {
        ViewSection hold(*viewLock);
        if (accessor == nullptr || accessor->getInputWeight(node->getNodeId(), input, &weight) != kStatusDone)
            weight = 1.0;
    }
    weightEditor->setBounds(x, y, kWeightEditorWidth, kWeightEditorHeight);
    // Kept so that commitWeightText can tell an untouched text from a typed one. A weight of
    // 1.23456 is shown as 1.2346; leaving the field unchanged then keeps the full value instead of
    // storing the rounded one.
    weightShownText = juce::String(weight, 4);
    weightEditor->setText(weightShownText, juce::dontSendNotification);
    weightEditor->setVisible(true);
    weightEditor->toFront(true);
    weightEditor->grabKeyboardFocus();
    weightEditor->selectAll();
}

void QMPatchEditorComponent::showInputMapEditor(int x, int y, QMSmartPtr<QMNetEditUiNode> node, int input)
{
    if (!node)
        return;
    inputTarget = node;
    inputTargetIndex = input;
    // Also used when the input cannot be read. Either way the box selects id 0, which is no item,
    // while value 3 of a part with 8 parameters selects id 4.
    int32_t value = -1;
    {
        ViewSection hold(*viewLock);
        if (accessor == nullptr || accessor->getInputValue(node->getNodeId(), input, &value) != kStatusDone)
            value = -1;
    }
    int32_t count = 0;
    if (engine == nullptr || engine->getPartParameterCount(partId, &count) != kStatusDone)
        count = 0;
    parameterMapBox->setBounds(x, y, kMapBoxWidth, kMapBoxHeight);
    // Showing the box changes nothing: an input driven by a parameter the part does not
    // have shows no item, and only the user's choice is committed.
    if (value >= 0 && value < count)
        parameterMapBox->setSelectedId(value + 1, juce::dontSendNotification);
    else
        parameterMapBox->setSelectedId(0, juce::dontSendNotification);
    parameterMapBox->setVisible(true);
    parameterMapBox->toFront(false);
}

// Only hides the two editors and leaves inputTarget alone. The text handlers below check that the
// field is visible, so a hidden one commits nothing.
void QMPatchEditorComponent::hideInputEditors()
{
    weightEditor->setVisible(false);
    parameterMapBox->setVisible(false);
}

void QMPatchEditorComponent::textEditorReturnKeyPressed(juce::TextEditor& editor)
{
    if (&editor == weightEditor.get() && weightEditor->isVisible())
        commitWeightText(weightEditor->getText());
}

// Leaving the field commits its text just as return does. After return has committed, the target
// is empty and the field hidden, so the focus loss that may follow does nothing.
void QMPatchEditorComponent::textEditorFocusLost(juce::TextEditor& editor)
{
    if (&editor == weightEditor.get() && weightEditor->isVisible() && inputTarget)
        commitWeightText(weightEditor->getText());
}

void QMPatchEditorComponent::textEditorEscapeKeyPressed(juce::TextEditor&)
{
    // The target goes before the field is hidden, so a focus loss caused by hiding it cannot
    // commit the text the user has just given up.
    inputTarget = QMSmartPtr<QMNetEditUiNode>();
    inputTargetIndex = -1;
    hideInputEditors();
}

void QMPatchEditorComponent::comboBoxChanged(juce::ComboBox* box)
{
    // Only the user's choices arrive here, because the code sets the box without notification
    // elsewhere.
    if (box == parameterMapBox.get())
        commitParameterMap(parameterMapBox->getSelectedId());
}

// ---------------------------------------------------------------------------------------
// Keyboard

bool QMPatchEditorComponent::keyPressed(const juce::KeyPress& key)
{
    const juce::ModifierKeys mods = key.getModifiers();
    const int code = key.getKeyCode();
    // Lower-case codes are folded to capitals so the comparisons below work for both. The order of
    // the branches matters: X and Z with ctrl or command are cut and undo and must be tested
    // before the bare keys, which change the octave.
    const int letter = (code >= 'a' && code <= 'z') ? code - 'a' + 'A' : code;
    const bool command = mods.isCtrlDown() || mods.isCommandDown();
    bool used = true;

    if (code == juce::KeyPress::deleteKey) {
        deleteSelection();
    } else if (code == juce::KeyPress::escapeKey) {
        hideInputEditors();
        clearSelection();
        postRepaint(kRepaintCommand);
    } else if (command && letter == 'C') {
        copySelection();
    } else if (command && letter == 'X') {
        cutSelection();
    } else if (command && letter == 'V') {
        // There is no mouse position for a keyboard paste. The negative x tells paste to leave out
        // the placement it uses for the menu.
        paste(-1.0, -1.0, -1.0);
    } else if (command && letter == 'Z') {
        undo();
    } else if (command && letter == 'R') {
        redo();
    } else if (code == juce::KeyPress::spaceKey && !mods.isShiftDown() && !command && !mods.isAltDown()) {
        if (playButton->isVisible())
            togglePlaying();
        else
            used = false;
    } else if (letter == 'X') {
        octave = std::min(octave + 1, kHighestOctave);
    } else if (letter == 'Z') {
        octave = std::max(octave - 1, 0);
    } else if (const char* found = (letter >= 'A' && letter <= 'Z') ? std::strchr(kPianoKeys, letter) : nullptr) {
        // The place in kPianoKeys is the semitone: A gives 0, D gives 4, K gives 12. The raw key
        // code is passed on, not the folded letter, because isKeyHeld later asks about that same
        // code.
        startNote(code, static_cast<int>(found - kPianoKeys));
    } else {
        // Keys the editor has no use for go on to the rest of the program.
        used = false;
    }
    if (used)
        pruneAttachedComponents();
    return used;
}

void QMPatchEditorComponent::startNote(int keyCode, int offset)
{
    // A key held down repeats its press: the note it started goes on.
    for (const HeldNote& held : heldNotes)
        if (held.keyCode == keyCode)
            return;
    if (engine == nullptr)
        return;
    // The engine numbers keys from 1 (0 is the continuous voice's rest key).
    const int engineKey = offset + 12 * octave + 1;
    // In octave 4 the D key gives 4 + 48 + 1 = 53. The engine key is stored with the held key, so
    // a change of octave before the release still ends the note that was started. A note the
    // engine refused is not listed and needs no ending.
    if (engine->noteOnAllParts(engineKey, 1.0) == kStatusDone)
        heldNotes.push_back({keyCode, engineKey});
}

void QMPatchEditorComponent::endNote(const HeldNote& note)
{
    if (engine != nullptr)
        engine->noteOffAllParts(note.engineKey);
}

void QMPatchEditorComponent::endAllNotes()
{
    // Needs the engine that started the notes, which is why attach calls this before it changes
    // over; without an engine the list is just emptied.
    for (const HeldNote& note : heldNotes)
        endNote(note);
    heldNotes.clear();
}

bool QMPatchEditorComponent::isKeyHeld(int keyCode) const
{
    return juce::KeyPress::isKeyCurrentlyDown(keyCode);
}

bool QMPatchEditorComponent::keyStateChanged(bool)
{
    // Every note whose key is up now ends: a note must never outlast its key.
    for (auto note = heldNotes.begin(); note != heldNotes.end();) {
        if (isKeyHeld(note->keyCode)) {
            ++note;
            continue;
        }
        endNote(*note);
        // erase returns the entry after the removed one, so the loop goes on without skipping a
        // note.
        note = heldNotes.erase(note);
    }
    // The event is never claimed, so other components still learn about the key change.
    return false;
}

void QMPatchEditorComponent::focusLost(FocusChangeType)
{
    // Key releases go to the focused component: once the focus has gone, the releases of
    // the keys still held would never arrive here.
    endAllNotes();
}

void QMPatchEditorComponent::togglePlaying()
{
    if (engine == nullptr || partId == 0)
        return;
    // A click while a stop fades the part out plays it again.
    int32_t voices = 0;
    if (engine->getPartPlayingVoiceCount(partId, &voices) != kStatusDone)
        return;
    // The number of playing voices decides, not the button's state, which a click has already
    // flipped. The space key and the button can therefore share this method.
    if (voices == 0)
        engine->playPart(partId);
    else
        engine->stopPart(partId);
}

// ---------------------------------------------------------------------------------------
// Buttons

void QMPatchEditorComponent::buttonClicked(juce::Button* button)
{
    if (button == infoButton.get()) {
        // The click has already changed the toggle state, so it says what the user now wants to
        // see.
        metadataViewport->setVisible(infoButton->getToggleState());
        metadataPanel->setVisible(infoButton->getToggleState());
        // Gives the panel its bounds and moves the button along with it. In an editor that is too
        // small it switches panel and button off again.
        resized();
    } else if (button == helpButton.get()) {
        QMInterfaceLibGlobals::getInstance()->openHelpPage(kHelpKey);
    } else if (button == playButton.get()) {
        togglePlaying();
    }
}

// ---------------------------------------------------------------------------------------
// Signal meters

QMSignalMeterComponent* QMPatchEditorComponent::getMeter(int index) const
{
    // The pool may hold more meters than are showing; those from metersInUse on are hidden spares
    // and are not handed out.
    if (index < 0 || index >= metersInUse)
        return nullptr;
    return meterPool[static_cast<size_t>(index)].get();
}

void QMPatchEditorComponent::removeMeterTaps()
{
    if (meterTaps.empty())
        return;
    if (engine != nullptr && partId != 0) {
        // Cleared under the engine's render lock: once it is let go of, no quantum is
        // inside a tap of these ports.
        QMLocker* renderLock = engine->getRenderLock();
        // Nothing between lock and unlock may return early, or the render lock would stay taken
        // and hold up the audio.
        renderLock->lock();
        for (const MeterTap& tap : meterTaps)
            engine->getRendererManager()->addOperatorTap(partId, tap.nodeId, tap.kind, tap.port, nullptr, nullptr);
        renderLock->unlock();
    }
    // A tap the engine still keeps (in a layer that fades out) finds its slot retired.
    for (const MeterTap& tap : meterTaps)
        LevelBoard::instance().retire(tap.token);
    meterTaps.clear();
}

void QMPatchEditorComponent::hideMeters()
{
    // The taps go first, while engine and part are still known, and the meters lose their level
    // sources afterwards. The meters themselves stay in the pool for the next layout.
    removeMeterTaps();
    for (int i = 0; i < metersInUse; ++i) {
        QMSignalMeterComponent& meter = *meterPool[static_cast<size_t>(i)];
        meter.setRunning(1);
        meter.setLevelSource(nullptr, nullptr, 0, 0, 0);
        meter.setVisible(false);
    }
    metersInUse = 0;
}

void QMPatchEditorComponent::layOutMeters()
{
    hideMeters();
    if (engine == nullptr || partId == 0)
        return;
    struct Placed {
        int64_t nodeId;
        int32_t kind;
        int32_t port;
        juce::Rectangle<int> bounds;
    };
    // Places are worked out under the view lock and kept here; the taps are set later under the
    // engine's render lock. This method never holds both, so it cannot get stuck against a thread
    // that takes them in the other order.
    std::vector<Placed> placed;
    const juce::Rectangle<int> area = getLocalBounds();
    const QMNetEditCoords scale = worldScale(area);
    {
        ViewSection hold(*viewLock);
        for (const QMSmartPtr<QMNetEditUiObject>& object : objects) {
            const QMSmartPtr<QMNetEditUiNode> node = QMSmartPtr<QMNetEditUiNode>::castFrom(object);
            if (!node)
                continue;
            const QMNetEditCoords c = node->getCentre();
            const QMNetEditCoords s = node->getSize();
            for (const int32_t kind : {kInputPorts, kOutputPorts}) {
                const int32_t n = node->getPortCount(kind);
                for (int32_t p = 0; p < n; ++p) {
                    if (node->isPortMetered(kind, p) == 0)
                        continue;
                    const double column = s.x * QMNetEditUiNode::kPortBandShare;
                    const double band = s.y / n;
                    // A square that fits both the port column and the port's share of the height.
                    // With a column of 20 pixels and a band of 30 the side is 20, and the line
                    // below moves it down by (30 - 20) / 2 = 5 to centre it.
                    const int side = std::min(static_cast<int>(column * scale.x), static_cast<int>(band * scale.y));
                    const int y = static_cast<int>(worldToScreen(area, 0.0, c.y - s.y / 2.0 + p * band).y)
                                  + (static_cast<int>(band * scale.y) - side) / 2;
                    int x = 0;
                    if (kind == kInputPorts)
                        x = static_cast<int>(worldToScreen(area, c.x - s.x / 2.0 + s.x * 0.875, 0.0).x)
                            + static_cast<int>(-0.75 * column * scale.x);
                    else
                        x = static_cast<int>(worldToScreen(area, c.x - s.x / 2.0, 0.0).x)
                            + static_cast<int>(0.75 * column * scale.x);
                    placed.push_back({node->getNodeId(), kind, p, {x, y, side, side}});
                }
            }
        }
    }
    for (const Placed& spot : placed) {
        // The pool grows only when all its meters are in use, so repeated layouts reuse the same
        // components.
        if (metersInUse >= static_cast<int>(meterPool.size())) {
            const int interval = spot.kind == kInputPorts ? kInputMeterMs : kOutputMeterMs;
            meterPool.push_back(std::make_unique<QMSignalMeterComponent>(
                interval, QMSignalMeterComponent::colourLamp, kMeterHigh, 0.0, QMFRange(0.0, kMeterTop), kMeterMiddle));
            addChildComponent(*meterPool.back());
        }
        QMSignalMeterComponent& meter = *meterPool[static_cast<size_t>(metersInUse++)];
        meter.setBounds(spot.bounds);
        meter.setVisible(true);
        // With every slot taken this is 0: the meter is still shown but gets neither a tap nor a
        // level source.
        const uint64_t token = LevelBoard::instance().take();
        if (token != 0) {
            meter.setLevelSource(&LevelBoard::read, LevelBoard::contextOf(token), 0, 0, 0);
            QMLocker* renderLock = engine->getRenderLock();
            renderLock->lock();
            const int32_t answer = engine->getRendererManager()->addOperatorTap(
                partId, spot.nodeId, spot.kind, spot.port, &LevelBoard::tap, LevelBoard::contextOf(token));
            renderLock->unlock();
            // Only taps the engine accepted are listed for removal. A refused one gives its slot
            // back at once, and the meter, still holding the old token, then reads 0.
            if (answer == kStatusDone)
                meterTaps.push_back({spot.nodeId, spot.kind, spot.port, token});
            else
                LevelBoard::instance().retire(token);
        }
        meter.setRunning(0);
    }
}

// ---------------------------------------------------------------------------------------
// Painting, layout, appearance

void QMPatchEditorComponent::paint(juce::Graphics& g)
{
    // The view is painted first, so that the wire being pulled and the rubber band lie on top of
    // the nodes.
    QMPatchDisplayComponent::paint(g);
    ViewSection hold(*viewLock);
    if (routeSourceId != 0) {
        const float dashes[] = {2.0f, 2.0f};
        g.setColour(findColour(patchEditorBackgroundColourId).contrasting(1.0f));
        g.drawDashedLine(juce::Line<float>(routeStart, routeCurrent), dashes, 2, 1.0f);
    }
    if (rubberBanding) {
        g.setColour(juce::Colour::fromHSV(0.95f, 0.95f, 0.25f, 76.0f / 255.0f));
        g.fillRect(rubberBand);
        g.setColour(juce::Colour::fromHSV(0.8f, 0.8f, 0.8f, 243.0f / 255.0f));
        g.drawRect(rubberBand.toFloat(), 2.0f);
    }
}

void QMPatchEditorComponent::resized()
{
    QMPatchDisplayComponent::resized();
    const int w = getWidth();
    const int h = getHeight();
    // Too small an editor has no room for the patch info, so it is hidden and the button's state
    // is set to match, without a notification that would come back through buttonClicked.
    if (w < kSmallestPanelWidth || h < kSmallestPanelHeight) {
        metadataViewport->setVisible(false);
        infoButton->setToggleState(false, juce::dontSendNotification);
    } else {
        // The lower left quarter: in an editor of 800 by 600 the panel starts at (2, 300) and
        // measures 400 by 298.
        metadataViewport->setBounds(2, h / 2, w / 2, h / 2 - 2);
        const int bar = metadataViewport->isVerticalScrollBarShown() ? metadataViewport->getScrollBarThickness() : 0;
        const int across = metadataViewport->isHorizontalScrollBarShown() ? metadataViewport->getScrollBarThickness() : 0;
        metadataPanel->setBounds(0, 0, metadataViewport->getWidth() - bar,
                                 std::max(metadataPanel->getHeight(), metadataViewport->getHeight() - across));
    }
    // Sits just above the panel while that is shown and at the bottom edge otherwise: y is 273 or
    // 573 at a height of 600. This uses the visibility settled above, so it has to come after it.
    infoButton->setBounds(2, metadataViewport->isVisible() ? h / 2 - 27 : h - 27, 33, 25);
    helpButton->setBounds(w - 20, 2, 18, 18);
    playButton->setBounds(w - 28, h - 28, 25, 25);
    playButton->toFront(false);
    // Posted as a command, so it passes through handleCommandMessage, which leaves it out while no
    // part is attached.
    postCommandMessage(kLayOutCommand);
}

void QMPatchEditorComponent::lookAndFeelChanged()
{
    const juce::Colour background = findColour(patchEditorBackgroundColourId);
    const juce::Colour face = findColour(buttonFaceColourId).contrasting(0.8f);
    QMInterfaceLibGlobals* globals = QMInterfaceLibGlobals::getInstance();
    const auto tinted = [&](int icon) { return QMLookAndFeel::tintImage(globals->getImage(icon), face, background); };
    const auto setImages = [](juce::ImageButton& button, const juce::Image& normal, const juce::Image& down) {
        button.setImages(false, true, true, normal, 1.0f, juce::Colours::transparentBlack, normal, 1.0f,
                         juce::Colours::transparentBlack, down, 1.0f, juce::Colours::transparentBlack);
    };
    setImages(*infoButton, tinted(kInfoIconNormal), tinted(kInfoIconDown));
    const juce::Image help = tinted(kHelpIcon);
    setImages(*helpButton, help, help);
    const auto rescaled = [](const juce::Image& image) {
        // An icon that could not be found is passed on as it is, since an invalid image has
        // nothing to rescale.
        return image.isValid() ? image.rescaled(kPlayIconSize, kPlayIconSize) : image;
    };
    setImages(*playButton, rescaled(tinted(kPlayIconNormal)), rescaled(tinted(kPlayIconDown)));

    metadataPanel->setColours(background, background.contrasting(1.0f)
                                              .interpolatedWith(findColour(patchEditorForegroundColourId), 0.5f));
    metadataViewport->getVerticalScrollBar().setColour(juce::ScrollBar::thumbColourId, findColour(sliderKnobColourId));
    metadataViewport->getVerticalScrollBar().setColour(juce::ScrollBar::backgroundColourId,
                                                       findColour(sliderForegroundColourId));
    helpButton->setVisible(props != nullptr && props->getBoolValue(kShowHelpButtonsKey));
    QMPatchDisplayComponent::lookAndFeelChanged();
}

} // namespace quillmere
