#pragma once
// The value type of an operator parameter, as the typed parameter interface of QMOperator
// and the engine's parameter queries report it. The numbers are stored and handed across
// the engine's interface, so they never change; 5 is unused.
// Plain constants: any thread may use them.

#include <cstdint>

namespace quillmere {

enum QMParameterType : int32_t {
    kParameterNone = 0,        // no parameter with that index
    kParameterReal = 1,        // a double, checked against getRealRange
    kParameterInteger = 2,     // an integer, checked against getIntegerRange in 64 bits
    kParameterOption = 3,      // one of a list of named choices, set by its position
    kParameterBool = 4,
    kParameterData = 6,        // a block of bytes
    kParameterBreakpoints = 7, // a curve of (x, y) pairs of doubles
};

} // namespace quillmere
