#include "ui/patch_editor/QMPatchDisplayComponent.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "foundation/QMLocker.h"
#include "synth/engine/QMRenderEngine.h"
#include "synth/engine/QMStatusCodes.h"
#include "synth/operators/QMParameterType.h"
#include "synth/patch/QMPatchAccessorProxy.h"
#include "ui/patch_editor/QMPatchFile.h"
#include "ui/toolkit/QMAppPersistentProps.h"
#include "ui/toolkit/QMGenericPropertiesComponent.h"
#include "ui/toolkit/QMBlurEffect.h"
#include "ui/toolkit/QMInterfaceLibGlobals.h"
#include "ui/toolkit/QMLookAndFeel.h"

namespace quillmere {

namespace {

// Port kinds and operator kinds as the patch numbers them.
constexpr int32_t kInputPorts = QMNetEditUiNode::kInputPorts;
constexpr int32_t kOutputPorts = QMNetEditUiNode::kOutputPorts;
constexpr int32_t kOutputOperatorKind = 7;

// Automatic layout: nodes of a column stand this far apart, and the columns spread over a
// quarter of (columns + 1) times the view's width.
constexpr double kColumnGap = 0.25;
constexpr float kColumnGapF = 0.25f;
constexpr double kColumnSpreadShare = 0.25;
// What the fitted zoom and fitExtent add to the largest centre for the box itself.
constexpr double kFitWidthMargin = 0.4;
constexpr double kFitHeightMargin = 0.25;
// The box of a route from a node to itself reaches this far beyond its two ends, so that
// it holds the loop the drawing makes (a quarter of a node's width sideways, a node's
// base height up and down).
constexpr double kSelfLoopSideReach = 0.1;
constexpr double kSelfLoopHeightReach = 0.25;

// The zoom handle: left edge, height above the middle, size; and the zoom the handle's
// top edge reaches beyond the start zoom.
constexpr int kZoomHandleX = 2;
constexpr int kZoomHandleAboveMiddle = 100;
constexpr int kZoomHandleWidth = 25;
constexpr int kZoomHandleHeight = 60;
constexpr double kZoomHandleReach = 100.0;

// The locked view: a small picture of the network, blurred and stretched.
constexpr int kLockedImageSize = 200;
constexpr float kLockedBlurRadius = 12.0f;

// A property sheet's extra room around its rows.
constexpr int kSheetExtraWidth = 15;
constexpr int kSheetExtraHeight = 5;
constexpr float kSheetHeaderBrighter = 0.4f;

const char* const kSheetHelpPrefix = "QMPatchDisplayComponent_";

// How often a proxy of the view's own is asked for before the view goes without a record.
constexpr int kRecordAttempts = 4;

// The view lock held for a scope.
using ViewSection = QMLockHold;

void* contextOf(uint64_t token)
{
    return reinterpret_cast<void*>(static_cast<uintptr_t>(token));
}

uint64_t tokenOf(void* context)
{
    return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(context));
}

juce::String textOf(const std::vector<char>& buffer)
{
    // Up to the engine's terminator, and never past the buffer when it wrote none.
    const auto length = static_cast<int>(::strnlen(buffer.data(), buffer.size()));
    return juce::String::fromUTF8(buffer.data(), length);
}

} // namespace

// ---------------------------------------------------------------------------------------
// The table of links between engine registrations and views

// Every registration the view makes with the engine carries a token of this table as its
// context. A token leads to a link, and the link to the view while it is attached. Engine
// callbacks run under the link's call lock; letting go of a link takes that lock too, so
// once it returns no callback is inside the view, and later ones find the token gone (the
// engine may still call a listener it copied before it was unregistered). Tokens are never
// reused, so a late callback can never reach a newer view at the same address.
class QMPatchDisplayComponent::Links {
public:
    static Links& instance();

    // A new link to the view and its token.
    uint64_t open(QMPatchDisplayComponent* view)
    {
        auto link = std::make_shared<Link>();
        link->view = view;
        std::lock_guard<std::mutex> hold(tableLock);
        const uint64_t token = ++lastToken;
        entries.emplace(token, Entry{link, 0});
        return token;
    }

    // Another token of the link behind linkToken, carrying a value; 0 when that link has gone.
    uint64_t share(uint64_t linkToken, uint64_t value)
    {
        std::lock_guard<std::mutex> hold(tableLock);
        const auto found = entries.find(linkToken);
        if (found == entries.end())
            return 0;
        const uint64_t token = ++lastToken;
        entries.emplace(token, Entry{found->second.link, value});
        return token;
    }

    // Drops one token (not its link).
    void forget(uint64_t token)
    {
        std::lock_guard<std::mutex> hold(tableLock);
        entries.erase(token);
    }

    // Retires the link behind linkToken and every token of it, and waits for a callback
    // inside the view to leave.
    void close(uint64_t linkToken)
    {
        std::shared_ptr<Link> link;
        {
            std::lock_guard<std::mutex> hold(tableLock);
            const auto found = entries.find(linkToken);
            if (found == entries.end())
                return;
            link = found->second.link;
            for (auto entry = entries.begin(); entry != entries.end();) {
                if (entry->second.link == link)
                    entry = entries.erase(entry);
                else
                    ++entry;
            }
        }
        std::lock_guard<std::mutex> inside(link->callLock);
        link->view = nullptr;
    }

    // Runs call (view, value) under the link's call lock when the token still leads to a
    // view; a token used once is dropped.
    template <class Call>
    void call(uint64_t token, bool once, Call&& call)
    {
        std::shared_ptr<Link> link;
        uint64_t value = 0;
        {
            std::lock_guard<std::mutex> hold(tableLock);
            const auto found = entries.find(token);
            if (found == entries.end()) {
                ++strays;
                return;
            }
            link = found->second.link;
            value = found->second.value;
            if (once)
                entries.erase(found);
        }
        std::lock_guard<std::mutex> inside(link->callLock);
        if (link->view != nullptr)
            call(*link->view, value);
        else
            strayAfterClose();
    }

    int64_t strayCount()
    {
        std::lock_guard<std::mutex> hold(tableLock);
        return strays;
    }

private:
    struct Owner;

    struct Link {
        std::mutex callLock;
        QMPatchDisplayComponent* view = nullptr;
    };
    struct Entry {
        std::shared_ptr<Link> link;
        uint64_t value;
    };

    void strayAfterClose()
    {
        std::lock_guard<std::mutex> hold(tableLock);
        ++strays;
    }

    std::mutex tableLock;
    std::unordered_map<uint64_t, Entry> entries;
    uint64_t lastToken = 0;
    int64_t strays = 0;
};

