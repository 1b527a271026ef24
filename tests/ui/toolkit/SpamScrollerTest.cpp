// The footer's picture strip in a real window: the default picture while there are no
// slides, slides loaded from a file cross-fading in (a second after loading, then after
// each slide's exposure time, never less than 100 ms), what a file that is no slideshow
// leaves alone, clicks that open only web links and only through the launcher, the typed
// words (author mode on and off, the full stop and the eleventh character that forget
// what was typed, the run log), browsing and painting in author mode, and the author
// menu's six items worked through the dialog seam: add a picture (rescaled to the strip;
// a cut file gives a slide without one),
// link and time edits in the labels, remove, save and load; the author menu opened with the
// real pointer opens where it is. Keys held with Ctrl go on to the window's shortcuts.
// Snapshots of a slide shown, the default picture and author mode.
#include <unistd.h>

#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "FakeOpener.h"
#include "SharedDisplay.h"
#include "foundation/QMLog.h"
#include "support/UiTestSupport.h"
#include "ui/toolkit/QMDialogs.h"
#include "ui/toolkit/QMSlideshowFile.h"
#include "ui/toolkit/QMSpamScroller.h"
#include "support/MenuRig.h"
// Last: Xlib's macros (Status, None, Bool) would clash with the names above.
#include "app/e2e/XDriver.h"
#undef KeyPress

using juce::Colour;
using quillmere::_slide_item;
using quillmere::QMDialogs;
using quillmere::QMRiffPacker;
using quillmere::QMSmartPtr;
using quillmere::QMSpamScroller;
using quillmere::QMVector;
namespace QMSlideshowFile = quillmere::QMSlideshowFile;
using namespace velmora_ui_test;

namespace {

constexpr int kWidth = 400;
constexpr int kHeight = 110;

const Colour kBlack(0xFF000000);
const Colour kRed(0xFFE02020);
const Colour kBlue(0xFF2040E0);
const Colour kGreen(0xFF20C040);
const Colour kViolet(0xFF8030C0);
const Colour kYellow(0xFFFFE000);

// A picture in one colour with a yellow square of 10 pixels at the top left (smaller
// pictures: a yellow top-left pixel), so position, scale and orientation show.
juce::Image picture(int width, int height, Colour colour)
{
    juce::Image image(juce::Image::ARGB, width, height, true);
    image.clear(image.getBounds(), colour);
    image.clear({0, 0, width >= 20 && height >= 20 ? 10 : 1, width >= 20 && height >= 20 ? 10 : 1}, kYellow);
    return image;
}

// Left half red, right half blue.
juce::Image halves(int width, int height)
{
    juce::Image image(juce::Image::ARGB, width, height, true);
    image.clear({0, 0, width / 2, height}, kRed);
    image.clear({width / 2, 0, width - width / 2, height}, kBlue);
    return image;
}

_slide_item slide(const juce::Image& image, const juce::String& link, int32_t time)
{
    _slide_item item;
    item.setPicture(image);
    item.setLinkText(link);
    item.time = time;
    return item;
}

QMVector<_slide_item> slides(std::initializer_list<_slide_item> items)
{
    QMVector<_slide_item> all;
    for (const auto& item : items)
        all.add(item);
    return all;
}

QMSmartPtr<QMRiffPacker> tree(const QMVector<_slide_item>& items)
{
    return QMSlideshowFile::pack(items);
}

juce::File writeShow(const juce::String& name, const QMVector<_slide_item>& items)
{
    const juce::File file = testHome().getChildFile(name);
    EXPECT_TRUE(QMSlideshowFile::writeFile(file, items));
    return file;
}

juce::File writePicture(const juce::String& name, const juce::Image& image)
{
    const juce::File file = testHome().getChildFile(name);
    file.deleteFile();
    auto stream = file.createOutputStream();
    EXPECT_TRUE(stream != nullptr && juce::PNGImageFormat().writeImageToStream(image, *stream));
    return file;
}

bool animationsDone()
{
    return !juce::Desktop::getInstance().getAnimator().isAnimating();
}

// The ids, texts and enabled states of a menu's items, in order.
struct Item {
    int id;
    juce::String text;
    bool enabled;
    bool operator==(const Item& o) const { return id == o.id && text == o.text && enabled == o.enabled; }
};
std::ostream& operator<<(std::ostream& out, const Item& item)
{
    return out << item.id << " \"" << item.text << "\"" << (item.enabled ? "" : " (disabled)");
}
std::vector<Item> itemsOf(const juce::PopupMenu& menu)
{
    std::vector<Item> items;
    for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
        items.push_back({it.getItem().itemID, it.getItem().text, it.getItem().isEnabled});
    return items;
}

// Opens the label's editor with a click, types the text and Return; when another program's
// window takes the focus the label closes its editor, and the entry is made again.
bool typeIntoLabel(juce::Label& label, const juce::String& typed)
{
    for (int attempt = 0; attempt < 20; ++attempt) {
        if (!waitUntil([&] {
                if (label.getCurrentTextEditor() == nullptr)
                    Mouse::click(label, {10, label.getHeight() / 2});
                return label.getCurrentTextEditor() != nullptr;
            }))
            return false;
        juce::Component::SafePointer<juce::TextEditor> editor(label.getCurrentTextEditor());
        if (!holdFocus(*editor) || editor == nullptr)
            continue;
        editor->selectAll();
        for (auto c : typed) {
            if (editor == nullptr)
                break;
            pressWithFocus(*editor, juce::KeyPress(static_cast<int>(c), {}, c));
        }
        if (editor == nullptr)
            continue;
        pressWithFocus(*editor, juce::KeyPress(juce::KeyPress::returnKey));
        if (waitUntil([&] { return label.getCurrentTextEditor() == nullptr; }) && label.getText() == typed)
            return true;
    }
    return false;
}

class SpamScroller : public ::testing::Test {
protected:
    void SetUp() override
    {
        VELMORA_REQUIRE_DISPLAY();
        juce::Desktop::setMousePosition(pointerParking());
        QMDialogs::setResponder(&responder);
        strip = std::make_unique<QMSpamScroller>();
        strip->setSize(kWidth, kHeight);
        window = std::make_unique<TestWindow>(*strip, kWidth, kHeight);
        moveToQuietCorner(*window);
    }
    void TearDown() override
    {
        window.reset();
        strip.reset();
        QMDialogs::setResponder(nullptr);
        juce::Desktop::setMousePosition(pointerParking());
    }

