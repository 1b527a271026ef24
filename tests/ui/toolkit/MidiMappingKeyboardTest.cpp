// The computer keyboard of the MIDI-learn base, played into a real engine: every letter key
// plays its note on the part (read back as the key of the part's continuous voice), every
// note that was started ends, when its key is let go, when the focus leaves, when the
// engine changes and when the panel goes; keys the panel does not play reach its parent.
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "MidiLearnRig.h"
#include "SharedDisplay.h"
#include "support/UiTestSupport.h"
#include "ui/toolkit/QMLookAndFeel.h"

using namespace velmora_ui_test;
using namespace velmora_midi_learn_test;
using quillmere::QMLookAndFeel;

namespace {

// The engine's key for a MIDI note (its keys start at 1; 0 is the resting continuous voice).
constexpr int engineKey(int midiNote)
{
    return midiNote + 1;
}

// The panel inside a parent that takes every key it is offered, beside a text box that can
// take the focus away.
class Host : public juce::Component {
public:
    explicit Host(LearnEngine& rig) : panel(std::make_unique<LearnPanel>(rig))
    {
        setSize(420, 140);
        addAndMakeVisible(*panel);
        other.setBounds(0, 105, 200, 30);
        addAndMakeVisible(other);
    }
    bool keyPressed(const juce::KeyPress& key) override
    {
        seen.push_back(key);
        return true;
    }

    std::unique_ptr<LearnPanel> panel;
    juce::TextEditor other;
    std::vector<juce::KeyPress> seen;
};

class ComputerKeyboard : public ::testing::Test {
protected:
    void SetUp() override
    {
        VELMORA_REQUIRE_DISPLAY();
        juce::Desktop::setMousePosition(pointerParking());
        juce::LookAndFeel::setDefaultLookAndFeel(&laf);
        host = std::make_unique<Host>(rig);
        window = std::make_unique<TestWindow>(*host, host->getWidth(), host->getHeight());
        moveToQuietCorner(*window);
        ASSERT_EQ(rig.voiceKey(), 0) << "the part's voice rests";
    }
    void TearDown() override
    {
        window.reset();
        host.reset();
        juce::Desktop::setMousePosition(pointerParking());
        juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
    }

    LearnPanel& panel() { return *host->panel; }
    void press(const juce::KeyPress& key) { pressWithFocus(panel(), key); }
    void press(char letter) { press(juce::KeyPress(letter)); }
    // Every key is up again, as the window reports it.
    void letGo() { Keys::stateChanged(panel(), false); }

    QMLookAndFeel laf;
    LearnEngine rig;
    std::unique_ptr<Host> host;
    std::unique_ptr<TestWindow> window;
};

TEST_F(ComputerKeyboard, EveryLetterKeyPlaysItsNoteUntilItIsLetGo)
{
    struct Row {
        char key;
        int offset;
    };
    // Offsets from the C of the keyboard's octave (4 at first: C is MIDI note 48).
    const Row rows[] = {{'a', 0}, {'w', 1},  {'s', 2},  {'e', 3},  {'d', 4},  {'f', 5},  {'t', 6}, {'g', 7},
                        {'y', 8}, {'h', 9}, {'u', 10}, {'j', 11}, {'k', 12}, {'o', 13}, {'l', 14}};
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(1, row.key));
        press(row.key);
        EXPECT_EQ(rig.voiceKey(), engineKey(48 + row.offset));
        letGo();
        EXPECT_EQ(rig.voiceKey(), 0) << "the note ended";
    }
    // Shift gives the capital letter: the same key.
    press(juce::KeyPress('K', juce::ModifierKeys::shiftModifier, 0));
    EXPECT_EQ(rig.voiceKey(), engineKey(60));
    letGo();
    EXPECT_EQ(rig.voiceKey(), 0);
    EXPECT_TRUE(host->seen.empty()) << "the keys the panel plays stay with it";
}