// Destroyed when the program exits or the plug-in library is unloaded, and the table with it
// once no view holds a link: a host that loads and unloads the library keeps nothing of it.
// A view still linked then is destroyed later in the unload, and its close must still find
// the table, so the table is left in place.
struct QMPatchDisplayComponent::Links::Owner {
    Links* links = new Links();

    ~Owner()
    {
        bool unused = false;
        {
            std::lock_guard<std::mutex> hold(links->tableLock);
            unused = links->entries.empty();
        }
        if (unused)
            delete links;
    }
};

QMPatchDisplayComponent::Links& QMPatchDisplayComponent::Links::instance()
{
    static Owner owner;
    return *owner.links;
}

int64_t QMPatchDisplayComponent::strayCallbackCount()
{
    return Links::instance().strayCount();
}

void QMPatchDisplayComponent::patchChangedCallback(void* context, int64_t, uint64_t proxyId, uint64_t)
{
    Links::instance().call(tokenOf(context), false,
                           [proxyId](QMPatchDisplayComponent& view, uint64_t) { view.patchChanged(proxyId); });
}

void QMPatchDisplayComponent::loadDoneCallback(void* context, int64_t, int64_t, int answer)
{
    Links::instance().call(tokenOf(context), true, [answer](QMPatchDisplayComponent& view, uint64_t serial) {
        view.loadDone(serial, answer);
    });
}

// ---------------------------------------------------------------------------------------
// Life

QMPatchDisplayComponent::QMPatchDisplayComponent(QMAppPersistentProps* settings)
    : props(settings),
      metadata(new QMMetaData()),
      viewLock(std::make_unique<QMLocker>()),
      hoverTimer(std::make_unique<QMTimer>()),
      hoverAlert(std::make_unique<QMFadingTextAlert>())
{
    hoverTimer->setCallback([](void* context) { static_cast<QMPatchDisplayComponent*>(context)->hoverStep(); },
                            this);
    addChildComponent(*hoverAlert);
    zoomHandle = {kZoomHandleX, -kZoomHandleAboveMiddle, kZoomHandleWidth, kZoomHandleHeight};
    setBufferedToImage(true);
    // Posting makes the component's weak-reference record here, on the message thread, so
    // that engine threads posting later only share it.
    postCommandMessage(kApplyLookAndFeelCommand);
}

QMPatchDisplayComponent::~QMPatchDisplayComponent()
{
    // No callback may be inside or reach the view once its members start to go.
    detachFromPart();
    hoverTimer->stopTimer();
    hoverTimer.reset();
    std::vector<juce::Component*> sheets;
    for (const auto& entry : attachedComponents)
        if (entry.second != nullptr)
            sheets.push_back(entry.second);
    attachedComponents.clear();
    for (juce::Component* sheet : sheets) {
        removeChildComponent(sheet);
        delete sheet;
    }
    hoverAlert.reset();
    objects.clear();
    selectionList.clear();
    pendingTree = QMSmartPtr<QMRiffPacker>();
    viewLock.reset();
}

// ---------------------------------------------------------------------------------------
// Engine and part

void QMPatchDisplayComponent::attach(QMRenderEngine* newEngine, int64_t newPart)
{
    const bool wanted = newEngine != nullptr && newPart != 0;
    if (wanted && newEngine == engine && newPart == partId && linkToken != 0)
        return;
    const bool hadPart = engine != nullptr && partId != 0;
    detachFromPart();
    if (hadPart) {
        // What was shown belongs to the part let go of; the next live update rebuilds from
        // the new part's patch, and no layout meant for the old part is applied to it.
        ViewSection hold(*viewLock);
        objects.clear();
        selectionList.clear();
        pendingTree = QMSmartPtr<QMRiffPacker>();
        pendingState = kPendingRebuild;
        geometryDirty = false;
    }
    if (wanted) {
        {
            ViewSection hold(*viewLock);
            engine = newEngine;
            partId = newPart;
        }
        linkToken = Links::instance().open(this);
        engine->setPartPatchListener(partId, 0, 0, &patchChangedCallback, contextOf(linkToken));
    }
    if (hadPart)
        postRepaint(kRepaintCommand);
}

void QMPatchDisplayComponent::detachFromPart()
{
    QMRenderEngine* oldEngine = nullptr;
    int64_t oldPart = 0;
    {
        ViewSection hold(*viewLock);
        oldEngine = engine;
        oldPart = partId;
    }
    if (oldEngine != nullptr && oldPart != 0)
        oldEngine->setPartPatchListener(oldPart, 0, 0, nullptr, nullptr);
    // The listener may have been copied by a notification already on its way: retiring
    // the token turns it away, and waits for one that is inside.
    if (linkToken != 0)
        Links::instance().close(linkToken);
    linkToken = 0;
    ViewSection hold(*viewLock);
    releaseAccessor();
    engine = nullptr;
    partId = 0;
}

void QMPatchDisplayComponent::releaseAccessor()
{
    if (accessor != nullptr && engine != nullptr)
        engine->releaseAccessorProxy(accessorProxyId);
    accessor = nullptr;
    accessorProxyId = 0;
}

bool QMPatchDisplayComponent::takeOwnRecord(QMRenderEngine& target, int64_t part, QMPatchAccessorProxy*& record,
                                            uint64_t& proxyId)
{
    // A proxy of the view's own: the engine hands the same proxy id to every listener of a
    // part, and releases "the record of a proxy id" by taking the first it finds, so two
    // views holding records of one proxy could release each other's. A new proxy is pruned
    // by the next one made unless it is held; made by another thread in between, it is
    // asked for again.
    for (int attempt = 0; attempt < kRecordAttempts; ++attempt) {
        uint64_t id = 0;
        if (target.getPartPatchProxyId(part, 0, &id) != kStatusDone || id == 0)
            return false;
        QMPatchAccessorProxy* made = nullptr;
        if (target.acquireAccessorProxy(id, &made) == kStatusDone && made != nullptr) {
            record = made;
            proxyId = id;
            return true;
        }
    }
    return false;
}

void QMPatchDisplayComponent::acquireCurrentAccessor()
{
    // Outside the view lock: the engine calls the patch listener while it holds its parts
    // lock, and asking for a proxy takes that lock.
    QMRenderEngine* target = nullptr;
    int64_t part = 0;
    {
        ViewSection hold(*viewLock);
        if (accessor != nullptr || engine == nullptr || partId == 0)
            return;
        target = engine;
        part = partId;
    }
    QMPatchAccessorProxy* record = nullptr;
    uint64_t proxyId = 0;
    if (!takeOwnRecord(*target, part, record, proxyId))
        return;
    {
        ViewSection hold(*viewLock);
        if (accessor == nullptr && engine == target && partId == part) {
            accessor = record;
            accessorProxyId = proxyId;
            return;
        }
    }
    // A newer patch's record arrived meanwhile, or the part was let go of.
    target->releaseAccessorProxy(proxyId);
}

