// The main component's smaller commands on a stand-in main component in a real main
// window: tiling and stacking the program's windows (the main window alone, with two
// population-style document windows), the colour dialog's rows and live edits, colour
// schemes saved and loaded through real files in the temporary HOME (written beside the
// file and renamed over it), files that are no scheme or a broken one, damaged scheme
// files refused with one message and nothing changed, the maker's and
// random colours, the about box over the main component, the web site and the user guide
// through a stand-in browser opener, and the interface globals' tables.
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/VelmoraShellCommands.h"
#include "foundation/QMSmartPtr.h"
#include "foundation/QMString.h"
#include "foundation/QMXmlElement.h"
#include "support/UiTestSupport.h"
#include "toolkit/FakeOpener.h"
#include "ui/toolkit/QMAboutComponent.h"
#include "ui/toolkit/QMAppPersistentProps.h"
#include "ui/toolkit/QMDocumentWindow.h"
#include "ui/toolkit/QMGenericPropertiesComponent.h"
#include "ui/toolkit/QMInterfaceLibGlobals.h"
#include "ui/toolkit/QMLookAndFeel.h"
#include "ui/toolkit/QMOkCancelComponent.h"

using juce::Colour;
using quillmere::QMDialogs;
using quillmere::QMLookAndFeel;
using quillmere::VelmoraShellCommands;
using namespace velmora_ui_test;

namespace {

// Stands in for the main component: paints, and counts look-and-feel changes.
struct MainStandIn : juce::Component {
    // The fill is looked up through findColour on each paint, so a scheme change in the
    // look-and-feel reaches the pictures without this component storing a colour.
    void paint(juce::Graphics& g) override { g.fillAll(findColour(quillmere::windowBackgroundUpperColourId)); }
    // JUCE calls this when a look-and-feel change is sent down the component tree. Tests compare
    // the count before and after a command with "greater than", so one command may cause several
    // calls.
    void lookAndFeelChanged() override { ++lookAndFeelChanges; }
    int lookAndFeelChanges = 0;
};

// The main window: JUCE's own title bar, so a full-screen request sizes it even with no
// window manager on the test display.
class MainWindow : public juce::DocumentWindow {
public:
    explicit MainWindow(juce::Component& content)
        : juce::DocumentWindow("Velmora", Colour(0xFF202020), juce::DocumentWindow::allButtons, true)
    {
        setUsingNativeTitleBar(false);
        setContentNonOwned(&content, false);
        setBounds(60, 60, 900, 560);
        setVisible(true);
    }
    // Lets go of the borrowed component while it is still alive; the fixture destroys it later as
    // a plain member.
    ~MainWindow() override { clearContentComponent(); }
    // JUCE's own version asserts in debug builds. The fixture's pointer owns the window, so a
    // close request must not delete it here.
    void closeButtonPressed() override {}
};

// Expected bounds are worked out from the display the component is on, less taskbars and the like,
// so the window tests hold at whatever resolution the test display has.
juce::Rectangle<int> userArea(juce::Component& c)
{
    return juce::Desktop::getInstance().getDisplays().getDisplayForRect(c.getScreenBounds())->userArea;
}

// Waits until every scripted answer was given and the work it started (which may ask
// again: an alert after a chooser) has run. Answers arrive as posted messages, so a
// message posted after them runs after them.
void drain(ScriptedResponder& responder)
{
    // One round covers an answer and the work it starts; that work may put a further question,
    // which a later round catches. A broken scheme file, for example, needs the chooser answered
    // first and the warning after it. A failed wait returns from this helper alone: the calling
    // test runs on and meets its own checks.
    for (int round = 0; round < 3; ++round) {
        ASSERT_TRUE(waitUntil([&] { return responder.unanswered() == 0; }));
        bool reached = false;
        // The flag is captured by reference, so the wait below has to hold this round open until
        // the posted message has set it.
        juce::MessageManager::callAsync([&reached] { reached = true; });
        ASSERT_TRUE(waitUntil([&] { return reached; }));
    }
}

class ShellCommands : public ::testing::Test {
protected:
    void SetUp() override
    {
        VELMORA_REQUIRE_DISPLAY();
        juce::LookAndFeel::setDefaultLookAndFeel(&laf);
        settings = std::make_unique<quillmere::QMAppPersistentProps>("shell-commands-test", "Velmora_test");
        window = std::make_unique<MainWindow>(main);
        // Several tests dereference the peer without checking it, and the peer and the showing
        // state may lag behind setVisible, so no test body starts before both are there.
        ASSERT_TRUE(waitUntil([this] { return window->getPeer() != nullptr && window->isShowing(); }));
        commands = std::make_unique<VelmoraShellCommands>(main, laf, settings.get());
    }
    // Runs SetUp backwards: the commands go before what they were given, and the population
    // windows before the main window.
    void TearDown() override
    {
        commands.reset();
        populations.clear();
        window.reset();
        settings.reset();
        // Returns JUCE to its built-in default before laf is destroyed; otherwise the global
        // default would point at a dead object when the next test starts.
        juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
        quillmere::QMInterfaceLibGlobals::getInstance()->clearImageCache();
        pump(10);
    }

