// The network view's side of the patch file, against a real engine:
// - the layout chunk holds the view's zoom and centre and one node chunk per node in the
//   order of the object list (routes skipped), with the selection and every port's meter
//   flag;
// - the patch file carries the engine's own bytes of the part's patch, that layout and the
//   view's metadata;
// - a part without a patch gives an empty 'data', and loading that file through a view
//   clears the view's part;
// - a patch saved from one view into a file and loaded into a second view on another part,
//   through the view's own reader and the way a strip loads files, shows the same layout:
//   the same layout bytes, the same engine patch, the same record, the same picture.
#include <cstdint>
#include <cstring>
#include <vector>

#include "PatchDisplayRig.h"
#include "foundation/QMMetaData.h"
#include "ui/patch_editor/QMPatchFile.h"
#include "ui/toolkit/QMImageChunk.h"

using namespace velmora_patch_display_test;
using namespace velmora_ui_test;

namespace {

using Bytes = std::vector<uint8_t>;
using Chunk = QMSmartPtr<QMRiffPacker>;

Bytes packed(const Chunk& tree, bool withChecksum = false)
{
    Bytes bytes(static_cast<size_t>(tree->getPackedSize()), 0xA5);
    EXPECT_TRUE(tree->writeToBuffer(bytes.data(), withChecksum));
    return bytes;
}

Bytes dataOf(const Chunk& c)
{
    if (!c || c->getDataSize() <= 0)
        return {};
    return Bytes(c->getData(), c->getData() + c->getDataSize());
}

double doubleAt(const Chunk& c, int index)
{
    double value = 0.0;
    EXPECT_GE(c->getDataSize(), 8 * (index + 1));
    std::memcpy(&value, c->getData() + 8 * index, sizeof value);
    return value;
}

std::vector<QMSmartPtr<QMNetEditUiNode>> nodesInListOrder(const QMPatchDisplayComponent& view)
{
    std::vector<QMSmartPtr<QMNetEditUiNode>> nodes;
    for (int i = 0; i < view.objectCount(); ++i)
        if (const auto node = QMSmartPtr<QMNetEditUiNode>::castFrom(view.objectAt(i)))
            nodes.push_back(node);
    return nodes;
}

class PatchFileView : public ::testing::Test {
protected:
    void SetUp() override
    {
        VELMORA_REQUIRE_DISPLAY();
        juce::Desktop::setMousePosition({1275, 1019});
        juce::LookAndFeel::setDefaultLookAndFeel(&laf);
    }
    void TearDown() override { juce::LookAndFeel::setDefaultLookAndFeel(nullptr); }

    // The engine's serialised patch of the part; empty when it has none.
    Bytes partPatch(int64_t part)
    {
        int32_t size = 0;
        if (parts.engine.getPartPatchSize(part, 0, &size) != kDone)
            return {};
        Bytes bytes(static_cast<size_t>(size));
        EXPECT_EQ(parts.engine.writePartPatch(part, 0, bytes.data(), size), kDone);
        return bytes;
    }

    bool patchLoaded(int64_t part)
    {
        bool loaded = true;
        EXPECT_EQ(parts.engine.isPartPatchLoaded(part, 0, &loaded), kDone);
        return loaded;
    }

    QMLookAndFeel laf;
    EngineParts parts;
};

// Out <- Sum (3 inputs) <- Osc.
std::vector<uint8_t> threeNodePatch(QMRenderEngine& engine)
{
    return describedPatch(engine, {{kClassIdOutput}, {kClassIdSum, 3}, {kClassIdOscillator}},
                          {{2, 0, 1, 0}, {1, 0, 0, 0}});
}

juce::Image picture()
{
    juce::Image image(juce::Image::ARGB, 6, 4, true);
    for (int x = 0; x < 6; ++x)
        for (int y = 0; y < 4; ++y)
            image.setPixelAt(x, y, juce::Colour::fromRGB(static_cast<uint8_t>(40 * x), static_cast<uint8_t>(60 * y), 90));
    return image;
}

} // namespace

