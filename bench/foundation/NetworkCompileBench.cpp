#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include "foundation/QMNetNode.h"
#include "foundation/QMNetwork.h"
#include "foundation/QMNetworkInfo.h"

using namespace quillmere;

namespace {

// A patch-like network of nodeCount nodes with two inputs and one output each, node 0 the
// output. Every other node feeds a free input of an earlier node picked at random, so all
// are reached; then a quarter as many extra routes from random nodes into the remaining
// free inputs add loops and second paths. The seed is fixed so every run measures the
// same network.
void buildNetwork(QMNetwork& network, int32_t nodeCount)
{
    std::mt19937 random(20240611u);
    for (int32_t i = 0; i < nodeCount; ++i)
        network.addNode(0, new QMNetNode(2, 1));

    std::vector<std::pair<int32_t, int32_t>> freeInputs{{0, 0}, {0, 1}};
    for (int32_t i = 1; i < nodeCount; ++i) {
        const size_t pick = random() % freeInputs.size();
        const std::pair<int32_t, int32_t> input = freeInputs[pick];
        freeInputs[pick] = freeInputs.back();
        freeInputs.pop_back();
        network.addRoute(0, i, 0, input.first, input.second, false);
        freeInputs.push_back({i, 0});
        freeInputs.push_back({i, 1});
    }
    for (int32_t extra = 0; extra < nodeCount / 4 && !freeInputs.empty(); ++extra) {
        const size_t pick = random() % freeInputs.size();
        const std::pair<int32_t, int32_t> input = freeInputs[pick];
        freeInputs[pick] = freeInputs.back();
        freeInputs.pop_back();
        const int32_t source = static_cast<int32_t>(random() % static_cast<uint32_t>(nodeCount));
        network.addRoute(0, source, 0, input.first, input.second, false);
    }
}

} // namespace

// One full compile from the output node; items are nodes placed in the order.
static void BM_NetworkCompile(benchmark::State& state)
{
    const auto nodeCount = static_cast<int32_t>(state.range(0));
    QMNetwork network(1);
    buildNetwork(network, nodeCount);
    int32_t placed = 0;
    for (auto _ : state) {
        QMSmartPtr<QMNetworkInfo> info = network.compile(0, 0);
        placed = info->getExecDescCount();
        benchmark::DoNotOptimize(info.get());
    }
    if (placed != nodeCount)
        state.SkipWithError("not every node was reached");
    state.SetItemsProcessed(state.iterations() * placed);
}
BENCHMARK(BM_NetworkCompile)->Arg(20)->Arg(50)->Arg(100);
