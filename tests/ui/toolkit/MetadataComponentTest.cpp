// The metadata editor in a real window, worked with clicks and typed keys, its password
// questions and file chooser answered by script: the blank record and the default author
// kept in the settings, name and author edits, locking and unlocking (right, wrong and
// mismatched passwords, cancelled questions), what a locked record hides, loading a
// picture (scaled to at most 400 pixels; a file that is no picture, or a cut or damaged
// PNG, JPEG or GIF, keeps the old one and says so),
// the description edit and its write-back (never for a locked record; what was typed reaching
// its record before anything else acts on the click that ends the edit), the help button,
// and snapshots of the panel unlocked, locked, with a picture and with no record.
#include <cstring>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "FakeOpener.h"
#include "SharedDisplay.h"
#include "foundation/QMMetaData.h"
#include "foundation/QMRiffPacker.h"
#include "foundation/QMString.h"
#include "support/UiTestSupport.h"
#include "ui/toolkit/QMAppPersistentProps.h"
#include "ui/toolkit/QMDialogs.h"
#include "ui/toolkit/QMImageChunk.h"
#include "ui/toolkit/QMInterfaceLibGlobals.h"
#include "ui/toolkit/QMLookAndFeel.h"
#include "ui/toolkit/QMMetadataComponent.h"

using juce::Colour;
using quillmere::QMAppPersistentProps;
using quillmere::QMDialogs;
using quillmere::QMInterfaceLibGlobals;
using quillmere::QMLookAndFeel;
using quillmere::QMMetaData;
using quillmere::QMMetadataComponent;
using quillmere::QMRiffPacker;
using quillmere::QMSmartPtr;
using quillmere::QMString;
using namespace velmora_ui_test;

namespace {

constexpr int kWidth = 300;
constexpr int kHeight = 200;
const char* const kAppName = "QuillMere_Velmora_free_1";
const char* const kOldTime = "Thu Jan  1 00:00:00 1970\n";
const Colour kBackground(0xFF203040);

struct Calls {
    int count = 0;
    static void record(void* context, int a, int b, int c, int d, int e, int f)
    {
        auto* calls = static_cast<Calls*>(context);
        ++calls->count;
        EXPECT_EQ(a | b | c | d | e | f, 0) << "the change callback's integers are all zero";
    }
};

juce::String text(const QMString& value)
{
    return juce::String::fromUTF8(value.getChars() != nullptr ? value.getChars() : "");
}

// A record with the given texts and an old time stamp, so a new stamp shows.
QMSmartPtr<QMMetaData> makeRecord(const char* name, const char* author, const char* description)
{
    QMSmartPtr<QMMetaData> record(new QMMetaData());
    record->setName(name);
    record->setAuthor(author);
    record->setDescription(description);
    QMSmartPtr<QMRiffPacker> stored(new QMRiffPacker(QMMetaData::kChunkId));
    stored->addChild(QMString(kOldTime).packToRiff(QMMetaData::kTimeChunkId));
    record->unpackFromRiff(stored);
    return record;
}

bool stamped(const QMMetaData& record)
{
    return text(record.getTime()) != kOldTime && text(record.getTime()).isNotEmpty();
}

juce::File writePicture(const juce::String& name, const juce::Image& image)
{
    const juce::File file = testHome().getChildFile(name);
    file.deleteFile();
    auto stream = file.createOutputStream();
    juce::PNGImageFormat png;
    EXPECT_TRUE(stream != nullptr && png.writeImageToStream(image, *stream));
    return file;
}

// Left half red, right half blue, opaque.
juce::Image halves(int width, int height)
{
    juce::Image image(juce::Image::ARGB, width, height, true);
    image.clear({0, 0, width / 2, height}, Colour(0xFFFF0000));
    image.clear({width / 2, 0, width - width / 2, height}, Colour(0xFF0000FF));
    return image;
}

bool interceptsClicks(juce::Component& component)
{
    bool self = false;
    bool children = false;
    component.getInterceptsMouseClicks(self, children);
    return self;
}

// Pixels of the image within area whose colour is within tolerance of colour.
int countNear(const juce::Image& image, juce::Rectangle<int> area, Colour colour, int tolerance = 40)
{
    int count = 0;
    area = area.getIntersection(image.getBounds());
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x) {
            const Colour c = image.getPixelAt(x, y);
            if (std::abs(c.getRed() - colour.getRed()) <= tolerance && std::abs(c.getGreen() - colour.getGreen()) <= tolerance
                && std::abs(c.getBlue() - colour.getBlue()) <= tolerance && c.getAlpha() > 200)
                ++count;
        }
    return count;
}

// Opens the label's editor with a click, types the text and Return; when another
// program's window takes the focus the label closes its editor, and the entry is made again.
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

class MetadataComponent : public ::testing::Test {
protected:
    void SetUp() override
    {
        VELMORA_REQUIRE_DISPLAY();
        juce::Desktop::setMousePosition(pointerParking());
        juce::LookAndFeel::setDefaultLookAndFeel(&laf);
        props = std::make_unique<QMAppPersistentProps>(kAppName, kAppName);
        props->setStringValue("qm_meta_default_author", "");
        props->setBoolValue("show_help_buttons", false);
        QMDialogs::setResponder(&responder);
    }
    void TearDown() override
    {
        QMDialogs::setResponder(nullptr);
        juce::Desktop::setMousePosition(pointerParking());
        juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
        QMInterfaceLibGlobals::getInstance()->clearImageCache();
    }

