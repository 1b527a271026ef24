#pragma once
// The network view of one render-engine part's voice patch: one box per operator node and
// one curved wire per route, laid out in columns from the output node (left) towards the
// sources (right), with zoom, a zoom handle, hover text, a property sheet per node and,
// for a content-locked patch, only a blurred thumbnail. It reads the patch through the
// engine's facade and one accessor record of the part's current patch proxy; it never
// holds the voice patch itself. The patch editor is built on it.
//
// Threads. Everything runs on the message thread except the two engine callbacks (the
// part's patch listener and the completion of a load this view asked for), which run on
// the engine's worker thread (or on the message thread when an edit is applied there).
// They only swap the accessor record and store what is to be done under the view lock,
// and post a command message; the object list is rebuilt on the message thread. The view
// lock guards the object list, the accessor, the pending layout and state and the live
// flag; drawing holds it throughout.
//
// Every engine registration names the view by a token from a process-wide table instead
// of by address: a callback that is already on its way when the view lets go of the part
// (or is destroyed) finds its token gone and touches nothing, and once the view has let
// go no callback is inside it any more. Never call attach, or destroy the view, while
// holding the view lock. Letting go of a part clears all of that part's patch listeners
// (the engine offers no other way without its linked interface functions), so one view
// follows a part at a time, as each strip's editor follows its own. The view reads the
// patch through a proxy of its own, never one another view may hold.

#include <atomic>
#include <cstdint>
#include <memory>

#include <juce_gui_basics/juce_gui_basics.h>

#include "foundation/QMLocker.h"
#include "foundation/QMMap.h"
#include "foundation/QMMetaData.h"
#include "foundation/QMRiffPacker.h"
#include "foundation/QMSmartPtr.h"
#include "foundation/QMVector.h"
#include "ui/patch_editor/QMNetEditUiNode.h"
#include "ui/patch_editor/QMNetEditUiObject.h"
#include "ui/patch_editor/QMNetEditUiRoute.h"
#include "ui/toolkit/QMFadingTextAlert.h"
#include "ui/toolkit/QMTimer.h"

namespace quillmere {

class QMAppPersistentProps;
class QMGenericPropertiesComponent;
class QMPatchAccessorProxy;
class QMRenderEngine;

class QMPatchDisplayComponent : public juce::Component, public juce::Button::Listener {
public:
    // Command messages the view answers.
    static constexpr int kPatchChangedCommand = 16401;
    static constexpr int kRepaintViewCommand = 16405;
    static constexpr int kRepaintCommand = 16409;
    static constexpr int kApplyLookAndFeelCommand = 16422;
    static constexpr int kShowHelpButtonsChangedCommand = 16427;

    // What the next update does: nothing, reload from the pending layout, or rebuild (and
    // lay out afresh) from the patch.
    static constexpr int kPendingNone = 0;
    static constexpr int kPendingReload = 2;
    static constexpr int kPendingRebuild = 3;

    // Zoom is never below this (the single-precision value the view keeps).
    static constexpr double kMinimumZoom = static_cast<double>(0.001f);
    // The cross-fade of the loads the view asks for.
    static constexpr double kLoadFadeSeconds = 0.25;
    // How long the mouse must rest before the hover text shows.
    static constexpr int kHoverAfterMoveMs = 500;
    static constexpr int kHoverAfterDragMs = 1000;
    static constexpr int kHoverShowMs = 4000;
    // The icon of the zoom handle.
    static constexpr int kZoomHandleIcon = 42;
    // The layout chunk's view record.
    static constexpr int32_t kViewChunkId = qmFourCC("view");
    static constexpr int32_t kZoomChunkId = qmFourCC("zoom");
    static constexpr int32_t kCentreChunkId = qmFourCC("cntr");

    explicit QMPatchDisplayComponent(QMAppPersistentProps* props);
    ~QMPatchDisplayComponent() override;

    // ---- own virtual operations, in slot order ----

