/*
 * Translates between class identifiers and type indices by searching one table in either
 * direction; the first match wins, so a number repeated in either column would break the round
 * trip.
 */
#include "synth/operators/QMOperatorTypes.h"

namespace quillmere {

namespace {

struct TypeRow {
    int32_t classId;
    int32_t type;
};

// The numbering the engine's queries and the operator palette share.
constexpr TypeRow kTypeRows[] = {
    {kClassIdAdsrEnvelope, 2}, {kClassIdConstantPcm, 3}, {kClassIdDelay, 4},        {kClassIdMidiKeyIn, 5},
    {kClassIdOscillator, 6},   {kClassIdOutput, 7},      {kClassIdProduct, 8},      {kClassIdSignalShaper, 9},
    {kClassIdSum, 10},         {kClassIdPassThrough, 11}, {kClassIdInput, 12},      {kClassIdEnvFollower, 13},
    {kClassIdPitchTracker, 14}, {kClassIdBiquad, 15},    {kClassIdExponential, 16}, {kClassIdSampler, 17},
    {kClassIdNoise, 18},       {kClassIdSmoother, 19},
};

} // namespace

int32_t operatorTypeFromClassId(unsigned classId)
{
    // Compares the whole identifier: 0xB30005 gives 6, but its low 16 bits alone, 0x0005, give 1.
    for (const TypeRow& row : kTypeRows)
        if (static_cast<unsigned>(row.classId) == classId)
            return row.type;
    return kOperatorTypeNone;
}

int32_t operatorClassIdFromType(unsigned type)
{
    for (const TypeRow& row : kTypeRows)
        if (static_cast<unsigned>(row.type) == type)
            return row.classId;
    // Type 1 needs no row: it falls through to 0xB30015, which the other search turns back into 1.
    return kClassIdNoOperator;
}

} // namespace quillmere
