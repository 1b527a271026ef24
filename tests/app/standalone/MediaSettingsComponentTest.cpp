// The media settings dialog in a real window on the test display, over real devices (ALSA's
// null device, the output-only device and the run's JACK server), driven with the mouse
// (the boxes' drop-down lists, the buttons) and keys: what the boxes offer and where they
// sit, a choice going into the manager's settings at once, Cancel and Escape putting every
// setting back (and the streams, when Apply had reopened them), Apply reopening and
// staying, OK taking the devices over, a reopen that fails reported through the dialog
// seam, no rate of -1 ever chosen, and a system without input devices. Snapshots of the
// dialog are checked at chosen pixels.

#include <typeinfo>

#include <gtest/gtest.h>

#include "MediaDeviceRig.h"
#include "app/standalone/QMMediaSettingsComponent.h"
#include "ui/toolkit/QMLookAndFeel.h"
#include "ui/toolkit/QMOkCancelComponent.h"

namespace {

using namespace velmora_device_test;
using quillmere::QMDialogs;
using quillmere::QMLookAndFeel;
using quillmere::QMMediaSettingsComponent;
using quillmere::QMOkCancelComponent;
using velmora_ui_test::Keys;
using velmora_ui_test::Mouse;
using velmora_ui_test::pixelNear;
using velmora_ui_test::pump;
using velmora_ui_test::snapshot;
using velmora_ui_test::waitUntil;

constexpr int kIn = QMAudioDeviceDesc::kDirectionInput;
constexpr int kOut = QMAudioDeviceDesc::kDirectionOutput;

const juce::Colour kDialogBackground(0xFFEDEDED); // the look-and-feel's alert background
const juce::Colour kBoxBackground(0xFFFFFFFF);

// A press and release with the real pointer there too (buttons and menus look at it). The
// pointer's own events are all taken in before the press: one read between the press and
// its release carries the real buttons (none down) and releases the press there, so a
// dialog's button would act, and close the dialog, before the release arrives.
void clickAt(juce::Component& target, juce::Point<int> at)
{
    Mouse::realMove(target, at);
    Mouse::click(target, at);
}

// The drop-down list a box shows, once it is on the screen.
juce::Component* openMenu()
{
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i) {
        juce::Component* c = desktop.getComponent(i);
        if (c != nullptr && c->isShowing() && juce::String(typeid(*c).name()).contains("MenuWindow"))
            return c;
    }
    return nullptr;
}

QMVector<QMAudioDeviceDesc>& listOf(QMAppMediaDeviceManager& manager, bool input)
{
    return input ? manager.getInputDevices() : manager.getOutputDevices();
}

QMAudioDeviceDesc* descAt(QMAppMediaDeviceManager& manager, bool input, int deviceIndex)
{
    for (QMAudioDeviceDesc& desc : listOf(manager, input))
        if (desc.deviceIndex == deviceIndex)
            return &desc;
    return nullptr;
}

void expectSameSettings(const QMMediaSettingsComponent::Settings& now, const QMMediaSettingsComponent::Settings& before)
{
    EXPECT_EQ(now.inputDevice, before.inputDevice);
    EXPECT_EQ(now.outputDevice, before.outputDevice);
    EXPECT_EQ(now.format.inputFrameRate, before.format.inputFrameRate);
    EXPECT_EQ(now.format.outputFrameRate, before.format.outputFrameRate);
    EXPECT_EQ(now.format.bufferSize, before.format.bufferSize);
    EXPECT_EQ(now.format.inputChannelCount, before.format.inputChannelCount);
    EXPECT_EQ(now.format.outputChannelCount, before.format.outputChannelCount);
    EXPECT_EQ(now.inputDescs, before.inputDescs);
    EXPECT_EQ(now.outputDescs, before.outputDescs);
    EXPECT_EQ(now.started, before.started);
}

