/*
 * Runs a strip of cross-fading slides and, in author mode, the editing of them. Normally a timer
 * drives it: a tick moves currentIndex on, fades that slide into one of two image components and
 * restarts the timer with the slide's exposure time. Author mode stops the timer, hides both
 * components and lets paint draw the current slide, while a popup menu, two labels and the arrow
 * keys work on the same slides and index. A load can leave the index past the end, so clicks,
 * label edits and painting check hasCurrentSlide first.
 */
#include "ui/toolkit/QMSpamScroller.h"

#include <algorithm>

#include "foundation/QMLog.h"
#include "ui/toolkit/QMDialogs.h"
#include "ui/toolkit/QMImageLoading.h"
#include "ui/toolkit/QMInterfaceLibGlobals.h"
#include "ui/toolkit/QMUrlLauncher.h"

namespace quillmere {

namespace {

std::unique_ptr<juce::Label> makeLabel(const juce::String& name, juce::Label::Listener* listener)
{
    auto label = std::make_unique<juce::Label>(name);
    // A single click opens the editor, and losing the focus keeps the typed text instead of
    // discarding it, so clicking elsewhere still reports the edit to the listener.
    label->setEditable(true, false, false);
    label->setColour(juce::Label::backgroundColourId, juce::Colours::white);
    label->setColour(juce::Label::textColourId, juce::Colours::black);
    label->setColour(juce::Label::textWhenEditingColourId, juce::Colours::black);
    label->setOpaque(true);
    label->addListener(listener);
    return label;
}

} // namespace

QMSpamScroller::QMSpamScroller()
{
    for (auto& image : images) {
        image = std::make_unique<juce::ImageComponent>();
        image->setImagePlacement(juce::RectanglePlacement::centred);
        // The pictures cover the whole strip, so clicks must pass through them to reach the
        // strip's own mouseDown.
        image->setInterceptsMouseClicks(false, false);
        addAndMakeVisible(*image);
    }
    linkLabel = makeLabel("slide link", this);
    timeLabel = makeLabel("slide exposure time", this);
    // Added after the pictures so that the labels lie above them; they stay hidden until the menu
    // asks for one.
    addChildComponent(*linkLabel);
    addChildComponent(*timeLabel);

    // QMTimer takes a plain function, so the static slideTimerTicked receives this object as its
    // context and casts it back.
    slideTimer.setCallback(&QMSpamScroller::slideTimerTicked, this);
    startSlideTimer(idleIntervalMs);
}

QMSpamScroller::~QMSpamScroller()
{
    // The ticks carry a bare pointer to this object, so they must end before its members go.
    slideTimer.stopTimer();
    slideTimer.setCallback(nullptr, nullptr);
    auto& animator = juce::Desktop::getInstance().getAnimator();
    // The animator is shared by the whole desktop and may still be fading these pictures; false
    // drops a fade without jumping to its end state.
    for (auto& image : images)
        animator.cancelAnimation(image.get(), false);
}

void QMSpamScroller::setDefaultImage(const juce::Image& image)
{
    defaultImage = image;
    repaint();
}

juce::String QMSpamScroller::homePage()
{
    return QMInterfaceLibGlobals::makerAddress("app_web_site_url");
}

// The scheme must match and the launcher must also accept the address. Blanks are trimmed in a
// local copy only, so openCurrentLink trims again before launching.
bool QMSpamScroller::isWebAddress(const juce::String& link)
{
    const auto text = link.trim();
    return (text.startsWithIgnoreCase("http://") || text.startsWithIgnoreCase("https://"))
           && QMUrlLauncher::toLaunchAddress(text).isNotEmpty();
}

void QMSpamScroller::slideTimerTicked(void* context)
{
    static_cast<QMSpamScroller*>(context)->showNextSlide();
}

void QMSpamScroller::startSlideTimer(int ms)
{
    // Every start passes here: no time field, however small, makes a faster timer.
    slideTimer.startTimer(std::max(ms, QMSlideshowFile::kMinExposureMs));
}

void QMSpamScroller::showNextSlide()
{
    // Wraps at the end and also brings back an index left over from a longer show: with 3 slides,
    // index 2 gives 3 and so 0, and index 5 gives 6 and so 0.
    const int next = currentIndex + 1;
    currentIndex = next >= slides.count() ? 0 : next;

    // Without slides the timer is not restarted here and simply goes on ticking at its last
    // period.
    if (slides.count() > 0) {
        auto& animator = juce::Desktop::getInstance().getAnimator();
        if (images[front]->isVisible()) {
            animator.fadeOut(images[front].get(), crossFadeMs);
            images[front]->setVisible(false);
        }
        // The two components swap roles, 0 to 1 and 1 to 0, so the new picture goes into the other
        // component and the outgoing one keeps its own while it fades.
        front = 1 - front;
        images[front]->setImage(slides[currentIndex].image);
        animator.fadeIn(images[front].get(), crossFadeMs);
        // The timer repeats its last period by itself, so it is set again for each slide to follow
        // that slide's own time.
        startSlideTimer(slides[currentIndex].exposureMs());
    }
    repaint();
}

// The tree is checked before loadSlideshow is called, because that method stops and restarts the
// timer even when unpack refuses the tree.
bool QMSpamScroller::loadSlideshowFile(const juce::File& file)
{
    const QMSmartPtr<QMRiffPacker> tree = QMSlideshowFile::parseFile(file);
    // A file that is no slideshow changes nothing, the running timer included.
    if (!QMSlideshowFile::isSlideshow(tree))
        return false;
    return loadSlideshow(tree);
}

// The timer restarts whether or not the tree was accepted, since a refused tree leaves the old
// slides to go on with. In author mode it stays stopped until setAuthorMode starts it.
bool QMSpamScroller::loadSlideshow(const QMSmartPtr<QMRiffPacker>& tree)
{
    slideTimer.stopTimer();
    const bool loaded = QMSlideshowFile::unpack(tree, slides);
    forgetShownPicturesWhenEmpty();
    if (!authorMode)
        startSlideTimer(firstSlideDelayMs);
    repaint();
    return loaded;
}

void QMSpamScroller::forgetShownPicturesWhenEmpty()
{
    // The image components lie over the painted default picture: without slides they must
    // show nothing, not the last slide they held.
    if (slides.count() == 0)
        for (auto& image : images)
            image->setImage(juce::Image());
}

// The strip may be gone by the time the user answers, so the callback holds a SafePointer and
// checks it. An empty file means that nothing was chosen. The slides written are those present at
// the answer, not at the call.
void QMSpamScroller::saveSlideshowWithChooser()
{
    juce::Component::SafePointer<QMSpamScroller> self(this);
    QMDialogs::chooseFileToSave("Choose destination slidshow file", juce::File(), QMSlideshowFile::kFilePattern, {}, [self](const juce::File& file) {
                              if (self == nullptr || file == juce::File())
                                  return;
                              if (!QMSlideshowFile::writeFile(file, self->slides))
                                  QMDialogs::showMessage(QMDialogs::Icon::warning, "Save Failed",
                                                         "Error:  The slideshow could not be written to "
                                                             + file.getFullPathName(),
                                                         self.getComponent());
                          });
}

void QMSpamScroller::loadSlideshowWithChooser()
{
    juce::Component::SafePointer<QMSpamScroller> self(this);
    QMDialogs::chooseFile(QMDialogs::FileMode::open, "Choose a slideshow file to load", juce::File(),
                          QMSlideshowFile::kFilePattern, [self](const juce::File& file) {
                              if (self != nullptr && file != juce::File())
                                  self->loadSlideshowFile(file);
                          });
}

void QMSpamScroller::mouseDown(const juce::MouseEvent& event)
{
    // Must come before the grab, as a component that does not want the focus is not given it;
    // keyPressed depends on having it.
    setWantsKeyboardFocus(true);
    grabKeyboardFocus();

    if (authorMode) {
        if (event.mods.isPopupMenu())
            showMenu();
        return;
    }
    // On macOS a left click with Ctrl counts as a popup click, so the left button alone is not
    // enough to tell.
    if (event.mods.isLeftButtonDown() && !event.mods.isShiftDown() && !event.mods.isPopupMenu())
        openCurrentLink();
}

// The home page stands in only when there is no current slide; a slide whose link is empty opens
// nothing.
void QMSpamScroller::openCurrentLink()
{
    const juce::String link = hasCurrentSlide() ? slides[currentIndex].getLinkText() : homePage();
    // A slideshow comes from the web: anything but a web page (a local file, a program's
    // own scheme) is never handed to the opener.
    if (!isWebAddress(link))
        return;
    QMUrlLauncher::launch(link.trim());
}

void QMSpamScroller::showMenu()
{
    const bool haveSlides = slides.count() > 0;
    juce::PopupMenu menu;
    menu.addItem(removeSlideItem, "remove slide", haveSlides);
    menu.addItem(addSlideItem, "add slide");
    menu.addItem(setLinkItem, "set URL link", haveSlides);
    menu.addItem(setTimeItem, "set exposure time", haveSlides);
    menu.addItem(loadItem, "load slideshow");
    menu.addItem(saveItem, "save slideshow");
    juce::Component::SafePointer<QMSpamScroller> self(this);
    QMDialogs::showMenu(menu, this, [self](int item) {
        if (self != nullptr)
            self->menuItemChosen(item);
    });
}

void QMSpamScroller::menuItemChosen(int item)
{
    switch (item) {
        case removeSlideItem:
            // Whichever slide goes, the selection returns to the first one; the index is 0 for an
            // empty show too.
            slides.removeAt(currentIndex);
            currentIndex = 0;
            forgetShownPicturesWhenEmpty();
            repaint();
            break;
        case addSlideItem: {
            juce::Component::SafePointer<QMSpamScroller> self(this);
            QMDialogs::chooseFile(QMDialogs::FileMode::open, "Choose slide image to load", juce::File(),
                                  "*.png;*.jpg;*.jpeg;*.gif", [self](const juce::File& file) {
                                      if (self != nullptr && file != juce::File())
                                          self->addSlideFromFile(file);
                                  });
            break;
        }
        case setLinkItem:
            if (hasCurrentSlide()) {
                // Filled without notification, so that showing the link does not come back through
                // labelTextChanged as an edit.
                linkLabel->setText(slides[currentIndex].getLinkText(), juce::dontSendNotification);
                linkLabel->setVisible(true);
            }
            break;
        case setTimeItem:
            if (hasCurrentSlide()) {
                // Shows the stored time, not the raised one: a slide stored with 50 reads 50 here
                // but stays up for 100 ms.
                timeLabel->setText(juce::String(slides[currentIndex].time), juce::dontSendNotification);
                timeLabel->setVisible(true);
            }
            break;
        case loadItem:
            loadSlideshowWithChooser();
            break;
        case saveItem:
            saveSlideshowWithChooser();
            break;
        default:
            break;
    }
}

void QMSpamScroller::addSlideFromFile(const juce::File& file)
{
    // Read by our own reader, which refuses a damaged file instead of crashing on it; a
    // file that is no picture gives a slide without one, as before.
    juce::Image picture = QMImageLoading::loadFile(file).image;
    const int width = getWidth();
    const int height = getHeight();
    // Scaled before it is stored, so a saved show holds the picture at strip size. The proportions
    // are not kept, and a picture that already matches the strip in width or height is left as it
    // is.
    if (picture.isValid() && width > 0 && height > 0 && picture.getWidth() != width && picture.getHeight() != height)
        picture = picture.rescaled(width, height, juce::Graphics::highResamplingQuality);

    _slide_item slide;
    slide.setPicture(picture);
    slide.time = QMSlideshowFile::kNewSlideExposureMs;
    slide.setLinkText(homePage());

    // The new slide is appended and then swapped down to the current position, which keeps the
    // others in order. With 4 slides and index 1 it lands at 4 and moves to 3, 2 and 1; the former
    // slide 1 becomes slide 2. An index past the end is cut to the count, so the slide stays last.
    currentIndex = std::max(currentIndex, 0);
    const int at = std::min(currentIndex, slides.count());
    slides.add(slide);
    for (int i = slides.count() - 1; i > at; --i)
        slides.swapItems(i, i - 1);
    currentIndex = at;
    repaint();
}

void QMSpamScroller::labelTextChanged(juce::Label* label)
{
    if (!hasCurrentSlide())
        return;
    auto& slide = slides[currentIndex];
    if (label == linkLabel.get()) {
        slide.setLinkText(label->getText());
    } else if (label == timeLabel.get()) {
        const auto text = label->getText().toStdString();
        // Text after the number is ignored: "2500 ms" stores 2500, and a text without a leading
        // number stores 0.
        slide.time = QMSlideshowFile::leadingNumber(text.data(), text.size());
    }
}

bool QMSpamScroller::keyPressed(const juce::KeyPress& key)
{
    // A click on the footer leaves the focus here; the main window's shortcuts (Ctrl+R,
    // Ctrl+., Ctrl+D...) must still reach it.
    const juce::ModifierKeys mods = key.getModifiers();
    if (mods.isCtrlDown() || mods.isAltDown() || mods.isCommandDown())
        return false;
    linkLabel->setVisible(false);
    timeLabel->setVisible(false);

    const juce::juce_wchar character = key.getTextCharacter();
    if (character != 0)
        typedText += juce::String::charToString(character);
    // The words are compared with the whole typed text, so a stray letter spoils a word until the
    // text is cleared: "xslidemaker" reaches 11 characters and is emptied. A full stop gives a
    // clean start at once.
    if (typedText.length() >= typedTextLimit || character == '.')
        typedText.clear();

    if (typedText == authorModeWord) {
        typedText.clear();
        setAuthorMode(!authorMode);
    }
    if (typedText == runLogWord)
        enableLogging();

    if (authorMode && slides.count() > 0) {
        if (key.isKeyCode(juce::KeyPress::leftKey)) {
            currentIndex = currentIndex <= 0 ? slides.count() - 1 : currentIndex - 1;
            repaint();
        } else if (key.isKeyCode(juce::KeyPress::rightKey)) {
            currentIndex = currentIndex >= slides.count() - 1 ? 0 : currentIndex + 1;
            repaint();
        }
    }
    return true;
}

void QMSpamScroller::setAuthorMode(bool on)
{
    authorMode = on;
    if (authorMode) {
        slideTimer.stopTimer();
    } else {
        startSlideTimer(idleIntervalMs);
        linkLabel->setVisible(false);
        timeLabel->setVisible(false);
    }
    // The pictures would cover what paint draws for the current slide, so they are hidden for as
    // long as author mode lasts.
    for (auto& image : images)
        image->setVisible(!authorMode);
    repaint();
}

void QMSpamScroller::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colours::black);
    // Outside author mode the image components show the slides, so only the default picture is
    // painted here.
    if (authorMode) {
        if (hasCurrentSlide() && slides[currentIndex].image.isValid())
            g.drawImageAt(slides[currentIndex].image, 0, 0);
    } else if (slides.count() == 0 && defaultImage.isValid()) {
        g.drawImageAt(defaultImage, 0, 0);
    }
}

void QMSpamScroller::resized()
{
    linkLabel->setBounds(20, 20, 450, 25);
    timeLabel->setBounds(20, 55, 150, 25);
    for (auto& image : images)
        image->setBounds(0, 0, getWidth(), getHeight());
}

void QMSpamScroller::visibilityChanged() {}

} // namespace quillmere
