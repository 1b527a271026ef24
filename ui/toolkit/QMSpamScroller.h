#pragma once
// The picture strip of the main window's footer: a slideshow of pictures, each with a web
// link and an exposure time, cross-fading from one to the next; a click opens the current
// slide's link in the user's browser. Without slides it shows the default picture its owner
// gives it.
//
// Typing a fixed word while the strip has the keyboard focus switches author mode, where the
// strip stops, shows the current slide as it is, browses with the arrow keys and edits the
// slideshow from a popup menu (add, remove, link, time, load, save). A second fixed word
// switches the run log on for the rest of the run.
//
// Links are opened only when they are http or https addresses, and only through
// QMUrlLauncher (no shell). Every slide stays up at least QMSlideshowFile::kMinExposureMs,
// whatever its time field says. Message thread only.

#include <memory>

#include <juce_gui_basics/juce_gui_basics.h>

#include "foundation/QMRiffPacker.h"
#include "foundation/QMSmartPtr.h"
#include "foundation/QMVector.h"
#include "ui/toolkit/QMSlideshowFile.h"
#include "ui/toolkit/QMTimer.h"

namespace quillmere {

class QMSpamScroller : public juce::Component, public juce::Label::Listener {
public:
    // The typed words (at most 10 characters: the typed text is forgotten at 11).
    static constexpr const char* authorModeWord = "slidemaker";
    static constexpr const char* runLogWord = "qmrunlog";
    // The typed text is emptied once it holds this many characters.
    static constexpr int typedTextLimit = 11;

    // How long a slide fades in and the previous one out, and how long the strip waits
    // before the first slide of a freshly loaded slideshow.
    static constexpr int crossFadeMs = 1000;
    static constexpr int firstSlideDelayMs = 1000;
    static constexpr int idleIntervalMs = 5000;

    QMSpamScroller();
    ~QMSpamScroller() override;

    // The picture shown while there are no slides.
    void setDefaultImage(const juce::Image& image);
    juce::Image getDefaultImage() const { return defaultImage; }

    // Reads a slideshow file and shows its slides; false, nothing changed, when the file is
    // missing, empty, damaged or no slideshow.
    bool loadSlideshowFile(const juce::File& file);
    // Replaces the slides with those of a slideshow tree; false, slides kept, when the tree
    // is no slideshow. Out of author mode the first slide comes a second later. The current
    // index is left as it was.
    bool loadSlideshow(const QMSmartPtr<QMRiffPacker>& tree);

    // The author-mode menu's file operations, through the dialog seam.
    void saveSlideshowWithChooser();
    void loadSlideshowWithChooser();

    // The slide advance the slide timer runs: the next slide cross-fades in and stays up
    // for its exposure time.
    void showNextSlide();

    int getNumSlides() const { return slides.count(); }
    const QMVector<_slide_item>& getSlides() const { return slides; }
    int getCurrentIndex() const { return currentIndex; }
    bool isAuthorMode() const { return authorMode; }
    juce::String getTypedText() const { return typedText; }
    // The slide timer's period in ms; 0 while it is stopped.
    int getSlideInterval() const { return slideTimer.getTimerInterval(); }
    // The image component in front (the one the current slide fades into).
    juce::ImageComponent& getFrontImage() { return *images[front]; }
    juce::ImageComponent& getBackImage() { return *images[1 - front]; }
    juce::Label& getLinkLabel() { return *linkLabel; }
    juce::Label& getTimeLabel() { return *timeLabel; }

    // The maker's home page: the link of a new slide and what a click opens without slides.
    static juce::String homePage();
    // True for the addresses a click may open: http and https.
    static bool isWebAddress(const juce::String& link);

    void mouseDown(const juce::MouseEvent& event) override;
    // Takes the typed letters (and, in author mode, the arrow keys); a key held with Ctrl,
    // Alt or Command is a shortcut of the window and goes on to the parents untouched.
    bool keyPressed(const juce::KeyPress& key) override;
    void paint(juce::Graphics& g) override;
    void resized() override;
    void visibilityChanged() override;
    void labelTextChanged(juce::Label* label) override;

private:
    enum MenuItem { removeSlideItem = 1, addSlideItem, setLinkItem, setTimeItem, loadItem, saveItem };

    static void slideTimerTicked(void* context);
    void startSlideTimer(int ms);
    void setAuthorMode(bool on);
    void showMenu();
    void menuItemChosen(int item);
    void addSlideFromFile(const juce::File& file);
    void openCurrentLink();
    void forgetShownPicturesWhenEmpty();
    bool hasCurrentSlide() const { return currentIndex >= 0 && currentIndex < slides.count(); }

    QMVector<_slide_item> slides;
    int currentIndex = 0;
    QMTimer slideTimer;
    std::unique_ptr<juce::ImageComponent> images[2];
    int front = 0;
    std::unique_ptr<juce::Label> linkLabel;
    std::unique_ptr<juce::Label> timeLabel;
    bool authorMode = false;
    juce::String typedText;
    juce::Image defaultImage;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(QMSpamScroller)
};

} // namespace quillmere
