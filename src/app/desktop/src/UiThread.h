#pragma once
// Hand-over to the UI thread: work is queued to the event loop of the thread a QObject lives on, and
// dropped when that object is gone by then. A task's end reaches the UI thread through Ui::Then
// (UiSteps.h), so a handler waits for workspace work without blocking the UI thread.

#include <QMetaObject>
#include <QObject>
#include <QPointer>

#include <utility>

namespace VKZ::UpdateManager::Ui {

// Queues `work` to the context's thread; it never runs after the context was destroyed.
template <class F> void Post(QObject* context, F&& work) {
    QMetaObject::invokeMethod(context, std::forward<F>(work), Qt::QueuedConnection);
}

} // namespace VKZ::UpdateManager::Ui
