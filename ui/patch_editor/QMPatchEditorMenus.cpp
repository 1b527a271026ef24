// The editor's popup menus: the right-click on an input port (input scalar, parameter
// map, delete connection), with Ctrl on a port (its signal meter), on a node's body (Add
// Input), with Ctrl elsewhere (remove all port meters), and the main menu of a wire or
// empty space with the "Insert module" submenu. Each opens where the pointer is.
#include <utility>

#include "foundation/QMLocker.h"
#include "synth/engine/QMStatusCodes.h"
#include "synth/patch/QMPatchAccessorProxy.h"
#include "ui/patch_editor/QMPatchEditorComponent.h"
#include "ui/toolkit/QMDialogs.h"

namespace quillmere {

namespace {

// Turns a right-click into one of several popup menus and carries out the item picked. popupMenuAt
// tests what lies under the pointer, from the most specific target to the least, and hands over to
// showMainMenu when no node is hit and Ctrl is up. Each menu goes through showMenuAtPointer with a
// callback that receives the chosen item id. The callbacks hold the editor through a SafePointer
// and test it first, because the editor can be destroyed while a menu is open.
constexpr int32_t kOutputPorts = QMNetEditUiNode::kOutputPorts;

using ViewSection = QMLockHold;

} // namespace

// A context menu opens at the pointer, as JUCE places a menu with no target: top-left
// corner at the pointer where the screen leaves room, turned left or up where it does not.
// Given the editor as target, JUCE would align the menu with the editor's whole area and
// show it below (or above) the window, away from what was clicked.
void QMPatchEditorComponent::showMenuAtPointer(const juce::PopupMenu& menu, std::function<void(int)> done)
{
    QMDialogs::showMenu(menu, nullptr, std::move(done));
}


// The order of the tests decides the menu: a port wins over the body of its node, and a node wins
// over the Ctrl menu for the rest of the view. Each branch returns, so one click opens at most one
// menu.
void QMPatchEditorComponent::popupMenuAt(const juce::MouseEvent& e)
{
    const juce::Point<int> at = e.getPosition();
    const bool ctrl = e.mods.isCtrlDown();
    // The cast gives an empty pointer when the object hit is not a node, so a wire is handled like
    // empty space below.
    const QMSmartPtr<QMNetEditUiNode> node = QMSmartPtr<QMNetEditUiNode>::castFrom(objectAt(objectIndexAtScreen(at.x, at.y)));
    juce::Component::SafePointer<QMPatchEditorComponent> self(this);

    if (node) {
        int32_t kind = 0;
        int32_t port = -1;
        const QMNetEditCoords world = worldAt(e.position.x, e.position.y);
        if (node->hitTestPort(world.x, world.y, 0.0, &kind, &port)) {
            if (ctrl) {
                const bool metered = node->isPortMetered(kind, port) != 0;
                juce::PopupMenu menu;
                if (metered)
                    menu.addItem(2, "remove signal meter");
                else
                    menu.addItem(1, "add signal meter");
                // The callback keeps the state read when the menu was built, so the choice does
                // what its label said. An id of 0 means the menu was dismissed.
                showMenuAtPointer(menu, [self, node, kind, port, metered](int chosen) {
                    if (self == nullptr || chosen == 0)
                        return;
                    node->setPortMetered(kind, port, metered ? 0 : 1);
                    self->layOutMeters();
                });
                return;
            }
            // This test follows the Ctrl branch, so an output port still gets its meter menu; a
            // plain right-click on one opens nothing.
            if (kind == kOutputPorts)
                return;
            // The wire into this port becomes the whole selection, which lets "delete connection"
            // work through deleteSelection without touching objects selected earlier.
            clearSelection();
            if (const QMSmartPtr<QMNetEditUiRoute> route = findRouteInto(node->getNodeId(), port))
                selectObject(QMSmartPtr<QMNetEditUiObject>(route));
            postRepaint(kRepaintCommand);
            juce::PopupMenu menu;
            menu.addItem(1, "set input scalar");
            menu.addItem(2, "set input parameter map");
            menu.addItem(3, "delete connection");
            showMenuAtPointer(menu, [self, node, port, at](int chosen) {
                if (self == nullptr)
                    return;
                if (chosen == 1)
                    self->showInputWeightEditor(at.x, at.y, node, port);
                else if (chosen == 2)
                    self->showInputMapEditor(at.x, at.y, node, port);
                else if (chosen == 3)
                    self->deleteSelection();
                // Runs for a dismissed menu too, since 0 is not filtered out above, so the wire
                // selected for the menu does not stay selected.
                self->clearSelection();
            });
            return;
        }
        bool variable = false;
        {
            // The lock covers only the query and is released before the menu is shown. Without an
            // accessor, or when the query fails, "Add Input" is shown greyed out.
            ViewSection hold(*viewLock);
            if (accessor == nullptr || accessor->getInputsVariable(node->getNodeId(), &variable) != kStatusDone)
                variable = false;
        }
        juce::PopupMenu menu;
        menu.addItem(1, "Add Input", variable);
        const int64_t nodeId = node->getNodeId();
        showMenuAtPointer(menu, [self, nodeId](int chosen) {
            if (self != nullptr && chosen == 1)
                self->addInput(nodeId);
        });
        return;
    }
    if (ctrl) {
        juce::PopupMenu menu;
        menu.addItem(1, "remove all port meters");
        showMenuAtPointer(menu, [self](int chosen) {
            if (self == nullptr || chosen != 1)
                return;
            {
                // The inner scope ends the lock before hideMeters is called.
                ViewSection hold(*self->viewLock);
                for (const QMSmartPtr<QMNetEditUiObject>& object : self->objects)
                    if (const QMSmartPtr<QMNetEditUiNode> n = QMSmartPtr<QMNetEditUiNode>::castFrom(object))
                        n->clearMeterFlags();
            }
            self->hideMeters();
        });
        return;
    }
    showMainMenu(at);
}

void QMPatchEditorComponent::showMainMenu(juce::Point<int> at)
{
    // Read once while the menu is built; it enables cut, copy, delete and "clear selection"
    // together.
    const bool selected = selectionHasObjects();
    juce::PopupMenu insert;
    // Each id is 1000 plus the kind passed to insertNode. The ids fill 1002 to 1019 without gaps,
    // clear of the main menu's 1 to 9; a module outside that range also needs the range test in
    // the callback widened.
    const std::pair<int, const char*> modules[] = {
        {1007, "Output"},        {1012, "Input"},        {1006, "Oscillator"},        {1003, "Constant"},
        {1010, "Sum"},           {1008, "Product"},      {1015, "Biquad Filter"},     {1005, "Midi Input"},
        {1004, "Delay"},         {1009, "Signal Shaper"}, {1013, "Envelope Follower"}, {1018, "Noise Source"},
        {1016, "Exponential Pulse"}, {1014, "Pitch Tracker"}, {1017, "Sampler"},     {1002, "ADSR Envelope"},
        {1011, "Wire"},          {1019, "Smoother"}};
    for (const auto& module : modules)
        insert.addItem(module.first, module.second);

    juce::PopupMenu menu;
    menu.addItem(1, "cut", selected);
    menu.addItem(2, "copy", selected);
    menu.addItem(3, "paste", !isContentLocked());
    menu.addItem(4, "delete", selected);
    menu.addSeparator();
    menu.addSubMenu("Insert module", insert);
    menu.addSeparator();
    menu.addItem(5, "undo", transactions->canUndo());
    menu.addItem(6, "redo", transactions->canRedo());
    menu.addSeparator();
    menu.addItem(7, "clear selection", selected);
    menu.addSeparator();
    menu.addItem(8, "auto-arrange");
    menu.addSeparator();
    menu.addItem(9, "Set patch centered");

    juce::Component::SafePointer<QMPatchEditorComponent> self(this);
    // The click position is captured, so paste and insert use the place of the right-click, not
    // where the pointer is when the item is picked.
    showMenuAtPointer(menu, [self, at](int chosen) {
        if (self == nullptr)
            return;
        switch (chosen) {
        case 1:
            self->cutSelection();
            break;
        case 2:
            self->copySelection();
            break;
        case 3:
            self->paste(at.x, at.y, 0.0);
            break;
        case 4:
            self->deleteSelection();
            break;
        case 5:
            self->undo();
            break;
        case 6:
            self->redo();
            break;
        case 7:
            self->clearSelection();
            self->postRepaint(kRepaintCommand);
            break;
        case 8:
            self->requestRebuild();
            break;
        case 9:
            // The view is centred on the world origin first, then the zoom is set from fitExtent.
            self->setViewCentre(0.0, 0.0, 0.0);
            self->setZoom(self->fitExtent());
            break;
        default:
            // Picking "Input" gives 1012 and so inserts kind 12. A dismissed menu gives 0, which
            // fails the test and changes nothing.
            if (chosen >= 1002 && chosen <= 1019)
                self->insertNode(chosen - 1000, at);
            break;
        }
    });
}

} // namespace quillmere