TEST_F(PatchFileView, TheLayoutHoldsTheViewAndEveryNodeInListOrder)
{
    const int64_t part = parts.addPart();
    ShownView shown(parts, part, 640, 400);
    shown.loadAndShow(parts, part, threeNodePatch(parts.engine));
    QMPatchDisplayComponent& view = shown.view;
    const auto nodes = nodesInListOrder(view);
    ASSERT_EQ(nodes.size(), 3u);
    ASSERT_EQ(view.objectCount(), 5); // and two routes
    nodes[1]->setSelected(true);
    view.setZoom(1.75);
    view.setViewCentre(0.125, -0.5, 0.0);

    const Chunk layout = view.createLayoutRiff();
    EXPECT_EQ(layout->getChunkId(), qmFourCC("pcom"));
    EXPECT_EQ(layout->getDataSize(), 0);
    ASSERT_EQ(layout->getChildCount(), 4);
    const Chunk record = layout->getChild(0);
    ASSERT_EQ(record->getChunkId(), qmFourCC("view"));
    ASSERT_EQ(record->getChildCount(), 2);
    EXPECT_EQ(record->getChild(0)->getChunkId(), qmFourCC("zoom"));
    EXPECT_EQ(record->getChild(0)->getDataSize(), 8);
    EXPECT_EQ(doubleAt(record->getChild(0), 0), 1.75);
    EXPECT_EQ(record->getChild(1)->getChunkId(), qmFourCC("cntr"));
    EXPECT_EQ(record->getChild(1)->getDataSize(), 24);
    EXPECT_EQ(doubleAt(record->getChild(1), 0), 0.125);
    EXPECT_EQ(doubleAt(record->getChild(1), 1), -0.5);
    EXPECT_EQ(doubleAt(record->getChild(1), 2), 0.0);

    int selected = 0;
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const Chunk node = layout->getChild(i + 1);
        ASSERT_EQ(node->getChunkId(), qmFourCC("node"));
        EXPECT_EQ(packed(node), packed(nodes[static_cast<size_t>(i)]->writeLayoutChunk()));
        // pos, dim, selt, guid, then one flag per input, then one per output.
        const int32_t inputs = nodes[static_cast<size_t>(i)]->getPortCount(1);
        const int32_t outputs = nodes[static_cast<size_t>(i)]->getPortCount(2);
        ASSERT_EQ(node->getChildCount(), 4 + inputs + outputs);
        const int32_t heads[] = {qmFourCC("pos "), qmFourCC("dim "), qmFourCC("selt"), qmFourCC("guid")};
        for (int32_t c = 0; c < 4; ++c)
            EXPECT_EQ(node->getChild(c)->getChunkId(), heads[c]);
        for (int32_t c = 0; c < inputs; ++c)
            EXPECT_EQ(node->getChild(4 + c)->getChunkId(), qmFourCC("imet"));
        for (int32_t c = 0; c < outputs; ++c)
            EXPECT_EQ(node->getChild(4 + inputs + c)->getChunkId(), qmFourCC("omet"));
        int64_t id = 0;
        std::memcpy(&id, node->getChild(3)->getData(), sizeof id);
        EXPECT_EQ(id, nodes[static_cast<size_t>(i)]->getNodeId());
        selected += node->getChild(2)->getData()[0];
    }
    EXPECT_EQ(selected, 1);
    EXPECT_EQ(layout->getChild(2)->getChild(2)->getData()[0], 1);
    // The sum: three input flags, then one output flag.
    EXPECT_EQ(nodes[1]->getShortLabel(), juce::String("+"));
    EXPECT_EQ(layout->getChild(2)->countChildren(qmFourCC("imet")), 3);
    EXPECT_EQ(layout->getChild(2)->countChildren(qmFourCC("omet")), 1);

    // The whole file: 'ver ' 1.4.0, then the engine's bytes, that layout and the record.
    view.getMetadata()->setName(QMString("Three"));
    const Chunk file = view.createPatchFileRiff();
    ASSERT_EQ(file->getChildCount(), 2);
    const Chunk version = file->getChild(0);
    ASSERT_EQ(version->getChunkId(), qmFourCC("ver "));
    const Bytes expectedVersion = {1, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(dataOf(version), expectedVersion);
    const Chunk body = file->getChild(1);
    ASSERT_EQ(body->getChunkId(), qmFourCC("mpat"));
    ASSERT_EQ(body->getChildCount(), 3);
    EXPECT_EQ(body->getChild(0)->getChunkId(), qmFourCC("data"));
    EXPECT_EQ(dataOf(body->getChild(0)), partPatch(part));
    EXPECT_EQ(packed(body->getChild(1)), packed(layout));
    EXPECT_EQ(packed(body->getChild(2)), packed(view.packMetadata()));
}

