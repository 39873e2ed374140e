#include "Lumapak/Core/Runtime/ThreadPool.h"

#include "Lumapak/Core/Runtime/UnobservedError.h"
#include "src/Runtime/Deadline.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace Lumapak::Core::Runtime {

namespace {
thread_local bool tIsPoolThread = false;
// Nested scopes of one thread: only the outermost counts it as blocked.
thread_local std::size_t tBlockingDepth = 0;
} // namespace

struct ThreadPool::Impl {
    std::mutex mutex;
    std::condition_variable workAvailable;
    std::deque<detail::Job> queue;
    std::size_t minThreads = std::max<std::size_t>(1, std::thread::hardware_concurrency());
    std::chrono::nanoseconds idleTimeout = std::chrono::seconds(20);
    std::size_t threads = 0;
    std::size_t idle = 0; // waiting for work
    std::size_t blocked = 0; // running a job that waits in the runtime

    // Called with the lock held: starts a thread when the queue has work nobody can take.
    void GrowIfStarved() {
        if (queue.empty() || idle > 0) {
            return;
        }
        const std::size_t running = threads - idle - blocked;
        if (threads < minThreads || running == 0) {
            ++threads;
            std::thread([this] { Work(); }).detach();
        }
    }

    void Work() {
        tIsPoolThread = true;
        std::unique_lock lock(mutex);
        for (;;) {
            if (queue.empty()) {
                ++idle;
                // wait_for would wrap round to the past and spin on a time-out too long to add.
                auto status = std::cv_status::no_timeout;
                if (const auto deadline = Detail::DeadlineAfter(std::chrono::steady_clock::now(), idleTimeout)) {
                    status = workAvailable.wait_until(lock, *deadline);
                } else {
                    workAvailable.wait(lock);
                }
                --idle;
                if (status == std::cv_status::timeout && queue.empty() && threads > minThreads) {
                    --threads;
                    return;
                }
                continue;
            }
            detail::Job job = std::move(queue.front());
            queue.pop_front();
            // More work left and nobody free to take it: wake or start a helper.
            if (!queue.empty()) {
                if (idle > 0) {
                    workAvailable.notify_one();
                } else {
                    GrowIfStarved();
                }
            }
            lock.unlock();
            try {
                job();
            } catch (...) {
                detail::ReportUnobservedError("Pool job", std::current_exception());
            }
            job = detail::Job();
            lock.lock();
        }
    }
};

ThreadPool& ThreadPool::Instance() {
    // Never destroyed: its threads may still run while the process exits.
    static ThreadPool* pool = new ThreadPool();
    return *pool;
}

ThreadPool::ThreadPool() : impl_(new Impl()) {}
ThreadPool::~ThreadPool() { delete impl_; }

void ThreadPool::PostJob(detail::Job job) {
    std::lock_guard lock(impl_->mutex);
    impl_->queue.push_back(std::move(job));
    if (impl_->idle > 0) {
        impl_->workAvailable.notify_one();
    } else {
        impl_->GrowIfStarved();
    }
}

std::size_t ThreadPool::ThreadCount() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->threads;
}

std::size_t ThreadPool::MinThreads() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->minThreads;
}

void ThreadPool::SetMinThreads(std::size_t count) {
    std::lock_guard lock(impl_->mutex);
    impl_->minThreads = std::max<std::size_t>(1, count);
    impl_->GrowIfStarved();
}

std::chrono::nanoseconds ThreadPool::IdleTimeout() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->idleTimeout;
}

void ThreadPool::SetIdleTimeout(std::chrono::nanoseconds timeout) {
    std::lock_guard lock(impl_->mutex);
    impl_->idleTimeout = std::max(timeout, std::chrono::nanoseconds(1));
    impl_->workAvailable.notify_all(); // idle threads pick up the new limit
}

bool ThreadPool::IsPoolThread() noexcept { return tIsPoolThread; }

ThreadPool::BlockingScope::BlockingScope() : counted_(tIsPoolThread && tBlockingDepth++ == 0) {
    if (!counted_) {
        return;
    }
    auto& impl = *Instance().impl_;
    std::lock_guard lock(impl.mutex);
    ++impl.blocked;
    impl.GrowIfStarved();
}

ThreadPool::BlockingScope::~BlockingScope() {
    if (tIsPoolThread) {
        --tBlockingDepth;
    }
    if (!counted_) {
        return;
    }
    auto& impl = *Instance().impl_;
    std::lock_guard lock(impl.mutex);
    --impl.blocked;
}

} // namespace Lumapak::Core::Runtime
