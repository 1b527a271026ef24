/*
 * Renders a take and its family into a small fixed-size image. The note-on and note-off positions
 * pick two stretches of samples: a long one whose peak per column becomes the hill, and a short
 * one of three cycles that becomes the waveform line. Each is scaled by its own peak, so the
 * picture shows shape and not absolute level. The layers go on back to front: background, hill,
 * release line, waveform, frame.
 */
#include "resources/banks/StarterPicture.h"

#include <algorithm>
#include <cmath>

namespace velmora_starter_bank {

namespace {

// One colour per family.
juce::Colour colourOf(Family family)
{
    switch (family) {
    case Family::source:
        return juce::Colour(0xff1fb3a3);
    case Family::filter:
        return juce::Colour(0xfff2b233);
    case Family::envelope:
        return juce::Colour(0xff9a7cf4);
    case Family::percussion:
        return juce::Colour(0xffe8604c);
    case Family::frequencyModulation:
        return juce::Colour(0xff3d9be9);
    case Family::modulation:
        return juce::Colour(0xff6cc24a);
    case Family::delay:
        return juce::Colour(0xffd864b4);
    case Family::sampler:
        return juce::Colour(0xffc8d23c);
    case Family::bred:
        return juce::Colour(0xfff0dca0);
    case Family::effect:
        return juce::Colour(0xff4cc8e8);
    }
    // Reached only by a value outside the enumerators, since each of them has its case above.
    return juce::Colours::white;
}

// What the hill spans: from a little before the key to a while after it was let go.
constexpr double kBeforeKeySeconds = 0.1;
constexpr double kAfterReleaseSeconds = 1.6;
// The waveform: this many cycles of the note, from this long into the held note.
constexpr double kCycles = 3.0;
constexpr double kWaveIntoNoteSeconds = 0.12;

// The range is half-open and clipped to the samples there are; an empty one gives 0.
double peakOf(const std::vector<float>& x, size_t from, size_t to)
{
    double peak = 0.0;
    for (size_t i = from; i < to && i < x.size(); ++i)
        peak = std::max(peak, static_cast<double>(std::fabs(x[i])));
    return peak;
}

} // namespace

juce::Image drawPicture(const Take& take, Family family)
{
    const float w = static_cast<float>(kPictureWidth);
    const float h = static_cast<float>(kPictureHeight);
    const juce::Colour base = colourOf(family);
    juce::Image picture(juce::Image::ARGB, kPictureWidth, kPictureHeight, true);
    juce::Graphics g(picture);

    // Both ends of the gradient have x = 0, so it runs straight down.
    g.setGradientFill(juce::ColourGradient(base.darker(1.6f), 0.0f, 0.0f, juce::Colour(0xff0c0c12), 0.0f, h, false));
    g.fillRoundedRectangle(0.0f, 0.0f, w, h, 6.0f);

    const std::vector<float>& x = take.samples;
    const auto frames = [&](double seconds) { return static_cast<size_t>(std::max(0.0, seconds * take.rate)); };
    // The positions are unsigned: a note-on at 2000 with 4800 frames of lead starts at 0 instead
    // of wrapping round.
    const size_t from = take.noteOn > frames(kBeforeKeySeconds) ? take.noteOn - frames(kBeforeKeySeconds) : 0;
    const size_t to = std::min(x.size(), take.noteOff + frames(kAfterReleaseSeconds));

    // The loudness: the peak of each column's stretch, as a hill along the bottom.
    if (to > from) {
        // The floor keeps a silent take from dividing by zero; its hill stays flat.
        const double loudest = std::max(1e-6, peakOf(x, from, to));
        const size_t span = to - from;
        juce::Path hill;
        hill.startNewSubPath(0.0f, h);
        for (int column = 0; column <= kPictureWidth; ++column) {
            // Multiplying before dividing keeps the rounding of one column from adding up over the
            // next ones.
            const size_t a = from + span * static_cast<size_t>(column) / kPictureWidth;
            const size_t b = from + span * static_cast<size_t>(column + 1) / kPictureWidth;
            // With fewer samples than columns a and b can be equal, so at least one sample is
            // asked for.
            const double level = peakOf(x, a, std::max(a + 1, b)) / loudest;
            hill.lineTo(static_cast<float>(column), h - 2.0f - static_cast<float>(level) * h * 0.55f);
        }
        hill.lineTo(w, h);
        hill.closeSubPath();
        g.setColour(base.withAlpha(0.3f));
        g.fillPath(hill);
        g.setColour(base.withAlpha(0.65f));
        g.strokePath(hill, juce::PathStrokeType(1.0f));

        // Where the key was let go.
        const float release = w * static_cast<float>(take.noteOff - from) / static_cast<float>(span);
        g.setColour(juce::Colours::white.withAlpha(0.25f));
        // The line starts at 0.45 of the height, about where the loudest column peaks.
        g.drawLine(release, h * 0.45f, release, h - 2.0f, 1.0f);
    }

    // A few cycles of the held note, from a rising zero crossing, scaled to fill the height
    // given to them whatever their level.
    const size_t cycle = std::max<size_t>(8, static_cast<size_t>(take.rate / take.noteFrequency()));
    size_t start = take.noteOn + frames(kWaveIntoNoteSeconds);
    // Looks through one cycle at most; without a crossing the start stays where it was.
    for (size_t i = start + 1; i < start + cycle && i < x.size(); ++i)
        if (x[i - 1] < 0.0f && x[i] >= 0.0f) {
            start = i;
            break;
        }
    // At 48000 Hz and 440 Hz a cycle is 109 samples and the length 327.
    const size_t length = static_cast<size_t>(kCycles * static_cast<double>(cycle));
    // The loop below also reads the sample at start + length, hence the strict comparison; a
    // shorter take gets no waveform.
    if (start + length < x.size()) {
        const double level = std::max(1e-6, peakOf(x, start, start + length));
        juce::Path wave;
        for (size_t i = 0; i <= length; ++i) {
            const float px = 4.0f + (w - 8.0f) * static_cast<float>(i) / static_cast<float>(length);
            const float py = h * 0.36f - static_cast<float>(x[start + i] / level) * h * 0.27f;
            if (i == 0)
                wave.startNewSubPath(px, py);
            else
                wave.lineTo(px, py);
        }
        // The same path twice: a wide faint glow, then the bright line over it.
        g.setColour(base.withAlpha(0.3f));
        g.strokePath(wave, juce::PathStrokeType(4.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
        g.setColour(base.brighter(0.6f));
        g.strokePath(wave, juce::PathStrokeType(1.6f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    }

    g.setColour(base.withAlpha(0.8f));
    // The half-pixel inset puts the one-pixel line on whole pixels.
    g.drawRoundedRectangle(0.5f, 0.5f, w - 1.0f, h - 1.0f, 6.0f, 1.0f);
    return picture;
}

} // namespace velmora_starter_bank