    // A panel in a window of its own, showing record (when given) in the test colours.
    std::unique_ptr<QMMetadataComponent> makePanel(const QMSmartPtr<QMMetaData>& record)
    {
        auto panel = std::make_unique<QMMetadataComponent>(*props);
        panel->setSize(kWidth, kHeight);
        panel->setChangeCallback(&Calls::record, &calls);
        panel->setColours(kBackground, Colour(0xFF000000));
        panel->updateLockState();
        if (!record.isNull())
            panel->setMetaData(record);
        return panel;
    }

    std::unique_ptr<TestWindow> show(QMMetadataComponent& panel)
    {
        auto window = std::make_unique<TestWindow>(panel, kWidth, 400);
        moveToQuietCorner(*window);
        pump(30);
        return window;
    }

    void clickLock(QMMetadataComponent& panel)
    {
        clickWithPointer(panel.getLockButton(), {9, 9});
        juce::Desktop::setMousePosition(pointerParking());
    }

    // Until count requests were made and the script is used up.
    bool waitForRequests(size_t count)
    {
        return waitUntil([&] { return responder.requests.size() >= count && responder.unanswered() == 0; });
    }

    QMLookAndFeel laf;
    std::unique_ptr<QMAppPersistentProps> props;
    ScriptedResponder responder;
    Calls calls;
};

TEST_F(MetadataComponent, ANewPanelShowsABlankRecordWithTheStoredDefaultAuthor)
{
    props->setStringValue("qm_meta_default_author", "A. Musician");
    QMMetadataComponent panel(*props);
    const QMSmartPtr<QMMetaData> record = panel.getMetaData();
    ASSERT_FALSE(record.isNull());
    EXPECT_EQ(text(record->getName()), "(unnamed)");
    EXPECT_EQ(text(record->getAuthor()), "A. Musician");
    EXPECT_FALSE(record->isLocked());
    EXPECT_EQ(panel.getNameLabel().getText(), "(unnamed)");
    EXPECT_EQ(panel.getAuthorLabel().getText(), "A. Musician");
    EXPECT_EQ(panel.getTimeLabel().getText(), "(no source)");
    EXPECT_TRUE(panel.getNameLabel().isEditableOnSingleClick());
    EXPECT_FALSE(panel.getTimeLabel().isEditable());
    EXPECT_EQ(panel.getLockButton().getTooltip(), "Lock Content");
    EXPECT_EQ(panel.getHelpButton().getTooltip(), "Context Help");
    EXPECT_FALSE(panel.isShowingPicture());
    // The colours of a new panel: a clear background, and text that contrasts with it.
    EXPECT_EQ(panel.getBackgroundColour(), Colour(0x00000000));
    EXPECT_EQ(panel.getTextColour(), Colour(0x00000000).contrasting(0.9f));
}

TEST_F(MetadataComponent, TypedNameAndAuthorGoIntoTheRecordAndTheAuthorBecomesTheDefault)
{
    const QMSmartPtr<QMMetaData> record = makeRecord("Old name", "Old author", "");
    auto panel = makePanel(record);
    auto window = show(*panel);

    // An open field shows what it is for while it is empty.
    for (auto* label : {&panel->getNameLabel(), &panel->getAuthorLabel()}) {
        ASSERT_TRUE(waitUntil([&] {
            if (label->getCurrentTextEditor() == nullptr)
                Mouse::click(*label, {10, label->getHeight() / 2});
            return label->getCurrentTextEditor() != nullptr;
        }));
        EXPECT_EQ(label->getCurrentTextEditor()->getTextToShowWhenEmpty(),
                  label == &panel->getNameLabel() ? "(no name)" : "(no author)");
        label->hideEditor(true);
    }
    EXPECT_EQ(calls.count, 0) << "an edit left unchanged is no edit";

    ASSERT_TRUE(typeIntoLabel(panel->getNameLabel(), "Velvet Pad"));
    EXPECT_EQ(text(record->getName()), "Velvet Pad");
    EXPECT_TRUE(stamped(*record));
    EXPECT_GE(calls.count, 1);
    EXPECT_EQ(props->getStringValue("qm_meta_default_author"), "") << "a name is not an author";
    EXPECT_EQ(panel->getTimeLabel().getText(), text(record->getTime()).trim());

    ASSERT_TRUE(typeIntoLabel(panel->getAuthorLabel(), "Zed Q"));
    EXPECT_EQ(text(record->getAuthor()), "Zed Q");
    EXPECT_EQ(props->getStringValue("qm_meta_default_author"), "Zed Q");

    // The next panel's blank record takes the typed author.
    QMMetadataComponent next(*props);
    EXPECT_EQ(text(next.getMetaData()->getAuthor()), "Zed Q");
    EXPECT_EQ(next.getAuthorLabel().getText(), "Zed Q");
}

