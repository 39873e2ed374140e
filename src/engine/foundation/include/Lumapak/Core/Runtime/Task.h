#pragma once
// Task<T>: the result of asynchronous work, shared by every handle to it. Work runs on the
// ThreadPool (Run) or is completed by hand (TaskCompletionSource). Waiting blocks the calling
// thread; on a pool thread the pool grows meanwhile, so nested waits never starve it.
//
// A task ends in one of three ways: with a value, faulted with an error, or cancelled. An
// OperationCanceledError escaping work started by Run or Then cancels the task. A faulted task
// whose error nobody observed (Get, Error, a throwing Wait, or a Then continuation) reports the
// error to the unobserved-error handler when the last reference to it goes away.

#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Runtime/Cancellation.h"
#include "Lumapak/Core/Runtime/Detail/Job.h"
#include "Lumapak/Core/Runtime/FlowContext.h"
#include "Lumapak/Core/Runtime/ThreadPool.h"
#include "Lumapak/Core/Runtime/UnobservedError.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace Lumapak::Core::Runtime {

template <class T> class Task;

// Where a continuation runs: queued to the pool, or on the thread that completes the task (only
// for short work that does not block).
enum class TaskContinuation { Asynchronous, Synchronous };

namespace detail {

enum class TaskStatus : int { Pending, Succeeded, Faulted, Canceled };

class TaskStateBase : public std::enable_shared_from_this<TaskStateBase> {
public:
    TaskStateBase();
    virtual ~TaskStateBase();
    TaskStateBase(const TaskStateBase&) = delete;
    TaskStateBase& operator=(const TaskStateBase&) = delete;

    std::uint64_t Id() const noexcept { return id_; }
    TaskStatus Status() const noexcept { return status_.load(std::memory_order_acquire); }
    bool IsCompleted() const noexcept { return Status() != TaskStatus::Pending; }

    bool TryFault(std::exception_ptr error);
    bool TryCancel(std::exception_ptr error = nullptr);

    // Runs the callback once the task has completed: at once on this thread when it already has,
    // else on the completing thread. Returns a key for RemoveCallback (0 when it ran at once).
    std::uint64_t OnCompleted(Job callback);
    void RemoveCallback(std::uint64_t key);

    void WaitCompleted();
    // Raises OperationCanceledError when the token fires first.
    void WaitCompleted(const CancellationToken& token);
    // False when the time-out (on Clock::Current()) passed first.
    bool WaitCompleted(std::chrono::nanoseconds timeout, const CancellationToken& token);

    // After completion: raises the error of a faulted task, OperationCanceledError for a cancelled one.
    void ThrowIfFailed();
    std::exception_ptr Error();
    void MarkObserved() noexcept { observed_.store(true, std::memory_order_relaxed); }

protected:
    // Holds the lock when the task was still pending; then the caller stores its value and calls Finish.
    std::unique_lock<std::mutex> LockIfPending();
    void Finish(std::unique_lock<std::mutex> lock, TaskStatus status, std::exception_ptr error);

private:
    const std::uint64_t id_;
    std::atomic<TaskStatus> status_{TaskStatus::Pending};
    std::atomic<bool> observed_{false};
    std::exception_ptr error_;
    std::mutex mutex_;
    std::condition_variable completed_;
    std::uint64_t nextKey_ = 1;
    std::vector<std::pair<std::uint64_t, Job>> callbacks_;
};

template <class T> class TaskState final : public TaskStateBase {
public:
    template <class U> bool TrySetResult(U&& value) {
        auto lock = LockIfPending();
        if (!lock) {
            return false;
        }
        value_.emplace(std::forward<U>(value));
        Finish(std::move(lock), TaskStatus::Succeeded, nullptr);
        return true;
    }
    // Only after a successful completion.
    const T& Value() const { return *value_; }
    // Only after a successful completion, by the last owner.
    T TakeValue() { return std::move(*value_); }

private:
    std::optional<T> value_;
};

template <> class TaskState<void> final : public TaskStateBase {
public:
    bool TrySetResult() {
        auto lock = LockIfPending();
        if (!lock) {
            return false;
        }
        Finish(std::move(lock), TaskStatus::Succeeded, nullptr);
        return true;
    }
};

// Runs work and completes the state with its outcome.
template <class R, class F> void Complete(TaskState<R>& state, F& work) noexcept {
    try {
        if constexpr (std::is_void_v<R>) {
            work();
            state.TrySetResult();
        } else {
            state.TrySetResult(work());
        }
    } catch (const OperationCanceledError&) {
        state.TryCancel(std::current_exception());
    } catch (...) {
        state.TryFault(std::current_exception());
    }
}

struct TaskAccess;

} // namespace detail

