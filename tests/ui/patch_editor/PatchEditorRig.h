#pragma once
// Shared set-up of the patch editor tests: an engine that renders (in the test's own
// calls, or on a thread standing in for the audio device), parts of one voice or of
// several, an editor shown in a window following a part, and helpers that read what the
// engine plays: the part's committed patch bytes, the nodes by kind, the sounding voices.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "PatchDisplayRig.h"
#include "synth/engine/QMRendererManager.h"
#include "ui/patch_editor/QMPatchEditorComponent.h"
#include "ui/toolkit/QMDialogs.h"

namespace velmora_patch_editor_test {

using namespace quillmere;
using namespace velmora_patch_display_test;
namespace engine_rig = velmora_render_engine_test;

constexpr int kEditorWidth = 800;
constexpr int kEditorHeight = 400;

// The operator kinds as the editor's menu numbers them.
inline int32_t kindOf(int32_t classId)
{
    return QMRenderEngine::operatorTypeFromClassId(static_cast<unsigned>(classId));
}

// An engine with a float stereo output of 48 kHz, which tests render in quanta.
class RenderingEngine : public EngineParts {
public:
    RenderingEngine()
    {
        EXPECT_EQ(engine.setAudioFormat(engine_rig::floatFormat(48000.0, kSampleLayoutInterleaved)), kDone);
    }
    ~RenderingEngine() { stopDevice(); }

    // Quanta of output, rendered here (the audio thread's events are delivered on the way).
    std::vector<float> render(int quanta)
    {
        std::vector<float> left;
        engine_rig::DeviceBuffer buffer(kSampleLayoutInterleaved, kSampleFormatFloat32, 2, 256);
        for (int i = 0; i < quanta; ++i) {
            int32_t done = 0;
            engine.render(buffer.device(), 0, 256, &done);
            for (int32_t f = 0; f < 256; ++f)
                left.push_back(buffer.floatAt(0, f));
        }
        return left;
    }