void QMPatchDisplayComponent::patchChanged(uint64_t)
{
    // The link's call lock keeps the attachment as it is while this runs.
    QMRenderEngine* target = engine;
    const int64_t part = partId;
    if (target == nullptr || part == 0)
        return;
    QMPatchAccessorProxy* record = nullptr;
    uint64_t proxyId = 0;
    const bool taken = takeOwnRecord(*target, part, record, proxyId);
    {
        ViewSection hold(*viewLock);
        releaseAccessor();
        if (taken) {
            accessor = record;
            accessorProxyId = proxyId;
        }
        // Only noted here: the objects are rebuilt on the message thread.
        if (liveUpdating && pendingState != kPendingReload)
            pendingState = kPendingRebuild;
    }
    postCommandMessage(kPatchChangedCommand);
}

void QMPatchDisplayComponent::loadDone(uint64_t serial, int answer)
{
    if (answer == kStatusDone)
        return;
    // The patch the layout was handed over for never came: keep it from being applied to
    // whatever patch the part gets next.
    ViewSection hold(*viewLock);
    if (pendingState == kPendingReload && layoutSerial == serial) {
        pendingTree = QMSmartPtr<QMRiffPacker>();
        pendingState = kPendingNone;
    }
}

// ---------------------------------------------------------------------------------------
// Pending updates

void QMPatchDisplayComponent::setPatchData(bool applyLater, QMSmartPtr<QMRiffPacker> layout)
{
    if (!applyLater)
        acquireCurrentAccessor();
    {
        ViewSection hold(*viewLock);
        pendingTree = layout ? QMSmartPtr<QMRiffPacker>(new QMRiffPacker(*layout)) : QMSmartPtr<QMRiffPacker>();
        pendingState = kPendingReload;
        ++layoutSerial;
        if (!applyLater)
            applyPendingUpdate();
    }
    if (!applyLater)
        postRepaint(kRepaintCommand);
}

void QMPatchDisplayComponent::applyPendingUpdate()
{
    if (pendingState == kPendingReload) {
        if (pendingTree)
            loadFromRiff(pendingTree);
        pendingTree = QMSmartPtr<QMRiffPacker>();
    } else if (pendingState == kPendingRebuild) {
        rebuildFromPatch();
        geometryDirty = true;
    }
    if (geometryDirty) {
        updateRouteGeometry();
        geometryDirty = false;
    }
    pendingState = kPendingNone;
}

void QMPatchDisplayComponent::setLiveUpdating(bool live, bool applyLater)
{
    const bool applyNow = live && !applyLater;
    if (applyNow && getPendingState() == kPendingReload)
        acquireCurrentAccessor();
    {
        ViewSection hold(*viewLock);
        liveUpdating = live;
        if (applyNow)
            applyPendingUpdate();
    }
    if (applyNow)
        postRepaint(kRepaintCommand);
}

bool QMPatchDisplayComponent::isLiveUpdating() const
{
    ViewSection hold(*viewLock);
    return liveUpdating;
}

void QMPatchDisplayComponent::discardPendingLayout()
{
    ViewSection hold(*viewLock);
    if (pendingState == kPendingReload) {
        pendingTree = QMSmartPtr<QMRiffPacker>();
        pendingState = kPendingNone;
    }
}

int QMPatchDisplayComponent::getPendingState() const
{
    ViewSection hold(*viewLock);
    return pendingState;
}

void QMPatchDisplayComponent::requestRebuild()
{
    ViewSection hold(*viewLock);
    pendingState = kPendingRebuild;
}

void QMPatchDisplayComponent::markDirty()
{
    geometryDirty = true;
}

// ---------------------------------------------------------------------------------------
// Building the objects

void QMPatchDisplayComponent::loadFromRiff(QMSmartPtr<QMRiffPacker> layout)
{
    ViewSection hold(*viewLock);
    objects.clear();
    // The accessor is taken before the view lock (acquireCurrentAccessor): asking for a
    // proxy here could wait for an engine thread that waits for this lock.
    if (!layout)
        return;

    const int32_t nodeChunks = layout->countChildren(QMNetEditUiNode::kLayoutChunkId);
    for (int32_t i = 0; i < nodeChunks; ++i) {
        QMSmartPtr<QMNetEditUiNode> node(
            new QMNetEditUiNode(this, partId, layout->findChild(QMNetEditUiNode::kLayoutChunkId, i)));
        node->setSize(QMNetEditUiNode::kWidth, QMNetEditUiNode::kOnePortHeight, 0.0);
        if (accessor != nullptr) {
            bool changed = false;
            node->updateFromPatch(*accessor, changed);
        }
        objects.add(QMSmartPtr<QMNetEditUiObject>(node));
    }

    const int32_t routeChunks = layout->countChildren(QMNetEditUiRoute::kRouteChunkId);
    for (int32_t i = 0; i < routeChunks; ++i) {
        QMSmartPtr<QMNetEditUiRoute> route(
            new QMNetEditUiRoute(this, layout->findChild(QMNetEditUiRoute::kRouteChunkId, i)));
        // A route chunk that is not whole names no ports: it is left out.
        if (route->isFromWholeChunk())
            objects.add(QMSmartPtr<QMNetEditUiObject>(route));
    }
    if (routeChunks == 0)
        createRoutes();
    // Routes read from the layout need their wire ends placed as much as rebuilt ones.
    markDirty();

    const QMSmartPtr<QMRiffPacker> view = layout->findChild(kViewChunkId);
    if (view) {
        const QMSmartPtr<QMRiffPacker> zoomChunk = view->findChild(kZoomChunkId);
        double storedZoom = 0.0;
        if (zoomChunk && zoomChunk->getDataSize() >= static_cast<int32_t>(sizeof storedZoom)
            && zoomChunk->getData() != nullptr) {
            std::memcpy(&storedZoom, zoomChunk->getData(), sizeof storedZoom);
            if (std::isfinite(storedZoom))
                setZoom(storedZoom);
        }
        const QMSmartPtr<QMRiffPacker> centreChunk = view->findChild(kCentreChunkId);
        double stored[3] = {0.0, 0.0, 0.0};
        if (centreChunk && centreChunk->getDataSize() >= static_cast<int32_t>(sizeof stored)
            && centreChunk->getData() != nullptr && !isContentLocked()) {
            std::memcpy(stored, centreChunk->getData(), sizeof stored);
            if (std::isfinite(stored[0]) && std::isfinite(stored[1]) && std::isfinite(stored[2])) {
                viewCentre = {stored[0], stored[1], stored[2]};
                postRepaint(kRepaintViewCommand);
            }
        }
    }
}

