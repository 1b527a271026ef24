// Network views made, switched between parts, drawn and destroyed on the message thread
// while another thread keeps loading and clearing patches in those parts, so that the
// engine's worker calls the views' patch listeners and load completions all the while.
// No callback may reach a view that has let go of its part or has gone (run under
// ThreadSanitizer, any such call is a reported race or a use after free), every view
// shows a whole patch of its own part once things settle, and when all views have gone
// no patch record is left held.
#include <atomic>
#include <random>
#include <thread>
#include <vector>

#include "PatchDisplayRig.h"

using namespace velmora_patch_display_test;
using namespace velmora_ui_test;

namespace {

// A part is followed by one view at a time (as each strip's editor follows its own part):
// letting go of a part clears all of its patch listeners. Two views and four parts leave
// a free part to switch to.
constexpr int kParts = 4;
constexpr int kRounds = 150;
constexpr int kViewsKept = 2;

// A part no view follows.
int64_t freePart(const std::vector<std::unique_ptr<CountingView>>& views, const std::vector<int64_t>& parts,
                 std::mt19937& random)
{
    std::vector<int64_t> free;
    for (int64_t part : parts) {
        bool taken = false;
        for (const auto& view : views)
            taken = taken || view->getPartId() == part;
        if (!taken)
            free.push_back(part);
    }
    return free[random() % free.size()];
}

// A patch file tree around a patch, for the views' own loads.
std::vector<uint8_t> patchFile(const std::vector<uint8_t>& data)
{
    QMRiffPacker root(qmFourCC("RIFF"));
    QMSmartPtr<QMRiffPacker> mpat(new QMRiffPacker(qmFourCC("mpat")));
    mpat->addChild(QMSmartPtr<QMRiffPacker>(
        new QMRiffPacker(qmFourCC("data"), data.data(), static_cast<int32_t>(data.size()))));
    root.addChild(mpat);
    std::vector<uint8_t> bytes(static_cast<size_t>(root.getPackedSize()));
    root.writeToBuffer(bytes.data(), true);
    return bytes;
}

// Loads and waits for the answer, once the worker has an event free for it.
int loadWhenRoom(EngineParts& parts, int64_t part, const std::vector<uint8_t>& bytes)
{
    int answer = -kStatusNoRoom;
    waitUntil([&] {
        answer = parts.load(part, bytes);
        return answer != -kStatusNoRoom;
    });
    return answer;
}

TEST(PatchDisplayThreads, ViewsSwitchPartsAndGoWhileTheWorkerLoadsTheirPatches)
{
    VELMORA_REQUIRE_DISPLAY();
    QMLookAndFeel laf;
    juce::LookAndFeel::setDefaultLookAndFeel(&laf);
    QMAppPersistentProps props("QuillMere_Velmora_free_1", "QuillMere_Velmora_free_1");
    EngineParts parts;
    std::vector<int64_t> partIds;
    for (int i = 0; i < kParts; ++i)
        partIds.push_back(parts.addPart());
    const std::vector<uint8_t> patches[] = {feedbackPatch(parts.engine), everyClassPatch(parts.engine),
                                            twoColumnPatch(parts.engine)};
    const std::vector<uint8_t> file = patchFile(patches[0]);
    const int32_t recordsBefore = parts.engine.getAccessorRecordCount();

    std::atomic<bool> stop{false};
    std::atomic<int> queued{0};
    std::thread loader([&] {
        std::mt19937 random(7);
        while (!stop.load()) {
            const int64_t part = partIds[random() % kParts];
            const std::vector<uint8_t>& bytes = patches[random() % 3];
            const int32_t answer =
                random() % 8 == 0
                    ? parts.engine.unloadPartPatch(part, 0, nullptr, nullptr, 0, 0, 0, 0, 0.0)
                    : parts.engine.loadPartPatch(bytes.data(), static_cast<int32_t>(bytes.size()), part, 0, 0.0,
                                                 nullptr, nullptr);
            if (answer == kStatusQueued)
                queued.fetch_add(1);
            // Leave the worker room to run the loads (a full event pool only refuses more).
            std::this_thread::yield();
        }
    });

    std::mt19937 random(11);
    std::vector<std::unique_ptr<CountingView>> views;
    juce::Image canvas(juce::Image::ARGB, 400, 200, true);
    int made = 0;
    int switched = 0;
    int destroyed = 0;
    for (int round = 0; round < kRounds; ++round) {
        while (static_cast<int>(views.size()) < kViewsKept) {
            auto view = std::make_unique<CountingView>(&props);
            view->setSize(400, 200);
            view->attach(&parts.engine, freePart(views, partIds, random));
            view->setLiveUpdating(true, false);
            views.push_back(std::move(view));
            ++made;
        }
        for (auto& view : views) {
            switch (random() % 4) {
            case 0:
                view->attach(&parts.engine, freePart(views, partIds, random));
                ++switched;
                break;
            case 1:
                view->loadPatchBlob(file.data(), static_cast<int>(file.size()));
                break;
            default: {
                juce::Graphics g(canvas);
                view->paint(g);
                break;
            }
            }
        }
        pump(5);
        // One view goes every round, at any point of its part's loads.
        views.erase(views.begin() + static_cast<long>(random() % views.size()));
        ++destroyed;
    }
    stop.store(true);
    loader.join();
    EXPECT_GT(queued.load(), kRounds);
    EXPECT_EQ(destroyed, kRounds);
    EXPECT_GT(switched, 0);

    // Once the worker is through everything queued (a load waits behind the others), the
    // views apply what they were told, and then follow one more load per part: each shows
    // its own part's patch, laid out whole.
    for (int i = 0; i < kParts; ++i)
        ASSERT_EQ(loadWhenRoom(parts, partIds[static_cast<size_t>(i)], patches[0]), kDone);
    settle();
    for (auto& view : views)
        view->requestRebuild();
    for (int i = 0; i < kParts; ++i)
        ASSERT_EQ(loadWhenRoom(parts, partIds[static_cast<size_t>(i)], patches[1]), kDone);
    for (auto& view : views) {
        const std::vector<int64_t> ids = parts.nodeIds(view->getPartId());
        ASSERT_TRUE(waitUntil([&] { return view->objectCount() == kEveryClassCount + 18; }));
        for (int64_t id : ids)
            EXPECT_TRUE(view->findNode(id));
        EXPECT_EQ(view->offMessageThread.load(), 0);
    }
    EXPECT_EQ(parts.engine.getAccessorRecordCount(), recordsBefore + static_cast<int32_t>(views.size()));
    views.clear();
    settle();
    EXPECT_EQ(parts.engine.getAccessorRecordCount(), recordsBefore);
    EXPECT_GT(made, kRounds);
    juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
}

} // namespace
