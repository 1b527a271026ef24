#pragma once
// The factory of one operator class: the registry in QMRenderEngineAttributes creates every
// operator through one of these, by class identifier.
// Not on the audio thread: create allocates.

#include "foundation/QMRiffPacker.h"
#include "foundation/QMSmartPtr.h"

namespace quillmere {

class QMOperator;
class QMRenderEngineAttributes;

class QMVirtualOperatorFactory {
public:
    QMVirtualOperatorFactory() = default;
    QMVirtualOperatorFactory(const QMVirtualOperatorFactory&) = delete;
    QMVirtualOperatorFactory& operator=(const QMVirtualOperatorFactory&) = delete;
    virtual ~QMVirtualOperatorFactory() = default;

    // A new operator of the factory's class, owned by the caller. chunk is the operator's
    // "op  " chunk or empty: with at least one direct "attr" child the operator is built
    // from it, otherwise with default settings and the chunk is ignored. Null only when
    // memory runs out.
    virtual QMOperator* create(QMRenderEngineAttributes* attributes, QMSmartPtr<QMRiffPacker> chunk) const = 0;
};

} // namespace quillmere