    // The strip takes the keyboard focus as a right-click gives it (a left click out of
    // author mode would open a link).
    void focusStrip()
    {
        clickWithPointer(*strip, {kWidth - 10, kHeight - 10}, juce::ModifierKeys::rightButtonModifier);
        juce::Desktop::setMousePosition(pointerParking());
        ASSERT_TRUE(holdFocus(*strip));
    }

    void type(const juce::String& text)
    {
        for (auto c : text)
            pressWithFocus(*strip, juce::KeyPress(static_cast<int>(c), {}, c));
    }

    void enterAuthorMode()
    {
        focusStrip();
        type(QMSpamScroller::authorModeWord);
        ASSERT_TRUE(strip->isAuthorMode());
    }

    // Chooses a menu item by right-clicking in author mode; answers with the file when given.
    void chooseFromMenu(int item, const juce::File& file = {})
    {
        const size_t before = responder.requests.size();
        responder.thenMenuItem(item);
        if (file != juce::File())
            responder.thenFile(file);
        clickWithPointer(*strip, {kWidth - 10, kHeight - 10}, juce::ModifierKeys::rightButtonModifier);
        juce::Desktop::setMousePosition(pointerParking());
        ASSERT_TRUE(waitUntil([&] { return responder.unanswered() == 0; }));
        ASSERT_GT(responder.requests.size(), before);
        EXPECT_EQ(responder.requests[before].kind, QMDialogs::Request::Kind::menu);
    }

    // Until the front image component holds image at full opacity and nothing animates.
    bool waitForShown(const juce::Image& image)
    {
        return waitUntil(
            [&] {
                auto& front = strip->getFrontImage();
                return front.getImage() == image && front.isVisible() && front.getAlpha() == 1.0f && animationsDone();
            },
            20000);
    }

