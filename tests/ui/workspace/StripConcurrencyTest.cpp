// The synth strip across threads: strips destroyed while the audio thread renders, meters
// and feeds their waveform views, a thread writes their controls, and the engine's worker
// loads patches into their part (the strip's own load among them, its completion still to
// come); the callback slots a strip's registrations carry: a callback inside holds the
// strip's destruction up until it leaves, and one that arrives later, or for a context
// whose slot was taken again, finds nothing.
#include "StripRig.h"

#include "foundation/QMMetaData.h"
#include "ui/patch_editor/QMPatchFile.h"
#include "ui/toolkit/QMWaveformDisplay.h"
#include "ui/workspace/QMRendererDisplayLinks.h"

namespace velmora_strip_test {
namespace {

using velmora_ui_test::pump;
using velmora_ui_test::waitUntil;

class StripConcurrencyTest : public StripFixture {};

TEST_F(StripConcurrencyTest, StripsDestroyedWhileTheEngineCallsThem)
{
    const int64_t part = rig.addPart();
    parts.push_back(part);
    const Bytes patch = parameterPatch(rig.engine);
    const Bytes file = QMPatchFile::pack(
        QMPatchFile::build(patch.data(), static_cast<int32_t>(patch.size()), {}, {}), true);
    ASSERT_EQ(rig.engine.setControlValue(engine_rig::pitchControlOf(rig.engine, part), 0.5), kStatusDone);
    ASSERT_EQ(rig.engine.playPart(part), kStatusQueued);
    ASSERT_EQ(rig.engine.mapPartToMidiChannel(0, part), kStatusDone);

    auto audio = std::make_unique<AudioThread>(rig.engine);
    std::atomic<bool> stop{false};
    std::atomic<int> loads{0};
    // Controls written from a thread of their own; the audio thread flushes them and calls
    // the strips' listeners.
    std::thread writer([&] {
        uint16_t volume = 0;
        rig.engine.getPartVolumeControl(part, &volume);
        const uint16_t parameter = rig.parameterControl(part, kUsedParameterB);
        double v = 0.0;
        while (!stop.load()) {
            v = v > 0.9 ? 0.0 : v + 0.05;
            rig.engine.setControlValue(volume, v);
            rig.engine.setControlValue(parameter, 1.0 - v);
            const uint8_t cc[] = {0xB0, 12, static_cast<uint8_t>(v * 127.0)};
            rig.engine.processMidiData(cc, 3);
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
    });
    // The worker loads patches into the part all the while (each load changes the part's
    // patch and voices, so its layer and voice listeners are called).
    std::thread loader([&] {
        while (!stop.load()) {
            engine_rig::Completion done;
            if (rig.engine.loadPartPatch(patch.data(), static_cast<int32_t>(patch.size()), part, 0, 0.0,
                                         &engine_rig::Completion::record, &done)
                == kStatusQueued) {
                while (done.calls.load() == 0 && !stop.load())
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
                if (done.calls.load() == 0) {
                    // Its completion still refers to done: wait for it before done goes.
                    while (done.calls.load() == 0)
                        std::this_thread::sleep_for(std::chrono::microseconds(200));
                }
                loads.fetch_add(1);
            }
        }
    });

    constexpr int kRounds = 12;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        auto s = std::make_unique<QMRendererDisplayComponent>(&settings, true, QMSmartPtr<QMBankFileManager>());
        s->attachToPart(&rig.engine, part);
        s->setDisplayMode(QMRendererDisplayComponent::scrollWaveform);
        ASSERT_NE(s->getWaveformDisplay(), nullptr);
        // The meters' level source is read on their timers, while the audio thread meters.
        const int meterReads = round % 3;
        for (int i = 0; i < meterReads; ++i)
            QMRendererDisplayComponent::meterLevelCallback(s.get(), i % 2, 0, 0, 0);
        // The strip's own load: its completion comes after the strip is gone in most rounds.
        EXPECT_TRUE(s->loadPatchData(file, true));
        ASSERT_TRUE(audio->waitForBlocks(1 + round % 4));
        pump(round % 2 == 0 ? 0 : 30);
        s.reset();
    }
    // Loads went on through the rounds, and the part is still whole.
    const int before = loads.load();
    ASSERT_TRUE(waitUntil([&] { return loads.load() > before; }));
    stop.store(true);
    writer.join();
    loader.join();
    audio.reset();
    bool loaded = false;
    EXPECT_EQ(rig.engine.isPartPatchLoaded(part, 0, &loaded), kStatusDone);
    EXPECT_TRUE(loaded);
    // A strip made afterwards follows the part as ever.
    auto s = std::make_unique<QMRendererDisplayComponent>(&settings, true, QMSmartPtr<QMBankFileManager>());
    s->attachToPart(&rig.engine, part);
    column.add(std::move(s));
    window = std::make_unique<velmora_ui_test::TestWindow>(column, 550, 100);
    rig.engine.setControlValue(strip(0).getSliderControlId(kUsedParameterB), 0.25);
    EXPECT_TRUE(waitForSlider(*strip(0).getParameterSlider(kUsedParameterB), 0.25));
}

TEST_F(StripConcurrencyTest, LoadCompletionsReachTheStripOnlyOnTheMessageThread)
{
    showStrips(1);
    QMRendererDisplayComponent& s = strip(0);
    AudioThread audio(rig.engine);
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        const uint16_t parameter = s.getSliderControlId(kUsedParameterB);
        double v = 0.0;
        while (!stop.load()) {
            v = v > 0.9 ? 0.0 : v + 0.01;
            rig.engine.setControlValue(parameter, v);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    const Bytes patch = parameterPatch(rig.engine);
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        QMMetaData named;
        named.setName(QMString(("Round " + std::to_string(round)).c_str()));
        const Bytes file = QMPatchFile::pack(QMPatchFile::build(patch.data(), static_cast<int32_t>(patch.size()), {},
                                                                named.packToRiff()),
                                             true);
        const juce::File path = velmora_ui_test::testHome().getChildFile("round" + juce::String(round) + ".qm_patch");
        ASSERT_TRUE(QMPatchFile::writeFile(path, file.data(), file.size()));
        ASSERT_TRUE(s.loadPatchFile(path));
        // The worker finishes the load; the strip takes the name on its own thread.
        ASSERT_TRUE(waitUntil([&] { return !s.isLoadPending(); }));
        EXPECT_EQ(s.getDisplayedName(), "round" + juce::String(round));
        EXPECT_EQ(s.getPatchEditor().getPatchName(), juce::String("Round ") + juce::String(round));
    }
    stop.store(true);
    writer.join();
}

TEST(StripLinks, ACallbackInsideHoldsTheCloseUntilItLeaves)
{
    void* context = QMRendererDisplayLinks::open();
    ASSERT_NE(context, nullptr);
    std::atomic<bool> entered{false};
    std::atomic<bool> release{false};
    std::atomic<bool> closed{false};
    std::atomic<bool> drained{false};
    std::thread callback([&] {
        QMRendererDisplayLinks::Entry entry(context);
        EXPECT_NE(entry.valid(), nullptr);
        entered.store(true);
        while (!release.load())
            std::this_thread::yield();
    });
    while (!entered.load())
        std::this_thread::yield();
    std::thread closer([&] {
        drained.store(QMRendererDisplayLinks::close(context));
        closed.store(true);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    EXPECT_FALSE(closed.load()) << "the close waits for the callback inside";
    // A callback arriving during the close finds the slot retired.
    {
        QMRendererDisplayLinks::Entry late(context);
        EXPECT_EQ(late.valid(), nullptr);
    }
    release.store(true);
    callback.join();
    closer.join();
    EXPECT_TRUE(closed.load());
    EXPECT_TRUE(drained.load());
}

TEST(StripLinks, AStaleContextNeverReachesTheNextOwnerOfItsSlot)
{
    void* first = QMRendererDisplayLinks::open();
    ASSERT_TRUE(QMRendererDisplayLinks::close(first));
    // Slots are handed out first-free: the next open takes the same slot again.
    void* second = QMRendererDisplayLinks::open();
    ASSERT_NE(second, first);
    QMRendererDisplayLinks::Slot* slot = QMRendererDisplayLinks::slotOf(second);
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(QMRendererDisplayLinks::slotOf(first), nullptr);
    slot->watchedIds[3].store(77);
    // Every callback kind with the stale context changes nothing.
    QMRendererDisplayComponent::controlChangedCallback(first, 77, 0, 0);
    QMRendererDisplayComponent::patchChangedCallback(first, 1, 0, 0);
    QMRendererDisplayComponent::voicesChangedCallback(first, 1, 0, 0);
    QMRendererDisplayComponent::partLoadResultCallback(first, 1, 0, kStatusDone);
    const double samples[4] = {0.5, -0.5, 0.25, -0.25};
    QMRendererDisplayComponent::audioTapCallback(first, 1, nullptr, nullptr, samples, sizeof samples);
    EXPECT_FALSE(slot->controlsChanged.load());
    EXPECT_EQ(slot->dirty[3].load(), 0);
    EXPECT_FALSE(slot->patchChanged.load());
    EXPECT_FALSE(slot->voicesChanged.load());
    EXPECT_FALSE(slot->loadFinished.load());
    EXPECT_EQ(slot->alive.load(), 1);
    // The current context reaches it.
    QMRendererDisplayComponent::controlChangedCallback(second, 77, 0, 0);
    QMRendererDisplayComponent::partLoadResultCallback(second, 5, 0, kStatusBadData);
    EXPECT_TRUE(slot->controlsChanged.load());
    EXPECT_EQ(slot->dirty[3].load(), 1);
    EXPECT_TRUE(slot->loadFinished.load());
    EXPECT_EQ(slot->loadResult.load(), kStatusBadData);
    EXPECT_EQ(slot->loadPart.load(), 5);
    EXPECT_TRUE(QMRendererDisplayLinks::close(second));
}

TEST(StripLinks, TheTapStopsFeedingAViewOnceItIsDropped)
{
    QMWaveformDisplay view;
    view.setBufferAllocated(true);
    view.setAnimating(true);
    void* context = QMRendererDisplayLinks::open();
    QMRendererDisplayLinks::Slot* slot = QMRendererDisplayLinks::slotOf(context);
    ASSERT_NE(slot, nullptr);
    slot->animator.store(&view);
    std::atomic<bool> stop{false};
    std::atomic<int64_t> taps{0};
    std::thread audio([&] {
        double block[256] = {};
        for (int i = 0; i < 256; ++i)
            block[i] = (i % 2 == 0) ? 0.5 : -0.5;
        while (!stop.load()) {
            QMRendererDisplayComponent::audioTapCallback(context, 1, nullptr, nullptr, block, sizeof block);
            taps.fetch_add(1);
        }
    });
    while (taps.load() < 50)
        std::this_thread::yield();
    QMRendererDisplayLinks::dropAnimator(*slot);
    // From here on no tap is inside the view: its bytes stay as they are.
    const int pending = view.getPendingBytes();
    const int64_t seen = taps.load();
    while (taps.load() < seen + 50)
        std::this_thread::yield();
    EXPECT_EQ(view.getPendingBytes(), pending);
    stop.store(true);
    audio.join();
    EXPECT_TRUE(QMRendererDisplayLinks::close(context));
}

} // namespace
} // namespace velmora_strip_test
