// The patch editor's computer-keyboard piano and its life with a part: every note a key
// starts ends when the key is released or the editor loses the focus (a part of four voices
// shows each note as a voice of its own, and a stuck note as a voice that never ends), keys
// the editor has no use for reach its parent, the octave keys stop at their ends, the
// activity counter follows attach and detach, command messages are dropped while detached,
// and detaching from inside the editor's own command handler does not wait for itself.
#include <atomic>
#include <thread>

#include "PatchEditorRig.h"

using namespace velmora_patch_editor_test;
using namespace velmora_ui_test;

namespace {

// The system's key state cannot be set from a test (JUCE reads the X server's): keys
// listed here count as held down.
class KeyStateEditor : public QMPatchEditorComponent {
public:
    using QMPatchEditorComponent::QMPatchEditorComponent;
    std::vector<int> down;
    std::atomic<int> pauses{0};

protected:
    bool isKeyHeld(int keyCode) const override
    {
        return std::find(down.begin(), down.end(), keyCode) != down.end();
    }
    void pauseForHandlers() override
    {
        pauses.fetch_add(1);
        QMPatchEditorComponent::pauseForHandlers();
    }
};

// A parent that notes the keys that reach it.
class KeyCatcher : public juce::Component {
public:
    bool keyPressed(const juce::KeyPress& key) override
    {
        caught.push_back(key);
        return true;
    }
    std::vector<juce::KeyPress> caught;
};

class PatchEditorKeyboard : public ::testing::Test {
protected:
    void SetUp() override
    {
        VELMORA_REQUIRE_DISPLAY();
        juce::LookAndFeel::setDefaultLookAndFeel(&laf);
        poly = parts.addPolyphonicPart(4);
        ASSERT_EQ(parts.load(poly, engine_rig::sineBytes(parts.engine)), kDone);
        parts.openUp(poly);
        holder.setSize(kEditorWidth, kEditorHeight);
        editor.setBounds(0, 0, kEditorWidth, kEditorHeight);
        holder.addAndMakeVisible(editor);
        editor.attach(&parts.engine, poly);
        window = std::make_unique<TestWindow>(holder, kEditorWidth, kEditorHeight);
        settle();
    }
    void TearDown() override
    {
        window.reset();
        juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
    }

    // Renders until the part's sounding voices settle at a count (released voices end a
    // quantum or two later).
    bool voicesSettleAt(int count)
    {
        for (int i = 0; i < 50; ++i) {
            parts.render(1);
            if (parts.voices(poly) == count)
                return true;
        }
        return false;
    }

    void press(int key, juce::ModifierKeys mods = {}) { Keys::press(editor, juce::KeyPress(key, mods, 0)); }
    void releaseAll()
    {
        editor.down.clear();
        Keys::stateChanged(editor, false);
    }

