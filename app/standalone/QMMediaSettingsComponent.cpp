/*
 * Lets the user pick a device, channel count and frame rate for each direction in a modal dialog,
 * and carries the choice into the device manager. A pick in a box changes channel counts and rates
 * in the manager at once, while the device index waits in its box until OK or Apply. Those two
 * close the streams, announce the format and reopen. The settings are captured before the boxes
 * can be used, so Cancel can put them back, and the streams are touched by Cancel only after an
 * Apply. The window deletes itself some time after it has closed.
 */
#include "app/standalone/QMMediaSettingsComponent.h"

#include <cmath>
#include <tuple>

#include "ui/toolkit/QMDialogs.h"
#include "ui/toolkit/QMOkCancelComponent.h"

namespace quillmere {

namespace {

const char* const kDialogTitle = "MediaSettings";
const char* const kReportTitle = "Audio settings";

// The labels and boxes, in the order they are made, with their texts and bounds.
struct ControlRow {
    const char* labelText;
    juce::Rectangle<int> labelBounds;
    const char* boxName;
    juce::Rectangle<int> boxBounds;
};

// The order is shared with the box arrays in the constructor and in resized, which pair row i with
// box i: three input rows, then three output rows. A row moved here must move in both arrays too.
const ControlRow kRows[] = {
    {"Audio Input Device", {5, 5, 135, 20}, "Audio Input Device", {155, 5, 250, 20}},
    {"Channel Count", {20, 30, 120, 20}, "Channel Count", {155, 30, 250, 20}},
    {"Input Audio Frame Rate", {5, 55, 135, 20}, "Frame Rates", {155, 55, 250, 20}},
    {"Audio Output Device", {5, 80, 135, 20}, "Audio Output Device", {155, 80, 250, 20}},
    {"Channel Count", {20, 105, 120, 20}, "Channel Count", {155, 105, 250, 20}},
    {"Output Audio Frame Rate", {5, 130, 135, 20}, "Output Audio Frame Rate", {155, 130, 250, 20}},
};

const char* const kMonoText = "1 (Mono)";
const char* const kStereoText = "2 (Stereo)";

QMVector<QMAudioDeviceDesc>& listOf(QMAppMediaDeviceManager& devices, bool input)
{
    return input ? devices.getInputDevices() : devices.getOutputDevices();
}

// Matches PortAudio's device index, not the position in the list. The result points into the
// manager's own list, so what callers write through it stays there.
QMAudioDeviceDesc* findDesc(QMAppMediaDeviceManager& devices, bool input, int deviceIndex)
{
    for (QMAudioDeviceDesc& desc : listOf(devices, input))
        if (desc.deviceIndex == deviceIndex)
            return &desc;
    return nullptr;
}

void setChannels(QMAppMediaDeviceManager& devices, bool input, int count)
{
    if (input)
        devices.setInputChannelCount(count);
    else
        devices.setOutputChannelCount(count);
}

void setRate(QMAppMediaDeviceManager& devices, bool input, double rate)
{
    if (input)
        devices.setInputFrameRate(rate);
    else
        devices.setOutputFrameRate(rate);
}

// Why the streams that were asked for did not open, one line each.
juce::String streamErrors(QMAppMediaDeviceManager& devices)
{
    juce::StringArray lines;
    for (int direction : {QMAudioDeviceDesc::kDirectionInput, QMAudioDeviceDesc::kDirectionOutput}) {
        const juce::String error = devices.getStreamError(direction);
        if (error.isNotEmpty())
            lines.add(error);
    }
    return lines.joinIntoString("\n");
}

void reportFailedOpen(QMAppMediaDeviceManager& devices)
{
    QMDialogs::showMessage(QMDialogs::Icon::warning, kReportTitle,
                           "Error:  The audio devices did not open as chosen.\n" + streamErrors(devices));
}

// The dialog window: owns the body and its button row, and ends itself once closed.
class MediaSettingsDialog : public juce::DialogWindow {
public:
    // The base class is told to treat Escape as a close and not to put the window on the desktop
    // yet. The settings are captured in the initialiser list, before the user can change a box.
    MediaSettingsDialog(QMAppMediaDeviceManager* devices, std::function<void(bool)> done, juce::Component* around)
        : juce::DialogWindow(kDialogTitle,
                             juce::LookAndFeel::getDefaultLookAndFeel().findColour(
                                 juce::AlertWindow::backgroundColourId),
                             true, false),
          devices(devices), before(QMMediaSettingsComponent::captureSettings(*devices)), done(std::move(done)),
          body(devices), panel("OK", "Apply", "Cancel"), around(around)
    {
        panel.setContentComponent(&body);
        // The size matters here because setContentNonOwned below fits the window around the
        // panel's current size.
        panel.setBounds(200, 200, QMMediaSettingsComponent::kDialogWidth, QMMediaSettingsComponent::kDialogHeight);
        body.refreshChoices(nullptr);
        setUsingNativeTitleBar(true);
        setResizable(true, false);
        setContentNonOwned(&panel, true);
        centreAroundComponent(around, getWidth(), getHeight());
        // Onto the screen only now, with its title bar and size final: a window made
        // earlier (at the smallest size a document window takes) and remade for the
        // native title bar could reach a window manager with that size and keep it.
        addToDesktop();
        setVisible(true);
        enterModal();
    }

