#pragma once
// A search field with a toggle button beside it. The search is either off (state 0) or
// on (state 1, the field's text is the search): Return in the field or the button turns
// it on when there is text to search for, the button turns it off again, and editing the
// text ends a search in progress. Every change the user makes is told to the listeners;
// the button is pressed in exactly while a search is on. Message thread only.

#include <juce_gui_basics/juce_gui_basics.h>

#include "ui/toolkit/QMImageButton.h"

namespace quillmere {

class QMSearchBar : public juce::Component,
                    public juce::SettableTooltipClient,
                    private juce::TextEditor::Listener,
                    private juce::Button::Listener {
public:
    enum State : juce::uint8 { noSearch = 0, searching = 1 };

    class Listener {
    public:
        virtual ~Listener() = default;
        // The user turned the search on or off (read the state and the text from bar).
        virtual void searchBarStateChanged(QMSearchBar* bar) = 0;
    };

    // The tooltip is the button's; the field's is "Search string".
    explicit QMSearchBar(const juce::String& tooltip);
    ~QMSearchBar() override;

    juce::String getSearchText() const;
    int getSearchState() const { return searchState; }
    // Sets the state as the owner knows it (a filter restored, a list cleared) and shows
    // it on the button; the listeners are not told.
    void setSearchState(int state);

    // Each listener once; the last added is told first.
    void addListener(Listener* listener);
    void removeListener(Listener* listener);

    juce::TextEditor& getTextField() { return textField; }
    QMImageButton& getButton() { return button; }

    void paint(juce::Graphics& g) override;
    void resized() override;
    void lookAndFeelChanged() override;
    void parentHierarchyChanged() override;

private:
    // The field's background is the scheme's 0xBEEF1001 made opaque; its text and caret
    // 0xBEEF1002, or black or white where that would not read on the background.
    void applyFieldColours();
    void textEditorReturnKeyPressed(juce::TextEditor&) override;
    void textEditorTextChanged(juce::TextEditor&) override;
    void buttonClicked(juce::Button*) override;

    // The user's transitions: the new state, the button, then the listeners.
    void changeStateAndNotify(int state);
    void showStateOnButton();
    void notifyListeners();

    juce::TextEditor textField;
    QMImageButton button;
    int searchState = noSearch;
    juce::Array<Listener*> listeners;

    JUCE_DECLARE_NON_COPYABLE(QMSearchBar)
};

} // namespace quillmere
