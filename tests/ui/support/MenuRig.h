#pragma once
// Pop-up menus opened with the real pointer, for the window tests: the menu windows JUCE
// shows, their items, and where a menu opened against where the pointer was (a right-click
// menu) or against the button the pointer is on (a button's menu).
// Include after the JUCE headers; it uses no Xlib names.

#include <cstdlib>
#include <vector>

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

namespace velmora_menu_test {

// How far from the pointer a menu's corner may lie: JUCE keeps the menu's border (two
// pixels) around the pointer.
constexpr int kMenuSlack = 4;

// The pop-up menu windows shown now, outermost first.
inline std::vector<juce::Component*> shownMenus()
{
    std::vector<juce::Component*> menus;
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (juce::Component* c = desktop.getComponent(i); c->getName() == "menu" && c->isShowing())
            menus.push_back(c);
    return menus;
}

// The item of a shown menu with that text (JUCE names each item's accessible title after
// its text), or null.
inline juce::Component* menuItem(juce::Component& menu, const juce::String& text)
{
    for (juce::Component* child : menu.getChildren())
        if (auto* handler = child->getAccessibilityHandler(); handler != nullptr && handler->getTitle() == text)
            return child;
    return nullptr;
}

// Whether a menu shown at menuBounds opened at the pointer: one of its corners there, the
// top-left one where it has room below and to the right (JUCE turns a menu left or up in
// the screen's right or lower half).
inline ::testing::AssertionResult opensAt(juce::Rectangle<int> menuBounds, juce::Point<int> pointer)
{
    const juce::Rectangle<int> screen = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->totalArea;
    const int cornerX = pointer.x < screen.getCentreX() ? menuBounds.getX() : menuBounds.getRight();
    const int cornerY = pointer.y < screen.getCentreY() ? menuBounds.getY() : menuBounds.getBottom();
    if (std::abs(cornerX - pointer.x) <= kMenuSlack && std::abs(cornerY - pointer.y) <= kMenuSlack)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the menu " << menuBounds.toString() << " opened away from the pointer "
                                         << pointer.toString();
}

// Whether a menu shown at menuBounds drops from the button at buttonBounds (screen
// coordinates) the pointer is on: against the button's lower edge (its upper one where
// there is no room below), reaching across under it.
inline ::testing::AssertionResult dropsFrom(juce::Rectangle<int> menuBounds, juce::Rectangle<int> buttonBounds)
{
    const bool below = std::abs(menuBounds.getY() - buttonBounds.getBottom()) <= kMenuSlack;
    const bool above = std::abs(menuBounds.getBottom() - buttonBounds.getY()) <= kMenuSlack;
    const bool across = menuBounds.getX() <= buttonBounds.getRight() && menuBounds.getRight() >= buttonBounds.getX();
    if ((below || above) && across)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the menu " << menuBounds.toString() << " does not drop from the button "
                                         << buttonBounds.toString();
}

} // namespace velmora_menu_test
