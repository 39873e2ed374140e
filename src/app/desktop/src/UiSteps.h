#pragma once
// A chain of UI steps as one task: each step runs on the UI thread once the task before it has
// ended, and the chain ends as the last step's task ends (its value, its failure or its
// cancellation), so a handler of several dialogs and workspace calls reports through RunUiTask once.

#include "UiThread.h"

#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Runtime/Task.h"

#include <QObject>
#include <QPointer>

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

// The one way to continue on the UI thread: once `task` has ended (whatever its outcome),
// `next(task)` runs on the context's thread. A step that gives a task makes the returned task end as
// that one does; a step that gives nothing ends it once it returned. A step that raises ends it so:
// cancelled for an OperationCanceledError (as `task.Get()` raises for a cancelled task, so a
// cancellation stays one through the chain), faulted for any other error. When the context is gone
// before `next` could run, the returned task never ends (nobody is left to hear it).
template <class T, class F> auto Then(const Lumapak::Core::Runtime::Task<T>& task, QObject* context, F&& next) {
    using Next = std::invoke_result_t<std::decay_t<F>&, const Lumapak::Core::Runtime::Task<T>&>;
    using R = typename std::conditional_t<std::is_void_v<Next>, Lumapak::Core::Runtime::Task<void>, Next>::ValueType;
    auto done = std::make_shared<Lumapak::Core::Runtime::TaskCompletionSource<R>>();
    QPointer<QObject> weak = context;
    task.Then(
        [weak, done, next = std::forward<F>(next)](const Lumapak::Core::Runtime::Task<T>& ended) mutable {
            QObject* alive = weak.data();
            if (alive == nullptr) {
                return;
            }
            Post(alive, [done, ended, next = std::move(next)]() mutable {
                try {
                    if constexpr (std::is_void_v<Next>) {
                        next(ended);
                        done->TrySetResult();
                    } else {
                        next(ended).Then([done](const Next& finished) { Forward(finished, *done); },
                                         Lumapak::Core::Runtime::TaskContinuation::Synchronous);
                    }
                } catch (const Lumapak::Core::OperationCanceledError&) {
                    done->TrySetCanceled(std::current_exception());
                } catch (...) {
                    done->TrySetException(std::current_exception());
                }
            });
        },
        Lumapak::Core::Runtime::TaskContinuation::Synchronous);
    return done->GetTask();
}

} // namespace VKZ::UpdateManager::Ui
