#pragma once
// Every question the interface asks the user goes through here: message boxes, OK/Cancel
// and Yes/No/Cancel questions, text prompts, popup menus and file choosers. All of them
// are asynchronous (the answer arrives in a callback on the message thread, later), so no
// modal loop is ever run; a test installs a responder that answers them instead of a
// person. An alert shows its text whole within its box: a path or a name too long for a
// line is broken over lines (after a '/' where it can be), which JUCE's alert does not do.
// Message thread only.

#include <functional>
#include <memory>

#include <juce_gui_basics/juce_gui_basics.h>

namespace quillmere {

class QMDialogs {
public:
    enum class Icon { none, info, warning, question };
    enum class FileMode { open, save, chooseFolder, openSeveral };

    // What is being asked; a responder reads it to decide, a test to check what was shown.
    struct Request {
        enum class Kind { message, okCancel, yesNoCancel, choice, textPrompt, menu, file } kind = Kind::message;
        juce::String title;
        juce::String text;
        Icon icon = Icon::none;
        juce::StringArray buttons;           // button texts in their order
        juce::String initialText;            // text prompts
        bool password = false;               // text prompts that hide what is typed
        juce::PopupMenu menu;                // menus: the items offered (a copy)
        juce::File initialFile;              // file choosers: start folder or file
        juce::String patterns;               // file choosers: "*.qm_patch;*.qm_vlpatch"
        FileMode fileMode = FileMode::open;
        juce::Component* parent = nullptr;   // where it was asked from (may be null)
    };

    // The answer. For questions: button index (0 = OK/Yes, 1 = Cancel/No for okCancel;
    // yesNoCancel: 0 yes, 1 no, 2 cancel; choice: the button's index). For menus: the chosen item id, 0 when
    // dismissed. For text prompts: button 0 with the text, or 1 (cancelled). For file
    // choosers: the chosen file, or a default File when cancelled; choosers of several
    // files: every chosen file in files (file is the first).
    struct Answer {
        int button = 0;
        juce::String text;
        juce::File file;
        juce::Array<juce::File> files;
    };

    using Callback = std::function<void(const Answer&)>;

    // Answers requests in place of a person. It may answer at once or keep the callback
    // and call it later; it must call it exactly once, on the message thread.
    class Responder {
    public:
        virtual ~Responder() = default;
        virtual void respond(const Request& request, Callback callback) = 0;
    };

    // The responder in charge; null means the real dialogs of JUCE. Installing one takes
    // effect for requests made afterwards.
    static void setResponder(Responder* responder);
    static Responder* getResponder();

    // A message box with an OK button.
    static void showMessage(Icon icon, const juce::String& title, const juce::String& text,
                            juce::Component* parent = nullptr, std::function<void()> done = {});
    // OK/Cancel: true for the first button. The texts default to "OK" and "Cancel".
    static void askOkCancel(Icon icon, const juce::String& title, const juce::String& text,
                            const juce::String& okText, const juce::String& cancelText,
                            juce::Component* parent, std::function<void(bool)> done);
    // 0 yes, 1 no, 2 cancel (also Escape and closing the box).
    static void askYesNoCancel(Icon icon, const juce::String& title, const juce::String& text,
                               const juce::String& yesText, const juce::String& noText,
                               const juce::String& cancelText, juce::Component* parent,
                               std::function<void(int)> done);
    // A question with buttons of its own, in order; the last one is what Escape and
    // closing the box answer, so it should be the one that changes nothing (a Cancel).
    // done(index of the button).
    static void askChoice(Icon icon, const juce::String& title, const juce::String& text,
                          const juce::StringArray& buttons, juce::Component* parent,
                          std::function<void(int)> done);
    // A one-line text box with OK and Cancel: done(true, text) or done(false, {}).
    static void askText(const juce::String& title, const juce::String& text,
                        const juce::String& initialText, bool password, juce::Component* parent,
                        std::function<void(bool, const juce::String&)> done);
    // The menu at the mouse: done(chosen id), 0 when dismissed. A target (the component
    // clicked) keeps the menu while it exists; a button's menu drops from the button, and a
    // menu asked for with the pointer off its target opens against the target's bounds.
    static void showMenu(const juce::PopupMenu& menu, juce::Component* target,
                         std::function<void(int)> done);
    // How a chooser of a file to write turns the name typed into the name written: with
    // extension (".qm_preset") added when the typed name has none and no file of that name
    // exists, or, with always, given that extension whatever it had. An empty extension
    // writes the name as typed.
    struct SaveName {
        juce::String extension;
        bool always = false;
        juce::File fileFor(const juce::File& typed) const;
    };
    // The file of every "already exists" question: the one the save will write.
    static constexpr const char* kOverwriteTitle = "File already exists";
    static constexpr const char* kOverwriteButton = "Overwrite";

    // A file chooser: done(file), a default File when cancelled. A save-mode chooser here
    // asks nothing about existing files (a name prefix, say): a file that is written goes
    // through chooseFileToSave.
    static void chooseFile(FileMode mode, const juce::String& title, const juce::File& initial,
                           const juce::String& patterns, std::function<void(const juce::File&)> done);
    // A chooser of the file a save writes: done(the file that will be written, named by
    // name), a default File when cancelled. When that file exists, the warning "File already
    // exists" names it and asks Overwrite / Cancel; Cancel opens the chooser again on the
    // name typed. So a name typed without its extension is asked about as it will be written.
    static void chooseFileToSave(const juce::String& title, const juce::File& initial, const juce::String& patterns,
                                 const SaveName& name, std::function<void(const juce::File&)> done);
    // A chooser of several existing files: done(files), empty when cancelled.
    static void chooseFiles(const juce::String& title, const juce::File& initial, const juce::String& patterns,
                            std::function<void(const juce::Array<juce::File>&)> done);

    // ---- What an owner has open ----
    // An owner is a component whose dialogs go with it: a main component, the program's or
    // a plug-in instance's (several may live in one process). A dialog belongs to the owner
    // its parent lies in, or the owner of the window its parent is in (a document window
    // belongs to its owner component, a window given one with setWindowOwner to that), or,
    // asked without a parent, the owner of what the user is working in: the command or
    // dialog answer being run for an owner (OwnerScope), else what is under the pointer or
    // has the focus, else the only owner there is.
    static void registerOwner(juce::Component* owner);
    // Ties a top-level window (a dialog of a strip, the colour dialog) to the component it
    // was opened for; forgotten when either goes.
    static void setWindowOwner(juce::Component* window, juce::Component* openedFor);
    // The owner a component belongs to, or null.
    static juce::Component* ownerOf(juce::Component* component);

    // Requests made while one lives belong to owner.
    class OwnerScope {
    public:
        explicit OwnerScope(juce::Component* owner);
        ~OwnerScope();
        OwnerScope(const OwnerScope&) = delete;
        OwnerScope& operator=(const OwnerScope&) = delete;

    private:
        juce::Component* previous;
    };

    // Closes, before owner goes, every alert (shown or waiting), menu and file chooser that
    // belongs to it without answering them, cancels the modal windows that belong to it,
    // and forgets owner. When it was the last owner, everything still open goes too: JUCE
    // frees the modal components left at its shutdown, and a chooser's dialog is no heap
    // block of its own (the host would die on that free). Nothing of it is left waiting for
    // the message loop.
    static void closeEverythingOf(juce::Component* owner);
    // Dialogs of the real kind open or waiting (alerts, menus, choosers) for owner; all of
    // them with null.
    static int countOpenOf(const juce::Component* owner);

private:
    static void ask(const Request& request, Callback callback);
};

} // namespace quillmere