    QMLookAndFeel laf;
    RenderingEngine parts;
    int64_t poly = 0;
    QMAppPersistentProps props{"QuillMere_Velmora_free_1", "QuillMere_Velmora_free_1"};
    KeyCatcher holder;
    KeyStateEditor editor{&props};
    std::unique_ptr<TestWindow> window;
};

TEST_F(PatchEditorKeyboard, EveryNoteAKeyStartsEndsWhenItsKeyIsReleased)
{
    // A, W and S are the semitones 0, 1 and 2 of octave 5: engine keys 61, 62 and 63.
    editor.down = {'A', 'W', 'S'};
    for (int key : {'A', 'W', 'S'})
        press(key);
    ASSERT_TRUE(voicesSettleAt(3));
    EXPECT_EQ(editor.getHeldNoteCount(), 3);

    // A key held down repeats its press: no second voice.
    press('W');
    parts.render(2);
    EXPECT_EQ(parts.voices(poly), 3);

    // W goes up; A and S are still held.
    editor.down = {'A', 'S'};
    Keys::stateChanged(editor, false);
    EXPECT_TRUE(voicesSettleAt(2));
    EXPECT_EQ(editor.getHeldNoteCount(), 2);

    releaseAll();
    EXPECT_TRUE(voicesSettleAt(0));
    EXPECT_EQ(editor.getHeldNoteCount(), 0);
}

TEST_F(PatchEditorKeyboard, NotesEndWhenTheEditorLosesTheFocusOrLetsGoOfThePart)
{
    editor.down = {'A', 'D'};
    press('A');
    press('D');
    ASSERT_TRUE(voicesSettleAt(2));

    // The focus moves elsewhere while both keys are still down: their releases would go
    // to the other component.
    juce::TextEditor elsewhere;
    holder.addAndMakeVisible(elsewhere);
    elsewhere.setBounds(0, 0, 50, 20);
    elsewhere.grabKeyboardFocus();
    pump(10);
    EXPECT_FALSE(editor.hasKeyboardFocus(false));
    EXPECT_TRUE(voicesSettleAt(0));
    EXPECT_EQ(editor.getHeldNoteCount(), 0);

    press('A');
    ASSERT_TRUE(voicesSettleAt(1));
    editor.attach(nullptr, 0);
    EXPECT_TRUE(voicesSettleAt(0));
    EXPECT_EQ(editor.getHeldNoteCount(), 0);
    holder.removeChildComponent(&elsewhere);
}

TEST_F(PatchEditorKeyboard, PianoKeysPlayFromMiddleCAndTheOctaveKeysStopAtTheirEnds)
{
    // One note at a time in the editor's own part, the continuous voice retargeted: its key
    // tells which note the editor sent.
    const int64_t single = parts.addPart();
    ASSERT_EQ(parts.load(single, engine_rig::sineBytes(parts.engine)), kDone);
    editor.attach(&parts.engine, single);
    ASSERT_EQ(parts.engine.playPart(single), kStatusQueued);
    parts.render(1);
    const auto continuousKey = [&] {
        parts.render(1);
        int32_t key = -1;
        parts.engine.getRenderLock()->lock();
        QMRendererManager* manager = parts.engine.getRendererManager();
        manager->getPartAt(manager->indexOfPart(single))->getContinuousVoice(0, &key, nullptr);
        parts.engine.getRenderLock()->unlock();
        return key;
    };

    struct Case {
        const char* name;
        int key;
        juce::ModifierKeys mods;
        int midiNote;
    };
    const Case cases[] = {
        {"A at octave 5", 'A', {}, 60},
        {"Shift+A", 'A', juce::ModifierKeys::shiftModifier, 60},
        {"lower-case a", 'a', {}, 60},
        {"L, the top of the keys", 'L', {}, 74},
        {"T", 'T', {}, 66},
    };
    for (const Case& c : cases) {
        editor.down = {c.key};
        press(c.key, c.mods);
        EXPECT_EQ(continuousKey(), c.midiNote + 1) << c.name;
        releaseAll();
        EXPECT_EQ(continuousKey(), 0) << c.name << ": the note ended";
    }

    for (int i = 0; i < 12; ++i)
        press('Z');
    EXPECT_EQ(editor.getOctave(), 0);
    editor.down = {'A'};
    press('A');
    EXPECT_EQ(continuousKey(), 1);
    releaseAll();
    for (int i = 0; i < 12; ++i)
        press('X');
    EXPECT_EQ(editor.getOctave(), 8);
    editor.down = {'L'};
    press('L');
    EXPECT_EQ(continuousKey(), 14 + 96 + 1);
    releaseAll();
}

TEST_F(PatchEditorKeyboard, KeysTheEditorHasNoUseForReachItsParent)
{
    const juce::KeyPress unused[] = {juce::KeyPress('Q'), juce::KeyPress('1'), juce::KeyPress(juce::KeyPress::F1Key),
                                     juce::KeyPress(juce::KeyPress::returnKey),
                                     juce::KeyPress('Q', juce::ModifierKeys::ctrlModifier, 0)};
    for (const juce::KeyPress& key : unused)
        Keys::press(editor, key);
    ASSERT_EQ(holder.caught.size(), std::size(unused));
    for (size_t i = 0; i < std::size(unused); ++i)
        EXPECT_EQ(holder.caught[i], unused[i]) << i;

    // A bare space plays while the play button shows; hidden, it goes on too.
    holder.caught.clear();
    Keys::press(editor, juce::KeyPress(juce::KeyPress::spaceKey));
    EXPECT_TRUE(holder.caught.empty());
    editor.getPlayButton().setVisible(false);
    Keys::press(editor, juce::KeyPress(juce::KeyPress::spaceKey));
    EXPECT_EQ(holder.caught.size(), 1u);

    // The keys the editor uses stay with it.
    holder.caught.clear();
    for (int key : {'A', 'X', 'Z'})
        press(key);
    Keys::press(editor, juce::KeyPress(juce::KeyPress::escapeKey));
    Keys::press(editor, juce::KeyPress('Z', juce::ModifierKeys::ctrlModifier, 0));
    EXPECT_TRUE(holder.caught.empty());
    releaseAll();
}

TEST_F(PatchEditorKeyboard, TheActivityCounterFollowsAttachAndCommandsWaitForIt)
{
    EXPECT_EQ(editor.getActivityCount(), 1);
    editor.attach(nullptr, 0);
    EXPECT_EQ(editor.getActivityCount(), 0);

    // Detached, a voices-changed message changes nothing.
    ASSERT_EQ(parts.engine.noteOnAllParts(61, 1.0), kDone);
    parts.render(2);
    ASSERT_GT(parts.voices(poly), 0);
    editor.getPlayButton().setToggleState(false, juce::dontSendNotification);
    editor.postCommandMessage(QMPatchEditorComponent::kVoicesChangedCommand);
    settle();
    EXPECT_FALSE(editor.getPlayButton().getToggleState());

    // Attached, it sets the play button from the part's voices.
    editor.attach(&parts.engine, poly);
    EXPECT_EQ(editor.getActivityCount(), 1);
    editor.postCommandMessage(QMPatchEditorComponent::kVoicesChangedCommand);
    settle();
    EXPECT_TRUE(editor.getPlayButton().getToggleState());
    parts.engine.stopPart(poly);
    ASSERT_TRUE(voicesSettleAt(0));
    editor.postCommandMessage(QMPatchEditorComponent::kVoicesChangedCommand);
    settle();
    EXPECT_FALSE(editor.getPlayButton().getToggleState());
}

// Detaches from inside its own handling of the patch-changed message.
class SelfDetachingEditor : public KeyStateEditor {
public:
    using KeyStateEditor::KeyStateEditor;
    bool detachOnRefresh = false;
    int refreshes = 0;

