#pragma once
// Shared set-up of the tests that drive the evolution facade on a real render engine: one
// evaluation by the patch analysis the facade made for a population.

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "evolution/QMEvolutionEngine.h"
#include "foundation/QMRange.h"
#include "foundation/QMRiffPacker.h"
#include "synth/engine/QMPatchAnalysis.h"
#include "synth/engine/QMStatusCodes.h"

namespace velmora_evolution_test {

using namespace quillmere;

// The signature of one analysis of the stored patch (checksummed "ptch" bytes) on the
// analysis part the facade made for the population.
inline int analysisSignature(QMEvolutionEngine& evolution, int64_t population, const std::vector<uint8_t>& patch)
{
    QMSmartPtr<QMRiffPacker> tree(new QMRiffPacker(patch.data(), static_cast<int32_t>(patch.size()), true));
    int signature = 0;
    bool viable = true;
    EXPECT_EQ(QMPatchAnalysis::evaluatePatch(evolution.getAnalysisContext(population), tree, &signature, &viable, 0,
                                             0.5, QMIRange(1, 4, true), 1, 0, nullptr),
              kStatusDone);
    return signature;
}

} // namespace velmora_evolution_test