class MediaSettings : public SettingsFixture {
protected:
    void SetUp() override
    {
        SettingsFixture::SetUp();
        juce::LookAndFeel::setDefaultLookAndFeel(&laf);
        QMDialogs::setResponder(&responder);
        manager = std::make_unique<QMAppMediaDeviceManager>(settings.get());
        manager->setActive(true);
        recorder.attach(*manager);
        ASSERT_TRUE(manager->openDevices()) << manager->getStreamError(kIn) << manager->getStreamError(kOut);
        jackOut = findDevice(paJACK, kOut);
        alsaDefault = findAlsaDevice("default");
        outOnly = findAlsaDevice("velmora_out_only");
        ASSERT_GE(alsaDefault, 0);
        ASSERT_GE(outOnly, 0);
    }

    void TearDown() override
    {
        if (dialog != nullptr && dialog->isCurrentlyModal())
            dialog->exitModalState(QMMediaSettingsComponent::kResultCancel);
        waitUntil([this] { return dialog == nullptr; }, 5000);
        manager.reset();
        QMDialogs::setResponder(nullptr);
        juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
        SettingsFixture::TearDown();
    }

    // Opens the dialog and waits for it on the screen.
    void open()
    {
        closed = false;
        kept = false;
        juce::DialogWindow* window = QMMediaSettingsComponent::showDialog(manager.get(), [this](bool applied) {
            closed = true;
            kept = applied;
        });
        ASSERT_NE(window, nullptr);
        dialog = window;
        ASSERT_TRUE(waitUntil([this] { return dialog != nullptr && dialog->isShowing() && dialog->getPeer() != nullptr; }));
        pump(50);
        panel = dynamic_cast<QMOkCancelComponent*>(dialog->getContentComponent());
        ASSERT_NE(panel, nullptr);
        body = nullptr;
        for (auto* child : panel->getChildren())
            if (auto* found = dynamic_cast<QMMediaSettingsComponent*>(child))
                body = found;
        ASSERT_NE(body, nullptr);
    }

    // Clicks the box open. A list closes at once when the program loses the keyboard focus
    // of the display, and with no window manager here the focus only follows explicit
    // requests (whose events may arrive late): the box's window asks for it until the X
    // server reports it there and the events of the change have been taken in.
    void openListOf(juce::ComboBox& box)
    {
        auto focused = [&box] {
            juce::ComponentPeer* peer = box.getPeer();
            return peer != nullptr && peer->isFocused() && box.hasKeyboardFocus(true)
                && juce::Process::isForegroundProcess();
        };
        ASSERT_TRUE(waitUntil([&] {
            if (!focused()) {
                if (juce::ComponentPeer* peer = box.getPeer(); peer != nullptr && !peer->isFocused())
                    peer->grabFocus();
                box.grabKeyboardFocus();
            }
            pump(30);
            return focused();
        })) << "no keyboard focus";
        clickAt(box, box.getLocalBounds().getCentre());
    }

    // Clicks a box open and answers its list once the list takes clicks (it ignores a
    // release in its first quarter second, taken as the opening click's). A window with a
    // title bar that the X server reports moved or restacked closes every open list, and
    // such reports of the dialog's own opening may come late with no window manager here:
    // a list that closed by itself is opened again.
    juce::Component* openList(juce::ComboBox& box)
    {
        for (int attempt = 0; attempt < 5; ++attempt) {
            openListOf(box);
            juce::Component* menu = nullptr;
            if (!waitUntil([&] { return (menu = openMenu()) != nullptr; }))
                continue;
            juce::Component::SafePointer<juce::Component> safeMenu(menu);
            pump(350);
            if (safeMenu != nullptr)
                return menu;
            waitUntil([&] { return openMenu() == nullptr; });
        }
        ADD_FAILURE() << "the list of " << box.getName() << " never stayed open";
        return nullptr;
    }