TEST_F(MetadataComponent, LockingAndUnlockingAskForPasswordsThroughTheSeam)
{
    using Kind = QMDialogs::Request::Kind;
    struct Step {
        const char* name;
        std::vector<std::pair<int, const char*>> answers; // button, text
        bool lockedBefore;
        bool lockedAfter;
        std::vector<const char*> titles; // every request, in order
        const char* messageText;         // the warning's text, or null
    };
    // The record starts unlocked and carries its state from one step to the next.
    const std::vector<Step> steps = {
        {"lock cancelled", {{1, ""}}, false, false, {"Enter password to lock"}, nullptr},
        {"confirmation cancelled", {{0, "pw1"}, {1, ""}}, false, false,
         {"Enter password to lock", "Confirm password to lock"}, nullptr},
        {"mismatched confirmation", {{0, "pw1"}, {0, "pw2"}, {0, ""}}, false, false,
         {"Enter password to lock", "Confirm password to lock", "Password Mismatch"},
         "Entered passwords do not match.  Not locked."},
        {"locked", {{0, "s3cret"}, {0, "s3cret"}}, false, true,
         {"Enter password to lock", "Confirm password to lock"}, nullptr},
        {"wrong password", {{0, "guess"}, {0, ""}}, true, true, {"Enter password to unlock", "Incorrect Password"},
         "Not unlocked."},
        {"unlock cancelled", {{1, ""}}, true, true, {"Enter password to unlock"}, nullptr},
        {"unlocked", {{0, "s3cret"}}, true, false, {"Enter password to unlock"}, nullptr},
    };

    const QMSmartPtr<QMMetaData> record = makeRecord("Pad", "Me", "Some words.");
    auto panel = makePanel(record);
    auto window = show(*panel);
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        ASSERT_EQ(record->isLocked(), step.lockedBefore);
        responder.requests.clear();
        for (const auto& answer : step.answers)
            responder.thenButton(answer.first, answer.second);
        const int callsBefore = calls.count;
        const juce::String timeBefore = text(record->getTime());

        clickLock(*panel);
        ASSERT_TRUE(waitForRequests(step.titles.size()));
        ASSERT_TRUE(waitUntil([&] { return calls.count == callsBefore + 1; })) << "told once per click";
        pump(30);

        ASSERT_EQ(responder.requests.size(), step.titles.size());
        for (size_t i = 0; i < step.titles.size(); ++i) {
            const auto& request = responder.requests[i];
            EXPECT_EQ(request.title, step.titles[i]);
            if (request.kind == Kind::textPrompt) {
                EXPECT_TRUE(request.password) << "what is typed is hidden";
            } else {
                EXPECT_EQ(request.kind, Kind::message);
                EXPECT_EQ(request.icon, QMDialogs::Icon::warning);
                EXPECT_EQ(request.text, step.messageText);
            }
        }
        EXPECT_EQ(record->isLocked(), step.lockedAfter);
        // Locking stamps the time; nothing else here does.
        EXPECT_EQ(text(record->getTime()) != timeBefore, step.lockedAfter && !step.lockedBefore);

        const bool locked = step.lockedAfter;
        EXPECT_TRUE(waitUntil([&] { return panel->getDescriptionEditor().isReadOnly() == locked; }));
        EXPECT_EQ(panel->getNameLabel().isEditableOnSingleClick(), !locked);
        EXPECT_EQ(panel->getAuthorLabel().isEditableOnSingleClick(), !locked);
        EXPECT_EQ(panel->getLockButton().getTooltip(), locked ? "Unlock Content" : "Lock Content");
        // Without a picture of its own, a locked record shows no placeholder either.
        EXPECT_EQ(panel->getPictureComponent().isVisible(), !locked);
    }
    EXPECT_EQ(calls.count, static_cast<int>(steps.size()));
}

TEST_F(MetadataComponent, ALockedRecordHidesItsEmptyFieldsAndTakesNoEdits)
{
    const QMSmartPtr<QMMetaData> record = makeRecord("", "Someone", "");
    record->setLockedWithPassword(true, "pw");
    auto panel = makePanel(record);
    auto window = show(*panel);

    EXPECT_FALSE(panel->getNameLabel().isVisible());
    EXPECT_TRUE(panel->getAuthorLabel().isVisible());
    EXPECT_TRUE(panel->getTimeLabel().isVisible());
    EXPECT_FALSE(panel->getDescriptionEditor().isVisible());
    EXPECT_FALSE(panel->getPictureComponent().isVisible());
    EXPECT_TRUE(panel->getLockButton().isVisible());
    // The author now sits where the name would be.
    EXPECT_EQ(panel->getAuthorLabel().getBounds(), juce::Rectangle<int>(0, 21, kWidth, 18));

    // A click on the author does not open an editor; a double click where the picture
    // would be asks for no file.
    Mouse::click(panel->getAuthorLabel(), {10, 9});
    pump(50);
    EXPECT_EQ(panel->getAuthorLabel().getCurrentTextEditor(), nullptr);
    Mouse::doubleClick(*panel, {10, 10});
    pump(100);
    EXPECT_TRUE(responder.requests.empty());
    EXPECT_EQ(text(record->getTime()), kOldTime);

    // The same record unlocked shows every field again.
    record->setLockedWithPassword(false, "pw");
    panel->setMetaData(record);
    EXPECT_TRUE(panel->getNameLabel().isVisible());
    EXPECT_TRUE(panel->getDescriptionEditor().isVisible());
    EXPECT_TRUE(panel->getPictureComponent().isVisible());
}

