#pragma once
// Audio thread: process, setMode and reset run on it (setMode and reset between blocks, never during process); none allocates, frees, locks, logs or waits. setActive allocates and frees the frame buffers and stays off it, as do construction, copying and destruction.
//
// A block-wise spectral effect. Each block of H input samples completes a frame of
// L = 2H samples that overlaps the previous frame by half; the frame is windowed with the
// raised cosine, transformed as H complex values (sample pairs are the real and imaginary
// parts), reshaped by the spectral function of the current mode, transformed back,
// windowed again and overlap-added into the output.
//
// The inverse transform is scaled so that an unchanged spectrum gives back the input: the
// 1 / H of the transform pair and the overlap-added square of the window are divided out.
// With identity settings (mode 1 with ratio 1, mode 10 at rate 1 from bin 0, mode 5 or 6
// fed the same signal as side-chain) the output is the input delayed by one block.
//
// Modes (setMode), the side-chain transformed only where marked:
//   1  frequency scaling by the ratio param, limited to [0.01, 16] (the default)
//   2  shift of the spectrum by trunc(param) bins, vacated bins left at 0
//   3  element-wise product of the analysis and side-chain spectra (side-chain)
//   4  element-wise square of the analysis spectrum
//   5  magnitudes of the analysis with the angles of the side-chain (side-chain)
//   6  magnitudes of the side-chain with the angles of the analysis (side-chain)
//   7  the lower half of the bins mirrored, gain falling from 1 across it (side-chain)
//   8  each half of the frame rotated by trunc(wrap(param) * H) values
//   9  a band around the centre bin wrap(param) * (H - 1), tapering to 0 over H / 8 bins
//   10 the spectrum read from bin trunc(wrap(param) * H) at steps of 2^-side, the side
//      value limited to [-10, 10]; reads past the top bin wrap back to the start bin
//   11 peak morphing between the analysis and the side-chain by wrap(param) (side-chain)
//   12 magnitudes smoothed across the bins with coefficient (side + 1) / 2 (side limited
//      to [-1, 1]), added back scaled by param limited to [0, 1]
// wrap(param) is wrapDouble(param, 0, 1). Where no side-chain is transformed, the first
// side sample of each block is the side value. Polar forms take the angle with atan2, so
// every bin keeps its quadrant.

#include <cstdint>

#include "dsp/QMDspBase.h"

namespace quillmere {

class QMFreqTweaker : public QMDspBase {
public:
    // The frame length is a power of two in this range.
    static constexpr int32_t kMinimumFrameLength = 16;
    static constexpr int32_t kMaximumFrameLength = 65536;
    // The window of bins in which mode 11 looks for a peak.
    static constexpr int32_t kPeakSearchBins = 64;

    // frameLength is limited to [kMinimumFrameLength, kMaximumFrameLength] and rounded
    // down to a power of two, since the transform takes only powers of two. Inactive, no
    // buffers, mode 1.
    explicit QMFreqTweaker(int32_t frameLength = 1024);
    // Copies the frame length and the mode. The copy starts inactive, as every copied
    // block does, and so without buffers: setActive(true) gives it its own.
    QMFreqTweaker(const QMFreqTweaker& other);
    QMFreqTweaker& operator=(const QMFreqTweaker&) = delete;
    ~QMFreqTweaker() override;

    QMObject* clone() const override;
    const char* getClassName() const override { return "QMFreqTweaker"; }
    // When active: zeroes the analysis and side-chain frames (L each) and the overlap and
    // both polar work areas (H each). Inactive: nothing.
    void reset() override;
    // Stores the flag and frees every buffer; switched on, allocates them again (zeroed)
    // and resets.
    void setActive(bool state) override;

    // One block of H samples: out receives H samples, in and side are read for H; out
    // may be the same array as in or side. A null in or side reads as silence; a null
    // out does nothing. Without buffers (inactive) out is filled with silence.
    virtual void process(double* out, const double* in, const double* side, double param);
    // Selects the spectral function, applied from the next process on, and whether the
    // side-chain is transformed. Values outside 2 to 12 select mode 1. Modes 11 and 12
    // reset first.
    virtual void setMode(int32_t mode);

    int32_t getMode() const { return mode; }
    int32_t getFrameLength() const { return frameLength; }
    // The block length and the number of complex bins.
    int32_t getHalfFrame() const { return halfFrame; }
    bool getUsesSideChain() const { return usesSideChain; }

private:
    using SpectralFunction = void (QMFreqTweaker::*)(double param);

    void allocateBuffers();
    void freeBuffers();

    // Magnitudes into polar[0 ... H), angles into polar[H ... L).
    void toPolar(const double* spectrum, double* polar) const;
    // The inverse of toPolar into output.
    void fromPolar(const double* polar);
    // The side value of a block without side-chain: the first side sample.
    double sideValue() const { return sideChain[0]; }

    void scaleFrequencies(double param);
    void shiftBins(double param);
    void multiplySpectra(double param);
    void squareSpectrum(double param);
    void crossAnalysisMagnitudes(double param);
    void crossSideMagnitudes(double param);
    void reverseLowerHalf(double param);
    void rotateHalves(double param);
    void taperBand(double param);
    void resampleSpectrum(double param);
    void morphPeaks(double param);
    void smoothMagnitudes(double param);

    int32_t frameLength;
    int32_t halfFrame;
    double* analysis = nullptr;
    double* sideChain = nullptr;
    bool usesSideChain = false;
    double* output = nullptr;
    double* overlap = nullptr;
    double* smoothA = nullptr;
    double* smoothB = nullptr;
    SpectralFunction activeMode;
    SpectralFunction nextMode;
    int32_t mode = 1;
    // Per position of a block: 1 / (H * (w[n]^2 + w[n + H]^2)) for the window w, the
    // gain that makes an unchanged spectrum overlap-add back to the input.
    double* overlapGain = nullptr;
    // False after a block without side-chain: the first half of the side-chain frame then
    // holds no signal and is cleared before a side-chain block uses it.
    bool sideChainPrimed = true;
};

} // namespace quillmere