// What every task offers whatever its value type.
class TaskBase {
public:
    // An empty handle; every member but IsValid raises InvalidOperationError on it.
    TaskBase() = default;
    bool IsValid() const noexcept { return state_ != nullptr; }

    // Unique per process, counting from 1.
    std::uint64_t Id() const;
    // "Task #" + Id(), the form used in log lines.
    std::string ToString() const;

    bool IsCompleted() const;
    bool IsFaulted() const;
    bool IsCanceled() const;
    // The error of a faulted task, an OperationCanceledError for a cancelled one, else null.
    // Counts as observing the error.
    std::exception_ptr Error() const;

    // Waits for the end; raises the task's error, or OperationCanceledError when it was cancelled.
    void Wait() const;
    // As Wait(); raises OperationCanceledError when the token fires before the task ends.
    void Wait(const CancellationToken& token) const;
    // As Wait(token) with a time-out on Clock::Current(): false when it passed before the task ended.
    bool WaitFor(std::chrono::nanoseconds timeout, const CancellationToken& token = {}) const;

protected:
    explicit TaskBase(std::shared_ptr<detail::TaskStateBase> state) : state_(std::move(state)) {}
    detail::TaskStateBase& State() const;
    // Leaves this handle empty.
    std::shared_ptr<detail::TaskStateBase> TakeState() noexcept { return std::move(state_); }

private:
    friend struct detail::TaskAccess;
    std::shared_ptr<detail::TaskStateBase> state_;
};

template <class T> class Task : public TaskBase {
public:
    using ValueType = T;
    Task() = default;

    // Waits; gives the value (a copy) or raises the task's error (OperationCanceledError when cancelled).
    T Get() const& {
        auto& state = State();
        state.WaitCompleted();
        state.ThrowIfFailed();
        if constexpr (!std::is_void_v<T>) {
            return static_cast<const detail::TaskState<T>&>(state).Value();
        }
    }
    // As Get() on a handle that is done with: the handle is empty afterwards, and when it was the
    // last handle to the task the value is moved out instead of copied.
    T Get() && {
        State();
        const auto state = std::static_pointer_cast<detail::TaskState<T>>(TakeState());
        state->WaitCompleted();
        state->ThrowIfFailed();
        if constexpr (!std::is_void_v<T>) {
#if !defined(__SANITIZE_THREAD__)
            // ThreadSanitizer does not model fences, so its builds always copy.
            if (state.use_count() == 1) {
                // Every other owner has let go (their releases are ordered before this fence),
                // and none can come back: nobody else can read the value any more.
                std::atomic_thread_fence(std::memory_order_acquire);
                return state->TakeValue();
            }
#endif
            return state->Value();
        }
    }

    // Runs the continuation with this finished task (whatever its outcome) and gives a task of the
    // continuation's result. It runs in the flow context of the caller of Then.
    template <class F>
    auto Then(F&& continuation, TaskContinuation mode = TaskContinuation::Asynchronous) const
        -> Task<std::invoke_result_t<std::decay_t<F>&, Task<T>>>;

private:
    friend struct detail::TaskAccess;
    explicit Task(std::shared_ptr<detail::TaskState<T>> state) : TaskBase(std::move(state)) {}
};

