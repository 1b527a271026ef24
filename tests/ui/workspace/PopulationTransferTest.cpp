// Genotypes and patches moving into a population display: a selection dragged with the
// mouse from one population window to another (a copy with fitness and marker, one undo
// step), a patch dragged in from a window of another kind, patch files imported through
// the chooser, and every way in refused when the population's slots are full or the patch
// is locked or does not parse.
#include <cstring>

#include "PopulationRig.h"
#include "foundation/QMClipboard.h"
#include "foundation/QMMetaData.h"
#include "ui/workspace/QMPatchDragSource.h"

namespace {

using namespace velmora_workspace_test;
using velmora_ui_test::Mouse;
using velmora_ui_test::pump;
using velmora_ui_test::waitUntil;

constexpr int32_t kRiff = qmFourCC("RIFF");

// Wraps raw bytes as one leaf chunk under the given four-character id. The length is narrowed to
// int32_t, so data has to stay below 2 GiB.
QMSmartPtr<QMRiffPacker> chunk(int32_t id, const Bytes& data)
{
    return QMSmartPtr<QMRiffPacker>(new QMRiffPacker(id, data.data(), static_cast<int32_t>(data.size())));
}

// Four little-endian int32 values.
Bytes versionBytes(int32_t a, int32_t b, int32_t c)
{
    // Sixteen bytes hold the three arguments and a fourth value that stays 0. Shifting writes the
    // lowest byte first whatever the host's byte order, and the cast to unsigned makes a negative
    // value shift as its bit pattern. versionBytes(1, 4, 0) gives 01 00 00 00, 04 00 00 00 and
    // then eight zero bytes.
    Bytes bytes(16, 0);
    const int32_t values[4] = {a, b, c, 0};
    for (int i = 0; i < 4; ++i)
        for (int k = 0; k < 4; ++k)
            bytes[static_cast<size_t>(4 * i + k)] = static_cast<uint8_t>(static_cast<uint32_t>(values[i]) >> (8 * k));
    return bytes;
}

// A patch file tree built by hand: 'RIFF' { 'ver ', 'mpat' { 'data', 'pcom', 'meta' } }.
QMSmartPtr<QMRiffPacker> patchFileTree(const Bytes& patch, bool locked, int32_t minor = 4)
{
    QMSmartPtr<QMRiffPacker> root(new QMRiffPacker(kRiff));
    // The version is 1.minor.0, so the default gives 1.4.0, which the tests expect to load, and
    // minor 0 gives 1.0.0, which they expect to be refused.
    root->addChild(chunk(qmFourCC("ver "), versionBytes(1, minor, 0)));
    QMSmartPtr<QMRiffPacker> body(new QMRiffPacker(qmFourCC("mpat")));
    body->addChild(chunk(qmFourCC("data"), patch));
    // 'pcom' is added as an empty chunk, with neither data nor children.
    body->addChild(QMSmartPtr<QMRiffPacker>(new QMRiffPacker(qmFourCC("pcom"))));
    QMMetaData metadata;
    metadata.setName(QMString("dropped"));
    // The flag is touched only for a locked patch; otherwise the metadata keeps its own default,
    // as a patch that nobody locked would.
    if (locked)
        metadata.setLocked(true);
    // Packed only now, because the chunk has to carry the name and the lock set above.
    body->addChild(metadata.packToRiff());
    root->addChild(body);
    return root;
}

// Serialises a tree to the bytes of a patch file, in a buffer sized by the tree itself. A failed
// write is recorded as a test failure but does not stop the caller, which still gets the buffer.
Bytes packed(const QMSmartPtr<QMRiffPacker>& tree)
{
    Bytes bytes(static_cast<size_t>(tree->getPackedSize()));
    EXPECT_TRUE(tree->writeToBuffer(bytes.data(), true));
    return bytes;
}

// A window of another kind that drags a patch as a synth strip does: the description
// "qm_renderer_patch", and the patch file tree given when the drop asks for it.
class PatchSource : public juce::Component, public juce::DragAndDropContainer, public QMPatchDragSource {
public:
    // Runs when the drop target asks for the patch, not when the drag starts. It hands out
    // whatever the test last put in tree, and a null tree plays the source that has no patch to
    // give.
    QMSmartPtr<QMRiffPacker> createPatchFileRiff() const override
    {
        ++asked;
        return tree;
    }
    // JUCE calls this for every mouse movement with the button down, so the check keeps one
    // gesture from starting a second drag. The last argument lets the drag leave this window,
    // without which it could not reach a display in another one; the empty image leaves JUCE to
    // draw the source itself.
    void mouseDrag(const juce::MouseEvent&) override
    {
        if (!isDragAndDropActive())
            startDragging("qm_renderer_patch", this, juce::ScaledImage(), true);
    }
    void paint(juce::Graphics& g) override { g.fillAll(juce::Colours::darkslateblue); }

