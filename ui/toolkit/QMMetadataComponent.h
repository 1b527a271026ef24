#pragma once
// Shows and edits one metadata record of a patch or a bank: its picture, name, author, time
// stamp and description, and locks or unlocks the content with a password. The owner hands
// in a shared record (setMetaData), is told of every edit through a plain-function callback
// and reads the record, edited in place, back with getMetaData. The last author typed is
// kept in the settings as the default author of new records. The password questions and the
// picture's file chooser go through QMDialogs and are answered later, so the record shown
// may have changed by then: each answer works on the record it was asked for. A description
// being typed is written to its record the moment the editor loses the keyboard focus, or
// before the panel is given a record (another one, or the same one again), so nothing the
// owner does on that click or with that record can drop what was typed.
// Message thread only.

#include <memory>

#include <juce_gui_basics/juce_gui_basics.h>

#include "foundation/QMMetaData.h"
#include "foundation/QMSmartPtr.h"
#include "ui/toolkit/QMImageButton.h"

namespace quillmere {

class QMAppPersistentProps;

class QMMetadataComponent : public juce::Component,
                            public juce::TextEditor::Listener,
                            public juce::Button::Listener,
                            public juce::Label::Listener {
public:
    // Command messages this component posts to itself.
    static constexpr int kLayoutMessage = 16407;
    static constexpr int kRepaintMessage = 16409;
    static constexpr int kLookAndFeelMessage = 16422;
    static constexpr int kLockStateMessage = 16424;
    static constexpr int kHelpButtonsMessage = 16427;

    static constexpr int kButtonSize = 19;
    // A loaded picture's longer side is scaled down to this.
    static constexpr int kMaxPictureSide = 400;

    // The function receives the context and six zeros.
    using ChangeCallback = void (*)(void* context, int, int, int, int, int, int);

    // Shows a new blank record named "(unnamed)" whose author is the stored default author.
    explicit QMMetadataComponent(QMAppPersistentProps& settings);
    ~QMMetadataComponent() override;

    // Shows a record (shared, edited in place); an empty pointer shows nothing.
    void setMetaData(const QMSmartPtr<QMMetaData>& record);
    QMSmartPtr<QMMetaData> getMetaData() const { return metaData; }

    // Drawn while no record is shown.
    void setEmptyText(const juce::String& text);
    // The text colour goes to the three labels and the description.
    void setColours(juce::Colour background, juce::Colour text);
    // The record's lock state on the editors and buttons, and the text colour made to
    // contrast with the background.
    void updateLockState();
    void setChangeCallback(ChangeCallback function, void* context);
    int getDescriptionBottom() const;

    // Parts, for owners laying out around them and for tests.
    juce::Label& getNameLabel() { return nameLabel; }
    juce::Label& getAuthorLabel() { return authorLabel; }
    juce::Label& getTimeLabel() { return timeLabel; }
    juce::TextEditor& getDescriptionEditor() { return descriptionEditor; }
    juce::ImageComponent& getPictureComponent() { return pictureComponent; }
    QMImageButton& getLockButton() { return lockButton; }
    QMImageButton& getHelpButton() { return helpButton; }
    // Whether the record's own picture is shown (not the placeholder).
    bool isShowingPicture() const { return showingPicture; }
    juce::Colour getBackgroundColour() const { return backgroundColour; }
    juce::Colour getTextColour() const { return textColour; }

    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    void mouseDoubleClick(const juce::MouseEvent& e) override;
    void lookAndFeelChanged() override;
    void paint(juce::Graphics& g) override;
    void resized() override;
    void handleCommandMessage(int commandId) override;

    void buttonClicked(juce::Button* button) override;
    void labelTextChanged(juce::Label* label) override;
    void editorShown(juce::Label* label, juce::TextEditor& editor) override;
    void textEditorTextChanged(juce::TextEditor& editor) override;
    void textEditorEscapeKeyPressed(juce::TextEditor& editor) override;
    void textEditorFocusLost(juce::TextEditor& editor) override;

private:
    // The description's editor: it tells the panel the moment it gains or loses the
    // keyboard focus (JUCE tells its listeners of a loss only later, by a message).
    class DescriptionEditor : public juce::TextEditor {
    public:
        explicit DescriptionEditor(QMMetadataComponent& owner) : panel(owner) {}
        void focusGained(FocusChangeType cause) override;
        void focusLost(FocusChangeType cause) override;

    private:
        QMMetadataComponent& panel;
    };

    void notifyChange();
    // Base size of the fonts: a tenth of the width, at most 18.
    int baseSize() const;
    juce::Font descriptionFont() const;
    void showHelpButtonPerSetting();
    void beginDescriptionEdit();
    // Writes what was typed into the record the edit began on (when it may change), stamps
    // it and tells the owner; once per edit.
    void finishDescriptionEdit();

    void askToLockOrUnlock();
    void unlock(const QMSmartPtr<QMMetaData>& record, const juce::String& password);
    void lock(const QMSmartPtr<QMMetaData>& record, const juce::String& password);
    // After the lock changed: the fields' editability, then lay out again.
    void lockChanged(const QMSmartPtr<QMMetaData>& record);

    void choosePicture();
    void loadPicture(const QMSmartPtr<QMMetaData>& record, const juce::File& file);
    void showPicture(const juce::Image& picture);

    QMAppPersistentProps& settings;
    QMSmartPtr<QMMetaData> metaData;

    juce::ImageComponent pictureComponent;
    bool showingPicture = false;
    juce::Label nameLabel;
    juce::Label authorLabel;
    juce::Label timeLabel;
    DescriptionEditor descriptionEditor;
    QMImageButton lockButton;
    QMImageButton helpButton;

    juce::Colour backgroundColour = juce::Colours::transparentBlack;
    juce::Colour textColour = juce::Colours::black;
    juce::String emptyText;

    ChangeCallback changeFunction = nullptr;
    void* changeContext = nullptr;

    // A password question or the file chooser is open. JUCE's own dialogs are modal, but
    // the answer always comes later: a second click (a triple click on the picture) must
    // not ask again meanwhile.
    bool askingUser = false;

    // The description holds the focus: what it shows is being edited, for this record.
    bool editingDescription = false;
    QMSmartPtr<QMMetaData> describedRecord;

    // Where the last paint drew: while the description is edited it reaches down to here.
    juce::Rectangle<int> lastClip;

    JUCE_DECLARE_NON_COPYABLE(QMMetadataComponent)
};

} // namespace quillmere