TEST_F(MetadataComponent, WithNoRecordOnlyTheEmptyTextIsShown)
{
    auto panel = makePanel({});
    panel->setMetaData({});
    panel->setEmptyText("Select a single bank to display bank metadata in this space.");
    auto window = show(*panel);

    for (juce::Component* part : std::initializer_list<juce::Component*>{
             &panel->getNameLabel(), &panel->getAuthorLabel(), &panel->getTimeLabel(), &panel->getDescriptionEditor(),
             &panel->getPictureComponent(), &panel->getLockButton(), &panel->getHelpButton()})
        EXPECT_FALSE(part->isVisible()) << part->getName();
    EXPECT_TRUE(panel->getMetaData().isNull());

    const juce::Image shot = snapshot(*panel, "no record");
    // The text is drawn in the background's full contrast (white on this dark blue), and
    // only inside its box of half the panel, 20 pixels from the top.
    const Colour ink = kBackground.contrasting(1.0f);
    const juce::Rectangle<int> box(kWidth / 4, 20, kWidth / 2, kHeight / 2);
    EXPECT_GT(countNear(shot, box, ink, 60), 100);
    EXPECT_EQ(countNear(shot, shot.getBounds(), ink, 60), countNear(shot, box, ink, 60));
    EXPECT_TRUE(pixelNear(shot, 20, 150, kBackground));
    EXPECT_TRUE(pixelNear(shot, kWidth / 2, 1, Colour(0xFFFFFF00))) << "the outline";
}

