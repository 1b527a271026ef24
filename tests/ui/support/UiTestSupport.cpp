#include "support/UiTestSupport.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <optional>
#include <set>
#include <thread>

#include "support/BuildPaths.h"

extern char** environ;

namespace juce {
// JUCE's own dispatcher of one message on Linux; the message loop of the program is built
// on it. Tests call it to pump messages without any modal loop.
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
} // namespace juce

namespace velmora_ui_test {

juce::File testHome()
{
    return juce::File(juce::SystemStats::getEnvironmentVariable("HOME", {}));
}

void pump(int ms)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + ms;
    do {
        if (!juce::dispatchNextMessageOnSystemQueue(true))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    } while (juce::Time::getMillisecondCounterHiRes() < end);
}

bool waitUntil(const std::function<bool()>& condition, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
    for (;;) {
        if (condition())
            return true;
        if (juce::Time::getMillisecondCounterHiRes() > end)
            return false;
        if (!juce::dispatchNextMessageOnSystemQueue(true))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

bool haveDisplay()
{
    return juce::SystemStats::getEnvironmentVariable("DISPLAY", {}).isNotEmpty();
}

TestWindow::TestWindow(juce::Component& component, int width, int height)
    : holder(std::make_unique<juce::Component>("test window")), content(component)
{
    holder->setOpaque(false);
    holder->setBounds(40, 40, width, height);
    holder->addAndMakeVisible(content);
    if (content.getWidth() == 0 || content.getHeight() == 0)
        content.setBounds(0, 0, width, height);
    holder->addToDesktop(juce::ComponentPeer::windowHasDropShadow);
    holder->setVisible(true);
    holder->toFront(true);
    waitUntil([this] { return holder->getPeer() != nullptr && holder->isShowing(); }, 5000);
    pump(20);
}

TestWindow::~TestWindow()
{
    holder->removeChildComponent(&content);
    holder->removeFromDesktop();
    pump(5);
}

namespace {

juce::int64 eventClock = 0;

// The next event time: strictly after the last one, close to now.
juce::Time nextEventTime(int gapMs = 20)
{
    const juce::int64 now = juce::Time::currentTimeMillis();
    eventClock = std::max(now, eventClock + gapMs);
    return juce::Time(eventClock);
}

void sendMouse(juce::Component& target, juce::Point<int> at, juce::ModifierKeys mods, int gapMs = 20)
{
    auto* peer = target.getPeer();
    if (peer == nullptr) {
        ADD_FAILURE() << "mouse event for a component that is on no window";
        return;
    }
    const auto inPeer = peer->getComponent().getLocalPoint(&target, at).toFloat();
    peer->handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, inPeer, mods,
                           juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                           nextEventTime(gapMs).toMilliseconds());
    pump(2);
}

} // namespace

void Mouse::move(juce::Component& target, juce::Point<int> at, juce::ModifierKeys mods)
{
    juce::ModifierKeys::currentModifiers = mods;
    sendMouse(target, at, mods);
    juce::ModifierKeys::currentModifiers = {};
}

void Mouse::hover(juce::Component& target, juce::Point<int> at, juce::ModifierKeys mods)
{
    juce::Desktop::setMousePosition(target.localPointToGlobal(at));
    pump(5);
    move(target, at, mods);
}

bool realPointerMove(int x, int y);
bool realPointerButton(bool down);
bool realPointerWheel(bool down);
void handleXEventsSentSoFar();

namespace {

// Where the real pointer was before a press moved it onto the pressed point.
std::optional<juce::Point<int>> pointerBeforePress;

// Where the last mouse event JUCE handled took place, real or made by these helpers; as a
// global listener it also hears the moves JUCE makes up from asking the X server where the
// pointer is, which may come before the pointer's own event has been handled.
class SeenPointer : public juce::MouseListener {
public:
    SeenPointer() { juce::Desktop::getInstance().addGlobalMouseListener(this); }
    ~SeenPointer() override { juce::Desktop::getInstance().removeGlobalMouseListener(this); }
    void mouseMove(const juce::MouseEvent& e) override { last = e.getScreenPosition(); }
    void mouseEnter(const juce::MouseEvent& e) override { last = e.getScreenPosition(); }
    // Presses, drags and releases, counted apart from the moves.
    void mouseDown(const juce::MouseEvent&) override { ++downs; }
    void mouseDrag(const juce::MouseEvent& e) override { lastDrag = e.getScreenPosition(); }
    void mouseUp(const juce::MouseEvent&) override { ++ups; }
    void mouseWheelMove(const juce::MouseEvent&, const juce::MouseWheelDetails&) override { ++wheels; }
    juce::Point<int> last;
    juce::Point<int> lastDrag;
    int downs = 0;
    int ups = 0;
    int wheels = 0;
};

// Another point of the component, a pixel from at.
juce::Point<int> besidePoint(const juce::Component& target, juce::Point<int> at, int direction = 0)
{
    if (direction == 0)
        return at + juce::Point<int>(at.x + 1 < target.getWidth() ? 1 : -1, 0);
    return at + juce::Point<int>(0, at.y + 1 < target.getHeight() ? 1 : -1);
}

// Puts the real pointer on a point of the component, first one pixel beside it so that the
// move seen there is the real one, and waits until JUCE reports it there. A window manager
// may still be placing the window when the point is first worked out (the window's place
// reaches JUCE a moment later): the point is worked out again from where the window is
// then, a few times, before giving up. Answers the screen point arrived at, or nothing.
std::optional<juce::Point<int>> realPointerOnto(SeenPointer& seen, juce::Component& target, juce::Point<int> at)
{
    constexpr int kTries = 10;
    for (int attempt = 0; attempt < kTries; ++attempt) {
        juce::Point<int> beside = target.localPointToGlobal(besidePoint(target, at));
        if (beside == juce::Desktop::getMousePosition())
            beside = target.localPointToGlobal(besidePoint(target, at, 1));
        bool arrived = true;
        for (const juce::Point<int> stop : {beside, target.localPointToGlobal(at)}) {
            seen.last = {};
            if (!realPointerMove(stop.x, stop.y))
                return std::nullopt;
            arrived = arrived && waitUntil([&] { return seen.last == stop; }, 2000);
        }
        const juce::Point<int> onto = target.localPointToGlobal(at);
        if (arrived && seen.last == onto)
            return onto;
    }
    return std::nullopt;
}

// A button asks the X server where the pointer is whenever it updates its state outside
// the mouse callbacks (the release of a click's flash on a timer, a focus change, its
// enablement) and drops a press the real pointer is not over. So the real pointer is put
// where the press is while the button is held, and its own events are handled before the
// press; it goes back where it was once the button is let go.
//
// Its events have to be handled before the press, not merely be on their way: arriving
// later, they fall between the press and its release and drag whatever is held back to
// where the press began. Seeing the pointer there is no proof that they were handled: JUCE
// asks the X server where the pointer is (and tells global mouse listeners so) on its
// own, and each such question reads the events that came before its answer into the X
// library's queue, where they wait until something else arrives on the connection; on a
// loaded machine that is often after the press. So the server is asked to answer once
// it has sent everything, and all of that is handled here: also a move of an earlier
// press's way back that is still waiting.
void pointerToPress(juce::Component& target, juce::Point<int> at)
{
    const juce::Point<int> onScreen = target.localPointToGlobal(at);
    const juce::Point<int> now = juce::Desktop::getMousePosition();
    if (now != onScreen) {
        if (!pointerBeforePress)
            pointerBeforePress = now;
        juce::Desktop::setMousePosition(onScreen);
    }
    handleXEventsSentSoFar();
}

void pointerBack()
{
    if (!pointerBeforePress)
        return;
    juce::Desktop::setMousePosition(*pointerBeforePress);
    pointerBeforePress.reset();
    pump(5);
}

} // namespace

void Mouse::down(juce::Component& target, juce::Point<int> at, juce::ModifierKeys mods)
{
    pointerToPress(target, at);
    juce::ModifierKeys::currentModifiers = mods;
    sendMouse(target, at, mods.isAnyMouseButtonDown() ? mods : mods.withFlags(juce::ModifierKeys::leftButtonModifier));
}

void Mouse::drag(juce::Component& target, juce::Point<int> to, juce::ModifierKeys mods)
{
    sendMouse(target, to, mods.isAnyMouseButtonDown() ? mods : mods.withFlags(juce::ModifierKeys::leftButtonModifier));
}

void Mouse::up(juce::Component& target, juce::Point<int> at, juce::ModifierKeys mods)
{
    const auto keysOnly = mods.withoutMouseButtons();
    juce::ModifierKeys::currentModifiers = keysOnly;
    sendMouse(target, at, keysOnly);
    pointerBack();
}

void Mouse::click(juce::Component& target, juce::Point<int> at, juce::ModifierKeys mods)
{
    move(target, at);
    down(target, at, mods);
    up(target, at, mods);
    pump(5);
}

void Mouse::rightClick(juce::Component& target, juce::Point<int> at)
{
    click(target, at, juce::ModifierKeys::rightButtonModifier);
}

void Mouse::doubleClick(juce::Component& target, juce::Point<int> at)
{
    move(target, at);
    // Two clicks within JUCE's double-click time (events a few ms apart).
    down(target, at);
    sendMouse(target, at, {}, 5);
    sendMouse(target, at, juce::ModifierKeys::leftButtonModifier, 5);
    sendMouse(target, at, {}, 5);
    juce::ModifierKeys::currentModifiers = {};
    pointerBack();
    pump(5);
}

void Mouse::dragFromTo(juce::Component& target, juce::Point<int> from, juce::Point<int> to, int steps)
{
    move(target, from);
    down(target, from);
    for (int i = 1; i <= steps; ++i) {
        const auto p = from + (to - from) * i / steps;
        drag(target, p);
    }
    up(target, to);
    pump(5);
}

void Mouse::realDrag(juce::Component& source, juce::Point<int> from, juce::Component& target, juce::Point<int> to,
                     int steps, const std::function<void(int step)>& afterStep)
{
    const juce::Point<int> before = juce::Desktop::getMousePosition();
    SeenPointer seen;
    // Onto the start as for a press.
    const auto arrived = realPointerOnto(seen, source, from);
    ASSERT_TRUE(arrived.has_value()) << "the real pointer did not arrive";
    const juce::Point<int> start = *arrived;
    const juce::Point<int> end = target.localPointToGlobal(to);
    ASSERT_TRUE(realPointerButton(true));
    ASSERT_TRUE(waitUntil([&] { return seen.downs > 0; }, 5000)) << "the real press was not seen";
    if (afterStep)
        afterStep(0);
    juce::Point<int> previous = start;
    for (int step = 1; step <= steps; ++step) {
        const juce::Point<int> at = start + (end - start) * step / steps;
        if (at != previous) {
            realPointerMove(at.x, at.y);
            EXPECT_TRUE(waitUntil([&] { return seen.lastDrag == at; }, 5000)) << "step " << step;
        }
        previous = at;
        if (afterStep)
            afterStep(step);
    }
    realPointerButton(false);
    EXPECT_TRUE(waitUntil([&] { return seen.ups > 0; }, 5000)) << "the real release was not seen";
    // Back where it was, as after a press made by the other helpers.
    realPointerMove(before.x, before.y);
    waitUntil([before] { return juce::Desktop::getMousePosition() == before; }, 2000);
    pump(5);
}

void Mouse::realMove(juce::Component& target, juce::Point<int> at)
{
    SeenPointer seen;
    ASSERT_TRUE(realPointerOnto(seen, target, at).has_value()) << "the real pointer did not arrive";
    pump(5);
}

void Mouse::realClick(juce::Component& target, juce::Point<int> at)
{
    // A drag that goes nowhere.
    realDrag(target, at, target, at, 1);
}

void Mouse::realWheel(juce::Component& target, juce::Point<int> at, int notches)
{
    SeenPointer seen;
    ASSERT_TRUE(realPointerOnto(seen, target, at).has_value()) << "the real pointer did not arrive";
    for (int i = 0; i < std::abs(notches); ++i) {
        const int before = seen.wheels;
        ASSERT_TRUE(realPointerWheel(notches > 0));
        ASSERT_TRUE(waitUntil([&] { return seen.wheels > before; }, 5000)) << "notch " << i << " was not seen";
        pump(5);
    }
}

juce::Point<int> Mouse::opaquePointOf(juce::Button& button)
{
    const juce::Point<int> centre = button.getLocalBounds().getCentre();
    juce::Point<int> at = centre;
    int best = INT_MAX;
    for (int y = 0; y < button.getHeight(); ++y)
        for (int x = 0; x < button.getWidth(); ++x) {
            const int d = (x - centre.x) * (x - centre.x) + (y - centre.y) * (y - centre.y);
            if (d < best && button.hitTest(x, y)) {
                best = d;
                at = {x, y};
            }
        }
    return at;
}

void Mouse::wheel(juce::Component& target, juce::Point<int> at, float deltaY)
{
    auto* peer = target.getPeer();
    if (peer == nullptr) {
        ADD_FAILURE() << "wheel event for a component that is on no window";
        return;
    }
    juce::MouseWheelDetails details;
    details.deltaX = 0.0f;
    details.deltaY = deltaY;
    details.isReversed = false;
    details.isSmooth = false;
    details.isInertial = false;
    const auto inPeer = peer->getComponent().getLocalPoint(&target, at).toFloat();
    peer->handleMouseWheel(juce::MouseInputSource::InputSourceType::mouse, inPeer,
                           nextEventTime().toMilliseconds(), details);
    pump(2);
}

void Keys::press(juce::Component& target, const juce::KeyPress& key)
{
    if (!target.hasKeyboardFocus(true))
        target.grabKeyboardFocus();
    auto* peer = target.getPeer();
    if (peer == nullptr) {
        ADD_FAILURE() << "key event for a component that is on no window";
        return;
    }
    juce::ModifierKeys::currentModifiers = key.getModifiers();
    peer->handleKeyPress(key);
    juce::ModifierKeys::currentModifiers = {};
    pump(2);
}

void Keys::stateChanged(juce::Component& target, bool isKeyDown)
{
    if (auto* peer = target.getPeer()) {
        peer->handleKeyUpOrDown(isKeyDown);
        pump(2);
    }
}

bool realKeyboardFocus(unsigned long window);
bool realKeyType(const char* text);

void Keys::typeReal(juce::Component& target, const juce::String& text)
{
    auto* peer = target.getPeer();
    ASSERT_NE(peer, nullptr) << "keys for a component that is on no window";
    ASSERT_TRUE(realKeyboardFocus(reinterpret_cast<unsigned long>(peer->getNativeHandle())))
        << "no display for the real keyboard";
    ASSERT_TRUE(waitUntil([peer] { return peer->isFocused(); }, 5000)) << "the window did not get the focus";
    // JUCE hands the keyboard focus out again when it reads the window's focus event, so
    // the component takes it only after that: the real pointer moved onto the component
    // is seen after the focus event (the X server sends both in order).
    Mouse::realMove(target, target.getLocalBounds().getCentre());
    target.grabKeyboardFocus();
    ASSERT_TRUE(waitUntil([&] { return target.hasKeyboardFocus(true); }, 5000));
    ASSERT_TRUE(realKeyType(text.toRawUTF8())) << "no keys for \"" << text << "\"";
    pump(5);
}

juce::File snapshotFolder()
{
    return juce::File(velmora_build_paths::shotFolder());
}

juce::Image snapshot(juce::Component& component, const juce::String& name)
{
    const auto image = component.createComponentSnapshot(component.getLocalBounds(), true, 1.0f);
    juce::String fileName;
    if (const auto* info = ::testing::UnitTest::GetInstance()->current_test_info())
        fileName << info->test_suite_name() << "." << info->name();
    if (name.isNotEmpty())
        fileName << (fileName.isEmpty() ? "" : ".") << name;
    fileName = juce::File::createLegalFileName(fileName.replaceCharacter('/', '_'));
    const auto file = snapshotFolder().getChildFile(fileName + ".png");
    file.getParentDirectory().createDirectory();
    file.deleteFile();
    if (auto stream = file.createOutputStream()) {
        juce::PNGImageFormat png;
        if (!png.writeImageToStream(image, *stream))
            ADD_FAILURE() << "could not write " << file.getFullPathName();
    } else {
        ADD_FAILURE() << "could not create " << file.getFullPathName();
    }
    return image;
}

::testing::AssertionResult pixelNear(const juce::Image& image, int x, int y, juce::Colour expected, int tolerance)
{
    if (!image.isValid() || x < 0 || y < 0 || x >= image.getWidth() || y >= image.getHeight())
        return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") is outside the image";
    const auto actual = image.getPixelAt(x, y);
    const auto near = [tolerance](int a, int b) { return std::abs(a - b) <= tolerance; };
    if (near(actual.getAlpha(), expected.getAlpha()) && near(actual.getRed(), expected.getRed())
        && near(actual.getGreen(), expected.getGreen()) && near(actual.getBlue(), expected.getBlue()))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") is "
                                         << actual.toDisplayString(true) << ", expected "
                                         << expected.toDisplayString(true);
}

int distinctColours(const juce::Image& image)
{
    std::set<juce::uint32> seen;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            seen.insert(image.getPixelAt(x, y).getARGB());
    return static_cast<int>(seen.size());
}

ScriptedResponder::ScriptedResponder() { quillmere::QMDialogs::setResponder(this); }

ScriptedResponder::~ScriptedResponder()
{
    if (quillmere::QMDialogs::getResponder() == this)
        quillmere::QMDialogs::setResponder(nullptr);
}

ScriptedResponder& ScriptedResponder::thenButton(int button, const juce::String& text)
{
    quillmere::QMDialogs::Answer answer;
    answer.button = button;
    answer.text = text;
    script.push_back(answer);
    return *this;
}

ScriptedResponder& ScriptedResponder::thenFile(const juce::File& file)
{
    quillmere::QMDialogs::Answer answer;
    answer.button = file == juce::File() ? 1 : 0;
    answer.file = file;
    script.push_back(answer);
    return *this;
}

ScriptedResponder& ScriptedResponder::thenFiles(const juce::Array<juce::File>& files)
{
    quillmere::QMDialogs::Answer answer;
    answer.button = files.isEmpty() ? 1 : 0;
    answer.file = files.isEmpty() ? juce::File() : files.getFirst();
    answer.files = files;
    script.push_back(answer);
    return *this;
}

ScriptedResponder& ScriptedResponder::thenMenuItem(int itemId)
{
    quillmere::QMDialogs::Answer answer;
    answer.button = itemId;
    script.push_back(answer);
    return *this;
}

void ScriptedResponder::answerPending(const quillmere::QMDialogs::Answer& answer)
{
    if (pending.empty()) {
        ADD_FAILURE() << "no dialog is waiting for an answer";
        return;
    }
    auto callback = std::move(pending.front());
    pending.pop_front();
    callback(answer);
}

void ScriptedResponder::respond(const quillmere::QMDialogs::Request& request, quillmere::QMDialogs::Callback callback)
{
    requests.push_back(request);
    if (holding) {
        pending.push_back(std::move(callback));
        return;
    }
    quillmere::QMDialogs::Answer answer;
    if (script.empty()) {
        ADD_FAILURE() << "unexpected dialog \"" << request.title << "\": " << request.text;
        // Cancel whatever it is: the last button, no menu item, no file.
        answer.button = request.kind == quillmere::QMDialogs::Request::Kind::menu ? 0
                                                                                  : std::max(0, request.buttons.size() - 1);
    } else {
        answer = script.front();
        script.pop_front();
    }
    // Answered later, as a person would: never inside the call that asked.
    juce::MessageManager::callAsync([callback, answer] { callback(answer); });
}

int startChild(const juce::StringArray& arguments, const juce::StringPairArray& extraEnvironment)
{
    auto environment = extraEnvironment;
    environment.set("VELMORA_TEST_CHILD", "1");
    std::vector<std::string> argStrings;
    argStrings.push_back(juce::File::getSpecialLocation(juce::File::currentExecutableFile).getFullPathName().toStdString());
    for (const auto& a : arguments)
        argStrings.push_back(a.toStdString());
    std::vector<char*> argv;
    for (auto& s : argStrings)
        argv.push_back(s.data());
    argv.push_back(nullptr);

    std::vector<std::string> envStrings;
    for (char** e = environ; *e != nullptr; ++e) {
        const juce::String entry(*e);
        if (!environment.containsKey(entry.upToFirstOccurrenceOf("=", false, false)))
            envStrings.emplace_back(*e);
    }
    for (const auto& key : environment.getAllKeys())
        envStrings.push_back((key + "=" + environment[key]).toStdString());
    std::vector<char*> envp;
    for (auto& s : envStrings)
        envp.push_back(s.data());
    envp.push_back(nullptr);

    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0)
        return -1;
    return static_cast<int>(pid);
}

int waitForChild(int pid, int timeoutMs)
{
    if (pid <= 0)
        return -1;
    const auto end = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
    for (;;) {
        int status = 0;
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (done < 0)
            return -1;
        if (juce::Time::getMillisecondCounterHiRes() > end) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

} // namespace velmora_ui_test