    // The returned reference stays good when more windows are added: the vector holds pointers, so
    // its growth moves those and not the windows. Inside, the local "window" hides the fixture's
    // main window of the same name.
    quillmere::QMDocumentWindow& addPopulationWindow(const juce::String& title)
    {
        auto window = std::make_unique<quillmere::QMDocumentWindow>(title, &main);
        // The count is read before the new window is stored, so the first one starts at x = 100
        // and the second at x = 130.
        window->setBounds(100 + 30 * static_cast<int>(populations.size()), 200, 400, 300);
        window->setVisible(true);
        // An EXPECT and not an ASSERT, because a fatal assertion cannot return from a function
        // that has a return value.
        EXPECT_TRUE(waitUntil([&] { return window->getPeer() != nullptr && window->isShowing(); }));
        populations.push_back(std::move(window));
        return *populations.back();
    }

    // The windows tiling and stacking take, in their order: visible top-level windows on
    // the desktop, last first.
    static std::vector<juce::Component*> desktopOrder()
    {
        std::vector<juce::Component*> order;
        auto& desktop = juce::Desktop::getInstance();
        // The index is lowered before it is tested, so the walk goes from the last component to
        // number 0 and makes no pass on an empty desktop. JUCE lists the desktop from back to
        // front, which puts the frontmost window first in the result.
        for (int i = desktop.getNumComponents(); --i >= 0;) {
            auto* c = desktop.getComponent(i);
            // Other things that live on the desktop, such as menus and tooltips, are no
            // TopLevelWindow and drop out here, as do hidden windows.
            if (dynamic_cast<juce::TopLevelWindow*>(c) != nullptr && c->isVisible() && c->getPeer() != nullptr)
                order.push_back(c);
        }
        return order;
    }