    ScriptedResponder responder;
    std::unique_ptr<QMSpamScroller> strip;
    std::unique_ptr<TestWindow> window;
};

TEST_F(SpamScroller, ANewStripShowsTheDefaultPictureOverBlack)
{
    EXPECT_EQ(strip->getNumSlides(), 0);
    EXPECT_EQ(strip->getCurrentIndex(), 0);
    EXPECT_FALSE(strip->isAuthorMode());
    EXPECT_EQ(strip->getSlideInterval(), 5000);
    EXPECT_FALSE(strip->getLinkLabel().isVisible());
    EXPECT_FALSE(strip->getTimeLabel().isVisible());
    EXPECT_TRUE(strip->getLinkLabel().isEditableOnSingleClick());
    EXPECT_EQ(strip->getLinkLabel().getBounds(), juce::Rectangle<int>(20, 20, 450, 25));
    EXPECT_EQ(strip->getTimeLabel().getBounds(), juce::Rectangle<int>(20, 55, 150, 25));
    for (auto* image : {&strip->getFrontImage(), &strip->getBackImage()}) {
        EXPECT_EQ(image->getBounds(), strip->getLocalBounds());
        EXPECT_EQ(image->getImagePlacement().getFlags(), juce::RectanglePlacement::centred);
        bool self = true, children = true;
        image->getInterceptsMouseClicks(self, children);
        EXPECT_FALSE(self);
    }

    auto shot = snapshot(*strip, "black");
    EXPECT_TRUE(pixelNear(shot, 5, 5, kBlack));
    EXPECT_TRUE(pixelNear(shot, kWidth - 5, kHeight - 5, kBlack));

    // Drawn at the top left, at its own size; black beyond it.
    strip->setDefaultImage(halves(300, 80));
    pump(30);
    shot = snapshot(*strip, "default_picture");
    EXPECT_TRUE(pixelNear(shot, 5, 5, kRed));
    EXPECT_TRUE(pixelNear(shot, 145, 75, kRed));
    EXPECT_TRUE(pixelNear(shot, 155, 5, kBlue));
    EXPECT_TRUE(pixelNear(shot, 295, 75, kBlue));
    EXPECT_TRUE(pixelNear(shot, 305, 40, kBlack));
    EXPECT_TRUE(pixelNear(shot, 150, 85, kBlack));
}

TEST_F(SpamScroller, LoadedSlidesCrossFadeInCentredOneAfterAnother)
{
    const auto green = picture(200, 60, kGreen);
    const auto violet = picture(120, 90, kViolet);
    const juce::File file = writeShow("two.qm_slides", slides({slide(green, "https://velmora.example/green", 60000),
                                                                 slide(violet, "https://velmora.example/violet", 4000)}));
    strip->setDefaultImage(halves(300, 80));
    ASSERT_TRUE(strip->loadSlideshowFile(file));
    ASSERT_EQ(strip->getNumSlides(), 2);
    // The first advance comes a second after loading. It moves on from the current index,
    // which loading leaves at 0: the second slide comes first.
    EXPECT_EQ(strip->getSlideInterval(), 1000);
    EXPECT_EQ(strip->getCurrentIndex(), 0);

    ASSERT_TRUE(waitForShown(strip->getSlides()[1].image));
    EXPECT_EQ(strip->getCurrentIndex(), 1);
    EXPECT_EQ(strip->getSlideInterval(), 4000);
    auto shot = snapshot(*strip, "second_slide");
    // "Centred" image components fit the picture to the strip: 120 x 90 grows by 11/9 to
    // 146.7 x 110, from x = 126.7 to 273.3, its yellow corner to 12.2 pixels.
    EXPECT_TRUE(pixelNear(shot, 131, 4, kYellow));
    EXPECT_TRUE(pixelNear(shot, 200, 55, kViolet));
    EXPECT_TRUE(pixelNear(shot, 200, 2, kViolet));
    EXPECT_TRUE(pixelNear(shot, 270, 107, kViolet));
    EXPECT_TRUE(pixelNear(shot, 122, 55, kBlack));
    EXPECT_TRUE(pixelNear(shot, 278, 55, kBlack));
    EXPECT_TRUE(pixelNear(shot, 5, 5, kBlack)) << "the default picture is not shown while there are slides";

    // After its exposure the first slide follows, in the other image component.
    ASSERT_TRUE(waitForShown(strip->getSlides()[0].image));
    EXPECT_EQ(strip->getCurrentIndex(), 0);
    EXPECT_EQ(strip->getSlideInterval(), 60000);
    EXPECT_FALSE(strip->getBackImage().isVisible());
    shot = snapshot(*strip, "first_slide");
    // 200 x 60 grows by 11/6 to 366.7 x 110, from x = 16.7 to 383.3.
    EXPECT_TRUE(pixelNear(shot, 24, 6, kYellow));
    EXPECT_TRUE(pixelNear(shot, 200, 55, kGreen));
    EXPECT_TRUE(pixelNear(shot, 380, 107, kGreen));
    EXPECT_TRUE(pixelNear(shot, 12, 55, kBlack));
    EXPECT_TRUE(pixelNear(shot, 388, 55, kBlack));
}

TEST_F(SpamScroller, NoSlideStaysUpForLessThanTheLeastExposure)
{
    const auto image = picture(10, 10, kGreen);
    const struct {
        const char* name;
        QMSmartPtr<QMRiffPacker> show;
        int interval;
    } rows[] = {
        {"zero", tree(slides({slide(image, "", 0)})), 100},
        {"one millisecond", tree(slides({slide(image, "", 1)})), 100},
        {"just under", tree(slides({slide(image, "", 99)})), 100},
        {"negative", tree(slides({slide(image, "", -5000)})), 100},
        {"the least", tree(slides({slide(image, "", 100)})), 100},
        {"longer", tree(slides({slide(image, "", 250)})), 250},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(strip->loadSlideshow(row.show));
        strip->showNextSlide();
        EXPECT_EQ(strip->getSlideInterval(), row.interval);
    }

    // A two-byte time chunk, made by hand.
    QMSmartPtr<QMRiffPacker> root(new QMRiffPacker(QMSlideshowFile::kRootChunkId));
    QMSmartPtr<QMRiffPacker> one(new QMRiffPacker(QMSlideshowFile::kSlideChunkId));
    const uint8_t twoBytes[2] = {0x10, 0x27};
    one->addChild(QMSmartPtr<QMRiffPacker>(new QMRiffPacker(QMSlideshowFile::kTimeChunkId, twoBytes, 2)));
    root->addChild(one);
    ASSERT_TRUE(strip->loadSlideshow(root));
    EXPECT_EQ(strip->getSlides()[0].time, 0);
    strip->showNextSlide();
    EXPECT_EQ(strip->getSlideInterval(), 100);
}

TEST_F(SpamScroller, OneSlideFadesTheSameImageInAgain)
{
    const auto image = picture(50, 20, kGreen);
    ASSERT_TRUE(strip->loadSlideshow(tree(slides({slide(image, "", 60000)}))));
    strip->showNextSlide();
    EXPECT_EQ(strip->getCurrentIndex(), 0);
    juce::ImageComponent* first = &strip->getFrontImage();
    ASSERT_TRUE(waitForShown(strip->getSlides()[0].image));
    strip->showNextSlide();
    EXPECT_EQ(strip->getCurrentIndex(), 0);
    EXPECT_NE(&strip->getFrontImage(), first) << "the other component takes the slide";
    EXPECT_FALSE(first->isVisible());
    ASSERT_TRUE(waitForShown(strip->getSlides()[0].image));
    EXPECT_EQ(strip->getSlideInterval(), 60000);
}

TEST_F(SpamScroller, AnEmptySlideshowBringsTheDefaultPictureBack)
{
    strip->setDefaultImage(halves(300, 80));
    const auto image = picture(400, 110, kGreen);
    ASSERT_TRUE(strip->loadSlideshow(tree(slides({slide(image, "", 5000)}))));
    strip->showNextSlide();
    ASSERT_TRUE(waitForShown(strip->getSlides()[0].image));
    EXPECT_TRUE(pixelNear(snapshot(*strip, "slide"), 50, 50, kGreen));

    const juce::File empty = writeShow("empty.qm_slides", {});
    ASSERT_TRUE(strip->loadSlideshowFile(empty));
    EXPECT_EQ(strip->getNumSlides(), 0);
    ASSERT_TRUE(waitUntil(animationsDone));
    pump(30);
    const auto shot = snapshot(*strip, "default_again");
    EXPECT_TRUE(pixelNear(shot, 5, 5, kRed));
    EXPECT_TRUE(pixelNear(shot, 295, 75, kBlue));
    EXPECT_TRUE(pixelNear(shot, 350, 100, kBlack));
}

TEST_F(SpamScroller, FilesThatAreNoSlideshowChangeNothing)
{
    const auto image = picture(20, 20, kGreen);
    ASSERT_TRUE(strip->loadSlideshow(tree(slides({slide(image, "https://velmora.example/", 60000),
                                                  slide(image, "https://velmora.example/", 60000)}))));
    strip->showNextSlide();
    ASSERT_EQ(strip->getSlideInterval(), 60000);
    ASSERT_EQ(strip->getCurrentIndex(), 1);

    const std::vector<uint8_t> good = QMSlideshowFile::toBytes(strip->getSlides());
    std::vector<uint8_t> damaged = good;
    damaged[damaged.size() / 2] ^= 0x01;
    QMSmartPtr<QMRiffPacker> other(new QMRiffPacker(quillmere::qmFourCC("RIFF")));
    std::vector<uint8_t> otherBytes(static_cast<size_t>(other->getPackedSize()));
    ASSERT_TRUE(other->writeToBuffer(otherBytes.data(), true));
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
    } rows[] = {
        {"empty", {}},
        {"cut short", std::vector<uint8_t>(good.begin(), good.end() - 1)},
        {"one bit changed", damaged},
        {"a tree of another kind", otherBytes},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const juce::File file = testHome().getChildFile("bad.qm_slides");
        ASSERT_TRUE(file.replaceWithData(row.bytes.data(), row.bytes.size()));
        EXPECT_FALSE(strip->loadSlideshowFile(file));
        EXPECT_EQ(strip->getNumSlides(), 2);
        EXPECT_EQ(strip->getCurrentIndex(), 1);
        EXPECT_EQ(strip->getSlideInterval(), 60000) << "the running slide keeps its time";
    }
    EXPECT_FALSE(strip->loadSlideshowFile(testHome().getChildFile("missing.qm_slides")));
    EXPECT_EQ(strip->getNumSlides(), 2);
}