    // Follows that part of the engine: the part's patch listener is registered with a new
    // token. A view that follows another part first lets go of it: the old listener is
    // unregistered, its token retired (callbacks on their way are dropped), the accessor
    // released and the objects emptied, and the next live update rebuilds. A null engine or
    // part 0 detaches.
    virtual void attach(QMRenderEngine* engine, int64_t partId);
    // Replaces the objects with the layout's nodes (and routes, when it holds any).
    virtual void loadFromRiff(QMSmartPtr<QMRiffPacker> layout);
    virtual void markDirty();
    // Replaces the objects with every node of the patch, laid out in columns, and its routes.
    virtual void rebuildFromPatch();
    // Places every route's wire between its nodes' ports; drops routes that lost a node.
    virtual void updateRouteGeometry();
    // Deletes the sheets of nodes that have gone and hides the others unless pinned.
    virtual void pruneAttachedComponents();
    virtual void setZoom(double zoom);
    virtual void bringToFront(int index);
    virtual void moveForward(int index);
    // Empty metadata (the editor has its own version).
    virtual void resetPatchInfo();
    // The next live update rebuilds from the patch.
    virtual void requestRebuild();
    // Shows the property sheet of the node at index (made on first use).
    virtual void showPropertyPanel(QMPatchAccessorProxy* accessor, int index);
    // A hook for the editor; nothing here.
    virtual void viewHook(int a, int b);
    // The sheet shown for that node, or null.
    virtual juce::Component* findComponent(int64_t nodeId);
    // Loads a patch file's bytes into the part, the layout following the patch; the
    // engine's answer (6 when queued).
    virtual int loadPatchBlob(const void* bytes, int length);
    // Something of the editor's own at the point that hides the hover text: its index, or
    // -1 (always here).
    virtual int hoverOwnerAt(int x, int y);
    // Command 16401: empties the view when the part holds no patch any more.
    virtual void refreshFromEngine();

    // ---- pending updates and live updating ----

    // The layout becomes the pending layout (a deep copy); applied at once unless later.
    void setPatchData(bool applyLater, QMSmartPtr<QMRiffPacker> layout);
    // Caller holds the view lock.
    void applyPendingUpdate();
    void setLiveUpdating(bool live, bool applyLater);
    bool isLiveUpdating() const;
    // Drops the pending layout, so that it is not applied to whatever patch comes next (a
    // load that was to bring its patch has failed).
    void discardPendingLayout();
    int getPendingState() const;

    // ---- metadata ----

    QMSmartPtr<QMMetaData> getMetadata() const { return metadata; }
    QMSmartPtr<QMRiffPacker> packMetadata() const;
    // The record becomes the one the 'meta' tree holds, a new record: nothing of the record
    // before (another patch's picture, say) stays where the tree has no field. No tree
    // gives an empty record.
    void setMetadataFromRiff(QMSmartPtr<QMRiffPacker> tree);
    juce::String getPatchName() const;
    bool isContentLocked() const;

    // ---- patch file ----

    // The layout chunk 'pcom' of the view as it is: the zoom and centre, then one node
    // layout chunk per node in the order of the object list (routes come from the patch).
    // A new tree, shared with nobody.
    QMSmartPtr<QMRiffPacker> createLayoutRiff() const;
    // The patch file tree of the attached part: the engine's serialised patch of the part
    // (empty when it has none, or without a part), the layout chunk and the metadata.
    QMSmartPtr<QMRiffPacker> createPatchFileRiff() const;

    // ---- objects ----

    int objectCount() const;
    QMSmartPtr<QMNetEditUiObject> objectAt(int index) const;
    QMSmartPtr<QMNetEditUiNode> findNode(int64_t nodeId) const;
    QMSmartPtr<QMNetEditUiRoute> findRouteInto(int64_t nodeId, int input) const;
    // Appends a route for every routed input of every node (needs the accessor).
    void createRoutes();
    int objectIndexAt(double x, double y, double z) const;
    int objectIndexAtScreen(double x, double y) const;
    juce::Path objectOutline(int index) const;
    bool objectIntersectsRect(int index, double x, double y, double w, double h) const;
    juce::Rectangle<int> objectScreenBounds(juce::Rectangle<int> area, const QMNetEditUiObject* object) const;
    QMVector<QMSmartPtr<QMNetEditUiObject>>& getSelectionList() { return selectionList; }

