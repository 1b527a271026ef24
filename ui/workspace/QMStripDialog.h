#pragma once
// A modal dialog window of the synth strip (the parameter-information dialog, the bank
// chooser): a native title bar, not resizable, centred on a component, ended by its
// buttons (through the OK/Cancel body's modal result), by Escape or by closing it, which
// both answer 0. It deletes itself when its modal state ends, after finished has heard the
// result. Message thread only.

#include <juce_gui_basics/juce_gui_basics.h>

namespace quillmere {

class QMStripDialog : public juce::DialogWindow {
public:
    QMStripDialog(const juce::String& title, juce::Colour background);
    ~QMStripDialog() override;

    bool escapeKeyPressed() override;
    void closeButtonPressed() override;

protected:
    // Shows body (not owned; it must outlive the window) centred on centreAround (when given)
    // and enters the modal state. The subclass calls it at the end of its constructor.
    void open(juce::Component& body, juce::Component* centreAround);
    // The modal state ended with result.
    virtual void finished(int result) = 0;
};

} // namespace quillmere
