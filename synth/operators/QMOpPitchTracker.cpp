#include "synth/operators/QMOpPitchTracker.h"

#include <algorithm>
#include <cmath>

#include "dsp/QMDspBase.h"
#include "dsp/QMWaveforms.h"
#include "foundation/QMString.h"

namespace quillmere {

QMOpPitchTracker::QMOpPitchTracker(QMRenderEngineAttributes* engineAttributes)
    : QMOperator(engineAttributes)
{
    // The analysis window is read on the audio thread, which never builds it.
    QMWaveforms::initialise();
    setPortCounts(1, 1);
    sampleRate = renderSampleRate();
}

QMOpPitchTracker::QMOpPitchTracker(QMRenderEngineAttributes* engineAttributes, const QMSmartPtr<QMRiffPacker>& chunk)
    : QMOperator(engineAttributes, chunk)
{
    QMWaveforms::initialise();
    setPortCounts(1, 1);
    sampleRate = renderSampleRate();
}

QMOpPitchTracker::QMOpPitchTracker(const QMOpPitchTracker& other)
    : QMOperator(other),
      lastPitch(other.lastPitch),
      frameFill(other.frameFill),
      frameSize(other.frameSize),
      sampleRate(other.sampleRate)
{
    std::copy(other.frame, other.frame + kFrameSize, frame);
}

double QMOpPitchTracker::renderSampleRate() const
{
    const double rate = QMOperator::renderSampleRate();
    return (rate > 0.0 && std::isfinite(rate)) ? rate : kDefaultSampleRate;
}

void QMOpPitchTracker::reset()
{
    frameFill = 0;
    lastPitch = 0.0;
    sampleRate = renderSampleRate();
    QMOpPitchTracker::setActive(isActive());
}

void QMOpPitchTracker::setActive(bool state)
{
    sampleRate = renderSampleRate();
    frameFill = 0;
    if (state)
        std::fill(frame, frame + kFrameSize, 0.0);
    QMOperator::setActive(state);
}

QMSmartPtr<QMString> QMOpPitchTracker::getPortName(int32_t kind, int32_t index) const
{
    if (kind == kInputPort && index == 0)
        return QMSmartPtr<QMString>(new QMString("Input Signal"));
    if (kind == kOutputPort && index == 0)
        return QMSmartPtr<QMString>(new QMString("Instant Pitch Value"));
    return QMSmartPtr<QMString>();
}

const char* QMOpPitchTracker::getDescription() const
{
    return "Performs a frequency analysis of PCM input signal and generates"
           "                                                     "
           "a control value to represent the dominant frequency in Hz.";
}

double QMOpPitchTracker::frequencyOfBin(int32_t bin, double rate)
{
    if (bin < 0 || bin >= kBinCount)
        return -1.0;
    // The frame's real samples are paired into complex values, so a real tone of
    // frequency f shows most strongly at bin 128 - f / (rate / 256). Bin 0 holds both a
    // constant and the Nyquist frequency; a constant or a tone too low to leave it is by
    // far the likelier, so it reads as 0 Hz instead of rate / 2.
    if (bin == 0)
        return 0.0;
    return static_cast<double>(kBinCount - bin) / kBinCount * rate * 0.5;
}

int32_t QMOpPitchTracker::strongestBin()
{
    applyHannWindow(frame, kFrameSize);
    fft(frame, kBinCount);
    int32_t best = -1;
    double bestPower = 0.0;
    for (int32_t bin = 0; bin < kBinCount; ++bin) {
        const double re = frame[2 * bin];
        const double im = frame[2 * bin + 1];
        const double power = re * re + im * im;
        // Strictly greater: the first of equal bins wins, and a silent bin never counts.
        if (power > bestPower) {
            bestPower = power;
            best = bin;
        }
    }
    return best;
}

void QMOpPitchTracker::process(int32_t inputCount, double** inputs, int32_t outputCount, double** outputs,
                               int32_t frames, QMOpExecDesc* execDesc)
{
    if (frames <= 0)
        return;
    const double* in = (inputs != nullptr && inputCount > 0) ? inputs[0] : nullptr;
    double* out = (outputs != nullptr && outputCount > 0) ? outputs[0] : nullptr;

    // Samples of the block beyond the frame's room are not used.
    const int32_t taken = std::min(frameSize - frameFill, frames);
    for (int32_t i = 0; i < taken; ++i)
        frame[frameFill + i] = in != nullptr ? in[i] : 0.0;
    frameFill += taken;

    if (frameFill == frameSize) {
        frameFill = 0;
        const double found = frequencyOfBin(strongestBin(), sampleRate);
        // A silent frame names no frequency: the estimate stays where it was.
        const double pitch = found >= 0.0 ? found : lastPitch;
        if (out != nullptr) {
            if (pitch == lastPitch) {
                std::fill(out, out + frames, lastPitch);
            } else {
                const double difference = pitch - lastPitch;
                for (int32_t j = 0; j < frames; ++j)
                    out[j] = lastPitch + static_cast<double>(j) * difference / static_cast<double>(frames);
            }
        }
        lastPitch = pitch;
    } else if (out != nullptr) {
        // No analysis this block: the estimate is held rather than leaving an older
        // block's samples in the port.
        std::fill(out, out + frames, lastPitch);
    }

    QMOperator::process(inputCount, inputs, outputCount, outputs, frames, execDesc);
}

} // namespace quillmere