namespace detail {
struct TaskAccess {
    template <class T> static Task<T> Make(std::shared_ptr<TaskState<T>> state) { return Task<T>(std::move(state)); }
    static const std::shared_ptr<TaskStateBase>& StateOf(const TaskBase& task);
    template <class T> static std::shared_ptr<TaskState<T>> TypedStateOf(const Task<T>& task) {
        return std::static_pointer_cast<TaskState<T>>(StateOf(task));
    }
};
} // namespace detail

template <class T>
template <class F>
auto Task<T>::Then(F&& continuation, TaskContinuation mode) const
    -> Task<std::invoke_result_t<std::decay_t<F>&, Task<T>>> {
    using R = std::invoke_result_t<std::decay_t<F>&, Task<T>>;
    auto& state = State();
    auto next = std::make_shared<detail::TaskState<R>>();
    std::weak_ptr<detail::TaskState<T>> weak = detail::TaskAccess::TypedStateOf(*this);
    state.OnCompleted([weak, next, mode, work = std::decay_t<F>(std::forward<F>(continuation)),
                       flow = FlowContext::Current()]() mutable {
        // The state is alive while it runs its completion callbacks.
        Task<T> finished = detail::TaskAccess::Make(weak.lock());
        auto body = [finished = std::move(finished), next, work = std::move(work), flow = std::move(flow)]() mutable {
            detail::TaskAccess::StateOf(finished)->MarkObserved();
            auto call = [&]() -> R { return work(finished); };
            flow.Run([&] { detail::Complete(*next, call); });
        };
        if (mode == TaskContinuation::Synchronous) {
            body();
        } else {
            ThreadPool::Instance().Post(std::move(body));
        }
    });
    return detail::TaskAccess::Make(std::move(next));
}

// Runs the callable on the pool in the caller's flow context. With a token that is cancelled when
// the work would start, the work does not run and the task is cancelled.
template <class F>
auto Run(F&& work, const CancellationToken& token = {}) -> Task<std::invoke_result_t<std::decay_t<F>&>> {
    using R = std::invoke_result_t<std::decay_t<F>&>;
    auto state = std::make_shared<detail::TaskState<R>>();
    if (token.IsCancellationRequested()) {
        state->TryCancel();
        return detail::TaskAccess::Make(std::move(state));
    }
    ThreadPool::Instance().Post(
        [state, token, work = std::decay_t<F>(std::forward<F>(work)), flow = FlowContext::Current()]() mutable {
            if (token.IsCancellationRequested()) {
                state->TryCancel();
                return;
            }
            flow.Run([&] { detail::Complete(*state, work); });
        });
    return detail::TaskAccess::Make(std::move(state));
}

// A task completed by hand. Copies share the one task.
template <class T> class TaskCompletionSource {
public:
    TaskCompletionSource() : state_(std::make_shared<detail::TaskState<T>>()) {}

    Task<T> GetTask() const { return detail::TaskAccess::Make(state_); }

    template <class U = T>
        requires(!std::is_void_v<T>)
    bool TrySetResult(U&& value) {
        return state_->TrySetResult(std::forward<U>(value));
    }
    bool TrySetResult()
        requires std::is_void_v<T>
    {
        return state_->TrySetResult();
    }
    template <class U = T>
        requires(!std::is_void_v<T>)
    void SetResult(U&& value) {
        Check(TrySetResult(std::forward<U>(value)));
    }
    void SetResult()
        requires std::is_void_v<T>
    {
        Check(TrySetResult());
    }

    bool TrySetException(std::exception_ptr error) { return state_->TryFault(std::move(error)); }
    void SetException(std::exception_ptr error) { Check(TrySetException(std::move(error))); }
    // With an error, that OperationCanceledError is the one the task raises.
    bool TrySetCanceled(std::exception_ptr error = nullptr) { return state_->TryCancel(std::move(error)); }
    void SetCanceled() { Check(TrySetCanceled()); }

private:
    static void Check(bool done) {
        if (!done) {
            throw InvalidOperationError("The task has already completed.");
        }
    }
    std::shared_ptr<detail::TaskState<T>> state_;
};

