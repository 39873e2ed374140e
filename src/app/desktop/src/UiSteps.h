#pragma once
// A chain of UI steps as one task: each step runs on the UI thread once the task before it has
// ended, and the chain ends as the last step's task ends (its value, its failure or its
// cancellation), so a handler of several dialogs and workspace calls reports through RunUiTask once.

#include "UiThread.h"

#include "Lumapak/Core/Runtime/Task.h"

#include <exception>
#include <memory>
#include <type_traits>
#include <utility>

namespace VKZ::UpdateManager::Ui {

// Ends `to` as `from` ended.
template <class R>
void Forward(const Lumapak::Core::Runtime::Task<R>& from, Lumapak::Core::Runtime::TaskCompletionSource<R>& to) {
    if (from.IsCanceled()) {
        to.TrySetCanceled(from.Error());
    } else if (from.IsFaulted()) {
        to.TrySetException(from.Error());
    } else if constexpr (std::is_void_v<R>) {
        to.TrySetResult();
    } else {
        to.TrySetResult(from.Get());
    }
}

// Once `task` has ended, `next(task)` runs on the context's thread and gives the following task;
// the returned task ends as that one does, or with what `next` raised. When the context is gone
// before `next` could run, the returned task never ends (nobody is left to hear it).
template <class T, class F> auto Then(const Lumapak::Core::Runtime::Task<T>& task, QObject* context, F&& next) {
    using Next = std::invoke_result_t<std::decay_t<F>&, const Lumapak::Core::Runtime::Task<T>&>;
    using R = typename Next::ValueType;
    auto done = std::make_shared<Lumapak::Core::Runtime::TaskCompletionSource<R>>();
    WhenDone(task, context, [done, next = std::forward<F>(next)](const Lumapak::Core::Runtime::Task<T>& ended) mutable {
        Next following;
        try {
            following = next(ended);
        } catch (...) {
            done->TrySetException(std::current_exception());
            return;
        }
        following.Then([done](const Next& finished) { Forward(finished, *done); },
                       Lumapak::Core::Runtime::TaskContinuation::Synchronous);
    });
    return done->GetTask();
}

// As Then, for a step that needs the value: a failed or cancelled task ends the chain with its
// error without running `next`.
template <class T, class F> auto ThenValue(const Lumapak::Core::Runtime::Task<T>& task, QObject* context, F&& next) {
    return Then(task, context, [next = std::forward<F>(next)](const Lumapak::Core::Runtime::Task<T>& ended) mutable {
        if constexpr (std::is_void_v<T>) {
            ended.Get();
            return next();
        } else {
            return next(ended.Get());
        }
    });
}

} // namespace VKZ::UpdateManager::Ui