    void refreshFromEngine() override
    {
        ++refreshes;
        if (detachOnRefresh)
            attach(nullptr, 0);
        KeyStateEditor::refreshFromEngine();
    }
};

TEST_F(PatchEditorKeyboard, DetachingInsideTheEditorsOwnHandlerDoesNotWaitForItself)
{
    SelfDetachingEditor self(&props);
    self.setSize(300, 200);
    self.attach(&parts.engine, poly);
    self.detachOnRefresh = true;
    self.postCommandMessage(QMPatchDisplayComponent::kPatchChangedCommand);
    ASSERT_TRUE(waitUntil([&] { return self.refreshes > 0; }));
    settle();
    EXPECT_EQ(self.getPartId(), 0);
    EXPECT_EQ(self.getActivityCount(), 0);
    EXPECT_EQ(self.pauses.load(), 0) << "the detach waited for the handler it was called from";
}

// A handler held inside the patch-changed message on another thread until the test lets
// it go; the detach's pauses are counted, and one of them can let the handler go.
class BlockingEditor : public QMPatchEditorComponent {
public:
    using QMPatchEditorComponent::QMPatchEditorComponent;
    std::atomic<bool> block{false};
    std::atomic<bool> entered{false};
    std::atomic<bool> release{false};
    std::atomic<bool> left{false};
    std::atomic<int> pauses{0};
    int releaseAtPause = -1;

    void refreshFromEngine() override
    {
        if (block.load()) {
            entered = true;
            waitFor(release);
        }
        QMPatchEditorComponent::refreshFromEngine();
    }

protected:
    void pauseForHandlers() override
    {
        if (pauses.fetch_add(1) + 1 == releaseAtPause) {
            release = true;
            waitFor(left);
        }
    }

private:
    static void waitFor(const std::atomic<bool>& flag)
    {
        for (int i = 0; i < 20000 && !flag.load(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
};

TEST_F(PatchEditorKeyboard, DetachingWaitsForAHandlerOnAnotherThreadAndNoLongerThanItsBound)
{
    for (const bool leaves : {true, false}) {
        BlockingEditor other(&props);
        other.attach(&parts.engine, poly);
        other.block = true;
        other.releaseAtPause = leaves ? 3 : -1;
        std::thread handler([&] {
            other.handleCommandMessage(QMPatchDisplayComponent::kPatchChangedCommand);
            other.left = true;
        });
        ASSERT_TRUE(waitUntil([&] { return other.entered.load(); }));
        EXPECT_EQ(other.getActivityCount(), 2);

        other.attach(nullptr, 0);
        if (leaves) {
            // Waited until the handler had left, and not a pause longer.
            EXPECT_TRUE(other.left.load());
            EXPECT_EQ(other.pauses.load(), 3);
        } else {
            // A handler that never leaves: the wait ends after its bound all the same.
            EXPECT_FALSE(other.left.load());
            EXPECT_EQ(other.pauses.load(), QMPatchEditorComponent::kHandlerWaitLimit);
            other.release = true;
        }
        handler.join();
        EXPECT_EQ(other.getActivityCount(), 0) << (leaves ? "left" : "stuck");
        EXPECT_EQ(other.getPartId(), 0);
    }
}

} // namespace