TEST_F(MetadataComponent, APictureIsLoadedScaledToAtMost400Pixels)
{
    struct Case {
        int width, height;
        int storedWidth, storedHeight;
    };
    const Case cases[] = {
        {1000, 500, 400, 200}, {400, 400, 400, 400}, {401, 3, 400, 2}, {120, 900, 53, 400}, {3000, 5, 400, 1}, {7, 5, 7, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(juce::String(c.width) + " x " + juce::String(c.height));
        calls.count = 0;
        responder.requests.clear();
        const QMSmartPtr<QMMetaData> record = makeRecord("Pictured", "Me", "");
        auto panel = makePanel(record);
        auto window = show(*panel);
        const juce::Image source = halves(c.width, c.height);
        responder.thenFile(writePicture("picture.png", source));

        // The placeholder's middle.
        ASSERT_FALSE(panel->isShowingPicture());
        Mouse::doubleClick(*panel, {30, 12});
        ASSERT_TRUE(waitUntil([&] { return calls.count == 1; }));
        ASSERT_EQ(responder.requests.size(), 1u);
        EXPECT_EQ(responder.requests[0].kind, QMDialogs::Request::Kind::file);
        EXPECT_EQ(responder.requests[0].title, "Choose an image file to load");
        EXPECT_EQ(responder.requests[0].patterns, "*.png;*.jpg;*.jpeg;*.gif");

        const juce::Image stored = quillmere::readImageFromRiff(record->getImageChunk());
        ASSERT_TRUE(stored.isValid());
        EXPECT_EQ(stored.getWidth(), c.storedWidth);
        EXPECT_EQ(stored.getHeight(), c.storedHeight);
        EXPECT_TRUE(stamped(*record));
        EXPECT_TRUE(panel->isShowingPicture());
        if (c.storedWidth == c.width) {
            // Not scaled: every pixel as in the file.
            for (int x = 0; x < c.width; ++x)
                for (int y = 0; y < c.height; ++y)
                    ASSERT_EQ(stored.getPixelAt(x, y), source.getPixelAt(x, y)) << x << ", " << y;
        } else {
            EXPECT_TRUE(pixelNear(stored, stored.getWidth() / 8, stored.getHeight() / 2, Colour(0xFFFF0000), 8));
            EXPECT_TRUE(pixelNear(stored, stored.getWidth() * 7 / 8, stored.getHeight() / 2, Colour(0xFF0000FF), 8));
        }
    }
}

TEST_F(MetadataComponent, AFileThatIsNoPictureKeepsTheCurrentPictureAndSaysSo)
{
    const QMSmartPtr<QMMetaData> record = makeRecord("Pictured", "Me", "");
    record->setImageChunk(quillmere::writeImageToRiff(halves(40, 20)));
    const QMSmartPtr<QMRiffPacker> before = record->getImageChunk();
    auto panel = makePanel(record);
    auto window = show(*panel);
    ASSERT_TRUE(panel->isShowingPicture());

    const juce::File notAPicture = testHome().getChildFile("notes.png");
    notAPicture.replaceWithText("these are words, not pixels");
    responder.thenFile(notAPicture).thenButton(0);
    // Each double click lands 8 pixels or more from the last, so JUCE does not count it
    // as the third and fourth click of one burst.
    Mouse::doubleClick(*panel, {5, 5});
    ASSERT_TRUE(waitForRequests(2));
    ASSERT_TRUE(waitUntil([&] { return calls.count >= 1; }));
    EXPECT_EQ(responder.requests[1].kind, QMDialogs::Request::Kind::message);
    EXPECT_EQ(responder.requests[1].icon, QMDialogs::Icon::warning);
    EXPECT_TRUE(responder.requests[1].text.contains("notes.png")) << responder.requests[1].text;

    EXPECT_EQ(record->getImageChunk().get(), before.get()) << "the record keeps its picture";
    EXPECT_EQ(text(record->getTime()), kOldTime);
    EXPECT_TRUE(panel->isShowingPicture());
    EXPECT_EQ(panel->getPictureComponent().getImage().getWidth(), 40);

    // A chooser that is cancelled, or names no file, changes nothing and asks nothing more.
    responder.thenFile(juce::File());
    responder.thenFile(testHome().getChildFile("missing.png"));
    Mouse::doubleClick(*panel, {20, 12});
    ASSERT_TRUE(waitUntil([&] { return responder.unanswered() == 1; }));
    pump(50);
    Mouse::doubleClick(*panel, {35, 5});
    ASSERT_TRUE(waitForRequests(4));
    pump(50);
    EXPECT_EQ(responder.requests.size(), 4u);
    EXPECT_EQ(record->getImageChunk().get(), before.get());
}

// The offset of the first JPEG marker 0xFF code in bytes.
size_t jpegMarker(const juce::MemoryBlock& bytes, uint8_t code)
{
    const auto* p = static_cast<const uint8_t*>(bytes.getData());
    for (size_t i = 0; i + 1 < bytes.getSize(); ++i)
        if (p[i] == 0xff && p[i + 1] == code)
            return i;
    return bytes.getSize();
}

juce::MemoryBlock encoded(juce::ImageFileFormat& format, const juce::Image& image)
{
    juce::MemoryOutputStream out;
    EXPECT_TRUE(format.writeImageToStream(image, out));
    return out.getMemoryBlock();
}

TEST_F(MetadataComponent, ADamagedPictureFileKeepsTheCurrentPictureAndSaysSo)
{
    // Files that JUCE's own readers crash on: its PNG reader on a cut or bit-flipped file
    // (its error handler returns into libpng), its JPEG reader on a file cut in its header
    // or in its data (libjpeg runs on after an error, to a division by zero), its GIF
    // reader on a code size of 15 (it clears 2^15 entries of 4096-entry tables).
    juce::PNGImageFormat pngFormat;
    juce::JPEGImageFormat jpegFormat;
    const juce::MemoryBlock png = encoded(pngFormat, halves(60, 30));
    const juce::MemoryBlock jpeg = encoded(jpegFormat, halves(64, 32));
    const size_t frame = jpegMarker(jpeg, 0xc0); // FF C0, length, precision, height, width, count, components
    ASSERT_LT(frame + 12, jpeg.getSize());
    const auto* pngBytes = static_cast<const uint8_t*>(png.getData());
    size_t idat = 0;
    while (idat + 8 < png.getSize() && std::memcmp(pngBytes + idat, "IDAT", 4) != 0)
        ++idat;
    ASSERT_LT(idat + 8, png.getSize());

    struct Case {
        const char* name;
        juce::MemoryBlock bytes;
    };
    std::vector<Case> cases;
    cases.push_back({"cut.png", juce::MemoryBlock(png.getData(), png.getSize() * 2 / 3)});
    cases.push_back({"flipped.png", png});
    cases.back().bytes[idat + 4 + 4] ^= 0x10; // inside the compressed pixels
    cases.push_back({"cut_header.jpg", juce::MemoryBlock(jpeg.getData(), frame + 10)});
    cases.push_back({"cut_data.jpg", juce::MemoryBlock(jpeg.getData(), jpeg.getSize() * 2 / 3)});
    cases.push_back({"flipped.jpg", jpeg});
    cases.back().bytes[frame + 11] ^= 0x02; // the first component's sampling factors
    const uint8_t gif[] = {'G', 'I', 'F', '8', '9', 'a', 5, 0, 1, 0, 0x81, 0, 0, 0xff, 0, 0, 0, 0xff, 0, 0, 0, 0xff,
                           0xff, 0xff, 0xff, 0x2c, 0, 0, 0, 0, 5, 0, 1, 0, 0, 15, 3, 0x44, 0x1e, 0x05, 0, 0x3b};
    cases.push_back({"codes.gif", juce::MemoryBlock(gif, sizeof gif)});

    const QMSmartPtr<QMMetaData> record = makeRecord("Pictured", "Me", "");
    record->setImageChunk(quillmere::writeImageToRiff(halves(40, 20)));
    const QMSmartPtr<QMRiffPacker> before = record->getImageChunk();
    auto panel = makePanel(record);
    auto window = show(*panel);
    ASSERT_TRUE(panel->isShowingPicture());

    size_t asked = 0;
    bool left = true;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const juce::File file = testHome().getChildFile(c.name);
        ASSERT_TRUE(file.replaceWithData(c.bytes.getData(), c.bytes.getSize()));
        responder.thenFile(file).thenButton(0);
        // Far enough from the last double click not to make a third and fourth click.
        Mouse::doubleClick(*panel, left ? juce::Point<int>(5, 5) : juce::Point<int>(30, 14));
        left = !left;
        asked += 2;
        ASSERT_TRUE(waitForRequests(asked));
        const auto& message = responder.requests[asked - 1];
        EXPECT_EQ(message.kind, QMDialogs::Request::Kind::message);
        EXPECT_EQ(message.icon, QMDialogs::Icon::warning);
        EXPECT_EQ(message.title, "Picture Not Loaded");
        EXPECT_EQ(message.text, "\"" + juce::String(c.name) + "\" could not be read as a picture (it is damaged).  "
                                "The picture is unchanged.");
        EXPECT_EQ(record->getImageChunk().get(), before.get()) << "the record keeps its picture";
        EXPECT_EQ(text(record->getTime()), kOldTime);
        EXPECT_TRUE(panel->isShowingPicture());
        EXPECT_EQ(panel->getPictureComponent().getImage().getWidth(), 40);
        pump(30);
    }

    // The same pictures whole are taken.
    const juce::File whole = testHome().getChildFile("whole.jpg");
    ASSERT_TRUE(whole.replaceWithData(jpeg.getData(), jpeg.getSize()));
    responder.thenFile(whole);
    Mouse::doubleClick(*panel, left ? juce::Point<int>(5, 5) : juce::Point<int>(30, 14));
    ASSERT_TRUE(waitUntil([&] { return record->getImageChunk().get() != before.get(); }));
    const juce::Image stored = quillmere::readImageFromRiff(record->getImageChunk());
    ASSERT_EQ(stored.getWidth(), 64);
    EXPECT_TRUE(pixelNear(stored, 8, 16, Colour(0xFFFF0000), 12));
    EXPECT_TRUE(pixelNear(stored, 56, 16, Colour(0xFF0000FF), 12));
    EXPECT_EQ(responder.requests.size(), asked + 1) << "no message for a whole picture";
}