    // Set by the test before it drags; it may be null.
    QMSmartPtr<QMRiffPacker> tree;
    // Counts the requests for the tree, so a test can tell that one drop asks exactly once. It is
    // mutable because the method that counts is const.
    mutable int asked = 0;
};

// Adds a second population to the rig's evolution engine, with a panel, display and window of its
// own. Both displays share the engines, settings and dialog script of the base fixture, so a test
// can move members between them and compare the bytes on each side. The second population starts
// empty, and the first is filled by each test.
class PopulationTransfer : public DisplayFixture {
protected:
    // The base goes first, since it makes the window that is moved here and installs the
    // look-and-feel and the dialog script before the second panel is built.
    void SetUp() override
    {
        DisplayFixture::SetUp();
        window->host().setTopLeftPosition(40, 40);
        ASSERT_EQ(rig.evolution->createPopulation(0, 0, &secondPopulation), kStatusDone);
        ASSERT_EQ(rig.evolution->setRandomSeed(secondPopulation, 9), kStatusDone);
        secondPanel = std::make_unique<PanelStandIn>(&settings);
        secondPanel->setSize(kWidth, kHeight);
        secondWindow = std::make_unique<velmora_ui_test::TestWindow>(*secondPanel, kWidth, kHeight);
        // The first window spans x 40 to 640; with a gap of 20 the second starts at 660, so the
        // two do not overlap and a drop point belongs to one window only.
        secondWindow->host().setTopLeftPosition(40 + kWidth + 20, 40);
        secondPanel->attach(rig.render, *rig.evolution, secondPopulation);
        // Drags use the real pointer in screen coordinates, so no test may begin before the window
        // really stands at x = 660.
        ASSERT_TRUE(waitUntil([&] { return secondPanel->getScreenPosition().x == 40 + kWidth + 20; }));
        pump(20);
    }
    // Each window goes before the component it shows, and the second display goes before the base
    // drops its own panel, dialog script and look-and-feel. The source pointers are null in tests
    // that never opened one, and resetting them then does nothing.
    void TearDown() override
    {
        sourceWindow.reset();
        source.reset();
        secondWindow.reset();
        secondPanel.reset();
        DisplayFixture::TearDown();
    }

    QMPopulationDisplayComponent& second() { return secondPanel->display; }

    // A window below the first one holding the patch source.
    PatchSource& openPatchSource()
    {
        // The window's top is at 40 + 400 + 40 = 480, clear of the first window's content, which
        // ends at 440. The returned reference stays good until TearDown resets source.
        source = std::make_unique<PatchSource>();
        source->setSize(200, 100);
        sourceWindow = std::make_unique<velmora_ui_test::TestWindow>(*source, 200, 100);
        sourceWindow->host().setTopLeftPosition(40, 40 + kHeight + 40);
        waitUntil([&] { return source->getScreenPosition().y == 40 + kHeight + 40; });
        return *source;
    }

