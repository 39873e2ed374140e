#include "Lumapak/Core/Runtime/Task.h"

#include "Lumapak/Core/Runtime/Clock.h"
#include "src/Runtime/Deadline.h"
#include "src/Runtime/TimerCore.h"

#include <algorithm>

namespace Lumapak::Core::Runtime {

namespace detail {

namespace {
std::atomic<std::uint64_t> gNextTaskId{1};

std::exception_ptr CanceledError() { return std::make_exception_ptr(OperationCanceledError("A task was canceled.")); }

std::string TaskText(std::uint64_t id) { return "Task #" + std::to_string(id); }
} // namespace

TaskStateBase::TaskStateBase() : id_(gNextTaskId.fetch_add(1, std::memory_order_relaxed)) {}

TaskStateBase::~TaskStateBase() {
    if (Status() == TaskStatus::Faulted && !observed_.load(std::memory_order_relaxed)) {
        ReportUnobservedError(TaskText(id_), error_);
    }
}

std::unique_lock<std::mutex> TaskStateBase::LockIfPending() {
    std::unique_lock lock(mutex_);
    if (Status() != TaskStatus::Pending) {
        lock.unlock();
        return std::unique_lock<std::mutex>();
    }
    return lock;
}

void TaskStateBase::Finish(std::unique_lock<std::mutex> lock, TaskStatus status, std::exception_ptr error) {
    error_ = std::move(error);
    status_.store(status, std::memory_order_release);
    auto callbacks = std::move(callbacks_);
    callbacks_.clear();
    // A callback may drop the last handle (say, the completion source's owner): the state has to
    // outlive the calls of the callbacks after it.
    const auto self = callbacks.empty() ? nullptr : shared_from_this();
    lock.unlock();
    completed_.notify_all();
    for (auto& [key, callback] : callbacks) {
        try {
            callback();
        } catch (...) {
            ReportUnobservedError(TaskText(id_), std::current_exception());
        }
    }
}

bool TaskStateBase::TryFault(std::exception_ptr error) {
    if (!error) {
        throw ArgumentError("A task cannot fault without an error.");
    }
    auto lock = LockIfPending();
    if (!lock) {
        return false;
    }
    Finish(std::move(lock), TaskStatus::Faulted, std::move(error));
    return true;
}

bool TaskStateBase::TryCancel(std::exception_ptr error) {
    auto lock = LockIfPending();
    if (!lock) {
        return false;
    }
    Finish(std::move(lock), TaskStatus::Canceled, error ? std::move(error) : CanceledError());
    return true;
}

std::uint64_t TaskStateBase::OnCompleted(Job callback) {
    {
        std::lock_guard lock(mutex_);
        if (Status() == TaskStatus::Pending) {
            const auto key = nextKey_++;
            callbacks_.emplace_back(key, std::move(callback));
            return key;
        }
    }
    callback();
    return 0;
}

void TaskStateBase::RemoveCallback(std::uint64_t key) {
    if (key == 0) {
        return;
    }
    Job removed;
    {
        std::lock_guard lock(mutex_);
        const auto it =
            std::find_if(callbacks_.begin(), callbacks_.end(), [&](const auto& c) { return c.first == key; });
        if (it != callbacks_.end()) {
            removed = std::move(it->second);
            callbacks_.erase(it);
        }
    }
    // `removed` is destroyed here, outside the lock: its captures may own other tasks.
}

void TaskStateBase::WaitCompleted() {
    if (IsCompleted()) {
        return;
    }
    ThreadPool::BlockingScope blocking;
    std::unique_lock lock(mutex_);
    completed_.wait(lock, [&] { return IsCompleted(); });
}

void TaskStateBase::WaitCompleted(const CancellationToken& token) {
    if (!token.CanBeCanceled()) {
        WaitCompleted();
        return;
    }
    if (!IsCompleted()) {
        auto registration = token.Register([this] {
            { std::lock_guard lock(mutex_); }
            completed_.notify_all();
        });
        ThreadPool::BlockingScope blocking;
        std::unique_lock lock(mutex_);
        completed_.wait(lock, [&] { return IsCompleted() || token.IsCancellationRequested(); });
    }
    if (!IsCompleted()) {
        throw OperationCanceledError("The operation was canceled.");
    }
}

bool TaskStateBase::WaitCompleted(std::chrono::nanoseconds timeout, const CancellationToken& token) {
    if (IsCompleted()) {
        return true;
    }
    token.ThrowIfCancellationRequested();
    if (timeout > std::chrono::nanoseconds::zero()) {
        // The sleep on the clock ends early when the task completes or the caller's token fires.
        auto wake = std::make_shared<CancellationTokenSource>(CancellationTokenSource::CreateLinked(token));
        const auto key = OnCompleted([wake] { wake->Cancel(); });
        Clock::Current().SleepFor(timeout, wake->Token());
        RemoveCallback(key);
    }
    if (IsCompleted()) {
        return true;
    }
    token.ThrowIfCancellationRequested();
    return false;
}

void TaskStateBase::ThrowIfFailed() {
    switch (Status()) {
    case TaskStatus::Faulted: MarkObserved(); std::rethrow_exception(error_);
    case TaskStatus::Canceled: std::rethrow_exception(error_);
    default: break;
    }
}

std::exception_ptr TaskStateBase::Error() {
    if (Status() == TaskStatus::Faulted || Status() == TaskStatus::Canceled) {
        MarkObserved();
        return error_;
    }
    return nullptr;
}

const std::shared_ptr<TaskStateBase>& TaskAccess::StateOf(const TaskBase& task) { return task.state_; }

void CheckJoinInputs(const std::vector<TaskBase>& tasks) {
    // Checked before any input is hooked, so a refused join leaves the inputs as they were.
    if (std::any_of(tasks.begin(), tasks.end(), [](const TaskBase& task) { return !task.IsValid(); })) {
        throw ArgumentError("The task handle is empty.");
    }
}

Task<void> WhenAllOf(std::vector<TaskBase> tasks) {
    CheckJoinInputs(tasks);
    auto result = std::make_shared<TaskState<void>>();
    if (tasks.empty()) {
        result->TrySetResult();
        return TaskAccess::Make(std::move(result));
    }
    struct Join {
        std::vector<TaskBase> tasks;
        std::atomic<std::size_t> remaining;
        std::shared_ptr<TaskState<void>> result;
    };
    auto join = std::make_shared<Join>();
    join->tasks = std::move(tasks);
    join->remaining.store(join->tasks.size());
    join->result = result;
    const auto finish = [](Join& j) {
        std::exception_ptr firstError;
        bool canceled = false;
        for (const auto& task : j.tasks) {
            auto& state = *TaskAccess::StateOf(task);
            if (state.Status() == TaskStatus::Faulted) {
                auto error = state.Error();
                if (!firstError) {
                    firstError = error;
                }
            } else if (state.Status() == TaskStatus::Canceled) {
                canceled = true;
            }
        }
        if (firstError) {
            j.result->TryFault(firstError);
        } else if (canceled) {
            j.result->TryCancel();
        } else {
            j.result->TrySetResult();
        }
        j.tasks.clear(); // the inputs are no longer needed
    };
    const auto inputs = join->tasks; // the callbacks may clear join->tasks while we iterate
    for (const auto& task : inputs) {
        TaskAccess::StateOf(task)->OnCompleted([join, finish] {
            if (join->remaining.fetch_sub(1) == 1) {
                finish(*join);
            }
        });
    }
    return TaskAccess::Make(std::move(result));
}

} // namespace detail

// --- TaskBase

detail::TaskStateBase& TaskBase::State() const {
    if (!state_) {
        throw InvalidOperationError("The task handle is empty.");
    }
    return *state_;
}

std::uint64_t TaskBase::Id() const { return State().Id(); }
std::string TaskBase::ToString() const { return detail::TaskText(State().Id()); }
bool TaskBase::IsCompleted() const { return State().IsCompleted(); }
bool TaskBase::IsFaulted() const { return State().Status() == detail::TaskStatus::Faulted; }
bool TaskBase::IsCanceled() const { return State().Status() == detail::TaskStatus::Canceled; }
std::exception_ptr TaskBase::Error() const { return State().Error(); }

void TaskBase::Wait() const {
    State().WaitCompleted();
    State().ThrowIfFailed();
}

void TaskBase::Wait(const CancellationToken& token) const {
    State().WaitCompleted(token);
    State().ThrowIfFailed();
}

bool TaskBase::WaitFor(std::chrono::nanoseconds timeout, const CancellationToken& token) const {
    if (!State().WaitCompleted(timeout, token)) {
        return false;
    }
    State().ThrowIfFailed();
    return true;
}

// --- free functions

Task<void> CompletedTask() {
    auto state = std::make_shared<detail::TaskState<void>>();
    state->TrySetResult();
    return detail::TaskAccess::Make(std::move(state));
}

Task<void> Delay(std::chrono::nanoseconds delay, const CancellationToken& token) {
    auto state = std::make_shared<detail::TaskState<void>>();
    if (token.IsCancellationRequested()) {
        state->TryCancel();
        return detail::TaskAccess::Make(std::move(state));
    }
    if (delay <= std::chrono::nanoseconds::zero()) {
        state->TrySetResult();
        return detail::TaskAccess::Make(std::move(state));
    }
    auto& clock = Clock::Current();
    if (!token.CanBeCanceled() && !Detail::DeadlineAfter(clock.SteadyNow(), delay)) {
        return detail::TaskAccess::Make(std::move(state)); // can never complete: nothing to arm
    }
    // The clock keeps the timer until it fires, is cancelled or the clock goes away, and with it the
    // token's registration; the token's callback reaches the timer only weakly, so nothing here
    // owns itself. Whichever of the two completes the task releases the other one.
    struct Pending {
        std::mutex mutex;
        CancellationRegistration registration;
    };
    auto pending = std::make_shared<Pending>();
    const auto timer = detail::TimerAccess::StartKept(
        clock,
        [state, pending] {
            if (!state->TrySetResult()) {
                return;
            }
            CancellationRegistration registration;
            std::lock_guard lock(pending->mutex);
            registration = std::move(pending->registration);
        },
        delay);
    if (!token.CanBeCanceled()) {
        return detail::TaskAccess::Make(std::move(state));
    }
    auto registration = token.Register([state, timer] {
        if (!state->TryCancel()) {
            return;
        }
        if (auto core = timer.lock()) {
            core->Cancel();
        }
    });
    {
        std::lock_guard lock(pending->mutex);
        if (!state->IsCompleted()) {
            pending->registration = std::move(registration);
        }
    }
    return detail::TaskAccess::Make(std::move(state));
}

} // namespace Lumapak::Core::Runtime