TEST(SpamScrollerLinks, OnlyWebAddressesAreOpened)
{
    const struct {
        const char* link;
        bool opened;
    } rows[] = {
        {"https://velmora.example/news", true},
        {"http://velmora.example/", true},
        {"HTTPS://Velmora.Example/A", true},
        {"  https://velmora.example/padded  ", true},
        {"file:///etc/passwd", false},
        {"/home/user/page.html", false},
        {"javascript:alert(1)", false},
        {"ftp://velmora.example/", false},
        {"mailto:someone@velmora.example", false},
        {"https://", false},
        {"", false},
        {"https://velmora.example/\nsecond line", false},
    };
    for (const auto& row : rows)
        EXPECT_EQ(QMSpamScroller::isWebAddress(row.link), row.opened) << '"' << row.link << '"';
    EXPECT_TRUE(QMSpamScroller::isWebAddress(QMSpamScroller::homePage()));
}

TEST_F(SpamScroller, ALeftClickOpensTheSlidesWebLinkThroughTheLauncher)
{
    FakeOpener opener("strip", "exit 0");
    const auto image = picture(20, 20, kGreen);
    auto clickOn = [&](const char* link) {
        ASSERT_TRUE(strip->loadSlideshow(tree(slides({slide(image, link, 5000)}))));
        clickWithPointer(*strip, {200, 55});
        juce::Desktop::setMousePosition(pointerParking());
    };

    // Refused links start nothing, and neither do shifted or right clicks.
    clickOn("file:///etc/passwd");
    clickOn("javascript:alert(1)");
    clickOn("");
    ASSERT_TRUE(strip->loadSlideshow(tree(slides({slide(image, "https://velmora.example/shifted", 5000)}))));
    clickWithPointer(*strip, {200, 55}, juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::shiftModifier);
    clickWithPointer(*strip, {200, 55}, juce::ModifierKeys::rightButtonModifier);
    juce::Desktop::setMousePosition(pointerParking());

    // A web link is handed over as it is.
    clickOn("https://velmora.example/news?id=7");
    ASSERT_TRUE(waitUntil([&] { return opener.invocations().size() >= 1; }, 30000));
    // Without slides: the maker's home page.
    ASSERT_TRUE(strip->loadSlideshowFile(writeShow("none.qm_slides", {})));
    clickWithPointer(*strip, {200, 55});
    juce::Desktop::setMousePosition(pointerParking());
    ASSERT_TRUE(waitUntil([&] { return opener.invocations().size() >= 2; }, 30000));
    pump(300); // a stray start of a refused link would have logged by now

    const auto starts = opener.invocations();
    ASSERT_EQ(starts.size(), 2u);
    EXPECT_EQ(onlyArgument(starts[0]), "https://velmora.example/news?id=7");
    EXPECT_EQ(onlyArgument(starts[1]), QMSpamScroller::homePage());
}

