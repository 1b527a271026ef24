#pragma once
// Another thread that keeps a lock while a test shows what the code under test does
// meanwhile: it takes the lock as it is made, and gives it back at release() (or when it is
// destroyed, or when its patience has run out, so that a call that waited for the lock
// fails its test instead of hanging it).

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

#include "support/TestSupport.h"

namespace velmora_test {

class LockHolder {
public:
    LockHolder(std::function<void()> take, std::function<void()> give,
               std::chrono::milliseconds patience = std::chrono::seconds(60))
        : holder([this, take = std::move(take), give = std::move(give), patience] {
              take();
              held.store(true);
              const auto end = std::chrono::steady_clock::now() + patience;
              while (!released.load()) {
                  if (std::chrono::steady_clock::now() > end) {
                      gaveUpWaiting.store(true);
                      break;
                  }
                  std::this_thread::sleep_for(std::chrono::milliseconds(1));
              }
              give();
          })
    {
        EXPECT_TRUE(waitForFlag(held, std::chrono::seconds(20))) << "the holder never had the lock";
    }
    ~LockHolder() { release(); }
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;

    void release()
    {
        released.store(true);
        if (holder.joinable())
            holder.join();
    }
    // The holder gave the lock back because nobody released it in time.
    bool gaveUp() const { return gaveUpWaiting.load(); }

private:
    std::atomic<bool> held{false};
    std::atomic<bool> released{false};
    std::atomic<bool> gaveUpWaiting{false};
    std::thread holder;
};

// Holds a lock object with lock() and unlock() (the engine's render lock, say).
template <typename Lock>
class HeldLock : public LockHolder {
public:
    explicit HeldLock(Lock* lock, std::chrono::milliseconds patience = std::chrono::seconds(60))
        : LockHolder([lock] { lock->lock(); }, [lock] { lock->unlock(); }, patience)
    {
    }
};

} // namespace velmora_test
