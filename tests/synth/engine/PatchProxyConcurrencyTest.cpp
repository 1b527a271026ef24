// The interface's copies of a sounding patch (proxies) are made without the render lock: a
// proxy is made while another thread keeps that lock, and proxies made over and over while
// the audio thread and the worker apply parameter sets to the same operators show each
// parameter as it was before a set or after it, never a mixture, and lose no set.
// Run under ThreadSanitizer.

#include <atomic>
#include <chrono>
#include <cmath>
#include <future>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "RenderEngineRig.h"
#include "synth/operators/QMOpOscillator.h"
#include "synth/operators/QMOpSignalShaper.h"
#include "synth/patch/QMPatchAccessorProxy.h"

namespace {

using namespace velmora_render_engine_test;

enum { kKey, kOscillator, kShaper, kOutput, kNodeCount };

constexpr int32_t kShaperCurve = 0;
constexpr int32_t kOutputVolume = 2;
constexpr double kFirstPhase = 0.125;
constexpr double kPhases[2] = {0.25, 0.75};

// A curve as the caller gives it: (x, y) fractions.
using Curve = std::vector<double>;
const Curve kFirstCurve = {0.0, 0.25, 1.0, 0.75};
const Curve kCurves[2] = {{0.0, 0.0, 1.0, 1.0}, {0.0, 1.0, 0.5, 0.0, 1.0, 1.0}};

// What the shaper keeps of a curve: each fraction on its grid of 32767 steps, truncated.
Curve onGrid(const Curve& curve)
{
    Curve kept;
    for (double v : curve)
        kept.push_back(std::trunc(v * 32767.0) / 32767.0);
    return kept;
}

// MIDI key -> oscillator -> signal shaper -> output, with a phase and a curve of its own;
// the node ids travel with the stored patch.
std::vector<uint8_t> shapedSineBytes(QMRenderEngine& engine, std::vector<int64_t>& ids)
{
    QMPolyPatch voice(&engine.getAttributes());
    ids = PatchRig::build(voice, 0,
                          {{kClassIdMidiKeyIn}, {kClassIdOscillator}, {kClassIdSignalShaper}, {kClassIdOutput}},
                          {{kKey, 0, kOscillator, 0}, {kOscillator, 0, kShaper, 0}, {kShaper, 0, kOutput, 0}});
    auto* oscillator = static_cast<QMOperator*>(voice.getNode(0, kOscillator));
    EXPECT_EQ(oscillator->setRealParameter(QMOpOscillator::kPhaseIndex, kFirstPhase), kStatusDone);
    auto* shaper = static_cast<QMOperator*>(voice.getNode(0, kShaper));
    EXPECT_EQ(shaper->setBreakpointParameter(kShaperCurve, 2, kFirstCurve.data()), kStatusDone);
    voice.getNode(0, kOutput)->setInputWeight(0, 0.5);
    QMSmartPtr<QMRiffPacker> tree = voice.writeLayer(0);
    std::vector<uint8_t> bytes(static_cast<size_t>(tree->getPackedSize()));
    tree->writeToBuffer(bytes.data(), true);
    return bytes;
}

// The phase and the curve a proxy shows.
struct Seen {
    int nodes = -1;
    double phase = -1.0;
    Curve curve;
};

// A new proxy of the part, read through an accessor record.
bool readProxy(QMRenderEngine& engine, int64_t part, const std::vector<int64_t>& ids, Seen& seen)
{
    uint64_t proxyId = 0;
    QMPatchAccessorProxy* record = nullptr;
    if (engine.getPartPatchProxyId(part, 0, &proxyId) != kStatusDone || proxyId == 0
        || engine.acquireAccessorProxy(proxyId, &record) != kStatusDone)
        return false;
    seen.nodes = record->getNodeCount();
    bool ok = record->getRealParameter(ids[kOscillator], QMOpOscillator::kPhaseIndex, &seen.phase) == kStatusDone;
    int32_t pairs = 0;
    const void* points = nullptr;
    ok = ok && record->getBreakpointParameter(ids[kShaper], kShaperCurve, &pairs, &points) == kStatusDone;
    const auto* xy = static_cast<const double*>(points);
    seen.curve.assign(xy, xy + (ok ? 2 * pairs : 0));
    engine.releaseAccessorProxy(proxyId);
    return ok;
}

class PatchProxyThreads : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(engine.setAudioFormat(floatFormat(44100.0, kSampleLayoutPlanar, 256)), kStatusDone);
        engine.setActive(true);
        part = addSoundingPart(engine, shapedSineBytes(engine, ids));
    }

    QMRenderEngine engine;
    std::vector<int64_t> ids;
    int64_t part = 0;
};