    // Picks an item of a box the way a person does: the box clicked, the item in its list.
    void choose(juce::ComboBox& box, int itemId)
    {
        const int index = box.indexOfItemId(itemId);
        ASSERT_GE(index, 0) << "no item " << itemId << " in " << box.getName();
        for (int attempt = 0; attempt < 5 && box.getSelectedId() != itemId; ++attempt) {
            juce::Component* menu = openList(box);
            ASSERT_NE(menu, nullptr);
            juce::Component::SafePointer<juce::Component> safeMenu(menu);
            juce::Component* item = menu->getChildComponent(index);
            ASSERT_NE(item, nullptr);
            const juce::Point<int> centre = item->getLocalBounds().getCentre();
            Mouse::hover(*item, centre);
            pump(150);
            if (safeMenu == nullptr)
                continue; // closed by a late report, as above
            Mouse::down(*item, centre);
            Mouse::up(*item, centre);
            ASSERT_TRUE(waitUntil([&] { return openMenu() == nullptr; })) << "the list stayed open";
            waitUntil([&] { return box.getSelectedId() == itemId; }, 2000);
        }
        ASSERT_EQ(box.getSelectedId(), itemId);
        pump(20); // the box tells its listener asynchronously
    }

    void press(int button)
    {
        juce::TextButton* b = panel->getButton(button);
        ASSERT_NE(b, nullptr);
        clickAt(*b, b->getLocalBounds().getCentre());
    }

    QMLookAndFeel laf;
    velmora_ui_test::ScriptedResponder responder;
    std::unique_ptr<QMAppMediaDeviceManager> manager;
    Recorder recorder;
    juce::Component::SafePointer<juce::DialogWindow> dialog;
    QMOkCancelComponent* panel = nullptr;
    QMMediaSettingsComponent* body = nullptr;
    bool closed = false;
    bool kept = false;
    int jackOut = -1;
    int alsaDefault = -1;
    int outOnly = -1;
};

