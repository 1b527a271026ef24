// The interface globals: the icon set (numbers, sizes, pixel kinds, decoded once), the
// help-page and web-address tables, and opening pages through a stand-in opener with
// the dialogs answered by script. A sheet of every icon is saved for a person to see.
#include <climits>
#include <set>

#include <gtest/gtest.h>

#include "FakeOpener.h"
#include "support/UiTestSupport.h"
#include "ui/toolkit/QMDialogs.h"
#include "ui/toolkit/QMInterfaceLibGlobals.h"

using quillmere::QMDialogs;
using quillmere::QMInterfaceLibGlobals;
using namespace velmora_ui_test;

namespace {

// The icon set as the windows lay out around it: number, width, height.
struct IconSize {
    int number, width, height;
};
const IconSize iconSizes[] = {
    {0, 1500, 600}, {1, 100, 1},   {2, 270, 109}, {4, 20, 200},  {5, 140, 86},  {6, 140, 145}, {7, 49, 49},
    {8, 47, 47},    {9, 46, 46},   {10, 41, 25},  {11, 46, 46},  {12, 20, 20},  {13, 51, 49},  {14, 34, 33},
    {15, 33, 35},   {16, 36, 94},  {17, 29, 29},  {18, 29, 29},  {19, 29, 29},  {20, 29, 29},  {21, 29, 29},
    {22, 18, 18},   {23, 18, 18},  {24, 29, 29},  {26, 29, 29},  {27, 29, 29},  {28, 18, 18},  {29, 29, 29},
    {30, 18, 18},   {31, 29, 29},  {32, 18, 18},  {33, 29, 29},  {34, 18, 18},  {35, 35, 27},  {36, 35, 27},
    {37, 27, 13},   {38, 27, 13},  {39, 25, 25},  {40, 25, 25},  {41, 66, 25},  {42, 25, 60},  {43, 9, 11},
    {44, 21, 21},   {45, 18, 18},  {46, 18, 18},  {47, 29, 29},  {48, 29, 29},  {49, 29, 29},  {50, 60, 29},
    {51, 25, 25},   {53, 29, 29},
};

// Pictures shown as they are; every other icon is drawn to be tinted.
const std::set<int> untinted = {0, 1, 2, 4, 5, 6, 16, 41};

const char* const helpFailure = "Unable to open your default web browser and/or access Help page.  "
                                "Please check your network connection and try again.";
const char* const webFailure = "Unable to open remote web page.  Please check your network connection and try again.";

class InterfaceLibGlobals : public ::testing::Test {
protected:
    void SetUp() override
    {
        globals = QMInterfaceLibGlobals::getInstance();
        globals->clearImageCache();
        globals->setUserGuideRoot({});
        // No guide beside the test program unless a test gives one.
        globals->setInstalledUserGuide({});
    }
    void TearDown() override
    {
        globals->clearImageCache();
        globals->setUserGuideRoot({});
        globals->setInstalledUserGuide(QMInterfaceLibGlobals::findInstalledUserGuide());
    }

