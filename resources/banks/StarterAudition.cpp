/*
 * Plays a patch through the synth engine and measures what comes out. A StarterAudition holds one
 * engine: play and playEffect load the patch as a part, render a lead, a held stretch and a tail
 * into a Take, then remove the part, while layout loads it only so that layOutPatch can read it.
 * Loading and removing finish on the engine's worker thread, so both are waited for before going
 * on. The free functions at the end need no engine: they judge a finished Take from its samples
 * and its noteOn and noteOff frame marks.
 */
#include "resources/banks/StarterAudition.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <stdexcept>
#include <string>
#include <thread>

#include "foundation/QMRandom.h"
#include "resources/banks/StarterLayout.h"
#include "synth/engine/QMAudioFormat.h"
#include "synth/engine/QMStatusCodes.h"
#include "synth/patch/QMPatchAccessorProxy.h"

namespace velmora_starter_bank {

using namespace quillmere;

namespace {

// The most frames asked of the engine in one call; renderInto's buffers are exactly this long.
constexpr int32_t kBlock = 256;
// The noise every take hears.
constexpr int64_t kNoiseSeed = 20240601;
// How long a patch load or a part removal may take on the engine's worker thread.
constexpr auto kWorkerPatience = std::chrono::seconds(30);

struct Completion {
    // -1 stands for no answer yet. The worker stores the status while addPart polls it, hence the
    // atomic.
    std::atomic<int> answer{-1};
    static void record(void* context, int64_t, int64_t, int answer)
    {
        static_cast<Completion*>(context)->answer.store(answer);
    }
};

template <class Condition>
bool waitFor(Condition condition)
{
    // The condition is tested before the clock, so one that already holds returns without
    // sleeping. It runs again on each pass and may do work of its own, as removePart's does by
    // rendering.
    const auto deadline = std::chrono::steady_clock::now() + kWorkerPatience;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// The smallest share of a held note's power its key's frequency must carry: a saw's
// fundamental carries 61 percent, a square's 81; a tone riding on a slow swell, or lost in
// noise, far less.
constexpr double kLeastFundamentalShare = 0.1;

size_t framesOf(double seconds)
{
    // The cast drops any fraction of a frame.
    return static_cast<size_t>(seconds * StarterAudition::kRate);
}

// Magnitude of the Hann-windowed DFT of x[start, start + n) at frequency f.
double lineAt(const std::vector<float>& x, size_t start, size_t n, double f, double rate)
{
    // Works at any f, not just at multiples of rate / n. A sine of amplitude A at f gives about A
    // * n / 4: with A = 0.5 and n = 8192, about 1024. There is no bounds check, so callers must
    // ensure start + n lies within x.
    double re = 0.0;
    double im = 0.0;
    const double step = 2.0 * M_PI * f / rate;
    for (size_t i = 0; i < n; ++i) {
        const double w = 0.5 - 0.5 * std::cos(2.0 * M_PI * static_cast<double>(i) / static_cast<double>(n));
        re += w * x[start + i] * std::cos(step * static_cast<double>(i));
        im -= w * x[start + i] * std::sin(step * static_cast<double>(i));
    }
    return std::sqrt(re * re + im * im);
}

double rms(const std::vector<float>& x, size_t start, size_t n)
{
    // Frames past the end of x count as silence, because the sum is still divided by the full n. n
    // must not be zero.
    double sum = 0.0;
    for (size_t i = start; i < start + n && i < x.size(); ++i)
        sum += static_cast<double>(x[i]) * x[i];
    return std::sqrt(sum / static_cast<double>(n));
}

} // namespace

double Take::noteFrequency() const
{
    // Equal temperament from key 69 at 440 Hz: key 57 gives 2^-1 * 440 = 220 Hz.
    return 440.0 * std::pow(2.0, (midiKey - 69) / 12.0);
}

StarterAudition::StarterAudition()
{
    QMAudioFormat format;
    format.inputRate = kRate;
    format.outputRate = kRate;
    format.blockSize = kBlock;
    format.outputChannels = 2;
    format.outputLayout = kSampleLayoutPlanar;
    format.outputFormat = kSampleFormatFloat32;
    if (render.setAudioFormat(format) != kStatusDone)
        throw std::runtime_error("the engine refused the audition's format");
    render.setActive(true);
}

StarterAudition::~StarterAudition()
{
    render.setActive(false);
}

void StarterAudition::renderInto(std::vector<float>& samples, double seconds,
                                 const std::function<float(size_t)>& input)
{
    // Appends to samples, so successive calls build one continuous take. A total of 600 frames
    // goes out as blocks of 256, 256 and 88.
    const size_t total = framesOf(seconds);
    std::vector<float> left(kBlock), right(kBlock), in(kBlock);
    float* channels[2] = {left.data(), right.data()};
    for (size_t done = 0; done < total;) {
        const int32_t n = static_cast<int32_t>(std::min<size_t>(kBlock, total - done));
        // The input is written before the block that should hear it is rendered. Its frame index
        // counts from the start of samples, not of this call, so it matches the marks in a Take.
        if (input) {
            // Every input channel hears the same.
            for (int32_t i = 0; i < n; ++i)
                in[static_cast<size_t>(i)] = input(samples.size() + static_cast<size_t>(i));
            const float* inputs[2] = {in.data(), in.data()};
            int32_t stored = 0;
            if (render.writeInput(inputs, 2, n, &stored) != kStatusDone || stored != n)
                throw std::runtime_error("the engine did not take the input");
        }
        int32_t rendered = 0;
        if (render.render(channels, 0, n, &rendered) != kStatusQueued || rendered != n)
            throw std::runtime_error("the engine did not render");
        // Both channels are rendered but only the left is kept.
        samples.insert(samples.end(), left.begin(), left.begin() + n);
        done += static_cast<size_t>(n);
    }
}

int64_t StarterAudition::addPart(const std::vector<uint8_t>& patch, bool* loaded)
{
    uint64_t id = 0;
    if (render.addPart(0, 0, false, &id) != kStatusDone)
        throw std::runtime_error("no part for the audition");
    const int64_t part = static_cast<int64_t>(id);
    // As the workspace sets a new part's volume.
    uint16_t volume = 0;
    if (render.getPartVolumeControl(part, &volume) == kStatusDone && volume != 0)
        render.setControlValue(volume, kPartVolume);
    Completion done;
    if (render.loadPartPatch(patch.data(), static_cast<int32_t>(patch.size()), part, 0, 0.0, &Completion::record,
                             &done)
        != kStatusQueued)
        throw std::runtime_error("the patch load was not taken");
    // Any answer of zero or more ends the wait. A patch the engine rejects therefore comes back as
    // loaded = false with the part still present, and the caller has to remove it.
    if (!waitFor([&] { return done.answer.load() >= 0; }))
        throw std::runtime_error("the patch load did not finish");
    *loaded = done.answer.load() == kStatusDone;
    return part;
}

void StarterAudition::removePart(int64_t part)
{
    int32_t before = 0;
    render.getPartCount(&before);
    render.removePart(part);
    // Starts equal to before, so the wait can only end once a lower count has been read.
    int32_t after = before;
    std::vector<float> scratch;
    if (!waitFor([&] {
            // The removal is the worker's; a render call lets the engine take what it posted.
            renderInto(scratch, static_cast<double>(kBlock) / kRate);
            // The rendered sound is thrown away, so a long wait does not pile up samples.
            scratch.clear();
            render.getPartCount(&after);
            return after < before;
        }))
        throw std::runtime_error("the audition part stayed");
}

Take StarterAudition::play(const std::vector<uint8_t>& patch, int midiKey)
{
    Take take;
    take.rate = kRate;
    take.midiKey = midiKey;
    bool loaded = false;
    const int64_t part = addPart(patch, &loaded);
    if (loaded) {
        // Seeded after the load and before the first render, so the noise starts from the same
        // point in each take.
        QMRandom::instance()->setSeed(kNoiseSeed);
        // Engine keys are MIDI keys + 1.
        const int32_t engineKey = midiKey + 1;
        render.playPart(part);
        renderInto(take.samples, kLeadSeconds);
        // The note is sent between two render calls, so this is the index of the first frame
        // rendered after it.
        take.noteOn = take.samples.size();
        render.noteOnAllParts(engineKey, kVelocity);
        renderInto(take.samples, kHeldSeconds);
        take.noteOff = take.samples.size();
        render.noteOffAllParts(engineKey);
        renderInto(take.samples, kTailSeconds);
    }
    // Also done when the load failed, leaving the take without samples. A part left behind would
    // answer the next take's noteOnAllParts too.
    removePart(part);
    return take;
}

Take StarterAudition::playEffect(const std::vector<uint8_t>& patch, int midiKey)
{
    Take take;
    take.rate = kRate;
    take.midiKey = midiKey;
    bool loaded = false;
    const int64_t part = addPart(patch, &loaded);
    if (loaded) {
        QMRandom::instance()->setSeed(kNoiseSeed);
        // No note is sent here; the marks say when the input sounds. They are set ahead of
        // rendering because pluck reads them for each frame.
        take.noteOn = framesOf(kLeadSeconds);
        take.noteOff = take.noteOn + framesOf(kHeldSeconds);
        const double step = 2.0 * M_PI * take.noteFrequency() / kRate;
        const auto pluck = [&take, step](size_t frame) {
            if (frame < take.noteOn || frame >= take.noteOff)
                return 0.0f;
            // Time runs from noteOn, so the sine starts at zero and the decay at full level.
            const double t = static_cast<double>(frame - take.noteOn);
            return static_cast<float>(kInputPeak * std::exp(-kInputFallPerSecond * t / kRate) * std::sin(step * t));
        };
        render.playPart(part);
        renderInto(take.samples, kLeadSeconds + kHeldSeconds + kTailSeconds, pluck);
    }
    removePart(part);
    return take;
}

QMSmartPtr<QMRiffPacker> StarterAudition::layout(const std::vector<uint8_t>& patch)
{
    bool loaded = false;
    const int64_t part = addPart(patch, &loaded);
    uint64_t proxy = 0;
    QMPatchAccessorProxy* accessor = nullptr;
    if (!loaded || render.getPartPatchProxyId(part, 0, &proxy) != kStatusDone
        || render.acquireAccessorProxy(proxy, &accessor) != kStatusDone)
        throw std::runtime_error("no view of the patch to lay out");
    // The accessor is read before its proxy is released, and the part stays until both are done.
    QMSmartPtr<QMRiffPacker> chunk = layOutPatch(*accessor, part);
    render.releaseAccessorProxy(proxy);
    removePart(part);
    return chunk;
}

bool allFinite(const Take& take)
{
    // A take without samples passes.
    return std::all_of(take.samples.begin(), take.samples.end(), [](float x) { return std::isfinite(x); });
}

double heldPeak(const Take& take)
{
    double peak = 0.0;
    for (size_t i = take.noteOn; i < take.noteOff && i < take.samples.size(); ++i)
        peak = std::max(peak, static_cast<double>(std::fabs(take.samples[i])));
    return peak;
}

bool soundsAtKey(const Take& take)
{
    // A stretch early in the note, past its first attack.
    constexpr size_t n = 8192;
    // The stretch must end before the release, or the answer is false: the note has to be held for
    // at least 0.05 s plus 8192 frames.
    const size_t start = take.noteOn + framesOf(0.05);
    if (start + n > take.noteOff)
        return false;
    const double f = take.noteFrequency();
    const double semitone = std::pow(2.0, 1.0 / 12.0);
    const double at = lineAt(take.samples, start, n, f, take.rate);
    double strongest = 0.0;
    // Half multiples of f, from f / 2 up to 8f, so tones between the harmonics count as well.
    for (int k = 1; k <= 16; ++k)
        strongest = std::max(strongest, lineAt(take.samples, start, n, f * k / 2.0, take.rate));
    // The line's amplitude (a Hann window sums to n / 2) and its share of the power.
    const double amplitude = 4.0 * at / static_cast<double>(n);
    const double power = rms(take.samples, start, n);
    // A pure sine of amplitude 0.5 has 0.125 on both sides before the share is applied, so it
    // passes easily. The semitone neighbours rule out a detuned note; f / 2 and 1.5f rule out one
    // sounding an octave low, whose harmonics also include f. The last test lets another line be
    // up to five times stronger. Silence fails, since the comparisons are strict.
    return amplitude * amplitude / 2.0 > kLeastFundamentalShare * power * power
           && at > 4.0 * lineAt(take.samples, start, n, f / semitone, take.rate)
           && at > 4.0 * lineAt(take.samples, start, n, f * semitone, take.rate)
           && at > 2.0 * lineAt(take.samples, start, n, f / 2.0, take.rate)
           && at > 2.0 * lineAt(take.samples, start, n, f * 1.5, take.rate) && at > 0.2 * strongest;
}

bool diesAway(const Take& take)
{
    const size_t window = framesOf(0.1);
    double loudest = 0.0;
    for (size_t at = take.noteOn; at + window <= take.noteOff; at += window)
        loudest = std::max(loudest, rms(take.samples, at, window));
    // The tail must reach 3.1 s past the release, otherwise the answer is false.
    const size_t late = take.noteOff + framesOf(3.0);
    if (late + window > take.samples.size())
        return false;
    // -30 dB is a factor of about 0.0316: if the loudest held window has an RMS of 0.2, the late
    // one must be under about 0.0063. A silent take answers false.
    return rms(take.samples, late, window) < loudest * std::pow(10.0, -30.0 / 20.0);
}

bool clicksOnRelease(const Take& take)
{
    double peak = 0.0;
    // Only the first 0.05 s after the release is searched, and it must exceed the loudest held
    // sample to count as a click.
    for (size_t i = take.noteOff; i < take.noteOff + framesOf(0.05) && i < take.samples.size(); ++i)
        peak = std::max(peak, static_cast<double>(std::fabs(take.samples[i])));
    return peak > heldPeak(take);
}

std::vector<double> soundProfile(const Take& take)
{
    constexpr size_t n = 4096;
    std::vector<double> lines;
    // Two moments of 24 lines each give 48 numbers, with the key's own frequency at k = 2. A
    // moment that runs past the end adds zeros, so the profiles stay the same length and line up
    // in difference.
    for (const double seconds : {0.05, 0.5}) {
        const size_t start = take.noteOn + framesOf(seconds);
        for (int k = 1; k <= 24; ++k)
            lines.push_back(start + n <= take.samples.size()
                                ? lineAt(take.samples, start, n, take.noteFrequency() * k / 2.0, take.rate)
                                : 0.0);
    }
    double length = 0.0;
    for (const double x : lines)
        length += x * x;
    length = std::sqrt(length);
    // Scaling to unit length removes loudness: lines of 3 and 4 become 0.6 and 0.8. A silent
    // profile stays all zeros instead of being divided by zero.
    if (length > 0.0)
        for (double& x : lines)
            x /= length;
    return lines;
}

double difference(const std::vector<double>& a, const std::vector<double>& b)
{
    // Straight-line distance. Two sounding profiles lie between 0 and about 1.41, as no entry is
    // negative; a silent one is 1 away from a sounding one.
    double apart = 0.0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        apart += (a[i] - b[i]) * (a[i] - b[i]);
    return std::sqrt(apart);
}

} // namespace velmora_starter_bank