    // ---- world and screen ----

    QMNetEditCoords worldScale(juce::Rectangle<int> area) const;
    QMNetEditCoords worldSizeToScreen(juce::Rectangle<int> area, double w, double h) const;
    QMNetEditCoords screenSizeToWorld(juce::Rectangle<int> area, double w, double h) const;
    QMNetEditCoords worldToScreen(juce::Rectangle<int> area, double x, double y) const;
    QMNetEditCoords screenToWorld(juce::Rectangle<int> area, double x, double y) const;

    double getZoom() const { return zoom; }
    QMNetEditCoords getViewCentre() const { return viewCentre; }
    void panBy(double dx, double dy, double dz);
    void setViewCentre(double x, double y, double z);
    double fitExtent() const;

    // ---- drawing ----

    // The network into any graphics context and area; a thumbnail has no labels, ports,
    // annotations, shadows or sheet connectors.
    void drawNetwork(juce::Graphics& g, juce::Rectangle<int> area, bool thumbnail);
    // The colour of an operator kind; white for a kind without one.
    static juce::Colour getOperatorColour(int kind);

    // ---- what tests and the editor look at ----

    QMRenderEngine* getEngine() const { return engine; }
    int64_t getPartId() const { return partId; }
    QMLocker& getViewLock() const { return *viewLock; }
    // The accessor record (null when none); read it under the view lock.
    QMPatchAccessorProxy* getAccessor() const { return accessor; }
    bool isGeometryDirty() const { return geometryDirty; }
    juce::Rectangle<int> getZoomHandle() const { return zoomHandle; }
    bool isZoomDragging() const { return zoomDragging; }
    bool isMousePressed() const { return mousePressed; }
    QMNetEditCoords getPressPoint() const { return pressPoint; }
    QMFadingTextAlert& getHoverAlert() { return *hoverAlert; }
    QMTimer& getHoverTimer() { return *hoverTimer; }
    const juce::Image& getLockedViewImage() const { return lockedViewImage; }
    const juce::Image& getZoomHandleImage(bool dragging) const { return dragging ? zoomDraggingImage : zoomNormalImage; }
    int attachedComponentCount() const { return attachedComponents.count(); }
    // The hover step (the hover timer's callback).
    void hoverStep();
    // Engine callbacks that arrived for a registration no view holds any more: a listener
    // the engine had copied before it was unregistered, or one never unregistered
    // (diagnostics, for the whole process).
    static int64_t strayCallbackCount();

    // ---- juce::Component and juce::Button::Listener ----

    void mouseMove(const juce::MouseEvent& e) override;
    void mouseExit(const juce::MouseEvent& e) override;
    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;
    void mouseDoubleClick(const juce::MouseEvent& e) override;
    void mouseMagnify(const juce::MouseEvent& e, float scale) override;
    bool keyPressed(const juce::KeyPress& key) override;
    void lookAndFeelChanged() override;
    void paint(juce::Graphics& g) override;
    void paintOverChildren(juce::Graphics& g) override;
    void resized() override;
    void handleCommandMessage(int commandId) override;
    void buttonClicked(juce::Button* button) override;

protected:
    // Posts a repaint command unless one is already on its way: several changes in one
    // go are painted once.
    void postRepaint(int commandId);

