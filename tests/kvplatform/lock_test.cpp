#include "kvplatform/kv_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

// Entered again by its holder, the lock is left only with the last Leave: until then another
// thread stays out, and it gets in as soon as the holder has left every level.
TEST(Lock, ReentryKeepsOthersOutUntilTheLastLeave) {
    CKV_Lock lock;
    std::atomic<int> stage{0};
    lock.Enter();
    lock.Enter();
    {
        CKV_LockHolder inner((lock.Enter(), &lock));
    }
    std::thread other([&] {
        stage = 1;
        lock.Enter();
        stage = 2;
        lock.Enter();  // the new holder may re-enter too
        lock.Leave();
        lock.Leave();
    });
    while (stage.load() != 1) {
        std::this_thread::yield();
    }
    lock.Leave();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(stage.load(), 1) << "entered while the holder still had a level";
    lock.Leave();
    other.join();
    EXPECT_EQ(stage.load(), 2);
    lock.Enter();  // free again for the first thread
    lock.Leave();
}

// Threads adding to a plain counter under the lock, at nested levels, lose no update: the
// lock excludes the others, also when several wait at once and are woken one by one.
TEST(Lock, ExcludesOtherThreadsAtEveryLevel) {
    CKV_Lock lock;
    long counter = 0;
    constexpr int kThreads = 6;
    constexpr int kRounds = 20000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&lock, &counter, t] {
            for (int i = 0; i < kRounds; ++i) {
                lock.Enter();
                const long seen = counter;
                if ((i + t) % 3 == 0) {
                    CKV_LockHolder nested((lock.Enter(), &lock));
                    counter = seen + 1;
                } else {
                    counter = seen + 1;
                }
                if (i % 1000 == 0) {
                    std::this_thread::sleep_for(std::chrono::microseconds(50));  // let others queue up
                }
                lock.Leave();
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(counter, long{kThreads} * kRounds);
}

}  // namespace
