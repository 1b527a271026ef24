#pragma once
// A running render engine with one sounding part (its continuous voice started, so the key
// it plays can be read back), and a small panel built on the MIDI-learn base: two sliders
// and two image buttons as controller receivers of the part's first four parameter
// controls, and the part as a key receiver over the panel's left side, as the synth strip
// registers it.

#include <cstdint>
#include <initializer_list>
#include <vector>

#include <gtest/gtest.h>

#include "support/UiTestSupport.h"
#include "synth/engine/RenderEngineRig.h"
#include "ui/toolkit/QMImageButton.h"
#include "ui/toolkit/QMLookAndFeel.h"
#include "ui/toolkit/QMMidiMappingComponent.h"
#include "ui/toolkit/QMSlider.h"

namespace velmora_midi_learn_test {

using namespace quillmere;

class LearnEngine {
public:
    LearnEngine()
    {
        using namespace velmora_render_engine_test;
        EXPECT_EQ(engine.setAudioFormat(floatFormat(48000.0, kSampleLayoutInterleaved)), kStatusDone);
        engine.setActive(true);
        part = addSoundingPart(engine, sineBytes(engine), 0);
        render();
        for (int i = 0; i < 4; ++i) {
            bool used = false;
            EXPECT_EQ(engine.getPartParameterControl(part, i, &controls[i], &used), kStatusDone);
            EXPECT_NE(controls[i], 0);
        }
    }

    // One quantum: the events posted for the audio thread (notes among them) take effect.
    void render()
    {
        velmora_render_engine_test::renderFloat(engine, kSampleLayoutInterleaved, 2, 256, 256);
    }

    // The engine key the part's continuous voice plays after a render (0 is its resting
    // key, MIDI key + 1 a note); -1 when the part has no sounding voice at all.
    int32_t voiceKey()
    {
        render();
        int32_t key = -1;
        QMLocker* lock = engine.getRenderLock();
        lock->lock();
        QMRendererManager* manager = engine.getRendererManager();
        if (const QMPatchRenderer* renderer = manager->getPartAt(manager->indexOfPart(part)))
            renderer->getContinuousVoice(0, &key, nullptr);
        lock->unlock();
        return key;
    }

    void midi(std::initializer_list<uint8_t> bytes)
    {
        const std::vector<uint8_t> block(bytes);
        EXPECT_EQ(engine.processMidiData(block.data(), static_cast<int32_t>(block.size())), kStatusEmptySlot);
    }

    // A control's value as the engine's users see it: written values reach it when the
    // audio thread flushes them, at the start of a render.
    double value(uint16_t id)
    {
        render();
        double v = -1.0;
        EXPECT_EQ(engine.getControlValue(id, &v), kStatusDone);
        return v;
    }

    bool listensToMidiKey(int32_t channel, int32_t midiKey)
    {
        bool out = false;
        EXPECT_EQ(engine.isPartMappedToKey(part, channel, midiKey + 1, &out), kStatusDone);
        return out;
    }

    int32_t hostSlotOf(uint16_t id)
    {
        int32_t slot = -2;
        EXPECT_EQ(engine.getParameterOfControl(id, &slot), kStatusDone);
        return slot;
    }

    QMRenderEngine engine;
    int64_t part = 0;
    uint16_t controls[4] = {};
};

// Receivers in registration order.
enum Receiver { sliderA = 0, sliderB = 1, buttonOn = 2, buttonOff = 3, keys = 4 };

class LearnPanel : public QMMidiMappingComponent {
public:
    static juce::Rectangle<int> keyArea() { return {8, 5, 146, 90}; }

    explicit LearnPanel(LearnEngine& rig) : a("A"), b("B"), on("on"), off("off")
    {
        // The synth strip's height, so the title area is the strip's as well.
        setSize(420, 100);
        for (QMSlider* slider : {&a, &b}) {
            slider->setSliderStyle(juce::Slider::LinearHorizontal);
            slider->setTextBoxStyle(juce::Slider::NoTextBox, false, 0, 0);
            slider->setRange(0.0, 1.0);
            slider->setValue(0.25, juce::dontSendNotification);
            // Colours of their own, far from the overlay's green and orange.
            slider->setColour(sliderTrackColourId, juce::Colour(0xFF404048));
            slider->setColour(sliderForegroundColourId, juce::Colour(0xFF3868B0));
            slider->setColour(sliderKnobColourId, juce::Colour(0xFFC0C0C8));
            addAndMakeVisible(*slider);
        }
        a.setBounds(170, 6, 240, 26);
        b.setBounds(170, 38, 240, 26);
        juce::Image face(juce::Image::ARGB, 40, 26, true);
        juce::Graphics(face).fillAll(juce::Colour(0xFF5060A0));
        for (QMImageButton* button : {&on, &off}) {
            button->setImages(false, true, true, face, 1.0f, {}, face, 1.0f, {}, face, 1.0f, {});
            addAndMakeVisible(*button);
        }
        on.setBounds(170, 70, 40, 26);
        off.setBounds(220, 70, 40, 26);
        off.setEnabled(false);

        registerChildCCReceiver(rig.controls[0], &a, 0, 0, 0, 0);
        registerChildCCReceiver(rig.controls[1], &b, 0, 0, 0, 0);
        registerChildCCReceiver(rig.controls[2], &on, 0, 0, 0, 0);
        registerChildCCReceiver(rig.controls[3], &off, 0, 0, 0, 0);
        const auto area = keyArea();
        registerChildKeyReceiver(static_cast<uint64_t>(rig.part), nullptr, area.getX(), area.getY(),
                                 area.getWidth(), area.getHeight());
        setRenderEngine(&rig.engine);
    }

    void resized() override { setTitleArea(5, 8, 146, getHeight() - 16); }
    void paint(juce::Graphics& g) override { g.fillAll(juce::Colour(0xFF202020)); }
    void handleCommandMessage(int id) override
    {
        if (id == kRepaintMessage) {
            ++repaintMessages;
            repaint();
        }
    }

    // A block from the MIDI input, handed over as the MIDI thread would, and taken in by
    // the message thread.
    void feed(std::initializer_list<uint8_t> bytes)
    {
        const std::vector<uint8_t> block(bytes);
        const int before = getHandledBlockCount();
        performMappingFromMidiData(block.data(), static_cast<int>(block.size()));
        EXPECT_TRUE(velmora_ui_test::waitUntil([&] { return getHandledBlockCount() > before; }));
    }

    // Waits for the learn hold of the last block to run out.
    void waitForHoldToEnd()
    {
        EXPECT_TRUE(velmora_ui_test::waitUntil([this] { return !isLearnHoldOn(); }));
    }

    juce::Point<int> centreOf(int receiver) const { return getEffectiveBounds(receiver).getCentre(); }

    QMSlider a;
    QMSlider b;
    QMImageButton on;
    QMImageButton off;
    int repaintMessages = 0;
};

} // namespace velmora_midi_learn_test
