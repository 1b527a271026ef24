#pragma once
// A juce::Timer that calls a plain function with a context pointer, so a component that is
// not itself a timer (or needs several) can be ticked by its owner's code. Start and stop
// are juce::Timer's own; the timer stops when it is destroyed. Message thread only.

#include <juce_events/juce_events.h>

namespace quillmere {

class QMTimer : public juce::Timer {
public:
    using Callback = void (*)(void* context);

    QMTimer();
    ~QMTimer() override;

    // Replaces the function and its context; a null function makes the ticks do nothing.
    void setCallback(Callback function, void* context);

    void timerCallback() override;

private:
    Callback callback = nullptr;
    void* callbackContext = nullptr;

    JUCE_DECLARE_NON_COPYABLE(QMTimer)
};

} // namespace quillmere
