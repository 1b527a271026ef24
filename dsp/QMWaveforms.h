#pragma once
// Audio thread: instance and getTable on the instance may run on it (an atomic load each: its tables all exist); initialise and the build methods may not (they allocate and lock).
//
// The process-wide store of five single-cycle tables of 32768 points: the oscillators'
// waveforms, the biquad filter's LFO (sine) and the analysis window (raised cosine).
//
// When tables exist: every table of the process-wide instance is built before instance
// hands it out, inside initialise. The library runs initialise from a static initialiser
// of this file before main, and the engine calls it again at start-up (it is idempotent
// and safe to call from several threads at once), so no audio thread ever finds a table
// missing and getTable on the instance never builds. Another store (a test's, say) builds
// a table on the first getTable that asks for it. A table is published only after all
// its points are written, and one table of each type exists per object.

#include <atomic>
#include <cstdint>
#include <mutex>

namespace quillmere {

class QMWaveforms {
public:
    // Table types.
    enum : int32_t {
        kSine = 1,
        kSquare = 2,
        kTriangle = 3,
        kSaw = 4,
        kRaisedCosine = 5,
    };
    static constexpr int32_t kTableLength = 32768;

    // No table built yet.
    QMWaveforms();
    QMWaveforms(const QMWaveforms&) = delete;
    QMWaveforms& operator=(const QMWaveforms&) = delete;
    // Releases every table that was built.
    virtual ~QMWaveforms();

    // The process-wide object with all five tables built; held by a counted static holder
    // that deletes it at process exit, or when a plug-in library holding it is unloaded (its
    // static destructors run at dlclose), so loading and unloading keeps none of it.
    static QMWaveforms* instance();
    // Makes the process-wide object and builds its tables when that has not happened yet.
    static void initialise();

    // Sets length to 32768 whatever the type and answers the table of that type, building
    // it first when it does not exist yet (never the case for the instance); null for a
    // type outside 1 to 5.
    const double* getTable(int32_t& length, int32_t type);

    // Each builds its table once and does nothing when it exists. Not for the audio thread.
    void buildSineTable();
    void buildSquareTable();
    void buildTriangleTable();
    void buildSawTable();
    void buildHannTable();

private:
    void build(int32_t type, void (*fill)(double*));

    // Serialises builders so that one table of each type is ever allocated; readers never
    // take it.
    std::mutex buildLock;
    // Index type - 1. Stored with release once filled, read with acquire.
    std::atomic<double*> tables[5];
};

} // namespace quillmere
