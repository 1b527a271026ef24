#include "dsp/QMWaveforms.h"

#include <cmath>

#include "foundation/QMSmartPtr.h"

namespace quillmere {

namespace {

constexpr int32_t kLength = QMWaveforms::kTableLength;
// 2*pi as a single-precision constant; the tables' phases step by it.
constexpr double kTwoPiSingle = (double)6.2831855f;
// The square's slopes rise and fall by 100 / 32768 per point, exact in binary.
constexpr double kSquareStep = 100.0 / 32768.0;
// The square's plateau level, a single-precision 0.999 widened.
constexpr double kSquareLevel = (double)0.999f;

void fillSine(double* table)
{
    for (int32_t i = 0; i < kLength; ++i)
        table[i] = std::sin(i * kTwoPiSingle / kLength);
}

// A trapezoid: a rising edge from 0, the high plateau, a falling edge through 0, the low
// plateau, and a rising edge back towards 0. The edges' values are whole multiples of the
// step, so computing them as k * step equals accumulating the step point by point.
void fillSquare(double* table)
{
    for (int32_t i = 0; i <= 326; ++i)
        table[i] = i * kSquareStep;
    for (int32_t i = 327; i <= 16055; ++i)
        table[i] = kSquareLevel;
    for (int32_t i = 16056; i <= 16710; ++i)
        table[i] = (327 - (i - 16056)) * kSquareStep;
    for (int32_t i = 16711; i <= 32439; ++i)
        table[i] = -kSquareLevel;
    for (int32_t i = 32440; i < kLength; ++i)
        table[i] = (i - 32440 - 328) * kSquareStep;
}

// The peak 1.0 is never stored; the last point is -1.0.
void fillTriangle(double* table)
{
    for (int32_t i = 0; i <= 16383; ++i)
        table[i] = -1.0 + i / 8192.0;
    for (int32_t i = 16384; i < kLength; ++i)
        table[i] = 1.0 - (i - 16383) / 8192.0;
}

void fillSaw(double* table)
{
    for (int32_t i = 0; i < kLength; ++i)
        table[i] = -1.0 + i / 16384.0;
}

// x steps by the single-precision 2*pi / 32768; i * step is exact, and so equals the
// step accumulated point by point.
void fillRaisedCosine(double* table)
{
    const double step = kTwoPiSingle / kLength;
    for (int32_t i = 0; i < kLength; ++i)
        table[i] = (1.0 - std::cos(i * step)) * 0.5;
}

// By table type - 1.
void (*const kFillers[])(double*) = {fillSine, fillSquare, fillTriangle, fillSaw, fillRaisedCosine};

QMWaveforms* makeProcessTables()
{
    QMWaveforms* waveforms = new QMWaveforms;
    waveforms->buildSineTable();
    waveforms->buildSquareTable();
    waveforms->buildTriangleTable();
    waveforms->buildSawTable();
    waveforms->buildHannTable();
    return waveforms;
}

// Builds the process-wide tables before main, so that no thread started later can be
// the first to ask for them.
[[maybe_unused]] const bool tablesBuiltBeforeMain = (QMWaveforms::initialise(), true);

} // namespace

QMWaveforms::QMWaveforms()
{
    for (auto& table : tables)
        table.store(nullptr, std::memory_order_relaxed);
}

QMWaveforms::~QMWaveforms()
{
    for (auto& table : tables)
        delete[] table.load(std::memory_order_acquire);
}

QMWaveforms* QMWaveforms::instance()
{
    // The holder is made once, under the language's guard for local statics, with every
    // table built before any caller can see the object. Later calls only read the guard.
    static const QMSmartPtr<QMWaveforms> holder(makeProcessTables());
    return holder.get();
}

void QMWaveforms::initialise()
{
    instance();
}

const double* QMWaveforms::getTable(int32_t& length, int32_t type)
{
    length = kTableLength;
    if (type < kSine || type > kRaisedCosine)
        return nullptr;
    const double* table = tables[type - 1].load(std::memory_order_acquire);
    if (table != nullptr)
        return table;
    // Only a store other than the instance gets here: the instance's tables all exist
    // before anyone can ask for them.
    build(type, kFillers[type - 1]);
    return tables[type - 1].load(std::memory_order_acquire);
}

void QMWaveforms::build(int32_t type, void (*fill)(double*))
{
    std::lock_guard<std::mutex> guard(buildLock);
    std::atomic<double*>& slot = tables[type - 1];
    if (slot.load(std::memory_order_relaxed) != nullptr)
        return;
    double* table = new double[kTableLength];
    fill(table);
    // Release: a reader that sees the pointer sees every point.
    slot.store(table, std::memory_order_release);
}

void QMWaveforms::buildSineTable()
{
    build(kSine, fillSine);
}

void QMWaveforms::buildSquareTable()
{
    build(kSquare, fillSquare);
}

void QMWaveforms::buildTriangleTable()
{
    build(kTriangle, fillTriangle);
}

void QMWaveforms::buildSawTable()
{
    build(kSaw, fillSaw);
}

void QMWaveforms::buildHannTable()
{
    build(kRaisedCosine, fillRaisedCosine);
}

} // namespace quillmere