    QMLookAndFeel laf;
    MainStandIn main;
    std::unique_ptr<quillmere::QMAppPersistentProps> settings;
    std::unique_ptr<MainWindow> window;
    std::vector<std::unique_ptr<quillmere::QMDocumentWindow>> populations;
    std::unique_ptr<VelmoraShellCommands> commands;
};

// ---- window arrangement ----

TEST_F(ShellCommands, TilingTheMainWindowAloneMaximisesIt)
{
    // The maximising case applies to a lone window, so a window left behind by something else
    // would make the checks below meaningless.
    ASSERT_EQ(desktopOrder().size(), 1u);
    commands->tileWindows();
    // A window manager maximises in its own time: the window has its new bounds once the
    // manager's answer has come in.
    waitUntil([&] { return window->getPeer()->isFullScreen() && window->getScreenBounds() == userArea(main); });
    // The result of the wait is dropped on purpose: if it runs out, these two checks say which
    // half is missing, the full-screen state or the bounds.
    EXPECT_TRUE(window->getPeer()->isFullScreen());
    EXPECT_EQ(window->getScreenBounds(), userArea(main));
}

// The order is taken before tiling, because arranging windows may bring them forward and change
// their places on the desktop. Which window lands on which side is judged by that earlier order.
TEST_F(ShellCommands, TilingPutsThePopulationWindowsSideBySideInTheLowerThird)
{
    auto& first = addPopulationWindow("Population 1");
    auto& second = addPopulationWindow("Population 2");
    const auto order = desktopOrder();
    ASSERT_EQ(order.size(), 3u);

    commands->tileWindows();
    pump(50);
    const auto area = userArea(main);
    // The casts drop fractions, so the expected numbers have to be computed the same way. On a
    // user area of 1920 by 1080, top is 719 (from 719.28), height is 359 (from 359.64) and width
    // is 960; the two parts add up to 1078, two pixels short of the whole height.
    const int top = static_cast<int>(area.getHeight() * 0.666f);
    const int width = area.getWidth() / 2;
    const int height = static_cast<int>(area.getHeight() * 0.333f);
    // Just the size comes from the user area; the corner is expected at (0, 0) itself.
    EXPECT_EQ(window->getBounds(), juce::Rectangle<int>(0, 0, area.getWidth(), top));
    // The population windows in the reverse of their order on the desktop: the last one
    // there (listed first) ends up on the right.
    std::vector<juce::Component*> others;
    // The main window is taken out wherever it stands in the order, leaving the two population
    // windows in their relative order.
    for (auto* c : order)
        if (c != window.get())
            others.push_back(c);
    ASSERT_EQ(others.size(), 2u);
    // With a user area 1920 wide, the window listed second goes to x = 0 and the one listed first
    // to x = 960.
    EXPECT_EQ(others[1]->getBounds(), juce::Rectangle<int>(0, top, width, height));
    EXPECT_EQ(others[0]->getBounds(), juce::Rectangle<int>(width, top, width, height));
    // Holds whichever window went left, so it still tells something if the order check above
    // fails.
    EXPECT_FALSE(first.getBounds().intersects(second.getBounds()));
    // With other windows present the main window is given plain bounds; a full-screen state, as in
    // the lone case, would cover the two below.
    EXPECT_FALSE(window->getPeer()->isFullScreen());
    snapshot(*window, "main");
}

TEST_F(ShellCommands, TilingWithoutTheMainWindowDoesNothing)
{
    auto& first = addPopulationWindow("Population 1");
    auto& second = addPopulationWindow("Population 2");
    // Hiding is enough to take the main window out of the arrangement. Two other windows are still
    // visible, so there would be something to move if the command went ahead without it.
    window->setVisible(false);
    pump(20);
    const auto before1 = first.getBounds();
    const auto before2 = second.getBounds();
    commands->tileWindows();
    pump(20);
    EXPECT_EQ(first.getBounds(), before1);
    EXPECT_EQ(second.getBounds(), before2);
}

TEST_F(ShellCommands, StackingStepsTheWindowsByTwentyPixels)
{
    // The sizes differ from each other and from the main window's, so a command that resized
    // windows or mixed them up would show.
    addPopulationWindow("Population 1").setSize(420, 310);
    addPopulationWindow("Population 2").setSize(380, 290);
    const auto order = desktopOrder();
    ASSERT_EQ(order.size(), 3u);
    std::vector<juce::Rectangle<int>> sizes;
    // Collected in the order of the list, so that index n below means the same window in both
    // vectors.
    for (auto* c : order)
        sizes.push_back(c->getBounds());

    commands->stackWindows();
    pump(20);
    // Window n goes to (20n, 20n) and keeps its size: the three corners are (0, 0), (20, 20) and
    // (40, 40), starting from the front of the desktop order.
    for (size_t n = 0; n < order.size(); ++n)
        EXPECT_EQ(order[n]->getBounds(), juce::Rectangle<int>(20 * static_cast<int>(n), 20 * static_cast<int>(n),
                                                              sizes[n].getWidth(), sizes[n].getHeight()))
            << n;
}

// ---- colours ----

TEST_F(ShellCommands, TheColourDialogShowsAndEditsTheSchemesColours)
{
    // A value chosen before the dialog opens, so the row can show it only by reading the
    // look-and-feel in use, not a built-in table of defaults.
    const Colour menuBefore(0xFF123456);
    laf.setCustomColour(quillmere::menuColourId, menuBefore);
    commands->showColourDialog();
    auto* dialog = commands->getColourDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->getName(), "Alter user interface colors");
    EXPECT_TRUE(dialog->isCurrentlyModal());
    auto* panel = dynamic_cast<quillmere::QMOkCancelComponent*>(dialog->getContentComponent());
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->getBounds().getWidth(), 350);
    EXPECT_EQ(panel->getBounds().getHeight(), 400);
    ASSERT_NE(panel->getButton(0), nullptr);
    EXPECT_EQ(panel->getButton(0)->getButtonText(), "OK");
    // One button and no second: edits take effect at once, so closing has nothing to apply or take
    // back.
    EXPECT_EQ(panel->getButton(1), nullptr);
    // The sheet is tried as the first child and then searched for among the others, so the test
    // does not depend on the order in which the panel adds its children.
    auto* sheet = dynamic_cast<quillmere::QMGenericPropertiesComponent*>(panel->getChildComponent(0));
    if (sheet == nullptr)
        for (auto* child : panel->getChildren())
            if (auto* s = dynamic_cast<quillmere::QMGenericPropertiesComponent*>(child))
                sheet = s;
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->getDescription(), "Application Colors");

    // The rows, in order, each showing its colour's current value.
    const char* labels[] = {"Patch editor forground color", "Patch editor background color",
                            "User selection color", "Window background gradient upper",
                            "Panel background gradient upper", "Slider knob", "Slider foreground", "Slider track",
                            "Button color", "Title bar color", "Menu color", "Highlight edge color"};
    // Written out here and not read from the program's own table, so a row swapped or given
    // another id there fails the test. The values are unsigned because they exceed a signed int;
    // the cast below turns them into the int that JUCE uses for colour ids.
    const juce::uint32 ids[] = {0xBEEF1002, 0xBEEF1001, 0xBEEF1018, 0xBEEF1003, 0xBEEF100C, 0xBEEF1007,
                                0xBEEF1006, 0xBEEF1005, 0xBEEF1009, 0xBEEF100D, 0xBEEF1008, 0xBEEF100E};
    // Fatal, because the loop and the later use of row 10 index the rows without checking.
    ASSERT_EQ(sheet->getRowCount(), 12);
    for (int row = 0; row < 12; ++row) {
        EXPECT_EQ(sheet->getRow(row)->getNameLabel()->getText(), labels[row]) << row;
        EXPECT_EQ(sheet->getRow(row)->getColourSelector()->getCurrentColour(), laf.findColour(static_cast<int>(ids[row]))) << row;
    }
    EXPECT_EQ(sheet->getRow(10)->getColourSelector()->getCurrentColour(), menuBefore);
    pump(50);
    snapshot(*dialog, "dialog");

    // An edit of "Menu color" changes 0xBEEF1008 at once, everywhere.
    const int changesBefore = main.lookAndFeelChanges;
    const Colour menuAfter(0xFFA0C020);
    // Takes the route of a user's edit: the selector notifies its listeners, and the change ends
    // up in the look-and-feel. JUCE delivers this notification as a message, hence the wait that
    // follows.
    sheet->getRow(10)->getColourSelector()->setCurrentColour(menuAfter, juce::sendNotification);
    ASSERT_TRUE(waitUntil([&] { return laf.findColour(quillmere::menuColourId) == menuAfter; }));
    EXPECT_EQ(main.findColour(quillmere::menuColourId), menuAfter);
    EXPECT_EQ(&juce::LookAndFeel::getDefaultLookAndFeel(), &laf);
    EXPECT_GT(main.lookAndFeelChanges, changesBefore);
    // The title bar row stands next to the edited one. It was not touched in this test, so it must
    // still equal the value in a newly made look-and-feel.
    EXPECT_EQ(laf.findColour(quillmere::titleBarColourId), QMLookAndFeel().findColour(static_cast<int>(0xBEEF100Du)))
        << "the other rows are left alone";

    // OK closes the dialog; the colour stays. Opened again, the row shows it.
    Mouse::click(*panel->getButton(0), {10, 10});
    // A closed dialog is recognised by the getter returning null. The reopened one is fetched
    // again through the getter; the earlier pointers are not used past this point.
    ASSERT_TRUE(waitUntil([&] { return commands->getColourDialog() == nullptr; }));
    EXPECT_EQ(laf.findColour(quillmere::menuColourId), menuAfter);
    commands->showColourDialog();
    ASSERT_NE(commands->getColourDialog(), nullptr);
    // Escape closes it as well.
    Keys::press(*commands->getColourDialog(), juce::KeyPress(juce::KeyPress::escapeKey));
    EXPECT_TRUE(waitUntil([&] { return commands->getColourDialog() == nullptr; }));
}

