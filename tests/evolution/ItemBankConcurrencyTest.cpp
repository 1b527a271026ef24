/*
 * Stress tests that run several threads against one shared item pool and check the accounts
 * afterwards. Each one starts threads that wait on a flag, opens the flag so that they overlap,
 * and joins them before reading the totals. The threads use pool items directly in three tests and
 * through genotypes in the last. Violations seen inside a thread are counted or reported with
 * EXPECT, while the ASSERT checks run on the main thread when no thread is left joinable.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "evolution/QMGene.h"
#include "evolution/QMGenotype.h"
#include "evolution/QMItemBank.h"
#include "foundation/QMDataBlock.h"

using namespace quillmere;

namespace {

constexpr int kThreads = 4;

// Spins until the flag opens, so that threads created early do not finish their work before the
// later ones exist. Yielding lets the creating thread run even when cores are scarce.
void startTogether(std::atomic<bool>& go)
{
    while (!go.load())
        std::this_thread::yield();
}

} // namespace

// Threads take and return items at random moments; an item is never held by two threads
// at once, and at the end every item is free exactly once.
TEST(QMItemBankConcurrency, AcquireAndReleaseNeverHandOneItemToTwoHolders)
{
    constexpr int kItems = 24;
    constexpr int kRounds = 20000;
    QMItemBank<QMGene> pool(kItems);
    // One counter per item, addressed by indexOf. Atomics cannot be moved, so the vector gets its
    // full size here and never grows.
    std::vector<std::atomic<int>> holders(kItems);
    for (auto& h : holders)
        h.store(0);
    std::atomic<int> doubleHeld{0};
    std::atomic<bool> go{false};

    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            startTogether(go);
            std::vector<QMGene*> held;
            for (int round = 0; round < kRounds; ++round) {
                // Takes two items for every one returned until eight are held: rounds 0, 1 and 2
                // acquire, round 3 releases. Four threads wanting 8 each could hold 32 of the 24
                // items, so the pool can also run empty.
                if (held.size() < 8 && (round % 3 != 0 || held.empty())) {
                    QMGene* gene = pool.acquire();
                    if (gene == nullptr)
                        continue;
                    const int index = pool.indexOf(gene);
                    // fetch_add returns the earlier count, so anything but 0 means another thread
                    // still holds this item.
                    if (holders[static_cast<size_t>(index)].fetch_add(1) != 0)
                        doubleHeld.fetch_add(1);
                    // Use the item as its owner would.
                    gene->appendAttribute(round, 1);
                    held.push_back(gene);
                } else {
                    QMGene* gene = held.back();
                    held.pop_back();
                    gene->clear();
                    // The count must drop before the release. Afterwards another thread could
                    // acquire the item at once, see a 1 and report a false double hold.
                    holders[static_cast<size_t>(pool.indexOf(gene))].fetch_sub(1);
                    EXPECT_TRUE(pool.release(gene));
                }
            }
            for (QMGene* gene : held) {
                gene->clear();
                holders[static_cast<size_t>(pool.indexOf(gene))].fetch_sub(1);
                EXPECT_TRUE(pool.release(gene));
            }
        });
    }
    go = true;
    for (std::thread& thread : threads)
        thread.join();

    EXPECT_EQ(doubleHeld.load(), 0);
    EXPECT_EQ(pool.getFreeCount(), kItems);
    std::set<QMGene*> all;
    for (int i = 0; i < kItems; ++i)
        all.insert(pool.acquire());
    EXPECT_EQ(all.size(), static_cast<size_t>(kItems));
    // Needed beside the size check: 23 distinct items and one null would also make a set of 24.
    EXPECT_EQ(all.count(nullptr), 0u);
    EXPECT_EQ(pool.acquire(), nullptr);
}

// Threads race for the last items: together they get each item once and no more.
TEST(QMItemBankConcurrency, RacingForTheLastItemsGivesEachOnce)
{
    constexpr int kItems = 155;
    for (int attempt = 0; attempt < 20; ++attempt) {
        QMItemBank<QMGenotype> pool(kItems);
        std::atomic<bool> go{false};
        // Each thread appends only to its own inner list, and the outer vector is not resized
        // while they run, so no lock is needed.
        std::vector<std::vector<QMGenotype*>> taken(kThreads);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                startTogether(go);
                while (QMGenotype* genotype = pool.acquire())
                    taken[static_cast<size_t>(t)].push_back(genotype);
            });
        }
        go = true;
        for (std::thread& thread : threads)
            thread.join();

        std::set<QMGenotype*> all;
        size_t total = 0;
        for (const auto& list : taken) {
            total += list.size();
            all.insert(list.begin(), list.end());
        }
        ASSERT_EQ(total, static_cast<size_t>(kItems)) << "attempt " << attempt;
        // The total alone would miss an item given twice while another is lost: that is still 155
        // pointers but only 154 distinct ones.
        ASSERT_EQ(all.size(), static_cast<size_t>(kItems)) << "attempt " << attempt;
        EXPECT_EQ(pool.getFreeCount(), 0);
    }
}

// Two threads release the same item at once: exactly one release is accepted, so the
// item is on the free stack once.
TEST(QMItemBankConcurrency, ConcurrentDoubleReleaseIsAcceptedOnce)
{
    QMItemBank<QMDataBlock> pool(8);
    for (int attempt = 0; attempt < 500; ++attempt) {
        QMDataBlock* block = pool.acquire();
        ASSERT_NE(block, nullptr);
        std::atomic<bool> go{false};
        std::atomic<int> accepted{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 2; ++t) {
            threads.emplace_back([&] {
                startTogether(go);
                if (pool.release(block))
                    accepted.fetch_add(1);
            });
        }
        go = true;
        for (std::thread& thread : threads)
            thread.join();
        ASSERT_EQ(accepted.load(), 1) << "attempt " << attempt;
        // Seven items are free while the block is out, so one accepted release brings the count
        // back to 8.
        ASSERT_EQ(pool.getFreeCount(), 8);
    }
}

// Genotypes on different threads grow and shrink from one shared gene pool, as a
// population's user-interface thread and reproduction thread do.
TEST(QMItemBankConcurrency, GenotypesSharingAGenePoolNeverShareGenes)
{
    constexpr int kGenes = 600;
    QMItemBank<QMGene> genePool(kGenes);
    std::vector<std::unique_ptr<QMGenotype>> genotypes;
    std::vector<std::unique_ptr<QMDataBlock>> blocks;
    for (int t = 0; t < kThreads; ++t) {
        genotypes.emplace_back(new QMGenotype());
        blocks.emplace_back(new QMDataBlock());
        genotypes.back()->setDataBlock(blocks.back().get());
    }
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            startTogether(go);
            QMGenotype& genotype = *genotypes[static_cast<size_t>(t)];
            for (int round = 0; round < 300; ++round) {
                // Asks for 50 to 199 genes; thread 1 in round 2 asks for 50 + 85 = 135. Four
                // threads at the top would need 796 of the 600, so a request can meet an exhausted
                // pool, and empty slots are skipped below.
                const int got = genotype.resizeGenes(50 + (round * 37 + t * 11) % 150, &genePool);
                EXPECT_LE(got, genotype.getGeneSlotCount());
                for (int s = 0; s < genotype.getGeneSlotCount(); ++s)
                    if (QMGene* gene = genotype.getGene(s))
                        gene->appendAttribute(t, static_cast<uint8_t>(round));
                // Leaves at most 39 genes, below the smallest request above, so every round both
                // shrinks and grows.
                genotype.resizeGenes((round * 13) % 40, &genePool);
            }
            genotype.resizeGenes(0, &genePool);
        });
    }
    go = true;
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(genePool.getFreeCount(), kGenes);
}
