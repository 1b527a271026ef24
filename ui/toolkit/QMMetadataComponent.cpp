/*
 * Shows one QMMetaData record as a panel with its picture, name, author, time stamp and
 * description, and writes the user's edits back to that record. setMetaData fills the child
 * components from the record, updateLockState switches them between editable and read-only, and
 * resized stacks them and may make the panel taller. Edits go into the record first, then the
 * stamp is renewed, the time label follows, and notifyChange tells the owner. Dialogs answer later
 * through callbacks, so those hold a SafePointer to the panel and their own pointer to the record
 * they were opened for. All of it belongs on the message thread.
 */
#include "ui/toolkit/QMMetadataComponent.h"

#include <algorithm>
#include <cstdint>

#include "foundation/QMString.h"
#include "ui/toolkit/QMAppPersistentProps.h"
#include "ui/toolkit/QMDialogs.h"
#include "ui/toolkit/QMIconNumbers.h"
#include "ui/toolkit/QMImageChunk.h"
#include "ui/toolkit/QMImageLoading.h"
#include "ui/toolkit/QMInterfaceLibGlobals.h"
#include "ui/toolkit/QMLookAndFeel.h"

namespace quillmere {

namespace {

// Read in the constructor for the blank record and written in labelTextChanged, so the author
// typed last is the one a new panel starts with.
const char* const kDefaultAuthorKey = "qm_meta_default_author";
const char* const kShowHelpButtonsKey = "show_help_buttons";
const char* const kHelpKey = "QMMetadataComponent";
const char* const kUnnamed = "(unnamed)";
const char* const kNamePlaceholder = "(no name)";
const char* const kAuthorPlaceholder = "(no author)";
const char* const kTimePlaceholder = "(no source)";
const char* const kLockTip = "Lock Content";
const char* const kUnlockTip = "Unlock Content";
const char* const kHelpTip = "Context Help";
const char* const kPicturePatterns = "*.png;*.jpg;*.jpeg;*.gif";
const char* const kPictureChooserTitle = "Choose an image file to load";

// The contrast values are amounts for juce::Colour::contrasting, which lays black or white over
// the colour with that opacity: 0.1 barely moves the background, 0.9 comes close to pure black or
// white.
constexpr float kIconContrast = 0.8f;
constexpr float kTextContrast = 0.9f;
constexpr float kHintContrast = 0.5f;
constexpr float kHintAlpha = 0.5f;
constexpr float kFieldBackingContrast = 0.1f;
constexpr float kCorner = 4.0f;
constexpr float kOutlineThickness = 2.0f;
constexpr float kFieldCorner = 5.0f;

// Record texts are UTF-8 bytes.
juce::String toJuce(const QMString& text)
{
    // A record text without characters has a null pointer, which becomes an empty string here
    // instead of reaching fromUTF8.
    return text.getChars() != nullptr ? juce::String::fromUTF8(text.getChars()) : juce::String();
}

QMString toRecord(const juce::String& text)
{
    return QMString(text.toRawUTF8());
}

// The stamp ends with a line feed, which a one-line label would show as a second line.
juce::String timeText(const QMMetaData& record)
{
    // trim() also turns a stamp made of white space alone into an empty text, which setMetaData
    // and paint replace with the placeholder.
    return toJuce(record.getTime()).trim();
}

} // namespace

// The store is kept by reference and is read and written long after construction, so it must
// outlive the panel. Children are added invisible, and setMetaData at the end shows those a record
// needs.
QMMetadataComponent::QMMetadataComponent(QMAppPersistentProps& store)
    : settings(store), descriptionEditor(*this), lockButton("lock"), helpButton("help")
{
    pictureComponent.setImagePlacement(juce::RectanglePlacement::stretchToFit);
    // Double clicks on the picture are the panel's: they load a new one.
    pictureComponent.setInterceptsMouseClicks(false, false);
    addChildComponent(pictureComponent);

    for (auto* label : {&nameLabel, &authorLabel, &timeLabel}) {
        label->addListener(this);
        label->setJustificationType(juce::Justification::centredLeft);
        // Without a border the text starts exactly at the label's left edge, where paint puts the
        // backing and the hints. The scale of 1 keeps JUCE from squeezing a long text to make it
        // fit.
        label->setBorderSize({});
        label->setMinimumHorizontalScale(1.0f);
        addChildComponent(*label);
    }
    timeLabel.setEditable(false, false, false);

    descriptionEditor.setMultiLine(true, true);
    descriptionEditor.setReturnKeyStartsNewLine(true);
    descriptionEditor.setScrollbarsShown(false);
    descriptionEditor.setColour(juce::TextEditor::backgroundColourId, juce::Colours::transparentBlack);
    descriptionEditor.setColour(juce::TextEditor::shadowColourId, juce::Colours::transparentBlack);
    // Clicks reach it only while it is being edited (mouseDown hands them over), so a click
    // on the text elsewhere is the panel's.
    descriptionEditor.setInterceptsMouseClicks(false, false);
    descriptionEditor.addListener(this);
    addChildComponent(descriptionEditor);

    for (auto* button : {&lockButton, &helpButton}) {
        button->setSize(kButtonSize, kButtonSize);
        button->addListener(this);
        addChildComponent(*button);
    }
    lockButton.setTooltip(kLockTip);
    helpButton.setTooltip(kHelpTip);

    // A click on the panel outside the fields takes the focus, which ends a description edit.
    setWantsKeyboardFocus(true);

    // The panel starts with a record of its own, so there is something to edit before the owner
    // calls setMetaData.
    QMSmartPtr<QMMetaData> blank(new QMMetaData());
    blank->setAuthor(toRecord(settings.getStringValue(kDefaultAuthorKey)));
    blank->setName(kUnnamed);
    setMetaData(blank);
    showHelpButtonPerSetting();
    // In the constructor the panel has no parent yet, so a look-and-feel inherited from one is not
    // in reach. The message works out icons and colours again once the message loop runs.
    postCommandMessage(kLookAndFeelMessage);
}

QMMetadataComponent::~QMMetadataComponent()
{
    for (auto* label : {&nameLabel, &authorLabel, &timeLabel})
        label->removeListener(this);
    descriptionEditor.removeListener(this);
    lockButton.removeListener(this);
    helpButton.removeListener(this);
}

// Replaces the record shown; a null record empties the panel and leaves only the text given to
// setEmptyText. The fields are set without notification, so filling them is not taken for an edit
// and does not stamp the record.
void QMMetadataComponent::setMetaData(const QMSmartPtr<QMMetaData>& record)
{
    // What is being typed belongs to the record shown now: it is written there before the
    // editor takes another record's text (or this one's again, as it was before the edit).
    if (editingDescription) {
        if (descriptionEditor.hasKeyboardFocus(true))
            descriptionEditor.giveAwayKeyboardFocus();
        // Must come before metaData is replaced below, because the text is written only while the
        // edited record is still the one shown. Giving the focus away does not end the edit by
        // itself, since focusLost leaves out a loss made by code.
        finishDescriptionEdit();
    }
    pictureComponent.setImage(juce::Image());
    nameLabel.setText({}, juce::dontSendNotification);
    authorLabel.setText({}, juce::dontSendNotification);
    timeLabel.setText({}, juce::dontSendNotification);
    descriptionEditor.setText({}, false);
    showingPicture = false;
    metaData = record;

    const bool shown = !record.isNull();
    if (shown) {
        const juce::Image picture = readImageFromRiff(record->getImageChunk());
        if (picture.isValid()) {
            pictureComponent.setImage(picture, juce::RectanglePlacement::stretchToFit);
            showingPicture = true;
        } else {
            pictureComponent.setImage(QMInterfaceLibGlobals::getInstance()->getImage(QMIcon::noImage),
                                      juce::RectanglePlacement::stretchToFit);
        }
        nameLabel.setText(toJuce(record->getName()), juce::dontSendNotification);
        authorLabel.setText(toJuce(record->getAuthor()), juce::dontSendNotification);
        descriptionEditor.setText(toJuce(record->getDescription()), false);
        const juce::String time = timeText(*record);
        timeLabel.setText(time.isEmpty() ? juce::String(kTimePlaceholder) : time, juce::dontSendNotification);
    }
    for (juce::Component* part : std::initializer_list<juce::Component*>{
             &lockButton, &pictureComponent, &nameLabel, &authorLabel, &timeLabel, &descriptionEditor})
        part->setVisible(shown);

    // At once rather than by message: until then a locked record's fields would take edits.
    updateLockState();
    postCommandMessage(kRepaintMessage);
    // Has to follow the loop that makes the parts visible, as the layout hides again the empty
    // fields of a locked record.
    if (shown)
        resized();
}

void QMMetadataComponent::setEmptyText(const juce::String& text)
{
    emptyText = text;
    repaint();
}

void QMMetadataComponent::setColours(juce::Colour background, juce::Colour text)
{
    backgroundColour = background;
    textColour = text;
    for (auto* label : {&nameLabel, &authorLabel, &timeLabel})
        label->setColour(juce::Label::textColourId, text);
    descriptionEditor.setColour(juce::TextEditor::textColourId, text);
    // A juce::TextEditor stores colour and font with each stretch of text, so setColour alone
    // would reach only what is typed later. The text already there has to be changed explicitly.
    descriptionEditor.applyColourToAllText(text);
    descriptionEditor.applyFontToAllText(descriptionFont());
    repaint();
}

// Brings editability, tooltips, icons and colours in line with the record's lock and the current
// look-and-feel. It may be called at any time: without a record the fields are left alone and the
// open padlock is used.
void QMMetadataComponent::updateLockState()
{
    const bool locked = !metaData.isNull() && metaData->isLocked();
    if (!metaData.isNull()) {
        nameLabel.setEditable(!locked, false, false);
        authorLabel.setEditable(!locked, false, false);
        descriptionEditor.setReadOnly(locked);
        lockButton.setTooltip(locked ? kUnlockTip : kLockTip);
    }

    const juce::Colour face = findColour(buttonFaceColourId);
    const juce::Colour ink = face.contrasting(kIconContrast);
    const juce::Colour over = findColour(buttonIconTintColourId);
    auto setIcon = [&](QMImageButton& button, int number) {
        const juce::Image icon = QMInterfaceLibGlobals::getInstance()->getImage(number);
        // In tintImage grey pixels take the second colour and the other tint pixels the first, so
        // the strokes keep ink in both images and only the grey parts change from face to over. A
        // pixel of red 255 with green and blue 0 becomes pure ink.
        const juce::Image normalImage = QMLookAndFeel::tintImage(icon, ink, face);
        const juce::Image overImage = QMLookAndFeel::tintImage(icon, ink, over);
        button.setImages(false, true, true, normalImage, 1.0f, {}, overImage, 1.0f, {}, overImage, 1.0f, {}, 0.0f);
    };
    setIcon(lockButton, locked ? QMIcon::padlockClosed : QMIcon::padlockOpen);
    setIcon(helpButton, QMIcon::help);

    // The text colour is worked out afresh from the background on each pass and replaces the one
    // set before.
    setColours(backgroundColour, backgroundColour.contrasting(kTextContrast));
}

// The context is kept as a plain pointer and handed back as the first argument, so it must stay
// valid until another callback is set or the panel is gone. A null function switches the notices
// off.
void QMMetadataComponent::setChangeCallback(ChangeCallback function, void* context)
{
    changeFunction = function;
    changeContext = context;
}

int QMMetadataComponent::getDescriptionBottom() const
{
    return descriptionEditor.getBottom();
}

// The call carries no detail, the six numbers being 0 each time. It comes after edits, but also
// after opening help, a cancelled dialog or a wrong password, so the owner cannot take it as proof
// that the record changed.
void QMMetadataComponent::notifyChange()
{
    if (changeFunction != nullptr)
        changeFunction(changeContext, 0, 0, 0, 0, 0, 0);
}

int QMMetadataComponent::baseSize() const
{
    // A tenth of the width, at most 18: a panel 150 wide gives 15, and from 180 on it stays 18.
    // The fonts and the label heights in resized derive from it.
    return std::min(getWidth() / 10, 18);
}

juce::Font QMMetadataComponent::descriptionFont() const
{
    // Never below one pixel: a panel not yet given a width would ask for a font of size 0.
    return juce::Font(static_cast<float>(std::max(1, baseSize() - 2)));
}

void QMMetadataComponent::showHelpButtonPerSetting()
{
    helpButton.setVisible(settings.getBoolValue(kShowHelpButtonsKey));
}

// ---- mouse ----

void QMMetadataComponent::mouseDown(const juce::MouseEvent& e)
{
    if (metaData.isNull() || !descriptionEditor.isVisible())
        return;
    // The description editor lets clicks through until an edit starts, so the first click arrives
    // here and has to be compared with the editor's bounds in panel coordinates.
    const juce::Point<int> at = e.getEventRelativeTo(this).getPosition();
    if (!descriptionEditor.getBounds().contains(at))
        return;
    // Room below the text to type into, down to what was last seen of the panel.
    descriptionEditor.setInterceptsMouseClicks(true, true);
    // The editor only ever grows here. With its top at 60, its bottom at 90 and the last clip
    // ending at 300 it becomes 240 high; finishDescriptionEdit shrinks it to the text again.
    const int bottom = std::max(descriptionEditor.getBottom(), lastClip.getBottom());
    descriptionEditor.setSize(descriptionEditor.getWidth(), bottom - descriptionEditor.getY());
    // The focus gained here is what starts the edit, through DescriptionEditor::focusGained and
    // beginDescriptionEdit.
    descriptionEditor.grabKeyboardFocus();
}

void QMMetadataComponent::DescriptionEditor::focusGained(FocusChangeType cause)
{
    juce::TextEditor::focusGained(cause);
    panel.beginDescriptionEdit();
}

void QMMetadataComponent::DescriptionEditor::focusLost(FocusChangeType cause)
{
    juce::TextEditor::focusLost(cause);
    // A click elsewhere ends the edit at once: what was clicked (a row of the owner's
    // table, a strip starting a drag, another window) acts next, and may show another
    // record or read this one. A focus given away by code ends it by JUCE's message: that
    // is also how a window being taken apart lets go of the focus, and its owner must not
    // be called then.
    if (cause != focusChangedDirectly)
        panel.finishDescriptionEdit();
}

void QMMetadataComponent::mouseDrag(const juce::MouseEvent&) {}

void QMMetadataComponent::mouseDoubleClick(const juce::MouseEvent& e)
{
    if (metaData.isNull() || metaData->isLocked() || !pictureComponent.isVisible())
        return;
    // The picture component does not take clicks itself, so its area is tested here.
    if (!pictureComponent.getBounds().contains(e.getEventRelativeTo(this).getPosition()))
        return;
    choosePicture();
}

// ---- picture ----

void QMMetadataComponent::choosePicture()
{
    // One flag serves the picture chooser and the password dialogs, so a second question cannot
    // open while one is waiting. Each way out of a dialog has to clear it, or the panel would
    // ignore later requests.
    if (askingUser)
        return;
    askingUser = true;
    juce::Component::SafePointer<QMMetadataComponent> self(this);
    // The owner may show another record while the chooser is open; the answer still goes to the
    // one that was shown when the question was asked.
    const QMSmartPtr<QMMetaData> record = metaData;
    QMDialogs::chooseFile(QMDialogs::FileMode::open, kPictureChooserTitle, juce::File(), kPicturePatterns,
                          [self, record](const juce::File& file) {
                              if (self == nullptr)
                                  return;
                              self->askingUser = false;
                              if (file.existsAsFile())
                                  self->loadPicture(record, file);
                              // Checked again because the test above speaks only for the moment
                              // before loadPicture ran.
                              if (self != nullptr)
                                  self->notifyChange();
                          });
}

void QMMetadataComponent::loadPicture(const QMSmartPtr<QMMetaData>& record, const juce::File& file)
{
    // Locked while the chooser was open: the record's content is not to change.
    if (record->isLocked())
        return;
    // Our own reader: a damaged file is refused, never decoded by JUCE's readers, which
    // crash on one.
    const QMImageLoading::Decoded decoded = QMImageLoading::loadFile(file);
    juce::Image picture = decoded.image;
    if (!picture.isValid()) {
        // The record keeps the picture it has; dropping it for a file that is no picture
        // would lose it without a word.
        QMDialogs::showMessage(QMDialogs::Icon::warning, "Picture Not Loaded",
                               "\"" + file.getFileName() + "\" could not be read as a picture (it is "
                                   + QMImageLoading::describe(decoded.refusal) + ").  The picture is unchanged.",
                               this);
        return;
    }
    // The longer side is brought down to the limit and the other follows in proportion: twice the
    // limit by the limit becomes the limit by half of it. The products are 64-bit so they cannot
    // overflow, and the minimum of 1 keeps a very thin picture from rounding to a side of 0.
    const int64_t longer = std::max(picture.getWidth(), picture.getHeight());
    if (longer > kMaxPictureSide) {
        const int width = std::max<int>(1, static_cast<int>(picture.getWidth() * int64_t{kMaxPictureSide} / longer));
        const int height = std::max<int>(1, static_cast<int>(picture.getHeight() * int64_t{kMaxPictureSide} / longer));
        picture = picture.rescaled(width, height, juce::Graphics::highResamplingQuality);
    }
    const QMSmartPtr<QMRiffPacker> chunk = writeImageToRiff(picture);
    // Nothing has been written to the record up to here, so a picture that cannot be packed leaves
    // it as it was.
    if (chunk.isNull())
        return;
    record->setImageChunk(chunk);
    record->stampTime();
    // The record has its new picture and stamp even when the panel has moved on; only the display
    // is skipped then.
    if (record.get() != metaData.get())
        return;
    // Shown as stored, so the panel shows exactly what a reload would.
    showPicture(readImageFromRiff(chunk));
    timeLabel.setText(timeText(*record), juce::dontSendNotification);
    resized();
    repaint();
}

void QMMetadataComponent::showPicture(const juce::Image& picture)
{
    pictureComponent.setImage(picture, juce::RectanglePlacement::stretchToFit);
    pictureComponent.setVisible(true);
    showingPicture = true;
}

// ---- lock ----

void QMMetadataComponent::buttonClicked(juce::Button* button)
{
    if (button == &helpButton) {
        QMInterfaceLibGlobals::getInstance()->openHelpPage(kHelpKey);
        notifyChange();
    } else if (button == &lockButton) {
        askToLockOrUnlock();
    }
}

// Unlocking takes one password dialog, locking takes two, the second opened by lock. The record's
// state is noted when the question is asked and decides which way the answer goes.
void QMMetadataComponent::askToLockOrUnlock()
{
    if (askingUser)
        return;
    if (metaData.isNull()) {
        notifyChange();
        return;
    }
    askingUser = true;
    juce::Component::SafePointer<QMMetadataComponent> self(this);
    const QMSmartPtr<QMMetaData> record = metaData;
    const bool wasLocked = record->isLocked();
    QMDialogs::askText(wasLocked ? "Enter password to unlock" : "Enter password to lock", {}, {}, true, this,
                       [self, record, wasLocked](bool entered, const juce::String& password) {
                           if (self == nullptr)
                               return;
                           // When locking goes on to the confirmation the flag stays set, so
                           // nothing else can open between the two dialogs; lock clears it after
                           // the second.
                           if (!entered || wasLocked)
                               self->askingUser = false;
                           if (!entered)
                               self->notifyChange();
                           else if (wasLocked)
                               self->unlock(record, password);
                           else
                               self->lock(record, password);
                       });
}

void QMMetadataComponent::unlock(const QMSmartPtr<QMMetaData>& record, const juce::String& password)
{
    // The record itself judges the password, so success is read from isLocked afterwards. Unlike
    // locking, unlocking does not renew the stamp.
    record->setLockedWithPassword(false, toRecord(password));
    if (record->isLocked())
        QMDialogs::showMessage(QMDialogs::Icon::warning, "Incorrect Password", "Not unlocked.", this);
    else
        lockChanged(record);
    notifyChange();
}

void QMMetadataComponent::lock(const QMSmartPtr<QMMetaData>& record, const juce::String& password)
{
    juce::Component::SafePointer<QMMetadataComponent> self(this);
    QMDialogs::askText("Confirm password to lock", {}, {}, true, this,
                       [self, record, password](bool entered, const juce::String& confirmation) {
                           if (self == nullptr)
                               return;
                           self->askingUser = false;
                           if (entered) {
                               // The entries must match exactly, including case and spaces;
                               // otherwise the record is neither locked nor stamped.
                               if (confirmation != password) {
                                   QMDialogs::showMessage(QMDialogs::Icon::warning, "Password Mismatch",
                                                          "Entered passwords do not match.  Not locked.",
                                                          self.getComponent());
                               } else {
                                   record->setLockedWithPassword(true, toRecord(password));
                                   record->stampTime();
                                   self->lockChanged(record);
                               }
                           }
                           self->notifyChange();
                       });
}

// Follows a lock or unlock of the record, provided it is still shown. The fields are switched at
// once so that no edit slips in before the posted messages arrive; those then renew the icons and
// let the layout hide or show empty fields.
void QMMetadataComponent::lockChanged(const QMSmartPtr<QMMetaData>& record)
{
    if (record.get() != metaData.get())
        return;
    const bool locked = record->isLocked();
    nameLabel.setEditable(!locked, false, false);
    authorLabel.setEditable(!locked, false, false);
    descriptionEditor.setReadOnly(locked);
    timeLabel.setText(timeText(*record), juce::dontSendNotification);
    postCommandMessage(kLockStateMessage);
    postCommandMessage(kLayoutMessage);
}

// ---- texts ----

void QMMetadataComponent::labelTextChanged(juce::Label* label)
{
    // The time label shares this listener but is not a field of the user's, so its changes are
    // ignored.
    if (metaData.isNull() || (label != &nameLabel && label != &authorLabel))
        return;
    if (metaData->isLocked()) {
        // An edit begun before the record was locked does not reach it.
        label->setText(toJuce(label == &nameLabel ? metaData->getName() : metaData->getAuthor()),
                       juce::dontSendNotification);
        return;
    }
    const juce::String text = label->getText();
    if (label == &nameLabel) {
        metaData->setName(toRecord(text));
    } else {
        metaData->setAuthor(toRecord(text));
        settings.setStringValue(kDefaultAuthorKey, text);
    }
    metaData->stampTime();
    timeLabel.setText(timeText(*metaData), juce::dontSendNotification);
    // The backing paint draws behind the name is as wide as the text, so it has to be drawn anew.
    repaint();
    notifyChange();
}

// These hints live in the label's temporary editor and show while an edit is open and empty; paint
// draws its own hints when no edit is open.
void QMMetadataComponent::editorShown(juce::Label* label, juce::TextEditor& editor)
{
    const juce::Colour faint = editor.findColour(juce::TextEditor::textColourId).withAlpha(kHintAlpha);
    if (label == &nameLabel)
        editor.setTextToShowWhenEmpty(kNamePlaceholder, faint);
    else if (label == &authorLabel)
        editor.setTextToShowWhenEmpty(kAuthorPlaceholder, faint);
}

void QMMetadataComponent::textEditorTextChanged(juce::TextEditor&) {}

void QMMetadataComponent::textEditorEscapeKeyPressed(juce::TextEditor& editor)
{
    if (&editor != &descriptionEditor)
        return;
    // Escape ends the edit but does not undo it: the text typed so far is written to the record.
    // The explicit finish is needed because focusLost passes over a focus given away by code.
    if (descriptionEditor.hasKeyboardFocus(true))
        descriptionEditor.giveAwayKeyboardFocus();
    finishDescriptionEdit();
}

void QMMetadataComponent::textEditorFocusLost(juce::TextEditor& editor)
{
    if (&editor == &descriptionEditor)
        finishDescriptionEdit();
}

void QMMetadataComponent::beginDescriptionEdit()
{
    // A second gain of focus during an edit keeps the record noted first. A locked record starts
    // an edit too, and finishDescriptionEdit then leaves its content alone.
    if (editingDescription || metaData.isNull())
        return;
    editingDescription = true;
    describedRecord = metaData;
}

// Ends the edit, writes the text back where allowed and fits editor and panel to it. The text is
// not compared with the old one, so an edit that changed nothing still stamps an unlocked record
// and notifies the owner.
void QMMetadataComponent::finishDescriptionEdit()
{
    descriptionEditor.setInterceptsMouseClicks(false, false);
    // The focus loss is told twice (at once, and by JUCE's message): the edit ends once.
    if (!editingDescription)
        return;
    // Cleared before anything else is done, so that a call arriving through the resizing or the
    // owner's callback below finds the edit already over.
    editingDescription = false;
    const QMSmartPtr<QMMetaData> record = describedRecord;
    describedRecord = QMSmartPtr<QMMetaData>();
    if (record.isNull() || record.get() != metaData.get())
        return;
    // A locked description was only looked at: nothing to write back, nothing to stamp.
    const bool writable = !descriptionEditor.isReadOnly() && !record->isLocked();
    if (writable)
        record->setDescription(toRecord(descriptionEditor.getText()));
    const int textHeight = descriptionEditor.getTextHeight();
    // With the editor's top at 60 and a text 40 high, the editor becomes 50 high and the panel
    // 120. If that changes the panel's size, resized runs at once and sets the editor's final
    // height.
    descriptionEditor.setSize(descriptionEditor.getWidth(), textHeight + 10);
    setSize(getWidth(), descriptionEditor.getY() + textHeight + 20);
    repaint();
    if (!writable)
        return;
    record->stampTime();
    timeLabel.setText(timeText(*record), juce::dontSendNotification);
    notifyChange();
}

// ---- look ----

void QMMetadataComponent::lookAndFeelChanged()
{
    updateLockState();
}

void QMMetadataComponent::handleCommandMessage(int commandId)
{
    // The messages are posted, so their work runs after the current event is done, in the order of
    // posting.
    switch (commandId) {
    case kLayoutMessage:
        resized();
        break;
    case kRepaintMessage:
        repaint();
        break;
    case kLookAndFeelMessage:
        lookAndFeelChanged();
        break;
    case kLockStateMessage:
        updateLockState();
        break;
    case kHelpButtonsMessage:
        showHelpButtonPerSetting();
        break;
    default:
        juce::Component::handleCommandMessage(commandId);
        break;
    }
}

void QMMetadataComponent::paint(juce::Graphics& g)
{
    // Kept for mouseDown. The clip covers only the region being redrawn, so it can be smaller than
    // the visible panel.
    lastClip = g.getClipBounds();
    const auto bounds = getLocalBounds().toFloat();
    g.setColour(backgroundColour);
    g.fillRoundedRectangle(bounds, kCorner);
    g.setColour(findColour(emphasisEdgeColourId));
    // A stroke is centred on its path; moving the path in by half the thickness keeps the whole
    // 2-pixel line inside the panel.
    g.drawRoundedRectangle(bounds.reduced(kOutlineThickness / 2.0f), kCorner, kOutlineThickness);

    if (metaData.isNull()) {
        g.setColour(backgroundColour.contrasting(1.0f));
        g.drawFittedText(emptyText, juce::Rectangle<int>(getWidth() / 4, 20, getWidth() / 2, getHeight() / 2),
                         juce::Justification::centred, 4);
        return;
    }

    // Stamps made by others (an owner saving the record) show too.
    const juce::String time = timeText(*metaData);
    const juce::String timeShown = time.isEmpty() ? juce::String(kTimePlaceholder) : time;
    if (timeLabel.getText() != timeShown)
        timeLabel.setText(timeShown, juce::dontSendNotification);

    g.setColour(backgroundColour.contrasting(kFieldBackingContrast));
    if (descriptionEditor.isVisible())
        g.fillRoundedRectangle(descriptionEditor.getBounds().toFloat(), kFieldCorner);
    if (nameLabel.isVisible()) {
        const int width = nameLabel.getFont().getStringWidth(nameLabel.getText()) + 10;
        g.fillRoundedRectangle(nameLabel.getBounds().withWidth(width).toFloat(), kFieldCorner);
    }

    // The hints invite an edit, so a locked record does not get them.
    if (metaData->isLocked())
        return;
    g.setColour(backgroundColour.contrasting(kHintContrast).withAlpha(kHintAlpha));
    if (nameLabel.isVisible() && nameLabel.getText().isEmpty() && !nameLabel.isBeingEdited()) {
        g.setFont(nameLabel.getFont());
        g.drawText("Edit Name here", nameLabel.getBounds(), juce::Justification::centredLeft, true);
    }
    if (authorLabel.isVisible() && authorLabel.getText().isEmpty() && !authorLabel.isBeingEdited()) {
        g.setFont(authorLabel.getFont());
        g.drawText("Edit Author here", authorLabel.getBounds(), juce::Justification::centredLeft, true);
    }
    if (descriptionEditor.isVisible() && descriptionEditor.isEmpty() && !descriptionEditor.hasKeyboardFocus(true)) {
        g.setFont(descriptionFont());
        // Uses the editor's own indents, so the hint stands where the first typed character will
        // appear.
        const auto area = descriptionEditor.getBounds().reduced(descriptionEditor.getLeftIndent(), 0)
                              .withTrimmedTop(descriptionEditor.getTopIndent());
        g.drawText("Edit Description here", area, juce::Justification::topLeft, true);
    }
}

// Lays the parts out from top to bottom and runs again whenever a text, the picture or the lock
// changes, not only on a new size. Buttons and fonts are set even without a record; the rest needs
// one.
void QMMetadataComponent::resized()
{
    const int w = getWidth();
    const int h = getHeight();
    lockButton.setBounds(w - 19, 0, kButtonSize, kButtonSize);
    helpButton.setBounds(w - 41, 0, kButtonSize, kButtonSize);

    const int b = baseSize();
    nameLabel.setFont(juce::Font(static_cast<float>(std::max(1, b + 1)), juce::Font::bold));
    authorLabel.setFont(juce::Font(static_cast<float>(std::max(1, b - 2)), juce::Font::italic));
    timeLabel.setFont(juce::Font(static_cast<float>(std::max(1, b / 2)), juce::Font::plain));
    descriptionEditor.applyFontToAllText(descriptionFont());
    if (metaData.isNull())
        return;

    const bool locked = metaData->isLocked();
    const bool pictureShown = !locked || showingPicture;
    pictureComponent.setVisible(pictureShown);
    int pictureWidth = 0;
    int pictureHeight = 0;
    if (pictureShown) {
        const juce::Image& picture = pictureComponent.getImage();
        int64_t pw = picture.getWidth();
        int64_t ph = picture.getHeight();
        // Aspect kept: first at most half the width, then at most half the height.
        if (pw > w / 2 && pw > 0) {
            // An 800 by 600 picture in a panel 400 by 200 first becomes 200 by 150, and the height
            // limit of 100 then makes it 133 by 100. Smaller pictures are not enlarged.
            ph = ph * (w / 2) / pw;
            pw = w / 2;
        }
        if (ph > h / 2 && ph > 0) {
            pw = pw * (h / 2) / ph;
            ph = h / 2;
        }
        pictureWidth = static_cast<int>(pw);
        pictureHeight = static_cast<int>(ph);
        pictureComponent.setBounds(0, 0, pictureWidth, pictureHeight);
    }

    // The texts start below the buttons, beside the picture, and take the full width once
    // they are below it.
    int x = pictureShown ? pictureWidth + 2 : 0;
    int y = kButtonSize + 2;
    auto place = [&](juce::Component& part, int height, bool show) {
        part.setVisible(show);
        if (!show)
            return;
        // A part whose top is level with or below the picture's bottom edge starts at the left; x
        // is not moved back afterwards. Hidden parts return before this and use up no height.
        if (y >= pictureHeight)
            x = 0;
        part.setBounds(x, y, std::max(0, w - x), height);
        y += height;
    };
    // At a base size of 18 the three rows are 21, 18 and 9 high. An empty name or author of a
    // locked record is left out and the rows below move up.
    place(nameLabel, b + 3, !(locked && nameLabel.getText().isEmpty()));
    place(authorLabel, b, !(locked && authorLabel.getText().isEmpty()));
    place(timeLabel, b / 2, true);

    const bool showDescription = !(locked && descriptionEditor.isEmpty());
    descriptionEditor.setVisible(showDescription);
    if (!showDescription)
        return;
    // It spans from the left edge, so it goes below the picture.
    const int top = pictureShown ? std::max(y, pictureHeight + 2) : y;
    // The new width has to be set before the text height is read, because the width decides where
    // lines wrap. The old height is only carried along until then.
    descriptionEditor.setBounds(0, top, std::max(0, w - 35), descriptionEditor.getHeight());
    const int height = descriptionEditor.getTextHeight() + descriptionEditor.getBorder().getTopAndBottom();
    descriptionEditor.setSize(descriptionEditor.getWidth(), height);
    // The panel grows to fit its text and does not shrink here. setSize runs resized again, and
    // the greater height may allow a taller picture that pushes the text down once more; this ends
    // because the picture is also bound by its own size and half the width.
    if (descriptionEditor.getBottom() > h)
        setSize(w, descriptionEditor.getBottom() + 5);
}

} // namespace quillmere
