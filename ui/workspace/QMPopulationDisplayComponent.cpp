/*
 * Shows one population as a grid of icons, one per slot, and lets the user rate, audition, edit,
 * breed and save its members. syncIcons() matches icons to the engine's members. Most edits run as
 * memos inside undoManager transactions and refuse while a cycle runs. The engine's callbacks may
 * come from the breeding thread, so they touch just atomics and the locked birth record and post
 * messages; handleCommandMessage() then does the work on the message thread. attachPopulation()
 * must succeed before startBreeding() can, and a breeding step stays open until finishBreeding()
 * closes it.
 */
#include "ui/workspace/QMPopulationDisplayComponent.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "evolution/QMEvolutionEngine.h"
#include "foundation/QMClipboard.h"
#include "foundation/QMEventManager.h"
#include "foundation/QMMetaData.h"
#include "foundation/QMString.h"
#include "synth/engine/QMPatchRenderer.h"
#include "synth/engine/QMRenderEngine.h"
#include "synth/engine/QMRendererManager.h"
#include "ui/patch_editor/QMPatchFile.h"
#include "ui/toolkit/QMAppPersistentProps.h"
#include "ui/toolkit/QMDialogs.h"
#include "ui/toolkit/QMIconNumbers.h"
#include "ui/toolkit/QMInterfaceLibGlobals.h"
#include "ui/toolkit/QMLookAndFeel.h"
#include "ui/workspace/QMPopDocChangeFitnessMemo.h"
#include "ui/workspace/QMPopDocSetPopulationMemo.h"
#include "ui/workspace/QMPatchDragSource.h"
#include "ui/workspace/QMPopDocSwapGenotypesMemo.h"
#include "ui/workspace/QMPopulationFile.h"

