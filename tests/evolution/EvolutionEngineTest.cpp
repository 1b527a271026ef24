// The evolution engine facade: the registry, every operation's answers (unknown ids, null
// outputs, short buffers, refusals while a cycle runs), the byte forms of populations,
// genotypes and genotype patches, and the render engine's analysis installed per population.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "EvolutionRig.h"
#include "evolution/QMEvolutionEngine.h"
#include "support/TestSupport.h"
#include "synth/engine/QMRenderEngine.h"

using velmora_test::waitUntil;

namespace {

using namespace velmora_evolution_test;

// The tests pass it both as a population id and as a genotype id. An unknown population answers
// kStatusUnknownId from the operations tried here, while a known population asked for this
// genotype answers kStatusFailed or kStatusQueued, depending on the operation.
constexpr int64_t kNoSuchId = 0x0123456789ABCDEF;

// An evaluator that holds the cycle inside its first call until released, so a test can act
// while a cycle certainly runs.
struct GateEvaluator {
    // Guards entered and open, which the cycle's thread and the test's thread both touch.
    std::mutex mutex;
    // Serves both directions: the evaluator announces that it has entered, the test announces that
    // the gate is open. Each side therefore waits with a predicate on its own flag and ignores a
    // wake-up meant for the other.
    std::condition_variable changed;
    bool entered = false;
    // Stays true once set, so only evaluations that arrive before release() block; later ones in
    // the same cycle pass straight through.
    bool open = false;
    // Counts the evaluations let through. The count is added to each signature, so patches that
    // would sign alike still come out with different signatures in most cases and are not taken
    // for duplicates.
    std::atomic<int> calls{0};

    // Static, with the fixture's gate passed as context, because the engine takes a plain function
    // pointer and a void pointer. The last steps accept every patch as viable.
    static int evaluate(void* context, QMSmartPtr<QMRiffPacker> patch, int* signature, bool* viable, uint32_t, double,
                        QMIRange, int, int, QMSmartPtr<QMRiffPacker>*)
    {
        auto* self = static_cast<GateEvaluator*>(context);
        std::unique_lock<std::mutex> hold(self->mutex);
        self->entered = true;
        self->changed.notify_all();
        // Waiting gives up the mutex, which is what lets waitEntered() and release() lock it while
        // the cycle is held here. If the gate was opened earlier, the predicate is already true
        // and the call does not block.
        self->changed.wait(hold, [self] { return self->open; });
        *viable = true;
        *signature = signatureOf(patch) + self->calls.fetch_add(1);
        return 0;
    }
    // Returns false when no evaluation has begun within five seconds, so a cycle that never starts
    // fails the test instead of hanging it. Because entered is never reset, it returns at once if
    // the evaluator got there first.
    bool waitEntered()
    {
        std::unique_lock<std::mutex> hold(mutex);
        return changed.wait_for(hold, std::chrono::seconds(5), [this] { return entered; });
    }
    // May be called more than once: TearDown() calls it again after a test that has already opened
    // the gate, and also opens it for a test that left early through a failed ASSERT.
    void release()
    {
        std::lock_guard<std::mutex> hold(mutex);
        // Set under the mutex, so the evaluator cannot test the flag, find it false and then miss
        // the notification before it starts to wait.
        open = true;
        changed.notify_all();
    }
};

// Each test gets a fresh engine without a render engine behind it, plus the two evaluators that
// stand in for the patch analysis. The helpers that return values use EXPECT_ macros, since
// ASSERT_ macros only compile in functions returning void; after a failure they carry on and
// return what they have.
class EvolutionEngineTest : public ::testing::Test {
protected:
    int64_t create()
    {
        int64_t id = 0;
        EXPECT_EQ(engine.createPopulation(0, 0, &id), kStatusDone);
        return id;
    }

    // A population of count members with gene count genes, made by a random refill judged
    // by a stub that accepts everything with distinct signatures.
    int64_t filled(int count, int genes = 8)
    {
        const int64_t id = create();
        // Has to come before the refill starts, because a running cycle refuses a new evaluator.
        // Gene count and size are likewise set first, so the cycle works with them from its first
        // child.
        EXPECT_EQ(engine.setPatchEvaluator(id, &StubEvaluator::evaluate, &stub), kStatusDone);
        EXPECT_EQ(engine.setGeneCount(id, genes), kStatusDone);
        EXPECT_EQ(engine.setPopulationSize(id, count), kStatusDone);
        EXPECT_EQ(engine.startRandomRefill(id), kStatusDone);
        // startRandomRefill() only starts the cycle, which adds members on a thread of its own, so
        // the count is polled. A failed query counts as not there yet.
        EXPECT_TRUE(waitUntil([&] {
            int32_t n = 0;
            return engine.getMemberCount(id, &n) == kStatusDone && n == count;
        }));
        // The cycle's thread ends right after the last child.
        EXPECT_TRUE(
            waitUntil([&] { return engine.setPopulationChangedListener(id, nullptr, nullptr) == kStatusDone; }));
        return id;
    }