    // Members are destroyed before the base class, so the panel is detached from the window while
    // it still exists.
    ~MediaSettingsDialog() override { clearContentComponent(); }

    void moved() override
    {
        juce::DialogWindow::moved();
        // A window manager that frames the dialog puts the frame where the dialog was asked
        // to be, and the dialog below it by its title bar. Once the frame is known the dialog
        // is centred again, which then allows for it; where the user moves it later stays.
        juce::ComponentPeer* peer = getPeer();
        // Until addToDesktop there is no peer, so the moves made while the constructor centres the
        // window end here. The same goes for a window without a known frame and for one whose
        // reference component has gone.
        if (centredInFrame || around == nullptr || peer == nullptr || !peer->getFrameSizeIfPresent())
            return;
        // Set before centring, because centring moves the window and so calls moved again; the
        // nested call then returns at the check above.
        centredInFrame = true;
        centreAroundComponent(around, getWidth(), getHeight());
    }

    bool escapeKeyPressed() override
    {
        // After the modal state has ended, a second press does nothing, so one showing cannot
        // deliver two results. The restoring itself is done in finished.
        if (isCurrentlyModal())
            exitModalState(QMMediaSettingsComponent::kResultCancel);
        return true;
    }

    void closeButtonPressed() override
    {
        if (isCurrentlyModal())
            exitModalState(QMMediaSettingsComponent::kResultCancel);
    }

private:
    // Starts one modal round whose result arrives in finished. The last argument keeps the window
    // from being deleted on dismissal, since finished still needs it and Apply starts another
    // round. The safe pointer covers a dialog that is deleted before the callback runs.
    void enterModal()
    {
        juce::Component::SafePointer<MediaSettingsDialog> safe(this);
        enterModalState(true, juce::ModalCallbackFunction::create([safe](int result) {
                            if (safe != nullptr)
                                safe->finished(result);
                        }),
                        false);
    }

    void finished(int result)
    {
        if (result == QMMediaSettingsComponent::kResultOk || result == QMMediaSettingsComponent::kResultApply) {
            // The return value is not needed: applyToDevices has already shown any failure. OK
            // therefore closes with true even when a stream did not open.
            body.applyToDevices();
            // Stays set for the rest of the dialog's life, so a Cancel after one or more Applies
            // goes back to the settings from before the dialog, not to those of the last Apply.
            applied = true;
            if (result == QMMediaSettingsComponent::kResultApply) {
                // Shown again, with the same body and its choices.
                enterModal();
                return;
            }
            close(true);
            return;
        }
        // Cancel, the close button or Escape: everything as the dialog found it.
        if (applied) {
            // Apply reopened the streams with other settings: reopen them as they were.
            devices->closeDevices();
            QMMediaSettingsComponent::restoreSettings(*devices, before);
            // Same order as in applyToDevices: the owner hears of the format after the old streams
            // are closed and before new ones start.
            devices->notifyFormatChanged();
            // Streams that were not running when the dialog was made stay closed, even though
            // Apply opened some in between.
            if (before.started && !devices->openDevices())
                reportFailedOpen(*devices);
        } else {
            // The streams still run as they did, but box changes have already altered the
            // manager's counts, rates and device entries, and these must be undone or they would
            // take effect at the next open.
            QMMediaSettingsComponent::restoreSettings(*devices, before);
        }
        close(false);
    }