    QMAppPersistentProps* props;
    QMRenderEngine* engine = nullptr;
    int64_t partId = 0;
    QMPatchAccessorProxy* accessor = nullptr;
    // The proxy the accessor reads (released with it).
    uint64_t accessorProxyId = 0;
    QMVector<QMSmartPtr<QMNetEditUiObject>> objects;
    QMMap<long long, juce::Component*> attachedComponents;
    QMSmartPtr<QMMetaData> metadata;
    std::unique_ptr<QMLocker> viewLock;
    QMVector<QMSmartPtr<QMNetEditUiObject>> selectionList;
    QMSmartPtr<QMRiffPacker> pendingTree;
    int pendingState = kPendingRebuild;
    bool liveUpdating = false;
    double zoom = 1.0;
    QMNetEditCoords viewCentre;
    bool geometryDirty = false;
    QMNetEditCoords pressPoint;
    bool mousePressed = false;
    QMNetEditCoords lastMouse;
    std::unique_ptr<QMTimer> hoverTimer;
    std::unique_ptr<QMFadingTextAlert> hoverAlert;
    juce::Rectangle<int> zoomHandle;
    bool zoomDragging = false;
    double dragStartZoom = 1.0;
    double zoomUpRate = 0.0;
    double zoomDownRate = 0.0;
    juce::Image zoomNormalImage;
    juce::Image zoomDraggingImage;
    juce::Image lockedViewImage;

private:
    class Links;
    friend class Links;

    // Engine callbacks: the context is a token of the table of links.
    static void patchChangedCallback(void* context, int64_t part, uint64_t proxyId, uint64_t reserved);
    static void loadDoneCallback(void* context, int64_t part, int64_t value, int answer);
    // On the engine's thread, under the link's call lock; they take the view lock.
    void patchChanged(uint64_t proxyId);
    void loadDone(uint64_t layoutSerial, int answer);

    // Lets go of the part: listener off, tokens retired (waiting for callbacks inside),
    // accessor released. Never under the view lock.
    void detachFromPart();
    // Caller holds the view lock.
    void releaseAccessor();
    // Not under the view lock (asking for a proxy takes the engine's parts lock).
    void acquireCurrentAccessor();
    static bool takeOwnRecord(QMRenderEngine& target, int64_t part, QMPatchAccessorProxy*& record,
                              uint64_t& proxyId);
    // Lays out the nodes in columns (rebuildFromPatch); the largest |x| and |y| set.
    void layOutColumns(QMNetEditUiNode& root, double& maxX, double& maxY);
    void placeInColumn(QMVector<QMVector<QMNetEditUiNode*>>& columns, QMNetEditUiNode& node, int depth);
    // What the hover text names: a node (port kind 0) or one of its ports; node id 0 for
    // nothing (empty space, a wire).
    struct HoverSubject {
        int64_t nodeId = 0;
        int32_t portKind = 0;
        int32_t port = -1;
        bool operator==(const HoverSubject& other) const
        {
            return nodeId == other.nodeId && portKind == other.portKind && port == other.port;
        }
        bool operator!=(const HoverSubject& other) const { return !(*this == other); }
    };
    // What lies under a point of the component (QMPatchDisplayHover.cpp).
    HoverSubject hoverSubjectAt(double x, double y);
    // Its text: the port's name or the node's long label; empty for nothing.
    juce::String hoverTextOf(const HoverSubject& subject);
    // The pointer moved (or dragged) to a point: the hover text waits for it to rest there
    // for restMs, and a text about something it has left goes at once.
    void pointerMovedTo(juce::Point<float> at, int restMs);
    void hideHoverText();
    // The sheet of a node with its rows, from the engine's class information.
    void fillPropertySheet(QMGenericPropertiesComponent& sheet, QMPatchAccessorProxy* reader,
                           const QMNetEditUiNode& node);

    // Drawing passes (QMPatchDisplayDrawing.cpp); the caller holds the view lock.
    struct DrawFrame;
    void drawNodes(juce::Graphics& g, const DrawFrame& frame, bool thumbnail);
    void drawRoutes(juce::Graphics& g, const DrawFrame& frame, bool thumbnail);
    void drawPortAnnotations(juce::Graphics& g, const DrawFrame& frame);
    void drawSheetConnectors(juce::Graphics& g, const DrawFrame& frame);

    // What the hover text shown names.
    HoverSubject shownHoverSubject;

    // The token of the part's listener, and of every load of this attachment (0 = none).
    uint64_t linkToken = 0;
    // Counts the layouts handed over, so that a failed load drops only its own layout.
    uint64_t layoutSerial = 0;
    std::atomic<bool> repaintPosted{false};

    JUCE_DECLARE_NON_COPYABLE(QMPatchDisplayComponent)
};

} // namespace quillmere
