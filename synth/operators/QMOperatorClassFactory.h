#pragma once
// The factory of operator class T, which must offer the two operator constructors
// T(QMRenderEngineAttributes*) and T(QMRenderEngineAttributes*, QMSmartPtr<QMRiffPacker>).
// Not on the audio thread: create allocates.

#include <new>

#include "foundation/QMRiffPacker.h"
#include "foundation/QMSmartPtr.h"
#include "synth/operators/QMOperator.h"
#include "synth/operators/QMVirtualOperatorFactory.h"

namespace quillmere {

template <class T>
class QMOperatorClassFactory : public QMVirtualOperatorFactory {
public:
    QMOperatorClassFactory() = default;
    ~QMOperatorClassFactory() override = default;

    QMOperator* create(QMRenderEngineAttributes* attributes, QMSmartPtr<QMRiffPacker> chunk) const override
    {
        // Only a direct "attr" child makes a stored operator: an operator chunk without
        // parameter bytes stands for a new operator of the class, so its "guid" and "inpt"
        // are not taken over either.
        const bool stored = chunk && chunk->countChildren(QMOperator::kAttrChunkId) > 0;
        try {
            if (stored)
                return new T(attributes, chunk);
            return new T(attributes);
        } catch (const std::bad_alloc&) {
            // Callers treat a missing operator as a failed load or edit.
            return nullptr;
        }
    }
};

} // namespace quillmere