    // A thread rendering as a device would, a quantum at a time, until stopDevice.
    void startDevice()
    {
        deviceRunning = true;
        device = std::thread([this] {
            engine_rig::DeviceBuffer buffer(kSampleLayoutInterleaved, kSampleFormatFloat32, 2, 256);
            while (deviceRunning.load()) {
                int32_t done = 0;
                engine.render(buffer.device(), 0, 256, &done);
                quantaRendered.fetch_add(1);
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
    }
    void stopDevice()
    {
        deviceRunning = false;
        if (device.joinable())
            device.join();
    }

    // A part with a pool of voices playing each note with a voice of its own.
    int64_t addPolyphonicPart(int32_t voices)
    {
        QMRendererManager* manager = engine.getRendererManager();
        const int64_t id = manager->createPart(voices, true, 0, true);
        EXPECT_NE(id, 0);
        engine.getRenderLock()->lock();
        manager->setPlayMode(id, QMPatchRenderer::kPlayModePolyphonic);
        engine.getRenderLock()->unlock();
        return id;
    }

    // Full volume and an unbent pitch, so the part's output can be measured.
    void openUp(int64_t part)
    {
        uint16_t volume = 0;
        EXPECT_EQ(engine.getPartVolumeControl(part, &volume), kDone);
        EXPECT_EQ(engine.setControlValue(volume, 1.0), kDone);
        EXPECT_EQ(engine.setControlValue(engine_rig::pitchControlOf(engine, part), 0.5), kDone);
    }

    int voices(int64_t part)
    {
        int32_t count = -1;
        EXPECT_EQ(engine.getPartVoiceCount(part, &count), kDone);
        return count;
    }

    // The part's committed patch as the engine writes it; empty when it holds none. The
    // worker may change the patch between the size and the writing (tests poll while an
    // undo loads): asked again until both agree.
    std::vector<uint8_t> patchBytes(int64_t part)
    {
        for (int attempt = 0; attempt < 100; ++attempt) {
            int32_t size = 0;
            if (engine.getPartPatchSize(part, 0, &size) != kDone || size <= 0)
                return {};
            std::vector<uint8_t> bytes(static_cast<size_t>(size));
            if (engine.writePartPatch(part, 0, bytes.data(), size) == kDone)
                return bytes;
        }
        ADD_FAILURE() << "the part's patch never held still";
        return {};
    }

    // Node ids of the part's patch with that operator kind, in patch order.
    std::vector<int64_t> nodesOfKind(int64_t part, int32_t kind)
    {
        std::vector<int64_t> found;
        uint64_t proxy = 0;
        if (engine.getPartPatchProxyId(part, 0, &proxy) != kDone)
            return found;
        QMPatchAccessorProxy* record = nullptr;
        if (engine.acquireAccessorProxy(proxy, &record) != kDone)
            return found;
        for (int32_t i = 0; i < record->getNodeCount(); ++i) {
            int64_t id = 0;
            int32_t k = 0;
            if (record->getNodeIdAt(i, &id) == kDone && record->getOperatorKind(id, &k) == kDone && k == kind)
                found.push_back(id);
        }
        engine.releaseAccessorProxy(proxy);
        return found;
    }

    std::atomic<bool> deviceRunning{false};
    std::atomic<int64_t> quantaRendered{0};
    std::thread device;
};

// An editor on a part, live, shown in a window of its own.
struct ShownEditor {
    ShownEditor(RenderingEngine& parts, int64_t part, int width = kEditorWidth, int height = kEditorHeight)
        : props("QuillMere_Velmora_free_1", "QuillMere_Velmora_free_1"), editor(&props)
    {
        editor.setSize(width, height);
        editor.attach(&parts.engine, part);
        editor.setLiveUpdating(true, false);
        window = std::make_unique<velmora_ui_test::TestWindow>(editor, width, height);
        settle();
    }

    QMAppPersistentProps props;
    QMPatchEditorComponent editor;
    std::unique_ptr<velmora_ui_test::TestWindow> window;
};

// Waits until the part's committed patch differs from what it was (an edit, an undo or a
// redo reached it) and the editor has taken the new patch in.
inline bool waitForPatchChange(RenderingEngine& parts, int64_t part, const std::vector<uint8_t>& was)
{
    const bool changed = velmora_ui_test::waitUntil([&] { return parts.patchBytes(part) != was; });
    settle();
    return changed;
}

// Gives the component the keyboard focus and waits until the window has it (the X server
// grants a window the focus a moment after it is asked).
inline bool focusOn(juce::Component& target)
{
    return velmora_ui_test::waitUntil([&] {
        if (!target.hasKeyboardFocus(false))
            target.grabKeyboardFocus();
        return target.hasKeyboardFocus(false);
    });
}

// A key pressed on a component that has the focus.
inline void pressOn(juce::Component& target, const juce::KeyPress& key)
{
    EXPECT_TRUE(focusOn(target));
    velmora_ui_test::Keys::press(target, key);
}

// The screen point of a world point in the editor.
inline juce::Point<int> screenOf(const QMPatchDisplayComponent& view, double x, double y)
{
    const QMNetEditCoords p = view.worldToScreen(view.getLocalBounds(), x, y);
    return {juce::roundToInt(p.x), juce::roundToInt(p.y)};
}

// The centre of a node's box, and of one of its port bands, on screen.
inline juce::Point<int> nodeCentre(const QMPatchDisplayComponent& view, int64_t nodeId)
{
    const QMSmartPtr<QMNetEditUiNode> node = view.findNode(nodeId);
    if (!node)
        return {-1, -1};
    return screenOf(view, node->getCentre().x, node->getCentre().y);
}

inline juce::Point<int> portCentre(const QMPatchDisplayComponent& view, int64_t nodeId, int32_t kind, int32_t port)
{
    const QMSmartPtr<QMNetEditUiNode> node = view.findNode(nodeId);
    if (!node)
        return {-1, -1};
    const QMNetEditCoords corner = node->getPortPosition(kind, port);
    const QMNetEditCoords size = node->getPortSize(kind);
    return screenOf(view, corner.x + size.x / 2.0, corner.y + size.y / 2.0);
}

} // namespace velmora_patch_editor_test
