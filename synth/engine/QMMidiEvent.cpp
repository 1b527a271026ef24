#include "synth/engine/QMMidiEvent.h"

namespace quillmere {

// Out of line so the class has one home for its virtual table.
QMMidiEvent::~QMMidiEvent() = default;

} // namespace quillmere