namespace quillmere {

// The typed words are compared with the whole of typedText, not with its end. A word therefore
// matches when nothing else was typed since the buffer was last emptied, and one longer than
// kMaxTypedLength could not match at all.
const char* const QMPopulationDisplayComponent::kRandomRefillWord = "freshpool";
const char* const QMPopulationDisplayComponent::kNoYieldWord = "hurry";
const char* const QMPopulationDisplayComponent::kFullYieldWord = "relax";
// These tags tell itemDropped() which kind of drag has arrived; a drag with another description is
// ignored. Genotype drags start in mouseDrag() with the first tag, so both ends have to use the
// same constant.
const char* const QMPopulationDisplayComponent::kGenotypeDragDescription = "genoPopSelection";
const char* const QMPopulationDisplayComponent::kPatchDragDescription = "qm_renderer_patch";
const char* const QMPopulationDisplayComponent::kPopulationFullMessage = "At population max.  Could not load.";

namespace {

// Texts of the display.
const char* const kComponentName = "Evolver";
const char* const kPlayButtonName = "PLAY";
const char* const kPlayTooltip = "Play/Stop Audition Audio";
const char* const kUnfitLabelText = "Genotypes rejected as unfit ";
const char* const kDuplicatesLabelText = "Genotypes rejected as duplicates ";
// Each %d takes an int32_t from updateResultLabels(); a changed placeholder needs a changed
// argument there.
const char* const kUnfitCountFormat = "Genotypes rejected as unfit: %d";
const char* const kDuplicatesCountFormat = "Genotypes rejected as duplicates: %d";
// getHelpTextArea() measures kHelpText alone, as the longer of the two help texts. If this one
// ever grows past it, the measuring has to change too, or the breeding note may be laid over the
// text.
const char* const kEmptyHelpText = "Drag loaded patch from synth panel\nto add genotype to population";
const char* const kHelpText = "Click in this window and then \n"
                              "hold down control key and drag \n"
                              "over genotype icons to hear sound.\n"
                              "Use Up and Down key to set fitness, \n"
                              "Left and Right keys to goto next icon.";
// Keys in the settings store. The patch folder is read as the starting place of the file choosers
// and written back after a choice, so import and save share one remembered folder.
const char* const kShowHelpSetting = "show_help_buttons";
const char* const kPatchFolderSetting = "default_patch_file_path";

// Undo step names.
const char* const kFitnessChangeStep = "fitness change";
const char* const kBreedStep = "breed population";
const char* const kDeleteStep = "delete";
const char* const kPasteStep = "paste";
const char* const kRemoveUnfitStep = "remove unfit";
const char* const kDropStep = "drag and drop";
const char* const kImportStep = "import patch files";

// Titles of the refusals.
const char* const kDropResultTitle = "Drop Result";
const char* const kPatchLoadFailedTitle = "Patch Load Failed";
const char* const kPasteResultTitle = "Paste Result";
const char* const kInternalErrorMessage = "Internal Error.  Could not load.";

// Clipboard and the selection tree.
const char* const kClipboardName = "copy genotypes";
const char* const kClipboardDescription = "population genotypes";
// The selection tree is one outer chunk with a genotype chunk and an info chunk for each copied
// icon. Readers pair them by index, the i-th genotype with the i-th info, so a writer must add
// both or neither.
constexpr int32_t kCopyChunkId = qmFourCC("COPY");
constexpr int32_t kGenotypeChunkId = qmFourCC("GECP");
constexpr int32_t kDisplayInfoChunkId = qmFourCC("DPIF");
// The info block holds the fitness as a little-endian double in bytes 0 to 7 and the marker in
// byte 8; createSelectionRiff() leaves the rest zero. Readers check the size before they touch it:
// paste needs 8 bytes, a drop needs 9 because it also reads the marker.
constexpr int32_t kDisplayInfoSize = 72;

// Layout and painting.
constexpr int kGridMargin = 10;
constexpr int kGridHeightMargin = 20;
// An icon fills part of its grid cell and the rest is the gap to its neighbours: a cell of 126 by
// 380 holds an icon of 107 by 304.
constexpr float kCellWidthShare = 0.85f;
constexpr float kCellHeightShare = 0.8f;
// One pixel of width goes with three of height, which keeps the proportion that arrangeIcons()
// starts from, where a column is a third as wide as a row is high.
constexpr int kShrinkWidthStep = 1;
constexpr int kShrinkHeightStep = 3;
constexpr float kBackgroundInset = 4.0f;
constexpr float kBackgroundCorner = 5.0f;
constexpr float kTextContrast = 0.7f;
constexpr float kTextHeight = 12.0f;
// Distances from the right and bottom edges. The text starts 250 pixels from the right and wraps
// after 220, so it ends 30 pixels short of the edge and clears the play button, which begins 28
// pixels from it.
constexpr int kHelpTextRight = 250;
constexpr int kHelpTextBottom = 55;
constexpr int kHelpTextWidth = 220;
constexpr float kLabelFontHeight = 11.0f;
constexpr juce::uint32 kLabelTextColour = 0xFFFF0000;
// Must cover the widest glow ring that paintOverChildren() draws. The rings start 5 pixels outside
// the icon and the last of the 35 lies 39 outside, so 40 is enough; a smaller margin would leave
// green traces when the audition moves on.
constexpr int kAuditionRepaintMargin = 40;
constexpr int kHighlightOffset = 5;
// Ring numbers of the glow, which also set its fading. Alpha is 255 minus ring * 255 / 40, so ring
// 5 gets 223 and ring 39 gets 6. A last ring above 40 would make the value negative before it is
// cast to an unsigned byte.
constexpr int kGlowFirst = 5;
constexpr int kGlowLast = 39;
constexpr float kGlowSpan = 40.0f;
constexpr juce::uint32 kStoppedHighlightColour = 0xFF00FF00;
constexpr juce::uint8 kRubberBandAlpha = 50;
constexpr int kRubberBandOutline = 2;
constexpr juce::uint32 kSelectionOutlineColour = 0xFFFF8C00;
constexpr int kSelectionOutline = 3;
constexpr juce::uint32 kParentsColour = 0xC8FFFF00;
constexpr juce::uint32 kChildColour = 0xC800FF00;
constexpr float kMinimumBirthLine = 5.0f;
constexpr int kBubbleArrow = 10;
// The inset is measured from the display's right and bottom edges to the button's top left corner,
// so a button of 25 pixels leaves a border of 3.
constexpr int kPlayButtonSize = 25;
constexpr int kPlayButtonInset = 28;
constexpr float kButtonContrast = 0.8f;
constexpr float kButtonHitAlpha = 0.1f;

// Writes the value's bit pattern lowest byte first, so the block does not depend on the machine's
// byte order. For 0.5 the pattern is 0x3FE0000000000000: bytes 0 to 5 are zero, byte 6 is E0 and
// byte 7 is 3F. The caller provides 8 bytes.
void writeLittleEndianDouble(uint8_t* out, double value)
{
    // Copied with memcpy because reading a double through an integer pointer would break the
    // language's aliasing rules.
    uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    for (int i = 0; i < 8; ++i)
        out[i] = static_cast<uint8_t>(bits >> (8 * i));
}

// The inverse of writeLittleEndianDouble(). It reads 8 bytes without any check, so callers test
// the chunk's size and data pointer first. The result may be any double, NaN included, if the
// bytes say so.
double readLittleEndianDouble(const uint8_t* in)
{
    uint64_t bits = 0;
    // Each byte is widened to 64 bits before the shift; shifting a plain int by 32 or more would
    // be undefined.
    for (int i = 0; i < 8; ++i)
        bits |= static_cast<uint64_t>(in[i]) << (8 * i);
    double value = 0.0;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

QMSmartPtr<QMString> text(const char* value)
{
    return QMSmartPtr<QMString>(new QMString(value));
}

void warn(const juce::String& title, const juce::String& message, juce::Component* parent)
{
    QMDialogs::showMessage(QMDialogs::Icon::warning, title, message, parent);
}

// Integer halves round down for positive sizes: a rectangle at x 10 with width 107 has its centre
// at 63.
juce::Point<int> centreOf(const juce::Rectangle<int>& r)
{
    return {r.getX() + r.getWidth() / 2, r.getY() + r.getHeight() / 2};
}

// The letter has to be given in lower case. 'x' then matches the key codes of both x and X,
// whereas a capital passed here would match the capital alone.
bool isLetter(int keyCode, char letter)
{
    return keyCode == letter || keyCode == juce::CharacterFunctions::toUpperCase(static_cast<juce::juce_wchar>(letter));
}

} // namespace

// ---------------------------------------------------------------------------------------
// Life

QMPopulationDisplayComponent::QMPopulationDisplayComponent(QMAppPersistentProps* settingsStore)
    : birthLock(std::make_unique<QMLocker>()), playButton(kPlayButtonName), slots(kSlotCount),
      slotRectangles(kSlotCount), undoManager(new QMTransactionManager()), settings(settingsStore)
{
    // The breeding thread posts messages to the display, and each post takes a weak
    // reference to it. JUCE makes the shared part of those references on first use without
    // a lock: made here, on the message thread, before any callback is registered, the
    // posts only ever read it.
    {
        const juce::WeakReference<juce::Component> prepared(this);
    }
    setName(kComponentName);
    setOpaque(true);
    setWantsKeyboardFocus(true);

    addChildComponent(infoBubble);

    // The toggle state stands for "playing", so the button starts switched on.
    // dontSendNotification keeps the initial setting from reaching buttonClicked(), which would
    // toggle the playback.
    playButton.setTooltip(kPlayTooltip);
    playButton.setClickingTogglesState(true);
    playButton.setToggleState(true, juce::dontSendNotification);
    playButton.addListener(this);
    playButton.setAlwaysOnTop(true);
    addAndMakeVisible(playButton);

    // The labels lie over the grid but let clicks through, so a rubber band can be started on top
    // of them. They are added as hidden children and appear during a cycle.
    for (juce::Label* label : {&unfitLabel, &duplicatesLabel}) {
        label->setFont(juce::Font(kLabelFontHeight));
        label->setColour(juce::Label::textColourId, juce::Colour(kLabelTextColour));
        label->setInterceptsMouseClicks(false, false);
        addChildComponent(*label);
    }
    unfitLabel.setText(kUnfitLabelText, juce::dontSendNotification);
    duplicatesLabel.setText(kDuplicatesLabelText, juce::dontSendNotification);

    // The timers hold a bare pointer to this display as their context, which is why the destructor
    // stops them before anything else.
    undoManager->setMaxDepth(kUndoDepth);
    animationTimer.setCallback(&QMPopulationDisplayComponent::animationStep, this);
    noticeTimer.setCallback(&QMPopulationDisplayComponent::releaseNotices, this);
    playbackWatch.setCallback(&QMPopulationDisplayComponent::watchPlayback, this);
    // Posted instead of called, so the colours are looked up from the message loop after the
    // constructor has returned.
    postCommandMessage(kApplyLookAndFeelMessage);
}

// Cuts off what could still call in before taking down what those calls use: first the timers and
// held keys, then the engine callbacks, then the audition part, and last the history and the
// icons.
QMPopulationDisplayComponent::~QMPopulationDisplayComponent()
{
    animationTimer.stopTimer();
    noticeTimer.stopTimer();
    playbackWatch.stopTimer();
    keyboard.releaseAll();
    if (evolutionEngine != nullptr) {
        if (callbacksRegistered) {
            evolutionEngine->setChildBornListener(populationId, nullptr, nullptr);
            // Refused while a cycle runs; the removal below ends the cycle first.
            evolutionEngine->setPopulationChangedListener(populationId, nullptr, nullptr);
        }
        // Stops a running cycle and joins its thread: after this no callback can reach the
        // display, whose fields the callbacks write.
        evolutionEngine->removePopulation(populationId);
        callbacksRegistered = false;
    }
    // Part id 0 means that attachPopulation() never got a part, so there is nothing to stop or
    // remove.
    if (renderEngine != nullptr && auditionPartId != 0) {
        renderEngine->stopPart(static_cast<int64_t>(auditionPartId));
        renderEngine->removePart(static_cast<int64_t>(auditionPartId));
    }
    // Hidden first, so the icons go without fading snapshots of themselves into a display
    // that is going too.
    setVisible(false);
    // A bare pointer to an icon that slots owns. It is cleared, and the memos that refer to this
    // display are let go, while the icons still exist.
    auditionedIcon = nullptr;
    pendingFitnessMemo.release();
    undoManager.release();
    for (IconPtr& icon : slots)
        icon.reset();
}

// Binds the display to one population and gets it a render part of its own for auditions. If an
// engine is null or no part can be had, it returns before the callbacks are registered, and
// startBreeding() will refuse. The caller keeps ownership of the engines, which must outlive the
// display because its destructor calls them.
void QMPopulationDisplayComponent::attachPopulation(QMRenderEngine* render, QMEvolutionEngine* evolution,
                                                    int64_t population)
{
    renderEngine = render;
    evolutionEngine = evolution;
    populationId = population;
    keyboard.setRenderEngine(render);
    if (renderEngine == nullptr || evolutionEngine == nullptr)
        return;

    // The part must exist before the callbacks are set: startBreeding() takes a part id together
    // with callbacksRegistered as the sign that a cycle would be seen and heard.
    uint64_t part = 0;
    if (renderEngine->addPart(0, 0, false, &part) != kStatusDone || part == 0) {
        warn("Add Renderer Failed", "The maximum number of renderers have already been allocated", this);
        return;
    }
    auditionPartId = part;
    const auto partId = static_cast<int64_t>(part);
    // A part whose volume control cannot be found plays at the level it already has.
    uint16_t volume = 0;
    if (renderEngine->getPartVolumeControl(partId, &volume) == kStatusDone)
        renderEngine->setControlValue(volume, kAuditionVolume);
    renderEngine->playPart(partId);
    // The evolution engine judges the offspring with the render engine's analysis on an
    // analysis part of the population's own, installed when the population was made: the
    // display leaves that evaluator in place, so no analysis ever plays on the audition
    // part that the user hears.
    evolutionEngine->setChildBornListener(populationId, &QMPopulationDisplayComponent::onChildBorn, this);
    evolutionEngine->setPopulationChangedListener(populationId, &QMPopulationDisplayComponent::onPopulationChanged,
                                                  this);
    callbacksRegistered = true;
    renderEngine->autoMapPartMidi(partId);
    playbackWatch.startTimer(kPlaybackWatchMs);
}

// ---------------------------------------------------------------------------------------
// Engine callbacks (breeding thread or message thread)

void QMPopulationDisplayComponent::onChildBorn(void* context, int64_t, int64_t parentAId, int64_t parentBId,
                                               int64_t childId)
{
    // The context is the display that attachPopulation() registered. This may run on the breeding
    // thread, so no icon or other component state is touched here.
    auto* self = static_cast<QMPopulationDisplayComponent*>(context);
    // fetch_add returns the count before the addition, so the added 1 makes it include this
    // notice. With a limit of 4, the fourth notice would pass and the fifth would take its count
    // back and be dropped. A dropped birth loses its drawing and its announcement, not its icon,
    // since syncIcons() reads the members from the engine.
    if (self->pendingMessages.fetch_add(1) + 1 > kMaxPendingMessages) {
        self->pendingMessages.fetch_sub(1);
        return;
    }
    // A rejected child (id 0) leaves the last birth to be drawn; the labels count it when
    // the population-changed notice that comes with it is handled.
    if (childId != 0) {
        // The three ids and the counter change together under the lock, so a reader cannot pair
        // the parents of one birth with the child of another.
        self->birthLock->lock();
        self->birthParentA = parentAId;
        self->birthParentB = parentBId;
        self->birthChild = childId;
        ++self->birthCount;
        self->birthLock->unlock();
    }
    self->postCommandMessage(kChildBornMessage);
}

void QMPopulationDisplayComponent::onPopulationChanged(void* context, int64_t, uint64_t, uint64_t)
{
    // Shares the pendingMessages limit with onChildBorn(), but a change must not simply be lost,
    // as the icons would go stale. A notice over the limit therefore leaves
    // populationChangeDropped set, and releaseNotices() synchronises once on its behalf.
    auto* self = static_cast<QMPopulationDisplayComponent*>(context);
    if (self->pendingMessages.fetch_add(1) + 1 > kMaxPendingMessages) {
        self->pendingMessages.fetch_sub(1);
        // Only the notice that raises the flag posts: one such message at a time.
        if (!self->populationChangeDropped.exchange(true))
            self->postCommandMessage(kMissedChangeMessage);
        return;
    }
    self->postCommandMessage(kPopulationChangedMessage);
}

// Counts a handled notice without giving its place back yet; releaseNotices() returns the places
// in one batch when the timer fires. A fast cycle can thus get at most kMaxPendingMessages notices
// through between two releases. It has to run once per posted birth or change notice, or the
// places run out and later notices are dropped.
void QMPopulationDisplayComponent::noticeHandled()
{
    ++handledNotices;
    if (!noticeTimer.isTimerRunning())
        noticeTimer.startTimer(kNoticeReleaseMs);
}

// The timer is used as a single shot: it is stopped here and started again by the next handled or
// missed notice.
void QMPopulationDisplayComponent::releaseNotices(void* context)
{
    auto* self = static_cast<QMPopulationDisplayComponent*>(context);
    self->noticeTimer.stopTimer();
    // handledNotices is a plain counter used from the message thread, while pendingMessages is
    // also changed by the callbacks. Only what was handled is subtracted, so notices still in the
    // queue keep their places.
    self->pendingMessages.fetch_sub(self->handledNotices);
    self->handledNotices = 0;
    // A change passed over after this point raises the flag again and posts anew.
    if (self->populationChangeDropped.exchange(false)) {
        // Does the work of the notices that were passed over. One synchronisation is enough for
        // any number of them, because syncIcons() compares with the population as it is now.
        self->postToParent(kHistoryChangedMessage);
        self->syncIcons();
        self->repaint();
    }
}

// Copies parent, parent and child under one lock, so they belong to the same birth. They are zero
// once paintBirth() has taken the record.
std::array<int64_t, 3> QMPopulationDisplayComponent::getBirthRecord() const
{
    birthLock->lock();
    const std::array<int64_t, 3> record{birthParentA, birthParentB, birthChild};
    birthLock->unlock();
    return record;
}

// The running total of accepted births that were recorded. handleCommandMessage() compares it with
// announcedBirths to see whether the parent has news to hear.
uint64_t QMPopulationDisplayComponent::getBirthCount() const
{
    birthLock->lock();
    const uint64_t count = birthCount;
    birthLock->unlock();
    return count;
}

// ---------------------------------------------------------------------------------------
// Messages, look and layout

void QMPopulationDisplayComponent::handleCommandMessage(int commandId)
{
    // Runs on the message thread, so these cases may touch icons and the history. Repaints are
    // posted rather than made at once, which puts them behind messages already waiting.
    switch (commandId) {
    case kRepaintMessage:
        repaint();
        break;
    case kPopulationChangedMessage:
        postToParent(kHistoryChangedMessage);
        syncIcons();
        postCommandMessage(kRepaintMessage);
        noticeHandled();
        break;
    case kChildBornMessage: {
        postCommandMessage(kRepaintMessage);
        noticeHandled();
        // The parent hears of new members (not of rejected children), once for however
        // many births this notice stands for.
        const uint64_t births = getBirthCount();
        // If three births are recorded before the first of their messages runs, that message sees
        // 3 against 0 and tells the parent; the next two see 3 against 3 and stay quiet.
        if (births != announcedBirths) {
            announcedBirths = births;
            postToParent(kChildAddedMessage);
        }
        break;
    }
    case kMissedChangeMessage:
        // Handled on the timer, not here: breeding threads that keep missing the queue
        // would otherwise keep the message loop busy with this message alone.
        if (!noticeTimer.isTimerRunning())
            noticeTimer.startTimer(kNoticeReleaseMs);
        break;
    case kBreedingFinishedMessage:
        finishBreeding();
        postCommandMessage(kRepaintMessage);
        break;
    case kApplyLookAndFeelMessage:
        lookAndFeelChanged();
        break;
    case kHelpButtonsChangedMessage:
        showHelpText = settings != nullptr && settings->getBoolValue(kShowHelpSetting);
        repaint();
        break;
    default:
        break;
    }
}

// Builds the play button's pictures from the current colours and rereads the help setting. It runs
// on a change of look and once through the message posted by the constructor.
void QMPopulationDisplayComponent::lookAndFeelChanged()
{
    QMInterfaceLibGlobals* globals = QMInterfaceLibGlobals::getInstance();
    const juce::Colour face = findColour(buttonFaceColourId);
    const juce::Colour tint = findColour(buttonIconTintColourId);
    const juce::Colour contrast = face.contrasting(kButtonContrast);
    const auto scaled = [globals](int icon) {
        const juce::Image image = globals->getImage(icon);
        // An invalid image is passed on as it is, since there is nothing to rescale.
        return image.isValid() ? image.rescaled(kPlayButtonSize, kPlayButtonSize) : image;
    };
    const juce::Image play = QMLookAndFeel::tintImage(scaled(QMIcon::play), face, contrast);
    const juce::Image stop = QMLookAndFeel::tintImage(scaled(QMIcon::stop), tint, contrast);
    // The third picture is the one an image button shows while pressed or toggled on. The button
    // therefore offers "stop" while the audition plays and "play" when it is stopped. Parts of the
    // picture with an alpha below the last value do not take clicks.
    playButton.setImages(false, true, true, play, 1.0f, juce::Colours::transparentBlack, play, 1.0f,
                         juce::Colours::transparentBlack, stop, 1.0f, juce::Colours::transparentBlack,
                         kButtonHitAlpha);
    playButton.setClickingTogglesState(true);
    showHelpText = settings != nullptr && settings->getBoolValue(kShowHelpSetting);
    repaint();
}

// Sizes the cells afresh, then pins the labels and the button to the bottom edge. At a height of
// 400 the unfit label covers 365 to 380 and the duplicates label 380 to 395. They are brought to
// the front because they must stay above the icons.
void QMPopulationDisplayComponent::resized()
{
    arrangeIcons(true);
    const int width = getWidth();
    const int height = getHeight();
    duplicatesLabel.setBounds(10, height - 20, 200, 15);
    unfitLabel.setBounds(10, height - 35, 200, 15);
    duplicatesLabel.toFront(false);
    unfitLabel.toFront(false);
    playButton.setBounds(width - kPlayButtonInset, height - kPlayButtonInset, kPlayButtonSize, kPlayButtonSize);
    playButton.toFront(false);
}

// Gives each slot up to the last occupied one its rectangle and moves the icons there. columnWidth
// and rowHeight persist between calls: with recomputeSize they start again from the display's
// size, without it they can only shrink, so icons do not change size each time a member goes.
void QMPopulationDisplayComponent::arrangeIcons(bool recomputeSize)
{
    const int width = getWidth();
    const int height = getHeight();
    // Counts up to the last occupied slot, gaps included. An empty slot in the middle keeps its
    // cell, so removing one genotype does not move the others.
    int used = 0;
    for (int i = 0; i < kSlotCount; ++i)
        if (slots[static_cast<size_t>(i)])
            used = i + 1;

    if (recomputeSize) {
        // Without icons there is nothing to lay out, and a height of zero must not reach the
        // division below.
        if (used == 0 || height <= 0) {
            postCommandMessage(kRepaintMessage);
            return;
        }
        // At 600 by 400 the ratio 1.5 gives 2 columns, and 2 / 3 is 0, raised to 1 row: cells are
        // 380 high and 126 wide. At 1300 by 200 the ratio 6.5 gives 7 columns and 2 rows, with
        // cells of 90 by 30.
        const int columns = static_cast<int>(std::ceil(static_cast<double>(width) / static_cast<double>(height)));
        const int rows = std::max(1, columns / 3);
        rowHeight = (height - kGridHeightMargin) / rows;
        columnWidth = rowHeight / 3;
    }

    // Placed in reading order; a grid that runs past the bottom shrinks its cells and is
    // placed again from the first slot. Cells never shrink below a pixel, so a display too
    // small for its icons still ends.
    bool placed = false;
    while (!placed) {
        placed = true;
        int x = kGridMargin;
        int y = kGridMargin;
        for (int i = 0; i < used; ++i) {
            // At width 600 with cells 126 wide, four icons start at 10, 136, 262 and 388; a fifth
            // at 514 would end past 590 and wraps. At a height of 400 the second row runs out of
            // the display, so the cells shrink until 115 by 347, where all five fit in one row.
            if (x + columnWidth >= width - kGridMargin) {
                y += rowHeight;
                x = kGridMargin;
            }
            const juce::Rectangle<int> cell(x, y,
                                            static_cast<int>(kCellWidthShare * static_cast<float>(columnWidth)),
                                            static_cast<int>(kCellHeightShare * static_cast<float>(rowHeight)));
            slotRectangles[static_cast<size_t>(i)] = cell;
            QMGenotypeIconComponent* icon = slots[static_cast<size_t>(i)].get();
            // An icon in the middle of its glide is left to stepAnimation(); setting its bounds
            // here would cut the glide short. Its slot rectangle is updated all the same.
            if (icon != nullptr && !icon->isMoving())
                icon->setBounds(cell);
            x += columnWidth;
            if (y + rowHeight >= height && columnWidth > kShrinkWidthStep && rowHeight > kShrinkHeightStep) {
                columnWidth -= kShrinkWidthStep;
                rowHeight -= kShrinkHeightStep;
                placed = false;
                break;
            }
        }
    }
    postCommandMessage(kRepaintMessage);
}

// ---------------------------------------------------------------------------------------
// Synchronising with the population

void QMPopulationDisplayComponent::syncIcons()
{
    // Brings the icons, ratings and labels in line with the engine. Gone members are dropped first
    // so that their slots are free for new ones. While syncEnabled is false the matching is
    // skipped and the rest still runs, so a slot edit in progress does not have its member given
    // an icon elsewhere.
    if (evolutionEngine == nullptr)
        return;
    int32_t count = 0;
    if (evolutionEngine->getMemberCount(populationId, &count) == kStatusDone)
        memberCount = count;

    if (syncEnabled) {
        // Icons are matched to members by id and picture, not by count: notifications
        // coalesced during a cycle may report members removed and others added in one go,
        // and a genotype taken back into the population's pool comes out again, for a new
        // member, under the same id. An icon whose member is gone, or whose id now names a
        // genotype of another fingerprint, goes; the member gets a new icon below.
        bool changed = false;
        QMGenotypeIconComponent::Fingerprint current{};
        // The fingerprint is compared as well as the id, so an icon whose id has been reused for
        // another genotype is not mistaken for current. A failed lookup counts as a member that is
        // gone.
        for (int slot = kSlotCount - 1; slot >= 0; --slot) {
            QMGenotypeIconComponent* icon = slots[static_cast<size_t>(slot)].get();
            if (icon == nullptr)
                continue;
            if (evolutionEngine->getGenotypeFingerprint(populationId, icon->getGenotypeId(), current.data()) != kStatusDone
                || current != icon->getFingerprint()) {
                deleteIconAt(slot);
                changed = true;
            }
        }
        for (int index = 0; index < memberCount; ++index) {
            int64_t id = 0;
            if (evolutionEngine->getGenotypeIdAt(populationId, index, &id) != kStatusDone || id == 0)
                continue;
            if (findIcon(id) != nullptr)
                continue;
            // New members take the lowest free slot in the engine's order. When the slots are full
            // the remaining members stay without icons until a later synchronisation finds room.
            const int slot = firstEmptySlot();
            if (slot < 0)
                break;
            if (makeIcon(id, slot) != nullptr)
                changed = true;
        }
        if (changed)
            postCommandMessage(kRepaintMessage);
    }

    // During a cycle the rejection counts are refreshed; outside one the icons take their ratings
    // from the engine. finishBreeding() relies on this and clears breeding before it calls here.
    if (breeding) {
        updateResultLabels();
        showResultLabels(true);
    } else {
        showResultLabels(false);
        for (const IconPtr& icon : slots) {
            if (!icon)
                continue;
            double fitness = 0.0;
            if (evolutionEngine->getFitness(populationId, icon->getGenotypeId(), &fitness) == kStatusDone)
                icon->setFitness(fitness);
        }
    }

    // Second half of removeUnfitGenotypes(). The closing snapshot has to be taken here, after the
    // icons match the reduced population, or the step would record the state before the removal
    // twice.
    if (closeTransactionAfterSync) {
        closeTransactionAfterSync = false;
        undoManager->addMemo(QMSmartPtr<QMTransactionMemo>(new QMPopDocSetPopulationMemo(this, kSlotCount, true)));
        undoManager->endTransaction();
        postToParent(kHistoryChangedMessage);
    }
    arrangeIcons(false);
}

// If the counts cannot be read, the labels keep their last text.
void QMPopulationDisplayComponent::updateResultLabels()
{
    int32_t unfit = 0;
    int32_t duplicates = 0;
    if (evolutionEngine == nullptr
        || evolutionEngine->getRejectionCounts(populationId, 0, 0, &unfit, &duplicates) != kStatusDone)
        return;
    unfitLabel.setText(juce::String::formatted(kUnfitCountFormat, unfit), juce::dontSendNotification);
    duplicatesLabel.setText(juce::String::formatted(kDuplicatesCountFormat, duplicates), juce::dontSendNotification);
}

void QMPopulationDisplayComponent::showResultLabels(bool show)
{
    unfitLabel.setVisible(show);
    duplicatesLabel.setVisible(show);
}

// Builds the icon for a member that is already in the population; it returns null and leaves the
// slot alone if the fingerprint cannot be read. The slot must be in range and empty, since an icon
// still held there would be destroyed without the audition check in deleteIconAt().
QMGenotypeIconComponent* QMPopulationDisplayComponent::makeIcon(int64_t genotypeId, int slot)
{
    QMGenotypeIconComponent::Fingerprint fingerprint{};
    if (evolutionEngine->getGenotypeFingerprint(populationId, genotypeId, fingerprint.data()) != kStatusDone)
        return nullptr;
    int32_t genes = 0;
    evolutionEngine->getGenotypeGeneCount(populationId, genotypeId, &genes);
    auto icon = std::make_unique<QMGenotypeIconComponent>(this, fingerprint, genotypeId, genes);
    // Uses the slot's rectangle from the last layout; the next arrangeIcons() call corrects it if
    // the grid has changed.
    icon->setBounds(slotRectangles[static_cast<size_t>(slot)]);
    // Behind the labels, the bubble and the play button.
    addAndMakeVisible(*icon, 0);
    slots[static_cast<size_t>(slot)] = std::move(icon);
    return slots[static_cast<size_t>(slot)].get();
}

// Removes the icon and leaves the member in the population. The audition pointer is cleared first,
// because it would otherwise point at a destroyed icon.
void QMPopulationDisplayComponent::deleteIconAt(int slot)
{
    IconPtr& icon = slots[static_cast<size_t>(slot)];
    if (!icon)
        return;
    if (icon.get() == auditionedIcon) {
        auditionedIcon = nullptr;
        auditionIndex = -1;
    }
    icon.reset();
}

// Takes both the member and its icon away. The member goes first, as its id is read from the icon.
// Callers lower syncEnabled around this call.
void QMPopulationDisplayComponent::removeSlotMember(int slot)
{
    QMGenotypeIconComponent* icon = getIconAt(slot);
    if (icon == nullptr)
        return;
    evolutionEngine->removeGenotype(populationId, icon->getGenotypeId());
    deleteIconAt(slot);
}

// Gives -1 when the grid is full; callers test for it before they use the result as an index.
int QMPopulationDisplayComponent::firstEmptySlot() const
{
    for (int i = 0; i < kSlotCount; ++i)
        if (!slots[static_cast<size_t>(i)])
            return i;
    return -1;
}

// ---------------------------------------------------------------------------------------
// Member editing

void QMPopulationDisplayComponent::replaceGenotypeAt(int slot, juce::MemoryBlock bytes)
{
    // Empty bytes mean "empty this slot", so a bad slot together with empty bytes is a request
    // already met and gives no warning. This makes no undo step of its own.
    if (slot < 0 || slot >= kSlotCount || evolutionEngine == nullptr) {
        if (!bytes.isEmpty())
            warn("Velmora", "Operation failed.  Out of resources?", this);
        return;
    }
    // Held down until the slot, its member and its icon agree again. Each path past this line has
    // to raise it, or later synchronisations would stop matching icons to members.
    syncEnabled = false;
    if (bytes.isEmpty()) {
        removeSlotMember(slot);
    } else {
        // The new member first: when it cannot be added, the slot keeps what it held.
        int64_t newId = 0;
        const int32_t added = evolutionEngine->addGenotypeFromBytes(
            populationId, static_cast<const uint8_t*>(bytes.getData()), static_cast<int32_t>(bytes.getSize()), &newId);
        if (added == kStatusDone && newId != 0) {
            removeSlotMember(slot);
            if (makeIcon(newId, slot) == nullptr)
                warn("Velmora", "Operation failed.  Out of resources?", this);
        } else {
            warn("Velmora", "Operation failed.  Out of resources?", this);
        }
    }
    postCommandMessage(kRepaintMessage);
    syncEnabled = true;
}

// Removes member and icon directly, without a memo; deleteGenotype() is the undoable way.
void QMPopulationDisplayComponent::removeGenotypeAt(int slot)
{
    if (getIconAt(slot) == nullptr)
        return;
    syncEnabled = false;
    removeSlotMember(slot);
    syncEnabled = true;
    postCommandMessage(kRepaintMessage);
}

void QMPopulationDisplayComponent::setFitnessAt(int slot, double fitness)
{
    QMGenotypeIconComponent* icon = getIconAt(slot);
    if (icon == nullptr)
        return;
    // The engine holds the rating and the icon keeps a copy for display, so both are set. The
    // value is stored as given: the limits of 0 and 1 are applied in changeRating().
    evolutionEngine->rateGenotype(populationId, icon->getGenotypeId(), fitness);
    icon->setFitness(fitness);
    postCommandMessage(kRepaintMessage);
}

// An empty slot and a failed query both give 0.0, the same as a genotype rated zero.
double QMPopulationDisplayComponent::getFitnessAt(int slot) const
{
    const QMGenotypeIconComponent* icon = getIconAt(slot);
    double fitness = 0.0;
    if (icon == nullptr || evolutionEngine->getFitness(populationId, icon->getGenotypeId(), &fitness) != kStatusDone)
        return 0.0;
    return fitness;
}

// Asks for the size first, then fills a block of exactly that size. An empty block stands for an
// empty slot or for any failure; since replaceGenotypeAt() reads an empty block as "clear the
// slot", a caller must not pass a failed read on.
juce::MemoryBlock QMPopulationDisplayComponent::getGenotypeBytesAt(int slot) const
{
    const QMGenotypeIconComponent* icon = getIconAt(slot);
    if (icon == nullptr)
        return {};
    int32_t size = 0;
    if (evolutionEngine->getGenotypeByteSize(populationId, icon->getGenotypeId(), &size) != kStatusDone || size <= 0)
        return {};
    juce::MemoryBlock bytes(static_cast<size_t>(size));
    if (evolutionEngine->writeGenotype(populationId, icon->getGenotypeId(), static_cast<uint8_t*>(bytes.getData()),
                                       size)
        != kStatusDone)
        return {};
    return bytes;
}

void QMPopulationDisplayComponent::setMarkerAt(int slot, bool marker)
{
    if (QMGenotypeIconComponent* icon = getIconAt(slot))
        icon->setMarker(marker);
}

bool QMPopulationDisplayComponent::getMarkerAt(int slot) const
{
    const QMGenotypeIconComponent* icon = getIconAt(slot);
    return icon != nullptr && icon->getMarker();
}

// ---------------------------------------------------------------------------------------
// Undo and redo

bool QMPopulationDisplayComponent::refuseWhileBreeding(const char* message)
{
    // Returns true when the edit was refused, after telling the user. Edits call it before they
    // open a transaction, because the breeding step is already open during a cycle.
    if (!breeding)
        return false;
    warn("Velmora", message, this);
    return true;
}

void QMPopulationDisplayComponent::undo()
{
    // A memo puts members back and takes them out: during a cycle the population belongs
    // to the breeding thread, and the open "breed population" step is not finished.
    if (refuseWhileBreeding("Edit operation disabled during breeding cycle"))
        return;
    // Ending the audition also closes a run of rating presses that is still open, so the undo that
    // follows takes back that rating first.
    setAuditionIcon(nullptr);
    if (undoManager->canUndo()) {
        undoManager->undo();
        postToParent(kHistoryChangedMessage);
    }
}

void QMPopulationDisplayComponent::redo()
{
    if (refuseWhileBreeding("Edit operation disabled during breeding cycle"))
        return;
    setAuditionIcon(nullptr);
    if (undoManager->canRedo()) {
        undoManager->redo();
        postToParent(kHistoryChangedMessage);
    }
}

// ---------------------------------------------------------------------------------------
// Breeding

void QMPopulationDisplayComponent::setAuditionCrossFade(bool on)
{
    if (renderEngine == nullptr || auditionPartId == 0)
        return;
    // The render lock guards the part list for readers; the pointer is safe while it is held.
    QMLocker* lock = renderEngine->getRenderLock();
    lock->lock();
    QMRendererManager* manager = renderEngine->getRendererManager();
    if (QMPatchRenderer* part = manager->getPartAt(manager->indexOfPart(static_cast<int64_t>(auditionPartId))))
        part->setCrossFadeOnSwitch(on);
    lock->unlock();
}

// Checks first, then prepares the audition part, the snapshot and the icons, and starts the cycle
// last. It returns true once the cycle runs and the breeding step is open; finishBreeding() closes
// that step. Each refusal returns false with no step begun.
bool QMPopulationDisplayComponent::startBreeding()
{
    if (breeding || evolutionEngine == nullptr)
        return false;
    // Without an audition part nothing was registered with the population: a cycle would
    // run unseen, and its audio actions would name part 0.
    if (auditionPartId == 0 || !callbacksRegistered) {
        warn("Add Renderer Failed", "The maximum number of renderers have already been allocated", this);
        return false;
    }
    bool fit = false;
    // A failed query counts as having no fit member.
    if (evolutionEngine->hasFitMember(populationId, &fit) != kStatusDone || !fit) {
        warn("Breeding Error", "Could not start breeding.  No fit members?", this);
        return false;
    }

    // Closes a pending rating step and unloads the audition patch, so the breeding step does not
    // begin inside another one.
    setAuditionIcon(nullptr);
    auditionIndex = -1;
    infoBubble.setVisible(false);
    setAuditionCrossFade(false);

    // The population before breeding. The step itself is begun only once the cycle runs, so
    // a refused start leaves the history (redo steps included) untouched.
    QMSmartPtr<QMTransactionMemo> before(new QMPopDocSetPopulationMemo(this, kSlotCount, false));

    showResultLabels(true);
    evolutionEngine->clearEvaluationFlags(populationId);
    evolutionEngine->addEvaluationFlags(populationId, 0);

    // Gathering: the fit icons glide to the front slots, the icons there take their places.
    std::vector<QMGenotypeIconComponent*> arrangement;
    // Remembers who sat in which slot before the gathering. These are bare pointers; the icons
    // stay owned by slots and are matched again by address if the start fails.
    for (const IconPtr& icon : slots)
        arrangement.push_back(icon.get());
    animationSteps = kAnimationSteps;
    int front = 0;
    for (int slot = 0; slot < kSlotCount; ++slot) {
        // Works through the slots with front as the next place for a fit icon. Slots holding A
        // unfit, B fit, empty, C fit become B, C, empty, A: B swaps with A, then C swaps with A
        // again. What lies between front and slot has already been judged, so nothing fit is
        // skipped, and the fit icons keep their order.
        QMGenotypeIconComponent* icon = slots[static_cast<size_t>(slot)].get();
        // Written as a negated comparison so that a fitness of NaN counts as unfit too.
        if (icon == nullptr || !(icon->getFitness() > kFitThreshold))
            continue;
        icon->setMarker(true);
        if (slot != front) {
            std::swap(slots[static_cast<size_t>(slot)], slots[static_cast<size_t>(front)]);
            const juce::Rectangle<int> cell = slotRectangles[static_cast<size_t>(front)];
            icon->startMove(kAnimationSteps, cell.getX(), cell.getY(), cell.getWidth(), cell.getHeight());
        }
        ++front;
    }
    animationTimer.startTimer(kAnimationPeriodMs);

    // Both calls start a cycle and report a status. The random refill is chosen once its hidden
    // word has been typed.
    const int32_t started = randomRefill ? evolutionEngine->startRandomRefill(populationId)
                                         : evolutionEngine->setBreeding(populationId, true);
    if (started != kStatusDone) {
        warn("Velmora", "Reproduction cycle failed.  No fit genotypes?", this);
        // Everything the start changed goes back: the icons to their slots and cells, the
        // markers off, the labels hidden, the audition part's cross-fade on.
        std::vector<IconPtr> restored(kSlotCount);
        for (size_t slot = 0; slot < arrangement.size(); ++slot) {
            if (arrangement[slot] == nullptr)
                continue;
            // Finds each remembered icon's present owner and moves it back to its old slot. The
            // gathering only swapped pointers, so each icon is found once and none is lost when
            // restored replaces slots.
            for (IconPtr& owned : slots)
                if (owned.get() == arrangement[slot])
                    restored[slot] = std::move(owned);
        }
        slots = std::move(restored);
        for (size_t slot = 0; slot < slots.size(); ++slot) {
            if (QMGenotypeIconComponent* icon = slots[slot].get()) {
                icon->setMarker(false);
                icon->setBoundsNow(slotRectangles[slot]);
            }
        }
        animationTimer.stopTimer();
        showResultLabels(false);
        setAuditionCrossFade(true);
        postCommandMessage(kRepaintMessage);
        return false;
    }
    // Set after the start succeeded. Messages the new cycle posts meanwhile wait for this method
    // to return, so their handlers already find breeding set.
    breeding = true;
    playButton.setVisible(false);
    undoManager->beginTransaction(text(kBreedStep));
    undoManager->addMemo(before);
    postCommandMessage(kRepaintMessage);
    return true;
}

// Asks the engine to end the cycle and silences the audition part. breeding stays true and the
// undo step stays open until kBreedingFinishedMessage brings finishBreeding().
void QMPopulationDisplayComponent::stopBreeding()
{
    auditionedIcon = nullptr;
    if (evolutionEngine != nullptr)
        evolutionEngine->setBreeding(populationId, false);
    if (renderEngine != nullptr && auditionPartId != 0)
        renderEngine->unloadPartPatch(static_cast<int64_t>(auditionPartId), 0, nullptr, nullptr, 0, 0, 0, 0, 0.0);
}

void QMPopulationDisplayComponent::finishBreeding()
{
    // The notice leaves the cycle's thread just before the thread ends, and until it has
    // ended the population refuses every edit: an undo made at once would be half done.
    // The end is looked for again from the message loop (bounded), never waited for on it.
    if (evolutionEngine != nullptr && evolutionEngine->waitForCycleEnd(populationId, 0.0) != kStatusDone
        && cycleEndChecks < kCycleEndChecks) {
        ++cycleEndChecks;
        // The display may be closed before the delay is over; the safe pointer is then null and
        // the call does nothing.
        const juce::Component::SafePointer<QMPopulationDisplayComponent> self(this);
        juce::Timer::callAfterDelay(kCycleEndCheckMs, [self] {
            if (self != nullptr)
                self->finishBreeding();
        });
        return;
    }
    cycleEndChecks = 0;
    // The end of a cycle the display did not start (one started on the engine directly)
    // only brings the icons in line: there is no breeding step to close.
    if (!breeding) {
        syncIcons();
        return;
    }
    // Cleared before syncIcons(), which reads the ratings only when no cycle is on.
    breeding = false;
    // The icons show the ratings as the cycle left them: none after a generation, the
    // user's own after a cycle that added no child.
    syncIcons();
    playbackStopped = false;
    playButton.setToggleState(true, juce::dontSendNotification);
    playButton.setVisible(true);
    setAuditionCrossFade(true);
    if (renderEngine != nullptr && auditionPartId != 0)
        renderEngine->unloadPartPatch(static_cast<int64_t>(auditionPartId), 0, nullptr, nullptr, 0, 0, 0, 0, 0.0);
    showResultLabels(false);
    // The closing snapshot, partner of the one startBreeding() added. It is taken after
    // syncIcons() so that the slots it sees match the population the cycle left.
    undoManager->addMemo(QMSmartPtr<QMTransactionMemo>(new QMPopDocSetPopulationMemo(this, kSlotCount, true)));
    undoManager->endTransaction();
    setAuditionCrossFade(true);
    postToParent(kHistoryChangedMessage);
    postCommandMessage(kRepaintMessage);
}

void QMPopulationDisplayComponent::animationStep(void* context)
{
    static_cast<QMPopulationDisplayComponent*>(context)->stepAnimation();
}

// Moves the marked icons one step along their glide. startBreeding() marks the icons it sends off,
// so the unmarked ones are passed over. The timer runs on while at least one icon is still moving.
void QMPopulationDisplayComponent::stepAnimation()
{
    bool moving = false;
    if (animationSteps >= 1) {
        for (const IconPtr& icon : slots) {
            if (!icon || !icon->getMarker())
                continue;
            icon->stepMove();
            moving = moving || icon->isMoving();
        }
    }
    // Ticking on with nothing to move would wake the message thread every 10 ms for good.
    if (moving)
        animationTimer.startTimer(kAnimationPeriodMs);
    else
        animationTimer.stopTimer();
}

// ---------------------------------------------------------------------------------------
// Audition

juce::Rectangle<int> QMPopulationDisplayComponent::repaintAreaAround(const QMGenotypeIconComponent* icon) const
{
    return icon->getBounds().expanded(kAuditionRepaintMargin);
}

// Ends the run of rating presses as one undo step, whose transaction changeRating() opened. The
// memo is released after it has been handed to the manager, and its absence tells changeRating()
// to open a new step next time.
void QMPopulationDisplayComponent::closePendingFitnessMemo()
{
    if (!pendingFitnessMemo)
        return;
    undoManager->addMemo(QMSmartPtr<QMTransactionMemo>(pendingFitnessMemo));
    undoManager->endTransaction();
    pendingFitnessMemo.release();
    postToParent(kHistoryChangedMessage);
}

// Makes an icon the one heard and highlighted, or ends the audition when given null. Passing the
// icon already auditioned loads its patch again, which mouseDown() and the arrow keys at the ends
// of the grid make use of.
void QMPopulationDisplayComponent::setAuditionIcon(QMGenotypeIconComponent* icon)
{
    // Comes first because an open rating belongs to the old icon; other edits call this method
    // with null to get that step closed before they begin theirs.
    if (icon != auditionedIcon && pendingFitnessMemo)
        closePendingFitnessMemo();
    // The old icon's surroundings are repainted before the pointer changes, otherwise its glow
    // would stay on the screen.
    if (auditionedIcon != nullptr)
        repaint(repaintAreaAround(auditionedIcon));
    if (icon != nullptr) {
        repaint(repaintAreaAround(icon));
        repaint(icon->getBounds().expanded(2));
        // Icon and index are set before the patch is fetched, so the highlight and the arrow keys
        // keep working for a genotype whose patch cannot be produced.
        auditionedIcon = icon;
        auditionIndex = slotOf(icon);
        if (renderEngine == nullptr || evolutionEngine == nullptr || auditionPartId == 0)
            return;
        int32_t size = 0;
        if (evolutionEngine->getGenotypePatchByteSize(populationId, icon->getGenotypeId(), &size) != kStatusDone
            || size <= 0)
            return;
        std::vector<uint8_t> patch(static_cast<size_t>(size));
        if (evolutionEngine->writeGenotypePatch(populationId, icon->getGenotypeId(), patch.data(), size)
            == kStatusDone)
            renderEngine->loadPartPatch(patch.data(), size, static_cast<int64_t>(auditionPartId), 0, 0.0, nullptr,
                                        nullptr);
        return;
    }
    if (renderEngine != nullptr && auditionPartId != 0)
        renderEngine->unloadPartPatch(static_cast<int64_t>(auditionPartId), 0, nullptr, nullptr, 0, 0, 0, 0, 0.0);
    auditionedIcon = nullptr;
    auditionIndex = -1;
}

void QMPopulationDisplayComponent::buttonClicked(juce::Button* button)
{
    if (button == &playButton)
        togglePlayback();
}

// ---------------------------------------------------------------------------------------
// Keys

void QMPopulationDisplayComponent::checkHiddenWords()
{
    if (typedText == kRandomRefillWord) {
        randomRefill = true;
    } else if (typedText == kNoYieldWord) {
        if (evolutionEngine != nullptr)
            evolutionEngine->setYieldLevel(populationId, 0);
    } else if (typedText == kFullYieldWord) {
        if (evolutionEngine != nullptr)
            evolutionEngine->setYieldLevel(populationId, 10);
    } else {
        return;
    }
    typedText.clear();
}

// Feeds the hidden words first, then runs the commands, then the audition keys. A key that matches
// no command also goes to the note keyboard, which is so for space and the arrows as well. It
// returns true throughout, so no key travels on to the parent.
bool QMPopulationDisplayComponent::keyPressed(const juce::KeyPress& key)
{
    infoBubble.setVisible(false);
    const juce::juce_wchar character = key.getTextCharacter();
    // Keys without a character, such as the arrows, report 0 and do not disturb the typed text.
    if (character != 0)
        typedText += juce::String::charToString(character);
    // Text that grows too long is thrown away whole, not cut, so a word typed after a long run
    // counts from where the buffer was emptied.
    if (typedText.length() > kMaxTypedLength)
        typedText.clear();
    checkHiddenWords();

    const int code = key.getKeyCode();
    // Either modifier is accepted, so the shortcuts work with the command key on a Mac and with
    // control elsewhere.
    const bool ctrl = key.getModifiers().isCtrlDown() || key.getModifiers().isCommandDown();
    if (code == juce::KeyPress::deleteKey) {
        deleteSelection();
    } else if (ctrl && isLetter(code, 'x')) {
        cutSelection();
    } else if (ctrl && isLetter(code, 'c')) {
        copySelection();
    } else if (ctrl && isLetter(code, 'v')) {
        pasteGenotypes();
    } else if (ctrl && isLetter(code, 'z')) {
        undo();
    } else if (ctrl && isLetter(code, 'r')) {
        redo();
    } else if (!ctrl && isLetter(code, 'c')) {
        // Safe while the audio thread renders: the engine resets under its render lock.
        if (renderEngine != nullptr)
            renderEngine->reset();
    } else if (code == juce::KeyPress::escapeKey) {
        // During a cycle escape asks for its end; otherwise it ends the audition and clears the
        // typed text.
        if (breeding) {
            stopBreeding();
        } else {
            setAuditionIcon(nullptr);
            typedText.clear();
        }
    } else if (character == '.') {
        typedText.clear();
    } else {
        // The letter keys play as they do in the main window (none of them is one of the
        // display's own keys above): a population window with the focus is where the user
        // listens.
        keyboard.keyPressed(key);
    }

    // Playback, audition and rating keys do nothing during a cycle, when the audition part has
    // been given over to the breeding.
    if (breeding)
        return true;

    if (code == juce::KeyPress::spaceKey) {
        togglePlayback();
    } else if (code == juce::KeyPress::leftKey || code == juce::KeyPress::rightKey) {
        moveAudition(code == juce::KeyPress::rightKey);
    } else if (code == juce::KeyPress::upKey || code == juce::KeyPress::downKey) {
        changeRating(code == juce::KeyPress::upKey);
    }
    return true;
}

// Lets go of notes whose keys have come up. It returns false so that other components still see
// the change.
bool QMPopulationDisplayComponent::keyStateChanged(bool)
{
    keyboard.releaseKeysUp();
    return false;
}

void QMPopulationDisplayComponent::focusLost(FocusChangeType)
{
    // Once the focus is gone the display no longer hears of keys coming up, so a held note would
    // sound on.
    keyboard.releaseAll();
}

void QMPopulationDisplayComponent::focusOfChildComponentChanged(FocusChangeType)
{
    // Passing true includes the children, so a focus that merely moves to the play button does not
    // cut the notes.
    if (!hasKeyboardFocus(true))
        keyboard.releaseAll();
}

// Steps to the next occupied slot in the given direction. With icons in slots 0, 2 and 5, right
// from 2 goes to 5, and right again stays on 5 and loads it anew. With no audition running, either
// key begins at slot 0, and if that slot is empty nothing is auditioned.
void QMPopulationDisplayComponent::moveAudition(bool forward)
{
    if (auditionedIcon != nullptr) {
        const int from = slotOf(auditionedIcon);
        if (forward) {
            for (int slot = from + 1; slot < kSlotCount; ++slot)
                if (slots[static_cast<size_t>(slot)]) {
                    auditionIndex = slot;
                    break;
                }
        } else {
            for (int slot = from - 1; slot >= 0; --slot)
                if (slots[static_cast<size_t>(slot)]) {
                    auditionIndex = slot;
                    break;
                }
        }
    } else {
        auditionIndex = 0;
    }
    if (auditionIndex >= 0) {
        setAuditionIcon(getIconAt(auditionIndex));
        repaint();
    }
}

// Moves the auditioned genotype's rating by one step, starting from the engine's value rather than
// the icon's copy.
void QMPopulationDisplayComponent::changeRating(bool up)
{
    if (auditionedIcon == nullptr || evolutionEngine == nullptr)
        return;
    double fitness = 0.0;
    evolutionEngine->getFitness(populationId, auditionedIcon->getGenotypeId(), &fitness);
    fitness += up ? kRatingStep : -kRatingStep;
    if (std::isnan(fitness))
        fitness = 0.0;
    // Keeps the rating within 0 and 1; a value less than one step away from a limit lands exactly
    // on it.
    fitness = std::min(1.0, std::max(0.0, fitness));
    if (!pendingFitnessMemo) {
        // Before the new fitness is stored: the memo reads the fitness before this run of
        // presses, and the run is one step until the audition moves on.
        undoManager->beginTransaction(text(kFitnessChangeStep));
        pendingFitnessMemo = QMSmartPtr<QMPopDocChangeFitnessMemo>(
            new QMPopDocChangeFitnessMemo(this, slotOf(auditionedIcon), fitness));
    }
    evolutionEngine->rateGenotype(populationId, auditionedIcon->getGenotypeId(), fitness);
    // The memo keeps the fitness from before the first press and takes over the newest one with
    // each press, so a redo restores the end of the run.
    pendingFitnessMemo->setNewFitness(fitness);
    auditionedIcon->setFitness(fitness);
    auditionedIcon->repaint();
}

// ---------------------------------------------------------------------------------------
// Mouse

void QMPopulationDisplayComponent::iconEntered(QMGenotypeIconComponent* icon, const juce::MouseEvent& e)
{
    if (breeding)
        return;
    // The bubble points at the icon in its parent's coordinates, or on the screen.
    if (juce::Component* parent = infoBubble.getParentComponent())
        infoBubble.pointAt(parent->getLocalArea(icon->getParentComponent(), icon->getBounds()), kBubbleArrow);
    else
        infoBubble.pointAt(icon->getScreenBounds(), kBubbleArrow);
    infoBubble.setInfo(icon->getFitness(), icon->getGeneCount());
    infoBubble.repaint();
    infoBubble.setVisible(true);
    infoBubble.toFront(false);
    if (e.mods.isCtrlDown()) {
        auditionIndex = slotOf(icon);
        setAuditionIcon(icon);
    }
}

void QMPopulationDisplayComponent::iconExited(QMGenotypeIconComponent*, const juce::MouseEvent& e)
{
    // Without control the audition goes on after the pointer has left, so a sound picked by the
    // arrow keys is not cut off by the mouse.
    if (e.mods.isCtrlDown() && !breeding)
        setAuditionIcon(nullptr);
    infoBubble.setVisible(false);
}

void QMPopulationDisplayComponent::iconPressed(QMGenotypeIconComponent* icon, const juce::MouseEvent& e)
{
    // A plain press on an unselected icon selects it alone; a press on a selected one keeps the
    // whole selection, so a group can be dragged. Shift flips the pressed icon and leaves the
    // rest.
    const bool shift = e.mods.isShiftDown();
    if (!shift && !icon->isSelected())
        deselectAll();
    icon->setSelected(shift ? !icon->isSelected() : true);
    // Armed but not yet dragging: mouseDrag() waits for enough movement. It also keeps mouseDown()
    // from starting a rubber band, and mouseUp() clears it.
    dragArmed = true;
    // The event is relative to the icon, so the position is converted to the display's
    // coordinates, in which mouseDrag() measures the distance.
    pressPosition = e.getEventRelativeTo(this).getMouseDownPosition();
    infoBubble.setVisible(false);
}

void QMPopulationDisplayComponent::iconReleased(QMGenotypeIconComponent*, const juce::MouseEvent& e)
{
    mouseUp(e.getEventRelativeTo(this));
}

void QMPopulationDisplayComponent::mouseDown(const juce::MouseEvent& e)
{
    infoBubble.setVisible(false);
    // A control click while an icon is auditioned loads its patch again.
    if (e.mods.isCtrlDown() && auditionedIcon != nullptr)
        setAuditionIcon(auditionedIcon);
    if (e.mods.isPopupMenu()) {
        // The menu answers later, when the display may be gone, hence the safe pointer.
        juce::Component::SafePointer<QMPopulationDisplayComponent> self(this);
        QMDialogs::showMenu(buildMenu(), this, [self](int chosen) {
            if (self != nullptr)
                self->menuItemChosen(chosen);
        });
        return;
    }
    if (e.mods.isLeftButtonDown() && !dragArmed) {
        if (!e.mods.isShiftDown())
            deselectAll();
        rubberBandActive = true;
        pressPosition = e.getPosition();
        // The band starts one pixel in size, and the previous band starts equal to it, so the
        // first drag has a valid area to compare with and repaint.
        rubberBand = juce::Rectangle<int>(pressPosition.x, pressPosition.y, 1, 1);
        previousRubberBand = rubberBand;
    }
}

void QMPopulationDisplayComponent::mouseDrag(const juce::MouseEvent& e)
{
    if (rubberBandActive) {
        // The rectangle is made from two opposite corners in any order, so the band may be pulled
        // in every direction.
        const juce::Rectangle<int> band(pressPosition, e.getPosition());
        const bool shift = e.mods.isShiftDown();
        for (int slot = kSlotCount - 1; slot >= 0; --slot) {
            QMGenotypeIconComponent* icon = slots[static_cast<size_t>(slot)].get();
            if (icon == nullptr)
                continue;
            // Without shift, icons the band touched before are released and then selected again if
            // it still touches them, so shrinking the band lets them go. With shift the band only
            // adds.
            if (!shift && icon->isSelected() && icon->getBounds().intersects(previousRubberBand))
                icon->setSelected(false);
            if (icon->getBounds().intersects(band) && !icon->isSelected())
                icon->setSelected(true);
        }
        // Covers the old and the new band, widened for the outline, so no trace of the old one
        // remains.
        repaint(band.getUnion(previousRubberBand).expanded(kRubberBandOutline).getIntersection(getLocalBounds()));
        previousRubberBand = band;
        rubberBand = band;
    }
    // A drag begins once the pointer has moved kDragStartDistance from the press, so an unsteady
    // click does not start one. The active check keeps later mouse events from starting a second
    // drag.
    if (dragArmed && !isDragAndDropActive() && !breeding
        && juce::roundToInt(pressPosition.getDistanceFrom(e.getEventRelativeTo(this).getPosition()))
               >= kDragStartDistance
        && hasSelection()) {
        infoBubble.setVisible(false);
        startDragging(kGenotypeDragDescription, this, juce::ScaledImage(createDragImage()), true);
    }
}

juce::Image QMPopulationDisplayComponent::createDragImage() const
{
    std::vector<const QMGenotypeIconComponent*> selected;
    for (const IconPtr& icon : slots)
        if (icon && icon->isSelected())
            selected.push_back(icon.get());
    // At least one pixel wide, as an image needs a width even with nothing selected. Three icons
    // take three cells side by side, each drawn one pixel narrower than its cell to leave a gap.
    const int width = std::max(1, kDragCellWidth * static_cast<int>(selected.size()));
    juce::Image image(juce::Image::ARGB, width, kDragImageHeight, true);
    juce::Graphics g(image);
    for (size_t i = 0; i < selected.size(); ++i) {
        // Taking a snapshot is a non-const call in JUCE, so the const is cast away from an icon
        // that is only painted.
        auto* icon = const_cast<QMGenotypeIconComponent*>(selected[i]);
        const juce::Image picture = icon->createComponentSnapshot(icon->getLocalBounds(), true, 1.0f);
        g.drawImage(picture, kDragCellWidth * static_cast<int>(i), 1, kDragCellWidth - 1, kDragImageHeight - 1, 0, 0,
                    picture.getWidth(), picture.getHeight());
    }
    return image;
}

bool QMPopulationDisplayComponent::isInterestedInDragSource(const SourceDetails& details)
{
    const juce::String description = details.description.toString();
    return description == kGenotypeDragDescription || description == kPatchDragDescription;
}

void QMPopulationDisplayComponent::itemDropped(const SourceDetails& details)
{
    const juce::String description = details.description.toString();
    if (description == kGenotypeDragDescription) {
        // The source may have been deleted during the drag or be of another type; the cast then
        // gives null, which dropGenotypesFrom() answers with 0.
        dropGenotypesFrom(dynamic_cast<QMPopulationDisplayComponent*>(details.sourceComponent.get()));
        return;
    }
    if (description != kPatchDragDescription)
        return;
    QMSmartPtr<QMRiffPacker> tree;
    // The drag may have started on a child of the component that can supply the patch, so the
    // parents are searched upwards and the first match is used.
    for (juce::Component* c = details.sourceComponent.get(); c != nullptr; c = c->getParentComponent()) {
        if (const auto* source = dynamic_cast<const QMPatchDragSource*>(c)) {
            tree = source->createPatchFileRiff();
            break;
        }
    }
    // A source that gives no tree is refused like a patch that does not parse.
    dropPatch(tree);
}

// One file with another extension refuses the whole drag. Only the names are looked at here;
// importPatchFiles() reads the contents.
bool QMPopulationDisplayComponent::isInterestedInFileDrag(const juce::StringArray& files)
{
    if (breeding || files.isEmpty())
        return false;
    for (const juce::String& file : files)
        if (!QMPatchFile::hasPatchExtension(juce::File(file), false))
            return false;
    return true;
}

void QMPopulationDisplayComponent::filesDropped(const juce::StringArray& files, int, int)
{
    setAuditionIcon(nullptr);
    // Tested again at the drop, because a cycle may have begun since the drag entered the display.
    if (!breeding)
        importPatchFiles(files);
}

void QMPopulationDisplayComponent::mouseUp(const juce::MouseEvent&)
{
    if (rubberBandActive) {
        rubberBandActive = false;
        repaint(rubberBand.expanded(kRubberBandOutline));
    }
    dragArmed = false;
}

// ---------------------------------------------------------------------------------------
// Painting

void QMPopulationDisplayComponent::paint(juce::Graphics& g)
{
    const float width = static_cast<float>(getWidth());
    const float height = static_cast<float>(getHeight());
    const juce::Colour background = findColour(patchEditorBackgroundColourId);
    // Opaque: whatever the rounded corners leave shows the background's own colour.
    g.fillAll(background);
    g.setColour(background);
    g.fillRoundedRectangle(kBackgroundInset, kBackgroundInset, width - 2.0f * kBackgroundInset,
                           height - 2.0f * kBackgroundInset, kBackgroundCorner);
    if (breeding || !showHelpText)
        return;
    g.setColour(background.contrasting(kTextContrast));
    g.setFont(kTextHeight);
    // The short text needs both counts at zero, so it is not shown while members without icons, or
    // icons without a fresh count, exist.
    const juce::String help = memberCount == 0 && getIconCount() == 0 ? kEmptyHelpText : kHelpText;
    g.drawMultiLineText(help, getWidth() - kHelpTextRight, getHeight() - kHelpTextBottom, kHelpTextWidth);
}

juce::Rectangle<int> QMPopulationDisplayComponent::getHelpTextArea() const
{
    // Measured as paint lays it out; the longer of the two texts.
    juce::GlyphArrangement glyphs;
    // Font, position and wrap width must stay the same as in paint(), or the breeding note would
    // be placed against a wrong area.
    glyphs.addJustifiedText(juce::Font(kTextHeight), kHelpText, static_cast<float>(getWidth() - kHelpTextRight),
                            static_cast<float>(getHeight() - kHelpTextBottom), static_cast<float>(kHelpTextWidth),
                            juce::Justification::left);
    return glyphs.getBoundingBox(0, -1, true).getSmallestIntegerContainer();
}

// Drawn after the children, because the highlights and outlines lie partly on top of the icons.
void QMPopulationDisplayComponent::paintOverChildren(juce::Graphics& g)
{
    if (!breeding && auditionedIcon != nullptr) {
        juce::Rectangle<int> area = auditionedIcon->getBounds().expanded(kHighlightOffset);
        if (playbackStopped) {
            g.setColour(juce::Colour(kStoppedHighlightColour));
            g.drawRect(area, 1);
        } else {
            // Draws 35 nested frames, each one pixel larger and fainter than the last, which
            // together look like a glow.
            for (int glow = kGlowFirst; glow <= kGlowLast; ++glow) {
                const auto alpha = static_cast<juce::uint8>(
                    static_cast<int>(255.0f - static_cast<float>(glow) * 255.0f / kGlowSpan));
                g.setColour(juce::Colour(static_cast<juce::uint8>(0), static_cast<juce::uint8>(255),
                                         static_cast<juce::uint8>(0), alpha));
                g.drawRect(area, 1);
                area = area.expanded(1);
            }
        }
    }

    if (rubberBandActive) {
        const juce::Colour band = findColour(userSelectionColourId);
        g.setColour(band.withAlpha(kRubberBandAlpha));
        g.fillRect(rubberBand);
        g.setColour(band);
        g.drawRect(rubberBand, kRubberBandOutline);
    }

    g.setColour(juce::Colour(kSelectionOutlineColour));
    for (const IconPtr& icon : slots)
        if (icon && icon->isSelected())
            g.drawRect(icon->getBounds(), kSelectionOutline);

    if (breeding)
        paintBirth(g);
}

// Takes the birth record and clears it under the lock, so a later repaint does not draw the same
// birth again. The lock is held for the copy alone and not while drawing, which would make the
// breeding thread wait.
void QMPopulationDisplayComponent::paintBirth(juce::Graphics& g)
{
    birthLock->lock();
    const int64_t parentA = birthParentA;
    const int64_t parentB = birthParentB;
    const int64_t child = birthChild;
    birthParentA = 0;
    birthParentB = 0;
    birthChild = 0;
    birthLock->unlock();
    if (parentA == 0 || parentB == 0)
        return;
    // Both parents need icons to be linked; one that has meanwhile been removed means nothing is
    // drawn.
    const QMGenotypeIconComponent* first = findIcon(parentA);
    const QMGenotypeIconComponent* second = findIcon(parentB);
    if (first == nullptr || second == nullptr)
        return;
    const float diameter = static_cast<float>(first->getWidth());
    // The line is half as thick as the first parent's icon is wide, but not under 5: an icon of
    // 107 gives 53.5, one of 8 gives 5.
    const float thickness = std::max(kMinimumBirthLine, diameter * 0.5f);
    const juce::Point<int> a = centreOf(first->getBounds());
    const juce::Point<int> b = centreOf(second->getBounds());
    const auto disc = [&g, diameter](juce::Point<int> centre) {
        g.fillEllipse(static_cast<float>(centre.x) - diameter * 0.5f, static_cast<float>(centre.y) - diameter * 0.5f,
                      diameter, diameter);
    };
    g.setColour(juce::Colour(kParentsColour));
    disc(a);
    disc(b);
    g.drawLine(juce::Line<float>(a.toFloat(), b.toFloat()), thickness);
    // A child that was rejected or has no icon yet leaves just the parents and the line between
    // them.
    const QMGenotypeIconComponent* born = child != 0 ? findIcon(child) : nullptr;
    if (born == nullptr)
        return;
    const juce::Point<int> middle((a.x + b.x) / 2, (a.y + b.y) / 2);
    const juce::Point<int> c = centreOf(born->getBounds());
    g.setColour(juce::Colour(kChildColour));
    disc(middle);
    disc(c);
    g.drawLine(juce::Line<float>(middle.toFloat(), c.toFloat()), thickness);
}

// ---------------------------------------------------------------------------------------
// Icons and selection

QMGenotypeIconComponent* QMPopulationDisplayComponent::getIconAt(int slot) const
{
    if (slot < 0 || slot >= kSlotCount)
        return nullptr;
    return slots[static_cast<size_t>(slot)].get();
}

int QMPopulationDisplayComponent::slotOf(const QMGenotypeIconComponent* icon) const
{
    // Needed because an empty slot also holds null: without this test a null icon would be "found"
    // in the first empty slot.
    if (icon == nullptr)
        return -1;
    for (int i = 0; i < kSlotCount; ++i)
        if (slots[static_cast<size_t>(i)].get() == icon)
            return i;
    return -1;
}

QMGenotypeIconComponent* QMPopulationDisplayComponent::findIcon(int64_t genotypeId) const
{
    for (int i = kSlotCount - 1; i >= 0; --i) {
        QMGenotypeIconComponent* icon = slots[static_cast<size_t>(i)].get();
        if (icon != nullptr && icon->getGenotypeId() == genotypeId)
            return icon;
    }
    return nullptr;
}

int QMPopulationDisplayComponent::getIconCount() const
{
    int count = 0;
    for (const IconPtr& icon : slots)
        count += icon ? 1 : 0;
    return count;
}

juce::Rectangle<int> QMPopulationDisplayComponent::getSlotRectangle(int slot) const
{
    if (slot < 0 || slot >= kSlotCount)
        return {};
    return slotRectangles[static_cast<size_t>(slot)];
}

bool QMPopulationDisplayComponent::hasSelection() const
{
    for (const IconPtr& icon : slots)
        if (icon && icon->isSelected())
            return true;
    return false;
}

void QMPopulationDisplayComponent::deselectAll()
{
    for (int slot = kSlotCount - 1; slot >= 0; --slot) {
        QMGenotypeIconComponent* icon = slots[static_cast<size_t>(slot)].get();
        if (icon != nullptr && icon->isSelected())
            icon->setSelected(false);
    }
    repaint();
}

// Empties the given slots as one undo step. The memos are made before the transaction opens, so a
// list of empty slots adds nothing to the history; with slots 5, 2 and 9 where 9 is empty, the
// step holds two memos. toggle() carries out each deletion.
void QMPopulationDisplayComponent::deleteSlots(const std::vector<int>& slotsToEmpty)
{
    std::vector<QMSmartPtr<QMPopDocSwapGenotypesMemo>> memos;
    for (int slot : slotsToEmpty)
        if (getIconAt(slot) != nullptr)
            memos.emplace_back(new QMPopDocSwapGenotypesMemo(this, slot, false, false, juce::MemoryBlock(), 0.0));
    if (memos.empty())
        return;
    undoManager->beginTransaction(text(kDeleteStep));
    for (const QMSmartPtr<QMPopDocSwapGenotypesMemo>& memo : memos) {
        memo->toggle();
        undoManager->addMemo(QMSmartPtr<QMTransactionMemo>(memo));
    }
    undoManager->endTransaction();
    postToParent(kHistoryChangedMessage);
}

void QMPopulationDisplayComponent::deleteSelection()
{
    if (refuseWhileBreeding("Edit operation disabled during breeding cycle"))
        return;
    // Closes an open rating step first, so the delete step does not begin inside it.
    setAuditionIcon(nullptr);
    std::vector<int> selected;
    for (int slot = kSlotCount - 1; slot >= 0; --slot)
        if (QMGenotypeIconComponent* icon = getIconAt(slot))
            if (icon->isSelected())
                selected.push_back(slot);
    deleteSlots(selected);
}

void QMPopulationDisplayComponent::deleteGenotype(QMGenotypeIconComponent* icon)
{
    // One undoable "delete" step, like deleting the selection.
    if (refuseWhileBreeding("Edit operation disabled during breeding cycle"))
        return;
    setAuditionIcon(nullptr);
    const int slot = slotOf(icon);
    if (slot >= 0)
        deleteSlots({slot});
}

// Packs the selected icons in slot order for the clipboard or for a drop on another display. It
// changes nothing here, so both uses are copies.
QMSmartPtr<QMRiffPacker> QMPopulationDisplayComponent::createSelectionRiff() const
{
    QMSmartPtr<QMRiffPacker> tree(new QMRiffPacker(kCopyChunkId));
    for (int slot = 0; slot < kSlotCount; ++slot) {
        const QMGenotypeIconComponent* icon = getIconAt(slot);
        if (icon == nullptr || !icon->isSelected())
            continue;
        const juce::MemoryBlock bytes = getGenotypeBytesAt(slot);
        // Leaves out the info chunk along with the genotype, which keeps the i-th info belonging
        // to the i-th genotype.
        if (bytes.isEmpty())
            continue;
        tree->addChild(QMSmartPtr<QMRiffPacker>(
            new QMRiffPacker(kGenotypeChunkId, bytes.getData(), static_cast<int32_t>(bytes.getSize()))));
        uint8_t info[kDisplayInfoSize] = {};
        writeLittleEndianDouble(info, getFitnessAt(slot));
        info[8] = icon->getMarker() ? 1 : 0;
        tree->addChild(QMSmartPtr<QMRiffPacker>(new QMRiffPacker(kDisplayInfoChunkId, info, kDisplayInfoSize)));
    }
    return tree;
}

void QMPopulationDisplayComponent::copySelection()
{
    if (refuseWhileBreeding("Edit operation disabled during breeding cycle"))
        return;
    if (!hasSelection())
        return;
    QMClipboard::instance()->addItem(QMSmartPtr<QMObject>(createSelectionRiff()), text(kClipboardName),
                                     text(kClipboardDescription));
}

void QMPopulationDisplayComponent::cutSelection()
{
    if (refuseWhileBreeding("Edit operation disabled during breeding cycle"))
        return;
    if (!hasSelection())
        return;
    // The copy has to come first, as deleting removes the icons and with them the selection. Undo
    // brings the genotypes back but leaves the clipboard as it is.
    copySelection();
    deleteSelection();
}

// Puts the copied genotypes into the grid as one undo step and returns how many were accepted.
// Selected icons are replaced, and the newcomers take the lowest empty slots, which need not be
// the ones just freed.
int QMPopulationDisplayComponent::pasteGenotypes()
{
    if (refuseWhileBreeding("Edit operation disabled during breeding cycle"))
        return 0;
    setAuditionIcon(nullptr);
    QMSmartPtr<QMObject> payload;
    int32_t extra = 0;
    QMSmartPtr<QMString> name;
    QMSmartPtr<QMString> description;
    if (!QMClipboard::instance()->getItem(payload, extra, name, description, 0))
        return 0;
    // Class and description are both checked before the cast below, which does no check itself;
    // the clipboard may hold something else.
    if (!payload || !payload->isKindOf("QMRiffPacker") || !description
        || !description->equalsText(kClipboardDescription))
        return 0;
    const auto* tree = static_cast<const QMRiffPacker*>(payload.get());
    const int32_t count = tree->countChildren(kGenotypeChunkId);

    // Stays empty when the tree has no genotypes, so such a paste does not delete the selection.
    // With one empty slot and two selected icons, three genotypes fit and a fourth would be
    // refused.
    std::vector<int> replaced;
    if (count > 0)
        for (int slot = kSlotCount - 1; slot >= 0; --slot)
            if (QMGenotypeIconComponent* icon = getIconAt(slot))
                if (icon->isSelected())
                    replaced.push_back(slot);
    // Checked before anything changes: a paste that does not fit is not half made.
    if (count > emptySlotCount() + static_cast<int>(replaced.size())) {
        warn(kPasteResultTitle, kPopulationFullMessage, this);
        return 0;
    }

    undoManager->beginTransaction(text(kPasteStep));
    for (int slot : replaced) {
        QMSmartPtr<QMPopDocSwapGenotypesMemo> memo(
            new QMPopDocSwapGenotypesMemo(this, slot, false, false, juce::MemoryBlock(), 0.0));
        // The selected slots are emptied before anything is added, so that firstEmptySlot() can
        // hand them out.
        memo->toggle();
        undoManager->addMemo(QMSmartPtr<QMTransactionMemo>(memo));
    }
    int added = 0;
    for (int32_t i = 0; i < count; ++i) {
        const QMSmartPtr<QMRiffPacker> genotype = tree->findChild(kGenotypeChunkId, i);
        const QMSmartPtr<QMRiffPacker> info = tree->findChild(kDisplayInfoChunkId, i);
        // A missing or short info chunk leaves the rating at 0 and the genotype is still pasted.
        double fitness = 0.0;
        if (info && info->getDataSize() >= 8 && info->getData() != nullptr)
            fitness = readLittleEndianDouble(info->getData());
        // Looked up afresh in each round, since a successful add fills the slot. After a refused
        // genotype the same slot is tried for the next one.
        const int target = firstEmptySlot();
        if (!genotype || genotype->getData() == nullptr || target < 0)
            continue;
        const juce::MemoryBlock bytes(genotype->getData(), static_cast<size_t>(genotype->getDataSize()));
        if (addIntoSlot(target, bytes, fitness, false))
            ++added;
    }
    undoManager->endTransaction();
    postToParent(kHistoryChangedMessage);
    return added;
}

int QMPopulationDisplayComponent::emptySlotCount() const
{
    int count = 0;
    for (const IconPtr& icon : slots)
        count += icon ? 0 : 1;
    return count;
}

// Adds one genotype through a memo inside the transaction the caller has opened. The slot must be
// empty beforehand, because its icon afterwards is the sign of success.
bool QMPopulationDisplayComponent::addIntoSlot(int slot, const juce::MemoryBlock& bytes, double fitness, bool marker)
{
    QMSmartPtr<QMPopDocSwapGenotypesMemo> memo(new QMPopDocSwapGenotypesMemo(this, slot, marker, false, bytes, fitness));
    memo->toggle();
    // A genotype the population refused leaves the slot empty: nothing to undo.
    if (getIconAt(slot) == nullptr)
        return false;
    undoManager->addMemo(QMSmartPtr<QMTransactionMemo>(memo));
    return true;
}

// Adds a patch as a new member within the caller's transaction and answers with a status for the
// caller to report. A full grid arrives as slot -1 and gives kStatusNoRoom. Unlike addIntoSlot(),
// the member is made first and its memo afterwards.
int32_t QMPopulationDisplayComponent::addPatchIntoSlot(int slot, const std::vector<uint8_t>& patch)
{
    if (slot < 0 || getIconAt(slot) != nullptr || evolutionEngine == nullptr)
        return kStatusNoRoom;
    // Checked besides the slot, because the population may hold members that have no icon.
    int32_t members = 0;
    if (evolutionEngine->getMemberCount(populationId, &members) == kStatusDone && members >= kSlotCount)
        return kStatusNoRoom;
    int64_t id = 0;
    syncEnabled = false;
    const int32_t answer = evolutionEngine->addGenotypeFromPatch(populationId, patch.data(),
                                                                 static_cast<int32_t>(patch.size()), &id);
    if (answer == kStatusDone && id != 0) {
        // The member's bytes are read back from the engine so that the memo can restore it on
        // redo. Any failure leaves them empty, and the member is then taken out again below.
        int32_t size = 0;
        juce::MemoryBlock bytes;
        if (evolutionEngine->getGenotypeByteSize(populationId, id, &size) == kStatusDone && size > 0) {
            bytes.setSize(static_cast<size_t>(size));
            if (evolutionEngine->writeGenotype(populationId, id, static_cast<uint8_t*>(bytes.getData()), size)
                != kStatusDone)
                bytes.reset();
        }
        // Made before the icon, so its old side is the empty slot; the member is there
        // already.
        QMSmartPtr<QMPopDocSwapGenotypesMemo> memo(new QMPopDocSwapGenotypesMemo(this, slot, false, true, bytes, 0.0));
        if (makeIcon(id, slot) != nullptr && !bytes.isEmpty()) {
            undoManager->addMemo(QMSmartPtr<QMTransactionMemo>(memo));
        } else {
            // A member without an icon or without bytes to put back could not be undone.
            evolutionEngine->removeGenotype(populationId, id);
            deleteIconAt(slot);
            syncEnabled = true;
            return kStatusFailed;
        }
    }
    syncEnabled = true;
    postCommandMessage(kRepaintMessage);
    return answer == kStatusDone && id != 0 ? kStatusDone : answer;
}

// Copies the other display's selected genotypes here; the source keeps its own. A drop on the
// display it came from does nothing. The return value and lastDropResult both give the number
// added.
int QMPopulationDisplayComponent::dropGenotypesFrom(QMPopulationDisplayComponent* source)
{
    lastDropResult = 0;
    if (refuseWhileBreeding("Drop operation disabled during breeding cycle"))
        return 0;
    if (source == nullptr || source == this)
        return 0;
    const QMSmartPtr<QMRiffPacker> tree = source->createSelectionRiff();
    const int32_t count = tree->countChildren(kGenotypeChunkId);
    if (count <= 0)
        return 0;
    // Checked before the step begins, so a group too large for the empty slots is refused whole
    // instead of added in part.
    if (count > emptySlotCount()) {
        warn(kDropResultTitle, kPopulationFullMessage, this);
        return 0;
    }
    setAuditionIcon(nullptr);
    undoManager->beginTransaction(text(kDropStep));
    int added = 0;
    for (int32_t i = 0; i < count; ++i) {
        const QMSmartPtr<QMRiffPacker> genotype = tree->findChild(kGenotypeChunkId, i);
        const QMSmartPtr<QMRiffPacker> info = tree->findChild(kDisplayInfoChunkId, i);
        double fitness = 0.0;
        bool marker = false;
        // Nine bytes are needed because the marker at index 8 is read along with the fitness; a
        // shorter block leaves both at their defaults.
        if (info && info->getDataSize() >= 9 && info->getData() != nullptr) {
            fitness = readLittleEndianDouble(info->getData());
            marker = info->getData()[8] != 0;
        }
        const int target = firstEmptySlot();
        if (!genotype || genotype->getData() == nullptr || target < 0)
            continue;
        const juce::MemoryBlock bytes(genotype->getData(), static_cast<size_t>(genotype->getDataSize()));
        if (addIntoSlot(target, bytes, fitness, marker))
            ++added;
    }
    undoManager->endTransaction();
    postToParent(kHistoryChangedMessage);
    lastDropResult = added;
    return added;
}

int QMPopulationDisplayComponent::dropPatch(const QMSmartPtr<QMRiffPacker>& patchFileTree)
{
    lastDropResult = 0;
    if (refuseWhileBreeding("Drop operation disabled during breeding cycle"))
        return 0;
    setAuditionIcon(nullptr);
    // The patch is read and a slot found before the transaction opens, so a bad patch or a full
    // grid leaves no step behind.
    const QMPopulationPatchFile::Result patch = QMPopulationPatchFile::read(patchFileTree);
    if (patch.status != QMPopulationPatchFile::Status::ok) {
        warn(kDropResultTitle, patch.message(), this);
        return 0;
    }
    const int target = firstEmptySlot();
    if (target < 0) {
        warn(kDropResultTitle, kPopulationFullMessage, this);
        return 0;
    }
    undoManager->beginTransaction(text(kDropStep));
    const int32_t answer = addPatchIntoSlot(target, patch.patch);
    // The step is closed before a refusal is shown, so it is not left open while the message is
    // up.
    undoManager->endTransaction();
    if (answer == kStatusNoRoom)
        warn(kDropResultTitle, kPopulationFullMessage, this);
    else if (answer != kStatusDone)
        warn(kDropResultTitle, kInternalErrorMessage, this);
    postToParent(kHistoryChangedMessage);
    lastDropResult = answer == kStatusDone ? 1 : 0;
    return lastDropResult;
}

void QMPopulationDisplayComponent::chooseAndImportPatchFiles()
{
    if (breeding)
        return;
    juce::File start;
    // Without a stored folder start stays an empty file and the chooser gets no starting place.
    if (settings != nullptr) {
        const juce::String folder = settings->getStringValue(kPatchFolderSetting);
        if (folder.isNotEmpty())
            start = juce::File(folder);
    }
    juce::Component::SafePointer<QMPopulationDisplayComponent> self(this);
    QMDialogs::chooseFiles("Choose a selection of renderer patch files", start, QMPatchFile::kFilePattern,
                           [self](const juce::Array<juce::File>& chosen) {
                               if (self == nullptr || chosen.isEmpty())
                                   return;
                               // Remembers the folder of the first chosen file for the next import
                               // or save.
                               if (self->settings != nullptr)
                                   self->settings->setStringValue(
                                       kPatchFolderSetting, chosen.getFirst().getParentDirectory().getFullPathName());
                               juce::StringArray paths;
                               for (const juce::File& file : chosen)
                                   paths.add(file.getFullPathName());
                               self->importPatchFiles(paths);
                           });
}

// Imports the files as a single undo step. A file that fails gets its own warning and the others
// go on: five files with one corrupt add four members. The slot is looked up for each file, so
// once the grid is full each further readable patch is refused with the population message.
int QMPopulationDisplayComponent::importPatchFiles(const juce::StringArray& files)
{
    lastDropResult = 0;
    if (refuseWhileBreeding("Edit operation disabled during breeding cycle"))
        return 0;
    setAuditionIcon(nullptr);
    undoManager->beginTransaction(text(kImportStep));
    int added = 0;
    for (const juce::String& path : files) {
        std::vector<uint8_t> contents;
        const char* refusal = nullptr;
        if (!QMPatchFile::readFile(juce::File(path), contents)) {
            refusal = QMPopulationPatchFile::kCorruptMessage;
        } else {
            const QMPopulationPatchFile::Result patch = QMPopulationPatchFile::read(contents.data(), contents.size());
            if (patch.status != QMPopulationPatchFile::Status::ok) {
                refusal = patch.message();
            } else {
                const int32_t answer = addPatchIntoSlot(firstEmptySlot(), patch.patch);
                if (answer == kStatusDone)
                    ++added;
                else
                    refusal = answer == kStatusNoRoom ? kPopulationFullMessage : kInternalErrorMessage;
            }
        }
        if (refusal != nullptr)
            warn(kPatchLoadFailedTitle, refusal, this);
    }
    undoManager->endTransaction();
    postToParent(kHistoryChangedMessage);
    lastDropResult = added;
    return added;
}

void QMPopulationDisplayComponent::removeUnfitGenotypes()
{
    if (refuseWhileBreeding("Edit operation disabled during breeding cycle") || evolutionEngine == nullptr)
        return;
    // A rating still being made is its own step, closed before this one begins.
    setAuditionIcon(nullptr);
    undoManager->beginTransaction(text(kRemoveUnfitStep));
    undoManager->addMemo(QMSmartPtr<QMTransactionMemo>(new QMPopDocSetPopulationMemo(this, kSlotCount, false)));
    // Set before the call so that the synchronisation after the removal finds it. From here until
    // then the step stays open; syncIcons() adds the closing snapshot and ends it.
    closeTransactionAfterSync = true;
    if (evolutionEngine->removeUnfit(populationId) != kStatusDone) {
        // Nothing was removed and no synchronisation follows: the step goes again.
        closeTransactionAfterSync = false;
        // The opening snapshot is taken out again, so the step that is closed here holds no memos.
        if (QMSmartPtr<QMTransaction> open = undoManager->getOpenTransaction())
            open->clearMemos();
        undoManager->endTransaction();
    }
}

void QMPopulationDisplayComponent::saveSelectionAsPatches()
{
    // Genotype ids are kept rather than icons, since an icon may be gone by the time the chooser
    // answers. They are collected from the highest slot down, so in a numbered series the last
    // icon of the grid gets the first number.
    std::vector<int64_t> selected;
    for (int slot = kSlotCount - 1; slot >= 0; --slot)
        if (const QMGenotypeIconComponent* icon = getIconAt(slot))
            if (icon->isSelected())
                selected.push_back(icon->getGenotypeId());
    if (selected.empty()) {
        warn("No genotypes selected", "You must select at least one genotype icon to use this feature.", this);
        return;
    }
    juce::File start;
    if (settings != nullptr) {
        const juce::String folder = settings->getStringValue(kPatchFolderSetting);
        if (folder.isNotEmpty())
            start = juce::File(folder);
    }
    juce::Component::SafePointer<QMPopulationDisplayComponent> self(this);
    QMDialogs::chooseFile(
        QMDialogs::FileMode::save, "Choose renderer patch name prefix.  Files will be numbered.", start, "*.qm_patch",
        [self, selected](const juce::File& chosen) {
            if (self == nullptr || chosen == juce::File())
                return;
            if (self->settings != nullptr)
                self->settings->setStringValue(kPatchFolderSetting, chosen.getParentDirectory().getFullPathName());
            const juce::String prefix = chosen.getFileNameWithoutExtension();
            // JUCE returns the extension with its dot, which substring(1) removes because the file
            // name below adds one: ".qm_patch" becomes "qm_patch".
            const juce::String extension =
                chosen.getFileExtension().isEmpty() ? juce::String("qm_patch") : chosen.getFileExtension().substring(1);
            const juce::File folder = chosen.getParentDirectory();
            // One icon after the other; a question about an existing file waits for its
            // answer before the next icon is written.
            struct Writer {
                // State of a save that may pause for questions. The shared pointer held by the
                // question's callback keeps it alive in between, and the loop ends if the display
                // goes away.
                juce::Component::SafePointer<QMPopulationDisplayComponent> display;
                std::vector<int64_t> ids;
                juce::String prefix;
                juce::String extension;
                juce::File folder;
                size_t next = 0;
                int counter = 0;

                static void run(std::shared_ptr<Writer> w)
                {
                    // Runs until the ids are used up or a question is asked. The index moves on as
                    // the id is read, so a resumed run continues with the next genotype and does
                    // not repeat this one.
                    while (w->display != nullptr && w->next < w->ids.size()) {
                        const int64_t id = w->ids[w->next++];
                        QMEvolutionEngine* evolution = w->display->evolutionEngine;
                        const int64_t population = w->display->populationId;
                        int32_t size = 0;
                        std::vector<uint8_t> patch;
                        bool translated = evolution->getGenotypePatchByteSize(population, id, &size) == kStatusDone
                                          && size > 0;
                        if (translated) {
                            patch.resize(static_cast<size_t>(size));
                            translated = evolution->writeGenotypePatch(population, id, patch.data(), size) == kStatusDone;
                        }
                        if (!translated) {
                            warn("Save Result", "Could not save, no reasonable patch translation.", w->display);
                            // Skipped before the counter rises, so a genotype that gives no patch
                            // leaves no gap in the numbers.
                            continue;
                        }
                        // A single genotype takes the chosen name unchanged. Several get a number
                        // of at least three digits: the prefix "lead" gives lead000, lead001 and
                        // so on.
                        const juce::String name = w->ids.size() == 1
                                                      ? w->prefix + "." + w->extension
                                                      : w->prefix + juce::String(w->counter).paddedLeft('0', 3) + "."
                                                            + w->extension;
                        ++w->counter;
                        const juce::File file = w->folder.getChildFile(name);
                        // A whole patch file, as the strips and the librarian load it, named
                        // after the file.
                        QMMetaData metadata;
                        metadata.setName(QMString(file.getFileNameWithoutExtension().toRawUTF8()));
                        metadata.stampTime();
                        const std::vector<uint8_t> contents = QMPatchFile::pack(
                            QMPatchFile::build(patch.data(), static_cast<int32_t>(patch.size()),
                                               QMSmartPtr<QMRiffPacker>(), metadata.packToRiff()),
                            true);
                        // Captures copies of the file and its contents, because it may run much
                        // later, after this pass of the loop has ended.
                        const auto write = [file, contents, display = w->display] {
                            if (contents.empty() || !QMPatchFile::writeFile(file, contents.data(), contents.size()))
                                warn("Save Result", "Could not save " + file.getFullPathName(), display);
                        };
                        if (!file.existsAsFile()) {
                            write();
                            continue;
                        }
                        QMDialogs::askOkCancel(QMDialogs::Icon::warning, name,
                                               "File already exists.  Do you wish to overwrite?", "Yes", "No",
                                               w->display, [w, write](bool overwrite) {
                                                   if (overwrite)
                                                       write();
                                                   // The saving goes on after either answer; declining
                                                   // skips just this file, whose number stays used.
                                                   run(w);
                                               });
                        return;
                    }
                }
            };
            auto writer = std::make_shared<Writer>();
            writer->display = self;
            writer->ids = selected;
            writer->prefix = prefix;
            writer->extension = extension;
            writer->folder = folder;
            Writer::run(writer);
        });
}

// Builds the population file's tree, or returns a null pointer when there is nothing to write. A
// running cycle, a missing engine and an unknown size leave writeFailed false; it becomes true
// only when the engine failed to write the population out. writeFailed may be null.
QMSmartPtr<QMRiffPacker> QMPopulationDisplayComponent::createPopulationFileRiff(bool* writeFailed) const
{
    if (writeFailed != nullptr)
        *writeFailed = false;
    if (breeding || evolutionEngine == nullptr)
        return QMSmartPtr<QMRiffPacker>();
    int32_t size = 0;
    if (evolutionEngine->getPopulationByteSize(populationId, &size) != kStatusDone || size <= 0)
        return QMSmartPtr<QMRiffPacker>();
    std::vector<uint8_t> population(static_cast<size_t>(size));
    if (evolutionEngine->writePopulation(populationId, population.data(), size) != kStatusDone) {
        if (writeFailed != nullptr)
            *writeFailed = true;
        return QMSmartPtr<QMRiffPacker>();
    }
    std::vector<QMPopulationFile::IconPlace> places;
    // The places are listed in slot order without the gaps, so their position in the list is not a
    // slot number.
    for (const IconPtr& icon : slots) {
        if (!icon)
            continue;
        const juce::Rectangle<int> bounds = icon->getBounds();
        places.push_back({bounds.getX(), bounds.getY(), bounds.getWidth(), bounds.getHeight()});
    }
    QMPopulationFile::Parameters parameters;
    evolutionEngine->getGeneCount(populationId, &parameters.geneCount);
    evolutionEngine->getMutationFactor(populationId, &parameters.mutationFactor);
    evolutionEngine->getPopulationSize(populationId, &parameters.populationSize);
    parameters.evaluationMode = evaluationMode;
    return QMPopulationFile::buildTree(places, parameters, population.data(), size);
}

juce::PopupMenu QMPopulationDisplayComponent::buildMenu() const
{
    juce::PopupMenu menu;
    menu.addItem(copyItem, "copy", hasSelection());
    // Offered for anything on the clipboard; pasteGenotypes() checks the kind and does nothing
    // with a foreign item.
    menu.addItem(pasteItem, "paste", QMClipboard::instance()->getItemCount() > 0);
    menu.addSeparator();
    menu.addItem(importPatchesItem, "import renderer patches...", !breeding);
    menu.addItem(removeUnfitItem, "remove unfit genotypes", !breeding);
    menu.addSeparator();
    menu.addItem(stopPlaybackItem, "stop playback", auditionedIcon != nullptr);
    return menu;
}

void QMPopulationDisplayComponent::menuItemChosen(int itemId)
{
    // The state may have changed while the menu was open, so most of these actions test for a
    // running cycle again themselves.
    switch (itemId) {
    case copyItem:
        copySelection();
        break;
    case pasteItem:
        pasteGenotypes();
        break;
    case importPatchesItem:
        chooseAndImportPatchFiles();
        break;
    case removeUnfitItem:
        removeUnfitGenotypes();
        break;
    case stopPlaybackItem:
        setAuditionIcon(nullptr);
        break;
    default:
        break;
    }
}

// Posted, not called, so the parent reacts after the current edit has finished. A display without
// a parent drops the message.
void QMPopulationDisplayComponent::postToParent(int commandId)
{
    if (juce::Component* parent = getParentComponent())
        parent->postCommandMessage(commandId);
}

} // namespace quillmere
