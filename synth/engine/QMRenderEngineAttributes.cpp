#include "synth/engine/QMRenderEngineAttributes.h"

#include <cstring>
#include <limits>

#include "foundation/QMByteOrder.h"
#include "foundation/QMRange.h"
#include "synth/operators/QMOperator.h"
#include "synth/operators/QMOperatorTypes.h"
#include "synth/operators/QMVirtualOperatorFactory.h"

// Operators are reached only through their virtual functions here, so this library needs
// the operator headers but never links the operator library.

namespace quillmere {

namespace {

// One generator per thread, named for one engine's attributes.
struct ThreadNoiseSource {
    const QMRenderEngineAttributes* owner = nullptr;
    QMRandom* source = nullptr;
};
thread_local ThreadNoiseSource threadNoiseSource;

} // namespace

QMRandom* QMRenderEngineAttributes::getNoiseSource() const
{
    return threadNoiseSource.owner == this ? threadNoiseSource.source : nullptr;
}

void QMRenderEngineAttributes::setNoiseSource(QMRandom* source)
{
    threadNoiseSource.owner = source != nullptr ? this : nullptr;
    threadNoiseSource.source = source;
}

QMRenderEngineAttributes::QMRenderEngineAttributes()
    : renderLock(new QMLocker)
{
}

QMRenderEngineAttributes::~QMRenderEngineAttributes()
{
    for (auto& entry : prototypes)
        delete entry.second;
    prototypes.clear();
    // A factory handed in under two identifiers is still deleted only once.
    for (auto entry = factories.begin(); entry != factories.end(); ++entry) {
        bool seenBefore = false;
        for (auto earlier = factories.begin(); earlier != entry && !seenBefore; ++earlier)
            seenBefore = earlier->second == entry->second;
        if (!seenBefore)
            delete entry->second;
    }
    factories.clear();
    delete renderLock;
}

void QMRenderEngineAttributes::registerOperatorFactory(int32_t classId, QMVirtualOperatorFactory* factory)
{
    if (factory == nullptr)
        return;
    // A second registration under one identifier would otherwise leak the first factory
    // and prototype: the new ones replace them.
    auto oldPrototype = prototypes.find(classId);
    if (oldPrototype != prototypes.end()) {
        delete oldPrototype->second;
        prototypes.erase(oldPrototype);
    }
    auto oldFactory = factories.find(classId);
    if (oldFactory != factories.end()) {
        QMVirtualOperatorFactory* previous = oldFactory->second;
        factories.erase(oldFactory);
        bool stillHeld = previous == factory;
        for (auto& entry : factories)
            stillHeld = stillHeld || entry.second == previous;
        if (!stillHeld)
            delete previous;
    }
    factories[classId] = factory;
    QMOperator* prototype = factory->create(this, QMSmartPtr<QMRiffPacker>());
    if (prototype != nullptr)
        prototypes[classId] = prototype;
}

QMOperator* QMRenderEngineAttributes::createOperatorFromChunk(QMSmartPtr<QMRiffPacker> opChunk)
{
    if (!opChunk)
        return nullptr;
    const QMSmartPtr<QMRiffPacker> classChunk = opChunk->findChild(QMOperator::kClassChunkId);
    if (!classChunk || classChunk->getDataSize() < 4 || classChunk->getData() == nullptr)
        return nullptr;
    const uint32_t stored = readLE<uint32_t>(classChunk->getData());
    // Stored identifiers match by their low 16 bits alone.
    const int32_t key = kClassIdBase + static_cast<int32_t>(stored & 0xFFFFu);
    auto factory = factories.find(key);
    if (factory == factories.end() || factory->second == nullptr)
        return nullptr;
    return factory->second->create(this, opChunk);
}

QMOperator* QMRenderEngineAttributes::findPrototype(int32_t classId)
{
    auto prototype = prototypes.find(classId);
    return prototype == prototypes.end() ? nullptr : prototype->second;
}

void QMRenderEngineAttributes::clearSilentBuffer()
{
    std::memset(silentBuffer, 0, sizeof silentBuffer);
}

int32_t QMRenderEngineAttributes::fadeSecondsToBlocks(double seconds) const
{
    const double blocks = renderSampleRate * seconds / kQuantumFrames;
    if (!(blocks > 0.0))
        return 0; // zero, negative or NaN
    const int64_t whole = roundUpToInt64(blocks);
    return whole >= std::numeric_limits<int32_t>::max() ? std::numeric_limits<int32_t>::max() : static_cast<int32_t>(whole);
}

} // namespace quillmere
