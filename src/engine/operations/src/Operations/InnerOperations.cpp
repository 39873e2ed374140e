// Running a pre- or post-operation inside this operation's run: its lines forwarded into this log,
// its StandardError lines given their final type.

#include "Lumapak/PackageEngine/Operations/AbstractOperation.h"

namespace Lumapak::PackageEngine::Operations {

using Enums::LineType;
using Enums::OperationStatus;
namespace Runtime = Core::Runtime;

bool AbstractOperation::RunInnerOperation(const std::shared_ptr<AbstractOperation>& inner) {
    Runtime::EventSubscription forwarder;
    std::size_t start = 0;
    Runtime::Task<void> run;
    bool refused;
    {
        // The inner run starts under the lock, so that a Cancel either finds the inner operation
        // not yet active (and this check then sees the cancellation) or finds its run under way
        // and cancels that run, never a run that has yet to begin.
        std::lock_guard lock(operationMutex_);
        refused = (runSource_ && runSource_->IsCancellationRequested()) || Status() == OperationStatus::Canceled;
        if (!refused) {
            activeInner_ = inner;
            // The inner operation's event already carries the redacted text.
            forwarder = inner->LogLineAdded().Subscribe(
                [this](AbstractOperation* const&, const std::string& text, const LineType& type) { Line(text, type); });
            start = OutputLineCount();
            try {
                run = inner->MainThread();
            } catch (...) {
                forwarder.Unsubscribe();
                activeInner_.reset();
                throw;
            }
        }
    }
    if (refused) {
        inner->Cancel();
        return false;
    }
    const auto finish = [&] {
        forwarder.Unsubscribe();
        ClearActiveInnerOperation(inner);
        ResolveStandardError(start, *inner);
    };
    try {
        run.Get();
    } catch (...) {
        finish();
        throw;
    }
    finish();
    return true;
}

bool AbstractOperation::TrySetActiveInnerOperation(const std::shared_ptr<AbstractOperation>& inner) {
    bool refused;
    {
        std::lock_guard lock(operationMutex_);
        refused = (runSource_ && runSource_->IsCancellationRequested()) || Status() == OperationStatus::Canceled;
        if (!refused) {
            activeInner_ = inner;
        }
    }
    if (refused) {
        inner->Cancel();
    }
    return !refused;
}

void AbstractOperation::ClearActiveInnerOperation(const std::shared_ptr<AbstractOperation>& inner) {
    std::lock_guard lock(operationMutex_);
    if (activeInner_ == inner) {
        activeInner_.reset();
    }
}

void AbstractOperation::ResolveStandardError(std::size_t start, AbstractOperation& inner) {
    const auto innerLines = inner.GetOutput();
    const bool failed = inner.Status() == OperationStatus::Failed;
    bool visited = false;
    {
        std::lock_guard lock(linesMutex_);
        const auto n = static_cast<std::ptrdiff_t>(innerLines.size());
        const auto c = static_cast<std::ptrdiff_t>(lines_.size());
        for (auto i = static_cast<std::ptrdiff_t>(start); i < c; ++i) {
            auto& line = lines_[static_cast<std::size_t>(i)];
            if (line.Type != LineType::StandardError) {
                continue;
            }
            visited = true;
            // The inner line at the same distance from the end.
            const auto j = i - (c - n);
            if (j >= 0) {
                const auto& counterpart = innerLines[static_cast<std::size_t>(j)];
                if (counterpart.Text == line.Text &&
                    (counterpart.Type == LineType::Information || counterpart.Type == LineType::Error)) {
                    line.Type = counterpart.Type;
                    continue;
                }
            }
            line.Type = failed ? LineType::Error : LineType::Information;
        }
    }
    if (visited) {
        outputRetyped_.Raise(this);
    }
}

} // namespace Lumapak::PackageEngine::Operations
