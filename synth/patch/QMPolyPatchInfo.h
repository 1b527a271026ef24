#pragma once
// Built on the message and worker threads (compiling a voice patch layer); afterwards the
// audio thread only reads it.
//
// The compiled execution order of one voice patch layer: a QMNetworkInfo whose descriptors
// are QMOpExecDesc steps, so the voice can bind port buffers to them.

#include "foundation/QMNetworkInfo.h"

namespace quillmere {

class QMPolyPatchInfo : public QMNetworkInfo {
public:
    QMPolyPatchInfo() = default;
    // Deep copies of the steps, unbound (see QMOpExecDesc's copy).
    QMPolyPatchInfo(const QMPolyPatchInfo& other) = default;
    QMPolyPatchInfo& operator=(const QMPolyPatchInfo&) = delete;
    ~QMPolyPatchInfo() override = default;

    QMPolyPatchInfo* clone() const override { return new QMPolyPatchInfo(*this); }
    const char* getClassName() const override { return "QMPolyPatchInfo"; }

    // A new QMOpExecDesc placed first in the order, as the base places its own.
    QMNodeExecDesc* addExecDesc() override;
};

} // namespace quillmere
