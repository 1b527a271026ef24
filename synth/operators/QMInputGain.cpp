/*
 * Works out the gain ramp of one operator input, block by block.
 */
#include "synth/operators/QMInputGain.h"

#include "synth/engine/QMControlValue.h"

namespace quillmere {

void QMInputGain::advance(double weight, double& gainStart, double& gainEnd)
{
    if (control == nullptr) {
        gainStart = weight;
        gainEnd = weight;
        return;
    }
    // Shifted before the new read, so consecutive ramps join while the weight stays the same.
    previousValue = currentValue;
    currentValue = control->getCurrentValue();
    gainStart = weight * previousValue;
    gainEnd = weight * currentValue;
}

} // namespace quillmere