TEST_F(ShellCommands, ColourRowsOutsideTheTableChangeNothing)
{
    const QMLookAndFeel fresh;
    // The table has rows 0 to 11, so -1 and 12 are the nearest indices outside it and 1000 is far
    // beyond. The callback is static and gets the commands object as its first argument, as the
    // dialog's sheet would pass it.
    for (int row : {-1, 12, 1000})
        VelmoraShellCommands::colourChangedCallback(commands.get(), row, Colour(0xFF010203));
    for (const auto& row : VelmoraShellCommands::colourRows)
        EXPECT_EQ(laf.findColour(row.colourId), fresh.findColour(row.colourId)) << row.label;
    // Row 3 is the window background.
    VelmoraShellCommands::colourChangedCallback(commands.get(), 3, Colour(0xFF010203));
    // A valid row does change its colour, which shows that the calls above were ignored for their
    // index and not because the callback does nothing.
    EXPECT_EQ(laf.findColour(quillmere::windowBackgroundUpperColourId), Colour(0xFF010203));
}

// Reads the colours in table order, so two results can be compared entry by entry. Colours that
// are not in the table go unnoticed.
std::vector<Colour> rowColours(const QMLookAndFeel& laf)
{
    std::vector<Colour> colours;
    for (const auto& row : VelmoraShellCommands::colourRows)
        colours.push_back(laf.findColour(row.colourId));
    return colours;
}