TEST_F(PatchFileView, APartWithoutAPatchGivesEmptyDataAndThatFileClearsAPart)
{
    QMAppPersistentProps props("QuillMere_Velmora_free_1", "QuillMere_Velmora_free_1");
    {
        SCOPED_TRACE("a view without a part");
        CountingView alone(&props);
        const Chunk file = alone.createPatchFileRiff();
        QMPatchFile::Parts read;
        ASSERT_EQ(QMPatchFile::readAnywhere(file, read), QMPatchFile::Status::ok);
        ASSERT_TRUE(read.data);
        EXPECT_EQ(read.data->getDataSize(), 0);
    }

    const int64_t empty = parts.addPart();
    CountingView emptyView(&props);
    emptyView.attach(&parts.engine, empty);
    const Bytes file = QMPatchFile::pack(emptyView.createPatchFileRiff(), true);
    QMPatchFile::Parts read;
    ASSERT_EQ(QMPatchFile::readNested(file.data(), file.size(), true, read), QMPatchFile::Status::ok);
    ASSERT_TRUE(read.data);
    EXPECT_EQ(read.data->getDataSize(), 0);
    emptyView.attach(nullptr, 0);

    const int64_t part = parts.addPart();
    ShownView shown(parts, part, 640, 400);
    shown.loadAndShow(parts, part, threeNodePatch(parts.engine));
    ASSERT_EQ(shown.view.objectCount(), 5);
    ASSERT_TRUE(patchLoaded(part));
    EXPECT_EQ(shown.view.loadPatchBlob(file.data(), static_cast<int>(file.size())), kStatusQueued);
    ASSERT_TRUE(waitUntil([&] { return !patchLoaded(part); }));
    ASSERT_TRUE(waitUntil([&] { return shown.view.objectCount() == 0; }));
    EXPECT_TRUE(partPatch(part).empty());
}