TEST_F(MetadataComponent, WhileAQuestionIsOpenFurtherClicksAskNothing)
{
    const QMSmartPtr<QMMetaData> record = makeRecord("Pad", "Me", "");
    auto panel = makePanel(record);
    auto window = show(*panel);
    responder.holdAnswers(true);

    // Two double clicks in one place: JUCE reports the second and the third and fourth
    // clicks as double clicks, as a person's quick clicking would be.
    Mouse::doubleClick(*panel, {30, 12});
    Mouse::doubleClick(*panel, {30, 12});
    clickLock(*panel);
    pump(50);
    ASSERT_EQ(responder.requests.size(), 1u);
    EXPECT_EQ(responder.requests[0].kind, QMDialogs::Request::Kind::file);
    QMDialogs::Answer cancelled;
    cancelled.button = 1;
    responder.answerPending(cancelled);
    EXPECT_EQ(calls.count, 1);

    // Once answered, the next click asks again; its own second click does not.
    clickLock(*panel);
    clickLock(*panel);
    pump(50);
    ASSERT_EQ(responder.requests.size(), 2u);
    EXPECT_EQ(responder.requests[1].title, "Enter password to lock");
    responder.answerPending(cancelled);
    EXPECT_EQ(calls.count, 2);
    EXPECT_FALSE(record->isLocked());
}

TEST_F(MetadataComponent, TheDescriptionIsEditedInPlaceAndWrittenBackOnlyWhenUnlocked)
{
    const QMSmartPtr<QMMetaData> record = makeRecord("Pad", "Me", "Warm.");
    auto panel = makePanel(record);
    auto window = show(*panel);
    juce::TextEditor& editor = panel->getDescriptionEditor();
    const juce::Rectangle<int> shown = editor.getBounds();
    EXPECT_EQ(shown.getX(), 0);
    EXPECT_EQ(shown.getWidth(), kWidth - 35);
    EXPECT_EQ(panel->getDescriptionBottom(), shown.getBottom());
    EXPECT_FALSE(interceptsClicks(editor)) << "clicks are the panel's until an edit starts";

    // A press on the text starts the edit: the editor takes clicks and the focus and
    // reaches down to the bottom of what was painted.
    // A full paint first, so the last clip is the whole panel.
    panel->repaint();
    pump(50);
    const juce::Point<int> onText = shown.getCentre();
    Mouse::click(*panel, onText);
    ASSERT_TRUE(holdFocus(editor));
    EXPECT_TRUE(interceptsClicks(editor));
    EXPECT_EQ(editor.getBottom(), panel->getHeight());
    editor.moveCaretToEnd();
    for (auto c : juce::String(" Slow."))
        pressWithFocus(editor, juce::KeyPress(static_cast<int>(c), {}, c));
    EXPECT_EQ(text(record->getDescription()), "Warm.") << "nothing is written while typing";

    // Escape ends it: written back, stamped, told, and the panel fits the text again.
    pressWithFocus(editor, juce::KeyPress(juce::KeyPress::escapeKey));
    ASSERT_TRUE(waitUntil([&] { return !interceptsClicks(editor); }));
    EXPECT_EQ(text(record->getDescription()), "Warm. Slow.");
    EXPECT_TRUE(stamped(*record));
    EXPECT_GE(calls.count, 1);
    EXPECT_EQ(panel->getHeight(), editor.getY() + editor.getTextHeight() + 20);

    // Locked, the description can be clicked into and read, but losing the focus writes
    // nothing back and stamps nothing.
    const QMSmartPtr<QMMetaData> locked = makeRecord("Pad", "Me", "Fixed words.");
    locked->setLockedWithPassword(true, "pw");
    panel->setMetaData(locked);
    pump(30);
    calls.count = 0;
    ASSERT_TRUE(editor.isVisible());
    ASSERT_TRUE(editor.isReadOnly());
    Mouse::click(*panel, editor.getBounds().getCentre());
    ASSERT_TRUE(holdFocus(editor));
    editor.setText("Changed behind the lock", false); // as if a key had reached it
    // A press on the panel away from the fields takes the focus.
    Mouse::click(*panel, {kWidth - 5, panel->getHeight() - 5});
    ASSERT_TRUE(waitUntil([&] { return !interceptsClicks(editor); }));
    pump(30);
    EXPECT_EQ(text(locked->getDescription()), "Fixed words.");
    EXPECT_EQ(text(locked->getTime()), kOldTime);
    EXPECT_EQ(calls.count, 0);
}

