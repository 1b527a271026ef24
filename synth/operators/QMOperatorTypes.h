#pragma once
// Class identifiers of the operator classes and the operator type index that numbers them
// 1 to 19 for the engine's query interface and the user interface's operator palette.
// Plain constants and pure functions: any thread may use them.

#include <cstdint>

namespace quillmere {

// Every class identifier has the form 0xB300nn; stored identifiers match by their low 16 bits.
constexpr int32_t kClassIdBase = 0xB30000;
constexpr int32_t kClassIdAdsrEnvelope = 0xB30001;
constexpr int32_t kClassIdConstantPcm = 0xB30002;
constexpr int32_t kClassIdDelay = 0xB30003;
constexpr int32_t kClassIdMidiKeyIn = 0xB30004;
constexpr int32_t kClassIdOscillator = 0xB30005;
constexpr int32_t kClassIdOutput = 0xB30006;
constexpr int32_t kClassIdProduct = 0xB30007;
constexpr int32_t kClassIdSignalShaper = 0xB30008;
constexpr int32_t kClassIdSum = 0xB30009;
// 0xB3000A belongs to no class.
constexpr int32_t kClassIdPassThrough = 0xB3000B;
constexpr int32_t kClassIdInput = 0xB3000C;
constexpr int32_t kClassIdEnvFollower = 0xB3000D;
constexpr int32_t kClassIdPitchTracker = 0xB3000E;
constexpr int32_t kClassIdBiquad = 0xB3000F;
constexpr int32_t kClassIdExponential = 0xB30010;
constexpr int32_t kClassIdSampler = 0xB30011;
constexpr int32_t kClassIdNoise = 0xB30012;
constexpr int32_t kClassIdSmoother = 0xB30013;
// A node that is no operator; pairs with type index 1.
constexpr int32_t kClassIdNoOperator = 0xB30015;

// Type index of anything that names no operator class.
constexpr int32_t kOperatorTypeNone = 1;

// The type index of a class identifier: 2 ... 19 for the 18 classes, 1 for any other
// identifier (0xB30015, 0xB3000A, 0 or anything else).
int32_t operatorTypeFromClassId(unsigned classId);
// The class identifier of a type index 2 ... 19; any other index gives 0xB30015.
int32_t operatorClassIdFromType(unsigned type);

} // namespace quillmere