TEST_F(SpamScroller, TheAuthorWordTogglesAuthorModeAndAFullStopOrAnEleventhCharacterForgets)
{
    const auto image = picture(20, 20, kGreen);
    ASSERT_TRUE(strip->loadSlideshow(tree(slides({slide(image, "", 5000)}))));
    focusStrip();

    // Broken by a full stop: no match, and the text is forgotten.
    type("slide.maker");
    EXPECT_FALSE(strip->isAuthorMode());
    EXPECT_EQ(strip->getTypedText(), "maker");
    type(".");
    EXPECT_EQ(strip->getTypedText(), "");

    // A stray letter first: the eleventh character empties the text, so no match.
    type("x");
    type(QMSpamScroller::authorModeWord);
    EXPECT_FALSE(strip->isAuthorMode());
    EXPECT_EQ(strip->getTypedText(), "");
    type("abcdefghij");
    EXPECT_EQ(strip->getTypedText(), "abcdefghij");
    type("k");
    EXPECT_EQ(strip->getTypedText(), "");

    // Typed from empty: author mode. The timer stops, the image components hide.
    type(QMSpamScroller::authorModeWord);
    EXPECT_TRUE(strip->isAuthorMode());
    EXPECT_EQ(strip->getTypedText(), "");
    EXPECT_EQ(strip->getSlideInterval(), 0);
    EXPECT_FALSE(strip->getFrontImage().isVisible());
    EXPECT_FALSE(strip->getBackImage().isVisible());

    // Again: off, with the timer back at five seconds and the labels hidden.
    strip->getLinkLabel().setVisible(true);
    type(QMSpamScroller::authorModeWord);
    EXPECT_FALSE(strip->isAuthorMode());
    EXPECT_EQ(strip->getSlideInterval(), 5000);
    EXPECT_TRUE(strip->getFrontImage().isVisible());
    EXPECT_FALSE(strip->getLinkLabel().isVisible());

    // Loading in author mode starts no timer.
    type(QMSpamScroller::authorModeWord);
    ASSERT_TRUE(strip->isAuthorMode());
    ASSERT_TRUE(strip->loadSlideshow(tree(slides({slide(image, "", 5000)}))));
    EXPECT_EQ(strip->getSlideInterval(), 0);
}

