#include "Lumapak/Core/Runtime/ThreadPool.h"
#include "Lumapak/Core/Runtime/ManualClock.h"
#include "Lumapak/Core/Runtime/Task.h"
#include "Runtime/RuntimeTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>

using namespace Lumapak::Core::Runtime;
namespace Runtime = Lumapak::Core::Runtime;
using namespace std::chrono_literals;

namespace {

// Each level starts the next and waits for it: with one thread and no growth this never ends.
int Nested(int depth) {
    if (depth == 0) {
        return 0;
    }
    return Runtime::Run([depth] { return Nested(depth - 1); }).Get() + 1;
}

} // namespace

TEST(ThreadPool, NestedWaitsOnASingleThreadPoolDoNotDeadlock) {
    auto& pool = ThreadPool::Instance();
    pool.SetMinThreads(1);
    auto outer = Runtime::Run([] { return Nested(4); });
    ASSERT_TRUE(outer.WaitFor(10s)) << "the pool starved";
    EXPECT_EQ(outer.Get(), 4);
    EXPECT_GE(pool.ThreadCount(), 2u);
}

TEST(ThreadPool, WaitingForACompletionSourceDoesNotBlockOtherWork) {
    auto& pool = ThreadPool::Instance();
    pool.SetMinThreads(1);
    TaskCompletionSource<int> gate;
    // The first job blocks the only thread until the second one has run.
    auto waiting = Runtime::Run([&] { return gate.GetTask().Get(); });
    auto releasing = Runtime::Run([&] { gate.SetResult(9); });
    ASSERT_TRUE(waiting.WaitFor(10s));
    EXPECT_EQ(waiting.Get(), 9);
}

TEST(ThreadPool, NestedBlockingScopesCountTheThreadOnce) {
    // Code that blocks in its own way wraps a runtime wait, which has its own scope: the thread is
    // still one blocked thread, so work queued behind it gets a new thread.
    auto& pool = ThreadPool::Instance();
    const auto idleTimeout = pool.IdleTimeout();
    pool.SetMinThreads(1);
    pool.SetIdleTimeout(1ms);
    Runtime::Run([] {}).Wait(); // a fresh process has no thread yet
    ASSERT_TRUE(RuntimeTest::Eventually([&] { return pool.ThreadCount() == 1; }));
    ManualClock clock; // the inner wait shows up as a sleeper once its scope is entered
    ScopedClockOverride useClock(clock);
    TaskCompletionSource<void> released;
    auto waiting = Runtime::Run([&] {
        const ThreadPool::BlockingScope outer;
        return released.GetTask().WaitFor(1h);
    });
    ASSERT_TRUE(clock.WaitForPending(1));
    auto releasing = Runtime::Run([&] { released.SetResult(); });
    const bool ran = RuntimeTest::Eventually([&] { return releasing.IsCompleted(); });
    clock.Advance(1h); // ends the wait either way
    EXPECT_TRUE(ran) << "the pool starved";
    EXPECT_EQ(waiting.Get(), ran);
    releasing.Wait();
    pool.SetIdleTimeout(idleTimeout);
}

TEST(ThreadPool, ExtraThreadsEndAfterIdling) {
    auto& pool = ThreadPool::Instance();
    pool.SetMinThreads(1);
    pool.SetIdleTimeout(1ms);
    ASSERT_EQ(Runtime::Run([] { return Nested(3); }).Get(), 3);
    EXPECT_TRUE(RuntimeTest::Eventually([&] { return pool.ThreadCount() == 1; }));
    EXPECT_EQ(Runtime::Run([] { return 1; }).Get(), 1); // and the pool still works
}

TEST(ThreadPool, IdleTimeoutTooLongForTheClockKeepsExtraThreads) {
    // A time-out too long to add to the clock's reading means "never shrink", not "at once".
    auto& pool = ThreadPool::Instance();
    const auto idleTimeout = pool.IdleTimeout();
    pool.SetMinThreads(1);
    pool.SetIdleTimeout(std::chrono::nanoseconds::max());
    ASSERT_EQ(Runtime::Run([] { return Nested(3); }).Get(), 3);
    ASSERT_GE(pool.ThreadCount(), 2u);
    // Only the absence of a change can be watched: the fault ends the extra threads in microseconds.
    EXPECT_FALSE(RuntimeTest::Eventually([&] { return pool.ThreadCount() == 1; }, 200ms));
    pool.SetIdleTimeout(1ms);
    EXPECT_TRUE(RuntimeTest::Eventually([&] { return pool.ThreadCount() == 1; }));
    pool.SetIdleTimeout(idleTimeout);
}

TEST(ThreadPool, KnowsItsOwnThreads) {
    EXPECT_FALSE(ThreadPool::IsPoolThread());
    EXPECT_TRUE(Runtime::Run([] { return ThreadPool::IsPoolThread(); }).Get());
    EXPECT_GE(ThreadPool::Instance().MinThreads(), 1u);
}