void QMPatchDisplayComponent::rebuildFromPatch()
{
    ViewSection hold(*viewLock);
    objects.clear();
    if (accessor == nullptr)
        return;

    const int32_t count = accessor->getNodeCount();
    QMNetEditUiNode* root = nullptr;
    QMNetEditUiNode* first = nullptr;
    for (int32_t i = 0; i < count; ++i) {
        int64_t nodeId = 0;
        // A position without a node (a hole) is no node of the view.
        if (accessor->getNodeIdAt(i, &nodeId) != kStatusDone || nodeId == 0)
            continue;
        QMSmartPtr<QMNetEditUiNode> node(new QMNetEditUiNode(this, partId, nodeId));
        bool changed = false;
        node->updateFromPatch(*accessor, changed);
        objects.add(QMSmartPtr<QMNetEditUiObject>(node));
        if (first == nullptr)
            first = node.get();
        if (node->getOperatorKind() == kOutputOperatorKind)
            root = node.get();
    }
    if (root == nullptr)
        root = first;
    if (root == nullptr)
        return;

    double maxX = 0.0;
    double maxY = 0.0;
    layOutColumns(*root, maxX, maxY);
    createRoutes();
    const double fitted = std::max(maxX + kFitWidthMargin, maxY);
    if (fitted != 0.0)
        setZoom(fitted);
}

void QMPatchDisplayComponent::placeInColumn(QMVector<QMVector<QMNetEditUiNode*>>& columns, QMNetEditUiNode& node,
                                            int depth)
{
    while (columns.count() <= depth)
        columns.add(QMVector<QMNetEditUiNode*>());
    if (node.getVisited() != 0)
        return;
    node.setVisited(1);
    columns[depth].add(&node);
    int32_t inputs = 0;
    if (accessor->getPortCount(node.getNodeId(), kInputPorts, &inputs) != kStatusDone)
        inputs = 0;
    for (int32_t i = inputs - 1; i >= 0; --i) {
        int64_t sourceId = 0;
        int32_t sourcePort = -1;
        if (accessor->getInputSource(node.getNodeId(), i, &sourceId, &sourcePort) != kStatusDone || sourceId == 0)
            continue;
        const QMSmartPtr<QMNetEditUiNode> source = findNode(sourceId);
        if (source)
            placeInColumn(columns, *source, depth + 1);
    }
}

void QMPatchDisplayComponent::layOutColumns(QMNetEditUiNode& root, double& maxX, double& maxY)
{
    QMVector<QMVector<QMNetEditUiNode*>> columns;
    placeInColumn(columns, root, 0);
    // Nodes the root does not reach start after the deepest column it reached.
    const int reachedColumns = columns.count();
    for (int i = 0; i < objects.count(); ++i) {
        const QMSmartPtr<QMNetEditUiNode> node = QMSmartPtr<QMNetEditUiNode>::castFrom(objects[i]);
        if (node && node->getVisited() == 0)
            placeInColumn(columns, *node, reachedColumns);
    }

    const int m = columns.count();
    const double step = 2.0 / m;
    const double spread = static_cast<double>(static_cast<float>(m + 1));
    for (int k = 0; k < m; ++k) {
        const QMVector<QMNetEditUiNode*>& column = columns[k];
        double extent = 0.0;
        for (const QMNetEditUiNode* node : column)
            extent += node->getSize().y;
        extent += static_cast<double>(static_cast<float>(column.count() - 1) * kColumnGapF);
        const double slot = k * step - 1.0 + step / 2.0;
        const double x = spread * slot * kColumnSpreadShare;
        double y = extent / 2.0;
        for (QMNetEditUiNode* node : column) {
            const double h = node->getSize().y;
            const double centreY = y - h / 2.0;
            node->setCentre(x, centreY, 0.0);
            maxX = std::max(maxX, std::fabs(x));
            maxY = std::max(maxY, std::fabs(centreY));
            y -= h + kColumnGap;
        }
    }
}

void QMPatchDisplayComponent::createRoutes()
{
    ViewSection hold(*viewLock);
    if (accessor == nullptr)
        return;
    // Routes appended here are not visited.
    for (int i = objects.count() - 1; i >= 0; --i) {
        const QMSmartPtr<QMNetEditUiNode> node = QMSmartPtr<QMNetEditUiNode>::castFrom(objects[i]);
        if (!node)
            continue;
        int32_t inputs = 0;
        if (accessor->getPortCount(node->getNodeId(), kInputPorts, &inputs) != kStatusDone)
            inputs = 0;
        for (int32_t input = 0; input < inputs; ++input) {
            int64_t sourceId = 0;
            int32_t sourcePort = -1;
            if (accessor->getInputSource(node->getNodeId(), input, &sourceId, &sourcePort) != kStatusDone
                || sourceId == 0)
                continue;
            objects.add(QMSmartPtr<QMNetEditUiObject>(
                new QMNetEditUiRoute(this, node->getNodeId(), input, sourceId, sourcePort)));
        }
    }
}

void QMPatchDisplayComponent::updateRouteGeometry()
{
    ViewSection hold(*viewLock);
    for (int i = objects.count() - 1; i >= 0; --i) {
        const QMSmartPtr<QMNetEditUiRoute> route = QMSmartPtr<QMNetEditUiRoute>::castFrom(objects[i]);
        if (!route)
            continue;
        const QMSmartPtr<QMNetEditUiNode> source = findNode(route->getNodeId(kOutputPorts));
        const QMSmartPtr<QMNetEditUiNode> target = findNode(route->getNodeId(kInputPorts));
        if (!source || !target) {
            objects.removeAt(i);
            continue;
        }
        const int32_t sourcePorts = source->getPortCount(kOutputPorts);
        const int32_t targetPorts = target->getPortCount(kInputPorts);
        const int32_t p = route->getPortIndex(kOutputPorts);
        const int32_t q = route->getPortIndex(kInputPorts);
        // A node the patch no longer holds (-1), or one not read from it yet (0), has no
        // port to place a wire end at: the ends would divide by the count.
        if (sourcePorts < 1 || targetPorts < 1 || p < 0 || p >= sourcePorts || q < 0 || q >= targetPorts) {
            objects.removeAt(i);
            continue;
        }
        if (source->isSelected()) {
            route->setSelected(true);
            selectionList.add(QMSmartPtr<QMNetEditUiObject>(route));
        }
        const QMNetEditCoords sc = source->getCentre();
        const QMNetEditCoords ss = source->getSize();
        const QMNetEditCoords tc = target->getCentre();
        const QMNetEditCoords ts = target->getSize();
        const double xs = sc.x - ss.x / 2.0;
        const double ys = sc.y - ss.y / 2.0 + static_cast<double>(static_cast<float>(p) + 0.5f) * ss.y / sourcePorts;
        const double xt = tc.x + ts.x / 2.0;
        const double yt = tc.y - ts.y / 2.0 + static_cast<double>(static_cast<float>(q) + 0.5f) * ts.y / targetPorts;

        double left = std::min(xs, xt);
        double top = std::min(ys, yt);
        double right = std::max(xs, xt);
        double bottom = std::max(ys, yt);
        if (source == target) {
            // The wire loops from the left edge round to the right edge, a little beside
            // the box and above or below the target's level.
            left -= kSelfLoopSideReach;
            right += kSelfLoopSideReach;
            top -= kSelfLoopHeightReach;
            bottom += kSelfLoopHeightReach;
        }
        route->setCentre((left + right) / 2.0, (top + bottom) / 2.0, 0.0);
        route->setSize(right - left, bottom - top, 0.0);
        route->setSourcePoint(xs - left, ys - top, 0.0);
        route->setTargetPoint(xt - left, yt - top, 0.0);
    }
}

