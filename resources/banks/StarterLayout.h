#pragma once
// The layout a starter patch is stored with, so that the patch editor shows its network as
// soon as the patch is loaded: the network view's own arrangement of a patch it builds
// afresh (the output on the left, every operator one column right of the first operator
// found to read it, going through the inputs from the last to the first, operators the
// output does not reach in columns after those; each column centred on the middle) and
// the zoom that fits it, written as the view writes its layout chunk.

#include <cstdint>

#include "foundation/QMRiffPacker.h"
#include "foundation/QMSmartPtr.h"

namespace quillmere {
class QMPatchAccessorProxy;
}

namespace velmora_starter_bank {

// The "pcom" chunk of the patch the accessor reads (a part's patch, partId).
quillmere::QMSmartPtr<quillmere::QMRiffPacker> layOutPatch(const quillmere::QMPatchAccessorProxy& accessor,
                                                           int64_t partId);

} // namespace velmora_starter_bank
