// The WinGet command-line lock: re-entry on the holding thread, the 120 s give-up on the engine's
// clock, and releasers that free only what they took.

#include "Lumapak/PackageEngine/WinGet/CliLock.h"
#include "Lumapak/Core/Runtime/ManualClock.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <thread>

namespace {

using Lumapak::Core::Runtime::ManualClock;
using Lumapak::Core::Runtime::ScopedClockOverride;
using Lumapak::PackageEngine::WinGet::AcquireCliLock;
using Lumapak::PackageEngine::WinGet::CliLock;
using Lumapak::PackageEngine::WinGet::CliLockReleaser;

// The whole text is compared with each logged line, so it has to match the lock's warning
// character for character. If the wording drifts, the timeout test finds 0 instead of 1, and the
// zero expected in the in-time test no longer proves anything.
constexpr const char* GiveUpWarning =
    "WinGet CLI lock not acquired within timeout; proceeding unserialized to avoid a hang.";

std::size_t GiveUpWarnings() {
    const auto texts = VkzTest::LogTexts();
    return static_cast<std::size_t>(std::count(texts.begin(), texts.end(), GiveUpWarning));
}

// Whether another thread gets the lock without waiting.
bool FreeForAnotherThread(CliLock& lock) {
    // The probe needs a thread of its own because the lock lets its holding thread in again: asked
    // on the caller's thread, it would succeed even while held. The zero timeout makes it answer
    // at once, and the temporary releaser gives the lock back before the thread ends.
    return std::async(std::launch::async, [&] { return lock.Acquire(std::chrono::nanoseconds::zero()).OwnsLock(); })
        .get();
}

TEST(CliLockTest, HoldingThreadEntersAgainAndTheLockIsFreeOnlyAfterItsLastRelease) {
    CliLock lock;
    auto outer = lock.Acquire();
    auto inner = lock.Acquire();
    EXPECT_TRUE(outer.OwnsLock());
    EXPECT_TRUE(inner.OwnsLock());
    inner.Release();
    // If this second call counted, it would use up the outer entry and the probe below would find
    // the lock free.
    inner.Release(); // a second release does nothing
    EXPECT_FALSE(inner.OwnsLock());
    EXPECT_FALSE(FreeForAnotherThread(lock));
    outer.Release();
    EXPECT_TRUE(FreeForAnotherThread(lock));
}

TEST(CliLockTest, WaiterGivesUpAfter120SecondsOnTheClockAndItsReleaserFreesNothing) {
    ManualClock clock;
    ScopedClockOverride scope(clock);
    CliLock lock;
    auto holder = lock.Acquire();
    auto waiter = std::async(std::launch::async, [&] { return lock.Acquire(); });
    // Time may move only once the waiter is pending on the clock; advanced earlier, its 120 s
    // would start late and the steps below would not reach the end.
    ASSERT_TRUE(clock.WaitForPending(1));
    // The clock stops at 119 s, where the waiter must still be blocked; the next second makes it
    // 120.
    clock.Advance(CliLock::Timeout - std::chrono::seconds(1));
    EXPECT_EQ(waiter.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    clock.Advance(std::chrono::seconds(1));
    auto unowned = waiter.get();
    EXPECT_FALSE(unowned.OwnsLock());
    EXPECT_EQ(GiveUpWarnings(), 1u);
    // This runs on the holding thread, where a wrong exit would really drop the holder's entry
    // instead of being refused.
    unowned.Release();
    // The holder still has it: releasing the waiter's releaser did not exit the lock.
    EXPECT_FALSE(FreeForAnotherThread(lock));
    holder.Release();
    EXPECT_TRUE(FreeForAnotherThread(lock));
}

TEST(CliLockTest, WaiterGetsTheLockWhenTheHolderReleasesInTime) {
    ManualClock clock;
    ScopedClockOverride scope(clock);
    CliLock lock;
    auto holder = lock.Acquire();
    auto waiter = std::async(std::launch::async, [&] {
        // The releaser stays inside the lambda, so the lock is given back on the thread that took
        // it; only the answer crosses over.
        auto releaser = lock.Acquire();
        return releaser.OwnsLock();
    });
    ASSERT_TRUE(clock.WaitForPending(1));
    clock.Advance(std::chrono::seconds(60));
    holder.Release();
    EXPECT_TRUE(waiter.get());
    EXPECT_EQ(GiveUpWarnings(), 0u);
    EXPECT_TRUE(FreeForAnotherThread(lock));
}

TEST(CliLockTest, ReleaserMovesItsOwnership) {
    CliLock lock;
    CliLockReleaser moved;
    {
        // The inner scope destroys the moved-from releaser while the lock is still held, which
        // shows that its end frees nothing.
        auto taken = lock.Acquire();
        moved = std::move(taken);
        EXPECT_FALSE(taken.OwnsLock());
    }
    EXPECT_TRUE(moved.OwnsLock());
    EXPECT_FALSE(FreeForAnotherThread(lock));
    // Assigning an empty releaser over an owning one frees the lock.
    moved = CliLockReleaser();
    EXPECT_TRUE(FreeForAnotherThread(lock));
}

TEST(CliLockTest, ProcessLockIsOneLockForEveryCaller) {
    EXPECT_EQ(&CliLock::Shared(), &CliLock::Shared());
    auto first = AcquireCliLock();
    EXPECT_TRUE(first.OwnsLock());
    EXPECT_FALSE(FreeForAnotherThread(CliLock::Shared()));
    // The shared lock outlives this test, so it must be given back here.
    first.Release();
    EXPECT_TRUE(FreeForAnotherThread(CliLock::Shared()));
}

} // namespace
