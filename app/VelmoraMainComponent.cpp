#include "app/VelmoraMainComponent.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "app/VelmoraAppValues.h"
#include "app/VelmoraFooter.h"
#include "app/VelmoraShellCommands.h"
#include "app/VelmoraTitleLogo.h"
#if VELMORA_MAIN_WITH_DEVICES
#include "app/standalone/QMAppMediaDeviceManager.h"
#include "app/standalone/QMWavCapture.h"
#endif
#include "banks/QMBankFileManager.h"
#include "foundation/QMString.h"
#include "foundation/QMXmlElement.h"
#include "synth/engine/QMParameterManager.h"
#include "synth/engine/QMRenderEngine.h"
#include "synth/engine/QMRendererManager.h"
#include "synth/engine/QMStatusCodes.h"
#include "ui/banks/QMBankMgrComponent.h"
#include "ui/toolkit/QMScreenArea.h"
#include "ui/toolkit/QMAppPersistentProps.h"
#include "ui/toolkit/QMDialogs.h"
#include "ui/toolkit/QMInterfaceLibGlobals.h"
#include "ui/toolkit/QMTitleStripComponent.h"
#include "ui/workspace/QMPopulationControlComponent.h"
#include "ui/workspace/QMPopulationRecovery.h"
#include "ui/workspace/QMRenderEngineDisplayComponent.h"
#include "ui/workspace/QMRenderMgrComponent.h"

