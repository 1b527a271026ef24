// MIDI fed from a thread of its own into the MIDI-learn base while the user, on the message
// thread, switches modes, selects, learns, paints, removes and clears, and an audio thread
// renders the engine: the blocks reach the receivers only through the inbox and the message
// thread (ThreadSanitizer watches every access), every block is accounted for, and the
// learning still binds what the stream moved.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "MidiLearnRig.h"
#include "SharedDisplay.h"
#include "support/UiTestSupport.h"
#include "ui/toolkit/QMLookAndFeel.h"

using namespace velmora_ui_test;
using namespace velmora_midi_learn_test;
using quillmere::QMLookAndFeel;

namespace {

TEST(MidiMappingThreads, MidiFromAnotherThreadWhileTheUserLearns)
{
    VELMORA_REQUIRE_DISPLAY();
    juce::Desktop::setMousePosition(pointerParking());
    QMLookAndFeel laf;
    juce::LookAndFeel::setDefaultLookAndFeel(&laf);
    {
        LearnEngine rig;
        ASSERT_EQ(rig.engine.mapPartKeysToMidiChannel(0, rig.part), kStatusDone);
        LearnPanel panel(rig);
        TestWindow window(panel, panel.getWidth(), panel.getHeight());
        moveToQuietCorner(window);

        std::atomic<bool> stop{false};
        std::atomic<int> fed{0};
        // The device's MIDI: a knob turning through controllers 20..27 on channel 0, a key
        // struck and let go, now and then a long system-exclusive block.
        std::thread midi([&] {
            uint8_t value = 0;
            int n = 0;
            std::vector<uint8_t> sysex(600, 0x11);
            sysex.front() = 0xF0;
            sysex.back() = 0xF7;
            while (!stop.load()) {
                const uint8_t controller = static_cast<uint8_t>(20 + (n / 16) % 8);
                const uint8_t knob[] = {0xB0, controller, static_cast<uint8_t>(value++ & 0x7F)};
                const uint8_t key[] = {static_cast<uint8_t>(n % 2 == 0 ? 0x90 : 0x80), 60, 100};
                panel.performMappingFromMidiData(knob, 3);
                panel.performMappingFromMidiData(key, 3);
                fed.fetch_add(2);
                if (n % 50 == 0) {
                    panel.performMappingFromMidiData(sysex.data(), static_cast<int>(sysex.size()));
                    fed.fetch_add(1);
                }
                ++n;
                // Paced like a device, so the inbox is tested, not flooded.
                std::this_thread::sleep_for(std::chrono::microseconds(500));
            }
        });
        // The audio callback: it dispatches the note-offs passed on and flushes controls.
        std::thread audio([&] {
            velmora_render_engine_test::DeviceBuffer buffer(kSampleLayoutInterleaved, kSampleFormatFloat32, 2, 256);
            while (!stop.load()) {
                int32_t done = 0;
                rig.engine.render(buffer.device(), 0, 256, &done);
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });

        ScriptedResponder responder;
        int learnedRounds = 0;
        int keyRounds = 0;
        for (int round = 0; round < 4; ++round) {
            panel.setMappingMode(1);
            Mouse::click(panel, panel.centreOf(sliderA));
            Mouse::click(panel, panel.centreOf(sliderB),
                         juce::ModifierKeys(juce::ModifierKeys::shiftModifier | juce::ModifierKeys::leftButtonModifier));
            Mouse::click(panel, panel.centreOf(buttonOn));
            if (waitUntil([&] {
                    panel.createComponentSnapshot(panel.getLocalBounds());
                    return panel.getReceiver(sliderA).learnedController >= 20
                           && panel.getReceiver(buttonOn).learnedController >= 20;
                }))
                ++learnedRounds;
            // B joined A's group, perhaps after A had learned from an earlier block: then
            // it learns from a later one.
            EXPECT_TRUE(waitUntil([&] { return panel.getReceiver(sliderB).learnedController >= 20; }));
            responder.thenMenuItem(1);
            Mouse::rightClick(panel, panel.centreOf(sliderA));
            EXPECT_EQ(panel.getReceiver(sliderA).learnedController, -1);

            panel.setMappingMode(2);
            Mouse::click(panel, {20, 40});
            if (waitUntil([&] { return panel.getReceiver(keys).selected == 0; }))
                ++keyRounds;
            panel.clearAllMappedMidi();
            panel.setMappingMode(0);
            pump(20);
        }
        EXPECT_EQ(learnedRounds, 4);
        EXPECT_EQ(keyRounds, 4);

        stop.store(true);
        midi.join();
        audio.join();
        // Whatever is still in the inbox is taken in by the idle poll.
        EXPECT_TRUE(waitUntil([&] {
            return panel.getHandledBlockCount() + panel.getDroppedBlockCount() == fed.load();
        })) << panel.getHandledBlockCount() << " handled, " << panel.getDroppedBlockCount() << " dropped of "
            << fed.load();
        EXPECT_GT(panel.getHandledBlockCount(), 0);
    }
    juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
}

} // namespace