TEST_F(PatchFileView, APatchSavedFromOneViewShowsTheSameLayoutInAnotherPart)
{
    const int64_t source = parts.addPart();
    ShownView saved(parts, source, 640, 400);
    saved.loadAndShow(parts, source, feedbackPatch(parts.engine));
    QMPatchDisplayComponent& from = saved.view;
    const auto nodes = nodesInListOrder(from);
    ASSERT_EQ(nodes.size(), 4u);

    // A layout of the user's own, far from the automatic one: nodes moved, one selected,
    // meters on some ports, zoomed and panned; and a named record with a picture.
    const double places[4][2] = {{-0.9, 0.35}, {-0.2, -0.45}, {0.55, 0.4}, {0.6, -0.35}};
    for (size_t i = 0; i < nodes.size(); ++i)
        nodes[i]->setCentre(places[i][0], places[i][1], 0.0);
    nodes[2]->setSelected(true);
    ASSERT_TRUE(nodes[1]->setPortMetered(1, 1, 1));
    ASSERT_TRUE(nodes[0]->setPortMetered(1, 0, 1));
    from.updateRouteGeometry();
    from.setZoom(1.25);
    from.setViewCentre(0.1, -0.05, 0.0);
    from.getMetadata()->setName(QMString("Feedback Bells"));
    from.getMetadata()->setAuthor(QMString("Velmora"));
    from.getMetadata()->setImageChunk(quillmere::writeImageToRiff(picture()));
    // A record read without a time is stamped with the time of reading; one with a time
    // reads back as it was.
    from.getMetadata()->stampTime();
    settle();

    const juce::File file = testHome().getChildFile("patches/feedback bells.qm_patch");
    ASSERT_TRUE(QMPatchFile::save(file, from.createPatchFileRiff()));
    const Bytes layoutSaved = packed(from.createLayoutRiff());
    const Bytes metadataSaved = packed(from.packMetadata());
    Bytes bytes;
    ASSERT_TRUE(QMPatchFile::readFile(file, bytes));
    EXPECT_EQ(bytes, QMPatchFile::pack(from.createPatchFileRiff(), true));

    // Through the view's own reader.
    const int64_t second = parts.addPart();
    ShownView loaded(parts, second, 640, 400);
    const int reloads = loaded.view.reloads.load();
    ASSERT_EQ(loaded.view.loadPatchBlob(bytes.data(), static_cast<int>(bytes.size())), kStatusQueued);
    ASSERT_TRUE(waitUntil([&] { return loaded.view.reloads.load() > reloads; }));
    settle();

    // The way a strip loads a file: read depth first, the layout handed over before the
    // patch, the record applied, the patch loaded.
    const int64_t third = parts.addPart();
    ShownView stripped(parts, third, 640, 400);
    QMPatchFile::Parts read;
    ASSERT_EQ(QMPatchFile::readAnywhere(bytes.data(), bytes.size(), true, read), QMPatchFile::Status::ok);
    stripped.view.setMetadataFromRiff(read.metadata);
    stripped.view.setPatchData(true, read.layout);
    const int stripReloads = stripped.view.reloads.load();
    ASSERT_EQ(parts.engine.loadPartPatch(read.patchBytes(), read.patchLength(), third, 0, 0.25, nullptr, nullptr),
              kStatusQueued);
    ASSERT_TRUE(waitUntil([&] { return stripped.view.reloads.load() > stripReloads; }));
    settle();

    const juce::Image original = snapshot(from, "patch_file_saved_view");
    const Bytes sourcePatch = partPatch(source);
    for (CountingView* view : {&loaded.view, &stripped.view}) {
        SCOPED_TRACE(view == &loaded.view ? "the view's reader" : "the strip's way");
        const int64_t part = view->getPartId();
        EXPECT_EQ(partPatch(part), sourcePatch);
        EXPECT_EQ(packed(view->createLayoutRiff()), layoutSaved);
        EXPECT_EQ(packed(view->packMetadata()), metadataSaved);
        EXPECT_EQ(view->getPatchName(), juce::String("Feedback Bells"));
        EXPECT_EQ(view->getZoom(), 1.25);
        EXPECT_EQ(view->getViewCentre(), (QMNetEditCoords{0.1, -0.05, 0.0}));
        const auto shownNodes = nodesInListOrder(*view);
        ASSERT_EQ(shownNodes.size(), 4u);
        for (size_t i = 0; i < shownNodes.size(); ++i) {
            EXPECT_EQ(shownNodes[i]->getNodeId(), nodes[i]->getNodeId());
            EXPECT_EQ(shownNodes[i]->getCentre(), nodes[i]->getCentre());
            EXPECT_EQ(shownNodes[i]->getSize(), nodes[i]->getSize());
            EXPECT_EQ(shownNodes[i]->isSelected(), i == 2);
            EXPECT_EQ(shownNodes[i]->getShortLabel(), nodes[i]->getShortLabel());
        }
        EXPECT_EQ(view->objectCount(), from.objectCount());
        const juce::Image readPicture = quillmere::readImageFromRiff(view->getMetadata()->getImageChunk());
        EXPECT_EQ(readPicture.getWidth(), 6);
        EXPECT_EQ(readPicture.getPixelAt(5, 3).getARGB(), picture().getPixelAt(5, 3).getARGB());

        // The same picture on the screen, pixel for pixel.
        const juce::Image shown =
            snapshot(*view, view == &loaded.view ? "patch_file_loaded_view" : "patch_file_strip_loaded_view");
        ASSERT_EQ(shown.getWidth(), original.getWidth());
        ASSERT_EQ(shown.getHeight(), original.getHeight());
        int differing = 0;
        for (int y = 0; y < shown.getHeight(); ++y)
            for (int x = 0; x < shown.getWidth(); ++x)
                differing += shown.getPixelAt(x, y) != original.getPixelAt(x, y) ? 1 : 0;
        EXPECT_EQ(differing, 0);
    }
    // What was drawn is the network, not an empty background.
    EXPECT_GT(distinctColours(original), 8);
}
