// The dialog seam's question with buttons of its own, on JUCE's real alert window (no
// responder installed): the buttons in their order, a click on one answering its index,
// and Escape answering the last one; through a responder the request carries the buttons.
// Alerts asked at once come one after the other, each centred on the window it belongs to.
// An alert's text lies whole within its box: a path or a name longer than the widest box,
// and a text of many words, with or without an icon.
// A file chooser with no folder to start from, or one that has gone, opens at home.
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "AlertText.h"
#include "SharedDisplay.h"
#include "support/UiTestSupport.h"
#include "ui/toolkit/QMDialogs.h"
#include "ui/toolkit/QMDocumentWindow.h"
#include "ui/toolkit/QMLookAndFeel.h"

using quillmere::QMDialogs;
using quillmere::QMDocumentWindow;
using namespace velmora_ui_test;

namespace {

// Each test starts and ends without a responder and with the fixture's own look-and-feel as the
// default. A test that wants scripted answers makes a ScriptedResponder itself; the others work on
// the windows JUCE really shows.
class Dialogs : public ::testing::Test {
protected:
    void SetUp() override
    {
        VELMORA_REQUIRE_DISPLAY();
        juce::Desktop::setMousePosition(pointerParking());
        juce::LookAndFeel::setDefaultLookAndFeel(&laf);
        QMDialogs::setResponder(nullptr);
    }
    // gtest runs this even when a failed ASSERT has left the test early, so a responder or
    // look-and-feel set here does not reach the next test.
    void TearDown() override
    {
        QMDialogs::setResponder(nullptr);
        // JUCE keeps a plain pointer to the default look-and-feel, and laf dies with the fixture,
        // so the default must be let go before that.
        juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
    }

    // Waits for an alert to be modal and on the screen. The result of the wait is not passed on:
    // with no alert in time the pointer is null, so callers assert on it before use.
    static juce::AlertWindow* openAlert()
    {
        juce::AlertWindow* alert = nullptr;
        waitUntil([&alert] {
            // The cast gives null for a modal component of another kind, such as a file chooser,
            // so the wait goes on until an alert lies over it.
            alert = dynamic_cast<juce::AlertWindow*>(juce::Component::getCurrentlyModalComponent());
            return alert != nullptr && alert->isShowing();
        });
        return alert;
    }

    // The alert's buttons, left to right.
    static juce::StringArray buttonTexts(juce::AlertWindow& alert)
    {
        juce::Array<juce::Button*> buttons;
        for (juce::Component* child : alert.getChildren())
            if (auto* button = dynamic_cast<juce::Button*>(child))
                buttons.add(button);
        // Ordered by place on the screen, not by order among the children, because it is the row
        // the user sees that is compared. Comparing x alone is enough for buttons in one row.
        std::sort(buttons.begin(), buttons.end(),
                  [](const juce::Button* a, const juce::Button* b) { return a->getX() < b->getX(); });
        juce::StringArray texts;
        for (const juce::Button* button : buttons)
            texts.add(button->getButtonText());
        return texts;
    }

