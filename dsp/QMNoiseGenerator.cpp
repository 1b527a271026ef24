#include "dsp/QMNoiseGenerator.h"

#include <algorithm>
#include <cmath>

#include "foundation/QMRandom.h"
#include "foundation/QMRange.h"

namespace quillmere {

namespace {

// Random values are drawn a block at a time: one atomic step of the generator per
// batch instead of one per sample.
constexpr int32_t kDrawBatch = 256;

// Walk inputs are limited to this magnitude; NaN reads as the lower end.
constexpr double kLargestWalkInput = 32768.0;

// A value from -1 to 1 (both ends can be drawn).
QMFRange unitRange()
{
    QMFRange r;
    r.start = -1.0;
    r.extent = 2.0;
    return r;
}

// A value within +-|width|.
QMFRange symmetricRange(double width)
{
    QMFRange r;
    r.start = std::min(width, -width);
    r.extent = std::fabs(2.0 * width);
    return r;
}

// Brings a walk value that stepped out of [-1, 1] back in by mirroring it at the bound it
// crossed (for steps of less than 2; larger ones fold periodically). A value exactly on a
// bound is already in: folding +1.0 would turn it into -1.0, a full-scale jump. NaN and
// infinite values land on a bound, so the walk itself never stops being a number.
double reflect(double v)
{
    if (v >= -1.0 && v <= 1.0)
        return v;
    return -wrapDouble(v, -1.0, 1.0);
}

} // namespace

QMNoiseGenerator::QMNoiseGenerator()
    : shared(QMRandom::instance()), random(shared)
{
}

QMNoiseGenerator::QMNoiseGenerator(const QMNoiseGenerator& other)
    : QMDspBase(other),
      mode(other.mode),
      interpolate(other.interpolate),
      current(other.current),
      target(other.target),
      samplesLeft(other.samplesLeft),
      step(other.step),
      sampleRate(other.sampleRate),
      samplesPerMs(other.samplesPerMs),
      shared(QMRandom::instance()),
      random(shared),
      segmentLength(other.segmentLength)
{
}

QMObject* QMNoiseGenerator::clone() const
{
    return new QMNoiseGenerator(*this);
}

void QMNoiseGenerator::reset()
{
    current = 0.0;
    target = 0.0;
}

void QMNoiseGenerator::activate(bool, double newSampleRate)
{
    sampleRate = newSampleRate;
    samplesPerMs = newSampleRate / 1000.0;
    current = 0.0;
    target = 0.0;
}

void QMNoiseGenerator::setMode(int32_t newMode)
{
    mode = newMode;
}

void QMNoiseGenerator::setInterpolate(bool flag)
{
    interpolate = flag;
}

void QMNoiseGenerator::processSegments(double* out, const double* durationIn, const double* walkIn, double walkScale,
                                       int32_t count, double durationScale)
{
    if (out == nullptr || count <= 0)
        return;
    for (int32_t i = 0; i < count; ++i) {
        if (samplesLeft < 1) {
            if (mode == 1) {
                target = random->nextDouble(unitRange());
            } else {
                const double walk = walkIn != nullptr ? walkIn[0] : 0.0;
                target = reflect(current + random->nextDouble(symmetricRange(walk * walkScale)));
            }
            // Durations are in milliseconds. A length that is not a number of samples
            // (a NaN or infinite duration, scale or rate) would otherwise end up as one
            // sample (NaN) or as a segment of 13 hours (infinity): keep the last length.
            const double duration = durationIn != nullptr ? durationIn[0] : 0.0;
            const double length = samplesPerMs * duration * durationScale;
            if (std::isfinite(length))
                segmentLength = std::max<int32_t>(toInt32Saturated(length), 1);
            samplesLeft = segmentLength;
            step = (target - current) / samplesLeft;
        }
        if (interpolate) {
            current += step;
            // Both ends of a glide lie in [-1, 1], so only rounding of the accumulated
            // steps carries current past a bound, by an ulp or two. Folding it would
            // throw it to the opposite end (a full-scale click); hold it at the bound.
            if (!(current >= -1.0 && current <= 1.0))
                current = clampDouble(current, -1.0, 1.0);
            out[i] = current;
        } else {
            // current stays where the last glide left it, so a held walk steps from there.
            out[i] = target;
        }
        --samplesLeft;
    }
}

void QMNoiseGenerator::processWhite(double* out, int32_t count)
{
    if (out == nullptr || count <= 0)
        return;
    const QMFRange range = unitRange();
    int32_t raw[kDrawBatch];
    for (int32_t done = 0; done < count; done += kDrawBatch) {
        const int32_t n = std::min(kDrawBatch, count - done);
        random->fillRaw(raw, n);
        for (int32_t i = 0; i < n; ++i)
            out[done + i] = random->rawToDouble(raw[i], range);
    }
}

void QMNoiseGenerator::addNoise(double* samples, double amplitude, int32_t count)
{
    if (samples == nullptr || count <= 0)
        return;
    QMFRange range;
    range.start = -amplitude;
    range.extent = amplitude < 0.0 ? 0.0 : 2.0 * amplitude;
    int32_t raw[kDrawBatch];
    for (int32_t done = 0; done < count; done += kDrawBatch) {
        const int32_t n = std::min(kDrawBatch, count - done);
        random->fillRaw(raw, n);
        for (int32_t i = 0; i < n; ++i)
            samples[done + i] += random->rawToDouble(raw[i], range);
    }
}

void QMNoiseGenerator::processRandomWalk(double* out, const double* in, double scale, int32_t count)
{
    if (out == nullptr || count <= 0)
        return;
    int32_t raw[kDrawBatch];
    for (int32_t done = 0; done < count; done += kDrawBatch) {
        const int32_t n = std::min(kDrawBatch, count - done);
        random->fillRaw(raw, n);
        for (int32_t j = 0; j < n; ++j) {
            const int32_t i = done + j;
            double c = in != nullptr ? in[i] : 0.0;
            c = std::isnan(c) ? -kLargestWalkInput : clampDouble(c, -kLargestWalkInput, kLargestWalkInput);
            const double v = reflect(current + random->rawToDouble(raw[j], symmetricRange(c * scale)));
            out[i] = v;
            current = v;
            target = v;
        }
    }
}

} // namespace quillmere
