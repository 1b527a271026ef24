// The synth strip bound to a real engine with three parts: one slider per parameter,
// paired with the part's controls; controller bytes fed to the engine move the right
// slider of the right strip; a controller learned by clicking a slider drives it; a key
// zone learned on one strip plays only its part; a parameter without a control keeps the
// sliders after it in their places; MIDI bypass; the parameter menu and its dialog.
#include "StripRig.h"

#include "synth/patch/QMPatchAccessorProxy.h"
#include "ui/toolkit/QMGenericPropertiesComponent.h"

namespace velmora_strip_test {
namespace {

using velmora_ui_test::Mouse;
using velmora_ui_test::pump;
using velmora_ui_test::waitUntil;

class StripBindingTest : public StripFixture {};

// The label of patch parameter index of the part, read through an accessor.
juce::String parameterName(QMRenderEngine& engine, int64_t part, int index)
{
    uint64_t proxy = 0;
    QMPatchAccessorProxy* accessor = nullptr;
    if (engine.getPartPatchProxyId(part, 0, &proxy) != kStatusDone
        || engine.acquireAccessorProxy(proxy, &accessor) != kStatusDone)
        return "<no accessor>";
    const char* text = nullptr;
    int32_t length = 0;
    accessor->getParameterName(index, &text, &length);
    juce::String name = text != nullptr && length > 0 ? juce::String::fromUTF8(text, length) : juce::String();
    engine.releaseAccessorProxy(proxy);
    return name;
}

TEST_F(StripBindingTest, EveryParameterHasItsSliderPairedWithItsControl)
{
    showStrips(3);
    int32_t count = 0;
    ASSERT_EQ(rig.engine.getPartParameterCount(parts[1], &count), kStatusDone);
    ASSERT_GT(count, 3);
    QMRendererDisplayComponent& s = strip(1);
    ASSERT_EQ(s.getParameterSliderCount(), count);
    for (int i = 0; i < count; ++i) {
        SCOPED_TRACE(i);
        QMSlider* slider = s.getParameterSlider(i);
        ASSERT_NE(slider, nullptr);
        EXPECT_EQ(s.getSliderControlId(i), rig.parameterControl(parts[1], i));
        EXPECT_EQ(slider->getX(), 284 + 16 * i);
        EXPECT_EQ(slider->getOverlayText(), juce::String(i));
        // Only the parameters the patch uses can be moved.
        EXPECT_EQ(slider->isEnabled(), i == kUsedParameterA || i == kUsedParameterB);
    }
    uint16_t volume = 0;
    rig.engine.getPartVolumeControl(parts[1], &volume);
    EXPECT_EQ(s.getVolumeControlId(), volume);
    EXPECT_TRUE(s.getSaveButton().isEnabled());
    EXPECT_TRUE(s.getUnloadButton().isEnabled());
    // The strips' controls are all different: each part has its own.
    EXPECT_NE(strip(0).getSliderControlId(2), strip(1).getSliderControlId(2));
    EXPECT_NE(strip(2).getVolumeControlId(), strip(1).getVolumeControlId());

    // Moving a slider writes its control.
    s.getParameterSlider(2)->setValue(0.75, juce::sendNotificationSync);
    rig.render();
    EXPECT_NEAR(rig.value(s.getSliderControlId(2)), 0.75, 1e-6);
    s.getVolumeSlider().setValue(0.2, juce::sendNotificationSync);
    rig.render();
    EXPECT_NEAR(rig.value(volume), 0.2, 1e-6);
}

TEST_F(StripBindingTest, ControllerBytesMoveTheRightSliderOfTheRightStrip)
{
    showStrips(3);
    // Channel n drives part n: controller 7 its volume, 10 + i its parameter i.
    for (int n = 0; n < 3; ++n)
        ASSERT_EQ(rig.engine.mapPartToMidiChannel(n, parts[static_cast<size_t>(n)]), kStatusDone);
    std::vector<std::vector<double>> before;
    for (int n = 0; n < 3; ++n) {
        before.emplace_back();
        for (int i = 0; i < strip(n).getParameterSliderCount(); ++i)
            before.back().push_back(strip(n).getParameterSlider(i)->getValue());
    }

    // Running status: two controller messages on channel 1 (parameter 3, then the volume).
    rig.midi({0xB1, 13, 100});
    rig.midi({0xB1, 7, 64});
    ASSERT_TRUE(waitForSlider(*strip(1).getParameterSlider(3), 100.0 / 127.0));
    ASSERT_TRUE(waitForSlider(strip(1).getVolumeSlider(), 64.0 / 127.0))
        << strip(1).getVolumeSlider().getValue() << " engine " << rig.value(strip(1).getVolumeControlId());
    pump(60);
    for (int n = 0; n < 3; ++n)
        for (int i = 0; i < strip(n).getParameterSliderCount(); ++i) {
            if (n == 1 && i == 3)
                continue;
            EXPECT_EQ(strip(n).getParameterSlider(i)->getValue(), before[static_cast<size_t>(n)][static_cast<size_t>(i)])
                << "strip " << n << " slider " << i;
        }
    // Channel 2, parameter 0: strip 2 only.
    rig.midi({0xB2, 10, 127});
    ASSERT_TRUE(waitForSlider(*strip(2).getParameterSlider(0), 1.0));
    EXPECT_EQ(strip(0).getParameterSlider(0)->getValue(), before[0][0]);
    velmora_ui_test::snapshot(column, "three strips after controllers");
}

TEST_F(StripBindingTest, ALearnedControllerDrivesItsSlider)
{
    showStrips(3);
    QMRendererDisplayComponent& s = strip(2);
    for (int n = 0; n < 3; ++n)
        strip(n).setMappingMode(QMMidiMappingComponent::kModeController);
    QMSlider& target = *s.getParameterSlider(kUsedParameterB);
    Mouse::click(target, target.getLocalBounds().getCentre());
    pump(600); // the blink shows the group number
    velmora_ui_test::snapshot(s, "learning");
    const Bytes block{0xB5, 21, 40};
    const int handled = s.getHandledBlockCount();
    for (int n = 0; n < 3; ++n)
        strip(n).performMappingFromMidiData(block.data(), static_cast<int>(block.size()));
    ASSERT_TRUE(waitUntil([&] { return s.getHandledBlockCount() > handled; }));
    for (int n = 0; n < 3; ++n)
        strip(n).setMappingMode(QMMidiMappingComponent::kModeNone);

    const int index = 2 + kUsedParameterB; // receivers: activation, volume, then the sliders
    EXPECT_EQ(s.getReceiver(index).learnedChannel, 5);
    EXPECT_EQ(s.getReceiver(index).learnedController, 21);
    rig.midi({0xB5, 21, 127});
    ASSERT_TRUE(waitForSlider(target, 1.0));
    rig.midi({0xB5, 21, 0});
    const bool back = waitForSlider(target, 0.0);
    ASSERT_TRUE(back) << target.getValue() << " engine " << rig.value(s.getSliderControlId(kUsedParameterB));
    // No other strip learned anything.
    EXPECT_EQ(strip(0).getParameterSlider(kUsedParameterB)->getValue(), 0.0);
    EXPECT_NEAR(rig.value(strip(1).getSliderControlId(kUsedParameterB)), 0.0, 1e-9);
    velmora_ui_test::snapshot(s, "learned marker");
}

TEST_F(StripBindingTest, ALearnedKeyZonePlaysOnlyItsPart)
{
    showStrips(3);
    for (int n = 0; n < 3; ++n)
        strip(n).setMappingMode(QMMidiMappingComponent::kModeKeys);
    Mouse::click(strip(1), {60, 50});
    pump(600);
    const int keyReceiver = strip(1).getReceiverCount() - 1;
    ASSERT_EQ(strip(1).getReceiver(keyReceiver).kind, QMMidiMappingComponent::kKeyReceiver);
    ASSERT_EQ(strip(1).getReceiver(keyReceiver).selected, 1);
    velmora_ui_test::snapshot(strip(1), "key learning");
    // Keys 60 and 64 held together on channel 3.
    const Bytes block{0x93, 60, 100, 0x93, 64, 100};
    const int handled = strip(1).getHandledBlockCount();
    for (int n = 0; n < 3; ++n)
        strip(n).performMappingFromMidiData(block.data(), static_cast<int>(block.size()));
    ASSERT_TRUE(waitUntil([&] { return strip(1).getHandledBlockCount() > handled; }));
    for (int n = 0; n < 3; ++n)
        strip(n).setMappingMode(QMMidiMappingComponent::kModeNone);

    // Every part plays its continuous voice at rest; a note retunes the voice of each part
    // that listens to it.
    for (int n = 0; n < 3; ++n) {
        ASSERT_EQ(rig.engine.playPart(parts[static_cast<size_t>(n)]), kStatusQueued);
        ASSERT_EQ(rig.voiceKey(parts[static_cast<size_t>(n)]), 0);
    }
    // The PLAY button follows the part's voices.
    EXPECT_TRUE(waitUntil([&] { return strip(1).getPlayButton().getToggleState(); }));
    rig.midi({0x93, 62, 100});
    EXPECT_EQ(rig.voiceKey(parts[1]), 63);
    EXPECT_EQ(rig.voiceKey(parts[0]), 0);
    EXPECT_EQ(rig.voiceKey(parts[2]), 0);
    // A key outside the zone, and the zone on another channel, reach no part.
    rig.midi({0x93, 70, 100, 0x94, 61, 100});
    EXPECT_EQ(rig.voiceKey(parts[1]), 63);
    EXPECT_EQ(rig.voiceKey(parts[0]), 0);
    EXPECT_EQ(rig.voiceKey(parts[2]), 0);
    rig.midi({0x93, 64, 100});
    EXPECT_EQ(rig.voiceKey(parts[1]), 65);
}

// PLAY shows whether the part plays, and a click on it stops a playing part and plays a
// stopped one. A stop fades the part out over its release: heard, but stopped, so a click
// during the fade plays the part again instead of stopping it once more.
TEST_F(StripBindingTest, PlayDuringTheFadeOfAStopPlaysThePartAgain)
{
    showStrips(1);
    juce::Button& play = strip(0).getPlayButton();
    const auto shown = [&](bool playing) {
        return waitUntil([&] { return play.getToggleState() == playing; });
    };
    ASSERT_EQ(rig.engine.playPart(parts[0]), kStatusQueued);
    rig.render();
    ASSERT_EQ(rig.voices(parts[0]), 1);
    EXPECT_TRUE(shown(true));

    click(play);
    rig.render();
    rig.render();
    ASSERT_EQ(rig.voices(parts[0]), 1) << "the stop fades the voice out over its release";
    EXPECT_TRUE(shown(false));
    velmora_ui_test::snapshot(strip(0), "stopped, fading out");
    click(play);
    for (int i = 0; i < 20; ++i)
        rig.render();
    EXPECT_EQ(rig.voices(parts[0]), 1) << "a click during the fade did not play the part again";
    EXPECT_TRUE(shown(true));

    // Stopped for good: the voice goes once faded out.
    click(play);
    for (int i = 0; i < 20; ++i)
        rig.render();
    EXPECT_EQ(rig.voices(parts[0]), 0);
    EXPECT_TRUE(shown(false));
}

TEST_F(StripBindingTest, AParameterWithoutControlKeepsTheOthersInPlace)
{
    const int64_t part = rig.addPart();
    // Parameter 1 loses its control, as a part whose control table ran out would have it.
    {
        QMLocker* lock = rig.engine.getRenderLock();
        QMRendererManager* manager = rig.engine.getRendererManager();
        lock->lock();
        QMPatchRenderer* renderer = manager->getPartAt(manager->indexOfPart(part));
        lock->unlock();
        ASSERT_NE(renderer, nullptr);
        renderer->setParameterControl(1, 0);
    }
    ASSERT_EQ(rig.parameterControl(part, 1), 0);
    parts.push_back(part);
    auto made = std::make_unique<QMRendererDisplayComponent>(&settings, true, QMSmartPtr<QMBankFileManager>());
    made->attachToPart(&rig.engine, part);
    column.add(std::move(made));
    window = std::make_unique<velmora_ui_test::TestWindow>(column, 550, 100);
    QMRendererDisplayComponent& s = strip(0);

    int32_t count = 0;
    rig.engine.getPartParameterCount(part, &count);
    ASSERT_EQ(s.getParameterSliderCount(), count);
    EXPECT_EQ(s.getSliderControlId(1), 0);
    EXPECT_FALSE(s.getParameterSlider(1)->isEnabled());
    for (int i = 2; i < count; ++i)
        EXPECT_EQ(s.getSliderControlId(i), rig.parameterControl(part, i)) << i;
    EXPECT_EQ(s.getParameterSlider(2)->getX(), 284 + 32);
    // The slider of parameter 2 still follows parameter 2.
    ASSERT_EQ(rig.engine.mapPartToMidiChannel(0, part), kStatusDone);
    rig.midi({0xB0, 12, 127});
    ASSERT_TRUE(waitForSlider(*s.getParameterSlider(2), 1.0));
    EXPECT_EQ(s.getParameterSlider(1)->getValue(), 0.0);
    // Moving the unbound slider writes nothing anywhere.
    s.getParameterSlider(1)->setValue(0.5, juce::sendNotificationSync);
    rig.render();
    EXPECT_NEAR(rig.value(rig.parameterControl(part, 3)), 0.0, 1e-9);
}

TEST_F(StripBindingTest, BypassSwitchesExactlyTheMappingsOfControlsInUse)
{
    showStrips(1);
    QMRendererDisplayComponent& s = strip(0);
    ASSERT_EQ(rig.engine.mapPartToMidiChannel(0, parts[0]), kStatusDone);
    click(s.getMidiBypassButton());
    EXPECT_TRUE(s.isMidiBypassed());
    EXPECT_EQ(s.getMidiBypassButton().getButtonText(), "MIDI ENABLE");
    rig.midi({0xB0, 12, 127});
    for (int i = 0; i < 5; ++i)
        rig.render();
    EXPECT_NEAR(rig.value(s.getSliderControlId(2)), 0.0, 1e-9);
    // The volume is no parameter: bypass leaves its controller alone.
    rig.midi({0xB0, 7, 127});
    ASSERT_TRUE(waitForSlider(s.getVolumeSlider(), 1.0));
    velmora_ui_test::snapshot(s, "bypassed");

    click(s.getMidiBypassButton());
    EXPECT_FALSE(s.isMidiBypassed());
    EXPECT_EQ(s.getMidiBypassButton().getButtonText(), "MIDI BYPASS");
    rig.midi({0xB0, 12, 127});
    ASSERT_TRUE(waitForSlider(*s.getParameterSlider(2), 1.0));
}

// The "Set Patch Parameter Info" window, once it is up.
juce::DialogWindow* findParameterDialog()
{
    for (int i = 0; i < juce::Desktop::getInstance().getNumComponents(); ++i)
        if (auto* dialog = dynamic_cast<juce::DialogWindow*>(juce::Desktop::getInstance().getComponent(i)))
            if (dialog->getName() == "Set Patch Parameter Info" && dialog->isVisible())
                return dialog;
    return nullptr;
}

TEST_F(StripBindingTest, ParameterInfoDialogAppliesOnlyOnApplyAndCutsTheLabel)
{
    showStrips(1);
    QMRendererDisplayComponent& s = strip(0);
    QMSlider& slider = *s.getParameterSlider(kUsedParameterB);

    // Cancel changes nothing.
    dialogs.thenMenuItem(QMRendererDisplayComponent::setParameterInfoItem);
    Mouse::rightClick(slider, slider.getLocalBounds().getCentre());
    ASSERT_EQ(dialogs.requests.size(), 1u);
    int items = 0;
    for (juce::PopupMenu::MenuItemIterator it(dialogs.requests[0].menu); it.next();)
        items += it.getItem().isEnabled ? 1 : 0;
    EXPECT_EQ(items, 3);
    ASSERT_TRUE(waitUntil([] { return findParameterDialog() != nullptr; }));
    EXPECT_TRUE(s.isModal());
    findParameterDialog()->exitModalState(0);
    ASSERT_TRUE(waitUntil([] { return findParameterDialog() == nullptr; }));
    EXPECT_FALSE(s.isModal());
    EXPECT_TRUE(s.isSavedFlagSet());
    const juce::String before = parameterName(rig.engine, parts[0], kUsedParameterB);

    // Apply with a 30-character label.
    dialogs.thenMenuItem(QMRendererDisplayComponent::setParameterInfoItem);
    Mouse::rightClick(slider, slider.getLocalBounds().getCentre());
    ASSERT_TRUE(waitUntil([] { return findParameterDialog() != nullptr; }));
    juce::DialogWindow* dialog = findParameterDialog();
    auto* sheet = dynamic_cast<QMGenericPropertiesComponent*>(
        dialog->getContentComponent()->getChildComponent(0) != nullptr ? dialog->getContentComponent()->getChildComponent(0)
                                                                        : nullptr);
    juce::TextEditor* label = nullptr;
    juce::TextEditor* description = nullptr;
    std::function<void(juce::Component&)> find = [&](juce::Component& c) {
        if (auto* editor = dynamic_cast<juce::TextEditor*>(&c)) {
            (label == nullptr ? label : description) = editor;
        }
        for (auto* child : c.getChildren())
            find(*child);
    };
    find(*dialog);
    ASSERT_NE(label, nullptr);
    ASSERT_NE(description, nullptr);
    (void)sheet;
    label->setText("abcdefghijklmnopqrstuvwxyz0123", true);
    description->setText("what the sum's third input does", true);
    velmora_ui_test::snapshot(*dialog, "parameter info");
    juce::TextButton* apply = nullptr;
    std::function<void(juce::Component&)> findApply = [&](juce::Component& c) {
        if (auto* button = dynamic_cast<juce::TextButton*>(&c))
            if (button->getButtonText() == "Apply")
                apply = button;
        for (auto* child : c.getChildren())
            findApply(*child);
    };
    findApply(*dialog);
    ASSERT_NE(apply, nullptr);
    Mouse::click(*apply, apply->getLocalBounds().getCentre());
    ASSERT_TRUE(waitUntil([&] { return parameterName(rig.engine, parts[0], kUsedParameterB) != before; }));
    EXPECT_EQ(parameterName(rig.engine, parts[0], kUsedParameterB), "abcdefghijklmnopqr");
    EXPECT_FALSE(s.isSavedFlagSet());
    EXPECT_FALSE(s.isPatchSaved());
    // The slider's tooltip follows once the part reports its new patch.
    EXPECT_TRUE(waitUntil([&] { return slider.getTooltip().startsWith("abcdefghijklmnopqr: \n"); }));
}

TEST_F(StripBindingTest, LockedPatchOffersTheParameterMenuDisabled)
{
    showStrips(1);
    QMRendererDisplayComponent& s = strip(0);
    s.getPatchEditor().getMetadata()->setLocked(true);
    ASSERT_TRUE(s.getPatchEditor().isContentLocked());
    dialogs.thenMenuItem(0);
    QMSlider& slider = *s.getParameterSlider(0);
    Mouse::rightClick(slider, slider.getLocalBounds().getCentre());
    ASSERT_EQ(dialogs.requests.size(), 1u);
    int items = 0;
    for (juce::PopupMenu::MenuItemIterator it(dialogs.requests[0].menu); it.next();) {
        ++items;
        EXPECT_FALSE(it.getItem().isEnabled) << it.getItem().text;
    }
    EXPECT_EQ(items, 3);
}

// PLAY shows whether the strip's part plays when the strip is attached, not only once the
// part's voices change: a part a preset brought back playing started its voice before any
// strip listened, and a PLAY shown off there stopped the part at the press meant to start it.
TEST_F(StripBindingTest, PlayShowsWhetherThePartPlaysFromTheAttachOn)
{
    const int64_t playing = rig.addPart();
    const int64_t stopped = rig.addPart();
    ASSERT_EQ(rig.engine.playPart(playing), kStatusQueued);
    ASSERT_EQ(rig.voiceKey(playing), 0);
    pump(200); // the part's notice of its new voice has gone, to no listener
    for (const int64_t part : {playing, stopped}) {
        parts.push_back(part);
        auto made = std::make_unique<QMRendererDisplayComponent>(&settings, true, banks);
        made->attachToPart(&rig.engine, part);
        column.add(std::move(made));
    }
    window = std::make_unique<velmora_ui_test::TestWindow>(column, QMRendererDisplayComponent::kWidth,
                                                           QMRendererDisplayComponent::kHeight * 2);
    pump(50);
    velmora_ui_test::snapshot(column, "playing part above a stopped one");
    EXPECT_TRUE(strip(0).getPlayButton().getToggleState());
    EXPECT_FALSE(strip(1).getPlayButton().getToggleState());
    // Moved to the other part and back, the strip shows each part's own state.
    strip(0).attachToPart(&rig.engine, stopped);
    EXPECT_FALSE(strip(0).getPlayButton().getToggleState());
    strip(0).attachToPart(&rig.engine, playing);
    EXPECT_TRUE(strip(0).getPlayButton().getToggleState());
    // The press stops the part, and PLAY shows it stopped.
    click(strip(0).getPlayButton());
    EXPECT_TRUE(waitUntil([&] {
        rig.render();
        return rig.voices(playing) == 0 && !strip(0).getPlayButton().getToggleState();
    }));
}

TEST_F(StripBindingTest, DetachingRemovesEveryListenerAndKeepsTheSliders)
{
    showStrips(2);
    QMRendererDisplayComponent& s = strip(0);
    const int sliders = s.getParameterSliderCount();
    const uint16_t id = s.getSliderControlId(2);
    s.setDisplayMode(QMRendererDisplayComponent::scrollWaveform);
    s.attachToPart(nullptr, 0);
    EXPECT_EQ(s.getEngine(), nullptr);
    EXPECT_EQ(s.getPartId(), 0);
    EXPECT_EQ(s.getParameterSliderCount(), sliders);
    EXPECT_EQ(s.getWaveformDisplay(), nullptr);
    EXPECT_FALSE(s.hasParameterMenu());
    EXPECT_EQ(s.getLinkContext(), nullptr);
    // A later change of the part's control reaches no strip.
    const double shown = s.getParameterSlider(2)->getValue();
    rig.engine.setControlValue(id, 0.9);
    for (int i = 0; i < 5; ++i)
        rig.render();
    pump(80);
    EXPECT_EQ(s.getParameterSlider(2)->getValue(), shown);
    // The other strip goes on following its part.
    rig.engine.setControlValue(strip(1).getSliderControlId(2), 0.9);
    EXPECT_TRUE(waitForSlider(*strip(1).getParameterSlider(2), 0.9));
}

TEST_F(StripBindingTest, AQuietStripPollsSeldomAndAChangeMakesItFollowClosely)
{
    showStrips(2);
    QMRendererDisplayComponent& s = strip(1);
    // Nothing plays and nothing changes: after a second of quiet the strip polls slowly.
    ASSERT_TRUE(waitUntil([&] { return s.getNoticePeriodMs() == QMRendererDisplayComponent::kIdleTimerPeriodMs; },
                          30000));
    // A control moved by the engine reaches the slider, and the strip polls closely again.
    const uint16_t id = s.getSliderControlId(2);
    const double target = s.getParameterSlider(2)->getValue() < 0.5 ? 0.9 : 0.1;
    rig.engine.setControlValue(id, target);
    rig.render();
    EXPECT_TRUE(waitForSlider(*s.getParameterSlider(2), target));
    EXPECT_TRUE(waitUntil([&] { return s.getNoticePeriodMs() == QMRendererDisplayComponent::kTimerPeriodMs; }));
    // Quiet again, it slows down again.
    EXPECT_TRUE(waitUntil([&] { return s.getNoticePeriodMs() == QMRendererDisplayComponent::kIdleTimerPeriodMs; },
                          30000));
}

} // namespace
} // namespace velmora_strip_test