TEST_F(MediaSettings, TheDialogShowsTheManagersListsAndChoicesWhereTheTableSaysAndCancelCloses)
{
    open();
    EXPECT_EQ(dialog->getName(), "MediaSettings");
    EXPECT_TRUE(dialog->isCurrentlyModal());
    EXPECT_TRUE(dialog->isUsingNativeTitleBar());
    EXPECT_TRUE(dialog->isResizable());
    EXPECT_EQ(panel->getWidth(), 410);
    EXPECT_EQ(panel->getHeight(), 200);
    EXPECT_EQ(panel->getButton(0)->getButtonText(), "OK");
    EXPECT_EQ(panel->getButton(1)->getButtonText(), "Apply");
    EXPECT_EQ(panel->getButton(2)->getButtonText(), "Cancel");

    struct Row {
        const char* label;
        juce::Rectangle<int> labelBounds;
        juce::ComboBox* box;
        const char* boxName;
        juce::Rectangle<int> boxBounds;
    };
    const Row rows[] = {
        {"Audio Input Device", {5, 5, 135, 20}, &body->getInputDeviceBox(), "Audio Input Device", {155, 5, 250, 20}},
        {"Channel Count", {20, 30, 120, 20}, &body->getInputChannelBox(), "Channel Count", {155, 30, 250, 20}},
        {"Input Audio Frame Rate", {5, 55, 135, 20}, &body->getInputRateBox(), "Frame Rates", {155, 55, 250, 20}},
        {"Audio Output Device", {5, 80, 135, 20}, &body->getOutputDeviceBox(), "Audio Output Device", {155, 80, 250, 20}},
        {"Channel Count", {20, 105, 120, 20}, &body->getOutputChannelBox(), "Channel Count", {155, 105, 250, 20}},
        {"Output Audio Frame Rate", {5, 130, 135, 20}, &body->getOutputRateBox(), "Output Audio Frame Rate",
         {155, 130, 250, 20}},
    };
    for (size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(rows[i].label);
        EXPECT_EQ(body->getLabel(static_cast<int>(i)).getText(), rows[i].label);
        EXPECT_EQ(body->getLabel(static_cast<int>(i)).getBounds(), rows[i].labelBounds);
        EXPECT_EQ(rows[i].box->getName(), rows[i].boxName);
        EXPECT_EQ(rows[i].box->getBounds(), rows[i].boxBounds);
        EXPECT_TRUE(rows[i].box->isVisible());
    }

    // Device boxes: one item per listed device, named by it, with id index + 1.
    for (bool input : {true, false}) {
        SCOPED_TRACE(input ? "input" : "output");
        juce::ComboBox& box = input ? body->getInputDeviceBox() : body->getOutputDeviceBox();
        const auto& list = listOf(*manager, input);
        ASSERT_EQ(box.getNumItems(), list.count());
        int i = 0;
        for (const QMAudioDeviceDesc& desc : list) {
            EXPECT_EQ(box.getItemId(i), desc.deviceIndex + 1);
            EXPECT_EQ(box.getItemText(i), desc.name);
            ++i;
        }
        const int selected = input ? manager->getInputDeviceIndex() : manager->getOutputDeviceIndex();
        EXPECT_EQ(box.getSelectedId(), selected + 1);
        EXPECT_EQ(selected, alsaDefault) << "the null device is the default";
    }
    // The null device: every standard rate, and both channel choices.
    for (juce::ComboBox* rate : {&body->getInputRateBox(), &body->getOutputRateBox()}) {
        ASSERT_EQ(rate->getNumItems(), 13);
        EXPECT_EQ(rate->getItemText(0), "8000");
        EXPECT_EQ(rate->getItemId(0), 8000);
        EXPECT_EQ(rate->getItemText(12), "192000");
        EXPECT_EQ(rate->getSelectedId(), 44100);
    }
    for (juce::ComboBox* channels : {&body->getInputChannelBox(), &body->getOutputChannelBox()}) {
        ASSERT_EQ(channels->getNumItems(), 2);
        EXPECT_EQ(channels->getItemText(0), "1 (Mono)");
        EXPECT_EQ(channels->getItemId(0), 1);
        EXPECT_EQ(channels->getItemText(1), "2 (Stereo)");
        EXPECT_EQ(channels->getItemId(1), 2);
        EXPECT_EQ(channels->getSelectedId(), 2);
    }

    const juce::Image shot = snapshot(*dialog, "as opened");
    const auto at = [this](juce::Component& c, int x, int y) { return dialog->getLocalPoint(&c, juce::Point<int>(x, y)); };
    // Background below the rows, and inside a box right of its text.
    auto p = at(*body, 300, 162);
    EXPECT_TRUE(pixelNear(shot, p.x, p.y, kDialogBackground));
    p = at(body->getOutputRateBox(), 150, 10);
    EXPECT_TRUE(pixelNear(shot, p.x, p.y, kBoxBackground));
    // Dark text in the labels' and the boxes' left parts.
    for (juce::Component* c : {static_cast<juce::Component*>(&body->getLabel(0)),
                               static_cast<juce::Component*>(&body->getInputRateBox())}) {
        const auto area = dialog->getLocalArea(c, c->getLocalBounds().withWidth(60));
        int dark = 0;
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                dark += shot.getPixelAt(x, y).getBrightness() < 0.3f ? 1 : 0;
        EXPECT_GT(dark, 20) << c->getName();
    }

    const auto before = QMMediaSettingsComponent::captureSettings(*manager);
    press(QMMediaSettingsComponent::kResultCancel);
    ASSERT_TRUE(waitUntil([this] { return closed && dialog == nullptr; }));
    EXPECT_FALSE(kept);
    expectSameSettings(QMMediaSettingsComponent::captureSettings(*manager), before);
    EXPECT_EQ(recorder.formatCalls.load(), 0);
    EXPECT_TRUE(manager->isOutputStreamOpen());
    EXPECT_TRUE(responder.requests.empty());
}

