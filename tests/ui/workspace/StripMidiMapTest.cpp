// A synth strip's MIDI maps with real files in the test's HOME: 200 random sets of bindings
// exported from one strip and imported into another come back exactly; maps of the wrong
// version, without a version, or not well-formed are refused before any binding is
// cleared; a failed export is reported; the default map in the settings; and a map
// exported from one strip drives the other strip's sliders from the same controller bytes.
#include <cerrno>
#include <cstring>

#include "StripRig.h"

#include <random>

#include "ui/workspace/QMRendererMidiMap.h"

namespace velmora_strip_test {
namespace {

using velmora_ui_test::pump;
using velmora_ui_test::waitUntil;

class StripMidiMapTest : public StripFixture {
protected:
    void SetUp() override
    {
        StripFixture::SetUp();
        folder = velmora_ui_test::testHome().getChildFile("maps").getNonexistentSibling();
        ASSERT_TRUE(folder.createDirectory());
    }

    // Opens the options menu; the answers (the menu item first, then what it asks) were
    // scripted before. Waits until every one was given and the strip is done with them.
    void openMenu(QMRendererDisplayComponent& s)
    {
        click(s.getMenuButton());
        ASSERT_TRUE(waitUntil([&] { return dialogs.unanswered() == 0 && !s.isModal(); }));
        pump(30);
    }

    void chooseItem(QMRendererDisplayComponent& s, int item)
    {
        dialogs.thenMenuItem(item);
        openMenu(s);
    }

    void exportTo(QMRendererDisplayComponent& s, const juce::File& file)
    {
        dialogs.thenMenuItem(QMRendererDisplayComponent::exportMapItem).thenFile(file);
        openMenu(s);
    }

    // alert: one more answer for an alert the import shows.
    void importFrom(QMRendererDisplayComponent& s, const juce::File& file, bool alert = false)
    {
        dialogs.thenMenuItem(QMRendererDisplayComponent::importMapItem).thenFile(file);
        if (alert)
            dialogs.thenButton(0);
        openMenu(s);
    }

    // A random set of bindings as the engine holds them: each control at most one
    // controller and one slot, keys anywhere.
    static QMRendererMidiMap randomMap(std::mt19937& random, int sliders)
    {
        QMRendererMidiMap map;
        map.sliders.resize(static_cast<size_t>(sliders));
        std::uniform_int_distribution<int> coin(0, 2);
        std::uniform_int_distribution<int> channel(0, 15);
        std::uniform_int_distribution<int> controller(0, 255);
        std::uniform_int_distribution<int> slot(0, 31);
        std::uniform_int_distribution<int> key(0, 127);
        const int zones = coin(random);
        for (int z = 0; z < zones; ++z) {
            const int c = channel(random);
            int low = key(random);
            int high = key(random);
            if (low > high)
                std::swap(low, high);
            for (int k = low; k <= high; ++k)
                map.setKey(c, k, true);
        }
        auto pick = [&](QMMidiControllerBinding& binding, int32_t& parameterSlot) {
            if (coin(random) != 0)
                binding = {channel(random), controller(random)};
            if (coin(random) == 0)
                parameterSlot = slot(random);
        };
        pick(map.volumeController, map.volumeParameterSlot);
        pick(map.activationController, map.activationParameterSlot);
        for (auto& slider : map.sliders)
            pick(slider.controller, slider.parameterSlot);
        return map;
    }

