/*
 * Holds one queued package job: its status and detail texts, its log and the operation that
 * carries it out. Separate mutexes guard texts, log and operation, and no method here holds two at
 * once. Readers get copies, so what they hold does not change under them. Cancellation works
 * whether it comes before or after the operation is attached.
 */
#include "VKZ/UpdateManager/Core/QueueItem.h"

#include "Lumapak/Core/Errors.h"
#include "Lumapak/PackageEngine/Operations/PackageOperation.h"

namespace VKZ::UpdateManager::Core {

QueueItem::QueueItem(PackagePtr package, std::string environment, OperationType action)
    : id_(Lumapak::Core::Text::Guid::NewGuid()), package_(std::move(package)), environment_(std::move(environment)),
      action_(action), status_(QueuedStatus), detail_(InitialDetail) {
    if (!package_) {
        throw Lumapak::Core::ArgumentError("A queue item needs a package.");
    }
}

std::string QueueItem::Status() const {
    std::lock_guard lock(textMutex_);
    return status_;
}

void QueueItem::SetStatus(std::string status) {
    std::lock_guard lock(textMutex_);
    status_ = std::move(status);
}

// Both comparisons share one lock, so a change from queued to running between them cannot yield
// false.
bool QueueItem::IsQueuedOrRunning() const {
    std::lock_guard lock(textMutex_);
    return status_ == QueuedStatus || status_ == RunningStatus;
}

std::string QueueItem::Detail() const {
    std::lock_guard lock(textMutex_);
    return detail_;
}

void QueueItem::SetDetail(std::string detail) {
    std::lock_guard lock(textMutex_);
    detail_ = std::move(detail);
}

bool QueueItem::AppendLogLine(std::string line) {
    std::lock_guard lock(logMutex_);
    // A full log drops the line and tells the caller so.
    if (log_.size() >= MaxLogLines) {
        return false;
    }
    log_.push_back(std::move(line));
    return true;
}

// Ignores MaxLogLines, so a closing line still gets in after AppendLogLine has begun to refuse.
void QueueItem::AppendFinalLogLine(std::string line) {
    std::lock_guard lock(logMutex_);
    log_.push_back(std::move(line));
}

std::vector<std::string> QueueItem::Log() const {
    std::lock_guard lock(logMutex_);
    return log_;
}

std::string QueueItem::JoinedLog() const {
    std::lock_guard lock(logMutex_);
    std::string joined;
    for (std::size_t i = 0; i < log_.size(); ++i) {
        if (i > 0) {
            joined += "\r\n";
        }
        joined += log_[i];
    }
    return joined;
}

QueueItem::OperationPtr QueueItem::Operation() const {
    std::lock_guard lock(operationMutex_);
    return operation_;
}

void QueueItem::AttachOperation(OperationPtr operation) {
    {
        // The inner block frees the mutex before Cancel is called on the operation, which would
        // otherwise run under the lock.
        std::lock_guard lock(operationMutex_);
        operation_ = operation;
    }
    // Cancel sets the flag before it looks for the operation, so one of the two sees the other.
    if (operation && cancelRequested_.load()) {
        operation->Cancel();
    }
}

void QueueItem::Cancel() {
    // The flag is never cleared here, so an operation attached later is cancelled at once.
    cancelRequested_.store(true);
    if (const auto operation = Operation()) {
        operation->Cancel();
    }
}

} // namespace VKZ::UpdateManager::Core