    // Presses on from (in from's component), moves in steps to the point of to given in to's
    // coordinates, and lets go there, with the real pointer and button: the events all go
    // to the window of the press, and JUCE's own queries of the pointer agree with them.
    static void dragAcross(juce::Component& from, juce::Point<int> start, juce::Component& to, juce::Point<int> end)
    {
        Mouse::realDrag(from, start, to, end, 12);
        // Lets the messages of the release be handled. Callers still wait until
        // isDragAndDropActive() turns false before they read a result.
        pump(20);
    }

    // The translated voice patch of a member of the first population.
    Bytes voicePatchOf(int64_t id)
    {
        // Asks for the size first and then fills a buffer of exactly that size. The result is the
        // content for a 'data' chunk and not a patch file; patchFileTree adds the rest.
        int32_t size = 0;
        EXPECT_EQ(rig.evolution->getGenotypePatchByteSize(rig.population, id, &size), kStatusDone);
        Bytes bytes(static_cast<size_t>(size));
        EXPECT_EQ(rig.evolution->writeGenotypePatch(rig.population, id, bytes.data(), size), kStatusDone);
        return bytes;
    }

    int32_t secondCount()
    {
        // Starts at -1 so that a count never written cannot pass for an empty population.
        int32_t count = -1;
        EXPECT_EQ(rig.evolution->getMemberCount(secondPopulation, &count), kStatusDone);
        return count;
    }
    Bytes secondBytes(int slot)
    {
        // The slot must hold an icon, as the pointer is used unchecked; callers assert the icon
        // count first.
        const int64_t id = second().getIconAt(slot)->getGenotypeId();
        int32_t size = 0;
        EXPECT_EQ(rig.evolution->getGenotypeByteSize(secondPopulation, id, &size), kStatusDone);
        Bytes bytes(static_cast<size_t>(size));
        EXPECT_EQ(rig.evolution->writeGenotype(secondPopulation, id, bytes.data(), size), kStatusDone);
        return bytes;
    }

    int64_t secondPopulation = 0;
    // Each window is declared after the component it shows, so even without TearDown it would be
    // destroyed first. The engines belong to the base fixture and outlive all of these.
    std::unique_ptr<PanelStandIn> secondPanel;
    std::unique_ptr<velmora_ui_test::TestWindow> secondWindow;
    std::unique_ptr<PatchSource> source;
    std::unique_ptr<velmora_ui_test::TestWindow> sourceWindow;
};

TEST_F(PopulationTransfer, ASelectionDraggedToAnotherWindowIsCopiedWithFitnessAndMarker)
{
    fill(6);
    QMPopulationDisplayComponent& a = display();
    QMPopulationDisplayComponent& b = second();
    rate(1, 0.75);
    rate(4, 0.25);
    a.setMarkerAt(4, true);
    // Taken after the ratings and the marker are set, so the later comparisons cover them too:
    // neither the drag to the other window nor the drop on its own may change a byte.
    const Bytes firstBefore = rig.populationBytes();
    const Bytes genotype1 = rig.genotypeBytes(a.getIconAt(1)->getGenotypeId());
    const Bytes genotype4 = rig.genotypeBytes(a.getIconAt(4)->getGenotypeId());

    // Slot 1 pressed, slot 4 added with Shift (a real press each), then dragged from slot 4.
    const juce::Point<int> at1 = a.getIconAt(1)->getBounds().getCentre();
    const juce::Point<int> at4 = a.getIconAt(4)->getBounds().getCentre();
    Mouse::click(a, at1);
    Mouse::click(a, at4, juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::shiftModifier));
    // Both must be selected before the drag, since the whole selection is expected to travel
    // although only the icon in slot 4 is grabbed.
    ASSERT_TRUE(a.getIconAt(1)->isSelected() && a.getIconAt(4)->isSelected());
    const juce::Image dragImage = a.createDragImage();
    EXPECT_EQ(dragImage.getWidth(), 22);
    EXPECT_EQ(dragImage.getHeight(), 34);
    EXPECT_GT(velmora_ui_test::distinctColours(dragImage), 2) << "the icons' pictures are in it";