// ---------------------------------------------------------------------------------------
// Loading a patch file's bytes

int QMPatchDisplayComponent::loadPatchBlob(const void* bytes, int length)
{
    if (bytes == nullptr || length <= 0)
        return kStatusBadData;
    QMPatchFile::Parts file;
    if (QMPatchFile::readNested(static_cast<const uint8_t*>(bytes), static_cast<size_t>(length), true, file)
        != QMPatchFile::Status::ok)
        return kStatusBadData;
    const QMSmartPtr<QMRiffPacker> data = file.data;

    QMSmartPtr<QMRiffPacker> layout = file.layout;
    if (!layout)
        layout = QMSmartPtr<QMRiffPacker>(new QMRiffPacker(QMPatchFile::kLayoutChunkId));
    setPatchData(true, layout);
    uint64_t serial = 0;
    {
        ViewSection hold(*viewLock);
        serial = layoutSerial;
    }
    setMetadataFromRiff(file.metadata);

    int answer = kStatusNotReady;
    uint64_t doneToken = 0;
    if (engine != nullptr && partId != 0) {
        // The completion carries the layout's number: a failed load drops this layout only.
        doneToken = Links::instance().share(linkToken, serial);
        void* context = contextOf(doneToken);
        const QMEventCompletion done = doneToken != 0 ? &loadDoneCallback : nullptr;
        if (data->getDataSize() > 0 && data->getData() != nullptr)
            answer = engine->loadPartPatch(data->getData(), data->getDataSize(), partId, 0, kLoadFadeSeconds, done,
                                           context);
        else
            answer = engine->unloadPartPatch(partId, 0, done, context, 0, 0, 0, 0, kLoadFadeSeconds);
    }
    if (answer != kStatusQueued) {
        if (doneToken != 0)
            Links::instance().forget(doneToken);
        loadDone(serial, answer == kStatusDone ? kStatusFailed : answer);
    }
    return answer;
}

void QMPatchDisplayComponent::refreshFromEngine()
{
    if (engine == nullptr || partId == 0)
        return;
    int32_t nodes = 0;
    const int32_t answer = engine->getPartLayerInfo(partId, 0, &nodes, nullptr);
    // A part the engine does not know is left as it is; one whose layer is empty shows
    // nothing.
    if (answer == kStatusUnknownId || (answer == kStatusDone && nodes > 0))
        return;
    resetPatchInfo();
    {
        ViewSection hold(*viewLock);
        objects.clear();
    }
    postRepaint(kRepaintCommand);
}

// ---------------------------------------------------------------------------------------
// Metadata

QMSmartPtr<QMRiffPacker> QMPatchDisplayComponent::packMetadata() const
{
    return metadata->packToRiff();
}

void QMPatchDisplayComponent::setMetadataFromRiff(QMSmartPtr<QMRiffPacker> tree)
{
    // A record read over the old one would keep every field the tree leaves out. (This
    // view's reset only: the editor shows the record once it is read.)
    QMPatchDisplayComponent::resetPatchInfo();
    if (tree)
        metadata->unpackFromRiff(tree);
    postRepaint(kRepaintCommand);
}

void QMPatchDisplayComponent::resetPatchInfo()
{
    metadata = QMSmartPtr<QMMetaData>(new QMMetaData());
    lockedViewImage = juce::Image();
}

juce::String QMPatchDisplayComponent::getPatchName() const
{
    const QMString name = metadata->getName();
    if (name.length() <= 0)
        return {};
    return juce::String(juce::CharPointer_UTF8(name.getChars()));
}

bool QMPatchDisplayComponent::isContentLocked() const
{
    return metadata && metadata->isLocked();
}

// ---------------------------------------------------------------------------------------
// Objects

int QMPatchDisplayComponent::objectCount() const
{
    ViewSection hold(*viewLock);
    return objects.count();
}

QMSmartPtr<QMNetEditUiObject> QMPatchDisplayComponent::objectAt(int index) const
{
    ViewSection hold(*viewLock);
    if (index < 0 || index >= objects.count())
        return QMSmartPtr<QMNetEditUiObject>();
    return objects[index];
}

QMSmartPtr<QMNetEditUiNode> QMPatchDisplayComponent::findNode(int64_t nodeId) const
{
    ViewSection hold(*viewLock);
    for (const QMSmartPtr<QMNetEditUiObject>& object : objects) {
        QMSmartPtr<QMNetEditUiNode> node = QMSmartPtr<QMNetEditUiNode>::castFrom(object);
        if (node && node->getNodeId() == nodeId)
            return node;
    }
    return QMSmartPtr<QMNetEditUiNode>();
}

QMSmartPtr<QMNetEditUiRoute> QMPatchDisplayComponent::findRouteInto(int64_t nodeId, int input) const
{
    ViewSection hold(*viewLock);
    for (const QMSmartPtr<QMNetEditUiObject>& object : objects) {
        QMSmartPtr<QMNetEditUiRoute> route = QMSmartPtr<QMNetEditUiRoute>::castFrom(object);
        if (route && route->getNodeId(kInputPorts) == nodeId && route->getPortIndex(kInputPorts) == input)
            return route;
    }
    return QMSmartPtr<QMNetEditUiRoute>();
}

juce::Path QMPatchDisplayComponent::objectOutline(int index) const
{
    juce::Path outline;
    const QMSmartPtr<QMNetEditUiNode> node = QMSmartPtr<QMNetEditUiNode>::castFrom(objectAt(index));
    if (!node)
        return outline;
    const QMNetEditCoords c = node->getCentre();
    const QMNetEditCoords s = node->getSize();
    const auto left = static_cast<float>(c.x - s.x / 2.0);
    const auto right = static_cast<float>(c.x + s.x / 2.0);
    const auto top = static_cast<float>(c.y - s.y / 2.0);
    const auto bottom = static_cast<float>(c.y + s.y / 2.0);
    outline.startNewSubPath(left, top);
    outline.lineTo(right, top);
    outline.lineTo(right, bottom);
    outline.lineTo(left, bottom);
    outline.closeSubPath();
    return outline;
}

