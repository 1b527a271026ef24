#pragma once
// Audio thread: process (and the level-tap and block functions it calls), noteEvent,
// restart, release, isFinished, reset, setActive, the parameter getters, the typed setters
// and applyParameters run on it; in the base none of them allocates, frees, locks, logs or
// waits, and level-tap and block functions must not either. The constructors, clone,
// writeRiff, addLevelListener, addBlockListener, removeBlockListener and setControlValues
// allocate or change the listener lists: they run on the message and worker threads, under
// the render lock when the operator belongs to a live voice.
//
// The base of every signal-processing operator of a voice patch: a graph node with input
// and output ports that adds a parameter block (stored byte for byte as the "attr" chunk)
// behind a typed parameter interface, a per-block processing call, note and voice events,
// and level taps that report the peak level of ports to signal meters after every block.

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "foundation/QMList.h"
#include "foundation/QMNetNode.h"
#include "foundation/QMRange.h"
#include "foundation/QMRiffPacker.h"
#include "foundation/QMSmartPtr.h"
#include "foundation/QMVector.h"
#include "synth/operators/QMParameterType.h"

namespace quillmere {

class QMControlValue;
class QMOpExecDesc;
class QMRenderEngineAttributes;
class QMString;

// Receives the peak level of a port for one block: (context, operator object id, address
// of a double holding the level, 0). The level lives only during the call.
using QMLevelTapFunction = void (*)(void* context, int64_t operatorId, uint64_t levelAddress, uint64_t reserved);

// Receives the samples of a port for one block: (context, operator object id, null, null,
// the port's buffer, frame count).
using QMBlockFunction = void (*)(void* context, int64_t operatorId, const void* first, const void* second,
                                 const void* samples, int32_t frames);

class QMOperator : public QMNetNode {
public:
    // The execution descriptor holds this many input and output buffers per operator.
    static constexpr int32_t kMaxInputPorts = 16;
    static constexpr int32_t kMaxOutputPorts = 4;
    // A breakpoint parameter takes at most this many (x, y) pairs.
    static constexpr int32_t kMaxBreakpointPairs = 16;
    // The size assumed for an operator object and its bookkeeping, for a class that does
    // not report its heap memory itself.
    static constexpr size_t kDefaultHeapBytes = 512;
    // The rate an operator without attributes runs at: the engine's own default.
    static constexpr double kDefaultSampleRate = 44100.0;

    // Ids of the operator chunk and its children.
    static constexpr int32_t kOperatorChunkId = qmFourCC("op  ");
    static constexpr int32_t kClassChunkId = qmFourCC("clas");
    static constexpr int32_t kAttrChunkId = qmFourCC("attr");
    static constexpr int32_t kGuidChunkId = qmFourCC("guid");
    static constexpr int32_t kVersionChunkId = qmFourCC("ver ");
    static constexpr int32_t kInputsChunkId = qmFourCC("inpt");
    static constexpr int32_t kInputScaleChunkId = qmFourCC("insc");
    static constexpr int32_t kInputMapChunkId = qmFourCC("cmap");
    static constexpr int32_t kEvolutionChunkId = qmFourCC("evol");

    // The default operator: every input with weight 1.0 and no control value.
    explicit QMOperator(QMRenderEngineAttributes* attributes);
    // A stored operator: the object id from "guid", the evolution byte from "evol" and the
    // input weights and control values from "inpt"; what a child lacks keeps its default.
    // The class then sets its port counts (setPortCounts) and applies the stored block
    // (applyParametersFromChunk).
    QMOperator(QMRenderEngineAttributes* attributes, const QMSmartPtr<QMRiffPacker>& chunk);
    // A new object id; everything else of the base is copied, so a copy reports to the
    // same level taps and block listeners as its source.
    QMOperator(const QMOperator& other);
    QMOperator& operator=(const QMOperator&) = delete;
    ~QMOperator() override;

    // QMObject's slots.
    QMOperator* clone() const override;
    const char* getClassName() const override { return "QMOperator"; }
    void reset() override {}
    int32_t getTypeId() const override { return 0; }
    // Stores the flag and ends a release.
    void setActive(bool state) override;
    void* getParameterBlock() override { return nullptr; }
    int32_t getParameterBlockSize() const override { return 0; }