    juce::File folder;
};

TEST_F(StripMidiMapTest, TwoHundredRandomSetsOfBindingsComeBackExactly)
{
    showStrips(2);
    QMRendererDisplayComponent& from = strip(0);
    QMRendererDisplayComponent& to = strip(1);
    std::mt19937 random(20261212);
    const juce::File file = folder.getChildFile("round.qm_midimap");
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE(round);
        const QMRendererMidiMap map = randomMap(random, from.getParameterSliderCount());
        from.clearPartBindings();
        from.applyMidiMap(map);
        ASSERT_EQ(from.collectMidiMap(), map) << "the engine holds the bindings as set";
        ASSERT_TRUE(QMRendererMidiMapFile::writeFile(file, from.collectMidiMap()));
        QMRendererMidiMap read;
        std::string message;
        ASSERT_EQ(QMRendererMidiMapFile::readFile(file, to.getParameterSliderCount(), read, message),
                  QMRendererMidiMapFile::Status::ok)
            << message;
        to.clearPartBindings();
        to.applyMidiMap(read);
        ASSERT_EQ(to.collectMidiMap(), map);
    }
    // The last one once more through the menu's export and import.
    from.clearPartBindings();
    const QMRendererMidiMap map = randomMap(random, from.getParameterSliderCount());
    from.applyMidiMap(map);
    exportTo(from, folder.getChildFile("menu"));
    const juce::File written = folder.getChildFile("menu.qm_midimap");
    ASSERT_TRUE(written.existsAsFile());
    importFrom(to, written);
    EXPECT_EQ(to.collectMidiMap(), map);
}

TEST_F(StripMidiMapTest, RefusedMapsLeaveTheBindingsAsTheyWere)
{
    showStrips(1);
    QMRendererDisplayComponent& s = strip(0);
    ASSERT_EQ(rig.engine.mapPartToMidiChannel(4, parts[0]), kStatusDone);
    ASSERT_EQ(rig.engine.mapPartKeysToMidiChannel(4, parts[0]), kStatusDone);
    const QMRendererMidiMap before = s.collectMidiMap();
    ASSERT_FALSE(before.isEmpty());
    struct Case {
        const char* name;
        const char* text;
        const char* title;
    };
    const Case cases[] = {
        {"0.9.1",
         "<renderer_display_midi_map><midi_map_version_info target_component=\"QMRendererDisplay\" "
         "major_version=\"0\" minor_version=\"9\" maint_version=\"1\"></midi_map_version_info>"
         "<key_map midi_channel=\"0\" midi_key=\"5\"></key_map></renderer_display_midi_map>",
         "Midi Map Load Failed"},
        {"no version", "<renderer_display_midi_map><key_map midi_channel=\"0\" midi_key=\"5\"></key_map>"
                       "</renderer_display_midi_map>",
         "Midi Map Load Failed"},
        {"another component",
         "<renderer_display_midi_map><midi_map_version_info target_component=\"QMPresetBar\" "
         "major_version=\"1\" minor_version=\"4\" maint_version=\"0\"></midi_map_version_info>"
         "</renderer_display_midi_map>",
         "Midi Map Load Failed"},
        {"malformed", "<renderer_display_midi_map><midi_map_version_info target_component=\"QMRendererDisplay\" "
                      "major_version=\"1\" minor_version=\"4\" maint_version=\"0\"><key_map midi_channel=\"0\"",
         "Midi Map Load Failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const juce::File file = folder.getChildFile(juce::String(c.name).replaceCharacter(' ', '_') + ".qm_midimap");
        ASSERT_TRUE(file.replaceWithText(c.text));
        importFrom(s, file, true);
        EXPECT_EQ(dialogs.requests.back().title, c.title);
        EXPECT_EQ(s.collectMidiMap(), before);
    }
    EXPECT_EQ(dialogs.requests[2].text, "Incompatible or inappropriate version"); // menu, chooser, alert
    EXPECT_TRUE(dialogs.requests.back().text.startsWith("Error:  ")) << dialogs.requests.back().text;
    // A file without a map changes nothing and shows nothing.
    const juce::File other = folder.getChildFile("other.qm_midimap");
    ASSERT_TRUE(other.replaceWithText("<something_else></something_else>"));
    const size_t asked = dialogs.requests.size();
    importFrom(s, other);
    EXPECT_EQ(dialogs.requests.size(), asked + 2); // the menu and the chooser only
    EXPECT_EQ(s.collectMidiMap(), before);
}

TEST_F(StripMidiMapTest, AFailedExportIsReported)
{
    showStrips(1);
    QMRendererDisplayComponent& s = strip(0);
    const juce::File blocker = folder.getChildFile("blocker");
    ASSERT_TRUE(blocker.replaceWithText("a file, not a folder"));
    dialogs.thenMenuItem(QMRendererDisplayComponent::exportMapItem).thenFile(blocker.getChildFile("map")).thenButton(0);
    openMenu(s);
    EXPECT_EQ(dialogs.requests.back().title, "Midi Map Export Failed");
    // The design's words, then the file and the system's reason.
    const juce::String told = dialogs.requests.back().text;
    EXPECT_TRUE(told.startsWith("Error:  The MIDI map file could not be written.")) << told;
    EXPECT_TRUE(told.contains(blocker.getChildFile("map.qm_midimap").getFullPathName())) << told;
    EXPECT_TRUE(told.contains(std::strerror(ENOTDIR))) << told;
}

TEST_F(StripMidiMapTest, TheDefaultMapInTheSettings)
{
    showStrips(2);
    // Nothing stored: "Set from default" does nothing.
    settings.setStringValue("qm_rndr_default_midi_map", "");
    chooseItem(strip(1), QMRendererDisplayComponent::setDefaultMapItem);
    EXPECT_TRUE(strip(1).collectMidiMap().isEmpty());
    // A part without bindings still stores the version element.
    chooseItem(strip(1), QMRendererDisplayComponent::saveDefaultMapItem);
    EXPECT_TRUE(settings.getStringValue("qm_rndr_default_midi_map").startsWith("<midi_map_version_info"));
    // Strip 0's bindings to the default, and from there onto strip 1.
    ASSERT_EQ(rig.engine.mapPartToMidiChannel(6, parts[0]), kStatusDone);
    ASSERT_EQ(rig.engine.mapMidiKeyRangeToPart(6, 30, 40, parts[0]), kStatusDone);
    chooseItem(strip(0), QMRendererDisplayComponent::saveDefaultMapItem);
    chooseItem(strip(1), QMRendererDisplayComponent::setDefaultMapItem);
    EXPECT_EQ(strip(1).collectMidiMap(), strip(0).collectMidiMap());
    EXPECT_EQ(strip(1).collectMidiMap().keyCount(), 11);
}

TEST_F(StripMidiMapTest, AnImportedMapDrivesTheSameSlidersFromTheSameBytes)
{
    showStrips(2);
    // Strip 0 learns controller 30 on channel 9 for parameter 2 by hand, the volume gets 31.
    ASSERT_EQ(rig.engine.midiMapAddCCToControlValue(strip(0).getSliderControlId(2), 0, 9, 30), kStatusDone);
    ASSERT_EQ(rig.engine.midiMapAddCCToControlValue(strip(0).getVolumeControlId(), 0, 9, 31), kStatusDone);
    const juce::File file = folder.getChildFile("shared.qm_midimap");
    exportTo(strip(0), file);
    importFrom(strip(1), file);
    // The same bytes now move the same sliders of both strips.
    rig.midi({0xB9, 30, 127});
    rig.midi({0xB9, 31, 64});
    for (int n = 0; n < 2; ++n) {
        EXPECT_TRUE(waitForSlider(*strip(n).getParameterSlider(2), 1.0)) << n;
        EXPECT_TRUE(waitForSlider(strip(n).getVolumeSlider(), 64.0 / 127.0)) << n;
        EXPECT_EQ(strip(n).getParameterSlider(3)->getValue(), 0.0) << n;
    }
    // "Clear all mapped" on strip 1 leaves strip 0's bindings.
    chooseItem(strip(1), QMRendererDisplayComponent::clearMapItem);
    EXPECT_TRUE(strip(1).collectMidiMap().isEmpty());
    rig.midi({0xB9, 30, 0});
    EXPECT_TRUE(waitForSlider(*strip(0).getParameterSlider(2), 0.0));
    pump(150);
    EXPECT_EQ(strip(1).getParameterSlider(2)->getValue(), 1.0);
}

// The menu button, held while something updates its state (here its enablement; a click's
// delayed release or a focus change do the same), stays pressed and opens the menu when let
// go: the button asks where the pointer really is, and the mouse helpers keep the real
// pointer on a held press.
TEST_F(StripMidiMapTest, AHeldMenuButtonSurvivesAStateUpdate)
{
    showStrips(1);
    juce::Button& button = strip(0).getMenuButton();
    const juce::Point<int> at = button.getLocalBounds().getCentre();
    dialogs.thenMenuItem(0);
    velmora_ui_test::Mouse::move(button, at);
    velmora_ui_test::Mouse::down(button, at);
    ASSERT_TRUE(button.isDown());
    button.setEnabled(false);
    button.setEnabled(true);
    EXPECT_TRUE(button.isDown());
    velmora_ui_test::Mouse::up(button, at);
    ASSERT_TRUE(waitUntil([&] { return dialogs.unanswered() == 0 && !strip(0).isModal(); }));
    EXPECT_EQ(dialogs.requests.size(), 1u);
    EXPECT_EQ(juce::Desktop::getMousePosition(), kPointerParking) << "the pointer is back where it was";
}

} // namespace
} // namespace velmora_strip_test