    // Turns a position into a genotype id. An index outside the population records a test failure
    // and returns 0, because the engine leaves the output alone when it refuses.
    int64_t memberAt(int64_t population, int32_t index)
    {
        int64_t id = 0;
        EXPECT_EQ(engine.getGenotypeIdAt(population, index, &id), kStatusDone);
        return id;
    }

    // Asks for the size, then writes into a buffer of exactly that size; the engine refuses a
    // buffer even one byte shorter. Equal results for two genotypes are used below to show that a
    // copy is faithful.
    Bytes genotypeBytes(int64_t population, int64_t genotype)
    {
        int32_t size = 0;
        EXPECT_EQ(engine.getGenotypeByteSize(population, genotype, &size), kStatusDone);
        Bytes bytes(static_cast<size_t>(size));
        EXPECT_EQ(engine.writeGenotype(population, genotype, bytes.data(), size), kStatusDone);
        return bytes;
    }

    // The size and the bytes come from two separate calls, so the population must not change in
    // between. The tests call this only on populations with no cycle running.
    Bytes populationBytes(int64_t population)
    {
        int32_t size = 0;
        EXPECT_EQ(engine.getPopulationByteSize(population, &size), kStatusDone);
        Bytes bytes(static_cast<size_t>(size));
        EXPECT_EQ(engine.writePopulation(population, bytes.data(), size), kStatusDone);
        return bytes;
    }

    // Unlike genotypeBytes(), the result carries a checksum, so a QMRiffPacker told to verify
    // accepts it and addGenotypeFromPatch() can read it back.
    Bytes patchBytes(int64_t population, int64_t genotype)
    {
        int32_t size = 0;
        EXPECT_EQ(engine.getGenotypePatchByteSize(population, genotype, &size), kStatusDone);
        Bytes bytes(static_cast<size_t>(size));
        EXPECT_EQ(engine.writeGenotypePatch(population, genotype, bytes.data(), size), kStatusDone);
        return bytes;
    }

    // A cycle held in the gate must not outlive the test: let it go before the engine ends.
    void TearDown() override { gate.release(); }