    void close(bool kept)
    {
        setVisible(false);
        // Moved into a local so that the callback outlives the dialog, should it delete the dialog
        // itself. It runs last because no member may be touched after it; the safe pointer then
        // makes the queued deletion a delete of null.
        auto callback = std::move(done);
        juce::Component::SafePointer<MediaSettingsDialog> safe(this);
        // Deleted once the modal machinery has let go of it.
        juce::MessageManager::callAsync([safe] { delete safe.getComponent(); });
        if (callback)
            callback(kept);
    }

    QMAppMediaDeviceManager* devices;
    QMMediaSettingsComponent::Settings before;
    std::function<void(bool)> done;
    QMMediaSettingsComponent body;
    // Declared after body, so it is destroyed first, while the component it shows still exists.
    QMOkCancelComponent panel;
    juce::Component::SafePointer<juce::Component> around;
    bool centredInFrame = false;
    bool applied = false;
};

} // namespace

// One direction's three boxes together with a copy of the manager's settings at the time of the
// call. The boxes are live references, but the values do not follow later setter calls.
struct QMMediaSettingsComponent::Side {
    juce::ComboBox& device;
    juce::ComboBox& channels;
    juce::ComboBox& rate;
    int deviceIndex;
    int channelCount;
    double frameRate;
};

QMMediaSettingsComponent::QMMediaSettingsComponent(QMAppMediaDeviceManager* devices)
    : devices(devices)
{
    // Pointers to the members, in the order of kRows, so that the loop can fill each one as it
    // makes the box.
    std::unique_ptr<juce::ComboBox>* boxes[] = {&inputDeviceBox,  &inputChannelBox,  &inputRateBox,
                                                &outputDeviceBox, &outputChannelBox, &outputRateBox};
    for (size_t i = 0; i < std::size(kRows); ++i) {
        auto label = std::make_unique<juce::Label>(kRows[i].labelText, kRows[i].labelText);
        label->addListener(this);
        addAndMakeVisible(*label);
        labels.push_back(std::move(label));
        auto box = std::make_unique<juce::ComboBox>(kRows[i].boxName);
        box->addListener(this);
        addAndMakeVisible(*box);
        *boxes[i] = std::move(box);
    }
    // Must follow the loop, since side dereferences the boxes.
    refreshChoices(nullptr);
}

QMMediaSettingsComponent::~QMMediaSettingsComponent() = default;

void QMMediaSettingsComponent::resized()
{
    juce::ComboBox* boxes[] = {inputDeviceBox.get(),  inputChannelBox.get(),  inputRateBox.get(),
                               outputDeviceBox.get(), outputChannelBox.get(), outputRateBox.get()};
    for (size_t i = 0; i < std::size(kRows); ++i) {
        labels[i]->setBounds(kRows[i].labelBounds);
        boxes[i]->setBounds(kRows[i].boxBounds);
    }
}

QMMediaSettingsComponent::Side QMMediaSettingsComponent::side(bool input)
{
    if (input)
        return {*inputDeviceBox, *inputChannelBox, *inputRateBox, devices->getInputDeviceIndex(),
                devices->getInputChannelCount(), devices->getInputFrameRate()};
    return {*outputDeviceBox, *outputChannelBox, *outputRateBox, devices->getOutputDeviceIndex(),
            devices->getOutputChannelCount(), devices->getOutputFrameRate()};
}

void QMMediaSettingsComponent::fillDeviceBox(bool input)
{
    juce::ComboBox& box = side(input).device;
    for (const QMAudioDeviceDesc& desc : listOf(*devices, input)) {
        // A combo box uses id 0 for no selection, so ids are the device index plus one: device 0
        // gets id 1, and a stored index of -1 becomes id 0, which selects nothing.
        box.addItem(desc.name, desc.deviceIndex + 1);
        // A device that supports none of the rates could only ever be opened at -1.
        box.setItemEnabled(desc.deviceIndex + 1, desc.rates.count() > 0);
    }
}

// Adds items without clearing, so callers empty the boxes first. The ids carry the values
// themselves: 44100.0 becomes the text "44100" with id 44100, and the channel ids are 1 and 2. A
// device with eight channels is still offered just mono and stereo.
void QMMediaSettingsComponent::fillDeviceChoices(bool input, const QMAudioDeviceDesc* desc)
{
    Side s = side(input);
    if (desc == nullptr)
        return;
    for (double rate : desc->rates)
        if (rate > 0.0)
            s.rate.addItem(juce::String(static_cast<int>(rate)), static_cast<int>(rate));
    s.channels.addItem(kMonoText, 1);
    if (desc->maxChannels >= 2)
        s.channels.addItem(kStereoText, 2);
}

QMAudioDeviceDesc* QMMediaSettingsComponent::selectedDesc(bool input)
{
    const int id = side(input).device.getSelectedId();
    return id > 0 ? findDesc(*devices, input, id - 1) : nullptr;
}

// Keeps a rate already chosen for the device; otherwise takes the supported rate nearest the
// current one, or nearest 44100 when there is no current rate. With 44100 wanted and 32000 and
// 48000 supported, the distances are 12100 and 3900, so it gives 48000. On a tie the earlier entry
// wins. Without any rates it returns chosenRate as it stands. The caller stores the result.
int QMMediaSettingsComponent::settledRate(const QMAudioDeviceDesc& desc, double current)
{
    if (desc.chosenRate > 0 || desc.rates.count() == 0)
        return desc.chosenRate;
    const double wanted = current > 0.0 ? current : 44100.0;
    double best = desc.rates[0];
    for (double rate : desc.rates)
        if (std::fabs(rate - wanted) < std::fabs(best - wanted))
            best = rate;
    return static_cast<int>(best);
}

// With null, rebuilds both directions from the manager; with a box, carries that box's new value
// into the manager. The rebuild sends no notifications, because each would come back through
// comboBoxChanged and be taken for a choice by the user.
void QMMediaSettingsComponent::refreshChoices(juce::ComboBox* changed)
{
    if (changed == nullptr) {
        for (auto* box : {inputDeviceBox.get(), inputChannelBox.get(), inputRateBox.get(), outputDeviceBox.get(),
                          outputChannelBox.get(), outputRateBox.get()})
            box->clear(juce::dontSendNotification);
        for (bool input : {true, false}) {
            Side s = side(input);
            fillDeviceBox(input);
            fillDeviceChoices(input, findDesc(*devices, input, s.deviceIndex));
            // A direction without devices hides its three boxes; the labels stay.
            const bool any = listOf(*devices, input).count() > 0;
            s.device.setVisible(any);
            s.channels.setVisible(any);
            s.rate.setVisible(any);
            // An id without a matching item leaves the box blank and the manager's value
            // unchanged.
            s.device.setSelectedId(s.deviceIndex + 1, juce::dontSendNotification);
            s.channels.setSelectedId(s.channelCount, juce::dontSendNotification);
            s.rate.setSelectedId(static_cast<int>(s.frameRate), juce::dontSendNotification);
        }
        return;
    }
    for (bool input : {true, false}) {
        Side s = side(input);
        if (changed == &s.device) {
            deviceChanged(input);
        } else if (changed == &s.channels) {
            QMAudioDeviceDesc* desc = selectedDesc(input);
            const int count = s.channels.getSelectedId();
            if (desc == nullptr || count < 1)
                return;
            // Stored twice on purpose: the device entry brings the count back when this device is
            // selected again, and the manager's setting is what the format reports.
            desc->channelCount = count;
            setChannels(*devices, input, count);
        } else if (changed == &s.rate) {
            QMAudioDeviceDesc* desc = selectedDesc(input);
            const int rate = s.rate.getSelectedId();
            if (desc == nullptr || rate <= 0)
                return;
            desc->chosenRate = rate;
            setRate(*devices, input, rate);
        }
    }
}

// Refills the channel and rate boxes for the newly selected device and copies its count and rate
// to the manager. The device index is not written here; applyToDevices does that.
void QMMediaSettingsComponent::deviceChanged(bool input)
{
    Side s = side(input);
    s.channels.clear(juce::dontSendNotification);
    s.rate.clear(juce::dontSendNotification);
    QMAudioDeviceDesc* desc = selectedDesc(input);
    if (desc == nullptr)
        return;
    // Kept in the entry, so going to another device and back finds the same rate again. The frame
    // rate passed in was read before this change, so a new device starts near the rate of the
    // previous one.
    desc->chosenRate = settledRate(*desc, s.frameRate);
    fillDeviceChoices(input, desc);
    s.rate.setSelectedId(desc->chosenRate, juce::dontSendNotification);
    s.channels.setSelectedId(desc->channelCount, juce::dontSendNotification);
    setChannels(*devices, input, desc->channelCount);
    // A device without any rate is never offered; should one be selected all the same,
    // the current rate stays rather than becoming -1.
    if (desc->chosenRate > 0)
        setRate(*devices, input, desc->chosenRate);
}

void QMMediaSettingsComponent::comboBoxChanged(juce::ComboBox* box)
{
    refreshChoices(box);
}

// Puts the choices into effect by closing, settling and reopening. False means that at least one
// requested stream did not start; the other may be running.
bool QMMediaSettingsComponent::applyToDevices()
{
    devices->closeDevices();
    for (bool input : {true, false}) {
        Side s = side(input);
        const int id = s.device.getSelectedId();
        // With nothing selected the stored index is kept, so a blank box does not turn the device
        // off.
        const int index = id > 0 ? id - 1 : s.deviceIndex;
        if (input)
            devices->setInputDeviceIndex(index);
        else
            devices->setOutputDeviceIndex(index);
        // The rate the stream opens at is the desc's: never leave it unknown when the
        // device lists any.
        if (QMAudioDeviceDesc* desc = findDesc(*devices, input, index); desc != nullptr && desc->chosenRate <= 0) {
            desc->chosenRate = settledRate(*desc, s.frameRate);
            if (desc->chosenRate > 0)
                setRate(*devices, input, desc->chosenRate);
        }
    }
    // Called while the streams are closed, so the owner can adapt to the new format before the
    // first block arrives in it.
    devices->notifyFormatChanged();
    const bool opened = devices->openDevices();
    if (!opened)
        reportFailedOpen(*devices);
    return opened;
}

QMMediaSettingsComponent::Settings QMMediaSettingsComponent::captureSettings(QMAppMediaDeviceManager& devices)
{
    Settings settings;
    settings.inputDevice = devices.getInputDeviceIndex();
    settings.outputDevice = devices.getOutputDeviceIndex();
    devices.getAudioFormat(&settings.format);
    // Box changes also write to the device entries, so their counts and rates are saved as well,
    // paired by position in the list.
    for (const QMAudioDeviceDesc& desc : devices.getInputDevices())
        settings.inputDescs.emplace_back(desc.channelCount, desc.chosenRate);
    for (const QMAudioDeviceDesc& desc : devices.getOutputDevices())
        settings.outputDescs.emplace_back(desc.channelCount, desc.chosenRate);
    settings.started = devices.isStarted();
    return settings;
}

// Changes the manager's values only; boxes and streams are left as they are, and a caller with
// open streams has to reopen them.
void QMMediaSettingsComponent::restoreSettings(QMAppMediaDeviceManager& devices, const Settings& settings)
{
    devices.setInputDeviceIndex(settings.inputDevice);
    devices.setOutputDeviceIndex(settings.outputDevice);
    devices.setInputFrameRate(settings.format.inputFrameRate);
    devices.setOutputFrameRate(settings.format.outputFrameRate);
    devices.setBufferSize(settings.format.bufferSize);
    devices.setInputChannelCount(settings.format.inputChannelCount);
    devices.setOutputChannelCount(settings.format.outputChannelCount);
    // The lists are the scan's: the same devices in the same order while the dialog is up.
    size_t i = 0;
    for (QMAudioDeviceDesc& desc : devices.getInputDevices()) {
        // Entries beyond the captured ones keep their present values.
        if (i < settings.inputDescs.size())
            std::tie(desc.channelCount, desc.chosenRate) = settings.inputDescs[i];
        ++i;
    }
    i = 0;
    for (QMAudioDeviceDesc& desc : devices.getOutputDevices()) {
        if (i < settings.outputDescs.size())
            std::tie(desc.channelCount, desc.chosenRate) = settings.outputDescs[i];
        ++i;
    }
}

// Returns at once, with the dialog already showing. The dialog deletes itself after closing, so
// the pointer must not be kept beyond that. The callback gets true after OK and false after
// Cancel; Apply alone does not call it, and neither does a null device manager.
juce::DialogWindow* QMMediaSettingsComponent::showDialog(QMAppMediaDeviceManager* devices,
                                                         std::function<void(bool)> done, juce::Component* around)
{
    if (devices == nullptr)
        return nullptr;
    return new MediaSettingsDialog(devices, std::move(done), around);
}

} // namespace quillmere