    dragAcross(a, at4, b, {b.getWidth() / 2, b.getHeight() / 2});
    ASSERT_TRUE(waitUntil([&] { return !a.isDragAndDropActive(); }));
    // An assertion that ends the test, because the lines below use the icons of slots 0 and 1
    // without a null check.
    ASSERT_EQ(b.getLastDropResult(), 2);
    EXPECT_EQ(secondCount(), 2);
    ASSERT_EQ(b.getIconCount(), 2);
    // Source slot 1 lands in slot 0 and source slot 4 in slot 1, even though the drag began on
    // slot 4. The fitness and marker checks below rely on this mapping.
    EXPECT_EQ(secondBytes(0), genotype1) << "slot order kept";
    EXPECT_EQ(secondBytes(1), genotype4);
    EXPECT_EQ(b.getFitnessAt(0), 0.75);
    EXPECT_EQ(b.getFitnessAt(1), 0.25);
    EXPECT_FALSE(b.getMarkerAt(0));
    EXPECT_TRUE(b.getMarkerAt(1));
    EXPECT_EQ(rig.populationBytes(), firstBefore) << "a drag copies";
    EXPECT_EQ(a.getIconCount(), 6);
    EXPECT_STREQ(b.getUndoManager()->getUndoLabel()->getChars(), "Undo drag and drop");
    EXPECT_GE(secondPanel->historyMessages, 1);
    // The snapshots wait for running animations, so that no half-faded icon gets into the
    // pictures.
    waitForFades();
    pump(50);
    velmora_ui_test::snapshot(*panel, "source");
    const juce::Image dropped = velmora_ui_test::snapshot(*secondPanel, "target");
    EXPECT_GT(velmora_ui_test::distinctColours(dropped), 10);

    // One undo has to remove both members, and one redo has to bring them back with fitness and
    // marker, which shows that the drop was a single step.
    b.undo();
    EXPECT_EQ(secondCount(), 0);
    EXPECT_EQ(b.getIconCount(), 0);
    b.redo();
    EXPECT_EQ(secondCount(), 2);
    EXPECT_EQ(b.getFitnessAt(1), 0.25);
    EXPECT_TRUE(b.getMarkerAt(1));

    // Dropped on its own window: nothing happens.
    const int steps = a.getUndoManager()->canUndo() ? 1 : 0;
    dragAcross(a, at1, a, {a.getWidth() - 40, a.getHeight() - 60});
    ASSERT_TRUE(waitUntil([&] { return !a.isDragAndDropActive(); }));
    EXPECT_EQ(rig.populationBytes(), firstBefore);
    EXPECT_EQ(a.getUndoManager()->canUndo() ? 1 : 0, steps);
    EXPECT_TRUE(dialogs.requests.empty());
}

