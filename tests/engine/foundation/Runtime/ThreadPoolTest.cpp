#include "Lumapak/Core/Runtime/Task.h"
#include "Lumapak/Core/Runtime/ThreadPool.h"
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

TEST(ThreadPool, ExtraThreadsEndAfterIdling) {
    auto& pool = ThreadPool::Instance();
    pool.SetMinThreads(1);
    pool.SetIdleTimeout(1ms);
    ASSERT_EQ(Runtime::Run([] { return Nested(3); }).Get(), 3);
    EXPECT_TRUE(RuntimeTest::Eventually([&] { return pool.ThreadCount() == 1; }));
    EXPECT_EQ(Runtime::Run([] { return 1; }).Get(), 1); // and the pool still works
}

TEST(ThreadPool, KnowsItsOwnThreads) {
    EXPECT_FALSE(ThreadPool::IsPoolThread());
    EXPECT_TRUE(Runtime::Run([] { return ThreadPool::IsPoolThread(); }).Get());
    EXPECT_GE(ThreadPool::Instance().MinThreads(), 1u);
}
