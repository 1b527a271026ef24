#pragma once
// Thread categories: each names the thread that dispatches one event queue. Values 1 to 6;
// the engine creates queues for the audio thread (4) and its worker thread (5) only.

#include <cstdint>

namespace quillmere {

enum QMThreadCategory : int32_t {
    kThreadCategory1 = 1, // the category of a fresh or reset event
    kThreadCategory2 = 2,
    kThreadCategory3 = 3,
    kThreadCategory4 = 4,
    kThreadCategory5 = 5,
    kThreadCategory6 = 6,

    kThreadCategoryAudio = 4,  // dispatched by the audio thread at the start of every block
    kThreadCategoryWorker = 5, // dispatched by the engine's worker thread

    kThreadCategoryFirst = 1,
    kThreadCategoryLast = 6,
};

} // namespace quillmere
