/*
 * Checks that a parallel loop uses its whole concurrency bound without exceeding it, still runs
 * the other indices when one throws, and passes that error to its caller. The bodies block on a
 * condition variable until the test has seen 8 of them in flight at once.
 */
#include "Lumapak/Core/Runtime/ParallelFor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace {

TEST(ParallelFor, RunsEveryIndexWithAtMostTheBoundInFlight) {
    std::mutex lock;
    std::condition_variable changed;
    int inFlight = 0;
    int most = 0;
    bool released = false;
    std::atomic<int> ran{0};
    // ParallelFor keeps its caller until the loop ends, so it needs a thread of its own while the
    // test thread opens the latch.
    std::thread loop([&] {
        EXPECT_THROW(Lumapak::Core::Runtime::ParallelFor(20, 8,
                                                         [&](std::size_t at) {
                                                             std::unique_lock guard(lock);
                                                             most = std::max(most, ++inFlight);
                                                             changed.notify_all();
                                                             changed.wait(guard, [&] { return released; });
                                                             --inFlight;
                                                             // Counted before the throw, so index 13 is part of
                                                             // the 20 as well.
                                                             ++ran;
                                                             if (at == 13) {
                                                                 throw std::runtime_error("thirteen");
                                                             }
                                                         }),
                     std::runtime_error);
    });
    {
        std::unique_lock guard(lock);
        // Reaching 8 shows that the bound is used in full; the later check of the highest count
        // shows that it is not exceeded.
        changed.wait(guard, [&] { return inFlight == 8; });
        released = true;
        changed.notify_all();
    }
    loop.join();
    EXPECT_EQ(most, 8);
    EXPECT_EQ(ran.load(), 20);
}

TEST(ParallelFor, RunsNothingForAnEmptyRange) {
    bool ran = false;
    Lumapak::Core::Runtime::ParallelFor(0, 8, [&](std::size_t) { ran = true; });
    EXPECT_FALSE(ran);
}

} // namespace
