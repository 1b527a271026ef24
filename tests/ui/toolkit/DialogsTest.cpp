// The dialog seam's question with buttons of its own, on JUCE's real alert window (no
// responder installed): the buttons in their order, a click on one answering its index,
// and Escape answering the last one; through a responder the request carries the buttons.
#include <gtest/gtest.h>

#include "SharedDisplay.h"
#include "support/UiTestSupport.h"
#include "ui/toolkit/QMDialogs.h"
#include "ui/toolkit/QMLookAndFeel.h"

using quillmere::QMDialogs;
using namespace velmora_ui_test;

namespace {

class Dialogs : public ::testing::Test {
protected:
    void SetUp() override
    {
        VELMORA_REQUIRE_DISPLAY();
        juce::Desktop::setMousePosition(pointerParking());
        juce::LookAndFeel::setDefaultLookAndFeel(&laf);
        QMDialogs::setResponder(nullptr);
    }
    void TearDown() override
    {
        QMDialogs::setResponder(nullptr);
        juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
    }

    static juce::AlertWindow* openAlert()
    {
        juce::AlertWindow* alert = nullptr;
        waitUntil([&alert] {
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
        std::sort(buttons.begin(), buttons.end(),
                  [](const juce::Button* a, const juce::Button* b) { return a->getX() < b->getX(); });
        juce::StringArray texts;
        for (const juce::Button* button : buttons)
            texts.add(button->getButtonText());
        return texts;
    }

    quillmere::QMLookAndFeel laf;
    const juce::StringArray buttons{"Save", "Save as...", "Discard", "Cancel"};
};

TEST_F(Dialogs, AChoiceAnswersTheIndexOfTheButtonClicked)
{
    for (int chosen = 0; chosen < buttons.size(); ++chosen) {
        SCOPED_TRACE(buttons[chosen].toStdString());
        int answer = -1;
        QMDialogs::askChoice(QMDialogs::Icon::question, "Unsaved work", "Keep it?", buttons, nullptr,
                             [&answer](int index) { answer = index; });
        juce::AlertWindow* alert = openAlert();
        ASSERT_NE(alert, nullptr);
        EXPECT_EQ(alert->getNumButtons(), 4);
        EXPECT_EQ(buttonTexts(*alert), buttons);
        if (chosen == 0)
            snapshot(*alert, "question");
        alert->triggerButtonClick(buttons[chosen]);
        ASSERT_TRUE(waitUntil([&answer] { return answer >= 0; }));
        EXPECT_EQ(answer, chosen);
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

TEST_F(Dialogs, AResponderSeesTheButtonsAndItsAnswerIsKeptInRange)
{
    ScriptedResponder responder;
    responder.thenButton(2).thenButton(17);
    std::vector<int> answers;
    for (int i = 0; i < 2; ++i)
        QMDialogs::askChoice(QMDialogs::Icon::warning, "Title", "Text", buttons, nullptr,
                             [&answers](int index) { answers.push_back(index); });
    ASSERT_TRUE(waitUntil([&answers] { return answers.size() == 2; }));
    EXPECT_EQ(answers, (std::vector<int>{2, 3}));
    ASSERT_EQ(responder.requests.size(), 2u);
    EXPECT_EQ(responder.requests[0].kind, QMDialogs::Request::Kind::choice);
    EXPECT_EQ(responder.requests[0].buttons, buttons);
    EXPECT_EQ(responder.requests[0].title, "Title");
    EXPECT_EQ(responder.requests[0].icon, QMDialogs::Icon::warning);
}

} // namespace
