#pragma once
// The process-wide clock behind object identifiers and random seeds: time of day in
// nanoseconds at millisecond resolution. Any thread may read it.

#include <atomic>
#include <cstdint>

namespace quillmere {

class QMTime {
public:
    QMTime() = default;
    virtual const char* getClassName() const { return "QMTime"; }
    // Sets the base to now; the flag changes nothing.
    virtual void resetBase(bool) { resetBase(); }
    virtual void resetBase();
    virtual ~QMTime() = default;

    // The process-wide clock; made before any engine thread runs (the first object made
    // on start-up asks for it).
    static QMTime* instance();

    // Nanoseconds since 1970-01-01 UTC at millisecond resolution, minus the base.
    int64_t elapsed() const;

private:
    std::atomic<int64_t> base{0};
};

} // namespace quillmere
