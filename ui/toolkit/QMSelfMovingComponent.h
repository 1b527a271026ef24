#pragma once
// A component that glides to new bounds in a number of equal steps, one per stepMove
// call from its owner's timer (the population window steps its moving icons every
// 10 ms). The bounds are followed as real numbers, so steps of less than a pixel add up,
// and the last step lands exactly on the target.
// Message thread only.

#include <juce_gui_basics/juce_gui_basics.h>

namespace quillmere {

class QMSelfMovingComponent : public juce::Component {
public:
    QMSelfMovingComponent();
    ~QMSelfMovingComponent() override;

    // Starts gliding from the present bounds to (x, y, width, height) in steps steps. With
    // no steps nothing moves.
    void startMove(int steps, int x, int y, int width, int height);
    // One step of the glide, when one is left; always answers false.
    bool stepMove();
    // Stops any glide and takes the bounds at once.
    void setBoundsNow(juce::Rectangle<int> bounds);
    bool isMoving() const { return stepsRemaining > 0; }
    juce::Rectangle<int> getTargetBounds() const { return target; }

    void handleCommandMessage(int commandId) override;

private:
    int stepsRemaining = 0;
    juce::Rectangle<int> target;
    double current[4] = {};
    double delta[4] = {};

    JUCE_DECLARE_NON_COPYABLE(QMSelfMovingComponent)
};

} // namespace quillmere
