// The run of an operation, from MainThread to its end: the checks and first lines, the wait in the
// queue, the attempt phase under a work slot, the final status, and the end steps of every run.
// Each stage says where the run goes next; a stage's error ends the run Failed.

#include "Lumapak/PackageEngine/Operations/AbstractOperation.h"

#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Logging/Logger.h"
#include "Lumapak/Core/Runtime/FlowContext.h"
#include "Lumapak/Core/Text/Strings.h"
#include "Lumapak/Core/Tools/DangerousTask.h"
#include "Lumapak/Core/Tools/Translate.h"
#include "Lumapak/PackageEngine/Operations/OperationQueue.h"
#include "src/Operations/RunText.h"

namespace Lumapak::PackageEngine::Operations {

using Core::CoreTools::Translate;
using Core::Logging::Logger;
using Core::Runtime::CancellationTokenSource;
using Core::Runtime::TaskCompletionSource;
using Enums::LineType;
using Enums::OperationStatus;
using Enums::OperationVeredict;
using RunText::PreconditionMessage;
using RunText::TextOf;
namespace Runtime = Core::Runtime;

struct AbstractOperation::RunState {
    // Keeps the operation alive while the run lasts.
    std::shared_ptr<AbstractOperation> operation;
    SourcePtr source;
    // The run's task, completed by the end steps.
    TaskCompletionSource<void> completion;
    // The last position line written while waiting in the queue.
    std::optional<int> lastPosition;
    // The queue's change stamp read before the last look at it.
    std::uint64_t seenStamp = 0;
    // An error that broke even the failure handling: it goes to the run's task.
    std::exception_ptr escaped;
};

Runtime::Task<void> AbstractOperation::MainThread() {
    auto self = weak_from_this().lock();
    if (!self) {
        throw Core::InvalidOperationError("An operation must be owned by a std::shared_ptr to run.");
    }
    auto run = std::make_shared<RunState>();
    run->operation = std::move(self);
    {
        std::lock_guard lock(operationMutex_);
        if (disposed_) {
            throw Core::InvalidOperationError("Cannot run an operation that was disposed.");
        }
        if (runTask_.IsValid() && !runTask_.IsCompleted()) {
            return runTask_;
        }
        run->source = std::make_shared<CancellationTokenSource>();
        runSource_ = run->source;
        runPending_ = true;
        runTask_ = run->completion.GetTask();
    }
    auto task = run->completion.GetTask();
    // The run goes on the pool; the end steps hand every outcome to the run's own task.
    Core::CoreTools::FinalizeDangerousTask(Runtime::Run([run] { run->operation->Drive(run, RunStage::Start); }));
    return task;
}

// Takes the run from `stage` on until it ends or has to wait in the queue; a wait hands the rest
// of the run to a later call (WaitInQueue) and returns the thread.
void AbstractOperation::Drive(const std::shared_ptr<RunState>& run, RunStage stage) {
    while (stage != RunStage::End) {
        if (stage == RunStage::WaitInQueue) {
            WaitInQueue(run);
            return;
        }
        stage = RunGuarded(*run, stage);
    }
    EndRun(*run);
}

// Runs one stage under the run's error handling: an error ends the run Failed with the
// internal-error lines, and one that breaks that handling too is kept for the run's task.
AbstractOperation::RunStage AbstractOperation::RunGuarded(RunState& run, RunStage stage) {
    try {
        switch (stage) {
        case RunStage::Start: return StartRun(run);
        case RunStage::LookAtQueue: return LookAtQueue(run);
        case RunStage::Attempts: return RunAttemptPhase(run);
        case RunStage::WaitInQueue:
        case RunStage::End: break;
        }
        throw Core::BugError("A run cannot be driven from this stage.");
    } catch (...) {
        try {
            HandleInternalError(std::current_exception());
        } catch (...) {
            // Writing the failure broke too (a listener). The error goes to the run's task, but
            // the run still ends Failed (never showing a status of before, such as an earlier
            // Succeeded), and never keeps its place in the queue ahead of the others. Raising
            // StatusChanged again would only meet the broken listener again.
            run.escaped = std::current_exception();
            queue_->Remove(*this);
            status_.store(OperationStatus::Failed);
        }
        return RunStage::End;
    }
}

// The checks, the status InQueue, the first two lines and Enqueued, and the entry into the queue;
// a cancellation seen at any check ends the run as cancelled. Next: the queue, the attempt phase
// (no queue for this run), or the end.
AbstractOperation::RunStage AbstractOperation::StartRun(RunState& run) {
    const auto token = run.source->Token();
    CheckMetadata();
    if (queue_->IndexOf(*this) != -1) {
        throw Core::InvalidOperationError("This operation was already on the queue");
    }
    if (token.IsCancellationRequested()) {
        MarkRunAsStarted(run.source);
        CompleteCanceledRun();
        return RunStage::End;
    }
    SetStatus(OperationStatus::InQueue);
    MarkRunAsStarted(run.source);
    if (token.IsCancellationRequested()) {
        CompleteCanceledRun();
        return RunStage::End;
    }
    Line(TextOf(metadata_.OperationInformation), LineType::VerboseDetails);
    Line(TextOf(metadata_.Status), LineType::ProgressIndicator);
    enqueued_.Raise(this);
    if (token.IsCancellationRequested()) {
        CompleteCanceledRun();
        return RunStage::End;
    }
    if (!queueEnabled_ || RunsAsInnerOperation()) {
        return RunStage::Attempts;
    }
    queue_->Enqueue(*this);
    if (token.IsCancellationRequested()) {
        queue_->Remove(*this);
        CompleteCanceledRun();
        return RunStage::End;
    }
    return RunStage::LookAtQueue;
}

// One look at the queue. Fewer slot-taking entries ahead than the limit (or none, once this one
// was taken out of the queue): the attempt phase. Out of the queue between the two reads: the end,
// with no status change and no line. Otherwise the position line when the position changed, and
// a wait.
AbstractOperation::RunStage AbstractOperation::LookAtQueue(RunState& run) {
    run.seenStamp = queue_->ChangeStamp();
    const int limit = queue_->ParallelLimit();
    if (queue_->SlotsTakenAhead(*this) < limit) {
        return RunStage::Attempts;
    }
    if (queue_->IndexOf(*this) == -1) {
        return RunStage::End;
    }
    const int position = queue_->SlotsTakenAhead(*this) - limit + 1;
    if (position != run.lastPosition) {
        run.lastPosition = position;
        Line(Translate("Operation on queue (position {0})...", std::to_string(position)), LineType::ProgressIndicator);
    }
    return RunStage::WaitInQueue;
}

// Waits, holding no thread, until the queue changed since the last look (an entry left, an
// entry's manager-lock mark or the limit changed) or the poll interval passed, then looks again on
// the pool, in the run's flow context. The wait is deliberately not cut short by cancellation: a
// cancelled operation has left the queue, which wakes it.
void AbstractOperation::WaitInQueue(const std::shared_ptr<RunState>& run) {
    queue_->WaitForChange(run->seenStamp, QueuePollInterval, [run, flow = Runtime::FlowContext::Current()] {
        flow.Run([&] {
            Core::CoreTools::FinalizeDangerousTask(
                Runtime::Run([run] { run->operation->Drive(run, RunStage::LookAtQueue); }));
        });
    });
}

// The attempt phase under a work slot, the queue left, and the final status from the verdict.
// Next: the end.
AbstractOperation::RunStage AbstractOperation::RunAttemptPhase(RunState& run) {
    const auto verdict = RunUnderWorkSlot(run.source->Token());
    queue_->Remove(*this);
    requiresRestart_.store(verdict == OperationVeredict::RestartRequired);
    FinishWithVerdict(verdict);
    return RunStage::End;
}

// The final status, events and lines of a verdict; a success is confirmed first.
void AbstractOperation::FinishWithVerdict(OperationVeredict verdict) {
    switch (verdict) {
    case OperationVeredict::Success:
    case OperationVeredict::RestartRequired: {
        const bool confirmed = VerifySuccessAsync().Get();
        SetStatus(confirmed ? OperationStatus::Succeeded : OperationStatus::Unconfirmed);
        if (confirmed) {
            operationSucceeded_.Raise(this);
        }
        runFinished_.Raise(this);
        if (confirmed) {
            Line(TextOf(metadata_.SuccessMessage), LineType::Information);
        } else {
            Line(Translate("Process completed; the resulting installation state is unconfirmed."),
                 LineType::Information);
        }
        if (RequiresRestart()) {
            Line(
                Translate("This operation finished, but the computer must be restarted before the changes take effect"),
                LineType::Information);
        }
        break;
    }
    case OperationVeredict::Failure:
        SetStatus(OperationStatus::Failed);
        operationFailed_.Raise(this);
        runFinished_.Raise(this);
        Line(TextOf(metadata_.FailureMessage), LineType::Error);
        Line(TextOf(metadata_.FailureMessage) + " - " + Translate("Click here for more details"),
             LineType::ProgressIndicator);
        break;
    case OperationVeredict::Canceled:
        SetStatus(OperationStatus::Canceled);
        runFinished_.Raise(this);
        Line(Translate("Operation canceled by user"), LineType::Error);
        break;
    default: throw Core::BugError("The verdict " + Enums::ToString(verdict) + " cannot end a run.");
    }
}

// The end of every run, whatever happened before: the steps below, then the run's task completes,
// with the kept error or the first error of these steps.
void AbstractOperation::EndRun(RunState& run) {
    try {
        EndRunSteps(run);
        run.completion.TrySetResult();
    } catch (...) {
        run.completion.TrySetException(std::current_exception());
    }
}

// OnRunCompleted, the end of the run's cancellation, and QueueDrained when the queue is empty.
// Raises the kept error afterwards, or OnRunCompleted's.
void AbstractOperation::EndRunSteps(RunState& run) {
    std::exception_ptr escaped = run.escaped;
    try {
        OnRunCompleted();
    } catch (...) {
        if (!escaped) {
            escaped = std::current_exception();
        }
    }
    EndRunCancellation(run.source);
    if (queue_->Length() == 0) {
        queue_->QueueDrained().Raise();
    }
    if (escaped) {
        std::rethrow_exception(escaped);
    }
}

// The attempt phase holds a work slot (top-level runs only). The slot is given back also when the
// phase raises, so that the engine can become idle again after an internal error.
OperationVeredict AbstractOperation::RunUnderWorkSlot(const Token& token) {
    if (!RunsAsInnerOperation()) {
        queue_->TryBeginWork();
    }
    holdsWorkSlot_.store(true);
    OperationVeredict verdict{};
    try {
        verdict = _runOperation(token);
    } catch (...) {
        const auto error = std::current_exception();
        try {
            ReleaseWorkSlot();
        } catch (...) {
            Logger::Error(std::current_exception(), "MainThreadCore");
        }
        std::rethrow_exception(error);
    }
    ReleaseWorkSlot();
    return verdict;
}

void AbstractOperation::ReleaseWorkSlot() {
    if (!holdsWorkSlot_.exchange(false)) {
        return;
    }
    if (!RunsAsInnerOperation()) {
        // Out of the queue before the slot goes back: the engine counts as idle only with nothing
        // queued, and this run's own entry would otherwise always still be there.
        queue_->Remove(*this);
        queue_->EndWork();
    }
}

void AbstractOperation::CheckMetadata() const {
    const std::pair<const std::optional<std::string>*, const char*> checks[] = {
        {&metadata_.Status, "Metadata.Status was not set!"},
        {&metadata_.Title, "Metadata.Title was not set!"},
        {&metadata_.OperationInformation, "Metadata.OperationInformation was not set!"},
        {&metadata_.SuccessTitle, "Metadata.SuccessTitle was not set!"},
        {&metadata_.SuccessMessage, "Metadata.SuccessMessage was not set!"},
        {&metadata_.FailureTitle, "Metadata.FailureTitle was not set!"},
        {&metadata_.FailureMessage, "Metadata.FailureMessage was not set!"},
    };
    for (const auto& [text, message] : checks) {
        if (text->has_value() && (*text)->empty()) {
            throw Core::InvalidDataError(message);
        }
    }
}

void AbstractOperation::CompleteCanceledRun() {
    SetStatus(OperationStatus::Canceled);
    runFinished_.Raise(this);
    Line(Translate("Operation canceled by user"), LineType::Error);
}

void AbstractOperation::WriteErrorText(const std::exception_ptr& error) {
    for (const auto& line : Core::Text::Split(Core::DescribeException(error), '\n')) {
        Line(line, LineType::Error);
    }
}

void AbstractOperation::HandleInternalError(const std::exception_ptr& error) {
    if (const auto message = PreconditionMessage(error)) {
        Line(*message, LineType::Error);
    } else {
        Line("An internal error occurred:", LineType::Error);
        WriteErrorText(error);
    }
    queue_->Remove(*this);
    {
        std::lock_guard lock(operationMutex_);
        runPending_ = false;
    }
    SetStatus(OperationStatus::Failed);
    for (auto* event : {&runFinished_, &operationFailed_}) {
        try {
            event->Raise(this);
        } catch (...) {
            Line("An internal error occurred while handling an internal error:", LineType::Error);
            WriteErrorText(std::current_exception());
        }
    }
    Line(TextOf(metadata_.FailureMessage), LineType::Error);
    Line(TextOf(metadata_.FailureMessage) + " - " + Translate("Click here for more details"),
         LineType::ProgressIndicator);
}

} // namespace Lumapak::PackageEngine::Operations
