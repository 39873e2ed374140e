// AbstractOperation's static queue functions: a front for OperationQueue. The calls given an
// operation go to the queue that operation belongs to, the others to the current queue.

#include "Lumapak/PackageEngine/Operations/AbstractOperation.h"

#include "Lumapak/PackageEngine/Operations/OperationQueue.h"

namespace Lumapak::PackageEngine::Operations {

void AbstractOperation::EnqueueByPriority(AbstractOperation& operation) { operation.queue_->Enqueue(operation); }

void AbstractOperation::RemoveFromQueue(const AbstractOperation& operation) { operation.queue_->Remove(operation); }

int AbstractOperation::IndexInQueue(const AbstractOperation& operation) { return operation.queue_->IndexOf(operation); }

int AbstractOperation::QueueLength() { return OperationQueue::Current()->Length(); }

int AbstractOperation::SlotsTakenAhead(const AbstractOperation& operation) {
    return operation.queue_->SlotsTakenAhead(operation);
}

bool AbstractOperation::TryBeginWork() { return OperationQueue::Current()->TryBeginWork(); }

void AbstractOperation::EndWork() { OperationQueue::Current()->EndWork(); }

bool AbstractOperation::IsIdle() { return OperationQueue::Current()->IsIdle(); }

int AbstractOperation::ParallelLimit() { return OperationQueue::Current()->ParallelLimit(); }

// The current queue outlives the reference while it is current: the process's own queue is never
// destroyed and an override's queue is held by its scope.
Core::Runtime::Event<>& AbstractOperation::QueueDrained() { return OperationQueue::Current()->QueueDrained(); }

Core::Runtime::Event<>& AbstractOperation::EngineIdle() { return OperationQueue::Current()->EngineIdle(); }

} // namespace Lumapak::PackageEngine::Operations
