/*
 * Runs a render engine with one polyphonic sine part and feeds it through three static sinks,
 * handed out as pairs of function and context. setAudioFormat settles the channel counts and spare
 * buffers the sinks use, then startEngineOnce adds the part and loads its voice. Host parameter
 * changes go to the engine's parameter manager or, while learning is on, into an inbox that a
 * timer empties to bind armed controls. A small view polls the same parameters for display.
 */
#include "plugin/VelmoraEngineContent.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "foundation/QMLocker.h"
#include "foundation/QMNetNode.h"
#include "synth/engine/QMParameterManager.h"
#include "synth/engine/QMRenderEngine.h"
#include "synth/engine/QMStatusCodes.h"
#include "synth/operators/QMOperatorTypes.h"
#include "synth/patch/QMPolyPatch.h"

namespace quillmere {

namespace {

// The part's voice: MIDI key -> sine oscillator -> output at half weight.
std::vector<uint8_t> sineVoiceBytes(QMRenderEngine& engine)
{
    QMPolyPatch voice(&engine.getAttributes());
    const int64_t key = voice.addOperator(0, kClassIdMidiKeyIn, QMSmartPtr<QMDataBlock>());
    const int64_t oscillator = voice.addOperator(0, kClassIdOscillator, QMSmartPtr<QMDataBlock>());
    const int64_t output = voice.addOperator(0, kClassIdOutput, QMSmartPtr<QMDataBlock>());
    voice.connect(0, key, 0, oscillator, 0);
    voice.connect(0, oscillator, 0, output, 0);
    // Node 2 is the output, the third operator added above; an operator added before it would
    // shift this index.
    voice.getNode(0, 2)->setInputWeight(0, 0.5);
    QMSmartPtr<QMRiffPacker> tree = voice.writeLayer(0);
    std::vector<uint8_t> bytes(static_cast<size_t>(tree->getPackedSize()));
    tree->writeToBuffer(bytes.data(), true);
    return bytes;
}

// Lets startEngineOnce wait for the patch load. It lives on that call's stack and the engine holds
// its address, so it must stay alive until record has run.
struct LoadWait {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    int answer = -1;

    static void record(void* context, int64_t, int64_t, int answer)
    {
        auto* self = static_cast<LoadWait*>(context);
        std::lock_guard<std::mutex> hold(self->mutex);
        self->answer = answer;
        self->finished = true;
        // Notified with the mutex still held, so the waiting thread cannot wake, return and
        // destroy this object while notify_all is still using the condition variable.
        self->done.notify_all();
    }
};

// What the editor shows until the main component exists: the product's name, whether the
// engine runs, and the 32 host parameters as bars.
class EngineView : public juce::Component, private juce::Timer {
public:
    EngineView(VelmoraEngineContent& content, const juce::String& productName)
        : content(content), productName(productName)
    {
        setOpaque(true);
        // Nothing tells the view when a value changes, so it repaints ten times a second and reads
        // everything anew.
        startTimerHz(10);
    }

