/*
 * Builds an execution order back to front: the step added last stands first.
 */
#include "synth/patch/QMPolyPatchInfo.h"

#include "synth/patch/QMOpExecDesc.h"

namespace quillmere {

QMNodeExecDesc* QMPolyPatchInfo::addExecDesc()
{
    QMOpExecDesc* desc = new QMOpExecDesc();
    insertExecDescAtFront(desc);
    return desc;
}

} // namespace quillmere
