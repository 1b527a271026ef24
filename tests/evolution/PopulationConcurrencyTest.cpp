#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "evolution/QMGenotypePopulation.h"
#include "evolution/QMGenotypeTranslator.h"
#include "foundation/QMRandom.h"
#include "tests/evolution/EvolutionRig.h"

using namespace quillmere;
using namespace velmora_evolution_test;

namespace {

using Population = QMGenotypePopulation;

// An evaluator that takes a little time per child (so a cycle lasts a while), counts the
// calls it is in and has finished, and gives every patch its own signature.
struct SlowEvaluator {
    std::chrono::microseconds delay{200};
    std::atomic<int> entered{0};
    std::atomic<int> left{0};
    // While false, every call waits: the cycle cannot end before the test opens it.
    std::atomic<bool> open{true};

    static int evaluate(void* context, QMSmartPtr<QMRiffPacker> patch, int* signatureOut, bool* viableOut, uint32_t,
                        double, QMIRange, int, int, QMSmartPtr<QMRiffPacker>* repairedOut)
    {
        SlowEvaluator* self = static_cast<SlowEvaluator*>(context);
        ++self->entered;
        while (!self->open.load())
            std::this_thread::yield();
        std::this_thread::sleep_for(self->delay);
        *signatureOut = signatureOf(patch);
        *viableOut = true;
        *repairedOut = patch; // the child is encoded again, as after a real analysis
        ++self->left;
        return 0;
    }
};

// A population filled with random members (through a random fill cycle) and rated.
void fillAndRate(Population& p, int members)
{
    p.setTargetSize(members);
    ASSERT_TRUE(p.startRandomRefill());
    ASSERT_TRUE(p.waitForCycleEnd(30.0));
    ASSERT_EQ(p.size(), members);
    for (int i = 0; i < members; i += 2)
        p.rateGenotype(p.memberIdAt(i), 1.0 + i);
}

} // namespace

