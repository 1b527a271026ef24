// A synth strip's patches with real files in the test's HOME: patch bytes refused before
// anything of the strip changes (too short, too old or short versions, not a tree), trees
// without a patch, the name and file a load leaves, saving and saving as (the extension,
// the file replaced as a whole, a failed write reported with the history left unsaved), a
// patch saved from one strip loaded into another playing the same engine patch, the name a
// patch built in the editor takes from the file it is saved as, the strip record, and a
// loaded patch's record keeping nothing of the record of the patch before.
#include <cerrno>
#include <cstring>

#include "StripRig.h"

#include "foundation/QMMetaData.h"
#include "foundation/QMTransactionMemo.h"
#include "synth/operators/QMOperatorTypes.h"
#include "ui/patch_editor/QMPatchFile.h"
#include "ui/toolkit/QMImageChunk.h"
#include "ui/workspace/QMStripRecord.h"

namespace velmora_strip_test {
namespace {

using velmora_ui_test::pump;
using velmora_ui_test::waitUntil;

class StripPatchFileTest : public StripFixture {
protected:
    void SetUp() override
    {
        StripFixture::SetUp();
        folder = velmora_ui_test::testHome().getChildFile("patches").getNonexistentSibling();
        ASSERT_TRUE(folder.createDirectory());
    }

    // A patch file tree with the given 'ver ' values (none: no 'ver '), the parameter patch
    // as its data, and metadata named name.
    Bytes patchFile(std::vector<int32_t> version, bool withData = true, const char* name = "Filed")
    {
        const Bytes patch = parameterPatch(rig.engine);
        QMSmartPtr<QMRiffPacker> root(new QMRiffPacker(QMPatchFile::kRootChunkId));
        if (!version.empty())
            root->addChild(QMSmartPtr<QMRiffPacker>(new QMRiffPacker(
                QMPatchFile::kVersionChunkId, version.data(), static_cast<int32_t>(version.size() * 4))));
        QMSmartPtr<QMRiffPacker> level(new QMRiffPacker(QMPatchFile::kPatchChunkId));
        if (withData)
            level->addChild(QMSmartPtr<QMRiffPacker>(
                new QMRiffPacker(QMPatchFile::kDataChunkId, patch.data(), static_cast<int32_t>(patch.size()))));
        QMMetaData metadata;
        metadata.setName(QMString(name));
        level->addChild(metadata.packToRiff());
        root->addChild(level);
        return QMPatchFile::pack(root, true);
    }


    // One step in the editor's history, so it is no longer at its save point.
    static void makeEdit(QMRendererDisplayComponent& s)
    {
        QMTransactionManager& history = s.getPatchEditor().getTransactionManager();
        history.beginTransaction(QMSmartPtr<QMString>(new QMString("edit")));
        history.addMemo(QMSmartPtr<QMTransactionMemo>(new QMTransactionMemo(false)));
        history.endTransaction();
        ASSERT_FALSE(history.isAtSavePoint());
    }

    // Save As through the dialogs (answered later, as a person would): its result.
    static bool saveAs(QMRendererDisplayComponent& s)
    {
        bool finished = false;
        bool result = false;
        s.savePatchAs([&](bool ok) {
            result = ok;
            finished = true;
        });
        EXPECT_TRUE(waitUntil([&] { return finished; }));
        return result;
    }

    bool waitLoaded(QMRendererDisplayComponent& s)
    {
        return waitUntil([&] { return !s.isLoadPending() && s.getSaveButton().isEnabled(); });
    }

