#include "synth/engine/QMMidiManager.h"

#include <new>

#include "foundation/QMEvent.h"
#include "foundation/QMEventManager.h"
#include "foundation/QMLog.h"
#include "foundation/QMThreadCategory.h"
#include "synth/engine/QMControlManager.h"
#include "synth/engine/QMSectionEvent.h"
#include "synth/engine/QMStatusCodes.h"

namespace quillmere {

namespace {

constexpr const char* kTokenizeName = "quillmere::QMMidiManager::tokenizeMidiData";
constexpr const char* kProcessName = "quillmere::QMMidiManager::processMidiDataBuffer";
constexpr const char* kHandleName = "quillmere::QMMidiManager::handleEvent";

constexpr uint8_t kFirstStatus = 0x80;
constexpr uint8_t kFirstSystemStatus = 0xF0;
constexpr int32_t kKindMask = 0xF0;
constexpr int32_t kChannelMask = 0x0F;
constexpr int32_t kProgramChange = 0xC0;
constexpr int32_t kChannelPressure = 0xD0;

// Velocities and controller values are scaled in single precision, then widened.
double scaledDataByte(int32_t value)
{
    return static_cast<double>(static_cast<float>(value) / 127.0f);
}

// The earlier token that token may replace, or -1 when it must be queued behind them.
// Control changes replace the latest one of their controller. Notes only replace the
// latest note of their key when both start a note or both end one: merging a note-off into
// the note-on before it (or a note-on into the release before it) would lose a note or
// leave one hanging.
int32_t findMergeTarget(const QMMidiEvent* queued, int32_t count, const QMMidiEvent& token)
{
    for (int32_t i = count - 1; i >= 0; --i) {
        const QMMidiEvent& earlier = queued[i];
        if (earlier.channel != token.channel || earlier.reserved != token.reserved || earlier.data1 != token.data1)
            continue;
        if (token.isControlChange()) {
            if (earlier.isControlChange())
                return i;
            continue;
        }
        if (!earlier.isNote())
            continue;
        return earlier.startsNote() == token.startsNote() ? i : -1;
    }
    return -1;
}

// The status goes along: a note-off merged into a note-on of velocity 0 must stay a release.
void mergeInto(QMMidiEvent& earlier, const QMMidiEvent& token)
{
    earlier.status = token.status;
    earlier.data2 = token.data2;
    earlier.length = token.length;
}

} // namespace

QMMidiManager::QMMidiManager(QMEventManager* events, QMControlManager* controls)
    : QMEventHandler(events),
      controlManager(controls),
      eventManager(events),
      channels(new QMMidiChannel[kChannelCount]),
      mapLock(std::make_unique<QMLocker>())
{
}

QMMidiManager::~QMMidiManager()
{
    // Nobody calls in any more, so no reader can hold a retired list; the channels free
    // their published ones.
    for (const MapList* old : retired)
        delete old;
    retired.clear();
}

QMObject* QMMidiManager::clone() const
{
    auto* copy = new QMMidiManager(eventManager, controlManager);
    copy->copyIdFrom(*this);
    mapLock->lock();
    for (int32_t channel = 0; channel < kChannelCount; ++channel)
        copy->channels[channel].copyFrom(channels[channel]);
    mapLock->unlock();
    return copy;
}

void QMMidiManager::reset()
{
    for (int32_t channel = 0; channel < kChannelCount; ++channel)
        channels[channel].resetHeldKeys();
}

QMIRange QMMidiManager::heldKeyRange(int32_t channel) const
{
    return isChannel(channel) ? channels[channel].heldKeyRange() : QMIRange(-1, 0, true);
}

int32_t QMMidiManager::getHeldCount(int32_t channel, int32_t key) const
{
    return isChannel(channel) ? channels[channel].getHeldCount(key) : 0;
}

// ---------------------------------------------------------------------------------------
// Tokens

template <class Emit>
bool QMMidiManager::scanBytes(const char* bytes, int32_t count, Emit&& emit)
{
    logMessage("MIDI", kTokenizeName, "received %d raw midi bytes", static_cast<int>(count));
    if (bytes == nullptr || count <= 0)
        return false;
    const auto* data = reinterpret_cast<const uint8_t*>(bytes);
    // 64-bit positions: a message's end may lie past the largest int32 count.
    const int64_t end = count;
    bool found = false;
    int64_t at = 0;
    while (at < end) {
        const uint8_t status = data[at];
        // Data bytes where a status belongs, system and real-time bytes: one byte each.
        if (status < kFirstStatus || status >= kFirstSystemStatus) {
            ++at;
            continue;
        }
        const int32_t kind = status & kKindMask;
        const int32_t channelIndex = status & kChannelMask;
        const int64_t length = (kind == kProgramChange || kind == kChannelPressure) ? 2 : 3;
        // A message cut short by the buffer's end or by a byte of 0x80 or above is dropped;
        // that byte, if any, is read as the next message.
        int64_t have = 1;
        while (have < length && at + have < end && data[at + have] < kFirstStatus)
            ++have;
        if (have < length) {
            at += have;
            continue;
        }
        found = true;
        const int32_t first = data[at + 1];
        const int32_t second = length == 3 ? data[at + 2] : 0;
        at += length;

        QMMidiChannel& channel = channels[channelIndex];
        const int32_t key = first + 1;
        switch (kind) {
        case QMMidiEvent::kNoteOff:
            if (!QMMidiChannel::isKey(key))
                break; // MIDI key 127: no engine key to count or dispatch
            channel.noteEnded(key);
            logMessage("MIDI", kTokenizeName, "token NOTE_OFF %d, chan %d", key, channelIndex);
            emit(QMMidiEvent(QMMidiEvent::kNoteOff, channelIndex, first, second));
            break;
        case QMMidiEvent::kNoteOn:
            if (!QMMidiChannel::isKey(key))
                break;
            if (second > 0)
                channel.noteStarted(key);
            else
                channel.noteEnded(key);
            logMessage("MIDI", kTokenizeName, "token NOTE_ON %d vel %d, chan %d", key, second, channelIndex);
            emit(QMMidiEvent(QMMidiEvent::kNoteOn, channelIndex, first, second));
            break;
        case QMMidiEvent::kControlChange:
            logMessage("MIDI", kTokenizeName, "token CC %d val %d chan %d", first, second, channelIndex);
            emit(QMMidiEvent(QMMidiEvent::kControlChange, channelIndex, first, second));
            break;
        default:
            break; // aftertouch, pitch bend, program change, channel pressure: no token
        }
    }
    return found;
}

bool QMMidiManager::tokenizeMidiData(const char* bytes, int32_t count, QMList<QMMidiEvent>* out)
{
    std::vector<QMMidiEvent> tokens;
    const bool found = scanBytes(bytes, count, [&](const QMMidiEvent& token) {
        const int32_t target = findMergeTarget(tokens.data(), static_cast<int32_t>(tokens.size()), token);
        if (target >= 0) {
            mergeInto(tokens[static_cast<size_t>(target)], token);
            logMessage("MIDI", kTokenizeName, "event token filtered");
            return;
        }
        tokens.push_back(token);
        logMessage("MIDI", kTokenizeName, "event token posted");
    });
    if (out != nullptr)
        for (const QMMidiEvent& token : tokens)
            out->addBack(token);
    return found;
}

namespace {

// Room on the stack for a batch of tokens, each made only when it is queued: a call usually
// carries a few messages (a plug-in host's block hands them over at each event's time), and
// making and unmaking all kTokenBatchSize tokens for every call would cost more than they do.
class TokenBatch {
public:
    TokenBatch() = default;
    TokenBatch(const TokenBatch&) = delete;
    TokenBatch& operator=(const TokenBatch&) = delete;
    ~TokenBatch() { clear(); }

