// The synth strip's binding to its part of the render engine: attaching and detaching, the
// engine callbacks and what the strip's timer does with them, the parameter sliders, the
// MIDI bypass, the parameter menu and the "Set Patch Parameter Info" dialog, and the
// display-only mode of audition strips.
#include "ui/workspace/QMRendererDisplayComponent.h"

#include <algorithm>

#include "synth/engine/QMControlManager.h"
#include "synth/engine/QMRenderEngine.h"
#include "synth/engine/QMRendererManager.h"
#include "synth/engine/QMStatusCodes.h"
#include "synth/patch/QMPatchAccessorProxy.h"
#include "ui/patch_editor/QMPatchEditorComponent.h"
#include "ui/toolkit/QMDialogs.h"
#include "ui/toolkit/QMDocumentWindow.h"
#include "ui/toolkit/QMGenericPropertiesComponent.h"
#include "ui/toolkit/QMImageButton.h"
#include "ui/toolkit/QMLookAndFeel.h"
#include "ui/toolkit/QMOkCancelComponent.h"
#include "ui/toolkit/QMSignalMeterComponent.h"
#include "ui/toolkit/QMSlider.h"
#include "ui/toolkit/QMWaveformDisplay.h"
#include "ui/workspace/QMRendererDisplayLinks.h"
#include "ui/workspace/QMStripDialog.h"

namespace quillmere {

namespace {

// Slots of the watched-control table: the activation control, the volume control, then the
// parameters by index.
constexpr int kActivationWatch = 0;
constexpr int kVolumeWatch = 1;
constexpr int kFirstParameterWatch = 2;
// Parameter i is watched in slot i + kFirstParameterWatch, so parameter 5 sits in slot 7. Taking
// the two fixed slots off the table size keeps the last parameter inside the table; attachToPart
// clamps its slider count to this.
constexpr int kMaxParameterSliders = QMRendererDisplayLinks::kMaxWatched - kFirstParameterWatch;

const juce::Rectangle<int> kKeyReceiverArea(8, 5, 146, 90);
const juce::Colour kBypassedColour(0xFFFF0000u);
constexpr double kSliderStep = 0.0001;

// The row titles in ParameterInfoDialog spell out 18 and 128 as text, so a changed limit needs its
// title changed too.
constexpr int kLabelLimit = 18;
constexpr int kDescriptionLimit = 128;
constexpr int kDescriptionLines = 10;
constexpr int kDialogWidth = 350;
constexpr int kDialogHeight = 320;
const juce::Colour kDialogBackground(0xFFD3D3D3u);
// The result that finished() takes as Apply; any other result counts as cancelled.
constexpr int kApplyButton = 1;

// A parameter accessor of the part held for a scope (none while the part has no patch proxy).
class Accessor {
public:
    // Goes from part to patch proxy id to accessor record, and stops at the first step that fails.
    // The object is still usable then: get() gives null and the text getters give empty strings.
    Accessor(QMRenderEngine* engine, int64_t partId) : engine(engine)
    {
        bool active = false;
        if (engine == nullptr || engine->isPartActive(partId, &active) != kStatusDone || !active)
            return;
        if (engine->getPartPatchProxyId(partId, 0, &proxyId) != kStatusDone || proxyId == 0)
            return;
        // The destructor goes by record alone, so a failed acquire has to leave it null or a proxy
        // that was not acquired would be released.
        if (engine->acquireAccessorProxy(proxyId, &record) != kStatusDone)
            record = nullptr;
    }
    ~Accessor()
    {
        // The release takes the proxy id, not the record, which is why both are kept for the life
        // of the object.
        if (record != nullptr)
            engine->releaseAccessorProxy(proxyId);
    }
    // A copy would release the same proxy a second time.
    Accessor(const Accessor&) = delete;
    Accessor& operator=(const Accessor&) = delete;

    QMPatchAccessorProxy* get() const { return record; }

    juce::String name(int index) const { return text(index, false); }
    juce::String description(int index) const { return text(index, true); }

private:
    // Shared by name() and description(). A missing record, a failed call and an empty text all
    // come back as an empty string, so callers need no check of their own.
    juce::String text(int index, bool describe) const
    {
        if (record == nullptr)
            return {};
        const char* chars = nullptr;
        int32_t length = 0;
        const int32_t answer = describe ? record->getParameterDescription(index, &chars, &length)
                                        : record->getParameterName(index, &chars, &length);
        if (answer != kStatusDone || chars == nullptr || length <= 0)
            return {};
        // The length is passed along, so the engine's text need not end in a zero. The String
        // holds its own copy and can outlive this accessor.
        return juce::String::fromUTF8(chars, length);
    }