// Beside the panel, what an owner's table is to it: a press on it reads the record and
// shows it in the panel again, as a table row does when it is clicked.
class RowStandIn : public juce::Component {
public:
    RowStandIn(QMMetadataComponent& panelToShowIn, QMSmartPtr<QMMetaData> shownRecord)
        : panel(panelToShowIn), record(std::move(shownRecord))
    {
        setWantsKeyboardFocus(true);
    }
    void mouseDown(const juce::MouseEvent&) override
    {
        readOnPress = text(record->getDescription());
        panel.setMetaData(record);
    }
    void paint(juce::Graphics& g) override { g.fillAll(Colour(0xFF405060)); }

    QMMetadataComponent& panel;
    QMSmartPtr<QMMetaData> record;
    juce::String readOnPress;
};

// Return starts a new line and does not end the edit; what was typed reaches the record
// before anything else can act: a press elsewhere (the owner reading the record and showing
// it again on that press), or the owner giving the panel a record while the focus is still
// in the text. Each edit is written, stamped and told once.
TEST_F(MetadataComponent, WhatIsTypedReachesItsRecordBeforeTheOwnerActsAgain)
{
    const QMSmartPtr<QMMetaData> record = makeRecord("Pad", "Me", "Warm.");
    auto panel = makePanel(record);
    RowStandIn row(*panel, record);
    juce::Component holder;
    holder.addAndMakeVisible(*panel);
    holder.addAndMakeVisible(row);
    row.setBounds(0, kHeight, kWidth, 100);
    TestWindow window(holder, kWidth, kHeight + 100);
    holder.setSize(kWidth, kHeight + 100);
    moveToQuietCorner(window);
    pump(30);
    juce::TextEditor& editor = panel->getDescriptionEditor();
    const auto type = [&](const juce::String& typed) {
        panel->repaint();
        pump(30);
        Mouse::click(*panel, editor.getBounds().getCentre());
        ASSERT_TRUE(holdFocus(editor));
        editor.moveCaretToEnd();
        for (auto c : typed)
            pressWithFocus(editor, juce::KeyPress(static_cast<int>(c), {}, c));
        pressWithFocus(editor, juce::KeyPress(juce::KeyPress::returnKey));
    };

    type(" Slow.");
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(text(record->getDescription()), juce::String("Warm.")) << "Return ends no edit";
    EXPECT_EQ(calls.count, 0);
    clickWithPointer(row, {10, 10});
    EXPECT_EQ(row.readOnPress, juce::String("Warm. Slow.\n")) << "the press was handled before the edit was written";
    EXPECT_EQ(text(record->getDescription()), juce::String("Warm. Slow.\n"));
    EXPECT_EQ(editor.getText(), juce::String("Warm. Slow.\n"));
    EXPECT_TRUE(stamped(*record));
    pump(100);
    EXPECT_EQ(calls.count, 1);

    // Another record given while the focus is still in the text: the words go to the
    // record they were typed for, not to the next one.
    type("Soft.");
    ASSERT_FALSE(HasFatalFailure());
    const QMSmartPtr<QMMetaData> next = makeRecord("Lead", "Me", "Sharp.");
    panel->setMetaData(next);
    EXPECT_EQ(text(record->getDescription()), juce::String("Warm. Slow.\nSoft.\n"));
    EXPECT_EQ(text(next->getDescription()), juce::String("Sharp."));
    EXPECT_EQ(editor.getText(), juce::String("Sharp."));
    pump(100);
    EXPECT_EQ(calls.count, 2);
    EXPECT_EQ(text(next->getTime()), juce::String(kOldTime)) << "the record shown next was not edited";
}

TEST_F(MetadataComponent, TheHelpButtonFollowsTheSettingAndOpensTheEditorsPage)
{
    auto panel = makePanel(makeRecord("Pad", "Me", ""));
    auto window = show(*panel);
    EXPECT_FALSE(panel->getHelpButton().isVisible());
    EXPECT_EQ(panel->getLockButton().getBounds(), juce::Rectangle<int>(kWidth - 19, 0, 19, 19));
    EXPECT_EQ(panel->getHelpButton().getBounds(), juce::Rectangle<int>(kWidth - 41, 0, 19, 19));

    props->setBoolValue("show_help_buttons", true);
    panel->postCommandMessage(QMMetadataComponent::kHelpButtonsMessage);
    ASSERT_TRUE(waitUntil([&] { return panel->getHelpButton().isVisible(); }));

    FakeOpener opener("metadata", "exit 0");
    QMInterfaceLibGlobals::getInstance()->registerStandardTables();
    QMInterfaceLibGlobals::getInstance()->setUserGuideRoot("/tmp/velmora-guide/");
    clickWithPointer(panel->getHelpButton(), {9, 9});
    juce::Desktop::setMousePosition(pointerParking());
    EXPECT_TRUE(waitUntil([&] { return opener.invocations().size() == 1; }, 30000));
    QMInterfaceLibGlobals::getInstance()->setUserGuideRoot({});
    ASSERT_EQ(opener.invocations().size(), 1u);
    EXPECT_EQ(onlyArgument(opener.invocations()[0]), "file:///tmp/velmora-guide/01100000_metadata_editor_display.html");
    EXPECT_EQ(calls.count, 1);
    EXPECT_TRUE(responder.requests.empty());

    props->setBoolValue("show_help_buttons", false);
    panel->postCommandMessage(QMMetadataComponent::kHelpButtonsMessage);
    EXPECT_TRUE(waitUntil([&] { return !panel->getHelpButton().isVisible(); }));
}

