#pragma once
// Audio thread: instance and mix run on it and never allocate, lock, log or wait; initialise, the constructors and setActive allocate and must not.
//
// The process-wide mixer through which every output operator adds its signal to a voice's
// output channels, with a gain ramp and an equal-power pan read from a square-root table
// of 4096 steps. One object serves every voice of every part: mix only reads the table
// and writes the caller's buffers, so concurrent calls for different buffers are safe.
//
// When the shared mixer exists: initialise builds it once (idempotent, safe to call from
// several threads at once). A static initialiser of this library runs it before main,
// and the engine may call it again at start-up; instance only reads it and never builds,
// so no audio thread can be the one that creates it.

#include <cstdint>
#include <memory>

#include "dsp/QMDspBase.h"
#include "dsp/QMSignalDistorter.h"

namespace quillmere {

class QMSurroundMixer : public QMDspBase {
public:
    // Owns a distorter with the square-root table (power curve, exponent 0.5), activated
    // at once.
    QMSurroundMixer();
    // A fresh identifier; a square-root table of its own.
    QMSurroundMixer(const QMSurroundMixer& other);
    QMSurroundMixer& operator=(const QMSurroundMixer&) = delete;
    ~QMSurroundMixer() override;

    // Makes the process-wide mixer when it does not exist yet; held by a counted static
    // holder released at process exit.
    static void initialise();
    // The process-wide mixer: an atomic read. Null only before initialise has run (which
    // the library does before main) and after the holder is released at exit.
    static QMSurroundMixer* instance();

    QMObject* clone() const override;
    const char* getClassName() const override { return "QMSurroundMixer"; }
    // Nothing: the mixer keeps no state between blocks.
    void reset() override {}
    // Stores the flag and passes it to the distorter; off frees the square-root table
    // (after which every panned gain is 0). The engine never switches the mixer off.
    void setActive(bool state) override;

    // Adds count samples of in to outs[0 ... channelCount - 1]. g is the gain, from
    // gainStart growing by (gainEnd - gainStart) / count per sample; T(v) is the
    // square-root lookup table[min(4095, trunc(|v| * 4096))], so T(1) = sqrt(4095 / 4096).
    // A channel count above 2 is rounded down to an even one, K.
    //  - One channel: the gain-ramped sum of in (mixWithRamp); pan is not read.
    //  - Two: p = pan[i] * s, s ramping from panScaleStart like g; left += in * T(1 - p) * g,
    //    right += in * T(p) * g. Pan 0 is left, 1 right, 0.5 the centre (~0.707 each).
    //  - K >= 4 with spread[0] == 1.0: the two-channel rule on the last pair,
    //    outs[K - 2] and outs[K - 1], with p = pan[i] (no pan scale).
    //  - K >= 4 otherwise: the K / 2 channel pairs lie at equal steps along the spread,
    //    pair 0 at spread 0 and the last pair at spread 1 (where the rule above also puts
    //    the signal). Sample i falls between pairs j and j + 1 (step = 1 / (K / 2 - 1)),
    //    f its fraction of the way from j to j + 1, a = pan[i]:
    //      pair j's left and right += in * T(1 - a) * T(1 - f) * g, in * T(a) * T(1 - f) * g
    //      pair j + 1's left, right += in * T(1 - a) * T(f) * g,    in * T(a) * T(f) * g
    //    A spread outside [0, 1] is held to its nearer end, NaN to 0.
    // A null pan reads as the centre (0.5) and a null spread as 1.0. A channel count below
    // 1, a count of 0 or less, or null outs, channel buffers or in write nothing.
    // reservedStart and reservedEnd are carried by callers (always 1.0) and not read.
    void mix(double* const* outs, int32_t channelCount, const double* in, int32_t count, const double* pan,
             double panScaleStart, double panScaleEnd, const double* spread, double reservedStart,
             double reservedEnd, double gainStart, double gainEnd) const;

    const QMSignalDistorter& getDistorter() const { return *distorter; }

private:
    std::unique_ptr<QMSignalDistorter> distorter;
};

} // namespace quillmere
