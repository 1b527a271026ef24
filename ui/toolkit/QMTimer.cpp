/*
 * Passes the ticks of a juce::Timer to a plain function with its context, ignoring them while none
 * is set.
 */
#include "ui/toolkit/QMTimer.h"

namespace quillmere {

QMTimer::QMTimer() = default;

QMTimer::~QMTimer()
{
    stopTimer();
}

void QMTimer::setCallback(Callback function, void* context)
{
    callback = function;
    callbackContext = context;
}

void QMTimer::timerCallback()
{
    if (callback != nullptr)
        callback(callbackContext);
}

} // namespace quillmere
