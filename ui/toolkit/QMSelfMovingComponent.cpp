#include "ui/toolkit/QMSelfMovingComponent.h"

namespace quillmere {

namespace {

constexpr int kRepaintMessage = 16409;

} // namespace

QMSelfMovingComponent::QMSelfMovingComponent() = default;

QMSelfMovingComponent::~QMSelfMovingComponent() = default;

void QMSelfMovingComponent::startMove(int steps, int x, int y, int width, int height)
{
    stepsRemaining = steps;
    target = juce::Rectangle<int>(x, y, width, height);
    const int to[4] = {x, y, width, height};
    current[0] = getX();
    current[1] = getY();
    current[2] = getWidth();
    current[3] = getHeight();
    for (int i = 0; i < 4; ++i)
        delta[i] = steps > 0 ? (to[i] - current[i]) / steps : 0.0;
}

bool QMSelfMovingComponent::stepMove()
{
    if (stepsRemaining <= 0)
        return false;
    --stepsRemaining;
    if (stepsRemaining == 0) {
        // The sum of the steps can fall a hair short of the target (ten steps of 0.1 make
        // 0.9999...), which truncation would turn into a whole pixel: end exactly there.
        setBounds(target);
        return false;
    }
    for (int i = 0; i < 4; ++i)
        current[i] += delta[i];
    // static_cast truncates toward zero, also left of or above the parent.
    setBounds(static_cast<int>(current[0]), static_cast<int>(current[1]), static_cast<int>(current[2]),
              static_cast<int>(current[3]));
    return false;
}

void QMSelfMovingComponent::setBoundsNow(juce::Rectangle<int> bounds)
{
    stepsRemaining = 0;
    setBounds(bounds);
}

void QMSelfMovingComponent::handleCommandMessage(int commandId)
{
    if (commandId == kRepaintMessage)
        repaint();
}

} // namespace quillmere
