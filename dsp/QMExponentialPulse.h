#pragma once
// Audio thread: process, restart, reset and setActive run on it; none allocates, locks, logs or waits. getLevelMirror may be called from any thread while it runs.
//
// A one-shot attack-decay envelope of power curves. After restart it rises from a start
// level to the peak over attackSamples samples (the last of them is exactly the peak),
// falls towards the end level over decaySamples samples (reaching it exactly on the last
// one) and then holds the end level. The rise is (p / attack)^attackCurve of the way, the
// fall 1 - (p / decay)^(1 / decayCurve) of the way back, p counting within the segment.
// A restart starts the rise from the level last produced, read back from a 32-bit mirror
// of it (level x 2147483647, truncated and saturated), so retriggering never jumps for
// levels within [-1, 1]; the mirror is the one value other threads may read.
//
// Lengths: a negative length counts as 0; a decay of 0 lasts one sample in the formula
// while the envelope's total length keeps it at 0, so zero-length segments never divide
// by zero. Output does not depend on how a stream is cut into blocks.

#include <atomic>
#include <cstdint>

#include "dsp/QMDspBase.h"

namespace quillmere {

class QMExponentialPulse : public QMDspBase {
public:
    // Finished at the end level: position = totalSamples, currentLevel = endLevel. A decay
    // curve of 0 becomes 0.0001 (single precision), which holds the level near the peak for
    // almost the whole decay.
    QMExponentialPulse(int32_t attackSamples, int32_t decaySamples, double attackCurve, double decayCurve,
                       double startLevel, double peakLevel, double endLevel);
    // Copies every setting and starts finished at the source's end level; a fresh
    // identifier, inactive.
    QMExponentialPulse(const QMExponentialPulse& other);
    QMExponentialPulse& operator=(const QMExponentialPulse&) = delete;
    ~QMExponentialPulse() override = default;

    QMObject* clone() const override;
    const char* getClassName() const override { return "QMExponentialPulse"; }
    // Finished: position = attackSamples + decaySamples; currentLevel = startLevel =
    // endLevel, mirrored.
    void reset() override;
    // Calls reset; the flag itself is not stored.
    void setActive(bool state) override;

    // Starts a new attack from the mirrored level.
    virtual void restart();
    // Writes count samples of the envelope.
    virtual void process(double* out, int32_t count);

    int32_t getPosition() const { return position; }
    double getStartLevel() const { return startLevel; }
    double getCurrentLevel() const { return currentLevel; }
    // The last block's final level x 2147483647, truncated; safe from any thread.
    int32_t getLevelMirror() const { return levelMirror.load(std::memory_order_relaxed); }
    int32_t getAttackSamples() const { return attackSamples; }
    int32_t getDecaySamples() const { return decaySamples; }
    int32_t getTotalSamples() const { return totalSamples; }
    double getAttackCurve() const { return attackCurve; }
    double getDecayCurve() const { return decayCurve; }
    double getPeakLevel() const { return peakLevel; }
    double getEndLevel() const { return endLevel; }
    bool isFinished() const { return position >= totalSamples; }

    // Scale of the level mirror.
    static constexpr double kMirrorScale = 2147483647.0;
    // What a decay curve of 0 becomes.
    static constexpr double kSmallestDecayCurve = (double)0.0001f;

private:
    void mirror(double level);

    int32_t position = 0;
    double startLevel = 0.0;
    double currentLevel = 0.0;
    // Relaxed: it is a lone value that readers sample, and nothing else is published with it.
    std::atomic<int32_t> levelMirror{0};
    int32_t attackSamples = 0;
    // At least 1.
    int32_t decaySamples = 1;
    // attackSamples plus the decay length as given (before it is raised to 1).
    int32_t totalSamples = 0;
    double peakLevel = 0.0;
    double endLevel = 0.0;
    double attackCurve = 1.0;
    double decayCurve = 1.0;
};

} // namespace quillmere
