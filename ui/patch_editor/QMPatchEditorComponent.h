#pragma once
// The interactive editor of one part's voice patch: the network view with editing added.
// Operators are inserted from a popup menu, inputs and routes added, selections deleted,
// copied, cut and pasted, nodes moved and arranged, node parameters, input weights and
// input parameter maps edited, ports metered, the part played from the computer keyboard,
// and every edit is one undo step (ten kept).
//
// The editor never changes the patch that plays. A structural edit opens the engine's edit
// session on the part (a scratch copy of its layer 0), changes the copy and commits it with
// a short cross-fade; parameter edits go to the playing patch directly; moving nodes
// changes only the layout. An edit whose engine call fails records no step, leaves the
// patch as it was and tells the user.
//
// Threads. All of the editor runs on the message thread, except the level taps of the
// signal meters: the engine calls them on the audio thread for every rendered quantum.
// A tap never reaches a meter: its context names a slot of a process-wide table of
// atomic levels that is never freed, by index and generation, so a tap the engine still
// holds (in a layer fading out after an edit, say) finds its slot retired and does
// nothing; the meters read their slots on their own timers. The taps of the shown meters
// are removed from the operators before new ones are added, at detach and at
// destruction.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include <juce_gui_basics/juce_gui_basics.h>

#include "foundation/QMRiffPacker.h"
#include "foundation/QMSmartPtr.h"
#include "foundation/QMTransactionManager.h"
#include "ui/patch_editor/QMPatchDisplayComponent.h"
#include "ui/toolkit/QMFadingTextAlert.h"
#include "ui/toolkit/QMImageButton.h"
#include "ui/workspace/QMPatchDragSource.h"