    // QMNetNode's slots.
    QMSmartPtr<QMString> getPortName(int32_t kind, int32_t index) const override;
    // Refused: ports are fixed unless the class says otherwise (canChangePortCount).
    bool setPortCount(int32_t kind, int32_t count) override;

    // The operator's own operations.
    virtual const char* getShortName() const { return "base-operator"; }
    virtual const char* getDescription() const { return "no description"; }
    // Copies block over the operator's own (not when null), brings values into range
    // where the class does so, and recomputes derived run values. The typed setters call
    // it with the operator's own block, so classes copy with copyIntoParameterBlock.
    virtual void applyParameters(const void* block) {}
    // Every class processes first and then calls the base, which serves the level taps
    // and block listeners of the ports. inputs and outputs hold inputCount and
    // outputCount buffers of at least frames samples.
    // Inline so that a class's call to the base costs one test while nothing listens, as on
    // almost every operator of every voice.
    virtual void process(int32_t inputCount, double** inputs, int32_t outputCount, double** outputs, int32_t frames,
                         QMOpExecDesc* execDesc)
    {
        if (levelTapsEnabled && listenerCount.load(std::memory_order_relaxed) > 0)
            serveListeners(inputCount, inputs, outputCount, outputs, frames);
    }
    // The part's patch-parameter control values that inputs' values index; not owned.
    virtual void setControlValues(QMVector<QMControlValue*>* values);
    // Velocity above 0 is a note on, 0 or below a note off.
    virtual void noteEvent(int32_t key, double velocity) {}
    virtual void bindControl(QMControlValue* control) {}
    virtual void restart(double velocity) {}
    virtual void release();
    virtual bool isFinished() const { return true; }
    // Sets out to a new "op  " tree: "clas", "attr", "guid", "ver " and "inpt".
    virtual void writeRiff(QMSmartPtr<QMRiffPacker>& out);
    // The same tree with block (getParameterBlockSize bytes; none when null) as its "attr":
    // a copy of the parameter block taken earlier, so that a writer can read the block
    // under the render lock and build the tree without it.
    void writeRiffWithParameters(QMSmartPtr<QMRiffPacker>& out, const void* block);
    // The heap memory the operator holds, in bytes, as the engine's memory budget counts
    // it. A class that owns buffers (rings, sample data, tables) answers what it owns; the
    // base estimates the object, its ports and its parameter block (kDefaultHeapBytes plus
    // what it knows). Any thread that may read the operator.
    virtual size_t getHeapBytes() const;

    // Parameter descriptions.
    virtual int32_t getParameterCount() const { return 0; }
    virtual bool canChangePortCount(int32_t kind) const { return false; }
    virtual const char* getParameterName(int32_t index) const { return nullptr; }
    virtual const char* getParameterDescription(int32_t index) const { return nullptr; }
    virtual QMParameterType getParameterType(int32_t index) const { return kParameterNone; }
    virtual QMIRange getIntegerRange(int32_t index) const { return QMIRange(); }
    virtual QMFRange getRealRange(int32_t index) const { return QMFRange(); }
    virtual bool hasReferenceValue(int32_t index) const { return false; }
    virtual double getReferenceValue(int32_t index) const { return -1.0; }
    // -1 in the base; classes answer the number of choices of an option and 0 otherwise.
    virtual int32_t getOptionCount(int32_t index) const { return -1; }
    virtual int64_t getOptionValue(int32_t index, int32_t option) const { return 0; }
    virtual const char* getOptionName(int32_t index, int32_t option) const { return nullptr; }

    // Typed getters: the neutral value unless the index names a parameter of that type.
    virtual int32_t getIntegerParameter(int32_t index) const { return 0; }
    virtual double getRealParameter(int32_t index) const { return 0.0; }
    // The position of the current choice in the option list.
    virtual int32_t getOptionParameter(int32_t index) const { return 0; }
    // The number of (x, y) pairs, with points set to them; 0 and null when there are none.
    virtual int32_t getBreakpointParameter(int32_t index, const double** points) const;
    // The size in bytes, with data set to them; 0 and null when there are none.
    virtual int32_t getDataParameter(int32_t index, const void** data) const;
    virtual bool getBoolParameter(int32_t index) const { return false; }

