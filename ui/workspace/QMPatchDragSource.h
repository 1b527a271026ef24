#pragma once
// What a component that drags a patch (description "qm_renderer_patch") offers the place it
// is dropped on: its patch file tree, built when the drop happens, so the patch that lands
// is the one playing at that moment. The population display looks for it on the drag's
// source component and then on that component's parents.

#include "foundation/QMRiffPacker.h"
#include "foundation/QMSmartPtr.h"

namespace quillmere {

class QMPatchDragSource {
public:
    virtual ~QMPatchDragSource() = default;
    // The patch file tree 'RIFF' { 'ver ', 'mpat' { 'data', 'pcom', 'meta' } }; null when the
    // source has no patch to give.
    virtual QMSmartPtr<QMRiffPacker> createPatchFileRiff() const = 0;
};

} // namespace quillmere