TEST_F(PopulationTransfer, APatchDraggedFromAnotherWindowBecomesAMemberUnlessLocked)
{
    fill(3);
    QMPopulationDisplayComponent& a = display();
    QMPopulationDisplayComponent& b = second();
    const Bytes patch = voicePatchOf(a.getIconAt(0)->getGenotypeId());
    PatchSource& from = openPatchSource();
    // Set before the drag, because the display fetches the tree during the drop.
    from.tree = patchFileTree(patch, false);

    dragAcross(from, {100, 50}, b, {200, 150});
    ASSERT_TRUE(waitUntil([&] { return !from.isDragAndDropActive(); }));
    // Exactly one request: moving across the display does not ask for the patch, and the drop does
    // not ask twice.
    EXPECT_EQ(from.asked, 1);
    ASSERT_EQ(b.getLastDropResult(), 1);
    EXPECT_EQ(secondCount(), 1);
    ASSERT_NE(b.getIconAt(0), nullptr);
    EXPECT_GT(b.getIconAt(0)->getGeneCount(), 0);
    EXPECT_EQ(b.getFitnessAt(0), 0.0);
    EXPECT_STREQ(b.getUndoManager()->getUndoLabel()->getChars(), "Undo drag and drop");
    EXPECT_TRUE(dialogs.requests.empty());
    // The synchronisation that follows the engine's notice keeps the icon where it is.
    pump(100);
    EXPECT_EQ(b.getIconCount(), 1);
    const juce::Image shot = velmora_ui_test::snapshot(*secondPanel, "patch dropped");
    EXPECT_GT(velmora_ui_test::distinctColours(shot), 10);
    b.undo();
    EXPECT_EQ(secondCount(), 0);
    b.redo();
    EXPECT_EQ(secondCount(), 1);

    // Refusals, each with its message and nothing added: a locked patch, a source with no
    // patch, a patch file older than 1.1.0.
    struct Case {
        const char* name;
        QMSmartPtr<QMRiffPacker> tree;
        const char* message;
    };
    // The same voice patch is used throughout, so only the lock, the missing tree or the version
    // can cause the refusal.
    const Case cases[] = {
        {"locked", patchFileTree(patch, true), "Patch is locked, thus not loadable."},
        {"no tree", QMSmartPtr<QMRiffPacker>(), "Error:  Invalid or corrupt patch."},
        {"version 1.0", patchFileTree(patch, false, 0), "Error:  Invalid or corrupt patch."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Emptied for each case, so that the dialog at index 0 belongs to this drop.
        dialogs.requests.clear();
        from.tree = c.tree;
        // The answer is queued before the drag, since the message box comes up while the drop is
        // handled.
        dialogs.thenButton(0);
        dragAcross(from, {100, 50}, b, {200, 150});
        ASSERT_TRUE(waitUntil([&] { return !from.isDragAndDropActive(); }));
        ASSERT_EQ(dialogs.requests.size(), 1u);
        EXPECT_EQ(dialogs.requests[0].title, "Drop Result");
        EXPECT_EQ(dialogs.requests[0].text, c.message);
        EXPECT_EQ(b.getLastDropResult(), 0);
        // The one member is the redone drop from above; a refusal neither adds to it nor removes
        // it.
        EXPECT_EQ(secondCount(), 1);
    }
}

TEST_F(PopulationTransfer, PatchFilesAreImportedOneByOneAndRefusalsNameTheirReason)
{
    fill(2);
    QMPopulationDisplayComponent& a = display();
    QMPopulationDisplayComponent& b = second();
    const Bytes patch = voicePatchOf(a.getIconAt(0)->getGenotypeId());
    const juce::File folder = velmora_ui_test::testHome().getChildFile("imports");
    // Files left by an earlier run are removed, so the folder holds just what this test writes.
    folder.deleteRecursively();
    folder.createDirectory();
    const auto write = [&](const char* name, const Bytes& bytes) {
        const juce::File file = folder.getChildFile(name);
        EXPECT_TRUE(file.replaceWithData(bytes.data(), bytes.size()));
        return file;
    };
    // A fixed pattern instead of random data, so each run reads the same bytes: 11, 48, 85 and so
    // on, wrapping at 256 (index 7 gives 270, stored as 14).
    Bytes garbage(200);
    for (size_t i = 0; i < garbage.size(); ++i)
        garbage[i] = static_cast<uint8_t>(i * 37 + 11);
    Bytes corrupted = packed(patchFileTree(patch, false));
    // XOR with a non-zero mask is sure to change the byte, while the file keeps its length and its
    // beginning.
    corrupted[corrupted.size() / 2] ^= 0x5A;
    // The order matters to the checks below: entries 0 and 7 are good and 1 to 6 are each refused,
    // so the last good file also shows that a refusal does not stop the import.
    const juce::Array<juce::File> files{
        write("good.qm_patch", packed(patchFileTree(patch, false))),
        write("short.qm_patch", Bytes(31, 0)),
        write("garbage.qm_patch", garbage),
        write("checksum.qm_patch", corrupted),
        write("locked.qm_patch", packed(patchFileTree(patch, true))),
        write("old.qm_patch", packed(patchFileTree(patch, false, 0))),
        // The engine's bare voice patch is no patch file: it holds no 'data'.
        write("bare.qm_patch", patch),
        write("again.qm_patch", packed(patchFileTree(patch, false))),
    };

    // From the background menu: the chooser of several files, its title, pattern and start.
    settings.setStringValue("default_patch_file_path", folder.getParentDirectory().getFullPathName());
    // The script answers in the order of the requests: request 0 is the menu, request 1 the
    // chooser, and requests 2 to 7 are the message boxes of the six refused files.
    dialogs.thenMenuItem(QMPopulationDisplayComponent::importPatchesItem).thenFiles(files);
    for (int i = 0; i < 6; ++i)
        dialogs.thenButton(0);
    // The second population is still empty, so the middle of its display is background and the
    // click opens the background menu.
    Mouse::rightClick(b, {b.getWidth() / 2, b.getHeight() / 2});
    ASSERT_TRUE(waitUntil([&] { return dialogs.requests.size() >= 8u; }));
    EXPECT_EQ(dialogs.requests[1].kind, QMDialogs::Request::Kind::file);
    EXPECT_EQ(dialogs.requests[1].fileMode, QMDialogs::FileMode::openSeveral);
    EXPECT_EQ(dialogs.requests[1].title, "Choose a selection of renderer patch files");
    EXPECT_EQ(dialogs.requests[1].patterns, "*.qm_patch");
    EXPECT_EQ(dialogs.requests[1].initialFile, folder.getParentDirectory());
    // The setting began as the parent folder, so this shows that the import stored the folder of
    // the chosen files.
    EXPECT_EQ(settings.getStringValue("default_patch_file_path"), folder.getFullPathName());

    const std::vector<juce::String> expected = {
        "Error:  Invalid or corrupt patch.",   "Error:  Invalid or corrupt patch.",
        "Error:  Invalid or corrupt patch.",   "Patch is locked, thus not loadable.",
        "Error:  Invalid or corrupt patch.",   "Error:  Invalid or corrupt patch.",
    };
    ASSERT_EQ(dialogs.requests.size(), 2u + expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(dialogs.requests[2 + i].title, "Patch Load Failed");
        // The refused files start at entry 1 of the list, hence the offset: i = 3 is the locked
        // message and names files[4], locked.qm_patch.
        EXPECT_EQ(dialogs.requests[2 + i].text, expected[i]) << files[static_cast<int>(i) + 1].getFileName();
    }
    EXPECT_EQ(b.getLastDropResult(), 2);
    EXPECT_EQ(secondCount(), 2);
    EXPECT_NE(b.getIconAt(0), nullptr);
    EXPECT_NE(b.getIconAt(1), nullptr);
    EXPECT_STREQ(b.getUndoManager()->getUndoLabel()->getChars(), "Undo import patch files");
    b.undo();
    EXPECT_EQ(secondCount(), 0);
    b.redo();
    EXPECT_EQ(secondCount(), 2);

    // Dropped from the desktop: only patch files, and not during a cycle.
    EXPECT_TRUE(b.isInterestedInFileDrag({files[0].getFullPathName(), files[7].getFullPathName()}));
    // One path of another kind is enough for the whole list to be turned down.
    EXPECT_FALSE(b.isInterestedInFileDrag({files[0].getFullPathName(), folder.getChildFile("x.wav").getFullPathName()}));
    dialogs.requests.clear();
    b.filesDropped({files[7].getFullPathName()}, 10, 10);
    EXPECT_EQ(b.getLastDropResult(), 1);
    EXPECT_EQ(secondCount(), 3);
    EXPECT_TRUE(dialogs.requests.empty());
}

TEST_F(PopulationTransfer, AFullPopulationRefusesEveryAddWithItsMessage)
{
    fill(QMPopulationDisplayComponent::kSlotCount);
    QMPopulationDisplayComponent& a = display();
    QMPopulationDisplayComponent& b = second();
    const Bytes before = rig.populationBytes();
    const Bytes patch = voicePatchOf(a.getIconAt(0)->getGenotypeId());
    // Run after each refusal. Besides the bytes and the icons it checks that the undo manager's
    // nesting is back at 0, so a refused add leaves no step open.
    const auto unchanged = [&] {
        EXPECT_EQ(rig.populationBytes(), before);
        EXPECT_EQ(a.getIconCount(), QMPopulationDisplayComponent::kSlotCount);
        EXPECT_EQ(a.getUndoManager()->getNestingCount(), 0);
    };
    const bool couldUndo = a.getUndoManager()->canUndo();

    // Paste of two copied genotypes with nothing selected to replace.
    a.getIconAt(3)->setSelected(true);
    a.getIconAt(7)->setSelected(true);
    a.copySelection();
    // With nothing selected the paste has no member to replace and would need two free slots,
    // where there are none.
    a.deselectAll();
    dialogs.thenButton(0);
    EXPECT_EQ(a.pasteGenotypes(), 0);
    ASSERT_EQ(dialogs.requests.size(), 1u);
    EXPECT_EQ(dialogs.requests[0].text, "At population max.  Could not load.");
    unchanged();
    EXPECT_EQ(a.getUndoManager()->canUndo(), couldUndo) << "no step for a refused paste";
    // With one of them selected the paste still needs one slot more than it frees.
    a.getIconAt(10)->setSelected(true);
    dialogs.thenButton(0);
    EXPECT_EQ(a.pasteGenotypes(), 0);
    unchanged();
    a.deselectAll();

    // A patch dropped from another window.
    PatchSource& from = openPatchSource();
    from.tree = patchFileTree(patch, false);
    // Drops the requests of the two refused pastes, so the size check counts this drop's dialog
    // alone.
    dialogs.requests.clear();
    dialogs.thenButton(0);
    dragAcross(from, {100, 50}, a, {300, 200});
    ASSERT_TRUE(waitUntil([&] { return !from.isDragAndDropActive(); }));
    ASSERT_EQ(dialogs.requests.size(), 1u);
    EXPECT_EQ(dialogs.requests[0].title, "Drop Result");
    EXPECT_EQ(dialogs.requests[0].text, "At population max.  Could not load.");
    unchanged();

    // Genotypes dragged in from the other window.
    b.dropPatch(patchFileTree(patch, false));
    ASSERT_EQ(b.getIconCount(), 1);
    b.getIconAt(0)->setSelected(true);
    dialogs.requests.clear();
    dialogs.thenButton(0);
    // Called directly instead of through the mouse; it takes the selection of the other display,
    // so the icon there had to be selected first.
    EXPECT_EQ(a.dropGenotypesFrom(&b), 0);
    ASSERT_EQ(dialogs.requests.size(), 1u);
    EXPECT_EQ(dialogs.requests[0].title, "Drop Result");
    EXPECT_EQ(dialogs.requests[0].text, "At population max.  Could not load.");
    unchanged();

    // A patch file imported.
    const juce::File file = velmora_ui_test::testHome().getChildFile("full.qm_patch");
    const Bytes bytes = packed(patchFileTree(patch, false));
    ASSERT_TRUE(file.replaceWithData(bytes.data(), bytes.size()));
    dialogs.requests.clear();
    dialogs.thenButton(0);
    // The import is called without the menu and the chooser, so its refusal is the only dialog,
    // and its title is that of an import, not of a drop.
    EXPECT_EQ(a.importPatchFiles({file.getFullPathName()}), 0);
    ASSERT_EQ(dialogs.requests.size(), 1u);
    EXPECT_EQ(dialogs.requests[0].title, "Patch Load Failed");
    EXPECT_EQ(dialogs.requests[0].text, "At population max.  Could not load.");
    EXPECT_EQ(rig.populationBytes(), before);
    EXPECT_EQ(a.getIconCount(), QMPopulationDisplayComponent::kSlotCount);
}

} // namespace