TEST_F(MediaSettings, CancelAfterChoosingPutsEverySettingBackAndLeavesTheStreamsRunning)
{
    VELMORA_REQUIRE_JACK(jackOut);
    const auto before = QMMediaSettingsComponent::captureSettings(*manager);
    open();
    // The JACK device, then mono, and on the input side the 48 kHz rate.
    choose(body->getOutputDeviceBox(), jackOut + 1);
    EXPECT_EQ(body->getOutputRateBox().getNumItems(), 1);
    EXPECT_EQ(body->getOutputRateBox().getSelectedId(), 48000);
    EXPECT_EQ(body->getOutputChannelBox().getSelectedId(), 2);
    EXPECT_EQ(manager->getOutputFrameRate(), 48000.0) << "a choice goes into the settings at once";
    EXPECT_EQ(manager->getOutputDeviceIndex(), alsaDefault) << "the device itself waits for OK or Apply";
    choose(body->getOutputChannelBox(), 1);
    EXPECT_EQ(manager->getOutputChannelCount(), 1);
    EXPECT_EQ(descAt(*manager, false, jackOut)->channelCount, 1);
    choose(body->getInputRateBox(), 48000);
    EXPECT_EQ(manager->getInputFrameRate(), 48000.0);
    EXPECT_EQ(descAt(*manager, true, alsaDefault)->chosenRate, 48000);
    snapshot(*dialog, "jack mono chosen");

    const int outputCalls = recorder.outputCalls.load();
    press(QMMediaSettingsComponent::kResultCancel);
    ASSERT_TRUE(waitUntil([this] { return closed && dialog == nullptr; }));
    EXPECT_FALSE(kept);
    expectSameSettings(QMMediaSettingsComponent::captureSettings(*manager), before);
    EXPECT_EQ(recorder.formatCalls.load(), 0) << "nothing was reopened";
    EXPECT_TRUE(manager->isInputStreamOpen());
    EXPECT_TRUE(manager->isOutputStreamOpen());
    EXPECT_TRUE(waitFor([&] { return recorder.outputCalls.load() > outputCalls + 10; }));
    EXPECT_EQ(recorder.outputChannels.load(), 2);

    // A later reopen (the Reset command) opens what was there before the dialog.
    manager->reset();
    expectSameSettings(QMMediaSettingsComponent::captureSettings(*manager), before);
}

TEST_F(MediaSettings, ApplyReopensAndStaysThenEscapeReopensTheDevicesAsTheyWere)
{
    VELMORA_REQUIRE_JACK(jackOut);
    const auto before = QMMediaSettingsComponent::captureSettings(*manager);
    open();
    choose(body->getOutputDeviceBox(), jackOut + 1);
    choose(body->getOutputChannelBox(), 1);
    press(QMMediaSettingsComponent::kResultApply);
    ASSERT_TRUE(waitUntil([this] { return recorder.formatCalls.load() == 1; }));
    ASSERT_TRUE(waitUntil([this] { return dialog != nullptr && dialog->isCurrentlyModal(); }))
        << "Apply keeps the dialog";
    EXPECT_FALSE(closed);
    EXPECT_EQ(manager->getOutputDeviceIndex(), jackOut);
    EXPECT_EQ(manager->getOutputChannelCount(), 1);
    EXPECT_EQ(manager->getOutputFrameRate(), 48000.0);
    EXPECT_TRUE(manager->isOutputStreamOpen()) << manager->getStreamError(kOut);
    const int calls = recorder.outputCalls.load();
    ASSERT_TRUE(waitFor([&] { return recorder.outputCalls.load() > calls + 4; }));
    EXPECT_EQ(recorder.outputChannels.load(), 1) << "the JACK stream runs mono";
    EXPECT_EQ(body->getOutputDeviceBox().getSelectedId(), jackOut + 1) << "the same body, its choices kept";
    snapshot(*dialog, "after apply");

    Keys::press(*dialog, juce::KeyPress(juce::KeyPress::escapeKey));
    ASSERT_TRUE(waitUntil([this] { return closed && dialog == nullptr; }));
    EXPECT_FALSE(kept);
    EXPECT_EQ(recorder.formatCalls.load(), 2) << "reopened as before";
    expectSameSettings(QMMediaSettingsComponent::captureSettings(*manager), before);
    EXPECT_TRUE(manager->isOutputStreamOpen());
    EXPECT_TRUE(manager->isInputStreamOpen());
    const int later = recorder.outputCalls.load();
    ASSERT_TRUE(waitFor([&] { return recorder.outputCalls.load() > later + 4; }));
    EXPECT_EQ(recorder.outputChannels.load(), 2);
    EXPECT_TRUE(responder.requests.empty());
}

