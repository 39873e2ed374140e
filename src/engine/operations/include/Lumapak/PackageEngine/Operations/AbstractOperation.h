#pragma once
// The base of everything the engine runs as an operation. An operation carries its display texts,
// a status, an ordered log of output lines and events through which its owner follows it.
// MainThread runs it: the run waits in its queue (OperationQueue) until a slot is free, runs the
// pre-operations, makes one attempt or several (an attempt may ask to be retried automatically),
// runs the post-operations, confirms the result and sets the final status. A run that waits in the
// queue holds no thread: it goes on when the queue changes, or at the latest after
// QueuePollInterval.
//
// Failures never escape a run: an error inside it ends the run Failed with "An internal error
// occurred:" and the error's text in the log, and the task MainThread returns completes normally.
// Output lines are stored as written and handed out (events, GetOutput) with secrets redacted.
// No lock of the operation is held while an event is raised.
//
// Operations are shared: create them with std::make_shared (a run keeps its operation alive).

#include "Lumapak/Core/Runtime/Cancellation.h"
#include "Lumapak/Core/Runtime/Event.h"
#include "Lumapak/Core/Runtime/Task.h"
#include "Lumapak/PackageEngine/Enums.h"
#include "Lumapak/PackageEngine/Operations/OperationProgress.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Lumapak::PackageEngine::Operations {

class OperationQueue;
class ProgressReporter;

class AbstractOperation : public std::enable_shared_from_this<AbstractOperation> {
public:
    using LineType = Enums::LineType;
    using OperationStatus = Enums::OperationStatus;
    using OperationVeredict = Enums::OperationVeredict;

    // The display texts; the subclass's constructor fills them in. An empty text fails the run's
    // check, a missing one (none) passes it.
    struct OperationMetadata {
        std::optional<std::string> Title = std::string();
        std::optional<std::string> Status = std::string();
        std::optional<std::string> SuccessTitle = std::string();
        std::optional<std::string> SuccessMessage = std::string();
        std::optional<std::string> FailureTitle = std::string();
        std::optional<std::string> FailureMessage = std::string();
        std::optional<std::string> OperationInformation = std::string();
        // Decimal text of a random number from 1000000 to 9999998, drawn at construction.
        std::string Identifier;
        bool operator==(const OperationMetadata&) const = default;
    };

    // One pre- or post-operation. MustSucceed: the outer run stops with Failure when this one does
    // not end Succeeded. SkipIfAlreadySucceeded (pre-operations only): not run again once Succeeded.
    struct InnerOperation {
        std::shared_ptr<AbstractOperation> Operation;
        bool MustSucceed = false;
        bool SkipIfAlreadySucceeded = false;
        bool operator==(const InnerOperation&) const = default;
    };

    struct OutputLine {
        std::string Text;
        LineType Type = LineType::VerboseDetails;
        bool operator==(const OutputLine&) const = default;
    };

    using SenderEvent = Core::Runtime::Event<AbstractOperation*>;

    virtual ~AbstractOperation();
    AbstractOperation(const AbstractOperation&) = delete;
    AbstractOperation& operator=(const AbstractOperation&) = delete;

    // Starts a run, or joins the run under way. The task completes when the run ends; it fails only
    // with an error that escaped the run's own error handling. Raises InvalidOperationError on a
    // disposed operation or one that is not owned by a std::shared_ptr.
    Core::Runtime::Task<void> MainThread();
    // Cancels the current run, or marks a queued or idle operation cancelled. Waits for nothing.
    void Cancel();
    // Cancels, and the operation can never run again.
    void Dispose();

    // Writes an output line. ProgressIndicator lines are only shown (LogLineAdded), never stored.
    void Line(std::string_view text, LineType type);
    // The stored lines with secrets redacted / as written.
    std::vector<OutputLine> GetOutput() const;
    std::vector<OutputLine> GetRawOutput() const;
    std::size_t OutputLineCount() const;

    // The token of the current run; the token that never cancels between runs.
    Core::Runtime::CancellationToken CancellationToken() const;

    // Brings the process environment up to date with the stored one and writes one Information
    // line per changed variable; gives the changed names.
    std::vector<std::string> RefreshPersistedEnvironment();

    // Used while running an inner operation: refuses (and cancels the inner operation) when this
    // run is cancelled; forgets the inner operation only if it is still the active one; re-types the
    // inner operation's StandardError lines written since `start`.
    bool TrySetActiveInnerOperation(const std::shared_ptr<AbstractOperation>& inner);
    void ClearActiveInnerOperation(const std::shared_ptr<AbstractOperation>& inner);
    void ResolveStandardError(std::size_t start, AbstractOperation& inner);

