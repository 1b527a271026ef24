#pragma once
// Shared by the main component's tests: a stand-in for the program's main window, and a
// wait for the messages the main component posts to itself at start-up.

#include <vector>

#include <juce_gui_basics/juce_gui_basics.h>

#include "app/VelmoraMainComponent.h"
#include "support/UiTestSupport.h"
#include "ui/toolkit/QMDialogs.h"

namespace velmora_main_test {

// A window on the desktop whose content fills it; it counts the size-limit messages its
// content posts to it.
class HostWindow : public juce::Component {
public:
    HostWindow(juce::Component& contentToShow, juce::Rectangle<int> bounds) : content(contentToShow)
    {
        setOpaque(true);
        addAndMakeVisible(content);
        setBounds(bounds);
        addToDesktop(0);
        setVisible(true);
        velmora_ui_test::waitUntil([this] { return getPeer() != nullptr && isShowing(); }, 5000);
        velmora_ui_test::pump(20);
    }
    ~HostWindow() override
    {
        removeChildComponent(&content);
        removeFromDesktop();
        velmora_ui_test::pump(5);
    }
    void resized() override { content.setBounds(getLocalBounds()); }
    void paint(juce::Graphics& g) override { g.fillAll(juce::Colours::black); }
    void handleCommandMessage(int id) override
    {
        if (id == quillmere::VelmoraMainComponent::kSizeLimitsMessage)
            ++sizeLimitMessages;
    }
    int sizeLimitMessages = 0;

private:
    juce::Component& content;
};

// Answers every question with its first button and keeps what was asked: the standalone
// main component says which devices it started without.
class NoticeResponder : public quillmere::QMDialogs::Responder {
public:
    NoticeResponder() { quillmere::QMDialogs::setResponder(this); }
    ~NoticeResponder() override
    {
        if (quillmere::QMDialogs::getResponder() == this)
            quillmere::QMDialogs::setResponder(nullptr);
    }
    void respond(const quillmere::QMDialogs::Request& request, quillmere::QMDialogs::Callback callback) override
    {
        requests.push_back(request);
        juce::MessageManager::callAsync([callback] { callback({}); });
    }
    std::vector<quillmere::QMDialogs::Request> requests;
};

// Lets the messages posted so far (and those they post in turn, a few rounds deep) run.
inline void settle()
{
    for (int round = 0; round < 3; ++round) {
        bool reached = false;
        juce::MessageManager::callAsync([&reached] { reached = true; });
        velmora_ui_test::waitUntil([&] { return reached; });
    }
    velmora_ui_test::pump(30);
}

} // namespace velmora_main_test