TEST_F(ComputerKeyboard, TheOctaveKeysMoveInOctavesWithinTheKeyboard)
{
    press('k');
    EXPECT_EQ(rig.voiceKey(), engineKey(60)) << "K at the first octave is middle C";
    letGo();

    for (int i = 0; i < 6; ++i)
        press('x');
    EXPECT_EQ(panel().getKeyboardOctave(), 8);
    press('l');
    EXPECT_EQ(rig.voiceKey(), engineKey(110)) << "the highest note";
    letGo();

    for (int i = 0; i < 12; ++i)
        press('z');
    EXPECT_EQ(panel().getKeyboardOctave(), 0);
    press('a');
    EXPECT_EQ(rig.voiceKey(), engineKey(0)) << "the lowest note";
    letGo();
    EXPECT_EQ(rig.voiceKey(), 0);
    EXPECT_TRUE(host->seen.empty());
}

TEST_F(ComputerKeyboard, ANoteHeldWhileTheOctaveChangesStillEnds)
{
    press('a');
    ASSERT_EQ(rig.voiceKey(), engineKey(48));
    press('x');
    // The key repeats while held: the note goes on, no second one starts.
    press('a');
    EXPECT_EQ(rig.voiceKey(), engineKey(48));
    letGo();
    EXPECT_EQ(rig.voiceKey(), 0) << "the note of the old octave was ended";
    press('a');
    EXPECT_EQ(rig.voiceKey(), engineKey(60));
    letGo();
    EXPECT_EQ(rig.voiceKey(), 0);
}

TEST_F(ComputerKeyboard, HeldNotesEndWhenTheFocusLeavesTheEngineChangesOrThePanelGoes)
{
    press('d');
    ASSERT_EQ(rig.voiceKey(), engineKey(52));
    host->other.grabKeyboardFocus();
    ASSERT_TRUE(waitUntil([this] { return host->other.hasKeyboardFocus(false); }));
    EXPECT_EQ(rig.voiceKey(), 0) << "a key let go elsewhere is never reported here";

    press('f');
    ASSERT_EQ(rig.voiceKey(), engineKey(53));
    panel().setRenderEngine(nullptr);
    EXPECT_EQ(rig.voiceKey(), 0);
    panel().setRenderEngine(&rig.engine);

    press('g');
    ASSERT_EQ(rig.voiceKey(), engineKey(55));
    host->panel.reset();
    EXPECT_EQ(rig.voiceKey(), 0);
}

TEST_F(ComputerKeyboard, KeysThePanelDoesNotPlayReachItsParent)
{
    const juce::KeyPress passedOn[] = {
        juce::KeyPress('q'),
        juce::KeyPress('1'),
        juce::KeyPress(juce::KeyPress::spaceKey),
        juce::KeyPress(juce::KeyPress::F1Key),
        juce::KeyPress(juce::KeyPress::returnKey),
        juce::KeyPress('s', juce::ModifierKeys::ctrlModifier, 0),
        juce::KeyPress('a', juce::ModifierKeys::altModifier, 0),
        juce::KeyPress('z', juce::ModifierKeys::ctrlModifier, 0),
    };
    for (const juce::KeyPress& key : passedOn) {
        SCOPED_TRACE(key.getTextDescription().toStdString());
        const size_t before = host->seen.size();
        press(key);
        ASSERT_EQ(host->seen.size(), before + 1);
        EXPECT_EQ(host->seen.back(), key);
    }
    EXPECT_EQ(rig.voiceKey(), 0) << "no note from a key with Ctrl or Alt";
    EXPECT_EQ(panel().getKeyboardOctave(), 4) << "Ctrl+Z is not the octave key";

    for (char used : {'a', 'z', 'x'})
        press(used);
    EXPECT_EQ(host->seen.size(), std::size(passedOn));
    letGo();

    // Without an engine the letters are still the keyboard's, and play nothing.
    panel().setRenderEngine(nullptr);
    press('s');
    EXPECT_EQ(host->seen.size(), std::size(passedOn));
    EXPECT_EQ(rig.voiceKey(), 0);
}

} // namespace