    // The order of these three matters. Members are destroyed in reverse, so the engine goes
    // first, while the evaluators whose addresses it was given as callback contexts still exist.
    // Moving the engine above them would leave those pointers dangling during its destruction.
    StubEvaluator stub;
    GateEvaluator gate;
    QMEvolutionEngine engine;
};

// Reads the settings of a new population, then writes values inside and outside their ranges, and
// finally clones the engine and removes the population. The population stays empty throughout and
// no cycle is started.
TEST_F(EvolutionEngineTest, AFreshPopulationHasTheDefaults)
{
    EXPECT_STREQ(engine.getClassName(), "QMEvolutionEngine");
    const int64_t id = create();
    EXPECT_NE(id, 0);
    EXPECT_EQ(engine.getPopulationCount(), 1);
    // The outputs start at values the defaults cannot have, here -1 and further down -1.0 and
    // true, so a getter that answers done without writing is caught.
    int32_t n = -1;
    EXPECT_EQ(engine.getPopulationSize(id, &n), kStatusDone);
    EXPECT_EQ(n, 150);
    EXPECT_EQ(engine.getGeneCount(id, &n), kStatusDone);
    EXPECT_EQ(n, 100);
    EXPECT_EQ(engine.getMemberCount(id, &n), kStatusDone);
    EXPECT_EQ(n, 0);
    double x = -1.0;
    EXPECT_EQ(engine.getCrossoverFactor(id, &x), kStatusDone);
    // This is 0.02 rounded to a float and widened to a double. The comparison is exact, so writing
    // 0.02 here would fail.
    EXPECT_EQ(x, 0.019999999552965164);
    EXPECT_EQ(engine.getMutationFactor(id, &x), kStatusDone);
    EXPECT_EQ(x, 0.0);
    bool fit = true;
    EXPECT_EQ(engine.hasFitMember(id, &fit), kStatusDone);
    EXPECT_FALSE(fit);
    // Without a render engine, no analysis is installed.
    EXPECT_EQ(engine.getAnalysisContext(id), nullptr);

    // The setters store clamped values.
    EXPECT_EQ(engine.setPopulationSize(id, 500), kStatusDone);
    // 500 is above the limit and is stored as 150, although the setter answers done. Callers have
    // to read the value back to learn what took effect.
    EXPECT_EQ(engine.getPopulationSize(id, &n), kStatusDone);
    EXPECT_EQ(n, 150);
    EXPECT_EQ(engine.setMutationFactor(id, 3.0), kStatusDone);
    EXPECT_EQ(engine.getMutationFactor(id, &x), kStatusDone);
    // Clamped from 3.0 to the upper limit; the crossover factor below is given 0.5, which lies
    // within its range and comes back unchanged.
    EXPECT_EQ(x, 0.25);
    EXPECT_EQ(engine.setCrossoverFactor(id, 0.5), kStatusDone);
    EXPECT_EQ(engine.getCrossoverFactor(id, &x), kStatusDone);
    EXPECT_EQ(x, 0.5);
    // The yield level is refused rather than clamped when it is out of range. With an unknown
    // population the same -1 answers kStatusUnknownId, so the lookup comes before the range check.
    EXPECT_EQ(engine.setYieldLevel(id, -1), kStatusBadArgument);
    EXPECT_EQ(engine.setYieldLevel(id, 4), kStatusDone);

    // A clone is an engine of its own with nothing in it.
    std::unique_ptr<QMObject> copy(engine.clone());
    // clone() hands back a QMObject that the caller owns, so the cast is needed to reach the
    // population count and also proves the type.
    auto* other = dynamic_cast<QMEvolutionEngine*>(copy.get());
    ASSERT_NE(other, nullptr);
    EXPECT_NE(other->getId(), engine.getId());
    EXPECT_EQ(other->getPopulationCount(), 0);

    EXPECT_EQ(engine.removePopulation(id), kStatusDone);
    // Removing the same id a second time shows that the registry has dropped it, not merely
    // emptied the population.
    EXPECT_EQ(engine.removePopulation(id), kStatusUnknownId);
    EXPECT_EQ(engine.getPopulationCount(), 0);
}

// Every operation on an id never created answers 12; the getters whose output is checked
// first answer 11 for a null output.
TEST_F(EvolutionEngineTest, UnknownPopulationsAndNullOutputs)
{
    create(); // the registry is not empty
    int32_t n = 0;
    int64_t id = 0;
    double x = 0.0;
    bool b = false;
    uint8_t buffer[64] = {};
    // getGenotypeFingerprint() is given no length, so the array must have room for
    // kFingerprintSize numbers.
    int32_t print[QMGenotype::kFingerprintSize] = {};
    // These bytes are no population, genotype or patch, yet the rows expect kStatusUnknownId: the
    // missing population is reported ahead of anything wrong with the content.
    const uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    const int64_t p = kNoSuchId;
    // Each lambda captures the locals above by reference and runs only in the loop below, so the
    // table adds a case with one line. The null-output rows also use the unknown id, which makes
    // kStatusBadArgument proof that the output is checked before the population is looked up.
    const struct {
        const char* name;
        std::function<int32_t()> call;
        int32_t answer;
    } rows[] = {
        {"removePopulation", [&] { return engine.removePopulation(p); }, kStatusUnknownId},
        {"getMemberCount", [&] { return engine.getMemberCount(p, &n); }, kStatusUnknownId},
        {"getGenotypeIdAt", [&] { return engine.getGenotypeIdAt(p, 0, &id); }, kStatusUnknownId},
        {"getPopulationSize", [&] { return engine.getPopulationSize(p, &n); }, kStatusUnknownId},
        {"setPopulationSize", [&] { return engine.setPopulationSize(p, 10); }, kStatusUnknownId},
        {"getGeneCount", [&] { return engine.getGeneCount(p, &n); }, kStatusUnknownId},
        {"setGeneCount", [&] { return engine.setGeneCount(p, 10); }, kStatusUnknownId},
        {"getCrossoverFactor", [&] { return engine.getCrossoverFactor(p, &x); }, kStatusUnknownId},
        {"setCrossoverFactor", [&] { return engine.setCrossoverFactor(p, 0.1); }, kStatusUnknownId},
        {"getMutationFactor", [&] { return engine.getMutationFactor(p, &x); }, kStatusUnknownId},
        {"setMutationFactor", [&] { return engine.setMutationFactor(p, 0.1); }, kStatusUnknownId},
        {"setYieldLevel", [&] { return engine.setYieldLevel(p, -1); }, kStatusUnknownId},
        {"addEvaluationFlags", [&] { return engine.addEvaluationFlags(p, 1); }, kStatusUnknownId},
        {"clearEvaluationFlags", [&] { return engine.clearEvaluationFlags(p); }, kStatusUnknownId},
        {"startRandomRefill", [&] { return engine.startRandomRefill(p); }, kStatusUnknownId},
        {"setBreeding", [&] { return engine.setBreeding(p, true); }, kStatusUnknownId},
        {"getRejectionCounts", [&] { return engine.getRejectionCounts(p, 0, 0, &n, &n); }, kStatusUnknownId},
        {"hasFitMember", [&] { return engine.hasFitMember(p, &b); }, kStatusUnknownId},
        {"getFitness", [&] { return engine.getFitness(p, 1, &x); }, kStatusUnknownId},
        {"rateGenotype", [&] { return engine.rateGenotype(p, 1, 0.5); }, kStatusUnknownId},
        {"setGenotypeSelected", [&] { return engine.setGenotypeSelected(p, 1, 0); }, kStatusUnknownId},
        {"removeGenotype", [&] { return engine.removeGenotype(p, 1); }, kStatusUnknownId},
        {"removeSelected", [&] { return engine.removeSelected(p); }, kStatusUnknownId},
        {"removeUnfit", [&] { return engine.removeUnfit(p); }, kStatusUnknownId},
        {"setChildBornListener", [&] { return engine.setChildBornListener(p, nullptr, nullptr); }, kStatusUnknownId},
        {"setPopulationChangedListener", [&] { return engine.setPopulationChangedListener(p, nullptr, nullptr); },
         kStatusUnknownId},
        {"addGenerationFinishedListener", [&] { return engine.addGenerationFinishedListener(p, nullptr, nullptr); },
         kStatusUnknownId},
        {"setPatchEvaluator", [&] { return engine.setPatchEvaluator(p, nullptr, nullptr); }, kStatusUnknownId},
        {"getPopulationByteSize", [&] { return engine.getPopulationByteSize(p, &n); }, kStatusUnknownId},
        {"writePopulation", [&] { return engine.writePopulation(p, buffer, 64); }, kStatusUnknownId},
        {"loadPopulationFromBytes", [&] { return engine.loadPopulationFromBytes(p, bytes, 8); }, kStatusUnknownId},
        {"getGenotypeByteSize", [&] { return engine.getGenotypeByteSize(p, 1, &n); }, kStatusUnknownId},
        {"writeGenotype", [&] { return engine.writeGenotype(p, 1, buffer, 64); }, kStatusUnknownId},
        {"addGenotypeFromBytes", [&] { return engine.addGenotypeFromBytes(p, bytes, 8, &id); }, kStatusUnknownId},
        {"getGenotypeGeneCount", [&] { return engine.getGenotypeGeneCount(p, 1, &n); }, kStatusUnknownId},
        {"getGenotypeFingerprint", [&] { return engine.getGenotypeFingerprint(p, 1, print); }, kStatusUnknownId},
        {"getGenotypePatchByteSize", [&] { return engine.getGenotypePatchByteSize(p, 1, &n); }, kStatusUnknownId},
        {"writeGenotypePatch", [&] { return engine.writeGenotypePatch(p, 1, buffer, 64); }, kStatusUnknownId},
        {"addGenotypeFromPatch", [&] { return engine.addGenotypeFromPatch(p, bytes, 8, &id); }, kStatusUnknownId},
        // Null outputs, checked before the lookup.
        {"createPopulation, null", [&] { return engine.createPopulation(0, 0, nullptr); }, kStatusBadArgument},
        {"getGenotypeGeneCount, null", [&] { return engine.getGenotypeGeneCount(p, 1, nullptr); }, kStatusBadArgument},
        {"hasFitMember, null", [&] { return engine.hasFitMember(p, nullptr); }, kStatusBadArgument},
        {"getPopulationSize, null", [&] { return engine.getPopulationSize(p, nullptr); }, kStatusBadArgument},
        {"getGeneCount, null", [&] { return engine.getGeneCount(p, nullptr); }, kStatusBadArgument},
        {"getCrossoverFactor, null", [&] { return engine.getCrossoverFactor(p, nullptr); }, kStatusBadArgument},
        {"getMutationFactor, null", [&] { return engine.getMutationFactor(p, nullptr); }, kStatusBadArgument},
        {"getMemberCount, null", [&] { return engine.getMemberCount(p, nullptr); }, kStatusBadArgument},
        {"getGenotypeIdAt, null", [&] { return engine.getGenotypeIdAt(p, 0, nullptr); }, kStatusBadArgument},
        {"getFitness, null", [&] { return engine.getFitness(p, 1, nullptr); }, kStatusBadArgument},
        {"getRejectionCounts, null", [&] { return engine.getRejectionCounts(p, 0, 0, nullptr, &n); },
         kStatusBadArgument},
        {"getPopulationByteSize, null", [&] { return engine.getPopulationByteSize(p, nullptr); }, kStatusBadArgument},
        {"getGenotypeByteSize, null", [&] { return engine.getGenotypeByteSize(p, 1, nullptr); }, kStatusBadArgument},
        {"getGenotypeFingerprint, null", [&] { return engine.getGenotypeFingerprint(p, 1, nullptr); },
         kStatusBadArgument},
        // The byte readers answer 12 for null bytes as for an unknown population.
        {"loadPopulationFromBytes, null bytes", [&] { return engine.loadPopulationFromBytes(p, nullptr, 8); },
         kStatusUnknownId},
    };
    // EXPECT_EQ lets the loop go on after a wrong answer, so one run reports every failing row by
    // name.
    for (const auto& row : rows)
        EXPECT_EQ(row.call(), row.answer) << row.name;

    // An empty registry answers 12 as well.
    QMEvolutionEngine empty;
    EXPECT_EQ(empty.getMemberCount(kNoSuchId, &n), kStatusUnknownId);
}

// Follows six unrated members down to none: rating one, removing another by selection (6 to 5),
// removing the rated one by id (5 to 4) and clearing the unrated rest (4 to 0). The order matters,
// since the later counts depend on the earlier removals.
TEST_F(EvolutionEngineTest, MembersRatingsAndSelection)
{
    const int64_t p = filled(6);
    int32_t n = 0;
    EXPECT_EQ(engine.getMemberCount(p, &n), kStatusDone);
    EXPECT_EQ(n, 6);
    int64_t id = -1;
    // Valid positions run from 0 to 5 here, so 6 is the first one past the end.
    EXPECT_EQ(engine.getGenotypeIdAt(p, 6, &id), kStatusIndexOutOfRange);
    EXPECT_EQ(engine.getGenotypeIdAt(p, -1, &id), kStatusIndexOutOfRange);
    // Still the preset value: a refused lookup does not write its output.
    EXPECT_EQ(id, -1);
    const int64_t first = memberAt(p, 0);
    const int64_t second = memberAt(p, 1);
    EXPECT_NE(first, second);

    double fitness = -1.0;
    EXPECT_EQ(engine.getFitness(p, first, &fitness), kStatusDone);
    // A member nobody has rated has fitness 0.0, and hasFitMember() turns true only once a rating
    // such as the 0.8 below is stored.
    EXPECT_EQ(fitness, 0.0);
    EXPECT_EQ(engine.rateGenotype(p, first, 0.8), kStatusDone);
    EXPECT_EQ(engine.getFitness(p, first, &fitness), kStatusDone);
    EXPECT_EQ(fitness, 0.8);
    EXPECT_EQ(engine.rateGenotype(p, kNoSuchId, 0.8), kStatusFailed);
    EXPECT_EQ(engine.getFitness(p, kNoSuchId, &fitness), kStatusFailed);
    bool fit = false;
    EXPECT_EQ(engine.hasFitMember(p, &fit), kStatusDone);
    EXPECT_TRUE(fit);

    int32_t genes = 0;
    EXPECT_EQ(engine.getGenotypeGeneCount(p, first, &genes), kStatusDone);
    EXPECT_EQ(genes, 8);
    // For a genotype that the population does not hold, the gene count and fingerprint getters
    // answer kStatusQueued, as do the byte and patch forms in the tests below. Rating, fitness,
    // selection and removal answer kStatusFailed instead.
    EXPECT_EQ(engine.getGenotypeGeneCount(p, kNoSuchId, &genes), kStatusQueued);
    int32_t print[QMGenotype::kFingerprintSize] = {};
    EXPECT_EQ(engine.getGenotypeFingerprint(p, first, print), kStatusDone);
    EXPECT_EQ(engine.getGenotypeFingerprint(p, kNoSuchId, print), kStatusQueued);

    EXPECT_EQ(engine.setGenotypeSelected(p, second, 0), kStatusDone);
    EXPECT_EQ(engine.setGenotypeSelected(p, kNoSuchId, 0), kStatusFailed);
    // Only second was selected, so one member goes and first, which is needed next, stays.
    EXPECT_EQ(engine.removeSelected(p), kStatusDone);
    EXPECT_EQ(engine.getMemberCount(p, &n), kStatusDone);
    EXPECT_EQ(n, 5);
    EXPECT_EQ(engine.removeGenotype(p, first), kStatusDone);
    EXPECT_EQ(engine.removeGenotype(p, first), kStatusFailed);
    // first was the only rated member and is gone by now, so the four that remain all have fitness
    // 0.0 and are removed together.
    EXPECT_EQ(engine.removeUnfit(p), kStatusDone);
    EXPECT_EQ(engine.getMemberCount(p, &n), kStatusDone);
    EXPECT_EQ(n, 0);

    // Breeding needs a rated member; switching it off always answers 9.
    EXPECT_EQ(engine.setBreeding(p, true), kStatusFailed);
    EXPECT_EQ(engine.setBreeding(p, false), kStatusFailed);
    int32_t unfit = -1;
    int32_t duplicates = -1;
    // The stub accepted every patch and gave each a distinct signature, so the refill had nothing
    // to reject. The outputs start at -1 to show that the zeros were really written.
    EXPECT_EQ(engine.getRejectionCounts(p, 0, 0, &unfit, &duplicates), kStatusDone);
    EXPECT_EQ(unfit, 0);
    EXPECT_EQ(duplicates, 0);
}

// A genotype's bytes carry no checksum and add an unrated copy elsewhere; a population's
// bytes carry the checksum, which loading verifies.
TEST_F(EvolutionEngineTest, GenotypeAndPopulationBytes)
{
    const int64_t source = filled(3);
    const int64_t target = create();
    const int64_t member = memberAt(source, 1);
    // The rating serves two checks: the copy made from genotype bytes must come out unrated, while
    // the population file must bring 0.6 back.
    ASSERT_EQ(engine.rateGenotype(source, member, 0.6), kStatusDone);
    const Bytes genotype = genotypeBytes(source, member);
    EXPECT_FALSE(QMRiffPacker(genotype.data(), static_cast<int32_t>(genotype.size()), true).isValid())
        << "no checksum was written";
    int64_t copy = 0;
    ASSERT_EQ(engine.addGenotypeFromBytes(target, genotype.data(), static_cast<int32_t>(genotype.size()), &copy),
              kStatusDone);
    EXPECT_NE(copy, member);
    double fitness = -1.0;
    EXPECT_EQ(engine.getFitness(target, copy, &fitness), kStatusDone);
    EXPECT_EQ(fitness, 0.0);
    // The copy has a different id and no rating, yet it writes the same bytes as the rated source.
    // The genotype form therefore carries neither of them.
    EXPECT_EQ(genotypeBytes(target, copy), genotype);
    // Five bytes cut the genotype short. On this failure the output is set to 0, replacing the id
    // of the earlier copy, so copy no longer names a member from here on.
    EXPECT_EQ(engine.addGenotypeFromBytes(target, genotype.data(), 5, &copy), kStatusFailed);
    EXPECT_EQ(copy, 0);

    // Short buffers and unknown members.
    int32_t size = 0;
    ASSERT_EQ(engine.getGenotypeByteSize(source, member, &size), kStatusDone);
    // Filled with a marker byte so that a partial write would show: a buffer one byte too small
    // must be refused before anything is written to it.
    Bytes small(static_cast<size_t>(size), 0xEE);
    EXPECT_EQ(engine.writeGenotype(source, member, small.data(), size - 1), kStatusBadArgument);
    EXPECT_EQ(small, Bytes(static_cast<size_t>(size), 0xEE));
    EXPECT_EQ(engine.writeGenotype(source, member, nullptr, size), kStatusBadArgument);
    EXPECT_EQ(engine.writeGenotype(source, kNoSuchId, small.data(), size), kStatusQueued);
    EXPECT_EQ(engine.getGenotypeByteSize(source, kNoSuchId, &size), kStatusQueued);

    // The whole population into an empty one: members, genes and fitness.
    const Bytes population = populationBytes(source);
    EXPECT_TRUE(QMRiffPacker(population.data(), static_cast<int32_t>(population.size()), true).isValid());
    const int64_t restored = create();
    ASSERT_EQ(engine.loadPopulationFromBytes(restored, population.data(), static_cast<int32_t>(population.size())),
              kStatusDone);
    int32_t n = 0;
    EXPECT_EQ(engine.getMemberCount(restored, &n), kStatusDone);
    EXPECT_EQ(n, 3);
    // Compares position by position, so this also checks that loading keeps the order of the
    // members. Member 1 below is the rated one for the same reason.
    for (int32_t i = 0; i < 3; ++i)
        EXPECT_EQ(genotypeBytes(restored, memberAt(restored, i)), genotypeBytes(source, memberAt(source, i)));
    EXPECT_EQ(engine.getFitness(restored, memberAt(restored, 1), &fitness), kStatusDone);
    EXPECT_EQ(fitness, 0.6);
    EXPECT_EQ(populationBytes(restored).size(), population.size());

    // One byte changed: the checksum refuses it, and nothing is added.
    Bytes damaged = population;
    // Flips a single bit in the middle and leaves the length alone, so the bytes still have the
    // size of a complete file and only their content differs.
    damaged[damaged.size() / 2] ^= 0x10;
    const Bytes garbage = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    QMRiffPacker old(QMGenotypePopulation::kFileChunkId);
    const uint8_t oldVersion[16] = {1, 0, 0, 0, 0, 0, 0, 0, 9, 0, 0, 0, 0, 0, 0, 0};
    old.addChild(QMSmartPtr<QMRiffPacker>(new QMRiffPacker(QMRiffPacker::kVersionChunkId, oldVersion, 16)));
    // writeToBuffer() is given no length, so the buffer must be sized from getPackedSize() first.
    Bytes oldBytes(static_cast<size_t>(old.getPackedSize()));
    old.writeToBuffer(oldBytes.data(), true);
    // The rows hold references to the byte vectors above, which have to outlive the loop. An
    // unaccepted version gets a status of its own, so a caller can tell it from damaged data.
    const struct {
        const char* name;
        const Bytes& bytes;
        int32_t answer;
    } rows[] = {
        {"damaged", damaged, kStatusBadData},
        {"garbage", garbage, kStatusBadData},
        {"version 1.0.9", oldBytes, kStatusNewerVersion},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(engine.loadPopulationFromBytes(restored, row.bytes.data(), static_cast<int32_t>(row.bytes.size())),
                  row.answer)
            << row.name;
        // Loading is all or nothing: after each refusal the population still has its three
        // members.
        EXPECT_EQ(engine.getMemberCount(restored, &n), kStatusDone);
        EXPECT_EQ(n, 3) << row.name;
    }
    // A length of zero with a valid pointer counts as bad data, unlike null bytes, which answer
    // kStatusUnknownId in the table above.
    EXPECT_EQ(engine.loadPopulationFromBytes(restored, population.data(), 0), kStatusBadData);

    // A population that cannot hold every member of the file takes none.
    EXPECT_EQ(engine.writePopulation(source, nullptr, 10), kStatusBadArgument);
    Bytes tooSmall(population.size() - 1);
    EXPECT_EQ(engine.writePopulation(source, tooSmall.data(), static_cast<int32_t>(tooSmall.size())),
              kStatusBadArgument);
}

// Loads the file of a full population into that same population. Loading adds members rather than
// replacing them, so it would need 300 genotypes.
TEST_F(EvolutionEngineTest, AFullPoolRefusesAWholeFile)
{
    const int64_t big = filled(150, 4);
    const Bytes bytes = populationBytes(big);
    // 150 members and 150 more do not fit 155 genotypes.
    EXPECT_EQ(engine.loadPopulationFromBytes(big, bytes.data(), static_cast<int32_t>(bytes.size())), kStatusNoRoom);
    int32_t n = 0;
    EXPECT_EQ(engine.getMemberCount(big, &n), kStatusDone);
    // The count has not moved, so the few genotypes still free were not used for the first members
    // of the file.
    EXPECT_EQ(n, 150);
}

// Genotypes as patches: the size query never answers done without writing, the bytes are
// a checksummed "ptch" whose last child is the version, and they come back as a member.
TEST_F(EvolutionEngineTest, GenotypePatches)
{
    const int64_t p = filled(2);
    const int64_t member = memberAt(p, 0);
    // An unlikely preset, checked below, shows that a refused size query leaves the output alone.
    int32_t size = -7;
    EXPECT_EQ(engine.getGenotypePatchByteSize(p, kNoSuchId, &size), kStatusQueued);
    EXPECT_EQ(size, -7);
    EXPECT_EQ(engine.getGenotypePatchByteSize(p, member, nullptr), kStatusBadArgument);
    uint8_t scratch[16];
    // Sixteen bytes are too few for a patch, as the call for a real member below shows, but the
    // missing genotype is what gets reported: the lookup comes before the size check.
    EXPECT_EQ(engine.writeGenotypePatch(p, kNoSuchId, scratch, 16), kStatusQueued);
    EXPECT_EQ(engine.writeGenotypePatch(p, member, nullptr, 16), kStatusBadArgument);
    EXPECT_EQ(engine.writeGenotypePatch(p, member, scratch, 16), kStatusBadArgument);

    const Bytes patch = patchBytes(p, member);
    const QMRiffPacker tree(patch.data(), static_cast<int32_t>(patch.size()), true);
    ASSERT_TRUE(tree.isValid());
    EXPECT_EQ(tree.getChunkId(), qmFourCC("ptch"));
    // One "op  " child for each of the eight genes that filled() asks for by default.
    EXPECT_EQ(tree.countChildren(qmFourCC("op  ")), 8);
    const QMSmartPtr<QMRiffPacker> last = tree.getChild(tree.getChildCount() - 1);
    ASSERT_EQ(last->getChunkId(), qmFourCC("ver "));
    ASSERT_EQ(last->getDataSize(), 16);
    const uint8_t version[16] = {1, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(last->getData(), version, 16), 0);
    // A voice loads it.
    VoiceRig voices;
    auto voice = voices.makeVoice();
    // Parsed a second time because load() takes a QMSmartPtr, and tree is a local object that must
    // not be handed to one.
    const QMSmartPtr<QMRiffPacker> parsed(new QMRiffPacker(patch.data(), static_cast<int32_t>(patch.size()), true));
    EXPECT_EQ(VoiceRig::load(*voice, parsed), kStatusDone);

    // Back as a member of another population.
    const int64_t target = create();
    int64_t added = 0;
    ASSERT_EQ(engine.addGenotypeFromPatch(target, patch.data(), static_cast<int32_t>(patch.size()), &added),
              kStatusDone);
    int32_t genes = 0;
    EXPECT_EQ(engine.getGenotypeGeneCount(target, added, &genes), kStatusDone);
    // The eight "op  " children come back as eight genes, so the round trip through the patch form
    // loses none.
    EXPECT_EQ(genes, 8);
    EXPECT_EQ(engine.addGenotypeFromPatch(target, nullptr, 10, &added), kStatusBadArgument);
    // addGenotypeFromPatch() answers kStatusQueued both for bytes that are no patch and for a
    // patch with one flipped bit. The population loader answers kStatusBadData in the same
    // situations.
    const Bytes garbage = {9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9};
    EXPECT_EQ(engine.addGenotypeFromPatch(target, garbage.data(), static_cast<int32_t>(garbage.size()), &added),
              kStatusQueued);
    Bytes damaged = patch;
    damaged[damaged.size() / 2] ^= 0x01;
    EXPECT_EQ(engine.addGenotypeFromPatch(target, damaged.data(), static_cast<int32_t>(damaged.size()), &added),
              kStatusQueued);

    // With no genotype free in the pool: no room, and the pool is as it was.
    int32_t before = 0;
    EXPECT_EQ(engine.getMemberCount(target, &before), kStatusDone);
    // The facade reaches the pools only through operations: take every genotype by adding
    // copies until none is left.
    int64_t copy = 0;
    int addedCount = 0;
    // Ends at the first answer other than done, and the call after the loop checks that the reason
    // is a lack of room. The population size, 150 by default, does not stop these additions: with
    // a pool of 155, the one member from before and 153 copies make 154.
    while (engine.addGenotypeFromPatch(target, patch.data(), static_cast<int32_t>(patch.size()), &copy) == kStatusDone)
        ++addedCount;
    EXPECT_EQ(engine.addGenotypeFromPatch(target, patch.data(), static_cast<int32_t>(patch.size()), &copy),
              kStatusNoRoom);
    int32_t after = 0;
    EXPECT_EQ(engine.getMemberCount(target, &after), kStatusDone);
    EXPECT_EQ(after, before + addedCount);
    // One genotype stays for the temporary: every other one became a member.
    EXPECT_EQ(after, QMGenotypePopulation::kGenotypePoolSize - 1);
}

// While a cycle runs, loading a population file answers busy and the population refuses
// the changes that would mix with the cycle; genotypes from patches still come in.
TEST_F(EvolutionEngineTest, ACycleRefusesWhatWouldMixWithIt)
{
    // The donor is filled and turned into bytes before the gated cycle starts, so the file and the
    // patch are known to be good and a refusal below comes from the cycle alone.
    const int64_t donor = filled(2);
    const Bytes file = populationBytes(donor);
    const Bytes patch = patchBytes(donor, memberAt(donor, 0));

    const int64_t p = create();
    ASSERT_EQ(engine.setPatchEvaluator(p, &GateEvaluator::evaluate, &gate), kStatusDone);
    ASSERT_EQ(engine.setGeneCount(p, 8), kStatusDone);
    ASSERT_EQ(engine.setPopulationSize(p, 3), kStatusDone);
    ASSERT_EQ(engine.startRandomRefill(p), kStatusDone);
    // Without this wait the calls below could run before the cycle is under way. If it fails, the
    // test returns early and TearDown() still frees the cycle's thread.
    ASSERT_TRUE(gate.waitEntered());

    EXPECT_EQ(engine.loadPopulationFromBytes(p, file.data(), static_cast<int32_t>(file.size())), kStatusBusy);
    EXPECT_EQ(engine.startRandomRefill(p), kStatusFailed);
    EXPECT_EQ(engine.setPatchEvaluator(p, &StubEvaluator::evaluate, &stub), kStatusFailed);
    // The waits here and in filled() rely on this refusal: they retry the same harmless call until
    // it answers done, which marks the end of the cycle.
    EXPECT_EQ(engine.setPopulationChangedListener(p, nullptr, nullptr), kStatusFailed);
    int64_t added = 0;
    // Succeeds while the evaluator is still blocked, so the engine must not hold a lock that this
    // operation needs while it calls the evaluator.
    EXPECT_EQ(engine.addGenotypeFromPatch(p, patch.data(), static_cast<int32_t>(patch.size()), &added), kStatusDone);
    EXPECT_NE(added, 0);

    gate.release();
    ASSERT_TRUE(waitUntil([&] { return engine.setPopulationChangedListener(p, nullptr, nullptr) == kStatusDone; }));
    int32_t n = 0;
    EXPECT_EQ(engine.getMemberCount(p, &n), kStatusDone);
    // The genotype added from the patch counts towards the size of three, so the cycle only had to
    // supply the other two.
    EXPECT_EQ(n, 3);
    // Now the file loads.
    EXPECT_EQ(engine.loadPopulationFromBytes(p, file.data(), static_cast<int32_t>(file.size())), kStatusDone);
    EXPECT_EQ(engine.getMemberCount(p, &n), kStatusDone);
    // Three members plus two from the file. The size of three limits what a refill produces, not
    // what loading may add.
    EXPECT_EQ(n, 5);
}

// Made with a render engine, each population gets the engine's analysis on a part of its
// own: disabled, left out of presets, removed with the population.
TEST(EvolutionEngineAnalysis, EachPopulationHasAnAnalysisPartOfItsOwn)
{
    // Declared outside the inner block because the evolution engine keeps using it and must end
    // first; the count after the block can then show that the remaining analysis part went with
    // it.
    QMRenderEngine render;
    render.setActive(true);
    {
        QMEvolutionEngine engine(&render);
        int64_t a = 0;
        int64_t b = 0;
        ASSERT_EQ(engine.createPopulation(0, 0, &a), kStatusDone);
        ASSERT_EQ(engine.createPopulation(0, 0, &b), kStatusDone);
        QMPatchAnalysisContext* contextA = engine.getAnalysisContext(a);
        QMPatchAnalysisContext* contextB = engine.getAnalysisContext(b);
        ASSERT_NE(contextA, nullptr);
        ASSERT_NE(contextB, nullptr);
        EXPECT_EQ(contextA->engine, &render);
        EXPECT_NE(contextA->analysisPartId, contextB->analysisPartId);
        QMRendererManager* manager = render.getRendererManager();
        // Two populations account for both parts, so nothing else has added one.
        EXPECT_EQ(manager->partCount(), 2);
        for (const QMPatchAnalysisContext* context : {contextA, contextB}) {
            bool enabled = true;
            EXPECT_EQ(manager->isPartActive(context->analysisPartId, &enabled), kStatusDone);
            EXPECT_FALSE(enabled);
            EXPECT_EQ(manager->partPoolSize(context->analysisPartId), 1);
        }
        EXPECT_EQ(manager->writeFullPresetRiff()->countChildren(qmFourCC("rndr")), 0);

        // Copied before the removal, so that the checks below need not read contextA once its
        // population is gone.
        const int64_t partA = contextA->analysisPartId;
        EXPECT_EQ(engine.removePopulation(a), kStatusDone);
        EXPECT_FALSE(manager->hasPart(partA));
        // The part of the second population stays until the evolution engine itself ends.
        EXPECT_EQ(manager->partCount(), 1);
    }
    // The engine's end takes the remaining part with it.
    EXPECT_EQ(render.getRendererManager()->partCount(), 0);
    render.setActive(false);
}

} // namespace
