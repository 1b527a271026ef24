#include "ui/toolkit/QMDialogs.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <vector>

#include "ui/toolkit/QMDocumentWindow.h"

namespace quillmere {

namespace {

// Where a file chooser opens. With no folder remembered yet JUCE would open wherever the
// program happened to be started from, and with a remembered folder that has since gone
// (its parent too) somewhere that no longer exists: both open in the user's home folder.
// A new file's name in an existing folder is kept, so a save offers it.
juce::File chooserStart(const juce::File& initial)
{
    if (initial == juce::File() || (!initial.exists() && !initial.getParentDirectory().isDirectory()))
        return juce::File::getSpecialLocation(juce::File::userHomeDirectory);
    return initial;
}

QMDialogs::Responder* installedResponder = nullptr;

// ---- Owners ----
// Message thread only, like everything here.
std::vector<juce::Component::SafePointer<juce::Component>>& owners()
{
    static std::vector<juce::Component::SafePointer<juce::Component>> list;
    return list;
}

struct WindowOwner {
    juce::Component::SafePointer<juce::Component> window;
    juce::Component::SafePointer<juce::Component> openedFor;
};

std::vector<WindowOwner>& windowOwners()
{
    static std::vector<WindowOwner> list;
    return list;
}

// Set while a command or an answer runs for an owner.
juce::Component* scopedOwner = nullptr;

void forgetGoneOwners()
{
    auto& list = owners();
    list.erase(std::remove_if(list.begin(), list.end(), [](const auto& o) { return o == nullptr; }), list.end());
    auto& windows = windowOwners();
    windows.erase(std::remove_if(windows.begin(), windows.end(),
                                 [](const WindowOwner& w) { return w.window == nullptr || w.openedFor == nullptr; }),
                  windows.end());
}

bool isOwner(const juce::Component* component)
{
    return component != nullptr
           && std::any_of(owners().begin(), owners().end(), [component](const auto& o) { return o == component; });
}

// The alert on the screen: its window (null until shown), whom it belongs to, and whether
// its answer still goes anywhere.
struct ShownAlert {
    juce::Component::SafePointer<juce::Component> window;
    juce::Component* owner = nullptr;
    std::shared_ptr<bool> silenced;
};

ShownAlert shownAlert;

// A menu or file chooser on the screen.
struct OpenDialog {
    int id = 0;
    juce::Component* owner = nullptr;
    std::shared_ptr<juce::FileChooser> chooser; // file choosers only
};

std::vector<OpenDialog>& openMenus()
{
    static std::vector<OpenDialog> list;
    return list;
}

std::vector<OpenDialog>& openChoosers()
{
    static std::vector<OpenDialog> list;
    return list;
}

int nextDialogId = 1;

// Takes the entry with id out of list; false when it was closed meanwhile.
bool takeOpen(std::vector<OpenDialog>& list, int id, OpenDialog& taken)
{
    for (auto it = list.begin(); it != list.end(); ++it) {
        if (it->id == id) {
            taken = std::move(*it);
            list.erase(it);
            return true;
        }
    }
    return false;
}

// Whom a dialog asked now belongs to.
juce::Component* currentOwner(juce::Component* parent)
{
    forgetGoneOwners();
    if (isOwner(scopedOwner))
        return scopedOwner;
    if (juce::Component* owner = QMDialogs::ownerOf(parent))
        return owner;
    if (juce::Component* owner =
            QMDialogs::ownerOf(juce::Desktop::getInstance().getMainMouseSource().getComponentUnderMouse()))
        return owner;
    if (juce::Component* owner = QMDialogs::ownerOf(juce::Component::getCurrentlyFocusedComponent()))
        return owner;
    return owners().size() == 1 ? owners().front().getComponent() : nullptr;
}

// The window an alert of parent belongs to: the top-level window parent is shown in. One
// asked without a parent shown anywhere belongs to the window the user works in, else to
// the program's first window still shown (its main window); never to another alert. None
// when the program shows no window (JUCE then centres it on the screen).
juce::Component* ownerWindowOf(juce::Component* parent)
{
    if (parent != nullptr && parent->isShowing())
        return parent->getTopLevelComponent();
    const auto canOwn = [](juce::TopLevelWindow* window) {
        return window != nullptr && window->isShowing() && dynamic_cast<juce::AlertWindow*>(window) == nullptr;
    };
    if (juce::TopLevelWindow* active = juce::TopLevelWindow::getActiveTopLevelWindow(); canOwn(active))
        return active;
    for (int i = 0; i < juce::TopLevelWindow::getNumTopLevelWindows(); ++i)
        if (juce::TopLevelWindow* window = juce::TopLevelWindow::getTopLevelWindow(i); canOwn(window))
            return window;
    return nullptr;
}

juce::MessageBoxIconType toJuce(QMDialogs::Icon icon)
{
    switch (icon) {
    case QMDialogs::Icon::info:
        return juce::MessageBoxIconType::InfoIcon;
    case QMDialogs::Icon::warning:
        return juce::MessageBoxIconType::WarningIcon;
    case QMDialogs::Icon::question:
        return juce::MessageBoxIconType::QuestionIcon;
    case QMDialogs::Icon::none:
        break;
    }
    return juce::MessageBoxIconType::NoIcon;
}

// ---- Alert text that stays within its box ----
// JUCE's alert lays its text out no wider than 70 % of the screen, but breaks lines only at
// blanks: a path or a name longer than a line (a file name of 300 characters in a "File name
// too long" message) runs off the box's right edge and is cut there. The text JUCE is given
// therefore has line breaks of its own inside such runs, after a '/' where one lies in the
// second half of the line, so every character stays within the box. The measures are those
// of JUCE's alert: its message font, the first width its layout tries, and the room its
// icon and edges leave in the widest box. Only what is shown changes; a responder is asked
// with the text as it was.
namespace alert_text {

constexpr float kWidestShare = 0.7f; // the widest box, as a share of the screen's width
constexpr int kFirstWidthBase = 300; // the first width tried: base + 2 x sqrt(height x text width)
constexpr int kIconSpace = 80;       // left of the text, where the box has an icon
constexpr int kEdgeGap = 10;         // on each side of the text
constexpr float kSlack = 4.0f;       // glyphs that reach past their advance

float widthOf(const juce::Font& font, const juce::String& text)
{
    return font.getStringWidthFloat(text);
}

// run (no blanks) as lines no wider than limit, joined by line breaks: cut where the line
// is full, or after the line's last '/' when that still fills half of it.
juce::String brokenRun(const juce::Font& font, const juce::String& run, float limit)
{
    juce::String out;
    int start = 0;
    while (widthOf(font, run.substring(start)) > limit) {
        // The longest piece from start that fits (one character at least).
        int low = start + 1, high = run.length();
        while (low < high) {
            const int mid = (low + high + 1) / 2;
            if (widthOf(font, run.substring(start, mid)) <= limit)
                low = mid;
            else
                high = mid - 1;
        }
        int end = low;
        for (int k = end; k > start + 1; --k) {
            if (run[k - 1] == '/' || run[k - 1] == '\\') {
                if (widthOf(font, run.substring(start, k)) >= limit / 2.0f)
                    end = k;
                break;
            }
        }
        out << run.substring(start, end) << "\n";
        start = end;
    }
    return out + run.substring(start);
}

// text with every run of it (what lies between blanks and line ends) wider than limit
// broken into lines; the rest as it was.
juce::String withRunsBroken(const juce::Font& font, const juce::String& text, float limit)
{
    juce::String out, run;
    for (auto t = text.getCharPointer();;) {
        const juce::juce_wchar c = t.getAndAdvance();
        if (c != 0 && !juce::CharacterFunctions::isWhitespace(c)) {
            run += c;
            continue;
        }
        out << (widthOf(font, run) > limit ? brokenRun(font, run, limit) : run);
        run.clear();
        if (c == 0)
            return out;
        out += c;
    }
}

// The lines of text, whose runs are no wider than width: broken at its line ends and,
// greedily, at the blanks where a line would grow wider than width.
juce::StringArray linesOf(const juce::Font& font, const juce::String& text, float width)
{
    juce::StringArray lines;
    for (const juce::String& paragraph : juce::StringArray::fromLines(text)) {
        juce::String line, blanks;
        auto t = paragraph.getCharPointer();
        while (!t.isEmpty()) {
            juce::String token;
            const bool blank = t.isWhitespace();
            while (!t.isEmpty() && t.isWhitespace() == blank)
                token += t.getAndAdvance();
            if (blank) {
                blanks = token;
                continue;
            }
            if (line.isNotEmpty() && widthOf(font, line + blanks + token) > width) {
                lines.add(line);
                line = token;
            } else {
                line << blanks << token;
            }
            blanks.clear();
        }
        lines.add(line);
    }
    return lines;
}

// JUCE's test of a layout it keeps: its last two lines about as long as each other.
bool endsBalanced(const juce::Font& font, const juce::StringArray& lines)
{
    if (lines.size() < 2)
        return true;
    const float a = widthOf(font, lines[lines.size() - 1].trimEnd());
    const float b = widthOf(font, lines[lines.size() - 2].trimEnd());
    const float shortest = juce::jmin(a, b), longest = juce::jmax(a, b);
    const float proportion = shortest > 0.0f ? longest / shortest : 1.0f;
    // A little inside JUCE's bounds (0.9 to 1.1), which it measures on the glyphs.
    return proportion > 0.92f && proportion < 1.08f;
}

juce::String fittedToBox(const juce::String& text, const juce::String& title, QMDialogs::Icon icon)
{
    // A new alert is measured on the display that its box, not yet placed, lies on.
    const juce::Displays::Display* display = juce::Desktop::getInstance().getDisplays().getDisplayForRect({});
    if (display == nullptr || text.isEmpty())
        return text;
    const juce::Font font = juce::LookAndFeel::getDefaultLookAndFeel().getAlertWindowMessageFont();
    const int widest = static_cast<int>(static_cast<float>(display->userArea.getWidth()) * kWidestShare);
    const float room =
        static_cast<float>(widest - 2 * kEdgeGap - (icon != QMDialogs::Icon::none ? kIconSpace : 0)) - kSlack;
    // JUCE's first width, as it measures the text it is given.
    const auto firstWidth = [&](const juce::String& shown) {
        const int textWidth = juce::jmax(font.getStringWidth(shown), font.getStringWidth(title));
        const int root = static_cast<int>(std::sqrt(font.getHeight() * static_cast<float>(textWidth)));
        return static_cast<float>(juce::jmin(kFirstWidthBase + root * 2, widest));
    };
    // JUCE tries its first width, then narrower ones down to half of it, and keeps the first
    // layout whose last two lines are balanced. Where the box holds lines as wide as the
    // first width, only runs wider than that need breaks; where it does not, the lines are
    // made here: as JUCE would choose them but no wider than the box holds, so JUCE keeps
    // them as they are, or, where none ends balanced, no wider than JUCE's narrowest try.
    const auto shownWith = [&](float first) {
        if (first - kSlack <= room)
            return withRunsBroken(font, text, first - kSlack);
        const juce::String runsBroken = withRunsBroken(font, text, room);
        for (float width = room; width > room / 2.0f; width -= 10.0f) {
            const juce::StringArray lines = linesOf(font, runsBroken, width);
            if (endsBalanced(font, lines))
                return lines.joinIntoString("\n");
        }
        return linesOf(font, runsBroken, juce::jmin(room, first / 2.0f)).joinIntoString("\n");
    };
    juce::String shown = text;
    for (int round = 0; round < 3; ++round) {
        const juce::String next = shownWith(firstWidth(shown));
        if (next == shown)
            break;
        shown = next;
    }
    return shown;
}

} // namespace alert_text

// An alert of JUCE for the request (every kind but menus and file choosers), centred on
// owner.
juce::Component* showJuceAlert(const QMDialogs::Request& request, juce::Component* owner, QMDialogs::Callback callback)
{
    using Kind = QMDialogs::Request::Kind;
    const juce::String shownText = alert_text::fittedToBox(request.text, request.title, request.icon);
    switch (request.kind) {
    case Kind::message:
    case Kind::okCancel:
    case Kind::yesNoCancel: {
        auto options = juce::MessageBoxOptions()
                           .withIconType(toJuce(request.icon))
                           .withTitle(request.title)
                           .withMessage(shownText)
                           .withAssociatedComponent(owner);
        for (const auto& text : request.buttons)
            options = options.withButton(text);
        const int buttonCount = request.buttons.size();
        // JUCE answers 1, 2, ... for the buttons in order and 0 for the last one (and for
        // Escape); translate to the button's index.
        juce::AlertWindow::showAsync(options, [callback, buttonCount](int result) {
            QMDialogs::Answer answer;
            answer.button = result == 0 ? buttonCount - 1 : result - 1;
            callback(answer);
        });
        // Made and entered into the modal state at once, on this thread: the front one.
        auto* manager = juce::ModalComponentManager::getInstance();
        return dynamic_cast<juce::AlertWindow*>(manager->getModalComponent(0));
    }
    case Kind::choice: {
        // Built here: the look-and-feel's alert holds three buttons at most. Each button
        // answers its position + 1; the last answers 0, as Escape does.
        auto* window = new juce::AlertWindow(request.title, shownText, toJuce(request.icon), owner);
        const int buttonCount = request.buttons.size();
        for (int i = 0; i < buttonCount; ++i) {
            const bool last = i == buttonCount - 1;
            window->addButton(request.buttons[i], last ? 0 : i + 1,
                              last ? juce::KeyPress(juce::KeyPress::escapeKey) : juce::KeyPress());
        }
        window->enterModalState(true, juce::ModalCallbackFunction::create([callback, buttonCount](int result) {
            QMDialogs::Answer answer;
            answer.button = result == 0 ? buttonCount - 1 : result - 1;
            callback(answer);
        }), true);
        return window;
    }
    case Kind::textPrompt: {
        auto* window = new juce::AlertWindow(request.title, shownText, toJuce(request.icon), owner);
        window->addTextEditor("text", request.initialText, {}, request.password);
        window->addButton(request.buttons[0], 1, juce::KeyPress(juce::KeyPress::returnKey));
        window->addButton(request.buttons[1], 0, juce::KeyPress(juce::KeyPress::escapeKey));
        juce::Component::SafePointer<juce::AlertWindow> safe(window);
        window->enterModalState(true, juce::ModalCallbackFunction::create([safe, callback](int result) {
            QMDialogs::Answer answer;
            answer.button = result == 1 ? 0 : 1;
            if (result == 1 && safe != nullptr)
                answer.text = safe->getTextEditorContents("text");
            callback(answer);
        }), true);
        return window;
    }
    case Kind::menu:
    case Kind::file:
        break;
    }
    return nullptr;
}

// Alerts wait their turn: one is shown at a time, the next once the one before was
// answered. Two shown at once would lie on top of each other, and only the one entered
// into the modal state last takes clicks. Message thread only.
struct WaitingAlert {
    QMDialogs::Request request;
    // The component it was asked from, which may go while the alert waits.
    juce::Component::SafePointer<juce::Component> parent;
    QMDialogs::Callback callback;
    juce::Component* owner = nullptr;
};

std::deque<WaitingAlert>& waitingAlerts()
{
    static std::deque<WaitingAlert> alerts;
    return alerts;
}

bool alertShown = false;

void showNextAlert()
{
    if (alertShown || waitingAlerts().empty())
        return;
    WaitingAlert next = std::move(waitingAlerts().front());
    waitingAlerts().pop_front();
    alertShown = true;
    auto silenced = std::make_shared<bool>(false);
    juce::Component* owner = next.owner;
    shownAlert = {nullptr, owner, silenced};
    // Placed now, on where its window is now.
    juce::Component* window = showJuceAlert(
        next.request, ownerWindowOf(next.parent.getComponent()),
        [callback = std::move(next.callback), silenced, owner](const QMDialogs::Answer& answer) {
            // Closed with its owner: the answer has nobody left to go to, and whoever closed
            // it shows the next.
            if (*silenced)
                return;
            alertShown = false;
            shownAlert = {};
            {
                const QMDialogs::OwnerScope scope(owner);
                callback(answer);
            }
            // After the answered alert has gone from the screen (JUCE deletes it once its
            // callbacks ran).
            juce::MessageManager::callAsync(showNextAlert);
        });
    if (alertShown)
        shownAlert.window = window;
    // Painted at once, while the alert still holds the place it was given. JUCE's first
    // paint of a new window sends the window's position to the X server again, taken from
    // the component; when a window manager's notice of framing the window (read while the
    // window still stood in the screen's corner) is handled first, that position is the
    // corner, and the alert goes there. Under a window manager on a loaded machine it does.
    const juce::Component::SafePointer<juce::Component> shown(window);
    if (shown != nullptr)
        if (juce::ComponentPeer* peer = shown->getPeer())
            peer->performAnyPendingRepaintsNow();
}

// The real dialogs of JUCE, each in its asynchronous form.
void askJuce(const QMDialogs::Request& request, QMDialogs::Callback callback)
{
    using Kind = QMDialogs::Request::Kind;
    switch (request.kind) {
    case Kind::message:
    case Kind::okCancel:
    case Kind::yesNoCancel:
    case Kind::choice:
    case Kind::textPrompt:
        waitingAlerts().push_back({request, request.parent, std::move(callback), currentOwner(request.parent)});
        showNextAlert();
        return;
    case Kind::menu: {
        auto options = juce::PopupMenu::Options();
        if (request.parent != nullptr) {
            // The menu goes with its component (it closes when the component goes). A
            // button's menu drops from the button the pointer is on; any other component's
            // opens at the pointer when a click there asked for it: placed against the
            // component's bounds, the menu of a window-sized component (a population
            // window's background) opened at the window's left edge, far from the click.
            options = options.withTargetComponent(request.parent);
            const juce::Point<int> pointer = juce::Desktop::getMousePosition();
            if (dynamic_cast<juce::Button*>(request.parent) == nullptr
                && request.parent->getScreenBounds().contains(pointer))
                options = options.withTargetScreenArea(juce::Rectangle<int>().withPosition(pointer));
        }
        juce::PopupMenu menu(request.menu);
        const int id = nextDialogId++;
        openMenus().push_back({id, currentOwner(request.parent), nullptr});
        menu.showMenuAsync(options, [callback, id](int result) {
            OpenDialog open;
            if (!takeOpen(openMenus(), id, open))
                return; // closed with its owner
            QMDialogs::Answer answer;
            answer.button = result;
            const QMDialogs::OwnerScope scope(open.owner);
            callback(answer);
        });
        return;
    }
    case Kind::file: {
        // JUCE's own chooser, never the desktop's: asking whether zenity or kdialog exists
        // runs "which" in a child process, and forking a process that hosts a real-time
        // audio thread (a plug-in's host, or the program beside its stream) stalls that
        // thread on copy-on-write faults for several blocks.
        auto chooser = std::make_shared<juce::FileChooser>(request.title, chooserStart(request.initialFile),
                                                           request.patterns, false);
        int flags = 0;
        switch (request.fileMode) {
        case QMDialogs::FileMode::open:
            flags = juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles;
            break;
        case QMDialogs::FileMode::save:
            // Never JUCE's own overwrite warning: it asks about the name as typed, not the
            // one that is written (chooseFileToSave asks).
            flags = juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles;
            break;
        case QMDialogs::FileMode::chooseFolder:
            flags = juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories;
            break;
        case QMDialogs::FileMode::openSeveral:
            flags = juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles
                  | juce::FileBrowserComponent::canSelectMultipleItems;
            break;
        }
        // The chooser lives in the list of open choosers until its callback has run, or
        // until its owner closes it.
        const int id = nextDialogId++;
        openChoosers().push_back({id, currentOwner(request.parent), chooser});
        chooser->launchAsync(flags, [id, callback](const juce::FileChooser& done) {
            QMDialogs::Answer answer;
            answer.file = done.getResult();
            answer.files = done.getResults();
            answer.button = answer.file == juce::File() ? 1 : 0;
            OpenDialog open;
            if (!takeOpen(openChoosers(), id, open))
                return;
            const QMDialogs::OwnerScope scope(open.owner);
            callback(answer);
        });
        return;
    }
    }
}

} // namespace

void QMDialogs::setResponder(Responder* responder) { installedResponder = responder; }

void QMDialogs::registerOwner(juce::Component* owner)
{
    forgetGoneOwners();
    if (owner != nullptr && !isOwner(owner))
        owners().emplace_back(owner);
}

void QMDialogs::setWindowOwner(juce::Component* window, juce::Component* openedFor)
{
    forgetGoneOwners();
    if (window != nullptr && openedFor != nullptr)
        windowOwners().push_back({window, openedFor});
}

juce::Component* QMDialogs::ownerOf(juce::Component* component)
{
    // A window may belong to a component in another window: followed a few steps at most.
    for (int step = 0; component != nullptr && step < 16; ++step) {
        for (const auto& owner : owners())
            if (owner != nullptr && (owner == component || owner->isParentOf(component)))
                return owner.getComponent();
        juce::Component* top = component->getTopLevelComponent();
        if (top == shownAlert.window.getComponent() && isOwner(shownAlert.owner))
            return shownAlert.owner;
        juce::Component* next = nullptr;
        if (auto* document = dynamic_cast<QMDocumentWindow*>(top))
            next = document->getOwner();
        for (const WindowOwner& w : windowOwners())
            if (next == nullptr && w.window == top)
                next = w.openedFor.getComponent();
        if (next == nullptr || next == component)
            break;
        component = next;
    }
    return nullptr;
}

QMDialogs::OwnerScope::OwnerScope(juce::Component* owner) : previous(scopedOwner)
{
    if (owner != nullptr)
        scopedOwner = owner;
}

QMDialogs::OwnerScope::~OwnerScope() { scopedOwner = previous; }

int QMDialogs::countOpenOf(const juce::Component* owner)
{
    const auto mine = [owner](const juce::Component* of) { return owner == nullptr || of == owner; };
    int n = 0;
    for (const WaitingAlert& alert : waitingAlerts())
        n += mine(alert.owner) ? 1 : 0;
    if (alertShown && mine(shownAlert.owner))
        ++n;
    for (const OpenDialog& menu : openMenus())
        n += mine(menu.owner) ? 1 : 0;
    for (const OpenDialog& chooser : openChoosers())
        n += mine(chooser.owner) ? 1 : 0;
    return n;
}

void QMDialogs::closeEverythingOf(juce::Component* owner)
{
    forgetGoneOwners();
    auto& list = owners();
    list.erase(std::remove_if(list.begin(), list.end(), [owner](const auto& o) { return o == owner; }), list.end());
    const bool last = list.empty();
    // With the last owner, also what nobody could be found for.
    const auto goes = [owner, last](const juce::Component* of) { return last || of == owner || !isOwner(of); };
    auto* manager = juce::ModalComponentManager::getInstanceWithoutCreating();
    // A cancelled modal window's answer may open another dialog: a few rounds.
    for (int round = 0; round < 4; ++round) {
        bool closedAny = false;
        auto& waiting = waitingAlerts();
        const auto before = waiting.size();
        waiting.erase(std::remove_if(waiting.begin(), waiting.end(),
                                     [&](const WaitingAlert& alert) { return goes(alert.owner); }),
                      waiting.end());
        closedAny = closedAny || waiting.size() != before;
        if (alertShown && goes(shownAlert.owner)) {
            if (shownAlert.silenced != nullptr)
                *shownAlert.silenced = true;
            if (juce::Component* window = shownAlert.window.getComponent())
                window->exitModalState(0);
            alertShown = false;
            shownAlert = {};
            closedAny = true;
        }
        // Each chooser goes with its dialog box, whose modal state ends as it goes.
        std::vector<OpenDialog> closing;
        auto& choosers = openChoosers();
        for (auto it = choosers.begin(); it != choosers.end();) {
            if (goes(it->owner)) {
                closing.push_back(std::move(*it));
                it = choosers.erase(it);
            } else {
                ++it;
            }
        }
        closedAny = closedAny || !closing.empty();
        closing.clear();
        // Menus are short-lived: every one goes, the owner's answered by nobody.
        auto& menus = openMenus();
        const auto menusBefore = menus.size();
        menus.erase(std::remove_if(menus.begin(), menus.end(), [&](const OpenDialog& menu) { return goes(menu.owner); }),
                    menus.end());
        closedAny = closedAny || menus.size() != menusBefore;
        if (juce::PopupMenu::dismissAllActiveMenus())
            closedAny = true;
        // Modal windows of other kinds (a strip's dialog, the colour dialog, the about box):
        // cancelled, their owner still there to hear it.
        if (manager != nullptr) {
            std::vector<juce::Component::SafePointer<juce::Component>> modal;
            for (int i = 0; i < manager->getNumModalComponents(); ++i)
                if (juce::Component* c = manager->getModalComponent(i))
                    if (last || ownerOf(c) == owner)
                        modal.emplace_back(c);
            for (auto& c : modal)
                if (c != nullptr && c->isCurrentlyModal(false)) {
                    c->exitModalState(0);
                    closedAny = true;
                }
            // What ended is taken off the modal stack now, deleted where JUCE deletes it,
            // and not left for its shutdown. The manager's updater is a private base of
            // it; the C-style cast is the one way to reach its public flush.
            ((juce::AsyncUpdater*) manager)->handleUpdateNowIfNeeded();
        }
        if (!closedAny)
            break;
    }
    if (!alertShown && !waitingAlerts().empty())
        juce::MessageManager::callAsync(showNextAlert);
}

QMDialogs::Responder* QMDialogs::getResponder() { return installedResponder; }

void QMDialogs::ask(const Request& request, Callback callback)
{
    if (installedResponder != nullptr)
        installedResponder->respond(request, std::move(callback));
    else
        askJuce(request, std::move(callback));
}

void QMDialogs::showMessage(Icon icon, const juce::String& title, const juce::String& text,
                            juce::Component* parent, std::function<void()> done)
{
    Request request;
    request.kind = Request::Kind::message;
    request.icon = icon;
    request.title = title;
    request.text = text;
    request.parent = parent;
    request.buttons.add("OK");
    ask(request, [done](const Answer&) {
        if (done)
            done();
    });
}

void QMDialogs::askOkCancel(Icon icon, const juce::String& title, const juce::String& text,
                            const juce::String& okText, const juce::String& cancelText,
                            juce::Component* parent, std::function<void(bool)> done)
{
    Request request;
    request.kind = Request::Kind::okCancel;
    request.icon = icon;
    request.title = title;
    request.text = text;
    request.parent = parent;
    request.buttons.add(okText.isEmpty() ? juce::String("OK") : okText);
    request.buttons.add(cancelText.isEmpty() ? juce::String("Cancel") : cancelText);
    ask(request, [done](const Answer& answer) {
        if (done)
            done(answer.button == 0);
    });
}

void QMDialogs::askYesNoCancel(Icon icon, const juce::String& title, const juce::String& text,
                               const juce::String& yesText, const juce::String& noText,
                               const juce::String& cancelText, juce::Component* parent,
                               std::function<void(int)> done)
{
    Request request;
    request.kind = Request::Kind::yesNoCancel;
    request.icon = icon;
    request.title = title;
    request.text = text;
    request.parent = parent;
    request.buttons.add(yesText.isEmpty() ? juce::String("Yes") : yesText);
    request.buttons.add(noText.isEmpty() ? juce::String("No") : noText);
    request.buttons.add(cancelText.isEmpty() ? juce::String("Cancel") : cancelText);
    ask(request, [done](const Answer& answer) {
        if (done)
            done(juce::jlimit(0, 2, answer.button));
    });
}

void QMDialogs::askChoice(Icon icon, const juce::String& title, const juce::String& text,
                          const juce::StringArray& buttons, juce::Component* parent,
                          std::function<void(int)> done)
{
    Request request;
    request.kind = Request::Kind::choice;
    request.icon = icon;
    request.title = title;
    request.text = text;
    request.parent = parent;
    request.buttons = buttons;
    if (request.buttons.isEmpty())
        request.buttons.add("OK");
    const int last = request.buttons.size() - 1;
    ask(request, [done, last](const Answer& answer) {
        if (done)
            done(juce::jlimit(0, last, answer.button));
    });
}

void QMDialogs::askText(const juce::String& title, const juce::String& text,
                        const juce::String& initialText, bool password, juce::Component* parent,
                        std::function<void(bool, const juce::String&)> done)
{
    Request request;
    request.kind = Request::Kind::textPrompt;
    request.title = title;
    request.text = text;
    request.initialText = initialText;
    request.password = password;
    request.parent = parent;
    request.buttons.add("OK");
    request.buttons.add("Cancel");
    ask(request, [done](const Answer& answer) {
        if (done)
            done(answer.button == 0, answer.button == 0 ? answer.text : juce::String());
    });
}

void QMDialogs::showMenu(const juce::PopupMenu& menu, juce::Component* target,
                         std::function<void(int)> done)
{
    Request request;
    request.kind = Request::Kind::menu;
    request.menu = menu;
    request.parent = target;
    ask(request, [done](const Answer& answer) {
        if (done)
            done(answer.button);
    });
}

void QMDialogs::chooseFile(FileMode mode, const juce::String& title, const juce::File& initial,
                           const juce::String& patterns, std::function<void(const juce::File&)> done)
{
    Request request;
    request.kind = Request::Kind::file;
    request.fileMode = mode;
    request.title = title;
    request.initialFile = initial;
    request.patterns = patterns;
    ask(request, [done](const Answer& answer) {
        if (done)
            done(answer.file);
    });
}

juce::File QMDialogs::SaveName::fileFor(const juce::File& typed) const
{
    if (typed == juce::File() || extension.isEmpty())
        return typed;
    if (always)
        return typed.hasFileExtension(extension) ? typed : typed.withFileExtension(extension);
    if (!typed.exists() && typed.getFileExtension().isEmpty())
        return typed.withFileExtension(extension);
    return typed;
}

void QMDialogs::chooseFileToSave(const juce::String& title, const juce::File& initial, const juce::String& patterns,
                                 const SaveName& name, std::function<void(const juce::File&)> done)
{
    chooseFile(FileMode::save, title, initial, patterns, [title, patterns, name, done](const juce::File& typed) {
        const juce::File written = name.fileFor(typed);
        if (written == juce::File() || !written.exists()) {
            if (done)
                done(written);
            return;
        }
        askOkCancel(Icon::warning, kOverwriteTitle,
                    "There's already a file called: " + written.getFullPathName()
                        + "\n\nAre you sure you want to overwrite it?",
                    kOverwriteButton, "Cancel", nullptr, [title, patterns, name, done, typed, written](bool overwrite) {
                        if (overwrite) {
                            if (done)
                                done(written);
                            return;
                        }
                        // Back to the chooser, as a person who thought better of the name
                        // expects: it offers the name typed.
                        chooseFileToSave(title, typed, patterns, name, done);
                    });
    });
}

void QMDialogs::chooseFiles(const juce::String& title, const juce::File& initial, const juce::String& patterns,
                            std::function<void(const juce::Array<juce::File>&)> done)
{
    Request request;
    request.kind = Request::Kind::file;
    request.fileMode = FileMode::openSeveral;
    request.title = title;
    request.initialFile = initial;
    request.patterns = patterns;
    ask(request, [done](const Answer& answer) {
        if (!done)
            return;
        juce::Array<juce::File> chosen = answer.files;
        if (chosen.isEmpty() && answer.file != juce::File())
            chosen.add(answer.file);
        done(chosen);
    });
}

} // namespace quillmere