    QMInterfaceLibGlobals* globals = nullptr;
};

TEST_F(InterfaceLibGlobals, OneInstanceForTheProcess)
{
    EXPECT_EQ(QMInterfaceLibGlobals::getInstance(), globals);
    EXPECT_NE(globals, nullptr);
}

TEST_F(InterfaceLibGlobals, EveryIconNumberHasItsPictureOfItsSize)
{
    std::set<int> numbered;
    for (const auto& icon : iconSizes) {
        SCOPED_TRACE(icon.number);
        numbered.insert(icon.number);
        const auto image = globals->getImage(icon.number);
        ASSERT_TRUE(image.isValid());
        EXPECT_EQ(image.getWidth(), icon.width);
        EXPECT_EQ(image.getHeight(), icon.height);
        // The meter ramp alone is stored without alpha.
        EXPECT_EQ(image.getFormat(), icon.number == 4 ? juce::Image::RGB : juce::Image::ARGB);
        EXPECT_GT(distinctColours(image), 1) << "a blank picture";
    }
    EXPECT_EQ(numbered.size(), 51u);
    for (int number = -3; number <= 60; ++number) {
        if (numbered.count(number) == 0) {
            EXPECT_TRUE(globals->getImage(number).isNull()) << number;
        }
    }
    EXPECT_TRUE(globals->getImage(INT_MAX).isNull());
    EXPECT_TRUE(globals->getImage(INT_MIN).isNull());
    EXPECT_EQ(globals->getImageCacheSize(), 54) << "numbers without a picture leave the cache as it is";
}

TEST_F(InterfaceLibGlobals, AnIconIsDecodedOnceUntilTheCacheIsCleared)
{
    const int before = globals->getDecodeCount();
    const auto first = globals->getImage(53);
    EXPECT_EQ(globals->getImageCacheSize(), 54);
    EXPECT_EQ(globals->getDecodeCount(), before + 1);
    const auto second = globals->getImage(53);
    EXPECT_EQ(globals->getDecodeCount(), before + 1);
    EXPECT_EQ(first.getPixelData(), second.getPixelData()) << "the same pixels, shared";

    // A lower number does not shrink the cache; a number without a picture decodes nothing.
    globals->getImage(7);
    EXPECT_EQ(globals->getDecodeCount(), before + 2);
    EXPECT_EQ(globals->getImageCacheSize(), 54);
    EXPECT_TRUE(globals->getImage(3).isNull());
    EXPECT_EQ(globals->getDecodeCount(), before + 2);

    globals->clearImageCache();
    EXPECT_EQ(globals->getImageCacheSize(), 0);
    const auto again = globals->getImage(53);
    EXPECT_EQ(globals->getDecodeCount(), before + 3);
    EXPECT_NE(again.getPixelData(), first.getPixelData());
    for (int y = 0; y < 29; ++y)
        for (int x = 0; x < 29; ++x)
            ASSERT_EQ(again.getPixelAt(x, y).getARGB(), first.getPixelAt(x, y).getARGB());
}

// Tinting maps a pixel whose green equals its blue to one of two colours; any other pixel
// would keep its own colour and show through. So a tinted icon must be red ink, white
// paper, their mixes and transparency only, and have some of both.
TEST_F(InterfaceLibGlobals, TintedIconsAreInkAndPaperOnly)
{
    for (const auto& icon : iconSizes) {
        if (untinted.count(icon.number) != 0)
            continue;
        SCOPED_TRACE(icon.number);
        const auto image = globals->getImage(icon.number);
        int inkPixels = 0, paperPixels = 0, otherPixels = 0;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x) {
                const auto pixel = image.getPixelAt(x, y);
                if (pixel.getAlpha() == 0)
                    continue;
                if (pixel.getGreen() != pixel.getBlue())
                    ++otherPixels;
                else if (pixel.getRed() == 255 && pixel.getGreen() == 0 && pixel.getAlpha() == 255)
                    ++inkPixels;
                else if (pixel.getRed() == 255 && pixel.getGreen() == 255 && pixel.getAlpha() == 255)
                    ++paperPixels;
            }
        EXPECT_EQ(otherPixels, 0);
        EXPECT_GT(inkPixels, 0);
        EXPECT_GT(paperPixels, 0);
    }
}

TEST_F(InterfaceLibGlobals, MeterRampRunsFromGreenAtTheBottomToRedAtTheTop)
{
    const auto ramp = globals->getImage(4);
    const auto top = ramp.getPixelAt(10, 1), bottom = ramp.getPixelAt(10, 197);
    EXPECT_GT(top.getRed(), 200);
    EXPECT_LT(top.getGreen(), 100);
    EXPECT_GT(bottom.getGreen(), 150);
    EXPECT_LT(bottom.getRed(), 100);
    for (int y = 0; y < 200; ++y)
        EXPECT_EQ(ramp.getPixelAt(10, y).getAlpha(), 255) << y;
}

// Every icon at up to twice its size on a mid grey, where red ink, white paper and
// transparency all show, with its number; the numbers without a picture are left empty.
class IconSheet : public juce::Component {
public:
    static constexpr int columns = 9, cell = 112;

    IconSheet() { setSize(columns * cell, 6 * cell); }

