#include "ui/toolkit/QMDialogs.h"

#include <deque>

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

// An alert of JUCE for the request (every kind but menus and file choosers), centred on
// owner.
void showJuceAlert(const QMDialogs::Request& request, juce::Component* owner, QMDialogs::Callback callback)
{
    using Kind = QMDialogs::Request::Kind;
    switch (request.kind) {
    case Kind::message:
    case Kind::okCancel:
    case Kind::yesNoCancel: {
        auto options = juce::MessageBoxOptions()
                           .withIconType(toJuce(request.icon))
                           .withTitle(request.title)
                           .withMessage(request.text)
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
        return;
    }
    case Kind::choice: {
        // Built here: the look-and-feel's alert holds three buttons at most. Each button
        // answers its position + 1; the last answers 0, as Escape does.
        auto* window = new juce::AlertWindow(request.title, request.text, toJuce(request.icon), owner);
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
        return;
    }
    case Kind::textPrompt: {
        auto* window = new juce::AlertWindow(request.title, request.text, toJuce(request.icon), owner);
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
        return;
    }
    case Kind::menu:
    case Kind::file:
        break;
    }
}

// Alerts wait their turn: one is shown at a time, the next once the one before was
// answered. Two shown at once would lie on top of each other, and only the one entered
// into the modal state last takes clicks. Message thread only.
struct WaitingAlert {
    QMDialogs::Request request;
    // The component it was asked from, which may go while the alert waits.
    juce::Component::SafePointer<juce::Component> parent;
    QMDialogs::Callback callback;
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
    // Placed now, on where its window is now.
    showJuceAlert(next.request, ownerWindowOf(next.parent.getComponent()),
                  [callback = std::move(next.callback)](const QMDialogs::Answer& answer) {
                      alertShown = false;
                      callback(answer);
                      // After the answered alert has gone from the screen (JUCE deletes it
                      // once its callbacks ran).
                      juce::MessageManager::callAsync(showNextAlert);
                  });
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
        waitingAlerts().push_back({request, request.parent, std::move(callback)});
        showNextAlert();
        return;
    case Kind::menu: {
        auto options = juce::PopupMenu::Options();
        if (request.parent != nullptr)
            options = options.withTargetComponent(request.parent);
        juce::PopupMenu menu(request.menu);
        menu.showMenuAsync(options, [callback](int result) {
            QMDialogs::Answer answer;
            answer.button = result;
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
        // The chooser lives until its callback has run.
        chooser->launchAsync(flags, [chooser, callback](const juce::FileChooser& done) {
            QMDialogs::Answer answer;
            answer.file = done.getResult();
            answer.files = done.getResults();
            answer.button = answer.file == juce::File() ? 1 : 0;
            callback(answer);
        });
        return;
    }
    }
}

} // namespace

void QMDialogs::setResponder(Responder* responder) { installedResponder = responder; }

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