TEST_F(MediaSettings, OkTakesTheDevicesOverAndAReopenThatFailsIsReported)
{
    VELMORA_REQUIRE_JACK(jackOut);
    // The JACK server runs at 48 kHz only. Its entry is made to list 44.1 kHz as well, as
    // a device that changed since the scan would: the stream then refuses to open.
    QMAudioDeviceDesc* jack = descAt(*manager, false, jackOut);
    ASSERT_NE(jack, nullptr);
    jack->rates.clear();
    jack->rates.add(44100.0);
    jack->rates.add(48000.0);
    struct Row {
        const char* name;
        int rate;
        bool opens;
    };
    const Row rows[] = {{"a rate it has", 48000, true}, {"a rate it refuses", 44100, false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        responder.requests.clear();
        if (!row.opens)
            responder.thenButton(0);
        open();
        choose(body->getOutputDeviceBox(), jackOut + 1);
        if (body->getOutputRateBox().getSelectedId() != row.rate)
            choose(body->getOutputRateBox(), row.rate);
        const int formatCalls = recorder.formatCalls.load();
        press(QMMediaSettingsComponent::kResultOk);
        ASSERT_TRUE(waitUntil([this] { return closed && dialog == nullptr; }));
        EXPECT_TRUE(kept);
        EXPECT_EQ(recorder.formatCalls.load(), formatCalls + 1);
        EXPECT_EQ(manager->getOutputDeviceIndex(), jackOut);
        EXPECT_EQ(manager->getOutputFrameRate(), row.rate);
        EXPECT_EQ(manager->isOutputStreamOpen(), row.opens);
        if (row.opens) {
            EXPECT_TRUE(responder.requests.empty());
            continue;
        }
        ASSERT_EQ(responder.requests.size(), 1u);
        const QMDialogs::Request& report = responder.requests[0];
        EXPECT_EQ(report.kind, QMDialogs::Request::Kind::message);
        EXPECT_EQ(report.icon, QMDialogs::Icon::warning);
        EXPECT_TRUE(report.text.startsWith("Error:  ")) << report.text;
        EXPECT_TRUE(report.text.contains(jack->name)) << report.text;
        EXPECT_TRUE(report.text.contains("44100")) << report.text;
        EXPECT_TRUE(manager->isInputStreamOpen()) << "the other direction runs on";
    }
}

TEST_F(MediaSettings, NoRateOfMinusOneCanBeChosen)
{
    VELMORA_REQUIRE_JACK(jackOut);
    // The scan leaves -1 where a device's own rate is none of the standard ones; a device
    // that supports no standard rate at all has an empty list.
    QMAudioDeviceDesc* jack = descAt(*manager, false, jackOut);
    jack->chosenRate = -1;
    QMAudioDeviceDesc* rateless = descAt(*manager, false, outOnly);
    rateless->rates.clear();
    rateless->chosenRate = -1;

    open();
    juce::ComboBox& devices = body->getOutputDeviceBox();
    EXPECT_FALSE(devices.isItemEnabled(outOnly + 1)) << "a device without rates cannot be picked";
    EXPECT_TRUE(devices.isItemEnabled(jackOut + 1));
    // Its item in the list does nothing.
    const int index = devices.indexOfItemId(outOnly + 1);
    juce::Component* menu = openList(devices);
    ASSERT_NE(menu, nullptr);
    const juce::Image list = snapshot(*menu, "device list");
    // The item that cannot be picked is drawn greyed: its darkest pixel is far lighter
    // than the darkest of the JACK device's item.
    const auto darkest = [&](juce::Component* row) {
        const auto area = row->getBounds();
        float least = 1.0f;
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                least = std::min(least, list.getPixelAt(x, y).getBrightness());
        return least;
    };
    const float greyed = darkest(menu->getChildComponent(index));
    const float normal = darkest(menu->getChildComponent(devices.indexOfItemId(jackOut + 1)));
    EXPECT_LT(normal, 0.2f);
    EXPECT_GT(greyed, normal + 0.3f);
    juce::Component* item = menu->getChildComponent(index);
    Mouse::hover(*item, item->getLocalBounds().getCentre());
    pump(150);
    Mouse::down(*item, item->getLocalBounds().getCentre());
    Mouse::up(*item, item->getLocalBounds().getCentre());
    pump(100);
    // Escape, through the box's window: the open list takes the keys.
    if (openMenu() != nullptr)
        Keys::press(devices, juce::KeyPress(juce::KeyPress::escapeKey));
    ASSERT_TRUE(waitUntil([&] { return openMenu() == nullptr; }));
    EXPECT_EQ(devices.getSelectedId(), alsaDefault + 1);

    // The JACK device, whose rate was unknown, comes with the listed rate nearest 44.1 kHz.
    choose(devices, jackOut + 1);
    EXPECT_EQ(body->getOutputRateBox().getSelectedId(), 48000);
    EXPECT_EQ(jack->chosenRate, 48000);
    EXPECT_EQ(manager->getOutputFrameRate(), 48000.0);
    for (int i = 0; i < body->getOutputRateBox().getNumItems(); ++i)
        EXPECT_GT(body->getOutputRateBox().getItemId(i), 0);
    press(QMMediaSettingsComponent::kResultOk);
    ASSERT_TRUE(waitUntil([this] { return closed && dialog == nullptr; }));
    EXPECT_TRUE(manager->isOutputStreamOpen()) << manager->getStreamError(kOut);
    EXPECT_TRUE(responder.requests.empty());

    // The same device already chosen with its rate unknown: OK opens it at a listed rate.
    manager->closeDevices();
    jack->chosenRate = -1;
    manager->setOutputFrameRate(-1.0);
    open();
    EXPECT_EQ(body->getOutputRateBox().getSelectedId(), 0) << "nothing to show";
    press(QMMediaSettingsComponent::kResultOk);
    ASSERT_TRUE(waitUntil([this] { return closed && dialog == nullptr; }));
    EXPECT_EQ(manager->getOutputFrameRate(), 48000.0);
    EXPECT_EQ(jack->chosenRate, 48000);
    EXPECT_TRUE(manager->isOutputStreamOpen()) << manager->getStreamError(kOut);
}

TEST_F(MediaSettings, WithoutInputDevicesOnlyTheOutputControlsShow)
{
    manager->closeDevices();
    manager->getInputDevices().clear();
    manager->setInputDeviceIndex(-1);
    ASSERT_TRUE(manager->openDevices());
    open();
    EXPECT_FALSE(body->getInputDeviceBox().isVisible());
    EXPECT_FALSE(body->getInputChannelBox().isVisible());
    EXPECT_FALSE(body->getInputRateBox().isVisible());
    EXPECT_TRUE(body->getOutputDeviceBox().isVisible());
    EXPECT_TRUE(body->getOutputChannelBox().isVisible());
    EXPECT_TRUE(body->getOutputRateBox().isVisible());
    EXPECT_TRUE(body->getLabel(0).isVisible());

    const juce::Image shot = snapshot(*dialog, "no input");
    // Where the input boxes would be: background. Where the output boxes are: white.
    for (int y : {15, 40, 65}) {
        const auto p = dialog->getLocalPoint(body, juce::Point<int>(300, y));
        EXPECT_TRUE(pixelNear(shot, p.x, p.y, kDialogBackground)) << "y " << y;
    }
    for (int y : {90, 115, 140}) {
        const auto p = dialog->getLocalPoint(body, juce::Point<int>(300, y));
        EXPECT_TRUE(pixelNear(shot, p.x, p.y, kBoxBackground)) << "y " << y;
    }

    // OK leaves the input off and reopens the output alone.
    press(QMMediaSettingsComponent::kResultOk);
    ASSERT_TRUE(waitUntil([this] { return closed && dialog == nullptr; }));
    EXPECT_TRUE(kept);
    EXPECT_EQ(manager->getInputDeviceIndex(), -1);
    EXPECT_FALSE(manager->isInputStreamOpen());
    EXPECT_TRUE(manager->isOutputStreamOpen());
    EXPECT_TRUE(responder.requests.empty());
}

} // namespace
