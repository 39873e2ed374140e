#pragma once
// Steps of a UI handler that waits for workspace work: each step runs on the UI thread once the
// previous task has ended, and the handler's task ends as its last step does, so RunUiTask reports
// whatever failed along the way. Used by the package pages and the package action.

#include "UiThread.h"

#include "Lumapak/Core/Runtime/Task.h"

#include <exception>
#include <memory>
#include <utility>

namespace VKZ::UpdateManager::Ui {

// Once `task` has ended, `next(task)` runs on the context's thread and gives the task the result
// follows; an error `next` raises ends the result. The result never ends when the context is gone
// first (nothing is left to show it).
template <class T, class F>
Lumapak::Core::Runtime::Task<void> ThenOnUi(const Lumapak::Core::Runtime::Task<T>& task, QObject* context, F&& next) {
    namespace Runtime = Lumapak::Core::Runtime;
    auto result = std::make_shared<Runtime::TaskCompletionSource<void>>();
    WhenDone(task, context, [result, next = std::forward<F>(next)](const Runtime::Task<T>& done) mutable {
        Runtime::Task<void> step;
        try {
            step = next(done);
        } catch (...) {
            result->TrySetException(std::current_exception());
            return;
        }
        step.Then(
            [result](const Runtime::Task<void>& ended) {
                if (ended.IsCanceled()) {
                    result->TrySetCanceled(ended.Error());
                } else if (ended.IsFaulted()) {
                    result->TrySetException(ended.Error());
                } else {
                    result->TrySetResult();
                }
            },
            Runtime::TaskContinuation::Synchronous);
    });
    return result->GetTask();
}

} // namespace VKZ::UpdateManager::Ui