int QMPatchDisplayComponent::objectIndexAt(double x, double y, double z) const
{
    ViewSection hold(*viewLock);
    for (int i = 0; i < objects.count(); ++i) {
        if (!objects[i]->hitTest(x, y, z, QMNetEditUiObject::kViewHitMargin))
            continue;
        if (objectOutline(i).contains(static_cast<float>(x), static_cast<float>(y), 1.0f))
            return i;
    }
    return -1;
}

int QMPatchDisplayComponent::objectIndexAtScreen(double x, double y) const
{
    ViewSection hold(*viewLock);
    const QMNetEditCoords world = screenToWorld(getLocalBounds(), x, y);
    return objectIndexAt(world.x, world.y, 0.0);
}

bool QMPatchDisplayComponent::objectIntersectsRect(int index, double x, double y, double w, double h) const
{
    const juce::Path outline = objectOutline(index);
    if (outline.isEmpty())
        return false;
    juce::Path band;
    band.addRectangle(static_cast<float>(x), static_cast<float>(y), static_cast<float>(w), static_cast<float>(h));
    for (juce::Path::Iterator vertex(outline); vertex.next();) {
        if (vertex.elementType == juce::Path::Iterator::closePath)
            continue;
        if (band.contains(vertex.x1, vertex.y1, 1.0f))
            return true;
    }
    return false;
}

juce::Rectangle<int> QMPatchDisplayComponent::objectScreenBounds(juce::Rectangle<int> area,
                                                                 const QMNetEditUiObject* object) const
{
    if (object == nullptr)
        return {};
    const QMNetEditCoords c = object->getCentre();
    const QMNetEditCoords s = object->getSize();
    const QMNetEditCoords low = worldToScreen(area, c.x - s.x / 2.0, c.y - s.y / 2.0);
    const QMNetEditCoords high = worldToScreen(area, c.x + s.x / 2.0, c.y + s.y / 2.0);
    return juce::Rectangle<int>::leftTopRightBottom(static_cast<int>(low.x), static_cast<int>(low.y),
                                                    static_cast<int>(high.x), static_cast<int>(high.y));
}

void QMPatchDisplayComponent::bringToFront(int index)
{
    ViewSection hold(*viewLock);
    if (index < 0 || index >= objects.count())
        return;
    for (int i = index; i > 0; --i)
        objects.swapItems(i, i - 1);
}

void QMPatchDisplayComponent::moveForward(int index)
{
    ViewSection hold(*viewLock);
    if (index <= 0 || index >= objects.count())
        return;
    objects.swapItems(index, index - 1);
}

// ---------------------------------------------------------------------------------------
// World and screen

QMNetEditCoords QMPatchDisplayComponent::worldScale(juce::Rectangle<int> area) const
{
    return {area.getWidth() / (2.0 * zoom), area.getHeight() / (2.0 * zoom), 1.0};
}

QMNetEditCoords QMPatchDisplayComponent::worldSizeToScreen(juce::Rectangle<int> area, double w, double h) const
{
    const QMNetEditCoords k = worldScale(area);
    return {w * k.x, h * k.y, 0.0};
}

QMNetEditCoords QMPatchDisplayComponent::screenSizeToWorld(juce::Rectangle<int> area, double w, double h) const
{
    const QMNetEditCoords k = worldScale(area);
    return {w / k.x, h / k.y, 0.0};
}

QMNetEditCoords QMPatchDisplayComponent::worldToScreen(juce::Rectangle<int> area, double x, double y) const
{
    const QMNetEditCoords k = worldScale(area);
    return {k.x * (x - viewCentre.x + zoom) + area.getX(), k.y * (y - viewCentre.y + zoom) + area.getY(), 0.0};
}

QMNetEditCoords QMPatchDisplayComponent::screenToWorld(juce::Rectangle<int> area, double x, double y) const
{
    const QMNetEditCoords k = worldScale(area);
    return {(x - area.getX()) / k.x + (viewCentre.x - zoom), (y - area.getY()) / k.y + (viewCentre.y - zoom), 0.0};
}

void QMPatchDisplayComponent::setZoom(double newZoom)
{
    if (isContentLocked())
        return;
    // Not below the least zoom (an undefined zoom included, which would map nothing).
    zoom = newZoom >= kMinimumZoom ? newZoom : kMinimumZoom;
    postRepaint(kRepaintViewCommand);
}

void QMPatchDisplayComponent::panBy(double dx, double dy, double dz)
{
    if (isContentLocked())
        return;
    setViewCentre(viewCentre.x + dx, viewCentre.y + dy, viewCentre.z + dz);
}

void QMPatchDisplayComponent::setViewCentre(double x, double y, double z)
{
    if (isContentLocked())
        return;
    viewCentre = {x, y, z};
    postRepaint(kRepaintViewCommand);
}

double QMPatchDisplayComponent::fitExtent() const
{
    ViewSection hold(*viewLock);
    if (objects.count() == 0)
        return 1.0;
    double maxX = 0.0;
    double maxY = 0.0;
    for (const QMSmartPtr<QMNetEditUiObject>& object : objects) {
        const QMNetEditCoords c = object->getCentre();
        maxX = std::max(maxX, std::fabs(c.x));
        maxY = std::max(maxY, std::fabs(c.y));
    }
    return std::max(maxX + kFitWidthMargin, maxY + kFitHeightMargin);
}

// ---------------------------------------------------------------------------------------
// Mouse (the hover text is QMPatchDisplayHover.cpp's)

void QMPatchDisplayComponent::mouseDown(const juce::MouseEvent& e)
{
    if (zoomHandle.contains(e.getPosition())) {
        dragStartZoom = zoom;
        zoomDragging = true;
        const double half = std::max(1, getHeight() / 2);
        zoomUpRate = (zoom + kZoomHandleReach) / half;
        zoomDownRate = (zoom - kMinimumZoom) / half;
    }
    mousePressed = true;
    const QMNetEditCoords world = screenToWorld(getLocalBounds(), juce::roundToInt(e.position.x),
                                                juce::roundToInt(e.position.y));
    pressPoint = {world.x, world.y, 0.0};
    pruneAttachedComponents();
    {
        ViewSection hold(*viewLock);
        const int index = objectIndexAt(pressPoint.x, pressPoint.y, 0.0);
        if (index >= 0)
            objects[index]->setSelected(true);
    }
    postRepaint(kRepaintCommand);
}

