#pragma once
// What every interface test needs: a private HOME, the JUCE message thread, a real window
// on the test display, simulated mouse and key events that travel JUCE's own event path
// (through the window's peer, as the system's events do), the message loop pumped until a
// condition holds, dialogs answered through the seam, and snapshots saved as PNG under
// the build folder for a person to look at.
//
// Each test program has its own temporary HOME (and XDG folders), made before JUCE starts
// and removed at exit, so no test touches the real user's settings. Tests run on the
// message thread (the program's main thread).

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "ui/toolkit/QMDialogs.h"

namespace velmora_ui_test {

// The temporary HOME of this test program.
juce::File testHome();

// Dispatches messages (posted commands, timers, async callbacks, repaints) for about ms.
void pump(int ms);
// Dispatches messages until condition() holds; false after timeoutMs without it.
bool waitUntil(const std::function<bool()>& condition, int timeoutMs = 10000);

// Whether a display is there; GUI tests skip themselves with a clear message when not.
bool haveDisplay();
#define VELMORA_REQUIRE_DISPLAY()                                                                     \
    do {                                                                                              \
        if (!velmora_ui_test::haveDisplay())                                                          \
            GTEST_FAIL() << "no display: run GUI tests under ./scripts/test.sh or xvfb-run";          \
    } while (0)

// Whether a window manager runs on the display (programs given a display with one by CTest,
// resource "wm_displays", refuse to start without it).
bool windowManagerRunning();

// A top-level window on the display holding one component at its top-left corner. The
// window is shown (its peer exists) when the constructor returns.
class TestWindow {
public:
    TestWindow(juce::Component& content, int width, int height);
    ~TestWindow();
    juce::Component& host() { return *holder; }
    juce::ComponentPeer* peer() const { return holder->getPeer(); }

private:
    std::unique_ptr<juce::Component> holder;
    juce::Component& content;
};

// Mouse and key events, given in the target component's coordinates. Each one goes
// through the peer of the window the component is on, so hit testing, drags, double-clicks
// and focus behave as with a real mouse; messages are pumped briefly after each.
struct Mouse {
    // With keys held (mods), as a move with Ctrl down over components that watch it.
    static void move(juce::Component& target, juce::Point<int> at, juce::ModifierKeys mods = {});
    static void down(juce::Component& target, juce::Point<int> at,
                     juce::ModifierKeys mods = juce::ModifierKeys::leftButtonModifier);
    static void drag(juce::Component& target, juce::Point<int> to,
                     juce::ModifierKeys mods = juce::ModifierKeys::leftButtonModifier);
    static void up(juce::Component& target, juce::Point<int> at, juce::ModifierKeys mods = {});
    // Down and up in one place (left button, or the given buttons and keys).
    static void click(juce::Component& target, juce::Point<int> at,
                      juce::ModifierKeys mods = juce::ModifierKeys::leftButtonModifier);
    static void rightClick(juce::Component& target, juce::Point<int> at);
    static void doubleClick(juce::Component& target, juce::Point<int> at);
    // Down at from, drag in steps to to, up there.
    static void dragFromTo(juce::Component& target, juce::Point<int> from, juce::Point<int> to, int steps = 8);
    static void wheel(juce::Component& target, juce::Point<int> at, float deltaY);
    // A drag made with the real pointer and its left button, through the X server, for a
    // drag that leaves its window: looking for a drop target JUCE asks the X server where
    // the pointer is and which buttons are down, which made-up events would contradict.
    // from is in source's coordinates, to in target's; each step is handled before the
    // next, and afterStep (if given) runs after the press (step 0) and after each move.
    static void realDrag(juce::Component& source, juce::Point<int> from, juce::Component& target,
                         juce::Point<int> to, int steps = 10, const std::function<void(int step)>& afterStep = {});
    // A click made with the real pointer and its left button, through the X server, as a
    // person's on a window of its own: a window manager sees it too (and raises or focuses
    // the window it falls on), and the window gets the press and the release from the X
    // server in order. at is in target's coordinates.
    static void realClick(juce::Component& target, juce::Point<int> at);
    // JUCE asks the X server where the pointer is when it decides what the mouse is over,
    // so hover needs the real pointer there: this moves it and sends the move. (Under
    // CTest each program has a display, and so a pointer, of its own.)
    static void hover(juce::Component& target, juce::Point<int> at, juce::ModifierKeys mods = {});
    // The real pointer moved there through XTest, as a person's mouse moves it: the X
    // server sends the motion, and JUCE finds what it is over by itself. Returns once JUCE
    // has seen the pointer there.
    static void realMove(juce::Component& target, juce::Point<int> at);
    // The real wheel turned notches (positive: towards the user, which scrolls down) with
    // the real pointer on a point of target, one notch at a time, each handled by JUCE
    // before the next.
    static void realWheel(juce::Component& target, juce::Point<int> at, int notches);
    // Image buttons let clicks on their clear pixels through: the point of a button where
    // it takes a click, nearest its centre (its centre when there is none).
    static juce::Point<int> opaquePointOf(juce::Button& button);
};

struct Keys {
    // Gives target the keyboard focus and sends the key press through its window's peer.
    static void press(juce::Component& target, const juce::KeyPress& key);
    // A key-down or key-up change as the peer reports it (for components that watch key
    // states).
    static void stateChanged(juce::Component& target, bool isKeyDown);
    // Types the text (printable ASCII) with real key presses through XTest into target's
    // window: the window gets the X keyboard focus, the real pointer goes onto target and
    // target gets JUCE's focus, and the X server delivers the keys as a keyboard would. JUCE reads them on the message thread: the
    // caller waits for what they do.
    static void typeReal(juce::Component& target, const juce::String& text);
};

// Paints the component into an image (as the screen would show it), saves it as
// <build>/ui-shots/<test suite>.<test name>[.<name>].png and returns it.
juce::Image snapshot(juce::Component& component, const juce::String& name = {});
// The folder the snapshots go to.
juce::File snapshotFolder();

// True when every channel of the pixel is within tolerance of expected.
::testing::AssertionResult pixelNear(const juce::Image& image, int x, int y, juce::Colour expected,
                                     int tolerance = 2);
// Number of distinct colours in the image: a blank or single-colour picture has 1.
int distinctColours(const juce::Image& image);

// Answers the seam's dialogs in order from a script; records every request. A request
// with no scripted answer fails the test and is answered as cancelled.
class ScriptedResponder : public quillmere::QMDialogs::Responder {
public:
    ScriptedResponder();
    ~ScriptedResponder() override;

