// The main component's commands and menus: every menu action is a command of the command
// manager with the main component as its target, so the menus, the shortcuts and direct
// invocations all run the same handler.
#include "app/VelmoraMainComponent.h"

#include "app/VelmoraShellCommands.h"
#if VELMORA_MAIN_WITH_DEVICES
#include "app/standalone/QMMediaSettingsComponent.h"
#include "app/standalone/QMWavCapture.h"
#endif
#include "ui/toolkit/QMAppPersistentProps.h"
#include "ui/toolkit/QMDialogs.h"
#include "ui/workspace/QMRenderEngineDisplayComponent.h"
#include "ui/workspace/QMRenderMgrComponent.h"

namespace quillmere {

namespace {

// Ties menu items, shortcuts and direct invocations to one set of command numbers. The command
// manager learns the numbers from getAllCommands and their names and keys from getCommandInfo,
// menus refer to them by number, and whatever triggers a command ends in the switch of perform. A
// new command therefore needs its number here, a place in kAllCommands, a text in kCommandTexts or
// its own case in getCommandInfo, and a case in perform. A menu entry is optional:
// toggleFooterPanel has none. Names that depend on state are worked out when asked for, and
// perform announces the change after each command it handles.
enum CommandId : juce::CommandID {
    loadPatch = 16384,
    reset = 16387,
    audioSettings = 16392,
    mapMidiCc = 16393,
    mapMidiKey = 16394,
    stopMidiMapping = 16395,
    about = 16396,
    webSite = 16397,
    tileWindows = 16425,
    stackWindows = 16426,
    toggleHelp = 16427,
    newPopulation = 16432,
    loadPopulation = 16433,
    newRenderer = 16434,
    loadPreset = 16435,
    savePresetAs = 16436,
    savePreset = 16437,
    allOff = 16439,
    startCapture = 16440,
    appendCapture = 16441,
    stopCapture = 16442,
    userGuide = 16444,
    colourMap = 16445,
    saveColourMap = 16446,
    loadColourMap = 16447,
    brandColours = 16448,
    randomColours = 16449,
    toggleLibrarian = 16451,
    toggleFooterPanel = 16452,
};

// In the order the command manager lists them.
constexpr CommandId kAllCommands[] = {
    audioSettings, reset,          allOff,        startCapture,  appendCapture,  stopCapture,
    mapMidiCc,     mapMidiKey,     stopMidiMapping, colourMap,   loadColourMap,  saveColourMap,
    brandColours,  randomColours,  about,         toggleHelp,    userGuide,      webSite,
    newRenderer,   newPopulation,  loadPopulation, loadPatch,    loadPreset,     savePreset,
    savePresetAs,  toggleLibrarian, toggleFooterPanel, tileWindows, stackWindows,
};

// One row of fixed texts for a command. The key is a plain character, so 'l' becomes Ctrl+L.
struct CommandText {
    CommandId id;
    const char* name;
    const char* description;
    int key; // with Ctrl; 0 for none
};

// The three toggle commands have no row, because their names change with what is shown;
// getCommandInfo answers for them before it searches here. Rows are found by id, so their order
// does not matter, but two rows must not claim the same key.
constexpr CommandText kCommandTexts[] = {
    {loadPatch, "Load Patch...", "Invokes file dialog to load patch from file to new renderer.", 'l'},
    {reset, "Reset", "Resets engine and all components to initial state", 'x'},
    {audioSettings, "Audio settings...", "Adjust audio/midi device settings", 0},
    {mapMidiCc, "Map MIDI CC Input...", "Map midi controllers to UI elements", 0},
    {mapMidiKey, "Map MIDI Key Input...", "Map midi controllers to UI elements", 0},
    {stopMidiMapping, "Stop Midi Input Mapping", "Stop Midi controller to UI elements mapping", 0},
    {about, "About...", "", 0},
    {webSite, "Quillmere on the Web...", "Open Quillmere web site in default browser", 0},
    {tileWindows, "Tile all windows", "Tile all open Velmora windows to fill screen", 0},
    {stackWindows, "Stack all windows", "Stack all open Velmora windows over main screen", 0},
    {newPopulation, "New Population", "Creates a new empty population of genotypes", 'p'},
    {loadPopulation, "Load Population...", "Builds a population from a persistent population file", 0},
    {newRenderer, "New Renderer", "Creates a new independent renderer for quillmere patches", 'n'},
    {loadPreset, "Load Preset...", "Invokes file dialog to load global preset from file.", 0},
    {savePresetAs, "Save Preset As...", "Invokes file dialog to save renderer preset to file.", 0},
    {savePreset, "Save Preset...", "Saves renderer preset to current file.", 's'},
    {allOff, "All Off", "Immediately stops all sounds", 'k'},
    {startCapture, "Start audio capture...", "Begin audio capture to a new WAVE file", 'r'},
    {appendCapture, "Append audio capture", "Continue audio capture to last specified WAVE file", 0},
    {stopCapture, "Stop audio capture...", "Turn audio capture off", '.'},
    {userGuide, "Open User Guide...", "Open help documentation in default browser", 0},
    {colourMap, "Color Map...", "Customize user interface colors", 0},
    {saveColourMap, "Save Color Map...", "Save user interface colors to file", 0},
    {loadColourMap, "Load Color Map...", "Load user interface colors from file", 0},
    {brandColours, "Brand Colors", "Reset interface colors to Quillmere default", 'd'},
    {randomColours, "Random Colors", "Set interface colors at random", 0},
};

} // namespace

// These names are also the keys getMenuForIndex compares against, so a renamed menu comes up empty
// unless both places change.
juce::StringArray VelmoraMainComponent::getMenuBarNames()
{
    if (standalone)
        return {"File", "Evolver", "Audio", "View", "Window", "Help"};
    return {"File", "Evolver", "Audio", "View", "Help"};
}

// Chooses by name rather than index because positions shift: Help is at index 5 in the standalone
// program and 4 in a plug-in. The menu is built afresh on each call, so its items follow the
// current state.
juce::PopupMenu VelmoraMainComponent::getMenuForIndex(int, const juce::String& menuName)
{
    juce::PopupMenu menu;
    auto* commands = commandManager.get();
    // The item takes its text and shortcut from the command manager, which adds nothing for an id
    // that was never registered.
    const auto add = [commands](juce::PopupMenu& to, juce::CommandID id) { to.addCommandItem(commands, id); };
    if (menuName == "File") {
        for (const juce::CommandID id : {loadPatch, loadPreset, savePreset, savePresetAs, newRenderer})
            add(menu, id);
        menu.addSeparator();
        // The program's application object answers quit; a plug-in has none, and there
        // the item does nothing.
        if (commands->getCommandForID(juce::StandardApplicationCommandIDs::quit) != nullptr)
            add(menu, juce::StandardApplicationCommandIDs::quit);
        else
            menu.addItem(juce::StandardApplicationCommandIDs::quit, "Quit");
    } else if (menuName == "Evolver") {
        add(menu, loadPopulation);
        add(menu, newPopulation);
    } else if (menuName == "Audio") {
        if (standalone)
            add(menu, audioSettings);
        add(menu, reset);
        add(menu, allOff);
#if VELMORA_MAIN_WITH_DEVICES
        // The capture is created only along with the device manager, which exists only in the
        // standalone program, so this test also guards the dereference below.
        if (standalone) {
            menu.addSeparator();
            if (capture->isCapturing()) {
                add(menu, stopCapture);
            } else {
                add(menu, startCapture);
                add(menu, appendCapture);
            }
        }
#endif
        // Mapping is offered only while the workspace has at least one strip.
        if (workspace->getStripCount() > 0) {
            menu.addSeparator();
            // Modes 1 (controllers) and 2 (keys) both count as running, so either one replaces the
            // two start items with the stop item.
            if (workspace->getMidiMappingMode() != 0) {
                add(menu, stopMidiMapping);
            } else {
                add(menu, mapMidiCc);
                add(menu, mapMidiKey);
            }
        }
    } else if (menuName == "View") {
        juce::PopupMenu colours;
        for (const juce::CommandID id : {colourMap, loadColourMap, saveColourMap, randomColours, brandColours})
            add(colours, id);
        menu.addSubMenu("Color...", colours);
        menu.addSeparator();
        add(menu, toggleLibrarian);
    } else if (menuName == "Window") {
        add(menu, tileWindows);
        add(menu, stackWindows);
    } else if (menuName == "Help") {
        add(menu, toggleHelp);
        add(menu, userGuide);
        menu.addSeparator();
        add(menu, webSite);
        add(menu, about);
    }
    return menu;
}

// Empty because a chosen command item is invoked by the command manager itself.
void VelmoraMainComponent::menuItemSelected(int, int) {}

// A command this component does not list, such as quit, is passed on to the next target up the
// parent chain.
juce::ApplicationCommandTarget* VelmoraMainComponent::getNextCommandTarget()
{
    return findFirstTargetParentComponent();
}

// The constructor registers what this returns, and the manager also uses the list to decide
// whether this component handles a command.
void VelmoraMainComponent::getAllCommands(juce::Array<juce::CommandID>& commands)
{
    for (const CommandId id : kAllCommands)
        commands.add(id);
}

// First called while the constructor registers the commands, so the settings store must exist
// before the command manager does.
void VelmoraMainComponent::getCommandInfo(juce::CommandID commandID, juce::ApplicationCommandInfo& result)
{
    const char* const category = "General";
    switch (commandID) {
    case toggleHelp: {
        // The setting itself is the state, flipped by toggleHelpButtons. The name tells what the
        // next use will do: buttons shown gives "Hide".
        const bool shown = settings->getBoolValue(kHelpButtonsKey);
        result.setInfo(shown ? "Hide Context Help Buttons" : "Show Context Help Buttons",
                       shown ? "Makes context help buttons invisible" : "Makes context help buttons visible",
                       category, 0);
        return;
    }
    case toggleLibrarian:
        result.setInfo(librarianShown ? "Hide Bank Manager" : "Show Bank Manager",
                       librarianShown ? "Hide Bank Manager Panel" : "Show Bank Manager Panel", category, 0);
        return;
    case toggleFooterPanel: {
        const char* text = footerShown ? "Hide Keyboard Info Panel" : "Show Keyboard Info Panel";
        result.setInfo(text, text, category, 0);
        return;
    }
    default:
        break;
    }
    for (const CommandText& entry : kCommandTexts) {
        if (entry.id != commandID)
            continue;
        // Flags of 0 leave the command enabled even where the menus omit it. Ctrl+R in a plug-in
        // still reaches perform, which is why the capture cases there test the pointer.
        result.setInfo(entry.name, entry.description, category, 0);
        if (entry.key != 0)
            result.addDefaultKeypress(entry.key, juce::ModifierKeys::ctrlModifier);
        return;
    }
}

// Returns true for every id in the switch, even when there was nothing to act on, such as a
// capture command without a capture.
bool VelmoraMainComponent::perform(const InvocationInfo& info)
{
    // What a command opens belongs to this component (a plug-in host may hold several).
    const QMDialogs::OwnerScope scope(this);
    switch (info.commandID) {
    case loadPatch: workspace->addRendererPanelAndLoadPatchFile(); break;
    case reset: resetAudio(); break;
    // The case stays outside the conditional block so that the id counts as handled in a build
    // without devices too.
    case audioSettings:
#if VELMORA_MAIN_WITH_DEVICES
        if (deviceManager)
            QMMediaSettingsComponent::showDialog(deviceManager.get(), {},
                                                 getParentComponent() != nullptr ? getParentComponent() : this);
#endif
        break;
    // The mode numbers are 1 for controllers, 2 for keys and 0 for off; getMenuForIndex relies on
    // 0 meaning off.
    case mapMidiCc: workspace->setMidiMappingMode(1); break;
    case mapMidiKey: workspace->setMidiMappingMode(2); break;
    case stopMidiMapping: workspace->setMidiMappingMode(0); break;
    case about: shellCommands->showAbout(); break;
    case webSite: shellCommands->openWebSite(); break;
    case tileWindows: shellCommands->tileWindows(); break;
    case stackWindows: shellCommands->stackWindows(); break;
    case toggleHelp: toggleHelpButtons(); break;
    case newPopulation: workspace->openNewPopulationWindow(); break;
    case loadPopulation: workspace->openPopulationFile(); break;
    case newRenderer: workspace->addRenderer(); break;
    case loadPreset: presetBar->loadPresetFromFile(); break;
    case savePresetAs: presetBar->savePresetAs(); break;
    case savePreset: presetBar->savePreset(); break;
    case allOff: workspace->allNotesOff(); break;
#if VELMORA_MAIN_WITH_DEVICES
    case startCapture:
        if (capture)
            capture->startCapture();
        break;
    case appendCapture:
        if (capture)
            capture->appendCapture();
        break;
    case stopCapture:
        if (capture)
            capture->stopCapture();
        break;
#else
    // Without these cases a build with no devices would fall to the default and report registered
    // commands as not handled.
    case startCapture:
    case appendCapture:
    case stopCapture:
        break;
#endif
    case userGuide: shellCommands->openUserGuide(); break;
    case colourMap: shellCommands->showColourDialog(); break;
    case saveColourMap: shellCommands->saveColourMap(); break;
    case loadColourMap: shellCommands->loadColourMap(); break;
    case brandColours: shellCommands->brandColours(); break;
    case randomColours: shellCommands->randomColours(); break;
    case toggleLibrarian: toggleBankManager(); break;
    case toggleFooterPanel: toggleFooter(); break;
    // Leaves before the status notice, since nothing has changed.
    default: return false;
    }
    // Names that follow the state change with it.
    commandManager->commandStatusChanged();
    return true;
}

} // namespace quillmere