namespace quillmere {

class QMMetadataComponent;
class QMPatchEditChangeLayoutMemo;
class QMPatchEditChangeNodeParamMemo;
class QMSignalMeterComponent;

class QMPatchEditorComponent : public QMPatchDisplayComponent,
                               public QMPatchDragSource,
                               public juce::TextEditor::Listener,
                               public juce::ComboBox::Listener {
public:
    // Command messages the editor answers besides the view's.
    static constexpr int kLayOutCommand = 16407;
    static constexpr int kVoicesChangedCommand = 16421;
    static constexpr int kRefitMetadataCommand = 16428;

    // Undo steps kept.
    static constexpr int kUndoDepth = 10;
    // The cross-fade of a committed edit: the single-precision 0.1 s the editor keeps.
    static constexpr double kEditFadeSeconds = static_cast<double>(0.1f);
    // The parameter map box's item of an input no patch parameter drives.
    static constexpr int kUnmappedItemId = 0xffff;
    // The piano keys: octave at start, and the range of octaves.
    static constexpr int kStartOctave = 5;
    static constexpr int kHighestOctave = 8;
    // Detach waits this long between looks at command handlers still running, and gives up
    // after this many looks (a handler stuck elsewhere must not hang the program).
    static constexpr int kHandlerWaitMs = 4;
    static constexpr int kHandlerWaitLimit = 250;

    // The texts of the failure notes.
    static constexpr const char* kLockedText = "Patch is locked.  Edit features disabled.";
    static constexpr const char* kEditFailedTitle = "Patch Edit";
    static constexpr const char* kWeightRefusedText = "Not a number: the weight is unchanged.";

    explicit QMPatchEditorComponent(QMAppPersistentProps* props);
    ~QMPatchEditorComponent() override;

    // ---- the view's operations, replaced ----

    // Attaching raises the activity counter, fills the parameter map box from the part's
    // parameter count; detaching (no engine or part 0) ends the notes the keyboard started,
    // removes the meters' taps and waits, boundedly, for command handlers still running on
    // another thread before the view lets go of the part.
    void attach(QMRenderEngine* engine, int64_t partId) override;
    // Clears the selection, loads as the view does, and selects what the layout marks
    // selected.
    void loadFromRiff(QMSmartPtr<QMRiffPacker> layout) override;
    void setZoom(double zoom) override;
    void resetPatchInfo() override;
    // Auto-arrange: every node placed afresh by the automatic layout, as one undo step.
    void requestRebuild() override;
    // As the view's, then every sheet reports its changes to node parameter editing.
    void showPropertyPanel(QMPatchAccessorProxy* accessor, int index) override;
    // Clears the selection and the patch information, then loads as the view does.
    int loadPatchBlob(const void* bytes, int length) override;
    void refreshFromEngine() override;

    // A drag that starts in the editor or one of its children (a strip's handle, say) gives
    // the part's patch file as it is when the drop lands.
    QMSmartPtr<QMRiffPacker> createPatchFileRiff() const override
    {
        return QMPatchDisplayComponent::createPatchFileRiff();
    }

    // ---- own virtual operations ----

    // Every object's selected flag (the selection list itself is left as it is).
    virtual void setAllSelected(bool selected);
    virtual void showInputWeightEditor(int x, int y, QMSmartPtr<QMNetEditUiNode> node, int input);
    virtual void showInputMapEditor(int x, int y, QMSmartPtr<QMNetEditUiNode> node, int input);

    // ---- used by the strip, the memos and the tests ----

    // The view's metadata from a 'meta' tree (none clears it), shown in the panel.
    void setMetadataFromRiff(QMSmartPtr<QMRiffPacker> tree);
    QMSmartPtr<QMRiffPacker> getMetadataRiff() const { return packMetadata(); }
    void clearUndoHistory();
    void undo();
    void redo();
    QMTransactionManager& getTransactionManager() { return *transactions; }

    // The part's patch file (the view's createPatchFileRiff) packed with its checksum, as
    // the undo steps keep it.
    std::vector<uint8_t> packPatchFile() const;

    // A layout applied at once (the layout memo's toggle); the patch is not touched.
    void applyLayout(const QMSmartPtr<QMRiffPacker>& layout);
    // A parameter value in the memo's byte layout sent to the playing patch: whether the
    // engine took it.
    bool applyNodeParameter(int64_t nodeId, int32_t parameterIndex, int32_t parameterType,
                            const std::vector<uint8_t>& value);

    // ---- edits (each one undo step) ----

    // "add node": an operator of kind 2..19 at a point of the component, moved as far as
    // needed to lie wholly inside the view with all its ports in sight.
    bool insertNode(int kind, juce::Point<int> at);
    // "add input": one input more for a sum or product.
    bool addInput(int64_t nodeId);
    // "add route".
    bool addRoute(int64_t sourceId, int sourcePort, int64_t targetId, int targetInput);
    // "delete selection".
    bool deleteSelection();
    // "change route scalar" from the weight text: refused (nothing changes) unless the text
    // is a number.
    bool commitWeightText(const juce::String& text);
    // "change route parameter map": the map box's item id (kUnmappedItemId for none).
    bool commitParameterMap(int itemId);
    // The selection to the application clipboard ("copy patch"), when it holds an operator.
    void copySelection();
    void cutSelection();
    // "paste over selection" at a point of the component; (-1, -1, -1) names no point.
    void paste(double x, double y, double z);
    // A node's property sheet reported a change of a row (inProgress while a slider drags).
    void nodeParameterChanged(bool inProgress, int64_t nodeId, int parameterIndex);

    // ---- state, for the strip and the tests ----

    int getActivityCount() const { return activity.load(); }
    int getOctave() const { return octave; }
    juce::TextEditor& getWeightEditor() { return *weightEditor; }
    juce::ComboBox& getParameterMapBox() { return *parameterMapBox; }
    juce::ImageButton& getInfoButton() { return *infoButton; }
    juce::ImageButton& getHelpButton() { return *helpButton; }
    QMImageButton& getPlayButton() { return *playButton; }
    QMFadingTextAlert& getLockedAlert() { return *lockedAlert; }
    QMMetadataComponent& getMetadataPanel() { return *metadataPanel; }
    juce::Viewport& getMetadataViewport() { return *metadataViewport; }
    // The meters shown, in the order they were laid out.
    int getMeterCount() const { return metersInUse; }
    QMSignalMeterComponent* getMeter(int index) const;
    // Notes the keyboard started and has not ended yet.
    int getHeldNoteCount() const { return static_cast<int>(heldNotes.size()); }
    bool isRouteDragging() const { return routeSourceId != 0; }
    bool isRubberBanding() const { return rubberBanding; }
    juce::Rectangle<int> getRubberBand() const { return rubberBand; }

    // Taps of every editor whose level slot is live (the meters shown), and taps the engine
    // called after their slot was retired (diagnostics, for the whole process).
    static int liveMeterTapCount();
    static int64_t meterTapCallCount();
    static int64_t staleMeterTapCallCount();

    // ---- juce::Component and listeners ----

    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;
    bool keyPressed(const juce::KeyPress& key) override;
    bool keyStateChanged(bool isKeyDown) override;
    void focusLost(FocusChangeType cause) override;
    void lookAndFeelChanged() override;
    void paint(juce::Graphics& g) override;
    void resized() override;
    void handleCommandMessage(int commandId) override;
    void buttonClicked(juce::Button* button) override;

    void textEditorReturnKeyPressed(juce::TextEditor& editor) override;
    void textEditorEscapeKeyPressed(juce::TextEditor& editor) override;
    void textEditorFocusLost(juce::TextEditor& editor) override;
    void comboBoxChanged(juce::ComboBox* box) override;

protected:
    // Whether a key the piano started a note for is still held down (the system's key
    // state; tests that cannot press real keys answer for it).
    virtual bool isKeyHeld(int keyCode) const;
    // One pause of the detach wait for running command handlers.
    virtual void pauseForHandlers();

private:
    struct HeldNote {
        int keyCode;
        int engineKey;
    };
    struct MeterTap {
        int64_t nodeId;
        int32_t kind;
        int32_t port;
        uint64_t token;
    };

    // The edit transaction of structural edits: the patch file before, the engine's edit
    // opened, the change, the layout handed over, the edit committed, the patch file after,
    // one step recorded. change answers the first failing engine status, or kStatusDone.
    // A failure records nothing, puts the patch back as it was and tells the user.
    bool runPatchEdit(const char* name, const std::function<int32_t()>& change);
    // Opens the engine's edit of the part, waiting boundedly while a committed edit's
    // cross-fade still holds it.
    int32_t openEngineEdit();
    void tellEditFailed(int32_t answer);
    // Records a finished layout gesture.
    void recordLayoutStep(const char* name, const QMSmartPtr<QMRiffPacker>& before);

    // Selection helpers.
    void clearSelection();
    void selectObject(const QMSmartPtr<QMNetEditUiObject>& object);
    void deselectObject(const QMSmartPtr<QMNetEditUiObject>& object);
    bool isInSelection(const QMNetEditUiObject* object) const;
    void selectAtPoint(juce::Point<int> at, bool toggle);
    void syncRouteSelection();
    juce::Rectangle<int> selectionScreenBounds() const;
    bool selectionHasObjects() const { return selectionList.count() > 0; }
    bool selectionIsCopyable() const;

    // Mouse helpers.
    void endRouteDrag(juce::Point<int> at);
    void updateRubberBand(juce::Point<int> at, bool shiftHeld);
    QMNetEditCoords worldAt(double x, double y) const { return screenToWorld(getLocalBounds(), x, y); }

    // Popup menus (QMPatchEditorMenus.cpp).
    void popupMenuAt(const juce::MouseEvent& e);
    void showMainMenu(juce::Point<int> at);
    static void showMenuAtPointer(const juce::PopupMenu& menu, std::function<void(int)> done);

    // Placing an inserted operator (QMPatchEditorPlacement.cpp). The view less the columns
    // its edge controls keep (zoom handle, info, help and play buttons); the box a new
    // operator of that kind gets, from its class's port counts; the world centre nearest to
    // centre at which a box of size lies wholly inside the free area, clear of the
    // information panel while that is shown.
    juce::Rectangle<int> freeViewArea() const;
    QMNetEditCoords newNodeSize(int kind) const;
    QMNetEditCoords placeInView(QMNetEditCoords centre, QMNetEditCoords size) const;

    // Keyboard.
    void startNote(int keyCode, int offset);
    void endNote(const HeldNote& note);
    void endAllNotes();
    void togglePlaying();

    // Signal meters.
    void layOutMeters();
    void removeMeterTaps();
    void hideMeters();

    // Parameter values.
    bool readSheetValue(int64_t nodeId, int parameterIndex, int32_t type, std::vector<uint8_t>& value);
    // The node's sheet, when one is made, shows the value (undo and redo change what the
    // sheet showed).
    void showSheetValue(int64_t nodeId, int parameterIndex, int32_t type, const std::vector<uint8_t>& value);
    bool readPatchValue(int64_t nodeId, int parameterIndex, int32_t type, std::vector<uint8_t>& value);
    // The value sent to the playing patch: the engine's answer.
    int32_t sendNodeParameter(int64_t nodeId, int32_t parameterIndex, int32_t parameterType,
                              const std::vector<uint8_t>& value);
    int32_t parameterTypeOf(int64_t nodeId, int parameterIndex);

    void fillParameterMapBox();
    void hideInputEditors();
    void showMetadata();
    static void sheetChanged(void* context, int flag, int rowIndex, int a, int b, int c, int d);
    static void metadataChanged(void* context, int, int, int, int, int, int);

    // A settings store of the editor's own when the owner gave none (the panel needs one).
    std::unique_ptr<QMAppPersistentProps> ownProps;
    std::unique_ptr<QMTransactionManager> transactions;
    QMSmartPtr<QMPatchEditChangeLayoutMemo> pendingLayoutMemo;
    QMSmartPtr<QMPatchEditChangeNodeParamMemo> pendingParameterMemo;
    QMSmartPtr<QMNetEditUiNode> inputTarget;
    int inputTargetIndex = -1;
    // The text the weight editor was opened with.
    juce::String weightShownText;

    std::unique_ptr<juce::TextEditor> weightEditor;
    std::unique_ptr<juce::ComboBox> parameterMapBox;
    std::unique_ptr<juce::ImageButton> infoButton;
    QMMetadataComponent* metadataPanel = nullptr; // owned by the viewport
    std::unique_ptr<juce::Viewport> metadataViewport;
    std::unique_ptr<juce::ImageButton> helpButton;
    std::unique_ptr<QMImageButton> playButton;
    std::unique_ptr<QMFadingTextAlert> lockedAlert;

    std::atomic<int> activity{0};
    // Command handlers running on the message thread (a detach inside one of them must not
    // wait for it).
    int handlersHere = 0;
    int octave = kStartOctave;
    std::vector<HeldNote> heldNotes;
    QMNetEditCoords newNodePoint{-1.0, -1.0, -1.0};
    QMNetEditCoords lastMousePoint;
    juce::Point<int> pressScreen;

    int64_t routeSourceId = 0;
    int routeSourcePort = -1;
    juce::Point<float> routeStart;
    juce::Point<float> routeCurrent;
    juce::Rectangle<int> routeRepaintArea;

    bool rubberBanding = false;
    juce::Rectangle<int> rubberBand;
    juce::Rectangle<int> previousRubberBand;
    bool itemDragArmed = false;
    bool itemDragMoved = false;
    bool panArmed = false;
    juce::Rectangle<int> draggedSelectionArea;
    QMSmartPtr<QMRiffPacker> layoutBeforeDrag;

    std::vector<std::unique_ptr<QMSignalMeterComponent>> meterPool;
    int metersInUse = 0;
    std::vector<MeterTap> meterTaps;
    // The values this editor last sent to the playing patch, by (node, parameter): a value
    // sent may not have reached the patch yet when the next gesture asks what it was.
    std::map<std::pair<int64_t, int>, std::vector<uint8_t>> sentValues;

    JUCE_DECLARE_NON_COPYABLE(QMPatchEditorComponent)
};

} // namespace quillmere