    void paint(juce::Graphics& g) override
    {
        g.fillAll(juce::Colour(0xff20252b));
        g.setColour(juce::Colour(0xffe8eef2));
        g.setFont(juce::Font(28.0f, juce::Font::bold));
        g.drawText(productName, 24, 16, getWidth() - 48, 36, juce::Justification::centredLeft);
        g.setFont(juce::Font(15.0f));
        const bool running = content.isStarted();
        g.drawText(running ? juce::String("Engine running, 1 part") : juce::String("Engine waiting for the host"),
                   24, 56, getWidth() - 48, 22, juce::Justification::centredLeft);

        const int top = 100;
        const int rowHeight = 16;
        // Two columns of 16 rows. At a width of 1024 a column is (1024 - 72) / 2 = 476 wide, so
        // parameter 18 lands in column 1, row 2, at x = 24 + 500 = 524 and y = 100 + 60 = 160.
        const int columnWidth = (getWidth() - 72) / 2;
        for (int i = 0; i < VelmoraPluginContent::kHostParameterCount; ++i) {
            const int column = i / 16;
            const int row = i % 16;
            const int x = 24 + column * (columnWidth + 24);
            const int y = top + row * (rowHeight + 14);
            g.setColour(juce::Colour(0xffb8c4cc));
            g.setFont(juce::Font(13.0f));
            g.drawText(content.getHostParameterName(i), x, y, 110, rowHeight, juce::Justification::centredLeft);
            const juce::Rectangle<float> bar(static_cast<float>(x + 120), static_cast<float>(y + 2),
                                             static_cast<float>(columnWidth - 190), static_cast<float>(rowHeight - 4));
            g.setColour(juce::Colour(0xff3a424b));
            g.fillRect(bar);
            // Only the bar is clamped, to keep it inside its frame; the text beside it shows the
            // value as read.
            const float value = juce::jlimit(0.0f, 1.0f, content.getHostParameter(i));
            g.setColour(juce::Colour(0xff4fb0e0));
            g.fillRect(bar.withWidth(bar.getWidth() * value));
            g.setColour(juce::Colour(0xffb8c4cc));
            g.drawText(content.getHostParameterText(i), static_cast<int>(bar.getRight()) + 8, y, 60, rowHeight,
                       juce::Justification::centredLeft);
        }
    }

private:
    void timerCallback() override { repaint(); }

