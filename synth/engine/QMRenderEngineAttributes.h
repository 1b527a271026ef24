#pragma once
// The record every operator, voice patch, part and manager of one engine shares: the
// operator registry, the render sample rate, channel and slot counts, the silent block
// that unconnected inputs read, the render lock and the noise source of the calling thread.
// Audio thread: reads the rates, counts, the silent block and the noise source; never
// changes them. The registry is filled once while the engine is built and only read
// afterwards.

#include <atomic>
#include <cstdint>

#include "foundation/QMLocker.h"
#include "foundation/QMMap.h"
#include "foundation/QMRiffPacker.h"
#include "foundation/QMSmartPtr.h"

namespace quillmere {

class QMOperator;
class QMRandom;
class QMVirtualOperatorFactory;

class QMRenderEngineAttributes {
public:
    static constexpr int kQuantumFrames = 256; // the engine renders in blocks of this many frames

    QMRenderEngineAttributes();
    QMRenderEngineAttributes(const QMRenderEngineAttributes&) = delete;
    QMRenderEngineAttributes& operator=(const QMRenderEngineAttributes&) = delete;
    // Deletes every factory and prototype; every holder of a pointer to these attributes
    // must be gone first.
    virtual ~QMRenderEngineAttributes();
    virtual const char* getClassName() const { return "QMRenderEngineAttributes"; }

    // Registry (filled once at engine construction; read-only afterwards).
    // Takes ownership of factory and builds the class's prototype with it. Registering
    // again under an identifier replaces (and deletes) the earlier factory and prototype;
    // a null factory is ignored.
    virtual void registerOperatorFactory(int32_t classId, QMVirtualOperatorFactory* factory);
    // The operator built from an "op  " chunk by the factory that its "clas" child names
    // (low 16 bits over 0xB30000), owned by the caller; null when the chunk is empty, has
    // no "clas" of at least four bytes, or no factory is registered for the class.
    virtual QMOperator* createOperatorFromChunk(QMSmartPtr<QMRiffPacker> opChunk);
    // The prototype registered under exactly that identifier, or null; the registry keeps it.
    virtual QMOperator* findPrototype(int32_t classId);

    double getRenderSampleRate() const { return renderSampleRate; }
    void setRenderSampleRate(double rate) { renderSampleRate = rate; }
    double getInputRateRatio() const { return inputRateRatio; }
    void setInputRateRatio(double ratio) { inputRateRatio = ratio; }
    int32_t getOutputChannelCount() const { return outputChannelCount; }
    void setOutputChannelCount(int32_t count) { outputChannelCount = count; }
    int32_t getInputChannelCount() const { return inputChannelCount; }
    void setInputChannelCount(int32_t count) { inputChannelCount = count; }
    int32_t getParameterSlotsPerPart() const { return parameterSlotsPerPart; }
    int32_t getLayerSlotsPerPart() const { return layerSlotsPerPart; }

    // 256 zero samples. Cleared again on every audio-format change, in place: operators
    // hold pointers to it, so it is never replaced while the engine lives.
    const double* getSilentBuffer() const { return silentBuffer; }
    void clearSilentBuffer();

    QMLocker* getRenderLock() const { return renderLock; }

    // The generator this engine's noise operators draw from on the calling thread; null
    // stands for the process-wide one, which every audible part uses. Set per thread: a
    // patch analysis of a seeded population sets its own generator on its own thread, where
    // it renders its part apart, and clears it again; no block of another thread ever draws
    // from it, and nothing the audio thread reads changes.
    QMRandom* getNoiseSource() const;
    void setNoiseSource(QMRandom* source);

    // Seconds to whole 256-frame blocks at the render rate, rounded up; negative, NaN and
    // infinite lengths answer 0 blocks rather than an undefined conversion.
    int32_t fadeSecondsToBlocks(double seconds) const;

private:
    QMMap<int32_t, QMVirtualOperatorFactory*> factories;
    QMMap<int32_t, QMOperator*> prototypes;
    double renderSampleRate = 44100.0;
    double inputRateRatio = 1.0;
    int32_t outputChannelCount = 2;
    int32_t inputChannelCount = 2;
    int32_t parameterSlotsPerPart = 16;
    int32_t layerSlotsPerPart = 4;
    double silentBuffer[kQuantumFrames] = {};
    QMLocker* renderLock;

    friend class QMOperatorRegistryAccess;
};

// Holds the engine's render lock for a scope (recursive: nesting is fine); nothing without
// attributes.
class QMRenderLockHold : public QMLockHold {
public:
    explicit QMRenderLockHold(const QMRenderEngineAttributes* attributes)
        : QMLockHold(attributes != nullptr ? attributes->getRenderLock() : nullptr)
    {
    }
};

} // namespace quillmere