TEST_F(ShellCommands, ColourSchemesRoundTripThroughFiles)
{
    const auto folder = testHome().getChildFile("schemes-round-trip");
    // Clears what an earlier run left and does not create the folder again: the save has to make
    // it.
    folder.deleteRecursively();
    ScriptedResponder responder;

    // Random colours, saved to a new folder under a name without extension: ".xml" is added.
    laf.setRandomColours();
    // Set after the random colours so that one value is known. Its alpha of 0x80 would be lost by
    // a file format or loader that kept just red, green and blue.
    laf.setCustomColour(quillmere::menuColourId, Colour(0x80FF7F01));
    const auto saved = rowColours(laf);
    // The answer is queued before the command, because the responder takes its replies from this
    // script when the chooser asks.
    responder.thenFile(folder.getChildFile("mine"));
    commands->saveColourMap();
    drain(responder);
    ASSERT_EQ(responder.requests.size(), 1u);
    EXPECT_EQ(responder.requests[0].title, "Choose a color description file to save");
    EXPECT_EQ(responder.requests[0].patterns, "*.xml");
    EXPECT_EQ(responder.requests[0].fileMode, QMDialogs::FileMode::save);
    const auto file = folder.getChildFile("mine.xml");
    ASSERT_TRUE(file.existsAsFile());
    EXPECT_EQ(file.loadFileAsString(), juce::String(laf.createColourMapXml()->toText(0)->getChars()));
    // Directories are counted too. A temporary file left beside the scheme would make this 2.
    EXPECT_EQ(folder.getNumberOfChildFiles(juce::File::findFilesAndDirectories), 1) << "no sibling left behind";

    // The maker's colours, then the saved scheme loaded back.
    commands->brandColours();
    // Guards the comparison after loading: were the colours still the saved ones, that comparison
    // would pass without anything being loaded.
    EXPECT_NE(rowColours(laf), saved);
    responder.thenFile(file);
    commands->loadColourMap();
    drain(responder);
    EXPECT_EQ(responder.requests.back().title, "Choose a color description file to load");
    EXPECT_EQ(responder.requests.back().fileMode, QMDialogs::FileMode::open);
    EXPECT_EQ(rowColours(laf), saved);
    EXPECT_EQ(main.findColour(quillmere::menuColourId), Colour(0x80FF7F01));

    // Saving over the file replaces it whole (a file that exists keeps its name).
    commands->brandColours();
    // On POSIX systems the identifier is the inode. Rewriting a file in place keeps it, while
    // renaming a new file over the old name brings another one.
    const auto inode = [](const juce::File& f) { return f.getFileIdentifier(); };
    const auto before = inode(file);
    // The file exists this time, so the save asks a second question after the chooser; button 0
    // answers it.
    responder.thenFile(file).thenButton(0);
    commands->saveColourMap();
    drain(responder);
    EXPECT_EQ(file.loadFileAsString(), juce::String(laf.createColourMapXml()->toText(0)->getChars()));
    EXPECT_NE(inode(file), before) << "a new file renamed over the old one, not the old one rewritten";
    EXPECT_EQ(folder.getNumberOfChildFiles(juce::File::findFilesAndDirectories), 1);
    // Cancelled choosers change nothing.
    responder.thenFile({});
    commands->loadColourMap();
    responder.thenFile({});
    commands->saveColourMap();
    drain(responder);
    // The colours are those of a new look-and-feel because brandColours ran last; both cancelled
    // commands left them so.
    EXPECT_EQ(rowColours(laf), rowColours(QMLookAndFeel()));
    // The total adds up as one for the first save, one for the load, two for the save over the
    // existing file and one for each of the two cancelled choosers.
    EXPECT_EQ(responder.requests.size(), 6u) << "no alert";
}