    VelmoraEngineContent& content;
    juce::String productName;
};

} // namespace

VelmoraEngineContent::VelmoraEngineContent(const juce::String& productName)
    : engine(std::make_unique<QMRenderEngine>())
{
    view = std::make_unique<EngineView>(*this, productName);
    view->setSize(1024, 650);
    startTimer(kLearnPollMs);
}

VelmoraEngineContent::~VelmoraEngineContent()
{
    // The timer goes first so that no learning pass runs during teardown, and the view goes before
    // the engine, whose parameters it reads when painting.
    stopTimer();
    view.reset();
    engine.reset();
}

void VelmoraEngineContent::setAudioFormat(const QMAudioFormat& format)
{
    QMAudioFormat accepted = format;
    accepted.inputChannels = std::clamp(format.inputChannels, 0, QMRenderEngine::kMaxInputChannels);
    accepted.blockSize = std::clamp(format.blockSize, 1, QMRenderEngine::kMaxBlockSize);
    // A refused format changes nothing here: the sinks keep the channel counts and spare buffers
    // of the last accepted one.
    if (engine->setAudioFormat(accepted) != kStatusDone)
        return;
    inputChannels = accepted.inputChannels;
    outputChannels = accepted.outputChannels;
    spareFrames = accepted.blockSize;
    for (std::vector<float>& channel : spareOutput)
        channel.assign(static_cast<size_t>(spareFrames), 0.0f);
}

void VelmoraEngineContent::startEngineOnce()
{
    // A start that fails at addPart leaves the flag unset, so the next call tries again.
    if (started.load(std::memory_order_acquire))
        return;
    engine->setActive(true);
    uint64_t id = 0;
    if (engine->addPart(0, 0, false, &id) != kStatusDone)
        return;
    const std::vector<uint8_t> bytes = sineVoiceBytes(*engine);
    LoadWait wait;
    if (engine->loadPartPatch(bytes.data(), static_cast<int32_t>(bytes.size()), static_cast<int64_t>(id), 0, 0.0,
                              &LoadWait::record, &wait)
        == kStatusQueued) {
        std::unique_lock<std::mutex> hold(wait.mutex);
        wait.done.wait_for(hold, std::chrono::milliseconds(kPatchLoadWaitMs), [&] { return wait.finished; });
    }
    {
        // The completion may still be running when the wait gave up: it must not outlive it.
        std::unique_lock<std::mutex> hold(wait.mutex);
        if (!wait.finished)
            wait.done.wait(hold, [&] { return wait.finished; });
    }
    const int64_t part = static_cast<int64_t>(id);
    uint16_t volume = 0;
    if (engine->getPartVolumeControl(part, &volume) == kStatusDone)
        engine->setControlValue(volume, 1.0);
    QMLocker* lock = engine->getRenderLock();
    // The renderer pointer is used only under the render lock; just the pitch control's id is kept
    // past the unlock. The lock is released by hand, so a return added in between would leave it
    // held.
    lock->lock();
    QMRendererManager* manager = engine->getRendererManager();
    const QMPatchRenderer* renderer = manager->getPartAt(manager->indexOfPart(part));
    const uint16_t pitch = renderer != nullptr ? renderer->pitchControlId() : 0;
    // Notes start voices of their own; the continuous voice of a new part is not wanted here.
    manager->setPlayMode(part, QMPatchRenderer::kPlayModePolyphonic);
    lock->unlock();
    if (pitch != 0)
        engine->setControlValue(pitch, 0.5); // unbent
    engine->autoMapPartMidi(part);
    // The id is stored before the flag, so a thread that sees started as true with acquire order
    // also finds the part's id.
    partId.store(part, std::memory_order_release);
    started.store(true, std::memory_order_release);
}

VelmoraMidiDataCallback VelmoraEngineContent::getMidiDataCallback(void** context)
{
    *context = this;
    // The context is this object itself, as for the two audio sinks below, so it must outlive
    // every block that still runs with the pair.
    return &VelmoraEngineContent::midiSink;
}

VelmoraAudioCallback VelmoraEngineContent::getAudioInCallback(void** context)
{
    *context = this;
    return &VelmoraEngineContent::audioInSink;
}

VelmoraAudioCallback VelmoraEngineContent::getAudioOutCallback(void** context)
{
    *context = this;
    return &VelmoraEngineContent::audioOutSink;
}

void VelmoraEngineContent::midiSink(void* context, const unsigned char* bytes, int, int byteCount)
{
    auto* self = static_cast<VelmoraEngineContent*>(context);
    // The processor also calls with an empty area for stretches without events; those calls end
    // here.
    if (byteCount > 0)
        self->engine->processMidiData(bytes, byteCount);
}

void VelmoraEngineContent::audioInSink(void* context, float** channels, int channelCount, int frames)
{
    auto* self = static_cast<VelmoraEngineContent*>(context);
    // The host may hand over more channels than the engine accepted: with 4 given and 2 accepted,
    // the first 2 are written and the others ignored.
    const int n = std::min(channelCount, self->inputChannels);
    if (n > 0 && frames > 0)
        self->engine->writeInput(channels, n, frames, nullptr);
}

void VelmoraEngineContent::audioOutSink(void* context, float** channels, int channelCount, int frames)
{
    auto* self = static_cast<VelmoraEngineContent*>(context);
    if (channelCount <= 0 || frames <= 0)
        return;
    int32_t done = 0;
    if (channelCount >= self->outputChannels) {
        self->engine->render(channels, 0, frames, &done);
        return;
    }
    // Fewer channels than the engine renders: the engine writes into spare channels and the
    // host's own ones are copied out, so nothing is written past what the host gave.
    if (self->spareFrames <= 0)
        return;
    // Longer blocks are rendered in pieces that fit the spare buffers: 600 frames with 256 spare
    // ones go as 256, 256 and 88, copied to offsets 0, 256 and 512.
    for (int start = 0; start < frames; start += self->spareFrames) {
        const int n = std::min(self->spareFrames, frames - start);
        float* spare[2] = {self->spareOutput[0].data(), self->spareOutput[1].data()};
        self->engine->render(spare, 0, n, &done);
        for (int c = 0; c < channelCount; ++c)
            std::copy(spare[c], spare[c] + n, channels[c] + start);
    }
}

juce::String VelmoraEngineContent::getHostParameterName(int index) const
{
    return "VL_PARAM " + juce::String(index);
}

juce::String VelmoraEngineContent::getHostParameterText(int index) const
{
    // The value, as the host shows it beside the name.
    return juce::String(getHostParameter(index), 3);
}

float VelmoraEngineContent::getHostParameter(int index) const
{
    double value = 0.0;
    // The index is not checked here; whatever the parameter manager does not answer with
    // kStatusDone reads as 0.
    if (engine == nullptr || engine->getParameterManager()->getParameterValue(index, &value) != kStatusDone)
        return 0.0f;
    return static_cast<float>(value);
}

void VelmoraEngineContent::setHostParameter(float value, int index)
{
    if (engine == nullptr)
        return;
    if (learning.load(std::memory_order_acquire)) {
        // The value is not applied while learning; the move is learned from on the message thread.
        inbox.put(index, juce::Time::getMillisecondCounterHiRes());
        return;
    }
    if (index >= 0 && index < kHostParameterCount)
        engine->getParameterManager()->setParameterValue(index, static_cast<double>(value));
}

void VelmoraEngineContent::userTriedToCloseWindow()
{
    // Nothing of this content lives in windows or files yet; the flag keeps the call one-shot
    // as the main component's save is.
    saved.store(true, std::memory_order_release);
}

juce::Component* VelmoraEngineContent::getComponent()
{
    return view.get();
}

void VelmoraEngineContent::setHostParameterLearning(bool on)
{
    // Moves that arrived before the switch are handled first, against the window they belong to;
    // clearing it afterwards lets each learning session start without them.
    learnFromArrivedMoves();
    learning.store(on, std::memory_order_release);
    window.clear();
}

void VelmoraEngineContent::armControlForHostParameter(uint16_t controlId, int order)
{
    // Controls armed with the same order are bound together by one move. Orders must be zero or
    // above, because bindToHostParameter uses negative values for nothing found.
    armed.push_back({controlId, order, true, -1});
}

int VelmoraEngineContent::getArmedControlCount() const
{
    return static_cast<int>(std::count_if(armed.begin(), armed.end(), [](const ArmedControl& a) { return a.waiting; }));
}

void VelmoraEngineContent::timerCallback()
{
    learnFromArrivedMoves();
}

void VelmoraEngineContent::learnFromArrivedMoves()
{
    int index = 0;
    double arrivalMs = 0.0;
    // Each move the window accepts binds one order group, so several moves waiting in the inbox
    // can serve several groups in a single pass.
    while (inbox.take(index, arrivalMs))
        if (window.accept(index, arrivalMs))
            bindToHostParameter(index);
}

void VelmoraEngineContent::bindToHostParameter(int index)
{
    if (index < 0 || index >= kHostParameterCount)
        return;
    // Finds the lowest order still waiting. With orders 3, 1 and 1 armed, the first accepted move
    // binds both controls of order 1 to its parameter, and the next one binds the control of order
    // 3.
    int lowest = -1;
    for (const ArmedControl& a : armed)
        if (a.waiting && (lowest < 0 || a.order < lowest))
            lowest = a.order;
    if (lowest < 0)
        return;
    for (ArmedControl& a : armed) {
        if (!a.waiting || a.order != lowest)
            continue;
        // A first binding makes the control the slot's only one; a control bound before joins
        // the slot's list.
        QMParameterManager* parameters = engine->getParameterManager();
        const bool bound = a.hostParameter < 0 ? parameters->setControlOfParameter(index, a.controlId)
                                               : parameters->addControlToParameter(index, a.controlId);
        // A control that could not be bound keeps waiting, so its order remains the lowest and the
        // next accepted move tries it again. Bound entries stay in the list and are passed over by
        // their flag.
        if (bound) {
            a.hostParameter = index;
            a.waiting = false;
        }
    }
}

} // namespace quillmere
