#pragma once
// Fills an engine's operator registry with the factory of every operator class.
// Called once by the render engine's constructor, before any other thread uses the
// engine; never on the audio thread (it allocates every factory and prototype).

#include <cstdint>

namespace quillmere {

class QMRenderEngineAttributes;

// Registers one factory per available operator class, in the engine's fixed order; each
// registration builds that class's prototype at once.
void registerAllOperatorFactories(QMRenderEngineAttributes& attributes);

// The engine's registration order of class identifiers, available classes or not:
// index 0 ... getOperatorRegistrationCount() - 1; 0 outside.
int32_t getOperatorRegistrationCount();
int32_t getOperatorRegistrationClassId(int32_t index);

} // namespace quillmere