namespace quillmere {

static_assert(VelmoraMainComponent::kMaxSize == VelmoraAppValues::kMaxWindowSide,
              "a window the program allows is one its saved values may restore");

namespace {

juce::String textOf(const QMSmartPtr<QMString>& text)
{
    return text ? juce::String::fromUTF8(text->getChars()) : juce::String();
}

} // namespace

VelmoraMainComponent::VelmoraMainComponent(bool isStandalone) : standalone(isStandalone)
{
    setName("Renderer");
    // The dialogs and windows opened for this component close with it.
    QMDialogs::registerOwner(this);

    // The settings store; a folder that was not there yet makes this the first run.
    const juce::String appName = QMAppPersistentProps::defaultApplicationName();
    settings = std::make_unique<QMAppPersistentProps>(appName, appName);
    bool folderWasThere = false;
    settingsFolder = settings->getSettingsDirectory(&folderWasThere);
    firstRun = !folderWasThere;
    settings->removeLeftoverSaves();
    setAsideDamagedSettings();
    tellWhatTheLastQuitDidNotKeep();
    if (firstRun)
        settings->setBoolValue(kHelpButtonsKey, true);

    commandManager = std::make_unique<juce::ApplicationCommandManager>();
    commandManager->registerAllCommandsForTarget(this);
    if (auto* application = juce::JUCEApplication::getInstance())
        commandManager->registerAllCommandsForTarget(application);
    addKeyListener(commandManager->getKeyMappings());
    // Each instance (a plug-in may have several) runs its commands on itself.
    commandManager->setFirstCommandTarget(this);

    setApplicationCommandManagerToWatch(commandManager.get());
    menuBar = std::make_unique<juce::MenuBarComponent>(this);
    addAndMakeVisible(*menuBar);

    titleStrip = std::make_unique<QMTitleStripComponent>();
    addAndMakeVisible(*titleStrip);

    VelmoraShellCommands::registerInterfaceTables();
    shellCommands = std::make_unique<VelmoraShellCommands>(*this, lookAndFeel, settings.get());

    // The librarian's model: its state file lives in the settings folder (none when there
    // is no settings folder; the librarian then works on an unsaved list).
    bankFileManager = QMSmartPtr<QMBankFileManager>(new QMBankFileManager());
    bankFileManager->setStarterBanks([] { return bundledBankFiles(); });
    if (settingsFolder != juce::File())
        bankFileManager->setStateFile(settingsFolder.getChildFile(QMBankFileManager::kStateFileName));
    loadBankState();

    // From here on the librarian shows the model's alerts and questions as they come.
    librarian = std::make_unique<QMBankMgrComponent>(settings.get(), bankFileManager);
    addAndMakeVisible(*librarian);
    librarian->setPatchLoadCallback(&VelmoraMainComponent::librarianLoadCallback, this);

    footer = std::make_unique<VelmoraFooter>(settings.get());
    footerShown = !settings->getBoolValue(kHideFooterKey);
    addChildComponent(*footer);
    footer->setVisible(footerShown);

#if VELMORA_MAIN_WITH_DEVICES
    if (standalone) {
        deviceManager.reset(new QMAppMediaDeviceManager(settings.get()));
        deviceManager->setActive(true);
    }
#else
    jassert(!standalone); // this form has no devices to start
#endif

    auto ownedWorkspace =
        std::make_unique<QMRenderEngineDisplayComponent>(commandManager.get(), settings.get(), bankFileManager);
    workspace = ownedWorkspace.get();
    keyboardState.addListener(workspace);

    viewport = std::make_unique<juce::Viewport>();
    viewport->setViewedComponent(ownedWorkspace.release(), true);

    presetBar = std::make_unique<QMRenderMgrComponent>(settings.get(), workspace);
    addAndMakeVisible(*presetBar);
    keyboardState.addListener(presetBar.get());

    setOpaque(true);
    addAndMakeVisible(*viewport);

#if VELMORA_MAIN_WITH_DEVICES
    if (deviceManager) {
        QMAppAudioFormat format;
        deviceManager->getAudioFormat(&format);
        workspace->setAudioFormat(format.inputFrameRate, format.outputFrameRate, format.bufferSize,
                                  format.inputChannelCount, format.outputChannelCount);
        workspace->setActive(true);
        // The devices' blocks are due in real time: a block the render lock is kept from by
        // another thread is played as silence rather than late.
        workspace->getRenderEngine()->setLiveRendering(true);
        // What the devices play goes through the capture, which renders the engine's block
        // and records it while a capture runs.
        capture.reset(new QMWavCapture(deviceManager.get()));
        capture->setRenderEngine(workspace->getRenderEngine());
        deviceManager->setAudioInHandler(&QMRenderEngineDisplayComponent::audioInHandler, workspace);
        deviceManager->setMidiDataHandler(&QMRenderEngineDisplayComponent::midiDataHandler, workspace);
        deviceManager->setAudioOutHandler(&QMWavCapture::captureAudioOutHandler, capture.get());
        deviceManager->setFormatChangedHandler(&VelmoraMainComponent::formatChangedHandler, this);
        deviceManager->openDevices();
    }
#endif

    postCommandMessage(kAppValuesMessage);

    const juce::String colours = settings->getStringValue(kColourMapKey);
    if (colours.isNotEmpty())
        lookAndFeel.applyColourMapXml(QMSmartPtr<QMXmlElement>(new QMXmlElement(colours.toRawUTF8())));
    juce::LookAndFeel::setDefaultLookAndFeel(&lookAndFeel);

    // The title strip's logo: only a drawing made of several parts is taken.
    if (auto svg = juce::XmlDocument::parse(velmoraTitleLogoSvg())) {
        std::unique_ptr<juce::Drawable> logo = juce::Drawable::createFromSVG(*svg);
        if (auto* composite = dynamic_cast<juce::DrawableComposite*>(logo.get())) {
            titleStrip->setLogoDrawable(composite);
            shellCommands->setLogoDrawable(composite);
        }
    }

    if (standalone)
        presetBar->setActive(true);

    footer->refreshSlideshow();
    settings->save();

    postCommandMessage(kStartUpMessage);
    presetBar->postCommandMessage(kHelpButtonsMessage);
    workspace->postCommandMessage(kHelpButtonsMessage);
    librarian->postCommandMessage(kHelpButtonsMessage);
}

VelmoraMainComponent::~VelmoraMainComponent()
{
    // First, while everything they may answer to is still there: no chooser, alert, menu
    // or dialog of this component outlives it.
    QMDialogs::closeEverythingOf(this);
    // Before anything goes: a population window closes with its owner, and work it holds
    // that nobody saved is kept (a plug-in instance the host deletes asks nothing). The
    // windows close before the preset bar saves the default preset as it goes.
    firstEffect.reset();
    recoverUnsavedPopulations();
    closePopulationWindows();
    // The devices first: they stop calling the workspace and the capture, save their
    // settings and close.
    deviceManager.reset();
    capture.reset();
    // The preset bar switches the workspace off as it goes.
    if (presetBar)
        keyboardState.removeListener(presetBar.get());
    presetBar.reset();
    if (workspace != nullptr)
        keyboardState.removeListener(workspace);
    removeKeyListener(commandManager->getKeyMappings());
    if (shortcutWindow != nullptr)
        shortcutWindow->removeKeyListener(commandManager->getKeyMappings());
    shortcutWindow = nullptr;
    menuBar->setModel(nullptr);
    setApplicationCommandManagerToWatch(nullptr);
    viewport.reset();
    workspace = nullptr;
    titleStrip.reset();
    menuBar.reset();
    librarian.reset();
    footer.reset();
    shellCommands.reset();
    settings.reset();
    commandManager.reset();
    QMInterfaceLibGlobals::getInstance()->clearImageCache();
    bankFileManager = QMSmartPtr<QMBankFileManager>();
    if (&juce::LookAndFeel::getDefaultLookAndFeel() == &lookAndFeel)
        juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
}

void VelmoraMainComponent::askForSettingsReset(bool shiftHeld, std::function<void()> done)
{
    const juce::String appName = QMAppPersistentProps::defaultApplicationName();
    const juce::File folder = QMAppPersistentProps(appName, appName).getSettingsFile().getParentDirectory();
    if (!shiftHeld || folder.getFullPathName().isEmpty() || !folder.isDirectory()) {
        if (done)
            done();
        return;
    }
    QMDialogs::askChoice(QMDialogs::Icon::warning, "Application Reset",
                         "Clear all persistent settings of Velmora?", {"Yes", "No"}, nullptr,
                         [folder, done](int button) {
                             if (button == 0)
                                 folder.deleteRecursively();
                             if (done)
                                 done();
                         });
}

void VelmoraMainComponent::DeviceManagerDeleter::operator()(QMAppMediaDeviceManager* deviceManager) const
{
#if VELMORA_MAIN_WITH_DEVICES
    delete deviceManager;
#else
    jassert(deviceManager == nullptr);
#endif
}

void VelmoraMainComponent::CaptureDeleter::operator()(QMWavCapture* capture) const
{
#if VELMORA_MAIN_WITH_DEVICES
    delete capture;
#else
    jassert(capture == nullptr);
#endif
}

void VelmoraMainComponent::reportMissingDevices()
{
#if VELMORA_MAIN_WITH_DEVICES
    // The program runs on without them; the user hears what is missing and what to do.
    // Audio devices are chosen in the settings dialog; MIDI inputs are not chosen at all:
    // every one the system offers is opened whenever the devices are opened.
    juce::StringArray paragraphs;
    if (!deviceManager->isOutputStreamOpen()) {
        const juce::String error = deviceManager->getStreamError(QMAudioDeviceDesc::kDirectionOutput);
        paragraphs.add("Velmora started with no audio output" + (error.isNotEmpty() ? " (" + error + ")" : juce::String())
                       + ". Devices are chosen under Audio > Audio settings...");
    }
    if (deviceManager->getMidiInputCount() == 0)
        paragraphs.add(kNoMidiInputText);
    if (paragraphs.isEmpty())
        return;
    QMDialogs::showMessage(QMDialogs::Icon::warning, "Velmora", paragraphs.joinIntoString("\n\n"), this);
#endif
}

void VelmoraMainComponent::setAsideDamagedSettings()
{
    juce::String reason;
    if (settings->isSettingsFileUnreadable(&reason)) {
        // Not damaged, only out of reach: it stays where it is, and nothing is written
        // over it in this run.
        QMAppPersistentProps::setUserTold(true);
        startUpDialogs.push_back({kUnreadableSettingsTitle,
                                  "The settings file \"" + settings->getSettingsFile().getFullPathName()
                                      + "\" cannot be read: " + reason
                                      + ". It was left as it is. Velmora starts with its default settings, and "
                                        "settings changed in this session are not kept.",
                                  {}, {}, {}});
        return;
    }
    if (settingsFolder != juce::File()) {
        // Every save would fail at quit without a word: said once, now.
        const int error = settings->checkFolderWritable();
        if (error != 0) {
            QMAppPersistentProps::setUserTold(true);
            startUpDialogs.push_back({QMAppPersistentProps::kSaveFailedTitle,
                                      "Velmora cannot save its settings in \"" + settingsFolder.getFullPathName()
                                          + "\": " + juce::String(std::strerror(error))
                                          + ". Settings changed in this session are not kept.",
                                      {}, {}, {}});
            return;
        }
    }
    if (!settings->isSettingsFileDamaged())
        return;
    // Kept under another name, so the user loses nothing of it, and the program starts
    // from the defaults with a new file. Should the move fail, the store leaves the file
    // alone and this run's settings are not kept.
    const juce::File damaged = settings->getSettingsFile();
    const juce::File aside = settings->setAsideDamagedSettingsFile();
    const juce::String kept = aside != juce::File()
                                  ? "It was kept as \"" + aside.getFullPathName() + "\"."
                                  : "It could not be moved aside; it stays as it is, and settings changed in this "
                                    "session are not kept.";
    // Told over the window, once it is up, with the other start-up messages.
    startUpDialogs.push_back({kDamagedSettingsTitle,
                              "The settings file \"" + damaged.getFullPathName() + "\" is damaged and could not be read. "
                                  + kept + " Velmora starts with its default settings.",
                              {}, {}, {}});
}

void VelmoraMainComponent::userTriedToCloseWindow()
{
    if (shutDownDone)
        return;
    shutDownDone = true;
    // The program asks about every unsaved population before it gets here; whatever way
    // round that went, no window closes below with work in it that is not on the disk.
    recoverUnsavedPopulations();
    closePopulationWindows();
    saveSettingsOnce();
}

void VelmoraMainComponent::closePopulationWindows()
{
    if (workspace == nullptr)
        return;
    workspace->userTriedToCloseWindow();
    // Each window's display has asked the engine's worker to remove its audition part. The
    // removal is not waited for (that would hold the message thread, and a host's whole
    // interface): an audition part is kept out of presets from the start, so a preset saved
    // before it is gone holds nothing of it. The engine's notice would rebuild the strips
    // once the message loop runs again, which at shutdown it may not: they are rebuilt now.
    if (workspace->isActive())
        workspace->handleCommandMessage(QMRenderEngineDisplayComponent::kPartsChangedMessage);
}

void VelmoraMainComponent::saveSettingsOnce()
{
    if (!settingsSaved)
        saveSettings();
}

void VelmoraMainComponent::saveSettings()
{
    settingsSaved = true;
    settings->setStringValue(kAppValuesKey, textOf(createAppValuesXml()->toText(0)));
    settings->setStringValue(kColourMapKey, textOf(lookAndFeel.createColourMapXml()->toText(0)));
}

juce::File VelmoraMainComponent::getRecoveredFolder() const
{
    if (settingsFolder == juce::File())
        return {};
    return QMPopulationRecovery::folderIn(settingsFolder);
}

juce::Array<juce::File> VelmoraMainComponent::recoverUnsavedPopulations()
{
    juce::Array<juce::File> written;
    if (workspace == nullptr)
        return written;
    const juce::File folder = getRecoveredFolder();
    const juce::Time now = juce::Time::getCurrentTime();
    juce::StringArray unkept;
    for (int i = 0; i < workspace->getPopulationWindowCount(); ++i) {
        QMPopulationControlComponent* panel = workspace->getPopulationPanel(i);
        if (panel == nullptr)
            continue;
        const QMPopulationRecovery::Outcome outcome = QMPopulationRecovery::recover(*panel, folder, now);
        if (outcome.file != juce::File())
            written.add(outcome.file);
        if (outcome.failure.isEmpty())
            continue;
        // Nobody is there to ask (a signal, a host closing the instance): said at once on
        // standard error, and by the next start.
        const juce::String line = QMPopulationRecovery::noteLine(QMPopulationRecovery::displayName(*panel),
                                                                 outcome.failure);
        const juce::String name = QMPopulationRecovery::displayName(*panel).removeCharacters("\r\n");
        const juce::String why = outcome.failure.removeCharacters("\r\n");
        std::fprintf(stderr, "Velmora: the unsaved work of the population \"%s\" could not be kept (%s); it is lost.\n",
                     name.toRawUTF8(), why.toRawUTF8());
        std::fflush(stderr);
        unkept.add(line);
    }
    if (!unkept.isEmpty())
        QMPopulationRecovery::addToNote(QMPopulationRecovery::noteIn(settingsFolder), unkept);
    return written;
}

void VelmoraMainComponent::announceRecoveredPopulations()
{
    const juce::File folder = getRecoveredFolder();
    if (folder == juce::File())
        return;
    // Populations the last close could not keep are told once; the note is made ready for
    // the next close, whatever space the disk has left then.
    const juce::File note = QMPopulationRecovery::noteIn(settingsFolder);
    const juce::StringArray unkept = QMPopulationRecovery::readNote(note);
    if (!unkept.isEmpty() && QMPopulationRecovery::clearNote(note))
        QMDialogs::showMessage(QMDialogs::Icon::warning, "Velmora", QMPopulationRecovery::unkeptNoticeText(unkept),
                               isShowing() ? this : nullptr);
    QMPopulationRecovery::reserveNote(note);
    const juce::Array<juce::File> files = QMPopulationRecovery::listFiles(folder);
    juce::StringArray shown;
    const juce::String shownText = settings->getStringValue(kRecoveredShownKey);
    if (shownText.isNotEmpty())
        shown.addLines(shownText);
    juce::StringArray present;
    juce::StringArray fresh;
    for (const juce::File& file : files) {
        present.add(file.getFileName());
        if (!shown.contains(file.getFileName()))
            fresh.add(file.getFileName());
    }
    // Names of files the user has since moved or deleted are forgotten, so a new file that
    // happens to get such a name is still told about.
    if (present != shown)
        settings->setStringValue(kRecoveredShownKey, present.joinIntoString("\n"));
    if (fresh.isEmpty())
        return;
    // The folder lies in the hidden settings folder, where a person browsing from home
    // does not find it.
    workspace->startPopulationChooserIn(folder);
    QMDialogs::showMessage(QMDialogs::Icon::info, "Velmora", QMPopulationRecovery::noticeText(folder, fresh),
                           isShowing() ? this : nullptr);
}

void VelmoraMainComponent::getContentSizeLimits(int* minWidth, int* minHeight, int* maxWidth, int* maxHeight)
{
    if (librarianShown) {
        *minWidth = kLibrarianMinWidth;
        *minHeight = kLibrarianMinHeight;
        *maxWidth = kMaxSize;
        *maxHeight = kMaxSize;
        return;
    }
    int width = kColumnWidth;
    if (workspace->getHeight() >= viewport->getHeight())
        width += viewport->getVerticalScrollBar().getWidth();
    *minWidth = width;
    *maxWidth = width;
    *minHeight = kColumnMinHeight;
    *maxHeight = kMaxSize;
}

void VelmoraMainComponent::formatChangedHandler(void* context)
{
#if VELMORA_MAIN_WITH_DEVICES
    auto* self = static_cast<VelmoraMainComponent*>(context);
    if (self == nullptr || !self->deviceManager)
        return;
    QMAppAudioFormat format;
    self->deviceManager->getAudioFormat(&format);
    self->workspace->setAudioFormat(format.inputFrameRate, format.outputFrameRate, format.bufferSize,
                                    format.inputChannelCount, format.outputChannelCount);
#else
    juce::ignoreUnused(context);
#endif
}

VelmoraMainComponent::MidiSink VelmoraMainComponent::getMidiDataCallback(void** context) const
{
    *context = workspace;
    return &QMRenderEngineDisplayComponent::midiDataHandler;
}

VelmoraMainComponent::AudioSink VelmoraMainComponent::getAudioInCallback(void** context) const
{
    *context = workspace;
    return &QMRenderEngineDisplayComponent::audioInArraysHandler;
}

VelmoraMainComponent::AudioSink VelmoraMainComponent::getAudioOutCallback(void** context) const
{
    *context = workspace;
    return &QMRenderEngineDisplayComponent::audioOutArraysHandler;
}

void VelmoraMainComponent::setAudioFormat(const QMAudioFormat& format)
{
    workspace->setAudioFormat(format.inputRate, format.outputRate, format.blockSize, format.inputChannels,
                              format.outputChannels, kSampleLayoutPlanar);
}

void VelmoraMainComponent::startEngineOnce()
{
    if (engineStarted)
        return;
    engineStarted = true;
    // Through the preset bar, as the program starts: the workspace goes on, the start-up
    // (default preset or a first part) is posted, and the bar, now active, saves the state
    // into the default preset when it goes. Without that a plug-in instance would lose
    // everything the user built in it.
    if (effectForm)
        presetBar->setFirstPartListener([this](uint64_t partId) {
            firstEffect = std::make_unique<VelmoraFirstEffect>(bankFileManager, *workspace, partId, [this] {
                librarian->postCommandMessage(kRepaintMessage);
            });
            firstEffect->start();
        });
    presetBar->setActive(true);
}

juce::String VelmoraMainComponent::getHostParameterName(int index) const
{
    return "VL_PARAM " + juce::String(index);
}

juce::String VelmoraMainComponent::getHostParameterText(int index) const
{
    // The slot's value, as a host shows it beside the name (the name alone would tell the
    // user nothing about where the slot stands).
    double value = 0.0;
    QMRenderEngine* engine = workspace != nullptr ? workspace->getRenderEngine() : nullptr;
    if (engine == nullptr || engine->getParameterManager()->getParameterValue(index, &value) != kStatusDone)
        value = 0.0;
    return juce::String(value, 3);
}

void VelmoraMainComponent::librarianLoadCallback(void* context)
{
    if (auto* self = static_cast<VelmoraMainComponent*>(context))
        self->workspace->addRendererPanelWithSelectedBankPatch();
}

juce::Rectangle<int> VelmoraMainComponent::onScreen(juce::Component& window, juce::Rectangle<int> bounds)
{
    // Only a window of its own on the desktop: a plug-in's editor lies in its host's window.
    if (dynamic_cast<juce::TopLevelWindow*>(&window) == nullptr)
        return bounds;
    const juce::ComponentBoundsConstrainer* limits = nullptr;
    if (auto* resizable = dynamic_cast<juce::ResizableWindow*>(&window))
        limits = resizable->getConstrainer();
    return QMScreenArea::fitted(bounds, limits != nullptr ? limits->getMinimumWidth() : 0,
                                limits != nullptr ? limits->getMinimumHeight() : 0);
}

juce::Component* VelmoraMainComponent::nativeWindow()
{
    if (getPeer() == nullptr)
        return nullptr;
    return getTopLevelComponent();
}

void VelmoraMainComponent::postToParent(int commandId)
{
    if (auto* parent = getParentComponent())
        parent->postCommandMessage(commandId);
}

void VelmoraMainComponent::toggleBankManager()
{
    // The window grows and shrinks by the librarian and its margins, so that hiding and
    // showing it again gives the window and the librarian back their widths.
    librarianShown = !librarianShown;
    juce::Component* window = nativeWindow();
    juce::Rectangle<int> bounds = window != nullptr ? window->getBounds() : getBounds();
    if (librarianShown) {
        librarian->setVisible(true);
        const int grow = rememberedLibrarianWidth + kLibrarianMargins;
        bounds.setX(bounds.getX() - grow);
        bounds.setWidth(bounds.getWidth() + grow);
    } else {
        rememberedLibrarianWidth = librarian->getWidth();
        const int shrink = rememberedLibrarianWidth + kLibrarianMargins;
        bounds.setX(bounds.getX() + shrink);
        bounds.setWidth(bounds.getWidth() - shrink);
        librarian->setVisible(false);
    }
    if (window != nullptr)
        window->setBounds(onScreen(*window, bounds));
    else
        setBounds(bounds);
    postToParent(kSizeLimitsMessage);
}

void VelmoraMainComponent::toggleFooter()
{
    footerShown = !footerShown;
    footer->setVisible(footerShown);
    settings->setBoolValue(kHideFooterKey, !footerShown);
    postCommandMessage(kLayOutMessage);
}

void VelmoraMainComponent::toggleHelpButtons()
{
    settings->setBoolValue(kHelpButtonsKey, !settings->getBoolValue(kHelpButtonsKey));
    presetBar->postCommandMessage(kHelpButtonsMessage);
    workspace->postCommandMessage(kHelpButtonsMessage);
    librarian->postCommandMessage(kHelpButtonsMessage);
}

void VelmoraMainComponent::resetAudio()
{
#if VELMORA_MAIN_WITH_DEVICES
    if (deviceManager)
        deviceManager->closeDevices();
#endif
    if (QMRenderEngine* engine = workspace->getRenderEngine())
        engine->reset();
#if VELMORA_MAIN_WITH_DEVICES
    if (deviceManager)
        deviceManager->openDevices();
#endif
}

QMSmartPtr<QMXmlElement> VelmoraMainComponent::createAppValuesXml()
{
    VelmoraAppValues values;
    if (standalone) {
        if (juce::Component* window = nativeWindow()) {
            values.hasWindow = true;
            values.windowBounds = window->getBounds();
            values.librarianShown = librarianShown;
        }
    }
    values.librarianSettings = librarian->createSettings();
    return VelmoraAppValues::write(values);
}

void VelmoraMainComponent::applyAppValuesXml(QMSmartPtr<QMXmlElement> document)
{
    VelmoraAppValues values;
    if (!VelmoraAppValues::read(document, values))
        return;
    if (values.hasWindow) {
        if (values.librarianShown != librarianShown)
            toggleBankManager();
        juce::Component* window = nativeWindow();
        // Saved on another screen, or grown beyond this one: brought back whole.
        if (window != nullptr && values.hasWindowBounds)
            window->setBounds(onScreen(*window, values.windowBounds));
    }
    if (values.librarianSettings)
        librarian->restoreSettings(values.librarianSettings);
}

void VelmoraMainComponent::applyStoredAppValues()
{
    const juce::String text = settings->getStringValue(kAppValuesKey);
    if (text.isNotEmpty())
        applyAppValuesXml(QMSmartPtr<QMXmlElement>(new QMXmlElement(text.toRawUTF8())));
}

juce::File VelmoraMainComponent::bundledBanksFolder()
{
    return juce::File::getSpecialLocation(juce::File::currentApplicationFile)
        .getParentDirectory()
        .getChildFile(kBundledBanksFolderName);
}

juce::Array<juce::File> VelmoraMainComponent::bundledBankFiles()
{
    // Only the banks installed with the program, never whatever else lies beside it; in
    // path order, so every machine lists them alike.
    juce::Array<juce::File> files =
        bundledBanksFolder().findChildFiles(juce::File::findFiles, true, "*.qm_vlbank");
    files.sort();
    return files;
}

void VelmoraMainComponent::importBundledBanks()
{
    const juce::Array<juce::File> files = bundledBankFiles();
    for (int i = 0; i < files.size(); ++i)
        bankFileManager->loadBank(i, files[i]);
    librarian->updateControls();
    librarian->refreshTables();
    librarian->postCommandMessage(kRepaintMessage);
}

void VelmoraMainComponent::loadBankState()
{
    QMBankFileManager::setAlertHandler([this](const QMBankFileManager::Alert& alert) {
        startUpDialogs.push_back({alert.title, alert.text, {}, {}, {}});
    });
    QMBankFile::setQuestionHandler([this](const QMBankFile::Question& question, std::function<void(bool)> answer) {
        startUpDialogs.push_back({question.title, question.text, question.yesText, question.noText, std::move(answer)});
    });
    const juce::Component::SafePointer<VelmoraMainComponent> self(this);
    bankFileManager->loadState([self](bool) {
        // A load that waited for an answer ends after the librarian was built (one that
        // ends at once comes before it, and the librarian starts from what was loaded).
        if (self == nullptr || self->librarian == nullptr)
            return;
        self->librarian->refreshTables();
        self->librarian->postCommandMessage(kRepaintMessage);
    });
}

void VelmoraMainComponent::showStartUpDialogs()
{
    std::vector<StartUpDialog> waiting;
    waiting.swap(startUpDialogs);
    // Over the window; a plug-in whose editor is closed has none, and its dialogs stand
    // alone.
    juce::Component* parent = isShowing() ? this : nullptr;
    for (StartUpDialog& dialog : waiting) {
        if (dialog.answer)
            QMDialogs::askOkCancel(QMDialogs::Icon::warning, dialog.title, dialog.text, dialog.yesText,
                                   dialog.noText, parent, std::move(dialog.answer));
        else
            QMDialogs::showMessage(QMDialogs::Icon::warning, dialog.title, dialog.text, parent);
    }
}

void VelmoraMainComponent::startUp()
{
    // Once the message loop runs the window is there to centre them on; they are shown one
    // after the other, in this order.
    showStartUpDialogs();
    if (deviceManager)
        reportMissingDevices();
    lookAndFeelChanged();
    if (firstRun)
        importBundledBanks();
    // The settings file is opened and written once, so that it exists after the first run.
    settings->save();
    announceRecoveredPopulations();
}

void VelmoraMainComponent::lookAndFeelChanged()
{
    if (viewport) {
        juce::ScrollBar& bar = viewport->getVerticalScrollBar();
        bar.setColour(juce::ScrollBar::backgroundColourId, findColour(sliderForegroundColourId));
        bar.setColour(juce::ScrollBar::thumbColourId, findColour(sliderKnobColourId));
    }
}

void VelmoraMainComponent::paint(juce::Graphics& g)
{
    g.setColour(findColour(windowBackgroundUpperColourId));
    g.fillRect(0, 0, getWidth(), getHeight());
}

void VelmoraMainComponent::resized()
{
    if (!viewport || !footer)
        return;
    const int w = getWidth();
    const int h = getHeight();
    const int c = viewport->getScrollBarThickness();
    const int columnWidth = kColumnWidth + c;
    const int width = std::max(w, kColumnWidth);
    const bool tooNarrow = w < kColumnWidth;
    const int area = h - kTopHeight - (footerShown ? kFooterHeight : 0);
    const int d = librarianShown ? width - columnWidth : 0;

    titleStrip->setBounds(d + 2, 2, columnWidth - 4, 61);
    menuBar->setBounds(d + 2, 65, columnWidth - 4, 25);
    presetBar->setBounds(d + 2, 94, columnWidth, kPresetBarHeight);
    viewport->setBounds(d, kViewportTop, columnWidth, area - 69);
    workspace->setBounds(0, 0, kColumnWidth, std::max(area - 69, workspace->getPreferredBounds().getHeight()));

    librarian->setBounds(2, 2, width - columnWidth - kLibrarianMargins, h - 4);
    if (librarian->isVisible())
        rememberedLibrarianWidth = librarian->getWidth();

    footer->setBounds(d + 2, h - kFooterHeight, columnWidth - 3, kFooterHeight);

    if (tooNarrow) {
        setBounds(getX(), getY(), kColumnWidth, h);
        postToParent(kLayOutMessage);
    }
}

void VelmoraMainComponent::parentHierarchyChanged()
{
    // A key press goes from the focused component up to its window. With no component
    // focused, as after a drag out of the librarian (the drag image took the focus and took
    // it along when it went), the window itself gets the press and this component, below
    // it, never hears it: the window listens for the shortcuts as well.
    juce::Component* window = getTopLevelComponent();
    if (window == this)
        window = nullptr;
    if (window == shortcutWindow.getComponent() || commandManager == nullptr)
        return;
    if (shortcutWindow != nullptr)
        shortcutWindow->removeKeyListener(commandManager->getKeyMappings());
    shortcutWindow = window;
    if (window != nullptr)
        window->addKeyListener(commandManager->getKeyMappings());
}

void VelmoraMainComponent::handleCommandMessage(int commandId)
{
    switch (commandId) {
    case kLayOutMessage:
        resized();
        break;
    case kRepaintMessage:
        repaint();
        break;
    case kAppValuesMessage:
        applyStoredAppValues();
        break;
    case kStartUpMessage:
        startUp();
        break;
    default:
        break;
    }
}

} // namespace quillmere