    void paint(juce::Graphics& g) override
    {
        g.fillAll(juce::Colour(0xff3a3a3a));
        auto* globals = QMInterfaceLibGlobals::getInstance();
        for (int number = 0; number < 54; ++number) {
            const juce::Rectangle<int> area((number % columns) * cell, (number / columns) * cell, cell, cell);
            const auto face = area.reduced(3);
            g.setColour(juce::Colour(0xff808080));
            g.fillRect(face);
            g.setColour(juce::Colours::white);
            g.setFont(13.0f);
            g.drawText(juce::String(number), face.reduced(4, 2), juce::Justification::topLeft);
            const auto image = globals->getImage(number);
            if (image.isNull())
                continue;
            const auto room = face.reduced(6).withTrimmedTop(12).toFloat();
            const float scale = std::min({2.0f, room.getWidth() / static_cast<float>(image.getWidth()),
                                          room.getHeight() / static_cast<float>(image.getHeight())});
            auto size = juce::Point<float>(static_cast<float>(image.getWidth()) * scale,
                                           std::max(8.0f, static_cast<float>(image.getHeight()) * scale));
            const auto target = juce::Rectangle<float>(size.x, size.y).withCentre(room.getCentre());
            g.setImageResamplingQuality(juce::Graphics::lowResamplingQuality);
            g.drawImage(image, target, juce::RectanglePlacement::stretchToFit);
        }
    }
};

TEST_F(InterfaceLibGlobals, IconSheet)
{
    VELMORA_REQUIRE_DISPLAY();
    IconSheet sheet;
    TestWindow window(sheet, sheet.getWidth(), sheet.getHeight());
    const auto shot = snapshot(sheet);
    EXPECT_GT(distinctColours(shot), 200);
    // The play icon (7) shows red ink on its white face in its cell.
    const int cx = 7 * IconSheet::cell + IconSheet::cell / 2;
    const int cy = IconSheet::cell / 2 + 6;
    EXPECT_TRUE(pixelNear(shot, cx, cy, juce::Colour(0xffff0000), 8));
    // Number 3 has no picture: its cell is plain grey in the middle.
    EXPECT_TRUE(pixelNear(shot, 3 * IconSheet::cell + IconSheet::cell / 2, IconSheet::cell / 2, juce::Colour(0xff808080)));
}

// ---- Tables ---------------------------------------------------------------------------

TEST_F(InterfaceLibGlobals, TablesStoreAndReplaceByExactKey)
{
    EXPECT_EQ(globals->getHelpPage("TablesTestWindow"), "");
    globals->setHelpPage("TablesTestWindow", "one.html");
    globals->setHelpPage("tablestestwindow", "lower.html");
    globals->setHelpPage("TablesTestWindow", "two.html");
    EXPECT_EQ(globals->getHelpPage("TablesTestWindow"), "two.html");
    EXPECT_EQ(globals->getHelpPage("tablestestwindow"), "lower.html");
    EXPECT_EQ(globals->getHelpPage("TablesTestWindow "), "");

    globals->setUrl("tables_test_url", "https://velmora.example/1");
    globals->setUrl("tables_test_url", "https://velmora.example/2");
    EXPECT_EQ(globals->getUrl("tables_test_url"), "https://velmora.example/2");
    EXPECT_EQ(globals->getUrl("tables_test_url_missing"), "");
}

// A folder standing for the installed user guide: the given pages, each a small HTML file.
juce::File makeGuide(const juce::String& name, const juce::StringArray& pages)
{
    const auto folder = testHome().getChildFile(name);
    folder.deleteRecursively();
    folder.createDirectory();
    for (const auto& page : pages)
        folder.getChildFile(page).replaceWithText("<!DOCTYPE html><title>" + page + "</title>");
    return folder;
}

