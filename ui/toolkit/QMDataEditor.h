#pragma once
// The base of the components that edit one block of raw parameter data (a vector of reals,
// a breakpoint curve): the owner writes the data with setData, reads it back with getData
// in the editor's transfer format, and listens for changes the user made. A change is
// announced through juce::AsyncUpdater, so edits made before the message loop comes round
// reach the listeners as one call. Message thread only.

#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "ui/toolkit/QMDataEditorListener.h"

namespace quillmere {

class QMDataEditor : public juce::Component, public juce::AsyncUpdater {
public:
    // Posted by an editor to itself instead of calling repaint, so repaints of one burst of
    // changes come together.
    static constexpr int kRepaintCommand = 16409;

    QMDataEditor();
    ~QMDataEditor() override;

    // Replaces the edited data; the base keeps none.
    virtual void setData(const void* bytes, int length);
    // The data in the editor's transfer format, owned by the editor and valid until the
    // next getData; the base has none (length 0, null).
    virtual void* getData(int* length);
    // An extension point for subclasses; the base leaves it empty and nothing here calls it.
    virtual void editorHook();
    // Repaints the whole component.
    virtual void refresh();

    // Each listener is held once (adding it again changes nothing) and is not owned.
    void addListener(QMDataEditorListener* listener);
    void removeListener(QMDataEditorListener* listener);
    const juce::Array<QMDataEditorListener*>& getListeners() const { return listeners; }

    // Asks for one asynchronous dataEditorChanged to every listener.
    void notifyListeners() { triggerAsyncUpdate(); }

    void handleAsyncUpdate() override;

protected:
    juce::Array<QMDataEditorListener*> listeners;

private:
    JUCE_DECLARE_NON_COPYABLE(QMDataEditor)
};

} // namespace quillmere
