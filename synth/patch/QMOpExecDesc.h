#pragma once
// Audio thread: the voice patch reads op and the buffer tables of both sets while it
// renders, and operators receive the descriptor of their step in process; nothing on it
// changes a descriptor. The tables are filled and cleared by the voice patch when it binds
// or unbinds a layer's buffers, on the message and worker threads.
//
// One rendering step of a voice patch layer: the compiled node (QMNodeExecDesc) plus the
// operator that runs and the input and output port buffers it uses in each of the two
// buffer sets. Set A (index 0) and set B (index 1) alternate from block to block, so a
// feedback input can read in one set what its source wrote in the other a block earlier.

#include <cstdint>

#include "foundation/QMNodeExecDesc.h"

namespace quillmere {

class QMOperator;

class QMOpExecDesc : public QMNodeExecDesc {
public:
    // What one step can hold: the operator limits of 16 inputs and 4 outputs.
    static constexpr int32_t kMaxInputs = 16;
    static constexpr int32_t kMaxOutputs = 4;
    static constexpr int32_t kBufferSets = 2;

    // Every pointer null and both counts 0.
    QMOpExecDesc();
    // Copies the compiled node but none of the binding: buffers and operator belong to the
    // voice that bound them, so a copy handed to another voice starts unbound.
    QMOpExecDesc(const QMOpExecDesc& other);
    QMOpExecDesc& operator=(const QMOpExecDesc&) = delete;
    ~QMOpExecDesc() override = default;

    QMOpExecDesc* clone() const override { return new QMOpExecDesc(*this); }
    const char* getClassName() const override { return "QMOpExecDesc"; }

    // Back to the state after construction.
    void clearBinding();

    QMOperator* op = nullptr;     // not owned
    int32_t opType = 0;           // op's class id, taken when bound
    int32_t inputCount = 0;       // input sources of the step
    double* inputs[kBufferSets][kMaxInputs] = {};
    int32_t outputCount = 0;      // output slots of the step
    double* outputs[kBufferSets][kMaxOutputs] = {};
};

} // namespace quillmere