TEST_F(PatchProxyThreads, AProxyIsMadeWhileAnotherThreadKeepsTheRenderLock)
{
    RenderLockHolder holder(engine);
    auto made = std::async(std::launch::async, [&] {
        uint64_t proxyId = 0;
        const int32_t answer = engine.getPartPatchProxyId(part, 0, &proxyId);
        return std::make_pair(answer, proxyId);
    });
    // Far longer than a proxy of four operators takes on a loaded machine; a proxy that waits
    // for the render lock waits for all of it.
    const bool done = made.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    holder.release();
    EXPECT_TRUE(done) << "the proxy waited for the render lock";
    const auto [answer, proxyId] = made.get();
    ASSERT_EQ(answer, kStatusDone);
    ASSERT_NE(proxyId, 0u);

    // The proxy made under the held lock is the one handed out, and describes the patch.
    QMPatchAccessorProxy* record = nullptr;
    ASSERT_EQ(engine.acquireAccessorProxy(proxyId, &record), kStatusDone);
    ASSERT_EQ(record->getNodeCount(), kNodeCount);
    for (int32_t i = 0; i < kNodeCount; ++i) {
        int64_t nodeId = 0;
        EXPECT_EQ(record->getNodeIdAt(i, &nodeId), kStatusDone);
        EXPECT_EQ(nodeId, ids[static_cast<size_t>(i)]);
    }
    double phase = -1.0;
    EXPECT_EQ(record->getRealParameter(ids[kOscillator], QMOpOscillator::kPhaseIndex, &phase), kStatusDone);
    EXPECT_EQ(phase, kFirstPhase);
    int32_t pairs = 0;
    const void* points = nullptr;
    ASSERT_EQ(record->getBreakpointParameter(ids[kShaper], kShaperCurve, &pairs, &points), kStatusDone);
    const auto* xy = static_cast<const double*>(points);
    EXPECT_EQ(Curve(xy, xy + 2 * pairs), onGrid(kFirstCurve));
    EXPECT_EQ(engine.releaseAccessorProxy(proxyId), kStatusDone);
}

TEST_F(PatchProxyThreads, ProxiesShowEachParameterBeforeOrAfterASetAndLoseNone)
{
    std::atomic<bool> done{false};
    std::thread audio([&] {
        DeviceBuffer output(kSampleLayoutPlanar, kSampleFormatFloat32, 2, 256);
        int32_t frames = 0;
        while (!done.load())
            engine.render(output.device(), 0, 256, &frames);
    });

    // Phases and output volumes are set on the audio thread, curves on the worker.
    const double phases[3] = {kFirstPhase, kPhases[0], kPhases[1]};
    const Curve curves[3] = {onGrid(kFirstCurve), onGrid(kCurves[0]), onGrid(kCurves[1])};
    int mixed = 0;
    int unread = 0;
    constexpr int kRounds = 200;
    for (int round = 0; round < kRounds; ++round) {
        const int which = round % 2;
        EXPECT_EQ(engine.setOperatorParameterReal(part, ids[kOscillator], nullptr, QMOpOscillator::kPhaseIndex,
                                                  kPhases[which]),
                  kStatusDone);
        engine.setOperatorParameterReal(part, ids[kOutput], nullptr, kOutputVolume, 0.5 + 0.25 * which);
        if (round % 4 < 2) {
            const Curve& curve = kCurves[which];
            EXPECT_EQ(engine.setOperatorParameterCurve(part, ids[kShaper], nullptr, kShaperCurve,
                                                       static_cast<int32_t>(curve.size() / 2), curve.data()),
                      kStatusDone);
        }
        Seen seen;
        if (!readProxy(engine, part, ids, seen)) {
            ++unread;
            continue;
        }
        const bool knownPhase = seen.phase == phases[0] || seen.phase == phases[1] || seen.phase == phases[2];
        const bool knownCurve = seen.curve == curves[0] || seen.curve == curves[1] || seen.curve == curves[2];
        if (seen.nodes != kNodeCount || !knownPhase || !knownCurve)
            ++mixed;
    }

    // The last sets win, however many had to wait for a proxy: the phase of the last round
    // and the curve of the last round that set one.
    Seen last;
    const bool settled = waitUntil(
        [&] {
            return readProxy(engine, part, ids, last) && last.phase == kPhases[(kRounds - 1) % 2]
                   && last.curve == onGrid(kCurves[(kRounds - 3) % 2]);
        },
        std::chrono::seconds(20));
    done.store(true);
    audio.join();
    EXPECT_EQ(unread, 0);
    EXPECT_EQ(mixed, 0);
    EXPECT_TRUE(settled) << "phase " << last.phase << ", " << last.curve.size() / 2 << " pairs";
}

} // namespace
