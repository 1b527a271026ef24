#pragma once
// Audio thread: advance and clear run on it and neither allocates, frees, locks, logs nor
// waits.
//
// The gain of one operator input over a block: the input's weight, times the patch
// parameter that drives the input when one is bound, ramped from the value read at the
// block before to the value read now (so the first block after a reset fades in from 0).
// Every operator that scales an input by its patch parameter keeps one per such input.

namespace quillmere {

class QMControlValue;

struct QMInputGain {
    QMControlValue* control = nullptr;
    double currentValue = 0.0;
    double previousValue = 0.0;

    // Reads the bound control value (when there is one) and gives the block's ramp ends:
    // weight * previousValue to weight * currentValue, or weight at both ends unbound.
    void advance(double weight, double& gainStart, double& gainEnd);
    void clear()
    {
        currentValue = 0.0;
        previousValue = 0.0;
    }
};

} // namespace quillmere