TEST_F(InterfaceLibGlobals, StandardTablesMakeTheInstalledGuideTheRoot)
{
    for (const char* key : {"app_web_site_url", "app_media_share_forum_url", "app_media_download_url"})
        EXPECT_TRUE(QMInterfaceLibGlobals::makerAddress(key).startsWith("https://velmora.example/")) << key;
    EXPECT_EQ(QMInterfaceLibGlobals::makerAddress("unknown"), "");

    // The guide is looked for beside the running file (the program, or a plug-in library).
    EXPECT_EQ(QMInterfaceLibGlobals::findInstalledUserGuide(),
              juce::File::getSpecialLocation(juce::File::currentApplicationFile).getSiblingFile("guide"));

    // Without an installed guide nothing is made up: the root stays unset.
    globals->registerStandardTables();
    EXPECT_EQ(globals->getUserGuideRoot(), "");
    EXPECT_EQ(globals->getHelpPage("AppName"), "Velmora");
    EXPECT_EQ(globals->getHelpPage("QMPatchDisplayComponent_Env Follower"), "00831100_module_env_follower.html");
    EXPECT_EQ(globals->getUrl("app_media_download_url"), "https://velmora.example/downloads/media");

    // With one, its folder is the root as a file address (blanks escaped) ...
    const auto guide = makeGuide("installed guide", {"index.html", "00900000_population_window.html"});
    globals->setInstalledUserGuide(guide);
    globals->registerStandardTables();
    const juce::String root = "file://" + guide.getFullPathName().replace(" ", "%20") + "/";
    EXPECT_EQ(globals->getUserGuideRoot(), root);

    // ... and a page with a fragment reaches the opener as one well-formed file address.
    FakeOpener opener("standard", "exit 0");
    ScriptedResponder responder;
    Outcome outcome;
    globals->openHelpPage("QMRendererDisplayComponent_Population", outcome.callback());
    ASSERT_TRUE(outcome.wait());
    EXPECT_TRUE(outcome.opened);
    const auto starts = opener.invocations();
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(onlyArgument(starts[0]), root + "00900000_population_window.html#Population%20Synth%20Panel%7Coutline");
    EXPECT_TRUE(responder.requests.empty());

    // A root the user picked earlier stays when the tables are registered again.
    globals->setUserGuideRoot("https://velmora.example/guide/");
    globals->registerStandardTables();
    EXPECT_EQ(globals->getUserGuideRoot(), "https://velmora.example/guide/");
}

// ---- Web pages ------------------------------------------------------------------------