    QMRenderEngine* engine;
    uint64_t proxyId = 0;
    QMPatchAccessorProxy* record = nullptr;
};

// The "Set Patch Parameter Info" dialog: two text rows in an OK/Cancel body with "Cancel"
// and "Apply"; done(true, label, description) only for Apply.
class ParameterInfoDialog : public QMStripDialog {
public:
    using Done = std::function<void(bool, const juce::String&, const juce::String&)>;

    // The rows go into the sheet before the sheet goes into the body, and open() comes last, when
    // the content and bounds are set. The row numbers are kept because finished() reads the texts
    // back by them.
    ParameterInfoDialog(QMAppPersistentProps* props, const juce::String& label, const juce::String& description,
                        juce::Component* centreAround, juce::Point<int> at, Done whenDone)
        : QMStripDialog("Set Patch Parameter Info", kDialogBackground), sheet(props), body("Cancel", "Apply", ""),
          done(std::move(whenDone))
    {
        labelRow = sheet.addTextRow("Label (18 char)", kLabelLimit, 1, label);
        descriptionRow = sheet.addTextRow("Description (128 char)", kDescriptionLimit, kDescriptionLines, description);
        body.setContentComponent(&sheet);
        body.setBounds(at.x, at.y, kDialogWidth, kDialogHeight);
        open(body, centreAround);
    }

private:
    // Calls done for Cancel as well, with false as its first argument, so the caller can end its
    // own modal state whichever way the dialog closes.
    void finished(int result) override
    {
        if (done)
            done(result == kApplyButton, sheet.getTextValue(labelRow), sheet.getTextValue(descriptionRow));
    }

