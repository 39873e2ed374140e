#pragma once
// The process-wide pool that runs tasks and timer callbacks. It keeps at least MinThreads() threads
// (the hardware concurrency unless set otherwise). Runtime waits done on a pool thread announce
// themselves (BlockingScope); when every thread is blocked that way while work is queued, the pool
// adds a thread, so a task that waits for another task never starves the pool. Threads beyond the
// minimum end after they were idle for IdleTimeout().

#include "Lumapak/Core/Runtime/Detail/Job.h"

#include <chrono>
#include <cstddef>
#include <utility>

namespace Lumapak::Core::Runtime {

class ThreadPool {
public:
    static ThreadPool& Instance();

    // Queues the job. An error escaping it is reported to the unobserved-error handler.
    template <class F> void Post(F&& job) { PostJob(detail::Job(std::forward<F>(job))); }

    std::size_t ThreadCount() const;
    std::size_t MinThreads() const;
    // At least 1. Raising it starts threads as work arrives; lowering it lets the extra threads
    // end once idle.
    void SetMinThreads(std::size_t count);
    std::chrono::nanoseconds IdleTimeout() const;
    void SetIdleTimeout(std::chrono::nanoseconds timeout);

    // True on a thread of the pool.
    static bool IsPoolThread() noexcept;

    // Marks the current thread as blocked in a wait for its lifetime (no effect off the pool; nested
    // scopes count the thread once).
    // The runtime's own waits use it; code that blocks in other ways on a pool thread should too.
    class BlockingScope {
    public:
        BlockingScope();
        ~BlockingScope();
        BlockingScope(const BlockingScope&) = delete;
        BlockingScope& operator=(const BlockingScope&) = delete;

    private:
        bool counted_;
    };

    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

private:
    ThreadPool();
    ~ThreadPool();
    void PostJob(detail::Job job);
    struct Impl;
    Impl* impl_;
};

} // namespace Lumapak::Core::Runtime