template <class V> Task<std::decay_t<V>> FromResult(V&& value) {
    auto state = std::make_shared<detail::TaskState<std::decay_t<V>>>();
    state->TrySetResult(std::forward<V>(value));
    return detail::TaskAccess::Make(std::move(state));
}

template <class T = void> Task<T> FromException(std::exception_ptr error) {
    auto state = std::make_shared<detail::TaskState<T>>();
    state->TryFault(std::move(error));
    return detail::TaskAccess::Make(std::move(state));
}

Task<void> CompletedTask();

// A task that completes after the delay on Clock::Current(); cancelled when the token fires first.
Task<void> Delay(std::chrono::nanoseconds delay, const CancellationToken& token = {});

namespace detail {
// Raises ArgumentError for an empty handle among the inputs of a join.
void CheckJoinInputs(const std::vector<TaskBase>& tasks);
Task<void> WhenAllOf(std::vector<TaskBase> tasks);
} // namespace detail

// Completes when every task has (ArgumentError for an empty handle among them). Faulted with the
// error of the first faulted task in the list (every faulted input counts as observed), else
// cancelled when one was cancelled, else with all values in list order.
template <class T>
auto WhenAll(std::vector<Task<T>> tasks) -> Task<std::conditional_t<std::is_void_v<T>, void, std::vector<T>>> {
    if constexpr (std::is_void_v<T>) {
        return detail::WhenAllOf(std::vector<TaskBase>(tasks.begin(), tasks.end()));
    } else {
        auto all = detail::WhenAllOf(std::vector<TaskBase>(tasks.begin(), tasks.end()));
        auto result = std::make_shared<detail::TaskState<std::vector<T>>>();
        const auto& allState = detail::TaskAccess::StateOf(all);
        std::weak_ptr<detail::TaskStateBase> weak = allState;
        // The join's outcome passes on as it is: a fault stays a fault even when its error is an
        // OperationCanceledError (a Then continuation would turn that into a cancellation).
        allState->OnCompleted([weak, result, tasks = std::move(tasks)] {
            const auto done = weak.lock(); // alive while it runs its completion callbacks
            switch (done->Status()) {
            case detail::TaskStatus::Faulted: result->TryFault(done->Error()); return;
            case detail::TaskStatus::Canceled: result->TryCancel(done->Error()); return;
            default: break;
            }
            try {
                std::vector<T> values;
                values.reserve(tasks.size());
                for (const auto& task : tasks) {
                    values.push_back(task.Get());
                }
                result->TrySetResult(std::move(values));
            } catch (...) {
                result->TryFault(std::current_exception());
            }
        });
        return detail::TaskAccess::Make(std::move(result));
    }
}

template <class... Ts> Task<void> WhenAll(const Task<Ts>&... tasks) {
    return detail::WhenAllOf(std::vector<TaskBase>{tasks...});
}

// Completes with the first of the tasks to end (whatever its outcome). Raises ArgumentError for
// an empty list or an empty handle in it.
template <class T> Task<Task<T>> WhenAny(const std::vector<Task<T>>& tasks) {
    if (tasks.empty()) {
        throw ArgumentError("WhenAny needs at least one task.");
    }
    detail::CheckJoinInputs(std::vector<TaskBase>(tasks.begin(), tasks.end()));
    auto result = std::make_shared<detail::TaskState<Task<T>>>();
    for (const auto& task : tasks) {
        std::weak_ptr<detail::TaskState<T>> weak = detail::TaskAccess::TypedStateOf(task);
        detail::TaskAccess::StateOf(task)->OnCompleted([weak, result] {
            if (auto state = weak.lock()) {
                result->TrySetResult(detail::TaskAccess::Make(std::move(state)));
            }
        });
    }
    return detail::TaskAccess::Make(std::move(result));
}

} // namespace Lumapak::Core::Runtime