TEST_F(SpamScroller, AuthorModeBrowsesWithTheArrowsAndPaintsTheSlideItself)
{
    ASSERT_TRUE(strip->loadSlideshow(tree(slides({slide(picture(100, 50, kGreen), "", 5000),
                                                  slide(picture(60, 30, kViolet), "", 5000),
                                                  slide(picture(300, 80, kBlue), "", 5000)}))));
    enterAuthorMode();
    ASSERT_EQ(strip->getCurrentIndex(), 0);
    const int left = juce::KeyPress::leftKey, right = juce::KeyPress::rightKey;
    const struct {
        int key;
        int index;
    } steps[] = {{left, 2}, {left, 1}, {left, 0}, {right, 1}, {right, 2}, {right, 0}, {right, 1}};
    for (const auto& step : steps) {
        pressWithFocus(*strip, juce::KeyPress(step.key));
        EXPECT_EQ(strip->getCurrentIndex(), step.index);
    }
    pump(30);
    // The current slide drawn at the top left, not centred.
    const auto shot = snapshot(*strip, "author_mode");
    EXPECT_TRUE(pixelNear(shot, 0, 0, kYellow));
    EXPECT_TRUE(pixelNear(shot, 30, 15, kViolet));
    EXPECT_TRUE(pixelNear(shot, 59, 29, kViolet));
    EXPECT_TRUE(pixelNear(shot, 65, 15, kBlack));
    EXPECT_TRUE(pixelNear(shot, 30, 35, kBlack));
}

