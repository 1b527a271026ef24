#pragma once
// The breeding thread of one population: each start runs exactly one cycle and ends. A
// cycle prepares the parents (or empties the population for a random fill), then makes
// children one at a time until the population reaches its target size, has each judged by
// the population's evaluator, rejects children that are not viable or repeat an earlier
// child's signature, and reports every attempt and the end of the generation through the
// population's callbacks (called on this thread, without the population's lock). The
// generation-finished callbacks get (population id, the cycle's CycleOutcome, the number of
// children the cycle added).
// The population starts it (startRandomRefill, setBreeding) and stops and joins it before
// it is destroyed. Not for the audio thread.

#include "foundation/QMRandom.h"
#include "foundation/QMThread.h"

namespace quillmere {

class QMGenotypePopulation;

class QMReproductionThread : public QMThread {
public:
    explicit QMReproductionThread(QMGenotypePopulation* owner);
    QMReproductionThread(const QMReproductionThread&) = delete;
    QMReproductionThread& operator=(const QMReproductionThread&) = delete;
    // Stops a running cycle (0.1 s, then joined).
    ~QMReproductionThread() override;

    const char* getClassName() const override { return "QMReproductionThread"; }
    // One cycle.
    void run() override;

    // The process-wide generator that picks parents when a population is not seeded:
    // created on first use and kept for the process's life. Crossover and mutation draw
    // from QMRandom::instance instead.
    static QMRandom* processParentPicker();

private:
    QMGenotypePopulation* population;
};

} // namespace quillmere