    OperationMetadata& Metadata() { return metadata_; }
    const OperationMetadata& Metadata() const { return metadata_; }
    OperationStatus Status() const { return status_.load(); }
    const std::vector<InnerOperation>& PreOperations() const { return preOperations_; }
    const std::vector<InnerOperation>& PostOperations() const { return postOperations_; }
    bool QueueEnabled() const { return queueEnabled_; }
    // Set by whoever runs this operation as a pre- or post-operation: such a run neither queues
    // nor takes a work slot.
    bool RunsAsInnerOperation() const { return runsAsInnerOperation_.load(); }
    void SetRunsAsInnerOperation(bool value) { runsAsInnerOperation_.store(value); }
    // Set while a package operation waits for its manager's lock; such an entry takes no slot from
    // the entries behind it. A change wakes the operations waiting in the queue.
    bool WaitingForManagerLock() const { return waitingForManagerLock_.load(); }
    void SetWaitingForManagerLock(bool value);
    bool RunPending() const;
    bool HoldsWorkSlot() const { return holdsWorkSlot_.load(); }
    // The last run's verdict was RestartRequired.
    bool RequiresRestart() const { return requiresRestart_.load(); }

    // Every handler receives the operation as sender.
    Core::Runtime::Event<AbstractOperation*, OperationStatus>& StatusChanged() { return statusChanged_; }
    // (text with secrets redacted, type), for every Line call.
    Core::Runtime::Event<AbstractOperation*, std::string, LineType>& LogLineAdded() { return logLineAdded_; }
    // Once per run, after its first two lines and before the queue wait.
    SenderEvent& Enqueued() { return enqueued_; }
    // Before every attempt, retries included.
    SenderEvent& OperationStarting() { return operationStarting_; }
    SenderEvent& OperationSucceeded() { return operationSucceeded_; }
    SenderEvent& OperationFailed() { return operationFailed_; }
    // Cancel was called while the status was Running.
    SenderEvent& CancelRequested() { return cancelRequested_; }
    // The end of every run that reaches a final status.
    SenderEvent& RunFinished() { return runFinished_; }
    // ResolveStandardError re-typed at least one line.
    SenderEvent& OutputRetyped() { return outputRetyped_; }
    Core::Runtime::Event<AbstractOperation*, OperationProgress>& ProgressChanged() { return progressChanged_; }
    // Publishes a progress report through ProgressChanged, a download's rate measured
    // (ProgressReporter); a subscriber's error is logged, never raised. CurrentProgress: the last
    // report published.
    void ReportProgress(const OperationProgress& report);
    OperationProgress CurrentProgress() const;

    // The queue, as a front for OperationQueue: the calls given an operation act on the queue that
    // operation belongs to (the one current when it was constructed), the others on
    // OperationQueue::Current(). Operations in order of arrival; an entry stays while it runs.
    static void EnqueueByPriority(AbstractOperation& operation);
    static void RemoveFromQueue(const AbstractOperation& operation);
    static int IndexInQueue(const AbstractOperation& operation);
    static int QueueLength();
    // -1 when absent; otherwise the entries before it that are not waiting for a manager lock.
    static int SlotsTakenAhead(const AbstractOperation& operation);
    // Work slots held by runs (raised before and lowered after every top-level attempt phase).
    static bool TryBeginWork();
    static void EndWork();
    static bool IsIdle();
    // How many queued operations may run at once: the reading of the most recently constructed
    // operation.
    static int ParallelLimit();
    // Raised at the end of a run when the queue is empty.
    static Core::Runtime::Event<>& QueueDrained();
    // Raised by EndWork when the engine has become idle.
    static Core::Runtime::Event<>& EngineIdle();

    // The longest pause between two looks at the queue while waiting for a slot; the queue wakes
    // its waiters sooner when it changes.
    static constexpr std::chrono::milliseconds QueuePollInterval{100};

protected:
    AbstractOperation(bool queueEnabled, std::vector<InnerOperation> preOperations = {},
                      std::vector<InnerOperation> postOperations = {});

    // Stores the status and raises StatusChanged.
    void SetStatus(OperationStatus status);