TEST_F(SpamScroller, TheAuthorMenuBuildsSavesAndLoadsASlideshow)
{
    enterAuthorMode();

    // Without slides only adding, loading and saving are offered.
    chooseFromMenu(0);
    const std::vector<Item> emptyMenu = {{1, "remove slide", false}, {2, "add slide", true},
                                         {3, "set URL link", false}, {4, "set exposure time", false},
                                         {5, "load slideshow", true}, {6, "save slideshow", true}};
    EXPECT_EQ(itemsOf(responder.requests.back().menu), emptyMenu);

    // Add: a picture of another size is rescaled to the strip; time 5000, the home page.
    const juce::File wide = writePicture("wide.png", picture(800, 220, kGreen));
    chooseFromMenu(2, wide);
    ASSERT_TRUE(waitUntil([&] { return strip->getNumSlides() == 1; }));
    const auto& fileRequest = responder.requests.back();
    EXPECT_EQ(fileRequest.kind, QMDialogs::Request::Kind::file);
    EXPECT_EQ(fileRequest.fileMode, QMDialogs::FileMode::open);
    EXPECT_EQ(fileRequest.title, "Choose slide image to load");
    EXPECT_EQ(fileRequest.patterns, "*.png;*.jpg;*.jpeg;*.gif");
    EXPECT_EQ(strip->getSlides()[0].image.getBounds(), juce::Rectangle<int>(0, 0, kWidth, kHeight));
    EXPECT_EQ(strip->getSlides()[0].time, 5000);
    EXPECT_EQ(strip->getSlides()[0].getLinkText(), QMSpamScroller::homePage());

    // A picture with one side matching keeps its size; it goes in before the current slide.
    const juce::File sameHeight = writePicture("same_height.png", picture(90, kHeight, kViolet));
    chooseFromMenu(2, sameHeight);
    ASSERT_TRUE(waitUntil([&] { return strip->getNumSlides() == 2; }));
    EXPECT_EQ(strip->getCurrentIndex(), 0);
    EXPECT_EQ(strip->getSlides()[0].image.getBounds(), juce::Rectangle<int>(0, 0, 90, kHeight));
    EXPECT_EQ(strip->getSlides()[1].image.getWidth(), kWidth);

    // A file that is no picture still makes a slide, without a picture.
    const juce::File notAPicture = testHome().getChildFile("not_a_picture.png");
    ASSERT_TRUE(notAPicture.replaceWithText("no picture here"));
    pressWithFocus(*strip, juce::KeyPress(juce::KeyPress::rightKey));
    pressWithFocus(*strip, juce::KeyPress(juce::KeyPress::rightKey));
    ASSERT_EQ(strip->getCurrentIndex(), 0) << "right from the last slide wraps to the first";
    pressWithFocus(*strip, juce::KeyPress(juce::KeyPress::rightKey));
    chooseFromMenu(2, notAPicture);
    ASSERT_TRUE(waitUntil([&] { return strip->getNumSlides() == 3; }));
    EXPECT_EQ(strip->getCurrentIndex(), 1);
    EXPECT_FALSE(strip->getSlides()[1].image.isValid());

    // With slides every item is offered.
    chooseFromMenu(0);
    for (const auto& item : itemsOf(responder.requests.back().menu))
        EXPECT_TRUE(item.enabled) << item;

    // Link and time through the labels.
    chooseFromMenu(3);
    ASSERT_TRUE(strip->getLinkLabel().isVisible());
    EXPECT_EQ(strip->getLinkLabel().getText(), QMSpamScroller::homePage());
    ASSERT_TRUE(typeIntoLabel(strip->getLinkLabel(), "https://velmora.example/new"));
    EXPECT_EQ(strip->getSlides()[1].getLinkText(), "https://velmora.example/new");
    ASSERT_TRUE(holdFocus(*strip));
    chooseFromMenu(4);
    ASSERT_TRUE(strip->getTimeLabel().isVisible());
    EXPECT_EQ(strip->getTimeLabel().getText(), "5000");
    ASSERT_TRUE(typeIntoLabel(strip->getTimeLabel(), "250ms"));
    EXPECT_EQ(strip->getSlides()[1].time, 250);
    ASSERT_TRUE(typeIntoLabel(strip->getTimeLabel(), "soon"));
    EXPECT_EQ(strip->getSlides()[1].time, 0);
    ASSERT_TRUE(typeIntoLabel(strip->getTimeLabel(), "1200"));
    EXPECT_EQ(strip->getSlides()[1].time, 1200);
    // A key on the strip hides the labels.
    ASSERT_TRUE(holdFocus(*strip));
    pressWithFocus(*strip, juce::KeyPress('q', {}, 'q'));
    EXPECT_FALSE(strip->getLinkLabel().isVisible());
    EXPECT_FALSE(strip->getTimeLabel().isVisible());

    // Save: the file holds the three slides as they are.
    const auto saved = QMSlideshowFile::toBytes(strip->getSlides());
    const juce::File target = testHome().getChildFile("built.qm_slides");
    chooseFromMenu(6, target);
    EXPECT_EQ(responder.requests.back().title, "Choose destination slidshow file");
    EXPECT_EQ(responder.requests.back().patterns, "*.qm_slides");
    EXPECT_EQ(responder.requests.back().fileMode, QMDialogs::FileMode::save);
    ASSERT_TRUE(waitUntil([&] { return target.existsAsFile(); }));
    juce::MemoryBlock onDisk;
    ASSERT_TRUE(target.loadFileAsData(onDisk));
    EXPECT_EQ(std::vector<uint8_t>(static_cast<const uint8_t*>(onDisk.getData()),
                                   static_cast<const uint8_t*>(onDisk.getData()) + onDisk.getSize()),
              saved);

    // Remove: the current slide goes, the index returns to 0.
    chooseFromMenu(1);
    EXPECT_EQ(strip->getNumSlides(), 2);
    EXPECT_EQ(strip->getCurrentIndex(), 0);
    EXPECT_EQ(strip->getSlides()[1].image.getWidth(), kWidth);

    // Load: the saved three are back.
    chooseFromMenu(5, target);
    EXPECT_EQ(responder.requests.back().title, "Choose a slideshow file to load");
    EXPECT_EQ(responder.requests.back().patterns, "*.qm_slides");
    ASSERT_TRUE(waitUntil([&] { return strip->getNumSlides() == 3; }));
    EXPECT_EQ(QMSlideshowFile::toBytes(strip->getSlides()), saved);
    EXPECT_EQ(strip->getSlideInterval(), 0) << "author mode keeps the strip still";
}