    // Typed setters: kStatusRefused when the index names no parameter of that type or the
    // value lies outside its range or option list (the block then stays as it was);
    // otherwise the value is stored, applyParameters runs, and the answer is kStatusDone.
    virtual int32_t setIntegerParameter(int32_t index, int32_t value);
    virtual int32_t setRealParameter(int32_t index, double value);
    virtual int32_t setOptionParameter(int32_t index, int32_t option);
    virtual int32_t setBreakpointParameter(int32_t index, int32_t count, const double* points);
    virtual int32_t setDataParameter(int32_t index, const void* data, int32_t size);
    virtual int32_t setBoolParameter(int32_t index, bool value);

    // True for inputs that a patch parameter may drive.
    virtual bool isInputControllable(int32_t input) const { return false; }
    // When off, the base process reports nothing.
    virtual void setLevelTapsEnabled(bool enabled);

    // Level-tap registration (render lock held, never on the audio thread: it may
    // allocate). kind 1 is an input, 2 an output. Answers kStatusIndexOutOfRange for a
    // port outside 0 ... getPortCount(kind) - 1, else kStatusDone. A null function clears
    // the port; another function replaces its earlier registration on the port (context
    // included) and goes to the end of the port's list.
    int32_t addLevelListener(int32_t kind, int32_t port, QMLevelTapFunction function, void* context);
    // Block functions of output port 0; nothing when the operator has no output.
    void addBlockListener(QMBlockFunction function, void* context);
    // Removes the first entry of output port 0 with this function and context.
    void removeBlockListener(QMBlockFunction function, void* context);

    QMRenderEngineAttributes* getAttributes() const { return attributes; }
    int32_t getInUse() const { return inUse.load(std::memory_order_acquire); }
    uint8_t getEvolutionFlag() const { return evolutionFlag; }
    void setEvolutionFlag(uint8_t flag) { evolutionFlag = flag; }
    bool isReleased() const { return released; }
    bool getLevelTapsEnabled() const { return levelTapsEnabled; }
    QMVector<QMControlValue*>* getControlValues() const { return controlValues; }
    // The control value that drives an input: the entry of the control values that the
    // input's value indexes, or null when there is none (classes then use 1.0).
    QMControlValue* controlValueForInput(int32_t input) const;

    // The typed setters' range rule: start <= value < start + extent, so the upper end and
    // NaN are outside.
    static bool isInsideRange(const QMFRange& range, double value);
    static bool isInsideRange(const QMIRange& range, int64_t value) { return range.contains(value); }

protected:
    // Acceptance tests of the typed setters, built on the class's own descriptions.
    bool hasParameterOfType(int32_t index, QMParameterType type) const;
    bool acceptsReal(int32_t index, double value) const;
    bool acceptsInteger(int32_t index, int64_t value) const;
    bool acceptsOptionPosition(int32_t index, int32_t position) const;

    // Copies getParameterBlockSize bytes from source into the class's block; nothing when
    // source is null, and safe when source is the block itself. Never allocates.
    void copyIntoParameterBlock(const void* source);
    // Sets the port counts of the class (the base's setPortCount refuses): the input
    // weights and values are cut or filled (weight 1.0, no control value) to the count.
    void setPortCounts(int32_t inputs, int32_t outputs);
    // The chunk constructor's last step: the first "attr" child's bytes over the class's
    // current (default) block, as far as they reach and never past the block's size, then
    // applyParameters. Without an "attr" the defaults are applied.
    void applyParametersFromChunk(const QMSmartPtr<QMRiffPacker>& chunk);
    // Whether a block's input is connected: the compiled order gives it a source node (the
    // execution descriptor's source index is not negative). Driven without a descriptor,
    // the operator learns it from the buffer instead: the voice binds unconnected inputs to
    // the engine's shared silent block (or hands over null). Audio-thread safe.
    bool isInputConnected(const QMOpExecDesc* execDesc, int32_t input, int32_t inputCount,
                          double* const* inputs) const;
    // The engine's render rate; kDefaultSampleRate without attributes.
    double renderSampleRate() const;
    // The operator chunk's "ver " (a, b, c, ...) as a * 100000 + b * 1000 + c * 100, formed
    // in 64 bits so that no stored number can overflow it. A chunk without a "ver " of at
    // least completeBytes bytes counts as 1.4.0, what every current writer stores.
    static int64_t storedVersionNumber(const QMSmartPtr<QMRiffPacker>& chunk, int32_t completeBytes = 12);

