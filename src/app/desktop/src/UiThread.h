#pragma once
// Hand-over to the UI thread: work is queued to the event loop of the thread a QObject lives on, and
// dropped when that object is gone by then. A task's end reaches the UI thread the same way, so a
// handler waits for workspace work without blocking the UI thread.

#include "Lumapak/Core/Runtime/Task.h"

#include <QMetaObject>
#include <QObject>
#include <QPointer>

#include <utility>

namespace VKZ::UpdateManager::Ui {

// Queues `work` to the context's thread; it never runs after the context was destroyed.
template <class F> void Post(QObject* context, F&& work) {
    QMetaObject::invokeMethod(context, std::forward<F>(work), Qt::QueuedConnection);
}

// Once the task has ended (whatever its outcome), `then(task)` runs on the context's thread.
template <class T, class F> void WhenDone(const Lumapak::Core::Runtime::Task<T>& task, QObject* context, F&& then) {
    QPointer<QObject> weak = context;
    task.Then(
        [weak, then = std::forward<F>(then)](const Lumapak::Core::Runtime::Task<T>& done) mutable {
            if (QObject* alive = weak.data()) {
                Post(alive, [done, then = std::move(then)]() mutable { then(done); });
            }
        },
        Lumapak::Core::Runtime::TaskContinuation::Synchronous);
}

} // namespace VKZ::UpdateManager::Ui