    // Whether the success of the attempts is confirmed (Succeeded) or not (Unconfirmed).
    virtual Core::Runtime::Task<bool> VerifySuccessAsync();
    // Extra pre-operations of a run, asked once per run and run after PreOperations.
    virtual std::vector<InnerOperation> GetAttemptPreOperations();
    // Called in every run that was not refused, just before its pre-operations. Base: nothing.
    virtual void BeforePreOperations();
    // A reason not to run at all.
    virtual Core::Runtime::Task<std::optional<std::string>> RefusalBeforeStartAsync();
    // One attempt.
    virtual Core::Runtime::Task<OperationVeredict> PerformOperation() = 0;
    // Called at the very end of every run.
    virtual void OnRunCompleted();
    virtual void Dispose(bool disposing);
    // Brings the process environment up to date with the stored environment and gives the names
    // of the variables it changed (the persisted-environment refresh).
    virtual std::vector<std::string> RefreshStoredEnvironment();

private:
    using SourcePtr = std::shared_ptr<Core::Runtime::CancellationTokenSource>;
    using Token = Core::Runtime::CancellationToken;
    // One run's own state, carried across its waits in the queue.
    struct RunState;
    // Where a run goes next. LookAtQueue and WaitInQueue repeat until a slot is free.
    enum class RunStage { Start, LookAtQueue, WaitInQueue, Attempts, End };
    // The user-facing texts that differ between pre- and post-operations.
    struct InnerOperationTexts;

    // The run (OperationRun.cpp).
    void Drive(const std::shared_ptr<RunState>& run, RunStage stage);
    RunStage RunGuarded(RunState& run, RunStage stage);
    RunStage StartRun(RunState& run);
    RunStage LookAtQueue(RunState& run);
    void WaitInQueue(const std::shared_ptr<RunState>& run);
    RunStage RunAttemptPhase(RunState& run);
    void FinishWithVerdict(OperationVeredict verdict);
    void EndRun(RunState& run);
    void EndRunSteps(RunState& run);
    OperationVeredict RunUnderWorkSlot(const Token& token);
    void ReleaseWorkSlot();
    void CheckMetadata() const;
    void CompleteCanceledRun();
    void HandleInternalError(const std::exception_ptr& error);
    void WriteErrorText(const std::exception_ptr& error);

    // The attempt phase (OperationAttempts.cpp).
    OperationVeredict _runOperation(const Token& token);
    bool RunCancelled(const Token& token) const;
    std::optional<OperationVeredict> AskRefusal(const Token& token);
    std::optional<OperationVeredict> RunPreOperations(const Token& token);
    OperationVeredict RunAttempts(const Token& token);
    OperationVeredict RunOneAttempt(const Token& token);
    std::optional<OperationVeredict> RunPostOperations(const Token& token);
    std::optional<OperationVeredict> RunAndJudgeInner(const InnerOperation& inner, const InnerOperationTexts& texts,
                                                      const std::string& at, const std::string& of, const Token& token);
    // InnerOperations.cpp.
    bool RunInnerOperation(const std::shared_ptr<AbstractOperation>& inner);

    void MarkRunAsStarted(const SourcePtr& source);
    void EndRunCancellation(const SourcePtr& source);

    // The queue this operation belongs to.
    const std::shared_ptr<OperationQueue> queue_;

    OperationMetadata metadata_;
    std::atomic<OperationStatus> status_{OperationStatus::InQueue};

    mutable std::mutex operationMutex_;
    SourcePtr runSource_;
    bool runPending_ = false;
    std::shared_ptr<AbstractOperation> activeInner_;
    Core::Runtime::Task<void> runTask_;
    bool disposed_ = false;

    mutable std::mutex linesMutex_;
    std::vector<OutputLine> lines_;

    std::vector<InnerOperation> preOperations_;
    const std::vector<InnerOperation> postOperations_;
    const bool queueEnabled_;
    std::atomic<bool> runsAsInnerOperation_{false};
    std::atomic<bool> waitingForManagerLock_{false};
    std::atomic<bool> holdsWorkSlot_{false};
    std::atomic<bool> requiresRestart_{false};

    Core::Runtime::Event<AbstractOperation*, OperationStatus> statusChanged_;
    Core::Runtime::Event<AbstractOperation*, std::string, LineType> logLineAdded_;
    SenderEvent enqueued_;
    SenderEvent operationStarting_;
    SenderEvent operationSucceeded_;
    SenderEvent operationFailed_;
    SenderEvent cancelRequested_;
    SenderEvent runFinished_;
    SenderEvent outputRetyped_;
    Core::Runtime::Event<AbstractOperation*, OperationProgress> progressChanged_;
    // Last: its timer may still call back while the members above are torn down otherwise.
    const std::unique_ptr<ProgressReporter> progress_;
};

} // namespace Lumapak::PackageEngine::Operations