void QMPatchDisplayComponent::mouseDrag(const juce::MouseEvent& e)
{
    if (zoomDragging) {
        const int y = e.getPosition().y;
        const int middle = getHeight() / 2;
        if (y < middle)
            setZoom(dragStartZoom + (middle - y) * zoomUpRate);
        else
            setZoom(dragStartZoom - (y - middle) * zoomDownRate);
    }
    pointerMovedTo(e.position, kHoverAfterDragMs);
}

void QMPatchDisplayComponent::mouseUp(const juce::MouseEvent&)
{
    mousePressed = false;
    zoomDragging = false;
    postRepaint(kRepaintCommand);
}

void QMPatchDisplayComponent::mouseDoubleClick(const juce::MouseEvent& e)
{
    ViewSection hold(*viewLock);
    const QMNetEditCoords world = screenToWorld(getLocalBounds(), e.position.x, e.position.y);
    const int index = objectIndexAt(world.x, world.y, 0.0);
    if (index < 0 || isContentLocked())
        return;
    if (QMSmartPtr<QMNetEditUiNode>::castFrom(objects[index]))
        showPropertyPanel(accessor, index);
}

void QMPatchDisplayComponent::mouseMagnify(const juce::MouseEvent&, float scale)
{
    if (scale > 0.0f)
        setZoom(zoom / scale);
}

bool QMPatchDisplayComponent::keyPressed(const juce::KeyPress&)
{
    return false;
}

int QMPatchDisplayComponent::hoverOwnerAt(int, int)
{
    return -1;
}

void QMPatchDisplayComponent::viewHook(int, int) {}

// ---------------------------------------------------------------------------------------
// Property sheets

juce::Component* QMPatchDisplayComponent::findComponent(int64_t nodeId)
{
    juce::Component** found = attachedComponents.lookup(nodeId);
    return found != nullptr ? *found : nullptr;
}

void QMPatchDisplayComponent::showPropertyPanel(QMPatchAccessorProxy* reader, int index)
{
    ViewSection hold(*viewLock);
    const QMSmartPtr<QMNetEditUiNode> node = QMSmartPtr<QMNetEditUiNode>::castFrom(objectAt(index));
    if (!node)
        return;
    auto* sheet = dynamic_cast<QMGenericPropertiesComponent*>(findComponent(node->getNodeId()));
    if (sheet == nullptr) {
        auto made = std::make_unique<QMGenericPropertiesComponent>(props);
        made->setVisible(false);
        made->getStayPutButton().setVisible(true);
        addChildComponent(*made);
        const juce::Colour colour = getOperatorColour(node->getOperatorKind());
        made->setColours(colour, colour.brighter(kSheetHeaderBrighter), findColour(highlightEdgeColourId));
        made->setHelpName(kSheetHelpPrefix + node->getShortLabel());
        fillPropertySheet(*made, reader, *node);
        const juce::Rectangle<int> preferred = made->getPreferredBounds();
        made->setSize(preferred.getWidth() + kSheetExtraWidth, preferred.getHeight() + kSheetExtraHeight);
        const QMNetEditCoords at = worldToScreen(getLocalBounds(), node->getCentre().x, node->getCentre().y);
        const double x = std::max(0.0, std::min(at.x, static_cast<double>(getWidth() - made->getWidth())));
        const double y = std::max(0.0, std::min(at.y, static_cast<double>(getHeight() - made->getHeight())));
        made->setTopLeftPosition(static_cast<int>(x), static_cast<int>(y));
        made->setDraggable();
        // A sheet left behind under this node id (not a sheet) is replaced.
        juce::Component* previous = findComponent(node->getNodeId());
        if (previous != nullptr) {
            removeChildComponent(previous);
            delete previous;
        }
        sheet = made.release();
        attachedComponents.set(node->getNodeId(), sheet);
    }
    sheet->lookAndFeelChanged();
    sheet->setVisible(true);
}

void QMPatchDisplayComponent::fillPropertySheet(QMGenericPropertiesComponent& sheet, QMPatchAccessorProxy* reader,
                                                const QMNetEditUiNode& node)
{
    // Every answer is checked before its value is used: a reader that no longer holds the
    // node (the patch changed and the view has not been rebuilt yet) gives rows at their
    // defaults instead of whatever the locals held.
    if (engine == nullptr)
        return; // the class texts and ranges come from the engine
    const int32_t kind = node.getOperatorKind();
    const int64_t nodeId = node.getNodeId();
    int32_t shortSize = 0;
    int32_t descriptionSize = 0;
    if (engine->getOperatorNameSizes(kind, &shortSize, &descriptionSize) == kStatusDone && shortSize > 0
        && descriptionSize > 0) {
        std::vector<char> shortName(static_cast<size_t>(shortSize), '\0');
        std::vector<char> description(static_cast<size_t>(descriptionSize), '\0');
        if (engine->getOperatorNames(kind, shortName.data(), description.data()) == kStatusDone)
            sheet.setDescription(textOf(shortName));
    }

    int32_t count = 0;
    if (engine->getOperatorParameterCount(kind, &count) != kStatusDone)
        count = 0;
    for (int32_t j = 0; j < count; ++j) {
        int32_t type = kParameterNone;
        int32_t nameSize = 0;
        int32_t parameterDescriptionSize = 0;
        if (engine->getOperatorParameterInfo(kind, j, &type, &nameSize, &parameterDescriptionSize) != kStatusDone)
            continue;
        std::vector<char> nameBuffer(static_cast<size_t>(std::max(nameSize, 1)), '\0');
        juce::String name;
        if (nameSize > 0 && engine->getOperatorParameterName(kind, j, nameBuffer.data(), 0) == kStatusDone)
            name = textOf(nameBuffer);

        switch (type) {
        case kParameterReal: {
            double min = 0.0;
            double max = 0.0;
            bool hasAnchor = false;
            double anchor = 0.0;
            if (engine->getOperatorParameterRealRange(kind, j, &min, &max, &hasAnchor, &anchor) != kStatusDone) {
                min = max = 0.0;
                hasAnchor = false;
            }
            double value = min;
            if (reader == nullptr || reader->getRealParameter(nodeId, j, &value) != kStatusDone)
                value = min;
            const QMFRange range(min, max);
            if (hasAnchor)
                sheet.addSkewedSliderRow(name, range, value, anchor);
            else
                sheet.addDoubleSliderRow(name, range, value);
            break;
        }
        case kParameterInteger: {
            int32_t min = 0;
            int32_t max = 0;
            if (engine->getOperatorParameterIntRange(kind, j, &min, &max) != kStatusDone)
                min = max = 0;
            int32_t value = min;
            if (reader == nullptr || reader->getIntegerParameter(nodeId, j, &value) != kStatusDone)
                value = min;
            sheet.addIntSliderRow(name, QMIRange(min, max, false), value);
            break;
        }
        case kParameterOption: {
            QMVector<juce::String> items;
            int32_t options = 0;
            if (engine->getOperatorOptionCount(kind, j, &options) != kStatusDone)
                options = 0;
            for (int32_t o = 0; o < options; ++o) {
                int32_t length = 0;
                juce::String item;
                if (engine->getOperatorOptionName(kind, j, o, nullptr, &length) == kStatusDone && length > 0) {
                    std::vector<char> text(static_cast<size_t>(length), '\0');
                    if (engine->getOperatorOptionName(kind, j, o, text.data(), &length) == kStatusDone)
                        item = textOf(text);
                }
                items.add(item);
            }
            int32_t value = -1;
            if (reader == nullptr || reader->getOptionParameter(nodeId, j, &value) != kStatusDone)
                value = -1;
            sheet.addChoiceRow(name, items, value);
            break;
        }
        case kParameterBool: {
            bool value = false;
            if (reader == nullptr || reader->getBoolParameter(nodeId, j, &value) != kStatusDone)
                value = false;
            sheet.addToggleRow(name, value);
            break;
        }
        case kParameterData: {
            // The reader counts bytes; the row counts values.
            int32_t bytes = 0;
            const void* values = nullptr;
            if (reader == nullptr || reader->getDataParameter(nodeId, j, &bytes, &values) != kStatusDone
                || values == nullptr || bytes < 0) {
                bytes = 0;
                values = nullptr;
            }
            sheet.addSliderArrayRow(name, bytes / static_cast<int32_t>(sizeof(double)),
                                    static_cast<const double*>(values));
            break;
        }
        case kParameterBreakpoints: {
            int32_t pairs = 0;
            const void* points = nullptr;
            if (reader == nullptr || reader->getBreakpointParameter(nodeId, j, &pairs, &points) != kStatusDone
                || points == nullptr || pairs < 0) {
                pairs = 0;
                points = nullptr;
            }
            sheet.addBreakpointRow(name, pairs, static_cast<const double*>(points));
            break;
        }
        default:
            break;
        }
    }
}