TEST_F(InterfaceLibGlobals, WebPageOpensOrEndsInTheAlert)
{
    globals->setUrl("web_test_forum", "https://velmora.example/forum");
    globals->setUrl("web_test_script", "javascript:alert(1)");
    struct Row {
        const char* name;
        const char* key;
        const char* decision;   // the opener's exit
        bool missingOpener;
        bool opened;
        size_t starts;
    };
    const Row rows[] = {
        {"opener succeeds", "web_test_forum", "exit 0", false, true, 1},
        {"opener fails", "web_test_forum", "exit 4", false, false, 1},
        {"no opener", "web_test_forum", "exit 0", true, false, 0},
        {"address refused", "web_test_script", "exit 0", false, false, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        FakeOpener opener("web", row.decision);
        if (row.missingOpener)
            quillmere::QMUrlLauncher::setOpenerProgram(opener.folder.getChildFile("missing").getFullPathName());
        ScriptedResponder responder;
        if (!row.opened)
            responder.thenButton(0);
        Outcome outcome;
        globals->openUrlForKey(row.key, outcome.callback());
        ASSERT_TRUE(outcome.wait());
        EXPECT_EQ(outcome.opened, row.opened);
        EXPECT_EQ(outcome.reports, 1);
        const auto starts = opener.invocations();
        ASSERT_EQ(starts.size(), row.starts);
        if (row.starts == 1) {
            EXPECT_EQ(onlyArgument(starts[0]), juce::String("https://velmora.example/forum"));
        }
        if (row.opened) {
            EXPECT_TRUE(responder.requests.empty());
        } else {
            ASSERT_EQ(responder.requests.size(), 1u);
            const auto& alert = responder.requests[0];
            EXPECT_EQ(alert.kind, QMDialogs::Request::Kind::message);
            EXPECT_EQ(alert.icon, QMDialogs::Icon::warning);
            EXPECT_EQ(alert.title, "Open URL Failed");
            if (row.missingOpener) {
                // Nothing looked at the address: the network is not to blame, and the
                // user is given the address to open by hand.
                EXPECT_TRUE(alert.text.startsWith("Unable to open remote web page.  No program to open web pages "
                                                  "could be run"))
                    << alert.text;
                EXPECT_TRUE(alert.text.contains("https://velmora.example/forum")) << alert.text;
            } else {
                EXPECT_EQ(alert.text, webFailure);
            }
        }
    }
}

TEST_F(InterfaceLibGlobals, UnknownWebKeyDoesNothing)
{
    FakeOpener opener("unknown", "exit 0");
    ScriptedResponder responder;
    Outcome outcome;
    globals->openUrlForKey("web_test_never_registered", outcome.callback());
    EXPECT_TRUE(outcome.reported);
    EXPECT_FALSE(outcome.opened);
    // A registered key afterwards: when its opener is done, it is the only start logged.
    globals->setUrl("web_test_after", "https://velmora.example/after");
    Outcome after;
    globals->openUrlForKey("web_test_after", after.callback());
    ASSERT_TRUE(after.wait());
    const auto starts = opener.invocations();
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(onlyArgument(starts[0]), juce::String("https://velmora.example/after"));
    EXPECT_TRUE(responder.requests.empty());
}

// ---- Help pages -----------------------------------------------------------------------

TEST_F(InterfaceLibGlobals, HelpPageUnderAWebRoot)
{
    FakeOpener opener("help-web", "exit 0");
    ScriptedResponder responder;
    globals->setUserGuideRoot("https://velmora.example/guide/");
    globals->setHelpPage("HelpTestWindow", "00700000_patch_editor.html");
    Outcome outcome;
    globals->openHelpPage("HelpTestWindow", outcome.callback());
    ASSERT_TRUE(outcome.wait());
    EXPECT_TRUE(outcome.opened);
    const auto starts = opener.invocations();
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(onlyArgument(starts[0]), juce::String("https://velmora.example/guide/00700000_patch_editor.html"));
    EXPECT_TRUE(responder.requests.empty());
}

TEST_F(InterfaceLibGlobals, WithoutARootTheChosenFolderBecomesIt)
{
    FakeOpener opener("help-folder", "exit 0");
    const auto guide = testHome().getChildFile("user guide");
    guide.createDirectory();
    const juce::String guideUrl = "file://" + testHome().getFullPathName() + "/user%20guide/";
    ScriptedResponder responder;
    responder.thenFile(guide);

    // An unknown key and no root: nothing to open, so the folder is asked for at once,
    // and the folder itself (with its separator) is opened.
    Outcome outcome;
    globals->openHelpPage("HelpTestNeverRegistered", outcome.callback());
    ASSERT_TRUE(outcome.wait());
    EXPECT_TRUE(outcome.opened);
    ASSERT_EQ(responder.requests.size(), 1u);
    const auto& chooser = responder.requests[0];
    EXPECT_EQ(chooser.kind, QMDialogs::Request::Kind::file);
    EXPECT_EQ(chooser.fileMode, QMDialogs::FileMode::chooseFolder);
    EXPECT_EQ(chooser.title, "Select User Guide root directory");
    auto starts = opener.invocations();
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(onlyArgument(starts[0]), juce::String(guideUrl));
    EXPECT_EQ(globals->getUserGuideRoot(), guide.getFullPathName() + "/");

    // The next page is found inside the chosen folder, without asking again.
    globals->setHelpPage("HelpTestBank", "01000000_bank_manager.html");
    Outcome next;
    globals->openHelpPage("HelpTestBank", next.callback());
    ASSERT_TRUE(next.wait());
    EXPECT_TRUE(next.opened);
    EXPECT_EQ(responder.requests.size(), 1u);
    starts = opener.invocations();
    ASSERT_EQ(starts.size(), 2u);
    EXPECT_EQ(onlyArgument(starts[1]), juce::String(guideUrl + "01000000_bank_manager.html"));
}

TEST_F(InterfaceLibGlobals, HelpPageFallsBackToTheFolderThenToTheAlert)
{
    const auto guide = testHome().getChildFile("guide");
    guide.createDirectory();
    globals->setHelpPage("HelpTestPatch", "00700000_patch_editor.html");
    struct Row {
        const char* name;
        const char* decision;
        bool pickFolder;
        bool opened;
        int starts;
    };
    // The opener refuses web pages in every row (no network); local files only where said.
    const Row rows[] = {
        {"local copy opens", "case \"$1\" in file:*) exit 0 ;; esac; exit 4", true, true, 2},
        {"folder chooser cancelled", "exit 4", false, false, 1},
        {"local copy fails too", "exit 4", true, false, 2},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        globals->setUserGuideRoot("https://velmora.example/guide/");
        FakeOpener opener("help-fallback", row.decision);
        ScriptedResponder responder;
        responder.thenFile(row.pickFolder ? guide : juce::File());
        if (!row.opened)
            responder.thenButton(0);
        Outcome outcome;
        globals->openHelpPage("HelpTestPatch", outcome.callback());
        ASSERT_TRUE(outcome.wait());
        EXPECT_EQ(outcome.opened, row.opened);
        EXPECT_EQ(outcome.reports, 1);

        const auto starts = opener.invocations();
        ASSERT_EQ(static_cast<int>(starts.size()), row.starts);
        EXPECT_EQ(onlyArgument(starts[0]), juce::String("https://velmora.example/guide/00700000_patch_editor.html"));
        if (row.starts == 2) {
            EXPECT_EQ(onlyArgument(starts[1]),
                      juce::String("file://" + guide.getFullPathName() + "/00700000_patch_editor.html"));
        }

        ASSERT_EQ(responder.requests.size(), row.opened ? 1u : 2u);
        EXPECT_EQ(responder.requests[0].title, "Select User Guide root directory");
        if (!row.opened) {
            const auto& alert = responder.requests[1];
            EXPECT_EQ(alert.kind, QMDialogs::Request::Kind::message);
            EXPECT_EQ(alert.icon, QMDialogs::Icon::warning);
            EXPECT_EQ(alert.title, "Open URL Failed");
            EXPECT_EQ(alert.text, helpFailure);
        }
        // A picked folder is the root from now on, opened or not; a cancel keeps the old one.
        EXPECT_EQ(globals->getUserGuideRoot(),
                  row.pickFolder ? guide.getFullPathName() + "/" : juce::String("https://velmora.example/guide/"));
    }
}

TEST_F(InterfaceLibGlobals, AFolderRootWithoutThePageGivesWayToTheInstalledGuide)
{
    const auto installed = makeGuide("guide-installed", {"00700000_patch_editor.html", "index.html"});
    const auto older = makeGuide("guide-older", {"index.html"});
    globals->setInstalledUserGuide(installed);
    globals->setHelpPage("HelpTestPatch", "00700000_patch_editor.html");
    globals->setHelpPage("HelpTestMissing", "00999999_nowhere.html");
    const juce::String installedUrl = "file://" + installed.getFullPathName() + "/";
    const juce::String olderUrl = "file://" + older.getFullPathName() + "/";
    struct Row {
        const char* name;
        juce::String root;
        const char* key;
        juce::String opened; // "" when the folder is asked for
    };
    const Row rows[] = {
        {"the root folder has the page", olderUrl, "user_guide", olderUrl + "index.html"},
        {"the root folder lacks it", olderUrl, "HelpTestPatch", installedUrl + "00700000_patch_editor.html"},
        {"a plain path as root lacks it", older.getFullPathName() + "/", "HelpTestPatch",
         installedUrl + "00700000_patch_editor.html"},
        {"no root", {}, "HelpTestPatch", installedUrl + "00700000_patch_editor.html"},
        {"neither has it: the root's address all the same", olderUrl, "HelpTestMissing",
         olderUrl + "00999999_nowhere.html"},
        {"neither has it and no root", {}, "HelpTestMissing", {}},
    };
    globals->setHelpPage("user_guide", "index.html");
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        globals->setUserGuideRoot(row.root);
        FakeOpener opener("help-installed", "exit 0");
        ScriptedResponder responder;
        responder.thenFile(juce::File()); // a cancelled chooser, then the alert
        responder.thenButton(0);
        Outcome outcome;
        globals->openHelpPage(row.key, outcome.callback());
        ASSERT_TRUE(outcome.wait());
        const auto starts = opener.invocations();
        if (row.opened.isEmpty()) {
            EXPECT_FALSE(outcome.opened);
            EXPECT_TRUE(starts.empty());
            ASSERT_EQ(responder.requests.size(), 2u);
            EXPECT_EQ(responder.requests[0].title, "Select User Guide root directory");
            EXPECT_EQ(responder.requests[1].title, "Open URL Failed");
        } else {
            EXPECT_TRUE(outcome.opened);
            ASSERT_EQ(starts.size(), 1u);
            EXPECT_EQ(onlyArgument(starts[0]), row.opened);
            EXPECT_TRUE(responder.requests.empty());
        }
        // The root itself is left as it was.
        EXPECT_EQ(globals->getUserGuideRoot(), row.root);
    }
}

} // namespace
