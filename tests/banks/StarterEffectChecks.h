#pragma once
// What the starter bank's effect patches must do to a sine at their input, one row per
// effect: the input to play (a function of the frame, from the first frame the effect hears)
// and the measurement of what came out, made with expected values from outside the patch
// (the delay time, the modulation rate, the level and the lines a pure tone turns into). The
// engine-level bank test and the plug-in test through the VST 2 entry share the rows; gain
// is the part's volume (a new strip's 0.5, or 1 in the plug-in's presets).

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace velmora_starter_effects {

constexpr double kRate = 48000.0;
// The output operator rises over its first 50 ms: measurements start after it.
constexpr size_t kSettled = 9600;

inline size_t frames(double seconds)
{
    return static_cast<size_t>(seconds * kRate);
}

inline float sine(double hertz, double amplitude, size_t frame)
{
    return static_cast<float>(amplitude * std::sin(2.0 * M_PI * hertz * static_cast<double>(frame) / kRate));
}

// The magnitude of a line at f (amplitude units) over x[start, start + n), Hann-windowed.
inline double lineAt(const std::vector<float>& x, size_t start, size_t n, double f)
{
    double re = 0.0, im = 0.0;
    for (size_t i = 0; i < n && start + i < x.size(); ++i) {
        const double w = 0.5 - 0.5 * std::cos(2.0 * M_PI * static_cast<double>(i) / static_cast<double>(n));
        const double phase = 2.0 * M_PI * f * static_cast<double>(i) / kRate;
        re += w * x[start + i] * std::cos(phase);
        im -= w * x[start + i] * std::sin(phase);
    }
    return 4.0 * std::sqrt(re * re + im * im) / static_cast<double>(n);
}

inline double rmsOf(const std::vector<float>& x, size_t start, size_t n)
{
    double sum = 0.0;
    size_t count = 0;
    for (size_t i = start; i < start + n && i < x.size(); ++i, ++count)
        sum += static_cast<double>(x[i]) * x[i];
    return count > 0 ? std::sqrt(sum / static_cast<double>(count)) : 0.0;
}

inline double peakOf(const std::vector<float>& x, size_t start, size_t end)
{
    double p = 0.0;
    for (size_t i = start; i < end && i < x.size(); ++i)
        p = std::max(p, static_cast<double>(std::fabs(x[i])));
    return p;
}

// The output's loudness every 10 ms (RMS), from start on.
inline std::vector<double> envelope(const std::vector<float>& x, size_t start)
{
    std::vector<double> e;
    for (size_t at = start; at + frames(0.01) <= x.size(); at += frames(0.01))
        e.push_back(rmsOf(x, at, frames(0.01)));
    return e;
}

// The frequency (Hz) in [low, high] at which a loudness curve sampled every 10 ms swings
// most, by a direct transform in 0.01 Hz steps.
inline double swingRate(const std::vector<double>& e, double low, double high)
{
    double mean = 0.0;
    for (const double v : e)
        mean += v;
    mean /= static_cast<double>(std::max<size_t>(1, e.size()));
    double best = 0.0, bestMagnitude = -1.0;
    for (double f = low; f <= high; f += 0.01) {
        double re = 0.0, im = 0.0;
        for (size_t i = 0; i < e.size(); ++i) {
            re += (e[i] - mean) * std::cos(2.0 * M_PI * f * 0.01 * static_cast<double>(i));
            im -= (e[i] - mean) * std::sin(2.0 * M_PI * f * 0.01 * static_cast<double>(i));
        }
        const double m = re * re + im * im;
        if (m > bestMagnitude) {
            bestMagnitude = m;
            best = f;
        }
    }
    return best;
}

// The first frame from start on whose magnitude passes threshold; x.size() when none does.
inline size_t onsetFrom(const std::vector<float>& x, size_t start, double threshold)
{
    for (size_t i = start; i < x.size(); ++i)
        if (std::fabs(x[i]) > threshold)
            return i;
    return x.size();
}

// The lag in [shortest, longest] at which x, from start on, best matches its own stretch
// x[start, start + n): the largest sum of products, by a direct search.
inline size_t bestLag(const std::vector<float>& x, size_t start, size_t n, size_t shortest, size_t longest)
{
    size_t best = shortest;
    double bestSum = -1.0e300;
    for (size_t lag = shortest; lag <= longest; ++lag) {
        double sum = 0.0;
        for (size_t i = start; i < start + n && i + lag < x.size(); ++i)
            sum += static_cast<double>(x[i]) * x[i + lag];
        if (sum > bestSum) {
            bestSum = sum;
            best = lag;
        }
    }
    return best;
}

// The frequency the engine's pitch tracker reports for a pure tone: it windows 256 samples,
// takes their transform as 128 complex values and reports its strongest bin b as
// b / 128 * rate / 2, so a tone lands on the nearest multiple of rate / 256.
inline double trackedPitch(double hertz)
{
    const double step = kRate / 256.0;
    return std::round(hertz / step) * step;
}

struct EffectCheck {
    std::string name;
    double seconds;
    std::function<float(size_t)> input;
    std::function<void(const std::vector<float>& out, double gain)> check;
};

inline const std::vector<EffectCheck>& effectChecks()
{
    static const std::vector<EffectCheck> table = {
        {"Pass-Through", 1.0, [](size_t i) { return sine(440.0, 0.5, i); },
         [](const std::vector<float>& out, double gain) {
             // The tone at the level it came in (the output's volume is 0.999), and nothing else.
             const double level = lineAt(out, kSettled, 16384, 440.0);
             EXPECT_NEAR(level, 0.5 * gain, 0.5 * gain * 0.01) << "the level of the tone";
             EXPECT_NEAR(rmsOf(out, kSettled, 16384), 0.5 * gain / std::sqrt(2.0), 0.5 * gain * 0.01);
             for (const double f : {220.0, 880.0, 1320.0})
                 EXPECT_LT(lineAt(out, kSettled, 16384, f), level * 0.001) << f << " Hz";
         }},
        {"Input Echo", 1.2, [](size_t i) { return i < frames(0.05) ? sine(440.0, 0.5, i) : 0.0f; },
         [](const std::vector<float>& out, double gain) {
             // The dry burst, then its echo 0.3 s later to the frame (the lag at which the
             // output best matches the dry burst) at half its level.
             const size_t dry = onsetFrom(out, 0, 0.05 * gain);
             ASSERT_LT(dry, out.size()) << "no dry sound";
             const size_t echo = onsetFrom(out, dry + frames(0.1), 0.05 * gain);
             ASSERT_LT(echo, out.size()) << "no echo";
             EXPECT_EQ(bestLag(out, dry, frames(0.05), frames(0.2), frames(0.4)), frames(0.3)) << "the echo's delay";
             const double dryPeak = peakOf(out, dry, dry + frames(0.05));
             const double echoPeak = peakOf(out, echo, echo + frames(0.05));
             EXPECT_NEAR(echoPeak / dryPeak, 0.5, 0.08) << "the echo's level";
             EXPECT_NEAR(dryPeak, 0.5 * 0.8 * gain, 0.5 * 0.8 * gain * 0.1) << "the dry level";
         }},
        {"Input Filter Sweep", 12.0, [](size_t i) { return sine(2500.0, 0.3, i); },
         [](const std::vector<float>& out, double) {
             // A tone above the sweep's top: the lowpass lets more of it through the higher
             // its centre, so the tone's loudness follows the sweep.
             const std::vector<double> e = envelope(out, kSettled);
             EXPECT_NEAR(swingRate(e, 0.05, 2.0), 0.2, 0.02) << "the sweep's rate";
             const auto [low, high] = std::minmax_element(e.begin(), e.end());
             EXPECT_GT(*high, 3.0 * *low) << "the sweep's depth";
         }},
        {"Input Tremolo", 2.0, [](size_t i) { return sine(440.0, 0.5, i); },
         [](const std::vector<float>& out, double gain) {
             const std::vector<double> e = envelope(out, kSettled);
             EXPECT_NEAR(swingRate(e, 1.0, 20.0), 5.0, 0.1) << "the tremolo's rate";
             // Full level at the top of the swing, a fifth of it at the bottom.
             const auto [low, high] = std::minmax_element(e.begin(), e.end());
             EXPECT_NEAR(*high, 0.5 * 0.9 * gain / std::sqrt(2.0), 0.5 * 0.9 * gain * 0.1);
             EXPECT_GT(*high, 3.0 * *low) << "the tremolo's depth";
         }},
        {"Ring Modulator", 1.0, [](size_t i) { return sine(440.0, 0.5, i); },
         [](const std::vector<float>& out, double gain) {
             // 440 Hz times 300 Hz: lines at 140 and 740 Hz, each half the product's amplitude.
             const double below = lineAt(out, kSettled, 16384, 140.0);
             const double above = lineAt(out, kSettled, 16384, 740.0);
             EXPECT_NEAR(below, 0.25 * 0.9 * gain, 0.25 * 0.9 * gain * 0.1);
             EXPECT_NEAR(above, 0.25 * 0.9 * gain, 0.25 * 0.9 * gain * 0.1);
             EXPECT_LT(lineAt(out, kSettled, 16384, 440.0), 0.02 * above) << "the input's own pitch";
         }},
        {"Drive", 1.0, [](size_t i) { return sine(440.0, 0.25, i); },
         [](const std::vector<float>& out, double) {
             // A pure tone comes out with odd harmonics, the third clearly heard.
             const double fundamental = lineAt(out, kSettled, 16384, 440.0);
             EXPECT_GT(fundamental, 0.0);
             EXPECT_GT(lineAt(out, kSettled, 16384, 1320.0), 0.05 * fundamental) << "no third harmonic";
             EXPECT_LT(lineAt(out, kSettled, 16384, 880.0), 0.05 * fundamental) << "an even harmonic";
         }},
        {"Envelope Filter", 2.0,
         [](size_t i) { return sine(1500.0, i < frames(1.0) ? 0.05 : 0.5, i); },
         [](const std::vector<float>& out, double) {
             // The same tone ten times louder comes out far more than ten times louder: the
             // loud input opens the lowpass over it, the quiet one leaves it closed.
             const double quiet = lineAt(out, frames(0.5), 16384, 1500.0) / 0.05;
             const double loud = lineAt(out, frames(1.5), 16384, 1500.0) / 0.5;
             EXPECT_GT(loud, 4.0 * quiet) << "gain " << quiet << " quiet, " << loud << " loud";
         }},
        {"Pitch Double", 2.0, [](size_t i) { return sine(i < frames(1.0) ? 440.0 : 880.0, 0.4, i); },
         [](const std::vector<float>& out, double gain) {
             // The tone, and a sine at the pitch the tracker hears for it, for both tones.
             for (const auto& [from, hertz] : {std::pair<size_t, double>{frames(0.3), 440.0}, {frames(1.3), 880.0}}) {
                 const double dry = lineAt(out, from, 16384, hertz);
                 EXPECT_NEAR(dry, 0.4 * 0.7 * 0.9 * gain, 0.4 * 0.7 * 0.9 * gain * 0.15) << hertz << " Hz";
                 const double tracked = trackedPitch(hertz);
                 ASSERT_GT(std::fabs(tracked - hertz), 20.0) << "the double would hide under the tone";
                 EXPECT_GT(lineAt(out, from, 16384, tracked), 0.2 * dry) << "no double at " << tracked << " Hz";
             }
         }},
    };
    return table;
}

} // namespace velmora_starter_effects
