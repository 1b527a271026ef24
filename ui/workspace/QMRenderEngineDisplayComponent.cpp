#include "ui/workspace/QMRenderEngineDisplayComponent.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include "banks/QMBankFileManager.h"
#include "foundation/QMByteOrder.h"
#include "evolution/QMEvolutionEngine.h"
#include "synth/engine/QMControlManager.h"
#include "synth/engine/QMRenderEngine.h"
#include "synth/engine/QMStatusCodes.h"
#include "ui/patch_editor/QMPatchFile.h"
#include "ui/toolkit/QMAppPersistentProps.h"
#include "ui/toolkit/QMDialogs.h"
#include "ui/toolkit/QMDocumentWindow.h"
#include "ui/toolkit/QMInterfaceLibGlobals.h"
#include "ui/toolkit/QMLookAndFeel.h"
#include "ui/workspace/QMPopulationControlComponent.h"
#include "ui/workspace/QMPopulationDisplayComponent.h"
#include "ui/workspace/QMPresetFile.h"
#include "ui/workspace/QMRendererStripFactory.h"
#include "ui/workspace/QMStripRecord.h"

namespace quillmere {

const char* const QMRenderEngineDisplayComponent::kBankPatchDragDescription = "QMBankItemSelectComponent_patchData";
const char* const QMRenderEngineDisplayComponent::kLoadingMessage = "Loading preset, please wait.";

namespace {

constexpr const char* kAlertTitle = "Velmora";
constexpr const char* kAddFailedTitle = "Add Renderer Failed";
constexpr const char* kAddFailedText = "The maximum number of renderers have already been allocated";
constexpr const char* kNewWindowTitle = "Genotype Popluation";
constexpr const char* kPopulationNamePrefix = "Genotype Population ";
constexpr const char* kPopulationChooserTitle = "Choose a population file";
constexpr const char* kPopulationPattern = "*.qm_pln";
constexpr const char* kPopulationFolderKey = "default_population_file_path";
// Saving a preset failed: the previous file is kept as it was.
constexpr const char* kWriteFailedText = "Error:  Could not write the preset file.";
constexpr const char* kReadFailedText = "Error:  Could not read the preset file.";
constexpr float kLoadingFontHeight = 25.0f;

} // namespace

QMRenderEngineDisplayComponent::QMRenderEngineDisplayComponent(juce::ApplicationCommandManager* manager,
                                                               QMAppPersistentProps* settingsStore,
                                                               QMSmartPtr<QMBankFileManager> banks)
    : commandManager(manager), bankFileManager(std::move(banks)), settings(settingsStore)
{
    renderEngine = std::make_unique<QMRenderEngine>();
    evolutionEngine = std::make_unique<QMEvolutionEngine>(renderEngine.get());
    setName("Renderer");
    setOpaque(true);
    // The engine's threads post to the workspace: the weak reference's shared part is made
    // here, on the message thread, so they only ever copy it.
    const juce::WeakReference<juce::Component> prepared(this);
    renderEngine->getRendererManager()->addChangeListener(&QMRenderEngineDisplayComponent::partsChangedCallback,
                                                          this);
    setStripFactory(std::make_unique<QMRendererStripFactory>());
    audioFormat.inputRate = 44100.0;
    audioFormat.outputRate = 44100.0;
    audioFormat.blockSize = 256;
    audioFormat.inputChannels = 2;
    audioFormat.inputLayout = kSampleLayoutInterleaved;
    audioFormat.inputFormat = kSampleFormatFloat32;
    audioFormat.outputChannels = 2;
    audioFormat.outputLayout = kSampleLayoutInterleaved;
    audioFormat.outputFormat = kSampleFormatFloat32;
}

QMRenderEngineDisplayComponent::~QMRenderEngineDisplayComponent()
{
    // No engine notice posts to the workspace once this has begun.
    takingNotices.store(false, std::memory_order_seq_cst);
    while (noticesInside.load(std::memory_order_seq_cst) != 0)
        std::this_thread::yield();

    stopAllBreeding();
    closeAllPopulationWindows(true);
    deleteAllStrips();
    removeAllChildren();
    // The evolution engine's analysis parts live in the render engine: it goes first.
    evolutionEngine->setActive(false);
    renderEngine->setActive(false);
    evolutionEngine.reset();
    renderEngine.reset();
    QMInterfaceLibGlobals::getInstance()->clearImageCache();
    pendingLayout = QMSmartPtr<QMRiffPacker>();
    bankFileManager = QMSmartPtr<QMBankFileManager>();
}

void QMRenderEngineDisplayComponent::setStripFactory(std::unique_ptr<QMStripFactory> factory)
{
    stripFactory = std::move(factory);
    QMEngineCallbacks callbacks;
    callbacks.partSetChanged = &QMRenderEngineDisplayComponent::partsChangedCallback;
    if (stripFactory != nullptr)
        stripFactory->fillEngineCallbacks(callbacks);
    renderEngine->setInterfaceCallbacks(callbacks);
}

// ---------------------------------------------------------------------------------------
// Activation and the shell's sinks

void QMRenderEngineDisplayComponent::setActive(bool on)
{
    if (on) {
        if (active)
            return;
        renderEngine->setAudioFormat(audioFormat);
        renderEngine->setActive(true);
        evolutionEngine->setActive(true);
        uint16_t master = 0;
        renderEngine->getMasterControlId(&master);
        if (master != 0)
            renderEngine->setControlValue(master, 1.0);
        active = true;
        return;
    }
    while (!strips.empty())
        deleteStripAt(strips.size() - 1);
    renderEngine->setActive(false);
    evolutionEngine->setActive(false);
    active = false;
}

bool QMRenderEngineDisplayComponent::setAudioFormat(double inRate, double outRate, int blockSize, int inChannels,
                                                    int outChannels, int layout)
{
    audioFormat.inputRate = inRate;
    audioFormat.outputRate = outRate;
    audioFormat.blockSize = blockSize;
    audioFormat.inputChannels = inChannels;
    audioFormat.outputChannels = outChannels;
    audioFormat.inputLayout = layout;
    audioFormat.outputLayout = layout;
    audioFormat.inputFormat = kSampleFormatFloat32;
    audioFormat.outputFormat = kSampleFormatFloat32;
    if (active)
        renderEngine->setAudioFormat(audioFormat);
    return true;
}

void QMRenderEngineDisplayComponent::midiDataHandler(void* context, const unsigned char* bytes, int, int byteCount)
{
    auto* self = static_cast<QMRenderEngineDisplayComponent*>(context);
    self->midiByteCount.fetch_add(byteCount, std::memory_order_relaxed);
    if (byteCount < 1 || bytes == nullptr)
        return;
    if (self->mappingMode.load(std::memory_order_acquire) == QMMidiMappingComponent::kModeNone) {
        self->renderEngine->processMidiData(bytes, byteCount);
        return;
    }
    // Counted in on the list it reads: the message thread rewrites or deletes what a list
    // names only once no sink is counted in on it. Should a new list be published between
    // the look and the count, the count is taken back and the new list read instead.
    int listIndex = self->publishedTargets.load(std::memory_order_seq_cst);
    for (;;) {
        self->sinksInside[listIndex].fetch_add(1, std::memory_order_seq_cst);
        const int now = self->publishedTargets.load(std::memory_order_seq_cst);
        if (now == listIndex)
            break;
        self->sinksInside[listIndex].fetch_sub(1, std::memory_order_seq_cst);
        listIndex = now;
    }
    const SinkTargets& targets = self->sinkTargets[listIndex];
    for (int i = 0; i < targets.count; ++i)
        targets.strips[static_cast<size_t>(i)]->performMappingFromMidiData(bytes, byteCount);
    self->sinksInside[listIndex].fetch_sub(1, std::memory_order_seq_cst);
}

namespace {

// The audio sinks of both buffer forms: the engine reads the stored layout.
void writeEngineInput(void* context, const void* input, int channels, int frames)
{
    QMRenderEngine* engine = static_cast<QMRenderEngineDisplayComponent*>(context)->getRenderEngine();
    if (channels < 1 || !engine->isActive())
        return;
    int32_t done = 0;
    engine->writeInput(input, channels, frames, &done);
}

void renderEngineOutput(void* context, void* output, int frames)
{
    QMRenderEngine* engine = static_cast<QMRenderEngineDisplayComponent*>(context)->getRenderEngine();
    if (frames < 1 || !engine->isActive())
        return;
    int32_t done = 0;
    engine->render(output, 0, frames, &done);
}

} // namespace

void QMRenderEngineDisplayComponent::audioInHandler(void* context, const float* input, int channels, int frames)
{
    writeEngineInput(context, input, channels, frames);
}

void QMRenderEngineDisplayComponent::audioOutHandler(void* context, float* output, int, int frames)
{
    renderEngineOutput(context, output, frames);
}

void QMRenderEngineDisplayComponent::audioInArraysHandler(void* context, float** input, int channels, int frames)
{
    writeEngineInput(context, input, channels, frames);
}

void QMRenderEngineDisplayComponent::audioOutArraysHandler(void* context, float** output, int, int frames)
{
    renderEngineOutput(context, output, frames);
}

void QMRenderEngineDisplayComponent::setMidiMappingMode(int mode)
{
    mappingMode.store(mode, std::memory_order_release);
    for (StripEntry& entry : strips)
        entry.strip->setMappingMode(mode);
}

// ---------------------------------------------------------------------------------------
// Parts

uint64_t QMRenderEngineDisplayComponent::addRenderer()
{
    uint64_t partId = 0;
    const int32_t answer = renderEngine->addPart(0, 0, false, &partId);
    if (answer == kStatusNoRoom) {
        showAlert(kAddFailedTitle, kAddFailedText);
        return 0;
    }
    if (answer != kStatusDone)
        return 0;
    uint16_t volume = 0;
    if (renderEngine->getPartVolumeControl(static_cast<int64_t>(partId), &volume) == kStatusDone && volume != 0)
        renderEngine->setControlValue(volume, kNewPartVolume);
    renderEngine->autoMapPartMidi(static_cast<int64_t>(partId));
    return partId;
}

void QMRenderEngineDisplayComponent::addRendererPanelAndLoadPatchFile()
{
    const uint64_t partId = addRenderer();
    if (partId == 0)
        return;
    pendingPatchFilePart = partId;
    resized();
}

void QMRenderEngineDisplayComponent::addRendererPanelWithSelectedBankPatch()
{
    const uint64_t partId = addRenderer();
    if (partId == 0)
        return;
    pendingBankPatchPart = partId;
    resized();
}

void QMRenderEngineDisplayComponent::allNotesOff()
{
    renderEngine->allNotesOffAllParts();
}

bool QMRenderEngineDisplayComponent::areAllPartsSaved()
{
    if (stripFactory == nullptr)
        return true;
    for (StripEntry& entry : strips)
        if (!stripFactory->isPatchSaved(*entry.strip))
            return false;
    return true;
}

juce::Rectangle<int> QMRenderEngineDisplayComponent::getPreferredBounds() const
{
    return {getX(), getY(), kWidth, kStripHeight * static_cast<int>(strips.size())};
}

QMMidiMappingComponent* QMRenderEngineDisplayComponent::getStrip(int index) const
{
    return index >= 0 && index < getStripCount() ? strips[static_cast<size_t>(index)].strip.get() : nullptr;
}

uint64_t QMRenderEngineDisplayComponent::getStripPartId(int index) const
{
    return index >= 0 && index < getStripCount() ? strips[static_cast<size_t>(index)].partId : 0;
}

QMDocumentWindow* QMRenderEngineDisplayComponent::getPopulationWindow(int index) const
{
    return index >= 0 && index < getPopulationWindowCount()
               ? populationWindows[static_cast<size_t>(index)].window.get()
               : nullptr;
}

QMPopulationControlComponent* QMRenderEngineDisplayComponent::getPopulationPanel(int index) const
{
    return index >= 0 && index < getPopulationWindowCount()
               ? populationWindows[static_cast<size_t>(index)].control.get()
               : nullptr;
}

// ---------------------------------------------------------------------------------------
// Strips

void QMRenderEngineDisplayComponent::partsChangedCallback(void* context, int64_t, uint64_t, uint64_t)
{
    auto* self = static_cast<QMRenderEngineDisplayComponent*>(context);
    self->noticesInside.fetch_add(1, std::memory_order_seq_cst);
    if (self->takingNotices.load(std::memory_order_seq_cst))
        self->postCommandMessage(kPartsChangedMessage);
    self->noticesInside.fetch_sub(1, std::memory_order_seq_cst);
}

int QMRenderEngineDisplayComponent::indexOfStrip(uint64_t partId) const
{
    for (size_t i = 0; i < strips.size(); ++i)
        if (strips[i].partId == partId)
            return static_cast<int>(i);
    return -1;
}

bool QMRenderEngineDisplayComponent::isShownPart(uint64_t partId) const
{
    // The evolution engine's analysis parts are parts of the engine too, but private ones
    // (disabled, left out of presets): they get no strip. The audition parts, left out of
    // presets as well, are shown as their windows' strips.
    return isSavedPart(partId) || isAuditionPart(partId);
}

bool QMRenderEngineDisplayComponent::isAuditionPart(uint64_t partId) const
{
    for (const qm_pop_display& record : populationWindows)
        if (partId != 0 && record.control->getAuditionPartId() == partId)
            return true;
    return false;
}

bool QMRenderEngineDisplayComponent::isSavedPart(uint64_t partId) const
{
    // Published by the engine: read without the render lock the audio thread needs.
    return renderEngine->getRendererManager()->isPartSavedInPresets(static_cast<int64_t>(partId));
}

void QMRenderEngineDisplayComponent::keepOutOfPresets(uint64_t partId)
{
    if (partId == 0)
        return;
    renderEngine->getRendererManager()->setPartSavedInPresets(static_cast<int64_t>(partId), false);
}

bool QMRenderEngineDisplayComponent::presetPartsArrived() const
{
    const auto rebuilt = static_cast<uint32_t>(renderEngine->getControlManager()->getPartsRebuiltCount());
    // Reached or passed, as the counter wraps.
    return static_cast<int32_t>(rebuilt - presetPartsRebuild) >= 0;
}

void QMRenderEngineDisplayComponent::publishSinkTargets()
{
    const int current = publishedTargets.load(std::memory_order_seq_cst);
    const int next = 1 - current;
    // No sink reads the other list: each one that looked at it has seen it was not the
    // published one and left it (it waited for none below, after the last publication).
    waitForSinksToLeave(next);
    SinkTargets& targets = sinkTargets[next];
    targets.count = 0;
    for (StripEntry& entry : strips)
        if (targets.count < kMaxStrips)
            targets.strips[static_cast<size_t>(targets.count++)] = entry.strip.get();
    publishedTargets.store(next, std::memory_order_seq_cst);
    // Sinks that come in now read the new list, so the old one empties within one call of
    // each sink still on it, however often the sinks are called.
    waitForSinksToLeave(current);
}

void QMRenderEngineDisplayComponent::waitForSinksToLeave(int listIndex)
{
    while (sinksInside[listIndex].load(std::memory_order_seq_cst) != 0)
        std::this_thread::yield();
}

void QMRenderEngineDisplayComponent::deleteStripAt(size_t index)
{
    std::unique_ptr<QMMidiMappingComponent> strip = std::move(strips[index].strip);
    strips.erase(strips.begin() + static_cast<std::ptrdiff_t>(index));
    publishSinkTargets();
    removeChildComponent(strip.get());
    if (stripFactory != nullptr)
        stripFactory->detachStrip(*strip);
    strip.reset();
}

void QMRenderEngineDisplayComponent::deleteAllStrips()
{
    while (!strips.empty())
        deleteStripAt(strips.size() - 1);
}

void QMRenderEngineDisplayComponent::rebuildStrips()
{
    QMRendererManager* manager = renderEngine->getRendererManager();
    for (size_t i = strips.size(); i-- > 0;)
        if (!manager->containsObjectId(static_cast<int64_t>(strips[i].partId)))
            deleteStripAt(i);

    // Until the engine has built the preset's parts, no strips are made for the parts of the
    // moment: they are those the preset is about to replace. Whether the strip records name
    // parts of the preset or not (a part left out, a file of another program state), the
    // layout is applied to the parts the engine built and then let go.
    if (pendingLayout && awaitingPresetParts && !presetPartsArrived()) {
        repaint();
        return;
    }

    bool added = false;
    // Strips of a preset come all at once and the column shows them from the top; a strip
    // the user adds is shown where it lands, below the others.
    const bool fromPreset = static_cast<bool>(pendingLayout);
    int32_t partCount = 0;
    renderEngine->getPartCount(&partCount);
    for (int32_t i = 0; i < partCount; ++i) {
        uint64_t partId = 0;
        renderEngine->getPartIdAt(i, &partId);
        if (partId == 0 || indexOfStrip(partId) >= 0 || stripFactory == nullptr || !isShownPart(partId))
            continue;
        std::unique_ptr<QMMidiMappingComponent> strip =
            stripFactory->createStrip(settings, bankFileManager, renderEngine.get(), partId);
        if (strip == nullptr)
            continue;
        strip->setMappingMode(mappingMode.load(std::memory_order_acquire));
        addAndMakeVisible(strip.get());
        if (pendingLayout) {
            for (int32_t r = 0; r < pendingLayout->getChildCount(); ++r) {
                const QMSmartPtr<QMRiffPacker> record = pendingLayout->getChild(r);
                if (record->getChunkId() == QMStripRecordFile::kRecordChunkId
                    && stripFactory->restoreFromRecord(*strip, record))
                    break;
            }
        }
        strips.push_back({partId, std::move(strip)});
        added = true;
        runPendingLoad(strips.size() - 1, partId);
    }
    if (added)
        publishSinkTargets();

    pendingLayout = QMSmartPtr<QMRiffPacker>();
    awaitingPresetParts = false;
    pendingEnginePreset.clear();
    pendingRecords.clear();
    repaint();
    updatePopulationStrips();
    layOutStrips();
    if (added && !fromPreset)
        scrollIntoView(*strips.back().strip);
}

void QMRenderEngineDisplayComponent::scrollIntoView(const juce::Component& strip)
{
    juce::Viewport* viewport = findParentComponentOfClass<juce::Viewport>();
    if (viewport == nullptr)
        return;
    const int top = viewport->getViewPositionY();
    const int height = viewport->getViewHeight();
    if (strip.getBottom() > top + height)
        viewport->setViewPosition(viewport->getViewPositionX(), strip.getBottom() - height);
    else if (strip.getY() < top)
        viewport->setViewPosition(viewport->getViewPositionX(), strip.getY());
}

void QMRenderEngineDisplayComponent::runPendingLoad(size_t, uint64_t partId)
{
    const bool patchFile = partId == pendingPatchFilePart;
    const bool bankPatch = !patchFile && partId == pendingBankPatchPart;
    if (!patchFile && !bankPatch)
        return;
    if (patchFile)
        pendingPatchFilePart = 0;
    else
        pendingBankPatchPart = 0;
    QMMidiMappingComponent* strip = strips[static_cast<size_t>(indexOfStrip(partId))].strip.get();
    const juce::Component::SafePointer<QMRenderEngineDisplayComponent> self(this);
    auto done = [self, partId](bool loaded) {
        if (!loaded && self != nullptr)
            self->renderEngine->removePart(static_cast<int64_t>(partId));
    };
    if (patchFile)
        stripFactory->loadPatchFromFile(*strip, done);
    else
        stripFactory->loadSelectedLibrarianPatch(*strip, done);
}

void QMRenderEngineDisplayComponent::layOutStrips()
{
    int y = kFirstStripY;
    for (StripEntry& entry : strips) {
        entry.strip->setBounds(0, y, kWidth, kStripHeight);
        y += entry.strip->getHeight();
    }
    const int parentHeight = getParentComponent() != nullptr ? getParentComponent()->getHeight() : 0;
    setBounds(getX(), getY(), kWidth, std::max(kStripHeight * static_cast<int>(strips.size()), parentHeight));
    if (juce::Component* parent = getParentComponent())
        parent->postCommandMessage(kLayOutMessage);
}

void QMRenderEngineDisplayComponent::updatePopulationStrips()
{
    if (stripFactory == nullptr)
        return;
    juce::TopLevelWindow* activeWindow = juce::TopLevelWindow::getActiveTopLevelWindow();
    for (size_t i = strips.size(); i-- > 0;) {
        for (qm_pop_display& record : populationWindows) {
            if (record.control->getAuditionPartId() != strips[i].partId)
                continue;
            const bool windowActive = activeWindow == record.window.get();
            const juce::Image icon = QMInterfaceLibGlobals::getInstance()->getImage(kPopulationIcon);
            stripFactory->setPopulationState(*strips[i].strip, windowActive, record.control->getPopulationName(), icon,
                                             !record.control->isBreeding());
            break;
        }
    }
}

// ---------------------------------------------------------------------------------------
// Population windows

void QMRenderEngineDisplayComponent::openNewPopulationWindow()
{
    makePopulationWindow(true, {});
}

void QMRenderEngineDisplayComponent::openPopulationFile()
{
    juce::File start;
    if (nextPopulationFolder != juce::File()) {
        start = nextPopulationFolder;
    } else if (settings != nullptr) {
        const juce::String folder = settings->getStringValue(kPopulationFolderKey);
        if (folder.isNotEmpty())
            start = juce::File(folder);
    }
    const juce::Component::SafePointer<QMRenderEngineDisplayComponent> self(this);
    QMDialogs::chooseFile(QMDialogs::FileMode::open, kPopulationChooserTitle, start, kPopulationPattern,
                          [self](const juce::File& file) {
                              if (self == nullptr || file == juce::File())
                                  return;
                              self->nextPopulationFolder = juce::File();
                              if (self->settings != nullptr)
                                  self->settings->setStringValue(kPopulationFolderKey,
                                                                 file.getParentDirectory().getFullPathName());
                              self->makePopulationWindow(false, file);
                          });
}

void QMRenderEngineDisplayComponent::makePopulationWindow(bool newPopulation, const juce::File& file)
{
    ++populationWindowCounter;
    qm_pop_display record;
    record.control = std::make_unique<QMPopulationControlComponent>(settings);
    int64_t populationId = 0;
    const juce::String name = kPopulationNamePrefix + juce::String(populationWindowCounter);
    juce::ignoreUnused(name); // the engine does not keep the name
    if (evolutionEngine->createPopulation(0, 0, &populationId) != kStatusDone) {
        showAlert(kAlertTitle, "Error:  Could not create a population.");
        return;
    }
    record.control->attachPopulation(renderEngine.get(), evolutionEngine.get(), populationId);
    keepOutOfPresets(record.control->getAuditionPartId());
    record.window = std::make_unique<QMDocumentWindow>(newPopulation ? kNewWindowTitle : "", this);
    const int p = kWindowOrigin + kWindowStep * populationWindowCounter;
    record.control->setBounds(0, 0, kPanelWidth, kPanelHeight);
    record.window->setBounds(p, p, kPanelWidth, kWindowHeight);
    record.window->setContentNonOwned(record.control.get(), newPopulation);
    if (newPopulation) {
        const juce::Rectangle<int> monitor =
            juce::Desktop::getInstance().getDisplays().getDisplayForRect(getScreenBounds())->userArea;
        record.window->setResizeLimits(kWindowMinWidth, kWindowMinHeight, monitor.getWidth(), monitor.getHeight());
    } else if (!record.control->loadPopulationFile(file)) {
        // The panel told the user why; no window stays.
        record.window->clearContentComponent();
        return;
    }
    record.window->setVisible(true);
    record.window->toFront(true);
    populationWindows.push_back(std::move(record));
}

void QMRenderEngineDisplayComponent::closeWindowsAsked()
{
    for (size_t i = populationWindows.size(); i-- > 0;) {
        QMDocumentWindow* window = populationWindows[i].window.get();
        if (!window->isClosed())
            continue;
        QMPopulationControlComponent* panel = populationWindows[i].control.get();
        const juce::Component::SafePointer<QMRenderEngineDisplayComponent> self(this);
        // The panel's question about unsaved work decides; Cancel keeps the window.
        panel->userTriedToCloseWindow([self, panel](bool close) {
            if (self == nullptr)
                return;
            if (!close) {
                for (qm_pop_display& record : self->populationWindows)
                    if (record.control.get() == panel)
                        record.window->keepOpen();
                return;
            }
            const juce::Component::SafePointer<QMPopulationControlComponent> alive(panel);
            self->whenBreedingEnds(panel, [self, alive] {
                if (self != nullptr && alive != nullptr)
                    self->closePopulationRecordOf(alive.getComponent());
            });
        });
    }
}

void QMRenderEngineDisplayComponent::stopAllBreeding()
{
    for (size_t i = populationWindows.size(); i-- > 0;) {
        QMPopulationControlComponent& panel = *populationWindows[i].control;
        QMPopulationDisplayComponent& display = panel.getDisplay();
        display.clearBreedingFlag();
        evolutionEngine->setBreeding(display.getPopulationId(), false);
        const uint64_t audition = display.getAuditionPartId();
        if (audition != 0)
            renderEngine->unloadPartPatch(static_cast<int64_t>(audition), 0, nullptr, nullptr, 0, 0, 0, 0, 0.0);
    }
}

void QMRenderEngineDisplayComponent::closePopulationRecord(size_t index, bool deleteAuditionStrip)
{
    qm_pop_display record = std::move(populationWindows[index]);
    populationWindows.erase(populationWindows.begin() + static_cast<std::ptrdiff_t>(index));
    // No wait here: the flows a user starts have waited for the cycles' ends from the
    // message loop (whenNoPopulationBreeds). What is left, at shutdown, is the panel's
    // destructor: it asks the cycle to stop and joins its thread, which then finishes one
    // child at most.
    if (deleteAuditionStrip) {
        const int strip = indexOfStrip(record.control->getAuditionPartId());
        if (strip >= 0)
            deleteStripAt(static_cast<size_t>(strip));
    }
    record.window->clearContentComponent();
    record.control.reset();
    record.window.reset();
}

void QMRenderEngineDisplayComponent::closePopulationRecordOf(const QMPopulationControlComponent* panel)
{
    for (size_t j = 0; j < populationWindows.size(); ++j) {
        if (populationWindows[j].control.get() == panel) {
            closePopulationRecord(j, false);
            return;
        }
    }
}

void QMRenderEngineDisplayComponent::closeAllPopulationWindows(bool deleteAuditionStrips)
{
    for (size_t i = populationWindows.size(); i-- > 0;)
        closePopulationRecord(i, deleteAuditionStrips);
}

void QMRenderEngineDisplayComponent::askToCloseAllPopulationWindows(std::function<void(bool)> done)
{
    if (populationWindows.empty()) {
        if (done)
            done(true);
        return;
    }
    // The newest window first, one question at a time: each answer comes asynchronously.
    QMPopulationControlComponent* panel = populationWindows.back().control.get();
    const juce::Component::SafePointer<QMRenderEngineDisplayComponent> self(this);
    panel->userTriedToCloseWindow([self, panel, done](bool close) {
        if (self == nullptr)
            return;
        const auto isPanels = [panel](const qm_pop_display& record) { return record.control.get() == panel; };
        const bool stillOpen = std::any_of(self->populationWindows.begin(), self->populationWindows.end(), isPanels);
        if (stillOpen && !close) {
            if (done)
                done(false);
            return;
        }
        // Closed here, or by the user meanwhile: on to the next.
        const juce::Component::SafePointer<QMPopulationControlComponent> alive(panel);
        self->whenBreedingEnds(panel, [self, alive, done] {
            if (self == nullptr)
                return;
            if (alive != nullptr)
                self->closePopulationRecordOf(alive.getComponent());
            self->askToCloseAllPopulationWindows(done);
        });
    });
}

void QMRenderEngineDisplayComponent::askPopulationWindowsInTurn(std::shared_ptr<PanelList> asked,
                                                                std::function<void(bool)> done)
{
    QMPopulationControlComponent* next = nullptr;
    for (size_t i = populationWindows.size(); i-- > 0 && next == nullptr;) {
        QMPopulationControlComponent* panel = populationWindows[i].control.get();
        // A panel gone meanwhile reads as null and is never taken for a live one.
        const bool wasAsked = std::any_of(asked->begin(), asked->end(),
                                          [panel](const auto& earlier) { return earlier.getComponent() == panel; });
        if (!wasAsked)
            next = panel;
    }
    if (next == nullptr) {
        done(true);
        return;
    }
    asked->emplace_back(next);
    const juce::Component::SafePointer<QMRenderEngineDisplayComponent> self(this);
    next->userTriedToCloseWindow([self, asked, done](bool letGo) {
        if (self == nullptr)
            return;
        if (!letGo) {
            done(false);
            return;
        }
        // On from the message loop: what follows may close the window whose question is
        // still unwinding.
        juce::MessageManager::callAsync([self, asked, done] {
            if (self != nullptr)
                self->askPopulationWindowsInTurn(asked, done);
        });
    });
}

void QMRenderEngineDisplayComponent::userTriedToCloseWindow()
{
    stopAllBreeding();
    closeAllPopulationWindows(false);
}

// ---------------------------------------------------------------------------------------
// Preset files

std::vector<uint8_t> QMRenderEngineDisplayComponent::packPreset()
{
    // A preset on its way is the state to keep. Once the engine has its parts, their strips
    // are made now (the notice may still be queued). Before that the parts there are those
    // it replaces, whose strips are gone: the preset is packed as it was read.
    if (pendingLayout && (!awaitingPresetParts || presetPartsArrived()))
        rebuildStrips();
    if (pendingLayout)
        return QMPresetFile::toBytes(pendingEnginePreset, pendingRecords);

    std::vector<uint8_t> enginePreset;
    // The engine answers 6 for both (the preset is written at once). Its worker may add a
    // part between the two calls (a preset or patch load still being built), and a preset
    // grown past the room asked for is refused: ask again then, a bounded number of times.
    constexpr int kPresetWriteTries = 16;
    for (int tries = 0; tries < kPresetWriteTries; ++tries) {
        int32_t size = 0;
        if (renderEngine->getPresetSize(&size) != kStatusQueued || size <= 0)
            break;
        enginePreset.resize(static_cast<size_t>(size));
        const int32_t answer = renderEngine->writePreset(enginePreset.data(), size);
        if (answer == kStatusQueued) {
            // A part gone meanwhile leaves the preset shorter than the room: its own header
            // says how long it is, and nothing after that belongs to it.
            const uint32_t written = readLE<uint32_t>(enginePreset.data() + 12);
            if (written >= static_cast<uint32_t>(QMRiffPacker::kHeaderSize) && written < enginePreset.size())
                enginePreset.resize(written);
            break;
        }
        enginePreset.clear();
        if (answer != kStatusBadArgument)
            break;
    }
    // An empty engine preset is no preset.
    if (enginePreset.empty())
        return {};
    std::vector<QMStripRecord> records;
    if (stripFactory != nullptr) {
        for (StripEntry& entry : strips) {
            // Only the strips of the parts the engine preset holds: the record of an audition
            // strip (or of one whose part is gone already) would name no part of the preset.
            if (!isSavedPart(entry.partId))
                continue;
            QMStripRecord record;
            if (QMStripRecordFile::read(stripFactory->createRecord(*entry.strip), record)
                != QMStripRecordFile::Status::notARecord)
                records.push_back(std::move(record));
        }
    }
    return QMPresetFile::toBytes(enginePreset, records);
}

bool QMRenderEngineDisplayComponent::writePresetFile(const juce::File& file, juce::String* whyNot)
{
    const std::vector<uint8_t> bytes = packPreset();
    // A preset still on its way is written as it was read: its strips are not there to mark.
    const bool writtenAsRead = static_cast<bool>(pendingLayout);
    if (bytes.empty()) {
        // The file keeps what it held.
        if (whyNot != nullptr)
            *whyNot = "there was no preset to write";
        return false;
    }
    if (!QMPatchFile::writeFile(file, bytes.data(), bytes.size())) {
        const int error = errno;
        if (whyNot != nullptr)
            *whyNot = error != 0 ? juce::String(std::strerror(error)) : juce::String("the write failed");
        return false;
    }
    if (!writtenAsRead && stripFactory != nullptr) {
        for (StripEntry& entry : strips) {
            stripFactory->markPatchSaved(*entry.strip);
            entry.strip->postCommandMessage(kRepaintMessage);
        }
    }
    return true;
}

bool QMRenderEngineDisplayComponent::savePresetFile(const juce::File& file)
{
    juce::String whyNot;
    if (writePresetFile(file, &whyNot))
        return true;
    showAlert(kAlertTitle, presetWriteFailureText(file, whyNot));
    return false;
}

juce::String QMRenderEngineDisplayComponent::presetWriteFailureText(const juce::File& file, const juce::String& whyNot)
{
    return juce::String(kWriteFailedText) + "\n\"" + file.getFullPathName() + "\": " + whyNot + ".";
}

juce::String QMRenderEngineDisplayComponent::presetReadFailureText(const juce::File& file, QMPresetFile::Status status,
                                                                   int error)
{
    const juce::String where = "\n\"" + file.getFullPathName() + "\"";
    if (status != QMPresetFile::Status::unreadable)
        return juce::String(QMPresetFile::messageFor(status)) + where;
    return juce::String(kReadFailedText) + where + ": "
           + (error != 0 ? juce::String(std::strerror(error)) : juce::String("it could not be read")) + ".";
}

bool QMRenderEngineDisplayComponent::loadPresetFile(const juce::File& file)
{
    if (file.getFullPathName().isEmpty() || !file.existsAsFile())
        return false;
    // Everything is read and checked before anything changes.
    QMPresetFileContents contents;
    errno = 0;
    const QMPresetFile::Status status = QMPresetFile::readFile(file, contents);
    if (status != QMPresetFile::Status::ok) {
        showAlert(kAlertTitle, presetReadFailureText(file, status, errno));
        return false;
    }
    return loadPresetContents(std::move(contents));
}

bool QMRenderEngineDisplayComponent::loadPresetBytes(const std::vector<uint8_t>& bytes, double fadeSeconds)
{
    QMPresetFileContents contents;
    if (QMPresetFile::read(bytes.data(), bytes.size(), contents) != QMPresetFile::Status::ok)
        return false;
    return loadPresetContents(std::move(contents), fadeSeconds);
}

bool QMRenderEngineDisplayComponent::awaitPresetParts(int limitMs)
{
    if (!pendingLayout || !awaitingPresetParts)
        return true;
    // The engine's worker builds the parts; it runs only while the engine does.
    const double until = juce::Time::getMillisecondCounterHiRes() + limitMs;
    while (!presetPartsArrived()) {
        if (!renderEngine->isRunning() || juce::Time::getMillisecondCounterHiRes() >= until)
            return false;
        juce::Thread::sleep(1);
    }
    return true;
}

bool QMRenderEngineDisplayComponent::loadPresetContents(QMPresetFileContents contents, double fadeSeconds)
{
    const auto rebuiltBefore = static_cast<uint32_t>(renderEngine->getControlManager()->getPartsRebuiltCount());

    // The engine checks every section in depth and takes the preset whole or not at all.
    const int32_t answer = renderEngine->loadPreset(contents.enginePreset.data(),
                                                    static_cast<int32_t>(contents.enginePreset.size()), 0, 0, 0, 0, 0,
                                                    0, fadeSeconds);
    if (answer != kStatusDone && answer != kStatusQueued) {
        showAlert(kAlertTitle, QMPresetFile::kCorruptMessage);
        return false;
    }
    // The parts of a load still awaited are built first: this one's come after them.
    const bool earlierAwaited = pendingLayout && awaitingPresetParts;
    if (contents.hasEngineParts)
        presetPartsRebuild = (earlierAwaited ? presetPartsRebuild : rebuiltBefore) + 1;
    awaitingPresetParts = earlierAwaited || contents.hasEngineParts;
    pendingLayout = contents.layout ? contents.layout : QMSmartPtr<QMRiffPacker>(new QMRiffPacker(QMPresetFile::kLayoutChunkId));
    pendingEnginePreset = std::move(contents.enginePreset);
    pendingRecords = std::move(contents.strips);
    repaint();
    stopAllBreeding();
    closeAllPopulationWindows(true);
    deleteAllStrips();
    // Should the engine's notice have been handled before the strips went, it comes again.
    postCommandMessage(kPartsChangedMessage);
    return true;
}

void QMRenderEngineDisplayComponent::askToLoadPresetFile(const juce::File& file, std::function<void()> leaving,
                                                         std::function<void(bool)> done)
{
    const auto finish = [done](bool loaded) {
        if (done)
            done(loaded);
    };
    if (file.getFullPathName().isEmpty() || !file.existsAsFile()) {
        finish(false);
        return;
    }
    // A file that will be refused costs the user no question about the windows it would
    // have closed.
    QMPresetFileContents contents;
    errno = 0;
    const QMPresetFile::Status status = QMPresetFile::readFile(file, contents);
    if (status != QMPresetFile::Status::ok) {
        showAlert(kAlertTitle, presetReadFailureText(file, status, errno));
        finish(false);
        return;
    }
    const juce::Component::SafePointer<QMRenderEngineDisplayComponent> self(this);
    askPopulationWindowsInTurn(std::make_shared<PanelList>(), [self, file, leaving, finish](bool letGo) {
        if (self == nullptr)
            return;
        if (!letGo) {
            finish(false);
            return;
        }
        // The windows close with the load: their cycles are stopped and their ends awaited
        // from the message loop, so the host's interface keeps running meanwhile.
        self->whenNoPopulationBreeds([self, file, leaving, finish] {
            if (self == nullptr)
                return;
            if (leaving)
                leaving();
            finish(self != nullptr && self->loadPresetFile(file));
        });
    });
}

bool QMRenderEngineDisplayComponent::anyPopulationBreeds(const QMPopulationControlComponent* only) const
{
    for (const qm_pop_display& record : populationWindows)
        if ((only == nullptr || record.control.get() == only) && !record.control->breedingEnded())
            return true;
    return false;
}

void QMRenderEngineDisplayComponent::whenNoPopulationBreeds(std::function<void()> then)
{
    whenBreedingEnds(nullptr, std::move(then));
}

void QMRenderEngineDisplayComponent::whenBreedingEnds(const QMPopulationControlComponent* only,
                                                      std::function<void()> then)
{
    for (qm_pop_display& record : populationWindows)
        if ((only == nullptr || record.control.get() == only) && !record.control->breedingEnded())
            record.control->stopBreeding();
    awaitNoBreeding(only, juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(kBreedingWaitLimitMs),
                    std::move(then));
}

void QMRenderEngineDisplayComponent::awaitNoBreeding(const QMPopulationControlComponent* only, juce::uint32 deadline,
                                                     std::function<void()> then)
{
    // Past the deadline the flow goes on: closing the window joins the cycle's thread,
    // which has been asked to stop and finishes one child at most. A window closed
    // meanwhile breeds no more.
    if (anyPopulationBreeds(only) && static_cast<int32_t>(juce::Time::getMillisecondCounter() - deadline) < 0) {
        const juce::Component::SafePointer<QMRenderEngineDisplayComponent> self(this);
        juce::Timer::callAfterDelay(kBreedingWaitStepMs, [self, only, deadline, then] {
            if (self != nullptr)
                self->awaitNoBreeding(only, deadline, then);
        });
        return;
    }
    then();
}

// ---------------------------------------------------------------------------------------
// juce::Component and listeners

void QMRenderEngineDisplayComponent::paint(juce::Graphics& g)
{
    const juce::Colour background = findColour(windowBackgroundUpperColourId, true);
    g.fillAll(background);
    if (!pendingLayout)
        return;
    const int h = getHeight();
    const int x = h / 2 - h / 4;
    g.setColour(background.contrasting(1.0f));
    g.setFont(kLoadingFontHeight);
    g.drawText(kLoadingMessage, x, 0, std::max(0, getWidth() - x), 50, juce::Justification::centredLeft, false);
}

void QMRenderEngineDisplayComponent::resized()
{
    if (juce::Component* parent = getParentComponent())
        parent->postCommandMessage(kLayOutMessage);
}

void QMRenderEngineDisplayComponent::handleCommandMessage(int commandId)
{
    switch (commandId) {
    case kLayOutMessage:
        resized();
        break;
    case kRepaintMessage:
        repaint();
        break;
    case kWindowClosedMessage:
        closeWindowsAsked();
        break;
    case kHelpButtonsMessage:
        for (StripEntry& entry : strips)
            entry.strip->postCommandMessage(kHelpButtonsMessage);
        for (qm_pop_display& record : populationWindows)
            record.control->postCommandMessage(kHelpButtonsMessage);
        break;
    case kPartsChangedMessage:
        rebuildStrips();
        break;
    case kWindowStateMessage:
        updatePopulationStrips();
        break;
    default:
        break;
    }
}

bool QMRenderEngineDisplayComponent::isInterestedInDragSource(const SourceDetails& details)
{
    return details.description.toString() == kBankPatchDragDescription;
}

void QMRenderEngineDisplayComponent::itemDropped(const SourceDetails&)
{
    if (pendingLayout)
        return;
    addRendererPanelWithSelectedBankPatch();
    resized();
}

void QMRenderEngineDisplayComponent::handleNoteOn(juce::MidiKeyboardState*, int, int note, float velocity)
{
    // The engine counts keys from 1 (MIDI key + 1), as its MIDI parser does.
    renderEngine->noteOnAllParts(note + 1, static_cast<double>(velocity));
}

void QMRenderEngineDisplayComponent::handleNoteOff(juce::MidiKeyboardState*, int, int note, float)
{
    renderEngine->noteOffAllParts(note + 1);
}

void QMRenderEngineDisplayComponent::sliderValueChanged(juce::Slider*)
{
    postCommandMessage(kRepaintMessage);
}

void QMRenderEngineDisplayComponent::comboBoxChanged(juce::ComboBox*)
{
    postCommandMessage(kRepaintMessage);
}

void QMRenderEngineDisplayComponent::buttonClicked(juce::Button*) {}

void QMRenderEngineDisplayComponent::showAlert(const juce::String& title, const juce::String& message)
{
    QMDialogs::showMessage(QMDialogs::Icon::warning, title, message, this);
}

} // namespace quillmere