// Last in the program: the run log stays on once it is on.
// In author mode a right-click with the real pointer opens the menu at the pointer, near
// either end of the strip (it used to open at the strip's left edge, below it).
TEST_F(SpamScroller, TheAuthorMenuOpensAtThePointer)
{
    enterAuthorMode();
    QMDialogs::setResponder(nullptr);
    velmora_e2e::XDriver x;
    ASSERT_TRUE(x.ok());
    for (const juce::Point<int> at : {juce::Point<int>(kWidth - 30, kHeight / 2), juce::Point<int>(40, 20)}) {
        SCOPED_TRACE(at.toString());
        Mouse::realMove(*strip, at);
        const juce::Point<int> pointer = strip->localPointToGlobal(at);
        x.button(true, 3);
        x.button(false, 3);
        ASSERT_TRUE(waitUntil([] { return velmora_menu_test::shownMenus().size() == 1; })) << "no menu shown";
        juce::Component& menu = *velmora_menu_test::shownMenus().front();
        EXPECT_NE(velmora_menu_test::menuItem(menu, "add slide"), nullptr);
        pump(100);
        EXPECT_TRUE(velmora_menu_test::opensAt(menu.getScreenBounds(), pointer));
        juce::PopupMenu::dismissAllActiveMenus();
        ASSERT_TRUE(waitUntil([] { return velmora_menu_test::shownMenus().empty(); }));
        pump(50);
    }
    QMDialogs::setResponder(&responder);
}

// A key held with Ctrl, Alt or Command is the window's shortcut: the strip, which has the
// focus after a click on it, leaves it to its parents; its typed words still take letters.
TEST_F(SpamScroller, KeysWithCtrlGoOnToTheWindow)
{
    focusStrip();
    const juce::ModifierKeys ctrl(juce::ModifierKeys::ctrlModifier);
    for (const juce::KeyPress& key : {juce::KeyPress('r', ctrl, 0), juce::KeyPress('.', ctrl, 0),
                                      juce::KeyPress('d', juce::ModifierKeys::altModifier, 0)}) {
        SCOPED_TRACE(key.getTextDescription());
        EXPECT_FALSE(strip->keyPressed(key));
    }
    EXPECT_EQ(strip->getTypedText(), "");
    EXPECT_TRUE(strip->keyPressed(juce::KeyPress('s', {}, 's')));
    EXPECT_EQ(strip->getTypedText(), "s");
}

TEST_F(SpamScroller, ADamagedPictureAddsASlideWithoutAPicture)
{
    enterAuthorMode();
    // JPEG and PNG files cut short: JUCE's own readers crash on the first (a division by
    // zero in libjpeg after a cut header) and the second (its libpng error handler
    // returns). Each makes a slide without a picture, as a file that is no picture does.
    juce::MemoryOutputStream jpeg;
    ASSERT_TRUE(juce::JPEGImageFormat().writeImageToStream(halves(64, 32), jpeg));
    const auto* bytes = static_cast<const uint8_t*>(jpeg.getData());
    size_t frame = 0; // the frame header, FF C0
    while (frame + 1 < jpeg.getDataSize() && !(bytes[frame] == 0xff && bytes[frame + 1] == 0xc0))
        ++frame;
    const juce::File cutJpeg = testHome().getChildFile("cut.jpg");
    ASSERT_TRUE(cutJpeg.replaceWithData(bytes, frame + 10));
    const juce::File whole = writePicture("whole.png", picture(kWidth, kHeight, kGreen));
    juce::MemoryBlock png;
    ASSERT_TRUE(whole.loadFileAsData(png));
    const juce::File cutPng = testHome().getChildFile("cut.png");
    ASSERT_TRUE(cutPng.replaceWithData(png.getData(), png.getSize() / 2));

    int count = 0;
    for (const juce::File& file : {cutJpeg, cutPng, whole}) {
        SCOPED_TRACE(file.getFileName());
        chooseFromMenu(2, file);
        ++count;
        ASSERT_TRUE(waitUntil([&] { return strip->getNumSlides() == count; }));
        const auto& slide = strip->getSlides()[strip->getCurrentIndex()];
        EXPECT_EQ(slide.image.isValid(), file == whole);
        EXPECT_EQ(slide.png.empty(), file != whole);
    }
}

TEST_F(SpamScroller, TheRunLogWordSwitchesTheLogOnInTheCurrentFolder)
{
    const juce::File folder = testHome().getChildFile("logs");
    ASSERT_TRUE(folder.createDirectory());
    const juce::File before = juce::File::getCurrentWorkingDirectory();
    ASSERT_TRUE(folder.setAsCurrentWorkingDirectory());
    ASSERT_FALSE(quillmere::isLoggingEnabled());
    focusStrip();
    type("qmrunlo");
    EXPECT_FALSE(quillmere::isLoggingEnabled());
    type("g");
    EXPECT_TRUE(quillmere::isLoggingEnabled());
    EXPECT_EQ(strip->getTypedText(), QMSpamScroller::runLogWord) << "the run-log word stays typed";
    EXPECT_TRUE(folder.getChildFile("qm_log.txt").existsAsFile());
    before.setAsCurrentWorkingDirectory();
}

} // namespace
