#pragma once
// Breeds children of starter patches through the real evolution engine: a seeded
// population holding the parents (all rated alike) breeds one generation, every child of
// which the render engine's patch analysis judged viable, as a user's population window
// would. The population's seed makes every random choice of the breeding and the noise
// the analysis hears, so the same children come out of every build.

#include <cstdint>
#include <string>
#include <vector>

namespace quillmere {
class QMRenderEngine;
}

namespace velmora_starter_bank {

struct Parent {
    std::string name;
    // A checksummed "ptch" tree.
    std::vector<uint8_t> patch;
};

struct Breeding {
    int64_t seed = 0;
    int32_t geneCount = 0;
    int32_t children = 0;
    double mutation = 0.0;
    double crossover = 0.0;
};

struct Child {
    // A checksummed "ptch" tree, as the evolution engine translates the child.
    std::vector<uint8_t> patch;
    // Indexes into the parents; the same twice for a child of one parent.
    size_t parentA = 0;
    size_t parentB = 0;
};

// The children of one generation, in the population's order. Throws when the engine
// refuses a step or the generation ends without children.
std::vector<Child> breedChildren(quillmere::QMRenderEngine& render, const std::vector<Parent>& parents,
                                 const Breeding& breeding);

// A bred patch made plain for a strip: every operator input that the analysis bound to a
// patch parameter is unbound again (which plays it as the analysis judged it, with every
// parameter full, whatever a new strip's parameter sliders read), and the operators are
// renumbered from firstId. Also answers, through nodes, how many operators it has.
std::vector<uint8_t> plainPatch(quillmere::QMRenderEngine& render, const std::vector<uint8_t>& bred, int64_t firstId,
                                int32_t* nodes);

} // namespace velmora_starter_bank