TEST_F(ShellCommands, FilesThatAreNoSchemeOrABrokenOne)
{
    const auto folder = testHome().getChildFile("schemes-odd");
    folder.deleteRecursively();
    folder.createDirectory();
    ScriptedResponder responder;
    laf.setCustomColour(quillmere::sliderKnobColourId, Colour(0xFF445566));
    const auto before = rowColours(laf);

    // The flag separates two outcomes: a file that is no colour scheme is passed over quietly,
    // while one that claims to be a scheme but holds an unusable value brings a warning. Here that
    // value is a red of 300, above the 255 a colour channel can hold.
    struct Case {
        const char* name;
        const char* text;
        bool alert;
    } cases[] = {
        {"other.xml", "<project_settings><window x=\"1\"/></project_settings>", false},
        {"empty.xml", "", false},
        {"not-xml.xml", "plain words, no markup", false},
        {"bad-number.xml",
         "<look_and_feel_settings><customized_color_map>"
         "<custom_color color_id=\"-1091628792\" red=\"300\" green=\"0\" blue=\"0\" alpha=\"255\"/>"
         "</customized_color_map></look_and_feel_settings>",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = folder.getChildFile(c.name);
        ASSERT_TRUE(file.replaceWithText(c.text));
        // Requests pile up over the cases, so each case is judged by how many it adds.
        const size_t requestsBefore = responder.requests.size();
        responder.thenFile(file);
        // A button is scripted just where an alert is due. An answer nobody asks for would stay
        // unanswered, and drain would wait for it until it failed.
        if (c.alert)
            responder.thenButton(0);
        commands->loadColourMap();
        drain(responder);
        EXPECT_EQ(rowColours(laf), before);
        // Fatal, since the checks on the last request mean something only when the alert is that
        // request: chooser plus alert makes 2, the chooser alone 1.
        ASSERT_EQ(responder.requests.size(), requestsBefore + (c.alert ? 2 : 1));
        if (c.alert) {
            EXPECT_EQ(responder.requests.back().title, "Load Color Scheme");
            EXPECT_EQ(responder.requests.back().icon, QMDialogs::Icon::warning);
        }
    }

    // A file where a folder should be: the save fails and says so.
    const auto blocker = folder.getChildFile("blocker");
    // A path that goes through a plain file as if it were a folder fails with ENOTDIR on POSIX
    // systems, whatever rights the test runs with. The message must carry the system's own text
    // for that error.
    ASSERT_TRUE(blocker.replaceWithText("x"));
    responder.thenFile(blocker.getChildFile("scheme.xml")).thenButton(0);
    commands->saveColourMap();
    drain(responder);
    EXPECT_EQ(responder.requests.back().title, "Save Color Scheme");
    EXPECT_EQ(responder.requests.back().icon, QMDialogs::Icon::warning);
    EXPECT_TRUE(responder.requests.back().text.contains(std::strerror(ENOTDIR))) << responder.requests.back().text;
    // The failed save must not have replaced or emptied the file that stood in its way.
    EXPECT_EQ(blocker.loadFileAsString(), "x");

    // A name of the longest length a folder entry may have saves too: the file written
    // beside it on the way has a short name of its own.
    const auto longest = folder.getChildFile(juce::String::repeatedString("s", 251) + ".xml");
    // Checks the set-up: 251 letters and the 4 of ".xml" make 255 bytes. A working file named by
    // adding to this name would be too long to create.
    ASSERT_EQ(longest.getFileName().getNumBytesAsUTF8(), 255);
    responder.thenFile(longest);
    // Queuing an answer is no request, so this still counts what was asked before the save. One
    // more afterwards means the chooser came and no warning did.
    const size_t asked = responder.requests.size();
    commands->saveColourMap();
    drain(responder);
    EXPECT_EQ(responder.requests.size(), asked + 1) << responder.requests.back().text;
    EXPECT_EQ(longest.loadFileAsString(), juce::String(laf.createColourMapXml()->toText(0)->getChars()));
}

// The file is damaged in several ways, and in each case four things must stay as they were: the
// colours, the scheme file, the settings file and the count of one message per load.
TEST_F(ShellCommands, ADamagedSchemeFileIsRefusedWithAMessageAndChangesNothing)
{
    const auto folder = testHome().getChildFile("schemes-damaged");
    folder.deleteRecursively();
    ASSERT_TRUE(folder.createDirectory());
    ScriptedResponder responder;
    // A scheme saved by the program, with a colour of its own.
    laf.setCustomColour(quillmere::sliderKnobColourId, Colour(0xFF445566));
    // Copied into a string of its own, because the text object made by toText is gone at the end
    // of the statement.
    const std::string saved = laf.createColourMapXml()->toText(0)->getChars();
    // The colours in use are others.
    laf.setRandomColours();
    // The colours in use now differ from the saved ones, so a loader that applied the readable
    // part of a damaged file before giving up would be caught.
    const std::string before = laf.createColourMapXml()->toText(0)->getChars();
    ASSERT_TRUE(settings->setStringValue("qm_custom_look_and_feel", "kept as it is"));
    juce::MemoryBlock settingsBefore;
    // The settings file is compared byte for byte later, which also catches a refused load that
    // writes the settings again.
    ASSERT_TRUE(settings->getSettingsFile().loadFileAsData(settingsBefore));

    // Works on a copy and changes the first match alone. When the text is not found it reports
    // that and returns the scheme undamaged, so a case that no longer damages anything is not
    // mistaken for a working one.
    const auto replaced = [&](const std::string& from, const std::string& to) {
        std::string text = saved;
        const size_t at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return at == std::string::npos ? text : text.replace(at, from.size(), to);
    };
    // The bytes are a std::string because one case holds a zero byte, where a C string would end.
    // That is why its replacement is built with an explicit length: 5 characters, the zero and 7
    // more make 13, as long as the name it replaces. The cut before the map keeps 12 characters
    // from where the element begins, so the file ends in the middle of its name.
    struct Case {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"cut-short.xml", saved.substr(0, saved.size() / 2)},
        // Cut before its map begins: the text names a scheme but holds no map element.
        {"cut-before-the-map.xml", saved.substr(0, saved.find("<customized_color_map") + 12)},
        {"end-tag-changed.xml", replaced("</customized_color_map>", "</customized_color_maq>")},
        {"zero-byte-inside.xml", replaced("<custom_color", std::string("<cust\0m_color", 13))},
        {"number-turned-word.xml", replaced("red=\"", "red=\"x")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = folder.getChildFile(c.name);
        // Writes by length and adds nothing, so the zero byte and the cut ends reach the disk as
        // they are.
        ASSERT_TRUE(file.replaceWithData(c.bytes.data(), c.bytes.size()));
        const size_t requestsBefore = responder.requests.size();
        responder.thenFile(file).thenButton(0);
        commands->loadColourMap();
        drain(responder);
        ASSERT_EQ(responder.requests.size(), requestsBefore + 2) << "the chooser and one message";
        EXPECT_EQ(responder.requests.back().title, "Load Color Scheme");
        EXPECT_EQ(responder.requests.back().icon, QMDialogs::Icon::warning);
        // The message has to name the file, so that the user knows which one was refused.
        EXPECT_TRUE(responder.requests.back().text.contains(c.name)) << responder.requests.back().text;
        // Compares the whole written-out colour map and not just the rows of the dialog.
        EXPECT_EQ(laf.createColourMapXml()->toText(0)->getChars(), before) << "a colour changed";
        juce::MemoryBlock now;
        ASSERT_TRUE(file.loadFileAsData(now));
        // Built with the size as well, or the comparison would stop at the zero byte.
        EXPECT_EQ(std::string(static_cast<const char*>(now.getData()), now.getSize()), c.bytes);
        juce::MemoryBlock settingsNow;
        ASSERT_TRUE(settings->getSettingsFile().loadFileAsData(settingsNow));
        EXPECT_TRUE(settingsNow == settingsBefore) << "the settings changed";
    }
    // The same scheme whole is taken.
    const auto whole = folder.getChildFile("whole.xml");
    // The counterpart to the refusals: a loader that turned down every file would pass the loop
    // but not this.
    ASSERT_TRUE(whole.replaceWithText(saved));
    responder.thenFile(whole);
    commands->loadColourMap();
    drain(responder);
    EXPECT_EQ(laf.findColour(quillmere::sliderKnobColourId), Colour(0xFF445566));
    // The last request is the chooser itself, so nothing was shown after it.
    EXPECT_EQ(responder.requests.back().title, "Choose a color description file to load") << "no message";
}

TEST_F(ShellCommands, MakersAndRandomColours)
{
    const QMLookAndFeel fresh;
    // Read again before the second command, so each command has to send its own change to the
    // components.
    int changes = main.lookAndFeelChanges;
    commands->randomColours();
    EXPECT_GT(main.lookAndFeelChanges, changes);
    EXPECT_NE(rowColours(laf), rowColours(fresh));
    changes = main.lookAndFeelChanges;
    commands->brandColours();
    EXPECT_GT(main.lookAndFeelChanges, changes);
    // The maker's colours are the ones a new look-and-feel starts with, so brandColours must undo
    // everything randomColours did to the rows.
    EXPECT_EQ(rowColours(laf), rowColours(fresh));
    EXPECT_EQ(main.findColour(quillmere::windowBackgroundUpperColourId),
              fresh.findColour(quillmere::windowBackgroundUpperColourId));
}

// ---- about box, help and web ----

TEST_F(ShellCommands, TheAboutBoxGoesOverTheMainComponentUntilClicked)
{
    EXPECT_EQ(VelmoraShellCommands::versionLine(), "Version 1.4.00");
    auto logo = std::make_unique<juce::DrawablePath>();
    juce::Path p;
    p.addRoundedRectangle(0.0f, 0.0f, 200.0f, 30.0f, 8.0f);
    logo->setPath(p);
    logo->setFill(juce::Colours::white);
    commands->setLogoDrawable(logo.get());
    // The drawable is destroyed before the box is opened. The valid logo further down therefore
    // shows that setLogoDrawable took what it needs during the call and does not keep this
    // pointer.
    logo.reset();

    commands->showAbout();
    auto* about = commands->getAboutBox();
    ASSERT_NE(about, nullptr);
    EXPECT_EQ(about->getParentComponent(), &main);
    EXPECT_EQ(about->getBounds(), juce::Rectangle<int>((main.getWidth() - 700) / 2, (main.getHeight() - 300) / 2,
                                                       700, 300));
    EXPECT_EQ(about->getNameText(), "Velmora");
    EXPECT_EQ(about->getVersionText(), "Version 1.4.00");
    // The fraction is a float widened to double, which is not exactly 0.18. The cast gives the
    // same widened value, so an exact comparison works.
    EXPECT_EQ(about->getLogoFraction(), static_cast<double>(0.18f));
    EXPECT_TRUE(about->getLogo().isValid());
    EXPECT_TRUE(about->isCurrentlyModal());
    EXPECT_TRUE(about->getCreditsField().getText().contains("Velmora"));
    pump(50);
    const auto shot = snapshot(main, "about");
    // A flat fill, or a box with text on one colour, would give few distinct colours; a drawn
    // picture gives many.
    EXPECT_GT(distinctColours(shot.getClippedImage(about->getBounds())), 50) << "the picture is drawn";
    // The gold logo at (15, 15) in the box.
    EXPECT_TRUE(pixelNear(shot, about->getX() + 100, about->getY() + 15 + 49, Colour(0xFFFFD200)));

    commands->showAbout();
    // A second call while the box is open leaves the first in place instead of putting another
    // over it.
    EXPECT_EQ(commands->getAboutBox(), about) << "one box at a time";
    // Pressed through the window (the box is gone before the button comes up).
    const auto centre = about->getBounds().getCentre();
    Mouse::down(main, centre);
    Mouse::up(main, centre);
    ASSERT_TRUE(waitUntil([&] { return commands->getAboutBox() == nullptr; }));
    // The box is really removed from its parent, not just hidden or forgotten by the getter.
    EXPECT_EQ(main.getNumChildComponents(), 0);
}

TEST_F(ShellCommands, TheWebSiteOpensOrSaysItCouldNot)
{
    {
        FakeOpener opener("works", "exit 0");
        ScriptedResponder responder;
        Outcome outcome;
        commands->openWebSite(outcome.callback());
        ASSERT_TRUE(outcome.wait());
        EXPECT_TRUE(outcome.opened);
        EXPECT_TRUE(responder.requests.empty());
        const auto runs = opener.invocations();
        // Fatal because the next line reads the first run. Exactly one run also rules out a second
        // attempt after success.
        ASSERT_EQ(runs.size(), 1u);
        EXPECT_EQ(onlyArgument(runs[0]), quillmere::QMInterfaceLibGlobals::makerAddress("app_web_site_url"));
    }
    {
        FakeOpener opener("fails", "exit 4");
        ScriptedResponder responder;
        // Queued before the command: the failure message has to be answered before the outcome can
        // be counted on to arrive.
        responder.thenButton(0);
        Outcome outcome;
        commands->openWebSite(outcome.callback());
        ASSERT_TRUE(outcome.wait());
        EXPECT_FALSE(outcome.opened);
        ASSERT_EQ(responder.requests.size(), 1u);
        EXPECT_EQ(responder.requests[0].kind, QMDialogs::Request::Kind::message);
        EXPECT_EQ(responder.requests[0].title, "Open");
        EXPECT_EQ(responder.requests[0].text, "Could not open.");
        EXPECT_EQ(responder.requests[0].icon, QMDialogs::Icon::warning);
    }
}

TEST_F(ShellCommands, TheUserGuideAndTheTablesOfTheInterfaceGlobals)
{
    // A guide installed beside the program: its folder becomes the root.
    const juce::File guide = testHome().getChildFile("installed guide");
    guide.deleteRecursively();
    ASSERT_TRUE(guide.createDirectory().wasOk());
    ASSERT_TRUE(guide.getChildFile("index.html").replaceWithText("<!DOCTYPE html><title>Velmora</title>"));
    // This object is shared by the whole program and outlives the test, so what is changed here is
    // put back at the end.
    auto* globals = quillmere::QMInterfaceLibGlobals::getInstance();
    // The root is emptied and the guide's folder set before the tables are registered, because
    // registering is what turns the installed folder into the root.
    globals->setUserGuideRoot({});
    globals->setInstalledUserGuide(guide);
    VelmoraShellCommands::registerInterfaceTables();
    // The space in the folder's name must come out as %20, giving a root that ends in
    // "installed%20guide/". The closing slash matters: page names are appended to the root
    // directly.
    EXPECT_EQ(globals->getUserGuideRoot(), "file://" + guide.getFullPathName().replace(" ", "%20") + "/");
    struct Row {
        const char* key;
        const char* page;
    } rows[] = {
        {"user_guide", "index.html"},
        {"QMRendererDisplayComponent_Population", "00900000_population_window.html#Population Synth Panel|outline"},
        {"QMRenderMgrComponent_preset", "00500000_presets_panel.html"},
        {"QMPatchDisplayComponent_Env Follower", "00831100_module_env_follower.html"},
        {"QMPatchDisplayComponent_Smoother", "00832600_module_smoother.html"},
    };
    // A page may carry an anchor and further text after it, as the population window's does; the
    // lookup returns the entry as it was registered.
    for (const auto& row : rows)
        EXPECT_EQ(globals->getHelpPage(row.key), row.page) << row.key;
    EXPECT_EQ(globals->getUrl("AppName"), "Velmora");
    EXPECT_TRUE(globals->getUrl("app_media_share_forum_url").startsWith("https://"));
    EXPECT_TRUE(globals->getUrl("app_media_download_url").startsWith("https://"));

    FakeOpener opener("guide", "exit 0");
    commands->openUserGuide();
    // The opener is a separate process and the command does not wait for it here, so its record is
    // polled, with a generous limit of 60 seconds for a busy machine.
    ASSERT_TRUE(waitUntil([&] { return opener.invocations().size() == 1; }, 60000));
    EXPECT_EQ(onlyArgument(opener.invocations()[0]), globals->getUserGuideRoot() + "index.html");
    // Puts the shared object back: an empty root, and whatever guide the program finds for itself,
    // so later tests do not open pages from this test's folder.
    globals->setUserGuideRoot({});
    globals->setInstalledUserGuide(quillmere::QMInterfaceLibGlobals::findInstalledUserGuide());
}

} // namespace