    // The hand-over of a processing object that a block must not lose, kept in inUse (0
    // none, 1 idle, 2 and more a block holds it). holdProcessing takes a hold the way a
    // block does and answers whether there is an object to use; every call is paired with
    // releaseProcessing, whatever it answered. withdrawProcessing takes the object away
    // from the idle state only, waiting for a block on another thread to end first: the
    // compare-and-swap from 1 to 0 cannot slip in between a block's hold and its use of
    // the object, as reading 1 and then storing 0 could. On the audio thread no block is
    // running, so it never waits there.
    bool holdProcessing() { return inUse.fetch_add(1, std::memory_order_acq_rel) + 1 >= 2; }
    void releaseProcessing() { inUse.fetch_sub(1, std::memory_order_acq_rel); }
    void withdrawProcessing();

    QMRenderEngineAttributes* attributes;
    // 0 inactive, 1 active and idle, 2 inside process, for classes that must not lose
    // their processing object while a block runs.
    std::atomic<int32_t> inUse{0};
    uint8_t evolutionFlag = 0;
    bool released = false;

private:
    void readStoredInputs(const QMRiffPacker& inputs);
    // Stores how many level taps and block listeners are registered (the registration
    // methods call it after every change).
    void recountListeners();
    void serveListeners(int32_t inputCount, double** inputs, int32_t outputCount, double** outputs, int32_t frames);
    void serveTaps(QMVector<QMVector<QMLevelTapFunction>>& taps, QMVector<QMVector<void*>>& contexts,
                   QMList<QMCallbackInfo<QMBlockFunction>>* listeners, int32_t listenerPorts, int32_t bufferCount,
                   double** buffers, int32_t frames);

    QMVector<QMVector<QMLevelTapFunction>> inputLevelTaps;
    QMVector<QMVector<void*>> inputLevelTapContexts;
    QMVector<QMVector<QMLevelTapFunction>> outputLevelTaps;
    QMVector<QMVector<void*>> outputLevelTapContexts;
    QMList<QMCallbackInfo<QMBlockFunction>> outputBlockListeners[kMaxOutputPorts];
    QMList<QMCallbackInfo<QMBlockFunction>> inputBlockListeners[kMaxInputPorts];
    QMVector<QMControlValue*>* controlValues = nullptr;
    bool levelTapsEnabled = true;
    // Level taps and block listeners registered on any port. Written under the render lock
    // by the registration methods and read by process on the audio thread.
    std::atomic<int32_t> listenerCount{0};
};

// Block helpers shared by the operator classes: plain loops over n doubles, unrolled by
// four with a remainder loop, giving exactly the plain loop's results. Audio-thread safe.

// dst[i] = dst[i] * src[i]
void multiplyInPlace(double* dst, const double* src, int32_t n);
// dst[i] = src[i] * gain
void scaleBlock(double* dst, const double* src, double gain, int32_t n);
// dst[i] = src[i] * (gainStart + i * (gainEnd - gainStart) / n): the ramp starts at
// gainStart and ends one step short of gainEnd; with equal gains, scaleBlock.
void scaleWithRamp(double* dst, const double* src, double gainStart, double gainEnd, int32_t n);
// dst[i] = src[i] * gain * dst[i]
void multiplyWithGain(double* dst, const double* src, double gain, int32_t n);
// dst[i] = src[i] * (gainStart + i * (gainEnd - gainStart) / n) * dst[i]; with equal
// gains, multiplyWithGain.
void multiplyWithRamp(double* dst, const double* src, double gainStart, double gainEnd, int32_t n);

} // namespace quillmere
