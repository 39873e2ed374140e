/*
 * Checks storage that gives each thread a value of its own and releases it when the thread ends.
 * The work runs in short threads that are joined before the counters are read, so their releases
 * have happened by then. The tests share the counters, and each resets the ones it checks.
 */
#include "Lumapak/Platform/ThreadSlot.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace Lumapak::Platform;

namespace {

std::atomic<int> gLive{0};
std::atomic<int> gReleased{0};

// Counts its lives; a release that reads freed storage sees a broken mark.
struct Counted {
    static constexpr unsigned kMark = 0x12345679u;
    unsigned mark = kMark;
    int thread = 0;
    Counted() { ++gLive; }
    ~Counted() {
        EXPECT_EQ(mark, kMark);
        --gLive;
        ++gReleased;
    }
};

TEST(ThreadSlot, EachThreadHasItsOwnValueReleasedWhenItEnds) {
    // Static, so the slot outlives the threads that use it.
    static PerThread<Counted> kept;
    gLive = 0;
    gReleased = 0;
    constexpr int kThreads = 8;
    std::vector<std::thread> threads;
    std::atomic<int> sameOnSecondCall{0};
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            Counted& mine = kept.Get();
            mine.thread = i;
            Counted& again = kept.Get();
            if (&again == &mine && again.thread == i) {
                ++sameOnSecondCall;
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(sameOnSecondCall, kThreads);
    // Eight threads make one object each, so there are eight releases and none left alive.
    EXPECT_EQ(gReleased, kThreads);
    EXPECT_EQ(gLive, 0);
}

TEST(ThreadSlot, AThreadThatNeverAskedHasNothingToRelease) {
    static ThreadSlot slot([](void*) noexcept { ++gReleased; });
    gReleased = 0;
    // This thread's value stays null, so its end calls no release; the one release counted below
    // belongs to the second thread.
    std::thread([] { EXPECT_EQ(slot.Get(), nullptr); }).join();
    int value = 0;
    std::thread([&] {
        slot.Set(&value);
        EXPECT_EQ(slot.Get(), &value);
    }).join();
    EXPECT_EQ(gReleased, 1);
    EXPECT_EQ(slot.Get(), nullptr);
}

TEST(ThreadSlot, AFailedMakeLeavesNothingSet) {
    static PerThread<Counted> kept;
    gLive = 0;
    std::thread([] {
        EXPECT_THROW(kept.Get([]() -> std::unique_ptr<Counted> { throw std::runtime_error("no"); }),
                     std::runtime_error);
        // The failed make left the slot empty, so this call makes a fresh object, whose thread is
        // 0.
        EXPECT_EQ(kept.Get().thread, 0);
    }).join();
    EXPECT_EQ(gLive, 0);
}

} // namespace