TEST_F(MetadataComponent, SnapshotsUnlockedLockedAndWithAPicture)
{
    const Colour ink = kBackground.contrasting(0.9f);
    const Colour backing = kBackground.contrasting(0.1f);

    // Unlocked, no picture: the placeholder at the top left, the texts beside it.
    const QMSmartPtr<QMMetaData> record = makeRecord("Velvet Pad", "A. Musician", "Warm pad with a slow attack.");
    auto panel = makePanel(record);
    auto window = show(*panel);
    EXPECT_EQ(panel->getTextColour(), ink);
    EXPECT_EQ(panel->getPictureComponent().getBounds(), juce::Rectangle<int>(0, 0, 66, 25));
    EXPECT_EQ(panel->getNameLabel().getBounds(), juce::Rectangle<int>(68, 21, kWidth - 68, 21));
    EXPECT_EQ(panel->getAuthorLabel().getBounds(), juce::Rectangle<int>(0, 42, kWidth, 18));
    EXPECT_EQ(panel->getTimeLabel().getBounds(), juce::Rectangle<int>(0, 60, kWidth, 9));
    EXPECT_EQ(panel->getDescriptionEditor().getY(), 69);
    const juce::Image unlocked = snapshot(*panel, "unlocked");
    EXPECT_GT(countNear(unlocked, panel->getNameLabel().getBounds(), ink), 30) << "the name is drawn";
    EXPECT_GT(countNear(unlocked, panel->getAuthorLabel().getBounds(), ink), 20) << "the author is drawn";
    EXPECT_GT(countNear(unlocked, panel->getDescriptionEditor().getBounds(), ink), 30) << "the description is drawn";
    EXPECT_GT(distinctColours(unlocked.getClippedImage({0, 0, 66, 25})), 2) << "the placeholder";
    EXPECT_GT(distinctColours(unlocked.getClippedImage(panel->getLockButton().getBounds())), 2) << "the padlock";
    // Behind the description (past its text) the faint backing; below it the background.
    const auto description = panel->getDescriptionEditor().getBounds();
    EXPECT_TRUE(pixelNear(unlocked, description.getRight() - 6, description.getCentreY(), backing, 3));
    EXPECT_TRUE(pixelNear(unlocked, kWidth - 10, description.getCentreY(), kBackground, 3));

    // Locked: no placeholder; the closed padlock differs from the open one.
    record->setLockedWithPassword(true, "pw");
    panel->setMetaData(record);
    pump(50);
    const juce::Image locked = snapshot(*panel, "locked");
    EXPECT_TRUE(pixelNear(locked, 30, 12, kBackground, 3)) << "no placeholder where it was";
    EXPECT_EQ(panel->getNameLabel().getX(), 0);
    EXPECT_GT(countNear(locked, panel->getNameLabel().getBounds(), ink), 30);
    int differing = 0;
    for (int x = kWidth - 19; x < kWidth; ++x)
        for (int y = 0; y < 19; ++y)
            differing += locked.getPixelAt(x, y) != unlocked.getPixelAt(x, y) ? 1 : 0;
    EXPECT_GT(differing, 10) << "the padlock shows the lock";

    // With a picture: a 400 x 200 picture shown at half the panel's width, 150 x 75.
    record->setLockedWithPassword(false, "pw");
    record->setImageChunk(quillmere::writeImageToRiff(halves(400, 200)));
    panel->setMetaData(record);
    pump(50);
    EXPECT_EQ(panel->getPictureComponent().getBounds(), juce::Rectangle<int>(0, 0, 150, 75));
    EXPECT_EQ(panel->getNameLabel().getX(), 152);
    EXPECT_EQ(panel->getDescriptionEditor().getY(), 77) << "below the picture";
    const juce::Image pictured = snapshot(*panel, "picture");
    EXPECT_TRUE(pixelNear(pictured, 20, 40, Colour(0xFFFF0000), 6));
    EXPECT_TRUE(pixelNear(pictured, 130, 40, Colour(0xFF0000FF), 6));
    EXPECT_GT(countNear(pictured, panel->getNameLabel().getBounds(), ink), 30);

    // Empty fields of an unlocked record carry hints.
    const QMSmartPtr<QMMetaData> blank = makeRecord("", "", "");
    panel->setMetaData(blank);
    pump(50);
    const juce::Image hints = snapshot(*panel, "hints");
    const Colour hint = kBackground.contrasting(0.5f).withAlpha(0.5f);
    const Colour hintOnBackground = kBackground.overlaidWith(hint);
    EXPECT_GT(countNear(hints, panel->getNameLabel().getBounds(), hintOnBackground, 30), 20) << "Edit Name here";
    EXPECT_GT(countNear(hints, panel->getAuthorLabel().getBounds(), hintOnBackground, 30), 20) << "Edit Author here";
    EXPECT_GT(countNear(hints, panel->getDescriptionEditor().getBounds(), kBackground.contrasting(0.1f).overlaidWith(hint), 30), 20)
        << "Edit Description here";
}

} // namespace