    // Scripts the next answer: button index (0 = OK/Yes), optional text or file.
    ScriptedResponder& thenButton(int button, const juce::String& text = {});
    ScriptedResponder& thenFile(const juce::File& file);
    // Several files at once (a chooser of several; empty: cancelled).
    ScriptedResponder& thenFiles(const juce::Array<juce::File>& files);
    ScriptedResponder& thenMenuItem(int itemId);
    // Keeps the callbacks of further requests pending until answerPending is called.
    void holdAnswers(bool hold) { holding = hold; }
    void answerPending(const quillmere::QMDialogs::Answer& answer);

    void respond(const quillmere::QMDialogs::Request& request, quillmere::QMDialogs::Callback callback) override;

    std::vector<quillmere::QMDialogs::Request> requests;
    size_t unanswered() const { return script.size(); }

private:
    std::deque<quillmere::QMDialogs::Answer> script;
    std::deque<quillmere::QMDialogs::Callback> pending;
    bool holding = false;
};

// Starts a child copy of this test program with extra arguments and environment
// (VELMORA_TEST_CHILD=1 is added: the child keeps its parent's HOME). Answers its process
// id, or -1.
int startChild(const juce::StringArray& arguments, const juce::StringPairArray& environment);
// The child's exit status, or -1 when it failed to start, crashed or did not end within
// timeoutMs (it is then killed).
int waitForChild(int pid, int timeoutMs = 60000);
inline int runChild(const juce::StringArray& arguments, const juce::StringPairArray& environment,
                    int timeoutMs = 60000)
{
    return waitForChild(startChild(arguments, environment), timeoutMs);
}

} // namespace velmora_ui_test
