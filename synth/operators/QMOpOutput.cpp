#include "synth/operators/QMOpOutput.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "dsp/QMCompressor.h"
#include "dsp/QMDspBase.h"
#include "dsp/QMSurroundMixer.h"
#include "foundation/QMRange.h"
#include "foundation/QMString.h"
#include "synth/engine/QMControlValue.h"
#include "synth/engine/QMRenderEngineAttributes.h"
#include "synth/engine/QMStatusCodes.h"
#include "synth/operators/QMOperatorTypes.h"

namespace quillmere {

static_assert(QMOpOutput::kLookAheadFrames == QMCompressor::kBlockSize, "the look-ahead is the compressor's run");

namespace {

// dst[i] = 0.0 + src[i] * g: what mixWithRamp adds to a block of zeros, written in one pass
// instead of clearing the block first. The 0.0 + stays: it turns a product of -0.0 into the
// 0.0 the sum on silence gives. A gain that does not move is the gain of every sample;
// otherwise it steps from gainStart by (gainEnd - gainStart) / n per sample.
void startWithRamp(int32_t n, double* __restrict__ dst, const double* __restrict__ src, double gainStart,
                   double gainEnd)
{
    if (n <= 0)
        return;
    if (gainStart == gainEnd) {
        for (int32_t i = 0; i < n; ++i)
            dst[i] = 0.0 + src[i] * gainStart;
        return;
    }
    const double step = (gainEnd - gainStart) / n;
    double gain = gainStart;
    for (int32_t i = 0; i < n; ++i) {
        dst[i] = 0.0 + src[i] * gain;
        gain += step;
    }
}

constexpr double kEncodingScale = 2147483647.0;

// Rise and release times fold into this range.
constexpr double kShortestTime = (double)0.05f;
constexpr double kLongestTime = 10.0;

// Default block: the shortest rise and release, one channel group, volume encoded -1 (it
// folds to just below full volume), threshold 0xB3333300 (folds to 0.456) and a roll-off of
// the compressor's own default release time, 0.1 seconds.
constexpr int32_t kDefaultVolume = -1;
constexpr int32_t kDefaultReserved = -1;
constexpr uint32_t kDefaultThreshold = 0xB3333300u;
constexpr uint32_t kDefaultRollOff = 0x03333333u;

const char* const kParameterNames[QMOpOutput::kParameterCount] = {
    "Rise time in seconds",
    "Release time in seconds",
    "Pre-compressed volume",
    "Compressor Roll-off",
    "Compressor threshold",
};

const char* const kParameterDescriptions[QMOpOutput::kParameterCount] = {
    "The time in seconds for this output to rise to full volume.",
    "The time in seconds for this output to decay to zero.",
    "Volume scaling factor before compression and mixdown.",
    "Length of time for peak ducking to smooth out.",
    "Threshold at which compression becomes active.",
};

// Names of the four inputs of a channel group, after "CH <group> ".
const char* const kGroupInputNames[QMOpOutput::kInputsPerGroup] = {
    "Panned Mix Input",
    "Left-Right Pan Pos",
    "Unused",
    "Unused",
};

QMFRange makeRange(double start, double extent)
{
    QMFRange range;
    range.start = start;
    range.extent = extent;
    return range;
}

// One object per distinct range, shared by every instance; first built by a constructor.
const QMFRange& timeRange()
{
    static const QMFRange range = makeRange((double)0.05f, (double)9.95f);
    return range;
}

const QMFRange& volumeRange()
{
    static const QMFRange range = makeRange((double)0.001f, 0.9989999999525025);
    return range;
}

const QMFRange& rollOffRange()
{
    static const QMFRange range = makeRange(0.0, 4.0);
    return range;
}

const QMFRange& thresholdRange()
{
    static const QMFRange range = makeRange((double)0.1f, 0.8900000095367432);
    return range;
}

const QMFRange& emptyRange()
{
    static const QMFRange range;
    return range;
}

const QMFRange& rangeOf(int32_t index)
{
    switch (index) {
    case 0:
    case 1:
        return timeRange();
    case 2:
        return volumeRange();
    case 3:
        return rollOffRange();
    case 4:
        return thresholdRange();
    default:
        return emptyRange();
    }
}

// Decodes a stored fraction and folds it into [start, start + span]: value receives the
// result, and the answer is the encoding to store back. A stored number that needed no
// folding is kept as it is: encoding its decoded value again truncates, and for about one
// number in five lands one or more steps lower, so every load and save would wear the
// volume and threshold down and no stored block would read back byte for byte.
int64_t foldedFraction(int64_t stored, const QMFRange& range, double& value)
{
    const double decoded = QMOpOutput::decodeFraction(stored, range);
    value = wrapDouble(decoded, range.start, range.start + range.extent);
    return value == decoded ? stored : QMOpOutput::encodeFraction(value, range);
}

// Level change per 256-frame block for a ramp of the given length. A sample rate that is
// not a positive number would divide by zero (or give NaN): the ramp then completes in one
// block instead.
double stepPerBlock(double seconds, double sampleRate)
{
    const double samples = seconds * sampleRate;
    if (!(samples > 0.0) || !std::isfinite(samples))
        return 1.0;
    return QMOpOutput::kBlockFrames / samples;
}

int32_t readInt32(const uint8_t* p)
{
    int32_t value;
    std::memcpy(&value, p, sizeof value);
    return value;
}

double readDouble(const uint8_t* p)
{
    double value;
    std::memcpy(&value, p, sizeof value);
    return value;
}

} // namespace

// ---------------------------------------------------------------------------------------
// Construction

QMOutputParameterBlock QMOpOutput::defaultBlock()
{
    QMOutputParameterBlock defaults;
    std::memset(&defaults, 0, sizeof defaults);
    defaults.riseTime = kShortestTime;
    defaults.releaseTime = kShortestTime;
    defaults.channels = 1;
    defaults.volume = kDefaultVolume;
    defaults.reserved = kDefaultReserved;
    defaults.rollOff = kDefaultRollOff;
    defaults.threshold = kDefaultThreshold;
    defaults.flag = 1;
    return defaults;
}

QMOpOutput::QMOpOutput(QMRenderEngineAttributes* engineAttributes)
    : QMOperator(engineAttributes)
{
    initialiseRunState();
    const QMOutputParameterBlock defaults = defaultBlock();
    applyParameters(&defaults);
    matchInputsToChannels();
}

QMOpOutput::QMOpOutput(QMRenderEngineAttributes* engineAttributes, const QMSmartPtr<QMRiffPacker>& chunk)
    : QMOperator(engineAttributes, chunk)
{
    initialiseRunState();
    const int64_t version = storedVersionNumber(chunk);
    if (version >= kCurrentBlockVersion) {
        // A shorter block (the genotype translator writes 37 bytes) replaces only the
        // leading bytes of the defaults.
        block = defaultBlock();
        applyParametersFromChunk(chunk);
    } else if (version >= kOldBlockVersion) {
        // The old block's missing bytes keep what a default operator would have.
        uint8_t old[kOldBlockSize] = {};
        const QMOutputParameterBlock defaults = defaultBlock();
        std::memcpy(old, &defaults.channels, sizeof defaults.channels);
        std::memcpy(old + 16, &defaults.riseTime, sizeof defaults.riseTime);
        const QMSmartPtr<QMRiffPacker> attr = chunk ? chunk->findChild(kAttrChunkId) : QMSmartPtr<QMRiffPacker>();
        if (attr && attr->getData() != nullptr && attr->getDataSize() > 0)
            std::memcpy(old, attr->getData(), static_cast<size_t>(std::min(attr->getDataSize(), kOldBlockSize)));
        convertOldBlock(old);
    } else {
        const QMOutputParameterBlock defaults = defaultBlock();
        applyParameters(&defaults);
    }
    matchInputsToChannels();
}

QMOpOutput::QMOpOutput(const QMOpOutput& other)
    : QMOperator(other),
      block(other.block),
      riseStep(other.riseStep),
      releaseStep(other.releaseStep),
      level(other.level),
      releaseCount(other.releaseCount),
      rollOff(other.rollOff),
      threshold(other.threshold),
      volume(other.volume)
{
    compressors.reserve(kMaxChannels);
    // The copied input vectors hold only their count; give them room again.
    const int32_t inputs = getPortCount(kInputPort);
    reserveInputRoom();
    setPortCounts(inputs, 0);
}

QMOpOutput::~QMOpOutput()
{
    setActive(false);
}

void QMOpOutput::initialiseRunState()
{
    // The shared mixer exists before main already; making sure here (idempotent, and never
    // on the audio thread) keeps process from ever finding it missing.
    QMSurroundMixer::initialise();
    level = 0.0;
    releaseCount = 0;
    compressors.reserve(kMaxChannels);
    reserveInputRoom();
    std::memset(&block, 0, sizeof block);
}

void QMOpOutput::reserveInputRoom()
{
    // Growing to 16 inputs leaves the weight and value vectors with room for any input
    // count the operator can take, so a block applied on the audio thread that changes the
    // group count resizes them without allocating. Stored weights and values (the chunk
    // constructor has read them already) are kept; the input count is set right after.
    if (getPortCount(kInputPort) < kMaxInputPorts)
        setPortCounts(kMaxInputPorts, 0);
}

void QMOpOutput::matchInputsToChannels()
{
    const int32_t wanted = kInputsPerGroup * block.channels + 1;
    if (getPortCount(kInputPort) != wanted)
        setPortCounts(wanted, 0);
}

int32_t QMOpOutput::getTypeId() const
{
    return kClassIdOutput;
}

const char* QMOpOutput::getDescription() const
{
    return "A signal output for a patch.  Signal directed to this operator is what will be mixed and heard/seen.";
}

// ---------------------------------------------------------------------------------------
// Parameters

int64_t QMOpOutput::encodeFraction(double x, const QMFRange& range)
{
    return toInt64Saturated((x - range.start) * kEncodingScale / range.extent);
}

double QMOpOutput::decodeFraction(int64_t n, const QMFRange& range)
{
    return static_cast<double>(n) / kEncodingScale * range.extent + range.start;
}

void QMOpOutput::applyParameters(const void* source)
{
    if (source == nullptr)
        std::memset(&block, 0, sizeof block);
    else
        copyIntoParameterBlock(source);

    block.channels = wrapInteger(block.channels, 0, kMaxPanGroups);
    block.riseTime = wrapDouble(block.riseTime, kShortestTime, kLongestTime);
    block.releaseTime = wrapDouble(block.releaseTime, kShortestTime, kLongestTime);
    matchInputsToChannels();

    // Values within their ranges encode within 0 ... 2147483647, which both the signed and
    // the unsigned fields hold.
    block.volume = static_cast<int32_t>(foldedFraction(block.volume, volumeRange(), volume));
    block.rollOff = static_cast<uint32_t>(foldedFraction(block.rollOff, rollOffRange(), rollOff));
    block.threshold = static_cast<uint32_t>(foldedFraction(block.threshold, thresholdRange(), threshold));

    if (evolutionFlag != 0)
        block.flag = 1;
    if (isActive())
        for (QMCompressor* compressor : compressors)
            setUpCompressor(*compressor);
}

void QMOpOutput::applyConvertedBlock(int32_t channels, double time)
{
    QMOutputParameterBlock converted;
    std::memset(&converted, 0, sizeof converted);
    converted.riseTime = time;
    converted.releaseTime = time;
    converted.channels = channels;
    converted.volume = kFullScale;
    converted.reserved = kFullScale;
    converted.rollOff = kOldRollOff;
    converted.threshold = kOldThreshold;
    converted.flag = 1;
    applyParameters(&converted);
}

void QMOpOutput::convertOldBlock(const void* oldBlock)
{
    if (oldBlock == nullptr)
        return;
    const uint8_t* bytes = static_cast<const uint8_t*>(oldBlock);
    applyConvertedBlock(readInt32(bytes), readDouble(bytes + 16));
}

void QMOpOutput::convertOlderBlock(const void* oldBlock)
{
    if (oldBlock == nullptr)
        return;
    const uint8_t* bytes = static_cast<const uint8_t*>(oldBlock);
    applyConvertedBlock(readInt32(bytes + 16), readDouble(bytes + 8));
}

const char* QMOpOutput::getParameterName(int32_t index) const
{
    return index >= 0 && index < kParameterCount ? kParameterNames[index] : nullptr;
}

const char* QMOpOutput::getParameterDescription(int32_t index) const
{
    return index >= 0 && index < kParameterCount ? kParameterDescriptions[index] : nullptr;
}

QMParameterType QMOpOutput::getParameterType(int32_t index) const
{
    return index >= 0 && index < kParameterCount ? kParameterReal : kParameterNone;
}

QMIRange QMOpOutput::getIntegerRange(int32_t) const
{
    return QMIRange(-1, 0, true);
}

QMFRange QMOpOutput::getRealRange(int32_t index) const
{
    return rangeOf(index);
}

double QMOpOutput::getRealParameter(int32_t index) const
{
    switch (index) {
    case 0:
        return block.riseTime;
    case 1:
        return block.releaseTime;
    case 2:
        return decodeFraction(block.volume, volumeRange());
    case 3:
        return decodeFraction(block.rollOff, rollOffRange());
    case 4:
        return decodeFraction(block.threshold, thresholdRange());
    default:
        return 0.0;
    }
}

int32_t QMOpOutput::setIntegerParameter(int32_t, int32_t)
{
    return kStatusRefused;
}

int32_t QMOpOutput::setBoolParameter(int32_t, bool)
{
    return kStatusRefused;
}

int32_t QMOpOutput::setRealParameter(int32_t index, double value)
{
    // The empty range of an index without a parameter holds nothing, and NaN is inside
    // no range, so both are refused here.
    if (!isInsideRange(rangeOf(index), value))
        return kStatusPatchParameterOutOfRange;
    switch (index) {
    case 0:
        block.riseTime = value;
        break;
    case 1:
        block.releaseTime = value;
        break;
    case 2:
        block.volume = static_cast<int32_t>(encodeFraction(value, volumeRange()));
        break;
    case 3:
        block.rollOff = static_cast<uint32_t>(encodeFraction(value, rollOffRange()));
        break;
    case 4:
        block.threshold = static_cast<uint32_t>(encodeFraction(value, thresholdRange()));
        break;
    default:
        return kStatusPatchParameterOutOfRange;
    }
    applyParameters(&block);
    return kStatusDone;
}

// ---------------------------------------------------------------------------------------
// Ports

QMSmartPtr<QMString> QMOpOutput::getPortName(int32_t kind, int32_t index) const
{
    if (kind != kInputPort)
        return QMSmartPtr<QMString>();
    if (index == 0)
        return QMSmartPtr<QMString>(new QMString("Mono Mix Input"));
    if (index < 1 || index > kInputsPerGroup * block.channels)
        return QMSmartPtr<QMString>();
    const int32_t group = (index - 1) / kInputsPerGroup;
    char name[64];
    std::snprintf(name, sizeof name, "CH %d %s", group, kGroupInputNames[(index - 1) % kInputsPerGroup]);
    return QMSmartPtr<QMString>(new QMString(name));
}

bool QMOpOutput::setPortCount(int32_t kind, int32_t count)
{
    if (kind != kInputPort || count == getPortCount(kInputPort) || count >= kMaxInputPorts)
        return false;
    // The next count of whole groups: 1 + 4k, with k from 0.
    const int32_t groups = count <= 1 ? 0 : (count - 1 + kInputsPerGroup - 1) / kInputsPerGroup;
    const int32_t raised = 1 + kInputsPerGroup * groups;
    if (raised >= kMaxInputPorts)
        return false;
    setPortCounts(raised, 0);
    block.channels = groups;
    return true;
}

bool QMOpOutput::canChangePortCount(int32_t kind) const
{
    return kind == kInputPort && block.channels < 4;
}

// ---------------------------------------------------------------------------------------
// Activation and the voice's events

double QMOpOutput::renderSampleRate() const
{
    return attributes != nullptr ? attributes->getRenderSampleRate() : 0.0;
}

void QMOpOutput::setUpCompressor(QMCompressor& compressor) const
{
    compressor.activate(true, renderSampleRate());
    compressor.setOutputGain(1.0);
    compressor.setRelease(rollOff);
    compressor.setThreshold(threshold);
}

void QMOpOutput::freeChannels()
{
    for (double*& buffer : mixBuffers) {
        delete[] buffer;
        buffer = nullptr;
    }
    for (QMCompressor* compressor : compressors)
        delete compressor;
    compressors.clear();
}

void QMOpOutput::setActive(bool state)
{
    QMOperator::setActive(state);
    level = 0.0;
    releaseCount = 0;
    for (int32_t k = 0; k < kControlRecords; ++k) {
        panControls[k].control = nullptr;
        mixControls[k].control = nullptr;
    }
    const double sampleRate = renderSampleRate();
    riseStep = stepPerBlock(block.riseTime, sampleRate);
    releaseStep = stepPerBlock(block.releaseTime, sampleRate);

    freeChannels();
    if (!state)
        return;

    // One buffer and one compressor per output channel, no more than there are buffers.
    const int32_t outputChannels = attributes != nullptr ? attributes->getOutputChannelCount() : 0;
    const int32_t channels = std::clamp(outputChannels, 0, kMaxChannels);
    for (int32_t c = 0; c < channels; ++c) {
        mixBuffers[c] = new double[kBlockFrames]();
        QMCompressor* compressor = new QMCompressor;
        setUpCompressor(*compressor);
        compressors.add(compressor);
    }
    for (int32_t k = 0; k < kMaxPanGroups; ++k) {
        const int32_t firstInput = 1 + kInputsPerGroup * k;
        panControls[k].control = controlValueForInput(firstInput + 1);
        mixControls[k].control = controlValueForInput(firstInput);
    }
}

void QMOpOutput::reset()
{
    for (int32_t k = 0; k < kControlRecords; ++k) {
        panControls[k].current = panControls[k].previous = 0.0;
        mixControls[k].current = mixControls[k].previous = 0.0;
    }
    releaseCount = 0;
    released = false;
    // A reused voice starts with silent look-ahead blocks and unity gain.
    for (QMCompressor* compressor : compressors)
        compressor->clear();
}

void QMOpOutput::noteEvent(int32_t, double velocity)
{
    restart(velocity);
}

void QMOpOutput::restart(double)
{
    level = 1.0;
    // A voice goes back to its free list still counting the releases of its last note;
    // without this its next note would fall silent at once and never be held.
    releaseCount = 0;
    released = false;
}

void QMOpOutput::release()
{
    QMOperator::release();
    if (releaseCount < INT32_MAX)
        ++releaseCount;
}

bool QMOpOutput::isFinished() const
{
    return releaseCount >= 1 && level <= 0.0;
}

const QMCompressor* QMOpOutput::getCompressor(int32_t channel) const
{
    return channel >= 0 && channel < compressors.count() ? compressors[channel] : nullptr;
}

// ---------------------------------------------------------------------------------------
// Processing

void QMOpOutput::process(int32_t inputCount, double** inputs, int32_t outputCount, double** outputs,
                         int32_t frames, QMOpExecDesc* execDesc)
{
    double next = level;
    if (releaseCount < 1 && level < 1.0)
        next = std::min(1.0, level + riseStep);
    else if (releaseCount >= 1 && level > 0.0)
        next = level - releaseStep;

    // The last release step overshoots below zero and the level stays there until the
    // voice is retired; a negative gain would keep the voice sounding, phase-inverted, for
    // as long as other layers hold it, so the gains never go below zero.
    const double gainFrom = std::max(0.0, level);
    const double gainTo = std::max(0.0, next);

    // The mix buffers hold one block; channels without a buffer (none while inactive)
    // receive nothing.
    const int32_t n = std::clamp(frames, 0, kBlockFrames);
    const int32_t channels = outputs != nullptr ? std::clamp(outputCount, 0, compressors.count()) : 0;
    const bool haveInputs = inputs != nullptr && inputCount >= 1;

    // The block in which a release reaches silence is the voice's last: the voice is retired
    // before the next one, and what the compressors still hold back then is never played.
    // Its ramp therefore reaches 0 the look-ahead's length early and the rest of the block
    // is silent: the look-ahead holds silence when the voice goes, and the voice's sound
    // ends at 0 instead of being cut off on its way there.
    const bool lastBlock = releaseCount >= 1 && gainFrom > 0.0 && next <= 0.0;
    const int32_t heard = lastBlock && n > kLookAheadFrames ? n - kLookAheadFrames : n;

    // Every channel starts as the mono mix (input 0) added to silence. The channels' sums are
    // the same numbers, so the first is formed and the others copy it.
    const bool haveMono = haveInputs && inputs[0] != nullptr;
    for (int32_t c = 0; c < channels; ++c) {
        double* buffer = mixBuffers[c];
        if (!haveMono)
            std::fill(buffer, buffer + heard, 0.0);
        else if (c == 0)
            startWithRamp(heard, buffer, inputs[0], volume * gainFrom, volume * gainTo);
        else
            std::copy(mixBuffers[0], mixBuffers[0] + heard, buffer);
        std::fill(buffer + heard, buffer + kBlockFrames, 0.0);
    }

    const int32_t groups = haveInputs ? std::min((inputCount - 1) / kInputsPerGroup, kMaxPanGroups) : 0;
    const QMSurroundMixer* mixer = QMSurroundMixer::instance();
    for (int32_t k = 0; k < groups; ++k) {
        qm_input_control& pan = panControls[k];
        qm_input_control& mix = mixControls[k];
        if (pan.control != nullptr) {
            pan.previous = pan.current;
            pan.current = pan.control->getCurrentValue();
        }
        if (mix.control != nullptr) {
            mix.previous = mix.current;
            mix.current = mix.control->getCurrentValue();
        }
        const double panStart = pan.control != nullptr ? pan.previous : 1.0;
        const double panEnd = pan.control != nullptr ? pan.current : 1.0;
        const double mixStart = mix.control != nullptr ? mix.previous : 1.0;
        const double mixEnd = mix.control != nullptr ? mix.current : 1.0;
        const int32_t firstInput = 1 + kInputsPerGroup * k;
        if (mixer == nullptr || channels == 0 || inputs[firstInput] == nullptr)
            continue;
        mixer->mix(mixBuffers, channels, inputs[firstInput], heard, inputs[firstInput + 1], panStart, panEnd,
                   inputs[firstInput + 2], 1.0, 1.0, mixStart * gainFrom * volume, mixEnd * gainTo * volume);
    }

    // Each channel's limiter adds its output straight into the voice's channel (the mix
    // buffer is not read again).
    for (int32_t c = 0; c < channels; ++c) {
        if (outputs[c] != nullptr)
            compressors[c]->processAdding(mixBuffers[c], outputs[c], n);
        else
            compressors[c]->process(mixBuffers[c], n);
    }

    level = next;
    QMOperator::process(inputCount, inputs, outputCount, outputs, frames, execDesc);
}

} // namespace quillmere