    // Declared before body, so it is destroyed after the component that was given its address.
    QMGenericPropertiesComponent sheet;
    QMOkCancelComponent body;
    Done done;
    int labelRow = 0;
    int descriptionRow = 0;
};

} // namespace

// ---------------------------------------------------------------------------------------
// Callbacks (engine threads): flags in the strip's slot, nothing else

void QMRendererDisplayComponent::fillEngineCallbacks(QMEngineCallbacks& callbacks)
{
    callbacks.layerChanged = &patchChangedCallback;
    callbacks.voicesChanged = &voicesChangedCallback;
    callbacks.audioTap = &audioTapCallback;
    callbacks.controlValueChanged = &controlChangedCallback;
}

// Marks which control changed and drops the value: drainChangedControls asks the engine for the
// current one. Many changes between two ticks thus cost one slider update.
void QMRendererDisplayComponent::controlChangedCallback(void* context, uint16_t id, uint64_t, uint64_t)
{
    // The entry has to live to the end of the function. While it does, detaching waits in close(),
    // so the slot stays usable; valid() gives null once the slot is retired.
    QMRendererDisplayLinks::Entry entry(context);
    if (QMRendererDisplayLinks::Slot* slot = entry.valid())
        QMRendererDisplayLinks::markControlChanged(*slot, id);
}

void QMRendererDisplayComponent::voicesChangedCallback(void* context, int64_t, uint64_t, uint64_t)
{
    QMRendererDisplayLinks::Entry entry(context);
    // The release store pairs with the exchange in takeEngineNotices. Several notices before one
    // tick merge into one, which loses nothing because the count is read from the engine
    // afterwards.
    if (QMRendererDisplayLinks::Slot* slot = entry.valid())
        slot->voicesChanged.store(true, std::memory_order_release);
}

void QMRendererDisplayComponent::patchChangedCallback(void* context, int64_t, uint64_t, uint64_t)
{
    QMRendererDisplayLinks::Entry entry(context);
    if (QMRendererDisplayLinks::Slot* slot = entry.valid())
        slot->patchChanged.store(true, std::memory_order_release);
}

// Unlike the other callbacks this one does work on the calling thread: the samples go straight to
// the animator, since they cannot wait for the timer as a flag can.
void QMRendererDisplayComponent::audioTapCallback(void* context, int64_t, const void*, const void*,
                                                  const void* samples, int32_t byteCount)
{
    QMRendererDisplayLinks::Entry entry(context);
    QMRendererDisplayLinks::Slot* slot = entry.valid();
    if (slot == nullptr)
        return;
    // Raised before the animator pointer is read. Code that clears the pointer and then sees the
    // count at zero knows that no push still uses the old animator; with the two steps swapped it
    // could not know.
    slot->tapping.fetch_add(1);
    if (QMDataAnimator* animator = slot->animator.load())
        animator->pushData(samples, byteCount);
    slot->tapping.fetch_sub(1);
}

void QMRendererDisplayComponent::partLoadResultCallback(void* context, int64_t part, int64_t, int result)
{
    QMRendererDisplayLinks::Entry entry(context);
    QMRendererDisplayLinks::Slot* slot = entry.valid();
    if (slot == nullptr)
        return;
    // The part and the result are written first and the flag last, with release order, so a timer
    // tick that sees the flag also sees both values. A second result before the tick replaces the
    // first.
    slot->loadPart.store(part, std::memory_order_relaxed);
    slot->loadResult.store(result, std::memory_order_relaxed);
    slot->loadFinished.store(true, std::memory_order_release);
}

// The context here is the strip itself, not a slot, so no retired slot guards it: detachFromPart
// has to take this source off both meters before it lets go of the engine.
double QMRendererDisplayComponent::meterLevelCallback(void* context, int a, int, int, int)
{
    auto* self = static_cast<QMRendererDisplayComponent*>(context);
    // Without a part the meter reads silence rather than its last level.
    double level = 0.0;
    if (self->engine != nullptr && self->partId != 0)
        self->engine->readPeakLevel(static_cast<uint64_t>(self->partId), a, &level);
    return level;
}

// ---------------------------------------------------------------------------------------
// The strip's timer (message thread)

void QMRendererDisplayComponent::timerTick(void* context)
{
    auto* self = static_cast<QMRendererDisplayComponent*>(context);
    // Notices come first, so the picture is compared after any load or patch change taken in this
    // tick.
    self->takeEngineNotices();
    self->followRecordPicture();
}

void QMRendererDisplayComponent::followRecordPicture()
{
    if (displayMode != metadataImage)
        return;
    const QMSmartPtr<QMMetaData> record = patchEditor->getMetadata();
    const QMSmartPtr<QMRiffPacker> picture =
        record.get() != nullptr ? record->getImageChunk() : QMSmartPtr<QMRiffPacker>();
    // Compares the chunk objects, not their bytes. A record without a picture, or no record at
    // all, gives null, which also differs from a picture still on show.
    if (picture.get() != displayedPicture.get())
        setDisplayMode(metadataImage);
}

int QMRendererDisplayComponent::getNoticePeriodMs() const
{
    return noticeTimer != nullptr ? noticeTimer->getTimerInterval() : 0;
}

// Turns the flags raised by engine threads into work on the message thread. Each flag is lowered
// by exchange before its work starts, so a notice that arrives during the work is kept for the
// next tick.
void QMRendererDisplayComponent::takeEngineNotices()
{
    QMRendererDisplayLinks::Slot* slot = QMRendererDisplayLinks::slotOf(linkContext);
    if (slot == nullptr)
        return;
    // Sounding voices and waiting control changes count as activity. This is read before the
    // resync below raises controlsChanged itself, so a resync does not hold the timer at its fast
    // period.
    bool active = voiceCount > 0 || slot->controlsChanged.load(std::memory_order_acquire);
    if (slot->loadFinished.exchange(false, std::memory_order_acq_rel)) {
        active = true;
        finishLoad(slot->loadPart.load(std::memory_order_relaxed), slot->loadResult.load(std::memory_order_relaxed));
    }
    if (slot->patchChanged.exchange(false, std::memory_order_acq_rel)) {
        active = true;
        // Called directly instead of posted, so the change is dealt with within this tick.
        handleCommandMessage(kPatchChangedMessage);
    }
    if (slot->voicesChanged.exchange(false, std::memory_order_acq_rel)) {
        active = true;
        handleCommandMessage(kVoicesChangedMessage);
    }
    // One active tick sets the count back to zero, so the timer slows down only after an unbroken
    // run of quiet ticks. The cap keeps the count from growing while the strip idles.
    quietTicks = active ? 0 : std::min(quietTicks + 1, kQuietTicksBeforeIdle);
    const int period = quietTicks >= kQuietTicksBeforeIdle ? kIdleTimerPeriodMs : kTimerPeriodMs;
    // Restarting a running timer resets its countdown, so it is left alone while the period is
    // already right.
    if (noticeTimer != nullptr && noticeTimer->getTimerInterval() != period)
        noticeTimer->startTimer(period);
    // Now and then all watched controls are marked as changed, so a slider whose notice got lost
    // still catches up. The interval is counted in ticks and so stretches when the timer idles.
    if (++ticksSinceResync >= kResyncTicks) {
        ticksSinceResync = 0;
        for (int w = 0; w < QMRendererDisplayLinks::kMaxWatched; ++w)
            if (slot->watchedIds[static_cast<size_t>(w)].load(std::memory_order_relaxed) != 0)
                slot->dirty[static_cast<size_t>(w)].store(1, std::memory_order_relaxed);
        // Raised after the dirty marks, with release order, so the drain that sees this flag sees
        // the marks too.
        slot->controlsChanged.store(true, std::memory_order_release);
    }
    if (slot->controlsChanged.load(std::memory_order_acquire))
        drainChangedControls();
}

// ---------------------------------------------------------------------------------------
// Attaching and detaching

void QMRendererDisplayComponent::attachToPart(QMRenderEngine* newEngine, int64_t newPart)
{
    // A null engine or a part id of zero is a request to detach, so callers can pass on whatever
    // they have.
    if (newEngine == nullptr || newPart == 0) {
        detachFromPart();
        return;
    }
    // The old listeners can be removed only with the old part id and link context, so this must
    // happen before either is overwritten.
    if (engine != nullptr)
        detachFromPart();

    // 1.
    partId = newPart;
    engine = newEngine;
    setRenderEngine(engine);
    patchEditor->attach(engine, partId);
    // Each attachment gets a link of its own, opened before the first listener is added because
    // the listeners all carry it as their context.
    linkContext = QMRendererDisplayLinks::open();
    QMRendererDisplayLinks::Slot* slot = QMRendererDisplayLinks::slotOf(linkContext);
    // The engine calls one listener function for every control value; it is the strip's.
    engine->getControlManager()->setListenerFunction(&controlChangedCallback);
    // Called before the matching addControlValueListener, so the id is already in the table when
    // the first notice can arrive. Without a slot it does nothing.
    auto watch = [slot](int index, uint16_t id) {
        if (slot != nullptr && index < QMRendererDisplayLinks::kMaxWatched)
            slot->watchedIds[static_cast<size_t>(index)].store(id);
    };

    // 2. The activation control, behind the MIDI BYPASS button.
    activationControlId = 0;
    // The id was set to zero just before, so a failed call reads as "no such control" here and
    // again in detachFromPart.
    engine->getPartActivatorControl(partId, &activationControlId);
    if (activationControlId != 0) {
        engine->setControlValue(activationControlId, 0.0);
        registerChildCCReceiver(activationControlId, midiBypassButton.get(), 0, 0, 0, 0);
        watch(kActivationWatch, activationControlId);
        engine->addControlValueListener(activationControlId, 0, linkContext);
    }

    // 3. The volume control.
    volumeControlId = 0;
    engine->getPartVolumeControl(partId, &volumeControlId);
    if (volumeControlId != 0) {
        double volume = 0.0;
        // Shows the volume the part already has. Without notification, since a slider change sent
        // out here would only hand the engine its own value back.
        if (engine->getControlValue(volumeControlId, &volume) == kStatusDone)
            volumeSlider->setValue(volume, juce::dontSendNotification);
        registerChildCCReceiver(volumeControlId, volumeSlider.get(), 0, 0, 0, 0);
        watch(kVolumeWatch, volumeControlId);
        engine->addControlValueListener(volumeControlId, 0, linkContext);
    }

    // 4. and 5. The part's own listeners, metering and the meters.
    QMRendererManager* manager = engine->getRendererManager();
    // The removal in detachFromPart has to name the same functions and the same context as these
    // calls.
    engine->setPartPatchListener(partId, 0, 0, &patchChangedCallback, linkContext);
    manager->addVoicesChangedListener(partId, &voicesChangedCallback, linkContext);
    engine->setPartMetering(partId, true);
    leftMeter->setLevelSource(&meterLevelCallback, this, 0, 0, 0);
    rightMeter->setLevelSource(&meterLevelCallback, this, 1, 0, 0);

    // 6. and 7. One slider per parameter, in parameter order.
    removeParameterSliders();
    // Stays false if the engine does not answer, which leaves the sliders disabled.
    bool loaded = false;
    engine->isPartPatchLoaded(partId, 0, &loaded);
    {
        Accessor accessor(engine, partId);
        int32_t count = 0;
        engine->getPartParameterCount(partId, &count);
        count = juce::jlimit(0, kMaxParameterSliders, static_cast<int>(count));
        for (int i = 0; i < count; ++i) {
            uint16_t id = 0;
            bool used = false;
            // A failed query is treated like a parameter without a control. The slider is still
            // made, so that position in the list and parameter index stay the same number.
            if (engine->getPartParameterControl(partId, i, &id, &used) != kStatusDone)
                id = 0;
            auto slider = std::make_unique<QMSlider>("VAR");
            slider->setSliderStyle(juce::Slider::LinearVertical);
            slider->setTextBoxStyle(juce::Slider::NoTextBox, false, 0, 0);
            slider->setRange(0.0, 1.0, kSliderStep);
            // Under the pointer the slider shows its parameter's index, as the patch
            // editor numbers the parameters (param 0, param 1...).
            slider->setOverlayText(juce::String(i));
            slider->addListener(this);
            addAndMakeVisible(*slider);
            if (id != 0) {
                // A plain pointer that stays good when the slider is moved into parameterSliders
                // below, because moving a unique_ptr does not move the object.
                controlsById[id] = slider.get();
                watch(kFirstParameterWatch + i, id);
                engine->addControlValueListener(id, 0, linkContext);
                registerChildCCReceiver(id, slider.get(), 0, 0, 0, 0);
            }
            // A parameter without a control keeps its place, shown but out of reach.
            slider->setEnabled(id != 0 && loaded && used);
            if (accessor.get() != nullptr)
                slider->setTooltip(parameterTooltip(accessor.name(i), accessor.description(i)));
            // Zeros are stored too: this list and parameterSliders are read with the same index
            // and must stay equally long.
            sliderControlIds.push_back(id);
            parameterSliders.push_back(std::move(slider));
        }
    }

    // 8. PLAY shows whether the part plays already: a part a preset brought back playing
    // started its voice before this strip listened, and its notice went to no one.
    engine->getPartVoicePoolSize(partId, &voicePoolSize);
    engine->getPartVoiceCount(partId, &voiceCount);
    playButton->setToggleState(voiceCount > 0, juce::dontSendNotification);

    // 9.
    registerChildKeyReceiver(static_cast<uint64_t>(partId), nullptr, kKeyReceiverArea.getX(),
                             kKeyReceiverArea.getY(), kKeyReceiverArea.getWidth(), kKeyReceiverArea.getHeight());

    // 10.
    syncParameterSliders();
    // Values were set by the sync above; this brings names, enabled states and buttons up to date.
    // The layout comes last, when the new sliders exist.
    refreshFromEngine();
    resized();
}

// The order matters: users of the engine are cut off first, then the listeners are removed, then
// the link is closed, and only then are the engine, part id and context cleared, because the
// removals need all three.
void QMRendererDisplayComponent::detachFromPart()
{
    if (editorWindow != nullptr)
        editorWindow->setVisible(false);
    if (engine != nullptr) {
        patchEditor->attach(nullptr, 0);
        removeAnimator();
        leftMeter->setLevelSource(nullptr, nullptr, 0, 0, 0);
        rightMeter->setLevelSource(nullptr, nullptr, 0, 0, 0);
        QMRendererManager* manager = engine->getRendererManager();
        manager->removeLayerListener(partId, &patchChangedCallback, linkContext);
        manager->removeVoicesChangedListener(partId, &voicesChangedCallback, linkContext);
        engine->setPartMetering(partId, false);
        if (activationControlId != 0)
            engine->removeControlValueListener(activationControlId, 0, linkContext);
        if (volumeControlId != 0)
            engine->removeControlValueListener(volumeControlId, 0, linkContext);
        // The sliders and their ids stay in place after detaching; attachToPart clears them before
        // it builds new ones.
        for (uint16_t id : sliderControlIds)
            if (id != 0)
                engine->removeControlValueListener(id, 0, linkContext);
    }
    // Listeners the engine copied before they were removed may still call: they find the
    // slot retired. The wait is for callbacks already inside it.
    QMRendererDisplayLinks::close(linkContext);
    linkContext = nullptr;
    voiceCount = 0;
    voicePoolSize = 0;
    engine = nullptr;
    partId = 0;
    parameterMenuEnabled = false;
    setRenderEngine(nullptr);
}

void QMRendererDisplayComponent::removeParameterSliders()
{
    // The sliders leave the component before they are destroyed. controlsById holds plain pointers
    // to them, so it has to be emptied in the same call.
    for (auto& slider : parameterSliders)
        removeChildComponent(slider.get());
    parameterSliders.clear();
    sliderControlIds.clear();
    controlsById.clear();
}

// "Cutoff" with "Filter edge" gives "Cutoff: ", a line break and "Filter edge". A name alone keeps
// its colon and break; refreshFromEngine builds its tip separately and leaves them out in that
// case.
juce::String QMRendererDisplayComponent::parameterTooltip(const juce::String& name, const juce::String& description)
{
    juce::String tip;
    if (name.isNotEmpty())
        tip << name << ": \n";
    tip << description;
    return tip;
}

// ---------------------------------------------------------------------------------------
// Following the part

void QMRendererDisplayComponent::refreshFromEngine()
{
    if (engine == nullptr)
        return;
    // 1. The thumbnail.
    if (displayMode == patchThumbnail) {
        // Made once and reused, so the fill below has to wipe the previous drawing.
        if (!displayImage.isValid())
            displayImage = juce::Image(juce::Image::ARGB, 130, getHeight() - 10, true);
        juce::Graphics g(displayImage);
        g.fillAll(findColour(patchEditorBackgroundColourId, true));
        patchEditor->drawNetwork(g, displayImage.getBounds(), true);
    }

    // 2. Sliders.
    {
        Accessor accessor(engine, partId);
        for (int i = 0; i < getParameterSliderCount(); ++i) {
            uint16_t id = 0;
            bool used = false;
            const bool read = engine->getPartParameterControl(partId, i, &id, &used) == kStatusDone;
            QMSlider& slider = *parameterSliders[static_cast<size_t>(i)];
            // Uses the id noted at attach, not the fresh one: a parameter that had no control then
            // got no listener, so its slider stays out of reach.
            slider.setEnabled(read && used && sliderControlIds[static_cast<size_t>(i)] != 0);
            if (accessor.get() != nullptr) {
                const juce::String name = accessor.name(i);
                const juce::String description = accessor.description(i);
                juce::String tip = name;
                if (description.isNotEmpty())
                    tip << ": \n" << description;
                slider.setTooltip(tip);
            }
        }
    }

    // 3. Loaded or not.
    engine->getPartVoiceCount(partId, &voiceCount);
    bool loaded = false;
    if (engine->getRendererManager()->hasPart(partId) && engine->isPartPatchLoaded(partId, 0, &loaded) == kStatusDone
        && loaded) {
        saveButton->setEnabled(true);
        unloadButton->setEnabled(true);
        // Only the placeholder is cleared; a real name already on show is kept.
        if (displayedName == kNotLoadedName)
            displayedName = {};
    } else {
        displayedName = kNotLoadedName;
        saveButton->setEnabled(false);
        unloadButton->setEnabled(false);
        patchEditor->clearUndoHistory();
    }
    postCommandMessage(kRepaintMessage);
}

// Copies the engine's values into the sliders, silently. The loop is bounded by both the engine's
// count and the sliders at hand, as the two can differ.
void QMRendererDisplayComponent::syncParameterSliders()
{
    if (engine == nullptr)
        return;
    int32_t count = 0;
    engine->getPartParameterCount(partId, &count);
    bool loaded = false;
    engine->isPartPatchLoaded(partId, 0, &loaded);
    for (int i = 0; i < count && i < getParameterSliderCount(); ++i) {
        uint16_t id = 0;
        bool used = false;
        if (engine->getPartParameterControl(partId, i, &id, &used) != kStatusDone || id == 0)
            continue;
        QMSlider& slider = *parameterSliders[static_cast<size_t>(i)];
        double value = 0.0;
        // A failed read leaves the slider where it was, whereas drainChangedControls falls back to
        // zero.
        if (engine->getControlValue(id, &value) == kStatusDone)
            slider.setValue(value, juce::dontSendNotification);
        slider.setEnabled(loaded && used && sliderControlIds[static_cast<size_t>(i)] != 0);
    }
    int32_t pool = 0;
    if (engine->getPartVoicePoolSize(partId, &pool) == kStatusDone) {
        voicePoolSize = pool;
        engine->getPartVoiceCount(partId, &voiceCount);
    }
}

void QMRendererDisplayComponent::drainChangedControls()
{
    QMRendererDisplayLinks::Slot* slot = QMRendererDisplayLinks::slotOf(linkContext);
    if (slot == nullptr)
        return;
    // Lowered before the flags are read: a change marked from now on raises it again.
    slot->controlsChanged.store(false, std::memory_order_release);
    for (int w = 0; w < QMRendererDisplayLinks::kMaxWatched; ++w) {
        // The mark is cleared before the value is read. A change that lands in between sets it
        // again and is picked up by a later drain.
        if (slot->dirty[static_cast<size_t>(w)].exchange(0, std::memory_order_acq_rel) == 0)
            continue;
        const uint16_t id = slot->watchedIds[static_cast<size_t>(w)].load(std::memory_order_acquire);
        if (engine == nullptr)
            continue;
        juce::Slider* target = nullptr;
        // Volume has a member of its own and parameters are found by id. A control with neither,
        // such as the activation control, ends up without a target and is skipped.
        if (id != 0 && id == volumeControlId)
            target = volumeSlider.get();
        else if (const auto found = controlsById.find(id); found != controlsById.end())
            target = dynamic_cast<juce::Slider*>(found->second);
        if (target == nullptr)
            continue;
        double value = 0.0;
        if (id == 0 || engine->getControlValue(id, &value) != kStatusDone)
            value = 0.0;
        // The value came from the engine, so listeners are not told; otherwise the slider would
        // send it back.
        target->setValue(value, juce::dontSendNotification);
    }
}

void QMRendererDisplayComponent::updatePlayButton()
{
    if (engine != nullptr) {
        engine->getPartVoiceCount(partId, &voiceCount);
        // Whether the part plays: a voice that a stop is fading out is heard, not played.
        int32_t playing = 0;
        // With two voices both fading out, voiceCount is 2 and playing is 0: PLAY goes off, while
        // the timer still counts the strip as active.
        engine->getPartPlayingVoiceCount(partId, &playing);
        playButton->setToggleState(playing > 0, juce::dontSendNotification);
    }
    patchEditor->postCommandMessage(kVoicesChangedMessage);
}

// Switches MIDI for the parameter controls one by one; volume and activation are not touched here.
// The flag and the button change even when no engine is attached.
void QMRendererDisplayComponent::setMidiBypass(bool bypass)
{
    if (engine != nullptr) {
        int32_t count = 0;
        if (engine->getPartParameterCount(partId, &count) != kStatusDone)
            count = 0;
        for (int i = 0; i < count; ++i) {
            uint16_t id = 0;
            bool used = false;
            if (engine->getPartParameterControl(partId, i, &id, &used) != kStatusDone || id == 0)
                continue;
            double value = 0.0;
            // The value itself is not used: reading it tests that the control answers before its
            // MIDI setting is changed.
            if (engine->getControlValue(id, &value) == kStatusDone)
                engine->enableControlValueMidi(id, !bypass);
        }
    }
    midiBypass = bypass;
    // The text names what the next click does, so a bypassed strip offers "MIDI ENABLE".
    midiBypassButton->setButtonText(bypass ? "MIDI ENABLE" : "MIDI BYPASS");
    midiBypassButton->setColour(juce::TextButton::buttonColourId,
                                bypass ? kBypassedColour : findColour(buttonFaceColourId, true));
}

void QMRendererDisplayComponent::setDisplayOnly(const juce::String& title, const juce::String& subtitle,
                                                const juce::Image& image, bool playEnabled, bool loadEnabled,
                                                bool unloadEnabled, bool saveEnabled, bool closeVisible)
{
    displayOnlyTitle = title;
    displayOnlySubtitle = subtitle;
    displayOnlyImage = image;
    playButton->setEnabled(playEnabled);
    loadButton->setEnabled(loadEnabled);
    unloadButton->setEnabled(unloadEnabled);
    saveButton->setEnabled(saveEnabled);
    closeButton->setVisible(closeVisible);
    // The patch editor has a play button of its own, which is hidden rather than greyed out when
    // playing is not allowed.
    patchEditor->getPlayButton().setVisible(playEnabled);
    postCommandMessage(kRepaintMessage);
}

// ---------------------------------------------------------------------------------------
// The parameter menu

void QMRendererDisplayComponent::showParameterMenu(int index)
{
    if (index < 0 || index >= getParameterSliderCount())
        return;
    // Locked content leaves the menu readable but with all three items disabled.
    const bool open = !patchEditor->isContentLocked();
    juce::PopupMenu menu;
    menu.addItem(consolidateItem, "Consolidate mapped parameters", open);
    menu.addItem(removeMappingsItem, "Remove all mappings", open);
    menu.addItem(setParameterInfoItem, "Set parameter name and description", open);
    modal = true;
    // The strip may be deleted while the menu is open; the safe pointer then turns null and the
    // answer is dropped.
    juce::Component::SafePointer<QMRendererDisplayComponent> self(this);
    QMDialogs::showMenu(menu, parameterSliders[static_cast<size_t>(index)].get(), [self, index](int chosen) {
        if (self == nullptr)
            return;
        // Lowered for a dismissed menu too, and before the dialog is opened, since the dialog
        // raises it again for itself.
        self->modal = false;
        if (chosen == setParameterInfoItem)
            self->showParameterInfoDialog(index);
        else if (chosen == consolidateItem || chosen == removeMappingsItem)
            self->runParameterEdit(index, chosen, {}, {});
    });
}

void QMRendererDisplayComponent::showParameterInfoDialog(int index)
{
    if (engine == nullptr)
        return;
    juce::String label;
    juce::String description;
    {
        // Held in a block of its own, so the proxy is released before the dialog opens and not
        // kept while the user types.
        Accessor accessor(engine, partId);
        label = accessor.name(index);
        description = accessor.description(index);
    }
    modal = true;
    juce::Component::SafePointer<QMRendererDisplayComponent> self(this);
    const juce::Point<int> at = juce::Desktop::getMousePosition();
    // The window deletes itself when its modal state ends.
    new ParameterInfoDialog(settings, label, description, getParentComponent(), at,
                            [self, index](bool apply, const juce::String& newLabel, const juce::String& newText) {
                                if (self == nullptr)
                                    return;
                                // Runs for Cancel as well as Apply, otherwise the strip would stay
                                // marked as modal.
                                self->modal = false;
                                if (apply)
                                    self->runParameterEdit(index, setParameterInfoItem, newLabel, newText);
                            });
}

// Brackets one change between beginPartEdit and applyPartEdit. The label and description matter
// only for setParameterInfoItem, so the menu passes empty ones for the other items.
void QMRendererDisplayComponent::runParameterEdit(int index, int item, const juce::String& label,
                                                  const juce::String& description)
{
    if (engine == nullptr)
        return;
    // The node layout survives the change: the editor takes it back as its pending layout
    // (built first, so a layout that came with the patch is not lost to an empty view).
    buildPatchView();
    patchEditor->setPatchData(true, patchEditor->createLayoutRiff());
    if (engine->beginPartEdit(partId, 0) != kStatusDone)
        return;
    if (item == consolidateItem) {
        // Works on the whole part; the index of the clicked slider plays no role here.
        engine->consolidatePartParameters(partId);
    } else if (item == removeMappingsItem) {
        engine->removePartParameterMappings(partId, index);
    } else if (item == setParameterInfoItem) {
        // Named locals, because the pointers from c_str() must last through the call. The lengths
        // are UTF-8 bytes, not characters: a label of 18 "é" is passed as 36.
        const std::string name = label.toStdString();
        const std::string text = description.toStdString();
        engine->setPartParameterInfo(partId, index, name.c_str(), static_cast<int32_t>(name.size()), text.c_str(),
                                     static_cast<int32_t>(text.size()));
    }
    engine->applyPartEdit(kParameterEditFadeSeconds, partId, true);
    // The patch now differs from what was last saved.
    savedFlag = false;
    postCommandMessage(kRepaintMessage);
}

} // namespace quillmere