void QMPatchDisplayComponent::pruneAttachedComponents()
{
    std::vector<long long> ids;
    for (const auto& entry : attachedComponents)
        ids.push_back(entry.first);
    for (auto id = ids.rbegin(); id != ids.rend(); ++id) {
        juce::Component* component = findComponent(*id);
        if (component == nullptr) {
            attachedComponents.erase(*id);
            continue;
        }
        if (!findNode(*id)) {
            removeChildComponent(component);
            attachedComponents.erase(*id);
            delete component;
            continue;
        }
        auto* sheet = dynamic_cast<QMGenericPropertiesComponent*>(component);
        if (sheet != nullptr && !sheet->isStayPut())
            sheet->setVisible(false);
    }
}

// ---------------------------------------------------------------------------------------
// Painting and commands

void QMPatchDisplayComponent::paint(juce::Graphics& g)
{
    g.fillAll(findColour(patchEditorBackgroundColourId));
    if (!isContentLocked()) {
        drawNetwork(g, getLocalBounds(), false);
        return;
    }
    if (lockedViewImage.isNull()) {
        juce::Image picture(juce::Image::ARGB, kLockedImageSize, kLockedImageSize, true);
        {
            juce::Graphics pictureGraphics(picture);
            drawNetwork(pictureGraphics, picture.getBounds(), true);
        }
        // Blurred in place: the sharp picture is the source, the cleared one the target.
        juce::Image sharp = picture.createCopy();
        picture.clear(picture.getBounds());
        {
            juce::Graphics pictureGraphics(picture);
            QMBlurEffect blur(kLockedBlurRadius, juce::Colours::black);
            blur.applyEffect(sharp, pictureGraphics, 1.0f, 1.0f);
        }
        lockedViewImage = picture;
    }
    g.drawImageWithin(lockedViewImage, 0, 0, getWidth(), getHeight(), juce::RectanglePlacement::stretchToFit, false);
}

void QMPatchDisplayComponent::paintOverChildren(juce::Graphics& g)
{
    const juce::Image& handle = zoomDragging ? zoomDraggingImage : zoomNormalImage;
    if (handle.isNull())
        return;
    g.drawImageWithin(handle, zoomHandle.getX(), zoomHandle.getY(), zoomHandle.getWidth(), zoomHandle.getHeight(),
                      juce::RectanglePlacement::centred, false);
}

void QMPatchDisplayComponent::resized()
{
    zoomHandle = {kZoomHandleX, getHeight() / 2 - kZoomHandleAboveMiddle, kZoomHandleWidth, kZoomHandleHeight};
}

void QMPatchDisplayComponent::lookAndFeelChanged()
{
    const juce::Colour face = findColour(buttonFaceColourId);
    const juce::Colour tint = findColour(buttonIconTintColourId);
    const juce::Colour contrast = face.contrasting(0.8f);
    const juce::Image icon = QMInterfaceLibGlobals::getInstance()->getImage(kZoomHandleIcon);
    zoomNormalImage = QMLookAndFeel::tintImage(icon, contrast, face);
    zoomDraggingImage = QMLookAndFeel::tintImage(icon, contrast, tint);
    postRepaint(kRepaintCommand);
}

void QMPatchDisplayComponent::postRepaint(int commandId)
{
    if (!repaintPosted.exchange(true))
        postCommandMessage(commandId);
}

void QMPatchDisplayComponent::handleCommandMessage(int commandId)
{
    switch (commandId) {
    case kPatchChangedCommand: {
        // What the engine's thread noted is done here, on the message thread.
        bool applied = false;
        if (isLiveUpdating() && getPendingState() == kPendingReload)
            acquireCurrentAccessor();
        {
            ViewSection hold(*viewLock);
            if (liveUpdating && pendingState != kPendingNone) {
                applyPendingUpdate();
                applied = true;
            }
        }
        refreshFromEngine();
        if (applied)
            postRepaint(kRepaintCommand);
        break;
    }
    case kRepaintViewCommand:
    case kRepaintCommand:
        repaintPosted.store(false);
        repaint();
        break;
    case kApplyLookAndFeelCommand:
        lookAndFeelChanged();
        break;
    case kShowHelpButtonsChangedCommand:
        for (const auto& entry : attachedComponents)
            if (entry.second != nullptr)
                entry.second->postCommandMessage(kShowHelpButtonsChangedCommand);
        break;
    default:
        break;
    }
}

void QMPatchDisplayComponent::buttonClicked(juce::Button*) {}

} // namespace quillmere