    juce::File folder;
};

TEST_F(StripPatchFileTest, RefusedBytesChangeNothingOfTheStrip)
{
    showStrips(1);
    QMRendererDisplayComponent& s = strip(0);
    QMMetaData kept;
    kept.setName(QMString("Kept"));
    s.getPatchEditor().setMetadataFromRiff(kept.packToRiff());
    makeEdit(s);
    const Bytes before = rig.patchBytes(parts[0]);
    Bytes shortVersion = patchFile({1, 4});
    struct Case {
        const char* name;
        Bytes bytes;
        const char* message;
    };
    const Case cases[] = {
        {"31 bytes", Bytes(31, 0x41), "Error:  Invalid or corrupt patch."},
        {"version 1.0.0", patchFile({1, 0, 0, 0}), "Error:  Invalid or corrupt patch."},
        {"'ver ' of 8 bytes", shortVersion, "Error:  Invalid or corrupt patch."},
        {"no tree", Bytes(64, 0x41), "Error:  Invalid patch data."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t asked = dialogs.requests.size();
        dialogs.thenButton(0);
        EXPECT_FALSE(s.loadPatchData(c.bytes, true));
        ASSERT_EQ(dialogs.requests.size(), asked + 1);
        EXPECT_EQ(dialogs.requests.back().title, "Patch Load Failed");
        EXPECT_EQ(dialogs.requests.back().text, c.message);
        EXPECT_EQ(s.getPatchEditor().getPatchName(), "Kept");
        EXPECT_FALSE(s.getPatchEditor().getTransactionManager().isAtSavePoint());
        EXPECT_FALSE(s.isLoadPending());
    }
    pump(50);
    EXPECT_EQ(rig.patchBytes(parts[0]), before);
}

TEST_F(StripPatchFileTest, VersionsThatLoadAndTreesWithoutAPatch)
{
    showStrips(1, false);
    QMRendererDisplayComponent& s = strip(0);
    for (const std::vector<int32_t>& version : {std::vector<int32_t>{1, 1, 0, 0}, {1, 0, 10, 0}, {}}) {
        SCOPED_TRACE(version.size() == 0 ? 0 : version[1] * 100 + version[2]);
        ASSERT_EQ(rig.engine.unloadPartPatch(parts[0], 0, nullptr, nullptr, 0, 0, 0, 0, 0.0), kStatusQueued);
        ASSERT_TRUE(waitUntil([&] { return !s.getSaveButton().isEnabled(); }));
        EXPECT_TRUE(s.loadPatchData(patchFile(version), true));
        ASSERT_TRUE(waitLoaded(s));
        EXPECT_EQ(s.getPatchEditor().getPatchName(), "Filed");
    }
    // A tree without data: nothing is loaded, the view is rebuilt all the same.
    ASSERT_EQ(rig.engine.unloadPartPatch(parts[0], 0, nullptr, nullptr, 0, 0, 0, 0, 0.0), kStatusQueued);
    ASSERT_TRUE(waitUntil([&] { return !s.getSaveButton().isEnabled(); }));
    s.setDisplayMode(QMRendererDisplayComponent::scrollWaveform);
    EXPECT_TRUE(s.loadPatchData(patchFile({1, 4, 0, 0}, false, "Empty"), true));
    EXPECT_FALSE(s.isLoadPending());
    EXPECT_NE(s.getWaveformDisplay(), nullptr);
    pump(100);
    EXPECT_EQ(rig.patchBytes(parts[0]), Bytes());
}

// A patch that comes into the strip brings its own record and keeps nothing of the record
// of the patch before: after a patch with a picture and a description, one whose record
// has no picture and one whose record is empty leave the strip's record as their files hold
// it, and the metadata view shows no picture.
TEST_F(StripPatchFileTest, ALoadedPatchKeepsNothingOfThePreviousPatchsRecord)
{
    showStrips(1);
    QMRendererDisplayComponent& s = strip(0);
    s.setDisplayMode(QMRendererDisplayComponent::metadataImage);
    const Bytes patch = parameterPatch(rig.engine);
    const auto fileWith = [&](const QMSmartPtr<QMRiffPacker>& meta) {
        QMSmartPtr<QMRiffPacker> root(new QMRiffPacker(QMPatchFile::kRootChunkId));
        QMSmartPtr<QMRiffPacker> level(new QMRiffPacker(QMPatchFile::kPatchChunkId));
        level->addChild(QMSmartPtr<QMRiffPacker>(
            new QMRiffPacker(QMPatchFile::kDataChunkId, patch.data(), static_cast<int32_t>(patch.size()))));
        level->addChild(meta);
        root->addChild(level);
        return QMPatchFile::pack(root, true);
    };
    juce::Image picture(juce::Image::ARGB, 8, 4, true);
    picture.clear(picture.getBounds(), juce::Colour(0xFF00FF00));
    QMMetaData pictured;
    pictured.setName(QMString("Pictured"));
    pictured.setDescription(QMString("Bright and wide."));
    pictured.setImageChunk(writeImageToRiff(picture));
    QMMetaData plain;
    plain.setName(QMString("Plain"));

    struct Case {
        const char* name;
        QMSmartPtr<QMRiffPacker> meta;
        const char* recordName;
    };
    const Case cases[] = {
        {"a record without a picture", plain.packToRiff(), "Plain"},
        {"an empty record", QMSmartPtr<QMRiffPacker>(new QMRiffPacker(QMMetaData::kChunkId)), ""},
    };
    const auto text = [](const QMString& value) {
        return std::string(value.getChars() != nullptr ? value.getChars() : "");
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(s.loadPatchData(fileWith(pictured.packToRiff()), true));
        ASSERT_TRUE(waitLoaded(s));
        ASSERT_TRUE(readImageFromRiff(s.getPatchEditor().getMetadata()->getImageChunk()).isValid());
        ASSERT_TRUE(waitUntil([&] { return s.getDisplayImage().isValid(); })) << "the view shows the picture";

        ASSERT_TRUE(s.loadPatchData(fileWith(c.meta), true));
        ASSERT_TRUE(waitLoaded(s));
        const QMSmartPtr<QMMetaData> record = s.getPatchEditor().getMetadata();
        EXPECT_EQ(text(record->getName()), c.recordName);
        EXPECT_EQ(text(record->getDescription()), "");
        EXPECT_FALSE(readImageFromRiff(record->getImageChunk()).isValid()) << "the picture of the patch before";
        EXPECT_TRUE(waitUntil([&] { return !s.getDisplayImage().isValid(); })) << "the view still shows it";
        QMStripRecord kept;
        ASSERT_EQ(QMStripRecordFile::read(s.createRecord(), kept), QMStripRecordFile::Status::ok);
        QMMetaData inPreset;
        inPreset.unpackFromRiff(kept.metadata);
        EXPECT_EQ(text(inPreset.getDescription()), "");
        EXPECT_FALSE(inPreset.getImageChunk()) << "the preset would keep the picture of the patch before";
    }
}

TEST_F(StripPatchFileTest, SaveAsAddsTheExtensionAndAFailedWriteIsReported)
{
    showStrips(1);
    QMRendererDisplayComponent& s = strip(0);
    makeEdit(s);
    // A new name without extension gets ".qm_patch".
    dialogs.thenFile(folder.getChildFile("first"));
    EXPECT_TRUE(saveAs(s));
    const juce::File first = folder.getChildFile("first.qm_patch");
    ASSERT_TRUE(first.existsAsFile());
    EXPECT_EQ(s.getCurrentFile(), first);
    EXPECT_TRUE(s.getPatchEditor().getTransactionManager().isAtSavePoint());
    EXPECT_EQ(settings.getStringValue("default_patch_file_path"), folder.getFullPathName());
    Bytes written;
    ASSERT_TRUE(QMPatchFile::readFile(first, written));
    QMPatchFile::Parts parts;
    ASSERT_EQ(QMPatchFile::readNested(written.data(), written.size(), true, parts), QMPatchFile::Status::ok);
    const Bytes engineBytes = rig.patchBytes(this->parts[0]);
    ASSERT_EQ(parts.patchLength(), static_cast<int32_t>(engineBytes.size()));
    EXPECT_TRUE(std::equal(engineBytes.begin(), engineBytes.end(), parts.patchBytes()));

    // An existing file without extension is written as it is named, replaced whole.
    const juce::File plain = folder.getChildFile("plain");
    ASSERT_TRUE(plain.replaceWithText(juce::String::repeatedString("old ", 5000)));
    dialogs.thenFile(plain).thenButton(0);
    EXPECT_TRUE(saveAs(s));
    Bytes replaced;
    ASSERT_TRUE(QMPatchFile::readFile(plain, replaced));
    EXPECT_EQ(replaced, written);
    EXPECT_EQ(folder.findChildFiles(juce::File::findFiles, false, ".qm_tmp-*").size(), 0);

    // A path that cannot be written: reported, and the history stays unsaved.
    const juce::File blocker = folder.getChildFile("blocker");
    ASSERT_TRUE(blocker.replaceWithText("a file, not a folder"));
    makeEdit(s);
    dialogs.thenFile(blocker.getChildFile("cannot.qm_patch"));
    dialogs.thenButton(0);
    EXPECT_FALSE(saveAs(s));
    EXPECT_EQ(dialogs.requests.back().title, "Patch Save Failed");
    // The design's words, then the file and the system's reason.
    const juce::String told = dialogs.requests.back().text;
    EXPECT_TRUE(told.startsWith("Error:  The patch file could not be written.")) << told;
    EXPECT_TRUE(told.contains(blocker.getChildFile("cannot.qm_patch").getFullPathName())) << told;
    EXPECT_TRUE(told.contains(std::strerror(ENOTDIR))) << told;
    EXPECT_FALSE(s.getPatchEditor().getTransactionManager().isAtSavePoint());
    EXPECT_FALSE(s.isPatchSaved());
}

TEST_F(StripPatchFileTest, APatchSavedFromOneStripPlaysTheSameInAnother)
{
    showStrips(2);
    rig.engine.unloadPartPatch(parts[1], 0, nullptr, nullptr, 0, 0, 0, 0, 0.0);
    ASSERT_TRUE(waitUntil([&] { return !strip(1).getSaveButton().isEnabled(); }));
    strip(0).setDisplayMode(QMRendererDisplayComponent::patchThumbnail);
    const juce::File file = folder.getChildFile("shared.qm_patch");
    dialogs.thenFile(file);
    strip(0).savePatch();
    ASSERT_TRUE(waitUntil([&] { return file.existsAsFile(); }));

    // LOAD on the other strip, the file chosen in the dialog.
    dialogs.thenFile(file);
    click(strip(1).getLoadButton());
    ASSERT_TRUE(waitLoaded(strip(1)));
    EXPECT_EQ(strip(1).getDisplayedName(), "shared");
    EXPECT_EQ(strip(1).getCurrentFile(), file);
    EXPECT_EQ(rig.patchBytes(parts[1]), rig.patchBytes(parts[0]));
    EXPECT_EQ(strip(1).getBankIndex(), -1);
    velmora_ui_test::snapshot(column, "loaded from file");
}

TEST_F(StripPatchFileTest, AFileAndARecordKeepTheNodePositionsWhetherOrNotTheEditorWasShown)
{
    showStrips(3);
    const auto packed = [](const QMSmartPtr<QMRiffPacker>& tree) {
        Bytes bytes(static_cast<size_t>(tree->getPackedSize()));
        tree->writeToBuffer(bytes.data(), true);
        return bytes;
    };
    const auto layoutTree = [](const juce::File& file) {
        Bytes bytes;
        EXPECT_TRUE(QMPatchFile::readFile(file, bytes));
        QMPatchFile::Parts read;
        EXPECT_EQ(QMPatchFile::readNested(bytes.data(), bytes.size(), true, read), QMPatchFile::Status::ok);
        return read.layout;
    };
    const auto layoutOf = [&](const juce::File& file) {
        const QMSmartPtr<QMRiffPacker> layout = layoutTree(file);
        return layout.get() != nullptr ? packed(layout) : Bytes();
    };
    // Strip 0's editor was never shown: its file holds the view and a position for each of
    // the patch's four nodes, the same as the view shown from then on has.
    const juce::File first = folder.getChildFile("first.qm_patch");
    dialogs.thenFile(first);
    ASSERT_TRUE(saveAs(strip(0)));
    ASSERT_NE(layoutTree(first).get(), nullptr);
    EXPECT_EQ(layoutTree(first)->getChildCount(), 1 + 4);
    EXPECT_EQ(packed(strip(0).getPatchEditor().createLayoutRiff()), layoutOf(first));

    // The same nodes under a view of another zoom and centre, as a user leaves it.
    QMSmartPtr<QMRiffPacker> moved = QMPatchFile::makeLayoutChunk(2.0, 0.125, -0.25, 0.5);
    for (int32_t i = 1; i < layoutTree(first)->getChildCount(); ++i)
        moved->addChild(layoutTree(first)->getChild(i));
    const Bytes laidOut = packed(moved);
    const juce::File edited = folder.getChildFile("edited.qm_patch");
    const Bytes patch = rig.patchBytes(parts[0]);
    ASSERT_TRUE(QMPatchFile::save(edited, QMPatchFile::build(patch.data(), static_cast<int32_t>(patch.size()), moved,
                                                             QMSmartPtr<QMRiffPacker>())));

    // Strip 1 loads that file and saves it again, its editor never shown: the view and
    // positions that came with the file go on into the new file and the strip record.
    ASSERT_TRUE(strip(1).loadPatchFile(edited));
    ASSERT_TRUE(waitLoaded(strip(1)));
    const juce::File second = folder.getChildFile("second.qm_patch");
    dialogs.thenFile(second);
    ASSERT_TRUE(saveAs(strip(1)));
    EXPECT_EQ(layoutOf(second), laidOut);
    QMStripRecord record;
    ASSERT_EQ(QMStripRecordFile::read(strip(1).createRecord(), record), QMStripRecordFile::Status::ok);
    ASSERT_NE(record.layout.get(), nullptr);
    EXPECT_EQ(packed(record.layout), laidOut);

    // A parameter edit from the menu on a strip whose editor was never shown keeps the
    // four nodes for the view.
    const Bytes before = rig.patchBytes(parts[2]);
    dialogs.thenMenuItem(QMRendererDisplayComponent::removeMappingsItem);
    strip(2).showParameterMenu(kUsedParameterA);
    ASSERT_TRUE(waitUntil([&] {
        rig.render();
        return rig.patchBytes(parts[2]) != before;
    }));
    velmora_ui_test::pump(20);
    ASSERT_EQ(QMStripRecordFile::read(strip(2).createRecord(), record), QMStripRecordFile::Status::ok);
    ASSERT_NE(record.layout.get(), nullptr);
    EXPECT_EQ(record.layout->getChildCount(), 1 + 4);
}

// A patch built in the strip's editor has no name; saved with Save As from the options
// menu, it is the file's patch and the strip shows the file's name (as loading that file
// would), keeps it in its record, and takes the next file's name at the next Save As.
TEST_F(StripPatchFileTest, APatchBuiltInTheEditorIsNamedAfterTheFileItIsSavedAs)
{
    showStrips(1, false);
    QMRendererDisplayComponent& s = strip(0);
    EXPECT_EQ(s.getNameText(), "(not loaded)");
    velmora_ui_test::Mouse::doubleClick(s, {60, 50});
    ASSERT_TRUE(waitUntil([&] { return s.getEditorWindow()->isShowing(); }));
    // The editor's menu offers each operator kind as item 1000 + kind.
    dialogs.thenMenuItem(1000 + QMRenderEngine::operatorTypeFromClassId(kClassIdOscillator));
    velmora_ui_test::Mouse::rightClick(s.getPatchEditor(), {200, 150});
    ASSERT_TRUE(waitUntil([&] { return s.getSaveButton().isEnabled(); }));
    EXPECT_EQ(s.getNameText(), "(unnamed)*");
    velmora_ui_test::Mouse::doubleClick(s, {60, 50});
    ASSERT_TRUE(waitUntil([&] { return !s.getEditorWindow()->isShowing(); }));

    struct Case {
        const char* chosen;
        const char* written;
        const char* name;
    };
    for (const Case c : {Case{"Editor Built", "Editor Built.qm_patch", "Editor Built"},
                         Case{"second take.qm_patch", "second take.qm_patch", "second take"}}) {
        SCOPED_TRACE(c.chosen);
        dialogs.thenMenuItem(QMRendererDisplayComponent::saveAsItem).thenFile(folder.getChildFile(c.chosen));
        click(s.getMenuButton());
        ASSERT_TRUE(waitUntil([&] { return folder.getChildFile(c.written).existsAsFile(); }));
        ASSERT_TRUE(waitUntil([&] { return s.getNameText() == c.name; })) << s.getNameText();
        EXPECT_EQ(s.getCurrentFile(), folder.getChildFile(c.written));
        QMStripRecord record;
        ASSERT_EQ(QMStripRecordFile::read(s.createRecord(), record), QMStripRecordFile::Status::ok);
        EXPECT_EQ(record.name, c.name);
        // Loading the file names the strip the same.
        ASSERT_TRUE(s.loadPatchFile(folder.getChildFile(c.written)));
        ASSERT_TRUE(waitLoaded(s));
        EXPECT_EQ(s.getNameText(), c.name);
    }
    pump(50);
    velmora_ui_test::snapshot(column, "saved as");
}

TEST_F(StripPatchFileTest, UnloadAsksFirstWhenTheHistoryIsNotSaved)
{
    showStrips(1);
    QMRendererDisplayComponent& s = strip(0);
    makeEdit(s);
    // "Cancel": nothing happens.
    dialogs.thenButton(1);
    click(s.getUnloadButton());
    ASSERT_TRUE(waitUntil([&] { return dialogs.unanswered() == 0 && !s.isModal(); }));
    EXPECT_EQ(dialogs.requests.back().title, "Unsaved patch changes");
    EXPECT_EQ(dialogs.requests.back().text, "If you continue, usaved work will be lost.");
    pump(50);
    EXPECT_TRUE(s.getSaveButton().isEnabled());
    // "Proceed": the part's patch goes, the strip shows it is not loaded.
    dialogs.thenButton(0);
    bool finished = false;
    s.unloadPatch([&](bool ok) { finished = ok; });
    ASSERT_TRUE(waitUntil([&] { return finished; }));
    ASSERT_TRUE(waitUntil([&] { return !s.getUnloadButton().isEnabled(); }));
    EXPECT_EQ(s.getDisplayedName(), "(not loaded)");
    EXPECT_EQ(rig.patchBytes(parts[0]), Bytes());
    EXPECT_TRUE(s.getPatchEditor().getTransactionManager().isAtSavePoint());
}

TEST_F(StripPatchFileTest, TheStripRecordComesBackOnlyToItsOwnPart)
{
    showStrips(2);
    QMRendererDisplayComponent& s = strip(0);
    s.setDisplayMode(QMRendererDisplayComponent::metadataImage);
    QMMetaData named;
    named.setName(QMString("Recorded"));
    s.getPatchEditor().setMetadataFromRiff(named.packToRiff());
    ASSERT_TRUE(s.loadPatchFile([&] {
        const juce::File file = folder.getChildFile("Recorded.qm_patch");
        const Bytes bytes = patchFile({1, 4, 0, 0}, true, "Recorded");
        EXPECT_TRUE(QMPatchFile::writeFile(file, bytes.data(), bytes.size()));
        return file;
    }()));
    ASSERT_TRUE(waitLoaded(s));
    s.setDisplayMode(QMRendererDisplayComponent::metadataImage);
    const QMSmartPtr<QMRiffPacker> record = s.createRecord();
    QMStripRecord read;
    ASSERT_EQ(QMStripRecordFile::read(record, read), QMStripRecordFile::Status::ok);
    EXPECT_EQ(read.name, "Recorded");
    EXPECT_EQ(read.partId, static_cast<uint64_t>(parts[0]));
    EXPECT_EQ(read.displayMode, QMRendererDisplayComponent::metadataImage);

    // Another strip's record changes nothing here.
    const QMSmartPtr<QMRiffPacker> other = strip(1).createRecord();
    const juce::String name = s.getDisplayedName();
    EXPECT_FALSE(s.restoreFromRecord(other));
    EXPECT_EQ(s.getDisplayedName(), name);
    EXPECT_EQ(s.getDisplayMode(), QMRendererDisplayComponent::metadataImage);

    // Its own record brings back the name and the view.
    s.setDisplayMode(QMRendererDisplayComponent::staticLogo);
    EXPECT_TRUE(s.restoreFromRecord(record));
    EXPECT_EQ(s.getDisplayedName(), "Recorded");
    EXPECT_EQ(s.getDisplayMode(), QMRendererDisplayComponent::metadataImage);
    EXPECT_TRUE(s.getSaveButton().isEnabled());
}

} // namespace
} // namespace velmora_strip_test