// A window polls the population every millisecond while a cycle removes members and
// appends children: every read sees a whole state.
TEST(PopulationConcurrency, AReaderPollingEveryMillisecondDuringACycleIsSafe)
{
    Population population;
    SlowEvaluator evaluator;
    population.setEvaluationCallback(&SlowEvaluator::evaluate, &evaluator);
    population.setRandomSeed(8);
    population.setGeneCount(16);
    population.setMutationFactor(0.05);
    fillAndRate(population, 20);

    std::atomic<bool> done{false};
    std::atomic<int> polls{0};
    std::atomic<int> faults{0};
    std::thread reader([&] {
        while (!done.load()) {
            const int size = population.size();
            for (int i = 0; i < size; ++i) {
                const int64_t id = population.memberIdAt(i);
                double fitness = 0.0;
                if (id != 0)
                    population.getFitness(id, &fitness);
            }
            const QMVector<int64_t> ids = population.getMemberIds();
            std::set<int64_t> distinct(ids.begin(), ids.end());
            if (distinct.size() != static_cast<size_t>(ids.count()) || distinct.count(0) != 0)
                ++faults;
            if (ids.count() > 0) {
                const int64_t id = ids[ids.count() / 2];
                int32_t picture[QMGenotype::kFingerprintSize];
                population.computeMemberFingerprint(id, picture);
                population.writeMemberRiff(id);
                QMSmartPtr<QMRiffPacker> patch = population.translateMember(id);
                // A member that is still one while translated always has genes.
                if (!patch.isNull() && patch->countChildren(qmFourCC("op  ")) == 0)
                    ++faults;
            }
            population.getRejectedUnfitCount();
            population.getRejectedDuplicateCount();
            population.hasFitMember();
            ++polls;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });

    // Two cycles: breeding (removal, then children) and a random fill (everything replaced).
    population.setTargetSize(60);
    ASSERT_TRUE(population.setBreeding(true));
    // Changes the population allows during a cycle.
    for (int i = 0; i < 20; ++i) {
        population.setSelected(population.memberIdAt(0), i % 2 == 0);
        population.setChildBornCallback(nullptr, nullptr);
        std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
    ASSERT_TRUE(population.waitForCycleEnd(30.0));
    EXPECT_EQ(population.size(), 60);
    ASSERT_TRUE(population.startRandomRefill());
    ASSERT_TRUE(population.waitForCycleEnd(30.0));
    done.store(true);
    reader.join();
    EXPECT_EQ(faults.load(), 0);
    EXPECT_GT(polls.load(), 3);
    EXPECT_EQ(population.size(), 60);
}

// Two threads press "breed" at once, many times: exactly one starts each cycle, and after
// every cycle the population is idle again.
TEST(PopulationConcurrency, RacingStartsStartExactlyOneCycle)
{
    Population population;
    SlowEvaluator evaluator;
    evaluator.delay = std::chrono::microseconds(0);
    population.setEvaluationCallback(&SlowEvaluator::evaluate, &evaluator);
    population.setGeneCount(8);
    fillAndRate(population, 4);
    for (int round = 0; round < 20; ++round) {
        for (int i = 0; i < population.size(); ++i)
            population.rateGenotype(population.memberIdAt(i), 1.0);
        population.setTargetSize(population.size() + 1 > 150 ? 150 : population.size() + 1);
        std::atomic<bool> go{false};
        std::atomic<int> started{0};
        evaluator.open.store(false);
        auto press = [&](bool refill) {
            while (!go.load())
                std::this_thread::yield();
            if (refill ? population.startRandomRefill() : population.setBreeding(true))
                ++started;
        };
        std::thread first(press, false);
        std::thread second(press, round % 2 == 0);
        go.store(true);
        first.join();
        second.join();
        evaluator.open.store(true);
        EXPECT_EQ(started.load(), 1) << round;
        ASSERT_TRUE(population.waitForCycleEnd(30.0)) << round;
        EXPECT_FALSE(population.isCycleRunning()) << round;
    }
}

// Destroying a population while its cycle is inside the evaluator stops and joins the
// thread before anything is freed: no evaluator call is in progress afterwards, and none
// begins.
TEST(PopulationConcurrency, DestroyingDuringACycleJoinsTheThreadFirst)
{
    SlowEvaluator evaluator;
    evaluator.delay = std::chrono::milliseconds(5);
    std::unique_ptr<Population> population(new Population());
    population->setEvaluationCallback(&SlowEvaluator::evaluate, &evaluator);
    population->setGeneCount(20);
    ASSERT_TRUE(population->startRandomRefill());
    while (evaluator.entered.load() < 2)
        std::this_thread::yield();
    population.reset();
    const int entered = evaluator.entered.load();
    EXPECT_EQ(evaluator.left.load(), entered);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(evaluator.entered.load(), entered);
    EXPECT_LT(entered, 150);
}

// Switching breeding off from another thread ends a running cycle after its current
// child, reports success, and the end-of-generation steps still run.
TEST(PopulationConcurrency, SwitchingBreedingOffStopsARunningCycle)
{
    Population population;
    SlowEvaluator evaluator;
    evaluator.delay = std::chrono::milliseconds(2);
    population.setEvaluationCallback(&SlowEvaluator::evaluate, &evaluator);
    population.setGeneCount(10);
    fillAndRate(population, 4);
    std::atomic<int> finished{0};
    population.addGenerationFinishedCallback(
        [](void* context, int64_t, uint64_t, uint64_t) { ++*static_cast<std::atomic<int>*>(context); }, &finished);
    population.setTargetSize(150);
    const int before = evaluator.entered.load();
    ASSERT_TRUE(population.setBreeding(true));
    while (evaluator.entered.load() < before + 3)
        std::this_thread::yield();
    EXPECT_TRUE(population.setBreeding(false));
    ASSERT_TRUE(population.waitForCycleEnd(30.0));
    EXPECT_EQ(population.getLastCycleOutcome(), Population::kCycleStopped);
    EXPECT_LT(population.size(), 150);
    EXPECT_EQ(finished.load(), 1);
    EXPECT_FALSE(population.hasFitMember());
}
