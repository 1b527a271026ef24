/*
 * Exercises the breeding population through its public calls: clamped parameters, member copies,
 * selection, ratings, and whole cycles that fill or breed. A cycle test typically adds members
 * built from the fixture's own pools, sets ratings and limits, registers callbacks, starts the
 * cycle and waits for its end before it reads members, events or the stub evaluator's records.
 * Events and StubEvaluator are reached through context pointers, so both must outlive the cycle
 * that calls them. Free counts of the population's three pools, taken before and after, show
 * whether rejected or removed members gave back what they held.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "evolution/QMGenotypePopulation.h"
#include "evolution/QMGenotypeTranslator.h"
#include "foundation/QMRandom.h"
#include "tests/evolution/EvolutionRig.h"

using namespace quillmere;
using namespace velmora_evolution_test;

namespace {

using Population = QMGenotypePopulation;

// What the population reported, in order, as short strings.
struct Events {
    std::mutex mutex;
    std::vector<std::string> log;
    // Two entries per birth: parents[2 * i] and parents[2 * i + 1] belong to children[i]. Both are
    // 0 for a child of a random fill.
    std::vector<int64_t> parents;
    // One entry per reported birth, kept or not: a child dropped as a duplicate is reported with
    // id 0, so this can be longer than the list of added members.
    std::vector<int64_t> children;
    // Each generation end's report: (outcome, children added).
    std::vector<std::pair<uint64_t, uint64_t>> endings;
    int64_t expectedSender = 0;
    // changed, finished and born fold their check into this with &&, so one wrong sender keeps it
    // false and a single look at the end of a test covers all earlier calls.
    bool senderOk = true;

    void add(const std::string& line)
    {
        std::lock_guard<std::mutex> guard(mutex);
        log.push_back(line);
    }

    // A change notice carries no payload, so both words must be 0. A failed check only clears
    // senderOk; the line is logged either way, which keeps the order of events readable.
    static void changed(void* context, int64_t sender, uint64_t a, uint64_t b)
    {
        Events* self = static_cast<Events*>(context);
        self->senderOk = self->senderOk && sender == self->expectedSender && a == 0 && b == 0;
        self->add("changed");
    }
    static void finished(void* context, int64_t sender, uint64_t a, uint64_t b)
    {
        Events* self = static_cast<Events*>(context);
        self->senderOk = self->senderOk && sender == self->expectedSender;
        {
            // The guard ends with this block because add locks the same mutex, and std::mutex is
            // not recursive: calling add while still holding it would be undefined behaviour,
            // typically a deadlock.
            std::lock_guard<std::mutex> guard(self->mutex);
            self->endings.emplace_back(a, b);
        }
        self->add("finished");
    }
    // Logs a different line from finished, so the order of several registered callbacks can be
    // read from the log. It leaves endings and senderOk alone.
    static void finishedAgain(void* context, int64_t, uint64_t, uint64_t)
    {
        static_cast<Events*>(context)->add("finished again");
    }
    static void born(void* context, int64_t population, int64_t parentA, int64_t parentB, int64_t child)
    {
        Events* self = static_cast<Events*>(context);
        self->senderOk = self->senderOk && population == self->expectedSender;
        self->parents.push_back(parentA);
        self->parents.push_back(parentB);
        self->children.push_back(child);
        self->add("born");
    }

    // Counts exact matches only: "finished" does not count "finished again".
    int count(const std::string& line) const
    {
        int n = 0;
        for (const std::string& l : log)
            n += l == line ? 1 : 0;
        return n;
    }
};

// Gives each test a fresh population with its own pools, plus a separate maker whose pools supply
// source genotypes. Taking sources from the maker keeps the population's free counts free of test
// set-up.
class PopulationFixture : public ::testing::Test {
protected:
    PopulationFixture() : population(new Population())
    {
        // Set before a callback can be registered, since every sender check compares against this
        // id.
        events.expectedSender = population->getId();
        // A fixed seed makes the source genotypes the same on each run. It is separate from the
        // population's own seed, which tests set with setRandomSeed.
        random.setSeed(777);
    }

    // A random genotype of geneCount genes (as a random fill makes them), copied into the
    // population; answers the member id.
    int64_t addRandomMember(int geneCount = 12)
    {
        QMGenotype source;
        source.setDataBlock(maker.block());
        // Minimum and maximum are both geneCount, so the size is exact; the pool gets 20 bytes per
        // gene, 240 for the default of 12.
        source.fillRandom(geneCount, geneCount, geneCount * 20, &maker.genePool, &random);
        const int64_t id = population->addGenotypeCopy(&source);
        // The population holds its own copy by now, so the source's genes and block go back to the
        // maker. Without this, repeated calls would use up its 16 blocks.
        maker.recycle(source);
        return id;
    }

    // Most tests call this after their set-up, so notices from adding the first members stay out
    // of the log. The finished callback is appended to a list rather than replaced, so a second
    // call would log each ending twice.
    void listen()
    {
        population->setPopulationChangedCallback(&Events::changed, &events);
        population->setChildBornCallback(&Events::born, &events);
        population->addGenerationFinishedCallback(&Events::finished, &events);
    }

    // Only the stub's address is handed over, so the stub must live until the last cycle has
    // ended. An ASSERT in a helper returns from the helper alone; the test goes on with the
    // failure recorded.
    void evaluateWith(StubEvaluator& stub) { ASSERT_TRUE(population->setEvaluationCallback(&StubEvaluator::evaluate, &stub)); }

    // The point after which events and stub records may be read, because callbacks can still
    // arrive while a cycle runs. The 30 seconds are an upper bound for a hung cycle, not an
    // expected duration.
    void waitForCycle() { ASSERT_TRUE(population->waitForCycleEnd(30.0)); }

    // Compared as a whole: a member takes one genotype, one block and one gene item per gene, so a
    // leak in a single pool is enough to make two counts differ.
    struct FreeCounts {
        int genes, genotypes, blocks;
        bool operator==(const FreeCounts& o) const
        {
            return genes == o.genes && genotypes == o.genotypes && blocks == o.blocks;
        }
    };
    FreeCounts freeCounts()
    {
        return {population->getGenePool()->getFreeCount(), population->getGenotypePool()->getFreeCount(),
                population->getDataBlockPool()->getFreeCount()};
    }

    double fitnessOf(int64_t id)
    {
        // -99.0 is no fitness a test sets, so an output that was never written cannot pass for the
        // 0.0 of an unrated member.
        double value = -99.0;
        EXPECT_TRUE(population->getFitness(id, &value));
        return value;
    }

    // Members are destroyed in reverse order of declaration, so the population goes first, while
    // the events its callbacks point at and the maker's pools still exist.
    GenotypeMaker maker{4000, 16};
    QMRandom random;
    Events events;
    std::unique_ptr<Population> population;
};

} // namespace

// ---- Parameters ------------------------------------------------------------------------

TEST_F(PopulationFixture, DefaultsAndClampedParameters)
{
    Population& p = *population;
    EXPECT_STREQ(p.getClassName(), "QMGenotypePopulation");
    EXPECT_EQ(p.clone(), nullptr);
    EXPECT_EQ(p.getMutationFactor(), 0.0);
    // The double value of the float 0.02f. The comparison is exact, so the literal 0.02 would fail
    // here.
    EXPECT_EQ(p.getCrossoverFactor(), 0.019999999552965164);
    EXPECT_EQ(p.getGeneCount(), 100);
    EXPECT_EQ(p.getReservedCount(), 100);
    EXPECT_EQ(p.getTargetSize(), 150);
    EXPECT_EQ(p.maxSize(), 150);
    EXPECT_EQ(p.size(), 0);
    EXPECT_EQ(p.getYieldLevel(), 0);
    EXPECT_EQ(p.getGenePool()->getItemCount(), 18750);
    // Genotypes and blocks each number five more than the maximum size of 150, so a full
    // population still leaves items to build children with.
    EXPECT_EQ(p.getGenotypePool()->getItemCount(), 155);
    EXPECT_EQ(p.getDataBlockPool()->getItemCount(), 155);
    EXPECT_FALSE(p.isCycleRunning());
    EXPECT_EQ(p.getLastCycleOutcome(), Population::kCycleNone);

    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct RealCase {
        double in, mutation, crossover;
    };
    // Both setters get the same input, which shows their different upper bounds: 0.3 becomes 0.25
    // as mutation but stays 0.3 as crossover, and 2.0 becomes 0.25 and 1.0. Negative and
    // not-a-number input gives 0.0. The setters answer true even when they clamp.
    for (const RealCase& c : {RealCase{0.3, 0.25, 0.3}, RealCase{-1.0, 0.0, 0.0}, RealCase{nan, 0.0, 0.0},
                              RealCase{2.0, 0.25, 1.0}, RealCase{0.1, 0.1, 0.1}}) {
        EXPECT_TRUE(p.setMutationFactor(c.in));
        EXPECT_TRUE(p.setCrossoverFactor(c.in));
        EXPECT_EQ(p.getMutationFactor(), c.mutation) << c.in;
        EXPECT_EQ(p.getCrossoverFactor(), c.crossover) << c.in;
    }

    struct IntCase {
        int in, genes;
    };
    // The range runs from 1 to the gene pool's item count: 0 and -5 are raised to 1, and 1 << 30
    // is cut to 18750.
    for (const IntCase& c : {IntCase{64, 64}, IntCase{0, 1}, IntCase{-5, 1}, IntCase{1 << 30, 18750}}) {
        EXPECT_TRUE(p.setGeneCount(c.in));
        EXPECT_EQ(p.getGeneCount(), c.genes) << c.in;
    }
    EXPECT_TRUE(p.setTargetSize(500));
    EXPECT_EQ(p.getTargetSize(), 150);
    EXPECT_TRUE(p.setTargetSize(20));
    EXPECT_EQ(p.getTargetSize(), 20);
    // Too high a level is clamped to 10 and accepted, but a negative one is refused and leaves the
    // former value, here 3.
    EXPECT_TRUE(p.setYieldLevel(25));
    EXPECT_EQ(p.getYieldLevel(), 10);
    EXPECT_TRUE(p.setYieldLevel(3));
    EXPECT_FALSE(p.setYieldLevel(-1));
    EXPECT_EQ(p.getYieldLevel(), 3);
    // The call reports success, yet the reserved count read back is still 100.
    EXPECT_TRUE(p.setReservedLimit(7));
    EXPECT_EQ(p.getReservedCount(), 100);

    p.addEvaluationFlags(1 | 4);
    // Flags accumulate until they are cleared: 1 | 4 gives 5, and adding 8 gives 13.
    p.addEvaluationFlags(8);
    EXPECT_EQ(p.getEvaluationFlags(), 13u);
    p.clearEvaluationFlags();
    EXPECT_EQ(p.getEvaluationFlags(), 0u);
}

// ---- Members, selection, fitness ------------------------------------------------------

TEST_F(PopulationFixture, CopiesAreDeepUnratedMembersWithPoolItems)
{
    listen();
    const FreeCounts before = freeCounts();
    QMGenotype source;
    source.setDataBlock(maker.block());
    source.fillRandom(9, 9, 180, &maker.genePool, &random);
    source.setRootGene(4);
    const int64_t id = population->addGenotypeCopy(&source);
    ASSERT_NE(id, 0);
    EXPECT_EQ(population->size(), 1);
    EXPECT_EQ(population->memberIdAt(0), id);
    QMGenotype* member = population->findMember(id);
    ASSERT_NE(member, nullptr);
    EXPECT_EQ(member, population->memberAt(0));
    // A different object with the same packed bytes: together these two checks establish a copy
    // with equal content instead of a shared genotype.
    EXPECT_NE(member, &source);
    EXPECT_EQ(packed(population->writeMemberRiff(id)), packed(source.writeRiff()));
    EXPECT_EQ(population->countMemberGenes(id), 9);
    EXPECT_EQ(fitnessOf(id), 0.0);
    EXPECT_FALSE(population->hasFitMember());
    EXPECT_EQ(events.count("changed"), 1);
    // Nine genes, one genotype and one block have left the population's pools. The source came
    // from the maker's pools and does not show in these numbers.
    const FreeCounts after = freeCounts();
    EXPECT_EQ(after.genes, before.genes - 9);
    EXPECT_EQ(after.genotypes, before.genotypes - 1);
    EXPECT_EQ(after.blocks, before.blocks - 1);

    // Outside the members.
    EXPECT_EQ(population->memberAt(-1), nullptr);
    EXPECT_EQ(population->memberAt(1), nullptr);
    EXPECT_EQ(population->memberIdAt(1), 0);
    EXPECT_EQ(population->findMember(id + 1), nullptr);
    double out = 5.0;
    EXPECT_FALSE(population->getFitness(id + 1, &out));
    EXPECT_EQ(population->writeMemberRiff(id + 1).isNull(), true);

    // Nothing to copy: no member is made and nothing is taken from the pools.
    QMGenotype empty;
    EXPECT_EQ(population->addGenotypeCopy(nullptr), 0);
    EXPECT_EQ(population->addGenotypeCopy(&empty), 0);
    EXPECT_EQ(freeCounts(), after);

    // A list: null entries are skipped, one notice at the end.
    QMVector<QMGenotype*> list;
    // The same source is listed twice and gives two members. Duplicates are rejected among
    // children of a cycle, not among copies added by hand: one member plus two makes three.
    list.add(&source);
    list.add(nullptr);
    list.add(&source);
    EXPECT_TRUE(population->addGenotypes(&list));
    EXPECT_EQ(population->size(), 3);
    EXPECT_EQ(events.count("changed"), 2);
    EXPECT_TRUE(events.senderOk);
}

// Covers the way in through a packed tree, where the caller supplies the fitness, unlike
// addGenotypeCopy, whose members start at 0.0.
TEST_F(PopulationFixture, GenotypesFromTreesKeepTheirFitnessAndBadTreesAddNothing)
{
    QMGenotype source;
    source.setDataBlock(maker.block());
    source.fillRandom(5, 5, 100, &maker.genePool, &random);
    const int64_t rated = population->addGenotypeFromRiff(source.writeRiff(), 2.5);
    ASSERT_NE(rated, 0);
    EXPECT_EQ(fitnessOf(rated), 2.5);
    EXPECT_EQ(packed(population->writeMemberRiff(rated)), packed(source.writeRiff()));

    const FreeCounts before = freeCounts();
    // The chunk id is the right one but the tree is empty, so the refusal comes from the missing
    // genes and not from a wrong id.
    QMSmartPtr<QMRiffPacker> noGenes(new QMRiffPacker(QMGenotype::kChunkId));
    EXPECT_EQ(population->addGenotypeFromRiff(noGenes, 1.0), 0);
    EXPECT_EQ(population->addGenotypeFromRiff(QMSmartPtr<QMRiffPacker>(), 1.0), 0);
    EXPECT_EQ(population->size(), 1);
    // A refused tree must leave the pools as they were; items taken before the failure was noticed
    // would show up here as missing.
    EXPECT_EQ(freeCounts(), before);
}

// Walks one population through selecting, reordering and removing. The order of steps matters,
// because the later checks depend on which pool item was returned last.
TEST_F(PopulationFixture, SelectionFollowsItsOrderAndRemovalReturnsItemsOnce)
{
    const FreeCounts empty = freeCounts();
    const int64_t a = addRandomMember();
    const int64_t b = addRandomMember();
    const int64_t c = addRandomMember();
    listen();

    EXPECT_FALSE(population->setSelected(-1, true));
    // c is selected before a although it was added later, so the list starts in order of
    // selection, c then a. Only reorderSelection brings it into member order, a then c.
    EXPECT_TRUE(population->setSelected(c, true));
    EXPECT_TRUE(population->setSelected(a, true));
    EXPECT_TRUE(population->setSelected(c, true)); // already there
    EXPECT_EQ(population->getSelectionIds().count(), 2);
    EXPECT_EQ(population->getSelection()->count(), 2);
    EXPECT_EQ(population->getSelectionIds()[0], c);
    EXPECT_TRUE(population->reorderSelection());
    EXPECT_EQ(population->getSelectionIds()[0], a);
    EXPECT_EQ(population->getSelectionIds()[1], c);
    EXPECT_TRUE(population->setSelected(a, false));
    EXPECT_EQ(population->getSelectionIds().count(), 1);

    // With true the call selects all members instead of emptying the list, so b joins a and c in
    // member order.
    EXPECT_TRUE(population->clearSelection(true));
    EXPECT_EQ(population->getSelectionIds().count(), 3);
    EXPECT_EQ(population->getSelectionIds()[1], b);

    // A removed member leaves the selection: its genotype may come back as a new member,
    // which a stale entry would then delete.
    EXPECT_TRUE(population->removeMember(b));
    // The second removal finds no such member and answers false; releasing the item again would
    // put it into the pool twice.
    EXPECT_FALSE(population->removeMember(b));
    EXPECT_EQ(population->getSelectionIds().count(), 2);
    const int64_t d = addRandomMember();
    EXPECT_EQ(d, b); // the same pool item, last in first out
    // Removes a and c, the two still selected. d carries the id b had, so it survives only because
    // b's entry left the selection when b was removed.
    EXPECT_TRUE(population->removeSelected());
    EXPECT_EQ(population->size(), 1);
    EXPECT_EQ(population->memberIdAt(0), d);
    EXPECT_EQ(population->getSelectionIds().count(), 0);

    EXPECT_TRUE(population->clearSelection(false));
    EXPECT_TRUE(population->removeMember(d));
    // All four members added here have come and gone, so the pools must be exactly as full as at
    // the start.
    EXPECT_EQ(freeCounts(), empty);
    EXPECT_TRUE(events.senderOk);
}

// Sets up five members with different kinds of fitness, then checks which ones removeUnfit leaves:
// 0.7 and not-a-number stay, while the two at 0.0 and the one exactly at the threshold go.
TEST_F(PopulationFixture, RatingsAndRemovalOfTheUnfit)
{
    const int64_t rated = addRandomMember();
    const int64_t zero = addRandomMember();
    const int64_t unrated = addRandomMember();
    QMGenotype source;
    source.setDataBlock(maker.block());
    source.fillRandom(4, 4, 80, &maker.genePool, &random);
    const int64_t notANumber = population->addGenotypeFromRiff(source.writeRiff(), std::nan(""));
    // Rated, but at the threshold breeding removes below: remove unfit takes it too.
    const int64_t barely = addRandomMember();
    // The cast goes through float on purpose: 0.001f widened to double is slightly larger than the
    // literal 0.001, and the test needs the value that equals the threshold.
    ASSERT_TRUE(population->rateGenotype(barely, static_cast<double>(0.001f)));
    listen();

    EXPECT_EQ(fitnessOf(zero), 0.0); // a copy enters with 0.0
    EXPECT_TRUE(population->rateGenotype(rated, 0.7));
    EXPECT_EQ(fitnessOf(rated), 0.7);
    EXPECT_TRUE(population->hasFitMember());
    EXPECT_FALSE(population->rateGenotype(-1, 1.0));
    EXPECT_TRUE(population->rateGenotype(unrated, 3.0));
    // A negative rating is not stored; it takes the entry back to the unrated 0.0, so this member
    // counts as unfit below.
    EXPECT_TRUE(population->rateGenotype(unrated, -2.0)); // removes the rating
    EXPECT_EQ(fitnessOf(unrated), 0.0);
    EXPECT_TRUE(std::isnan(fitnessOf(notANumber)));

    population->setSelected(rated, true);
    events.log.clear();
    EXPECT_TRUE(population->removeUnfit());
    EXPECT_EQ(events.count("changed"), 1);
    EXPECT_EQ(population->size(), 2);
    EXPECT_EQ(population->memberIdAt(0), rated);
    // Comparisons with not-a-number are false, so a test of the form fitness <= threshold does not
    // catch this member.
    EXPECT_EQ(population->memberIdAt(1), notANumber);
    // The selection is emptied altogether: rated was selected and is still a member, yet it is no
    // longer in the list.
    EXPECT_EQ(population->getSelectionIds().count(), 0);

    // setActive empties the fitness map.
    population->setActive(true);
    // The member itself is still there, since fitnessOf also expects the lookup to succeed; only
    // its rating is gone.
    EXPECT_EQ(fitnessOf(rated), 0.0);
    EXPECT_FALSE(population->hasFitMember());
}

// ---- Cycles ----------------------------------------------------------------------------

TEST_F(PopulationFixture, RandomFillReplacesThePopulationAndReportsInOrder)
{
    // Three rated members, one of them selected, give the fill something to clear: members,
    // ratings and selection must all be gone afterwards.
    for (int i = 0; i < 3; ++i)
        population->rateGenotype(addRandomMember(), 1.0);
    population->setSelected(population->memberIdAt(0), true);
    StubEvaluator stub;
    evaluateWith(stub);
    listen();
    population->setRandomSeed(5);
    population->setGeneCount(12);
    population->setTargetSize(10);
    population->setYieldLevel(4);
    population->addEvaluationFlags(0x21);

    ASSERT_TRUE(population->startRandomRefill());
    waitForCycle();
    EXPECT_FALSE(population->isCycleRunning());
    EXPECT_EQ(population->getLastCycleOutcome(), Population::kCycleTargetReached);
    ASSERT_EQ(population->size(), 10);
    EXPECT_EQ(population->getRejectedUnfitCount(), 0);
    EXPECT_EQ(population->getRejectedDuplicateCount(), 0);
    EXPECT_EQ(population->getSelectionIds().count(), 0);
    EXPECT_FALSE(population->hasFitMember());

    // Every member is a fresh random genotype: 12 genes of 2 attributes, 240 pool bytes.
    for (int i = 0; i < 10; ++i) {
        const int64_t id = population->memberIdAt(i);
        QMGenotype* member = population->findMember(id);
        ASSERT_EQ(member->getGeneSlotCount(), 12);
        EXPECT_EQ(member->getGene(11)->getAttributeCount(), 2u);
        // Follows from the gene count set above: 12 genes at 20 bytes each.
        EXPECT_EQ(member->getDataBlock()->getTotalLength(), 240);
        EXPECT_EQ(fitnessOf(id), 0.0);
    }

    // The evaluator's arguments: flags, 0.5 s, complexity 3 .. 12, repair allowed, yield.
    EXPECT_EQ(stub.calls.load(), 10);
    EXPECT_TRUE(stub.entryStateSeen);
    EXPECT_EQ(stub.lastFlags, 0x21u);
    EXPECT_EQ(stub.lastSeconds, 0.5);
    EXPECT_EQ(stub.lastRangeStart, 3);
    EXPECT_EQ(stub.lastRangeExtent, 9);
    EXPECT_EQ(stub.lastRepairAllowed, 1);
    EXPECT_EQ(stub.lastYield, 4);

    // One notice after the removal, a notice and a birth per child, then the end.
    std::vector<std::string> expected = {"changed"};
    for (int i = 0; i < 10; ++i) {
        expected.push_back("changed");
        expected.push_back("born");
    }
    // In all 22 lines: one notice for the removal of the three old members together, two for each
    // of the ten children, and the end.
    expected.push_back("finished");
    EXPECT_EQ(events.log, expected);
    EXPECT_TRUE(events.senderOk);
    using Ending = std::pair<uint64_t, uint64_t>;
    EXPECT_EQ(events.endings, (std::vector<Ending>{{Population::kCycleTargetReached, 10}}));
    // Random children have no parents, which the birth report shows as two zeros.
    for (int64_t parent : events.parents)
        EXPECT_EQ(parent, 0);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(events.children[static_cast<size_t>(i)], population->memberIdAt(i));
}

// Checks the condition for starting: at least one member above the threshold. A refused start must
// also leave the members untouched, so the size is still 2.
TEST_F(PopulationFixture, BreedingIsRefusedUntilAMemberIsRatedAboveTheThreshold)
{
    const int64_t a = addRandomMember();
    addRandomMember();
    EXPECT_FALSE(population->setBreeding(true)); // every entry is 0.0
    population->rateGenotype(a, 0.0005);
    EXPECT_FALSE(population->setBreeding(true)); // rated, but at most the threshold
    EXPECT_EQ(population->size(), 2);
    EXPECT_FALSE(population->isCycleRunning());

    // The cycle first removes the other member, which is still at 0.0. That leaves one, so a
    // single child reaches the target of 2.
    population->setTargetSize(2);
    population->rateGenotype(a, 0.5);
    EXPECT_TRUE(population->setBreeding(true));
    waitForCycle();
    // After a generation nobody is rated: breeding is refused again.
    EXPECT_EQ(fitnessOf(a), 0.0);
    EXPECT_FALSE(population->setBreeding(true));
    // Switching breeding off always reports success.
    EXPECT_TRUE(population->setBreeding(false));
}

// Starts with four members. Those at 0.0005 and 0.0 are removed, the one at 1.0 and the one that
// is not a number stay, and six children bring the size to the target of 8.
TEST_F(PopulationFixture, BreedingDropsTheUnfitAndOnlyPicksRatedSurvivors)
{
    const int64_t low = addRandomMember();
    const int64_t good = addRandomMember();
    const int64_t unrated = addRandomMember();
    QMGenotype source;
    source.setDataBlock(maker.block());
    source.fillRandom(12, 12, 240, &maker.genePool, &random);
    const int64_t notANumber = population->addGenotypeFromRiff(source.writeRiff(), std::nan(""));
    population->rateGenotype(low, 0.0005);
    population->rateGenotype(good, 1.0);
    (void)unrated;
    StubEvaluator stub;
    evaluateWith(stub);
    listen();
    population->setRandomSeed(11);
    population->setMutationFactor(0.1);
    population->setTargetSize(8);

    ASSERT_TRUE(population->setBreeding(true));
    waitForCycle();
    EXPECT_EQ(population->getLastCycleOutcome(), Population::kCycleTargetReached);
    ASSERT_EQ(population->size(), 8);
    EXPECT_EQ(population->memberIdAt(0), good);
    EXPECT_EQ(population->memberIdAt(1), notANumber);
    // The member rated 0.0005 was removed, so it is never a parent; nor is the one whose
    // fitness is not a number.
    ASSERT_GE(events.children.size(), 6u);
    // Births are also reported for rejected children, so there may be more than six; whatever the
    // number, each brings exactly two parents.
    ASSERT_EQ(events.parents.size(), 2 * events.children.size());
    // With one eligible member left, good fills both parent places of each child.
    for (int64_t parent : events.parents)
        EXPECT_EQ(parent, good);
    // A cycle that added children unrates the survivors too, including the one whose fitness was
    // not a number.
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(fitnessOf(population->memberIdAt(i)), 0.0);
    for (int i = 2; i < 8; ++i)
        EXPECT_GT(population->countMemberGenes(population->memberIdAt(i)), 0);
}

// Nothing assigns signatures here, so the first child is kept and later ones count as duplicates
// of it. The default target of 150 is never reached.
TEST_F(PopulationFixture, WithoutAnEvaluatorOneChildThenDuplicatesUntilTheLimit)
{
    population->rateGenotype(addRandomMember(), 1.0);
    listen();
    population->setRejectionLimit(25);
    ASSERT_TRUE(population->setBreeding(true));
    waitForCycle();
    EXPECT_EQ(population->getLastCycleOutcome(), Population::kCycleRejectionLimit);
    EXPECT_EQ(population->size(), 2);
    EXPECT_EQ(population->getRejectedDuplicateCount(), 25);
    EXPECT_EQ(population->getRejectedUnfitCount(), 0);
    // One kept child plus 25 rejected ones. Only the first birth carries a member id.
    ASSERT_EQ(events.children.size(), 26u);
    EXPECT_EQ(events.children[0], population->memberIdAt(1));
    for (size_t i = 1; i < events.children.size(); ++i)
        EXPECT_EQ(events.children[i], 0);
    EXPECT_EQ(events.log.back(), "finished");
    // The end says why, and that the cycle added one child.
    using Ending = std::pair<uint64_t, uint64_t>;
    EXPECT_EQ(events.endings, (std::vector<Ending>{{Population::kCycleRejectionLimit, 1}}));
}

// Each child is judged not viable, so the cycle can end only at the rejection limit.
TEST_F(PopulationFixture, AnEvaluatorRejectingEverythingEndsTheCycleWithItemsReturned)
{
    population->rateGenotype(addRandomMember(), 1.0);
    StubEvaluator stub;
    stub.viable = false;
    evaluateWith(stub);
    listen();
    population->setRejectionLimit(30);
    // Taken after the parent was added, so equality at the end means that 30 discarded children
    // returned their genes, genotypes and blocks.
    const FreeCounts before = freeCounts();
    ASSERT_TRUE(population->setBreeding(true));
    waitForCycle();
    EXPECT_EQ(population->getLastCycleOutcome(), Population::kCycleRejectionLimit);
    EXPECT_EQ(population->getRejectedUnfitCount(), 30);
    EXPECT_EQ(population->size(), 1);
    EXPECT_EQ(freeCounts(), before);
    // A cycle that gave nothing says so: the rejection limit, no child.
    using Ending = std::pair<uint64_t, uint64_t>;
    EXPECT_EQ(events.endings, (std::vector<Ending>{{Population::kCycleRejectionLimit, 0}}));
}

// The stub hands each patch back as repaired, which makes the population encode the child anew.
// The kept genes must then have the translator's shape and still decode to a patch the stub has
// judged.
TEST_F(PopulationFixture, ChildrenAreEncodedAgainFromTheRepairedPatch)
{
    population->rateGenotype(addRandomMember(), 1.0);
    StubEvaluator stub;
    stub.handBack = true;
    evaluateWith(stub);
    population->setRandomSeed(3);
    population->setMutationFactor(0.05);
    population->setTargetSize(6);
    ASSERT_TRUE(population->setBreeding(true));
    waitForCycle();
    ASSERT_EQ(population->size(), 6);
    // A set, because the stub's list also holds signatures of children that were later rejected; a
    // member only has to match one of them.
    const std::set<int> handedOut(stub.signatures.begin(), stub.signatures.end());
    // Starts at 1 because member 0 is the rated parent, which was added as random genes and never
    // encoded again.
    for (int i = 1; i < 6; ++i) {
        const int64_t id = population->memberIdAt(i);
        QMGenotype* child = population->findMember(id);
        // The translator's layout: class, block, inputs (192 bytes), four fillers.
        const QMGene* gene = child->getGene(0);
        ASSERT_NE(gene, nullptr);
        // One class, one block, one set of inputs and four fillers make seven attributes, so index
        // 6 below is the last filler.
        ASSERT_GE(gene->getAttributeCount(), 7u);
        EXPECT_EQ(gene->getAttributeLength(0), 4);
        EXPECT_EQ(gene->getAttributeLength(2), 192);
        EXPECT_EQ(gene->getAttributeLength(6), 32);
        // It decodes to the very patch the evaluator judged.
        EXPECT_EQ(handedOut.count(signatureOf(population->translateMember(id))), 1u) << i;
    }
}

// The stub stays viable but hands back a tree the encoder cannot use. The loss is therefore
// counted as unfit although the evaluator accepted the child.
TEST_F(PopulationFixture, AChildThatCannotBeEncodedAgainIsDropped)
{
    population->rateGenotype(addRandomMember(), 1.0);
    StubEvaluator stub;
    stub.replacement = QMSmartPtr<QMRiffPacker>(new QMRiffPacker(qmFourCC("junk")));
    evaluateWith(stub);
    population->setRejectionLimit(10);
    const FreeCounts before = freeCounts();
    ASSERT_TRUE(population->setBreeding(true));
    waitForCycle();
    EXPECT_EQ(population->getRejectedUnfitCount(), 10);
    EXPECT_EQ(population->size(), 1);
    EXPECT_EQ(freeCounts(), before);
}

// Four members go in and the unrated one is removed, leaving three against a target of 2. The
// cycle ends at once: one notice for the removal, no birth and no evaluation.
TEST_F(PopulationFixture, ATargetAtOrBelowTheSizeMakesNoChildAndKeepsTheRatings)
{
    const double ratings[] = {1.0, 0.5, 0.25};
    std::vector<int64_t> rated;
    for (const double rating : ratings) {
        rated.push_back(addRandomMember());
        population->rateGenotype(rated.back(), rating);
    }
    addRandomMember(); // unrated: removed
    StubEvaluator stub;
    evaluateWith(stub);
    listen();
    population->setTargetSize(2);
    ASSERT_TRUE(population->setBreeding(true));
    waitForCycle();
    EXPECT_EQ(population->size(), 3);
    EXPECT_EQ(stub.calls.load(), 0);
    EXPECT_EQ(events.log, (std::vector<std::string>{"changed", "finished"}));
    // No generation was made: the user's ratings stay, and the next cycle may start.
    for (size_t i = 0; i < rated.size(); ++i)
        EXPECT_EQ(fitnessOf(rated[i]), ratings[i]);
    EXPECT_TRUE(population->hasFitMember());
    EXPECT_TRUE(population->setBreeding(true));
    waitForCycle();
}

// A cycle whose every child is rejected adds nothing: the ratings are the user's work and
// stay, and the next cycle breeds from them; one that adds a child unrates everyone.
TEST_F(PopulationFixture, ACycleThatAddsNoChildKeepsTheRatings)
{
    const int64_t a = addRandomMember();
    const int64_t b = addRandomMember();
    population->rateGenotype(a, 0.7);
    population->rateGenotype(b, 0.3);
    StubEvaluator stub;
    stub.viable = false;
    evaluateWith(stub);
    listen();
    population->setRejectionLimit(10);
    ASSERT_TRUE(population->setBreeding(true));
    waitForCycle();
    EXPECT_EQ(population->getRejectedUnfitCount(), 10);
    EXPECT_EQ(population->size(), 2);
    EXPECT_EQ(fitnessOf(a), 0.7);
    EXPECT_EQ(fitnessOf(b), 0.3);

    // Changed only after the wait, when no cycle is using the stub. The same two members are now
    // bred until two children bring the size to 4.
    stub.viable = true;
    population->setTargetSize(4);
    ASSERT_TRUE(population->setBreeding(true)) << "the kept ratings let the next cycle start";
    waitForCycle();
    ASSERT_EQ(population->size(), 4);
    for (int i = 0; i < population->size(); ++i)
        EXPECT_EQ(fitnessOf(population->memberIdAt(i)), 0.0);
}

TEST_F(PopulationFixture, GenerationFinishedCallbacksRunInOrderAndANullEmptiesThem)
{
    population->rateGenotype(addRandomMember(), 1.0);
    // The target equals the size, so the cycles here make no child and the log holds nothing but
    // endings.
    population->setTargetSize(1);
    population->addGenerationFinishedCallback(&Events::finished, &events);
    population->addGenerationFinishedCallback(&Events::finishedAgain, &events);
    // finished is registered a second time: entries are not merged, so it runs twice, once on each
    // side of finishedAgain.
    population->addGenerationFinishedCallback(&Events::finished, &events);
    ASSERT_TRUE(population->setBreeding(true));
    waitForCycle();
    EXPECT_EQ(events.log, (std::vector<std::string>{"finished", "finished again", "finished"}));

    // A null callback empties the list and reports success; the next cycle then adds nothing to
    // the three lines already logged.
    EXPECT_TRUE(population->addGenerationFinishedCallback(nullptr, &events));
    population->rateGenotype(population->memberIdAt(0), 1.0);
    ASSERT_TRUE(population->setBreeding(true));
    waitForCycle();
    EXPECT_EQ(events.log.size(), 3u);
}

// Takes all free genotypes out of the pool, so the first child cannot be built and the cycle ends
// with its own outcome instead of a rejection.
TEST_F(PopulationFixture, EmptyPoolsEndTheCycle)
{
    population->rateGenotype(addRandomMember(), 1.0);
    StubEvaluator stub;
    evaluateWith(stub);
    std::vector<QMGenotype*> held;
    while (QMGenotype* g = population->getGenotypePool()->acquire())
        held.push_back(g);
    ASSERT_TRUE(population->setBreeding(true));
    waitForCycle();
    EXPECT_EQ(population->getLastCycleOutcome(), Population::kCyclePoolsEmpty);
    EXPECT_EQ(population->size(), 1);
    // The test took these items itself and has to hand them back, as the population does not know
    // about them.
    for (QMGenotype* g : held)
        population->getGenotypePool()->release(g);
    // Of 155 blocks only the one member's is in use. A block taken for the child that could not be
    // made must have been returned.
    EXPECT_EQ(population->getDataBlockPool()->getFreeCount(), 154);
}

// Only the gene pool is drained here. Genotypes and blocks remain available, so children are still
// started, come out empty and count as unfit until the limit of 5.
TEST_F(PopulationFixture, AChildWithoutGenesIsUnfitWithoutAnEvaluation)
{
    population->rateGenotype(addRandomMember(), 1.0);
    StubEvaluator stub;
    evaluateWith(stub);
    population->setRejectionLimit(5);
    std::vector<QMGene*> held;
    while (QMGene* g = population->getGenePool()->acquire())
        held.push_back(g);
    ASSERT_TRUE(population->setBreeding(true));
    waitForCycle();
    EXPECT_EQ(population->getRejectedUnfitCount(), 5);
    EXPECT_EQ(stub.calls.load(), 0);
    EXPECT_EQ(population->size(), 1);
    for (QMGene* g : held)
        population->getGenePool()->release(g);
}

// A seeded population with a deterministic evaluator breeds the same members every time,
// also when the evaluator hands every child back to be encoded again: the encoder's filler
// bytes read the id of the genotype they are written into.
TEST_F(PopulationFixture, SeededRunsAreReproducible)
{
    for (const bool handBack : {false, true}) {
        SCOPED_TRACE(handBack ? "children encoded again" : "children kept as bred");
        // Each run builds its own population, so no pool order or id from an earlier run can
        // influence the next one.
        auto run = [handBack](int64_t seed) {
            Population p;
            StubEvaluator stub;
            stub.handBack = handBack;
            p.setEvaluationCallback(&StubEvaluator::evaluate, &stub);
            p.setRandomSeed(seed);
            p.setGeneCount(10);
            p.setTargetSize(20);
            p.setMutationFactor(0.1);
            p.setCrossoverFactor(0.2);
            EXPECT_TRUE(p.startRandomRefill());
            EXPECT_TRUE(p.waitForCycleEnd(30.0));
            // Rates the first ten of the 20 members 1.0 to 10.0. The rest stay at 0.0 and are
            // removed when breeding starts, so the cycle has ten children to make.
            for (int i = 0; i < 10; ++i)
                p.rateGenotype(p.memberIdAt(i), 1.0 + i);
            EXPECT_TRUE(p.setBreeding(true));
            EXPECT_TRUE(p.waitForCycleEnd(30.0));
            std::vector<Bytes> members;
            for (int i = 0; i < p.size(); ++i)
                members.push_back(packed(p.writeMemberRiff(p.memberIdAt(i))));
            return members;
        };
        const std::vector<Bytes> first = run(2024);
        ASSERT_EQ(first.size(), 20u);
        EXPECT_EQ(run(2024), first);
        // Guards against a run that ignores its seed, which would pass the equality check above
        // just as well.
        EXPECT_NE(run(2025), first);
    }
}

// Seeded ids: the low half (what the encoder reads) follows from the seed and the order in
// which genotypes are taken; the high half keeps every seeding's ids apart, so ids stay
// unique in the process however many populations share a seed.
TEST_F(PopulationFixture, SeededIdsFollowTheSeedAndStayUniqueInTheProcess)
{
    StubEvaluator stub;
    // Waits for the cycle before returning, so one stub can serve several populations in turn.
    auto fill = [&stub](Population& p, int64_t seed, int count) {
        p.setEvaluationCallback(&StubEvaluator::evaluate, &stub);
        p.setRandomSeed(seed);
        p.setGeneCount(4);
        p.setTargetSize(count);
        EXPECT_TRUE(p.startRandomRefill());
        EXPECT_TRUE(p.waitForCycleEnd(30.0));
        std::vector<int64_t> ids;
        for (int i = 0; i < p.size(); ++i)
            ids.push_back(p.memberIdAt(i));
        return ids;
    };
    auto low = [](int64_t id) { return static_cast<uint32_t>(static_cast<uint64_t>(id)); };
    // Converted to unsigned before the shift, so an id with its top bit set is not sign-extended.
    auto high = [](int64_t id) { return static_cast<uint32_t>(static_cast<uint64_t>(id) >> 32); };

    Population a;
    Population b;
    const std::vector<int64_t> first = fill(a, 99, 8);
    const std::vector<int64_t> second = fill(b, 99, 8);
    ASSERT_EQ(first.size(), 8u);
    ASSERT_EQ(second.size(), 8u);
    std::set<int64_t> all(first.begin(), first.end());
    for (size_t i = 0; i < first.size(); ++i) {
        EXPECT_EQ(low(second[i]), low(first[i])) << "member " << i;
        EXPECT_EQ(high(first[i]), high(first[0]));
        all.insert(second[i]);
    }
    EXPECT_NE(high(second[0]), high(first[0]));
    // Eight ids from each population with none in common, although both used seed 99.
    EXPECT_EQ(all.size(), 16u);

    // Seeding again restarts the low halves in a fresh space: the members named under the
    // first seeding go (a random fill replaces them), but nothing may ever take their ids.
    const std::vector<int64_t> again = fill(a, 99, 8);
    ASSERT_EQ(again.size(), 8u);
    for (size_t i = 0; i < again.size(); ++i) {
        EXPECT_EQ(low(again[i]), low(first[i]));
        // insert reports false for an id already in the set, which holds those of both earlier
        // fills, so reuse from either population would be noticed.
        EXPECT_TRUE(all.insert(again[i]).second) << "member " << i << " took an id given out before";
    }

    // Another seed, another sequence.
    Population c;
    const std::vector<int64_t> other = fill(c, 100, 8);
    ASSERT_EQ(other.size(), 8u);
    EXPECT_NE(low(other[0]), low(first[0]));
}