    quillmere::QMLookAndFeel laf;
    // The order fixes the answers: Save is 0, Save as... 1, Discard 2 and Cancel 3. Escape and an
    // answer out of range are both expected to give that last 3.
    const juce::StringArray buttons{"Save", "Save as...", "Discard", "Cancel"};
};

TEST_F(Dialogs, AChoiceAnswersTheIndexOfTheButtonClicked)
{
    for (int chosen = 0; chosen < buttons.size(); ++chosen) {
        SCOPED_TRACE(buttons[chosen].toStdString());
        // No button has the index -1, so a value of 0 or more shows that the callback has run, the
        // first button's 0 included.
        int answer = -1;
        QMDialogs::askChoice(QMDialogs::Icon::question, "Unsaved work", "Keep it?", buttons, nullptr,
                             [&answer](int index) { answer = index; });
        juce::AlertWindow* alert = openAlert();
        ASSERT_NE(alert, nullptr);
        EXPECT_EQ(alert->getNumButtons(), 4);
        EXPECT_EQ(buttonTexts(*alert), buttons);
        if (chosen == 0)
            snapshot(*alert, "question");
        // The alert finds the button by its text, and the click is handled later from the message
        // queue, hence the wait for the answer.
        alert->triggerButtonClick(buttons[chosen]);
        ASSERT_TRUE(waitUntil([&answer] { return answer >= 0; }));
        EXPECT_EQ(answer, chosen);
        // The answer may arrive while the old alert is still modal. Without this wait the next
        // round's openAlert could return that alert instead of the new one.
        ASSERT_TRUE(waitUntil([] { return juce::Component::getCurrentlyModalComponent() == nullptr; }));
    }
}

TEST_F(Dialogs, EscapeAnswersTheLastButton)
{
    int answer = -1;
    QMDialogs::askChoice(QMDialogs::Icon::question, "Unsaved work", "Keep it?", buttons, nullptr,
                         [&answer](int index) { answer = index; });
    juce::AlertWindow* alert = openAlert();
    ASSERT_NE(alert, nullptr);
    Keys::press(*alert, juce::KeyPress(juce::KeyPress::escapeKey));
    ASSERT_TRUE(waitUntil([&answer] { return answer >= 0; }));
    EXPECT_EQ(answer, 3);
}

// JUCE's alert breaks lines only at blanks, and lays a long text out in lines as wide as its
// widest box, whose text lies further in: a run without blanks longer than a line, or a text
// of many words, ran off the box's right edge and was cut there.
TEST_F(Dialogs, AnAlertsTextStaysWithinItsBox)
{
    // 300 letters and the 10 of the extension make a run of 310 characters with no blank to break
    // at.
    const juce::String name = juce::String::repeatedString("n", 300) + ".qm_preset";
    juce::String words;
    // Some 1,350 characters (JUCE shows the first 2,048 of a message).
    for (int i = 0; i < 18; ++i)
        words << "The strip keeps its patch while the population breeds the next generation. ";
    struct Case {
        const char* name;
        QMDialogs::Icon icon;
        juce::String text;
    };
    // The first two cases hold the unbreakable run, once after a line break and beside an icon,
    // once in the middle of a sentence without one. The third has blanks throughout and tests the
    // height and the ordinary line breaks.
    const Case cases[] = {
        {"a long path", QMDialogs::Icon::warning,
         "Error:  Could not write the preset file.\n\"/home/musician/Velmora presets/" + name + "\": File name too long."},
        {"a long name without a folder", QMDialogs::Icon::none, "The name " + name + " is too long for this folder."},
        {"many words", QMDialogs::Icon::info, words.trimEnd()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool answered = false;
        QMDialogs::showMessage(c.icon, "Velmora", c.text, nullptr, [&answered] { answered = true; });
        juce::AlertWindow* alert = openAlert();
        ASSERT_NE(alert, nullptr);
        pump(50);
        const juce::Image picture = snapshot(*alert, c.name);
        // The text is judged by its pixels in the picture. The two figures catch different
        // failures: ink in the edge means a line is cut at the right, while a share well below 1
        // means that text is missing, wherever it was lost.
        const AlertTextInk ink = measureAlertText(*alert, c.text, picture);
        EXPECT_EQ(ink.darkInEdge, 0) << "text runs off the box's right edge";
        EXPECT_NEAR(ink.share(), 1.0, 0.1) << "not all of the text is in the box";
        // A box made larger for a long text must still fit the part of the screen that is free of
        // panels and task bars.
        EXPECT_TRUE(juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea.contains(
            alert->getScreenBounds()))
            << alert->getScreenBounds().toString();
        alert->triggerButtonClick("OK");
        ASSERT_TRUE(waitUntil([&answered] { return answered; }));
        // The next case looks for its alert through the modal component, so this one has to be
        // gone first.
        ASSERT_TRUE(waitUntil([] { return juce::Component::getCurrentlyModalComponent() == nullptr; }));
    }
}

TEST_F(Dialogs, AResponderSeesTheButtonsAndItsAnswerIsKeptInRange)
{
    ScriptedResponder responder;
    // 2 is a valid index and comes back as it is. 17 lies past the last of the four buttons, so it
    // is brought down to 3, Cancel.
    responder.thenButton(2).thenButton(17);
    std::vector<int> answers;
    for (int i = 0; i < 2; ++i)
        QMDialogs::askChoice(QMDialogs::Icon::warning, "Title", "Text", buttons, nullptr,
                             [&answers](int index) { answers.push_back(index); });
    ASSERT_TRUE(waitUntil([&answers] { return answers.size() == 2; }));
    EXPECT_EQ(answers, (std::vector<int>{2, 3}));
    // A fatal check, since the lines below read the first request by index.
    ASSERT_EQ(responder.requests.size(), 2u);
    EXPECT_EQ(responder.requests[0].kind, QMDialogs::Request::Kind::choice);
    EXPECT_EQ(responder.requests[0].buttons, buttons);
    EXPECT_EQ(responder.requests[0].title, "Title");
    EXPECT_EQ(responder.requests[0].icon, QMDialogs::Icon::warning);
}

TEST_F(Dialogs, AlertsAskedAtOnceComeOneAfterTheOtherCentredOnTheirWindow)
{
    // Declared before the window, so it is destroyed after it: the window holds the content
    // without owning it, even when a failed ASSERT skips the release at the end.
    juce::Component content;
    QMDocumentWindow window("Owner", nullptr);
    window.setContentNonOwned(&content, false);
    window.setBounds(300, 200, 600, 400);
    window.setVisible(true);
    // The alerts are placed by the window's bounds on the screen, so it has to be really shown
    // before the first one is asked for.
    ASSERT_TRUE(waitUntil([&] { return window.getPeer() != nullptr && window.isShowing(); }));
    pump(50);

    // From a component in the window, twice; then from nowhere (a model's failure), which
    // the program's window shown takes.
    std::vector<int> answered;
    QMDialogs::showMessage(QMDialogs::Icon::warning, "First", "One.", &content, [&] { answered.push_back(1); });
    // A No would record -2, so the final list shows the wrong button as well as a wrong order.
    QMDialogs::askOkCancel(QMDialogs::Icon::warning, "Second", "Two?", "Yes", "No", &content,
                           [&](bool yes) { answered.push_back(yes ? 2 : -2); });
    QMDialogs::showMessage(QMDialogs::Icon::info, "Third", "Three.", nullptr, [&] { answered.push_back(3); });

    // Goes through all desktop windows instead of asking for the modal component, which would give
    // just the topmost alert and hide a second one beneath it.
    const auto shownAlerts = [] {
        std::vector<juce::AlertWindow*> alerts;
        auto& desktop = juce::Desktop::getInstance();
        for (int i = 0; i < desktop.getNumComponents(); ++i)
            if (auto* alert = dynamic_cast<juce::AlertWindow*>(desktop.getComponent(i)); alert && alert->isShowing())
                alerts.push_back(alert);
        return alerts;
    };
    for (const char* title : {"First", "Second", "Third"}) {
        SCOPED_TRACE(title);
        ASSERT_TRUE(waitUntil([&] { return !shownAlerts().empty(); }));
        // Time for a second alert to appear if the queue let one through too early; counting at
        // once could miss it.
        pump(200);
        const std::vector<juce::AlertWindow*> alerts = shownAlerts();
        ASSERT_EQ(alerts.size(), 1u) << "alerts on top of each other";
        juce::AlertWindow& alert = *alerts[0];
        EXPECT_EQ(alert.getName(), title);
        const juce::Point<int> centre = alert.getScreenBounds().getCentre();
        const juce::Point<int> windowCentre = window.getScreenBounds().getCentre();
        // One pixel of tolerance, because halving an odd width or height rounds.
        EXPECT_NEAR(centre.x, windowCentre.x, 1);
        EXPECT_NEAR(centre.y, windowCentre.y, 1);
        // Its first button, with the pointer.
        juce::Button* first = nullptr;
        // Keeps the button with the smallest x, whatever the order of the children. For the second
        // alert that must be Yes, as the 2 expected at the end shows.
        for (auto* child : alert.getChildren())
            if (auto* button = dynamic_cast<juce::Button*>(child); button != nullptr && (first == nullptr || button->getX() < first->getX()))
                first = button;
        ASSERT_NE(first, nullptr);
        // The count is taken before the click, so the wait asks for exactly one more answer: a
        // click that answered two alerts at once would fail here.
        const size_t before = answered.size();
        Mouse::realClick(*first, first->getLocalBounds().getCentre());
        ASSERT_TRUE(waitUntil([&] { return answered.size() == before + 1; })) << "the click answered nothing";
    }
    EXPECT_EQ(answered, (std::vector<int>{1, 2, 3}));
    EXPECT_TRUE(waitUntil([&] { return shownAlerts().empty(); }));
    window.setContentNonOwned(nullptr, false);
}

TEST_F(Dialogs, AFileChooserWithNoFolderOrAGoneOneOpensAtHome)
{
    const juce::File home = juce::File::getSpecialLocation(juce::File::userHomeDirectory);
    const juce::File presets = home.getChildFile("chooser presets");
    ASSERT_TRUE(presets.createDirectory().wasOk());
    struct Case {
        const char* name;
        juce::File start;
        juce::File root;      // the folder the chooser lists
        juce::String offered; // the file name it offers
    };
    // With neither "gone" nor "gone/presets" there, the chooser is expected at home. In the last
    // case the file is missing but its folder exists, so the folder is listed and the file's name
    // is offered.
    const Case cases[] = {
        {"none remembered", juce::File(), home, ""},
        {"gone with its parent", home.getChildFile("gone/presets"), home, ""},
        {"an existing folder", presets, presets, ""},
        {"a new file in an existing folder", presets.getChildFile("new.qm_preset"), presets, "new.qm_preset"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool answered = false;
        // Cancel answers with an empty File, so the start value must be something else for the
        // check after the click to prove that the empty one was delivered.
        juce::File chosen("/not/answered");
        QMDialogs::chooseFile(QMDialogs::FileMode::save, "Save it", c.start, "*.qm_preset",
                              [&](const juce::File& file) {
                                  answered = true;
                                  chosen = file;
                              });
        juce::FileChooserDialogBox* box = nullptr;
        ASSERT_TRUE(waitUntil([&box] {
            auto& desktop = juce::Desktop::getInstance();
            for (int i = 0; i < desktop.getNumComponents(); ++i)
                if (auto* shown = dynamic_cast<juce::FileChooserDialogBox*>(desktop.getComponent(i));
                    shown != nullptr && shown->isShowing())
                    box = shown;
            return box != nullptr;
        }));
        pump(200);
        juce::FileBrowserComponent* browser = nullptr;
        juce::Button* cancel = nullptr;
        // A std::function because the lambda calls itself. It walks the whole tree without
        // stopping, so with several matches the last one found is kept.
        std::function<void(juce::Component&)> find = [&](juce::Component& parent) {
            for (juce::Component* child : parent.getChildren()) {
                if (auto* b = dynamic_cast<juce::FileBrowserComponent*>(child))
                    browser = b;
                if (auto* button = dynamic_cast<juce::Button*>(child); button != nullptr && button->getButtonText() == "Cancel")
                    cancel = button;
                find(*child);
            }
        };
        find(*box);
        ASSERT_NE(browser, nullptr);
        ASSERT_NE(cancel, nullptr);
        EXPECT_EQ(browser->getRoot().getFullPathName().toStdString(), c.root.getFullPathName().toStdString());
        // The browser's selected file is its folder joined with the text in the name box. An empty
        // name therefore stands for the folder itself, and the expected path is built in the same
        // way.
        EXPECT_EQ(browser->getSelectedFile(0).getFullPathName().toStdString(),
                  c.root.getChildFile(c.offered).getFullPathName().toStdString());
        if (c.start == juce::File())
            snapshot(*box, "none remembered");
        Mouse::realClick(*cancel, cancel->getLocalBounds().getCentre());
        ASSERT_TRUE(waitUntil([&answered] { return answered; })) << "the cancel answered nothing";
        EXPECT_EQ(chosen, juce::File());
    }
    presets.deleteRecursively();
}

} // namespace

namespace {

// The chooser dialog shown on the desktop, or null.
juce::FileChooserDialogBox* shownChooser()
{
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* shown = dynamic_cast<juce::FileChooserDialogBox*>(desktop.getComponent(i));
            shown != nullptr && shown->isShowing())
            return shown;
    return nullptr;
}

// Searches depth first and returns the first match, testing a child before its own children; the
// parent itself is not tested. Null when nothing fits. Callers name T explicitly, as it cannot be
// deduced from a lambda.
template <typename T>
T* findIn(juce::Component& parent, const std::function<bool(T&)>& wanted)
{
    for (juce::Component* child : parent.getChildren()) {
        if (auto* found = dynamic_cast<T*>(child); found != nullptr && wanted(*found))
            return found;
        if (T* deeper = findIn<T>(*child, wanted))
            return deeper;
    }
    return nullptr;
}

} // namespace

// In the real chooser a name is typed without its extension while the file with it exists:
// the save writes that file, so the question names it. Cancel goes back to the chooser,
// which offers the name typed; Overwrite answers the file that will be written.
TEST_F(Dialogs, ANameTypedWithoutItsExtensionIsAskedAboutAsTheFileItWillWrite)
{
    const juce::File folder = juce::File::getSpecialLocation(juce::File::userHomeDirectory).getChildFile("overwrite");
    ASSERT_TRUE(folder.createDirectory().wasOk());
    const juce::File existing = folder.getChildFile("ow.qm_preset");
    ASSERT_TRUE(existing.replaceWithText("the user's preset"));

    // Declared outside the loop because one call to the chooser spans both rounds: the callback
    // must stay silent after Cancel and run after Overwrite.
    bool answered = false;
    juce::File chosen("/not/answered");
    QMDialogs::chooseFileToSave("Save it", folder, "*.qm_preset", {".qm_preset"}, [&](const juce::File& file) {
        answered = true;
        chosen = file;
    });
    // The order matters: the cancel round types the name and brings the chooser back, and the
    // overwrite round relies on finding that name still offered.
    for (const bool overwrite : {false, true}) {
        SCOPED_TRACE(overwrite ? "overwrite" : "cancel");
        juce::FileChooserDialogBox* box = nullptr;
        ASSERT_TRUE(waitUntil([&box] { return (box = shownChooser()) != nullptr; }));
        pump(200);
        auto* browser = findIn<juce::FileBrowserComponent>(*box, [](auto&) { return true; });
        ASSERT_NE(browser, nullptr);
        // Accepts just a direct child of the browser, so that a text editor nested deeper in it is
        // not taken for the name box.
        auto* nameBox = findIn<juce::TextEditor>(*browser, [browser](juce::TextEditor& editor) {
            return editor.getParentComponent() == browser;
        });
        ASSERT_NE(nameBox, nullptr);
        if (!overwrite) {
            // A fatal failure inside a helper leaves only the helper; the macro makes it end the
            // test too.
            ASSERT_NO_FATAL_FAILURE(Keys::typeReal(*nameBox, "ow"));
        } else {
            // The chooser came back offering the name typed.
            EXPECT_EQ(browser->getSelectedFile(0).getFullPathName().toStdString(),
                      folder.getChildFile("ow").getFullPathName().toStdString());
        }
        ASSERT_TRUE(waitUntil([&] { return nameBox->getText() == "ow"; }));
        auto* save = findIn<juce::TextButton>(*box, [](juce::TextButton& b) { return b.getButtonText() == "Save"; });
        ASSERT_NE(save, nullptr);
        Mouse::realClick(*save, save->getLocalBounds().getCentre());

        juce::AlertWindow* alert = openAlert();
        ASSERT_NE(alert, nullptr) << "no question about the file the save writes";
        EXPECT_EQ(alert->getName(), QMDialogs::kOverwriteTitle);
        EXPECT_EQ(buttonTexts(*alert), juce::StringArray({"Overwrite", "Cancel"}));
        if (!overwrite)
            snapshot(*alert, "asked about ow.qm_preset");
        alert->triggerButtonClick(overwrite ? "Overwrite" : "Cancel");
        if (!overwrite) {
            // Gives a callback that was wrongly sent time to arrive before its absence is checked.
            pump(100);
            EXPECT_FALSE(answered) << "Cancel ended the chooser";
        }
    }
    ASSERT_TRUE(waitUntil([&answered] { return answered; }));
    EXPECT_EQ(chosen.getFullPathName().toStdString(), existing.getFullPathName().toStdString());
    EXPECT_EQ(existing.loadFileAsString(), "the user's preset") << "the chooser wrote nothing itself";
    folder.deleteRecursively();
}

// The file a save writes for the name typed, and the question asked exactly when it exists.
TEST_F(Dialogs, EveryNameIsAskedAboutAsTheFileTheSaveWrites)
{
    const juce::File folder = juce::File::getSpecialLocation(juce::File::userHomeDirectory).getChildFile("names");
    ASSERT_TRUE(folder.createDirectory().wasOk());
    // These files decide which cases ask: a question is expected exactly when the file to be
    // written is among them.
    for (const char* name : {"ow.qm_preset", "plain", "bk.qm_vlbank", "map.txt", "slides.qm_slides"})
        ASSERT_TRUE(folder.getChildFile(name).replaceWithText("kept"));
    struct Case {
        const char* typed;
        // The extension and a flag. Without the flag, an existing file of the name typed is
        // written as it is, so "plain" stays "plain". With it the extension is put on regardless:
        // "plain" gives "plain.qm_vlbank", and "map.txt" gives "map.qm_midimap". An empty rule
        // leaves the name alone.
        QMDialogs::SaveName rule;
        const char* written;
        bool asked;
    };
    const Case cases[] = {
        {"ow", {".qm_preset"}, "ow.qm_preset", true},
        {"ow.qm_preset", {".qm_preset"}, "ow.qm_preset", true},
        {"new", {".qm_preset"}, "new.qm_preset", false},
        // A file of the very name typed is the one written.
        {"plain", {".qm_preset"}, "plain", true},
        {"bk", {".qm_vlbank", true}, "bk.qm_vlbank", true},
        {"plain", {".qm_vlbank", true}, "plain.qm_vlbank", false},
        {"map.txt", {".qm_midimap", true}, "map.qm_midimap", false},
        {"slides.qm_slides", {}, "slides.qm_slides", true},
        {"slides", {}, "slides", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        ScriptedResponder responder;
        responder.thenFile(folder.getChildFile(c.typed));
        // Button 0 is Overwrite. It is queued just for the cases that expect the question.
        if (c.asked)
            responder.thenButton(0);
        juce::File chosen("/not/answered");
        QMDialogs::chooseFileToSave("Save it", folder, "*", c.rule, [&](const juce::File& file) { chosen = file; });
        ASSERT_TRUE(waitUntil([&] { return chosen != juce::File("/not/answered"); }));
        EXPECT_EQ(chosen.getFullPathName().toStdString(), folder.getChildFile(c.written).getFullPathName().toStdString());
        // The first request is the chooser and the second the question. The exact count catches a
        // needless question as well as a missing one, and guards the index 1 below.
        ASSERT_EQ(responder.requests.size(), c.asked ? 2u : 1u);
        if (c.asked) {
            EXPECT_EQ(responder.requests[1].title, QMDialogs::kOverwriteTitle);
            EXPECT_TRUE(responder.requests[1].text.contains(folder.getChildFile(c.written).getFullPathName()));
        }
    }
    folder.deleteRecursively();
}