    QMMidiEvent* tokens() { return std::launder(reinterpret_cast<QMMidiEvent*>(storage)); }
    int32_t size() const { return count; }
    bool isFull() const { return count == QMMidiManager::kTokenBatchSize; }
    void add(const QMMidiEvent& token) { new (storage + count++ * sizeof(QMMidiEvent)) QMMidiEvent(token); }
    void clear()
    {
        QMMidiEvent* made = tokens();
        for (int32_t i = 0; i < count; ++i)
            made[i].~QMMidiEvent();
        count = 0;
    }

private:
    alignas(QMMidiEvent) unsigned char storage[sizeof(QMMidiEvent) * QMMidiManager::kTokenBatchSize];
    int32_t count = 0;
};

} // namespace

bool QMMidiManager::processMidiDataBuffer(const char* bytes, int32_t count)
{
    // A batch on the stack instead of a shared queue: no allocation, and feeders on two
    // threads (a MIDI port and an on-screen keyboard) never share it.
    TokenBatch batch;
    const bool found = scanBytes(bytes, count, [&](const QMMidiEvent& token) {
        const int32_t target = findMergeTarget(batch.tokens(), batch.size(), token);
        if (target >= 0) {
            mergeInto(batch.tokens()[target], token);
            logMessage("MIDI", kTokenizeName, "event token filtered");
            return;
        }
        if (batch.isFull()) {
            dispatchTokens(batch.tokens(), batch.size());
            batch.clear();
        }
        batch.add(token);
        logMessage("MIDI", kTokenizeName, "event token posted");
    });
    dispatchTokens(batch.tokens(), batch.size());
    return found;
}

// ---------------------------------------------------------------------------------------
// Dispatch

void QMMidiManager::dispatchTokens(const QMMidiEvent* tokens, int32_t count)
{
    for (int32_t i = 0; i < count; ++i)
        dispatchToken(tokens[i]);
}

void QMMidiManager::dispatchToken(const QMMidiEvent& token)
{
    if (!isChannel(token.channel))
        return;
    const QMMidiChannel& channel = channels[token.channel];
    // While counted, no list this thread can find is freed; editors wait at most for one
    // token, and this thread never waits for them.
    const uint32_t side = enterReaders();
    if (token.isControlChange()) {
        if (token.data1 == kAllNotesOffController) {
            silenceListeningParts(channel);
        } else {
            logMessage("MIDI", kProcessName, "about to loop through var handlers for CC change...");
            setMappedControls(channel.controllerList(token.data1), scaledDataByte(token.data2));
        }
    } else if (token.isNote()) {
        const int32_t key = token.data1 + 1;
        if (token.startsNote())
            postToListeners(channel.keyList(key), kEventNoteOn, key, scaledDataByte(token.data2));
        else
            postToListeners(channel.keyList(key), kEventNoteOff, key, 0.0);
    }
    leaveReaders(side);
}

uint32_t QMMidiManager::enterReaders()
{
    for (;;) {
        const uint32_t epoch = readerEpoch.load(std::memory_order_seq_cst);
        const uint32_t side = epoch & 1u;
        readers[side].fetch_add(1, std::memory_order_seq_cst);
        // An editor that turned the epoch meanwhile may already have looked at this side
        // and found it empty: count again under the new epoch.
        if (readerEpoch.load(std::memory_order_seq_cst) == epoch)
            return side;
        readers[side].fetch_sub(1, std::memory_order_release);
    }
}

void QMMidiManager::leaveReaders(uint32_t side)
{
    // Release: the walk is over before an editor that sees the count drop frees a list.
    readers[side].fetch_sub(1, std::memory_order_release);
}

void QMMidiManager::setMappedControls(const MapList* list, double value)
{
    if (list == nullptr || controlManager == nullptr)
        return;
    logMessage("MIDI", kProcessName, "   ...CC change handler list not null.");
    for (const Entry& entry : *list) {
        if (entry.enabled == 0 || entry.controlId == 0)
            continue;
        logMessage("MIDI", kProcessName, "      ...setting var index %d to val %f", static_cast<int>(entry.controlId),
                   value);
        controlManager->setControlValue(entry.controlId, value);
    }
}

void QMMidiManager::postToListeners(const MapList* list, int32_t code, int32_t key, double velocity)
{
    if (list == nullptr)
        return;
    for (const Entry& entry : *list)
        if (entry.enabled != 0 && entry.targetId != 0)
            postPartEvent(code, entry.targetId, key, velocity);
}

void QMMidiManager::silenceListeningParts(const QMMidiChannel& channel)
{
    // The parts that listen on the channel are those in its key lists; each is told once.
    int64_t silenced[kMaxSilencedParts];
    int32_t count = 0;
    for (int32_t key = 0; key < QMMidiChannel::kKeyCount; ++key) {
        const MapList* list = channel.keyList(key);
        if (list == nullptr)
            continue;
        for (const Entry& entry : *list) {
            if (entry.enabled == 0 || entry.targetId == 0)
                continue;
            bool seen = false;
            for (int32_t i = 0; i < count && !seen; ++i)
                seen = silenced[i] == entry.targetId;
            if (seen)
                continue;
            if (count < kMaxSilencedParts)
                silenced[count++] = entry.targetId;
            postPartEvent(kEventAllNotesOff, entry.targetId, 0, 0.0);
        }
    }
}

bool QMMidiManager::postPartEvent(int32_t code, int64_t partId, int32_t key, double velocity)
{
    if (eventManager == nullptr)
        return false;
    // An exhausted pool (or an inactive manager) drops this part's event only.
    QMEvent* event = eventManager->allocEvent();
    if (event == nullptr)
        return false;
    event->setCode(code);
    event->setPriority(kNoteEventPriority);
    event->setCategory(kThreadCategoryAudio);
    event->setObjectId(0, partId);
    if (code != kEventAllNotesOff)
        event->setIntArg(0, key);
    if (code == kEventNoteOn)
        event->setDoubleArg(0, velocity);
    eventManager->postEvents(kThreadCategoryAudio, 1, &event);
    return true;
}

// ---------------------------------------------------------------------------------------
// Events

int32_t QMMidiManager::handleEvent(QMEvent* event)
{
    const auto prune = [this] { pruneInvalidMappings(); };
    const auto read = [this](QMSmartPtr<QMRiffPacker> section) { return readMidiPreset(section); };
    return answerSectionEvent(event, kEventPruneMappings, kEventLoadSection, kHandleName, kBadPayloadMessage, prune,
                              read);
}

} // namespace quillmere
