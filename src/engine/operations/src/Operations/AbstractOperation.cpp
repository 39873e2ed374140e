#include "Lumapak/PackageEngine/Operations/AbstractOperation.h"

#include "Lumapak/Core/Environment/PersistedEnvironment.h"
#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Logging/Logger.h"
#include "Lumapak/Core/Runtime/Clock.h"
#include "Lumapak/Core/Text/Strings.h"
#include "Lumapak/Core/Tools/DangerousTask.h"
#include "Lumapak/Core/Tools/Translate.h"
#include "Lumapak/PackageEngine/Operations/OperationPreconditionException.h"

#include <random>

namespace Lumapak::PackageEngine::Operations {

using Core::CoreTools::Translate;
using Core::Logging::Logger;
using Core::Runtime::CancellationTokenSource;
using Core::Runtime::TaskCompletionSource;
using Enums::LineType;
using Enums::OperationStatus;
using Enums::OperationVeredict;
namespace Runtime = Core::Runtime;

namespace {

std::string DrawIdentifier() {
    std::random_device seed;
    std::mt19937 generator(seed());
    std::uniform_int_distribution<int> range(1000000, 9999998);
    return std::to_string(range(generator));
}

const std::string& TextOf(const std::optional<std::string>& text) {
    static const std::string empty;
    return text ? *text : empty;
}

// The message of a refusal meant for the user, or none for any other error.
std::optional<std::string> PreconditionMessage(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const OperationPreconditionException& precondition) {
        return std::string(precondition.what());
    } catch (...) {
        return std::nullopt;
    }
}

bool IsFinal(OperationStatus status) {
    return status == OperationStatus::Succeeded || status == OperationStatus::Failed ||
           status == OperationStatus::Canceled;
}

} // namespace

AbstractOperation::AbstractOperation(bool queueEnabled, std::vector<InnerOperation> preOperations,
                                     std::vector<InnerOperation> postOperations)
    : preOperations_(std::move(preOperations)), postOperations_(std::move(postOperations)),
      queueEnabled_(queueEnabled) {
    metadata_.Identifier = DrawIdentifier();
    SetStatus(OperationStatus::InQueue);
    Line("Please wait...", LineType::ProgressIndicator);
    ReadParallelLimit();
}

AbstractOperation::~AbstractOperation() {
    // The queue holds plain pointers; never leave a dangling one behind.
    RemoveFromQueue(*this);
}

void AbstractOperation::SetStatus(OperationStatus status) {
    status_.store(status);
    statusChanged_.Raise(this, status);
}

bool AbstractOperation::RunPending() const {
    std::lock_guard lock(operationMutex_);
    return runPending_;
}

// ---- Output lines ----------------------------------------------------------------------------

void AbstractOperation::Line(std::string_view text, LineType type) {
    if (type != LineType::ProgressIndicator) {
        std::lock_guard lock(linesMutex_);
        lines_.push_back({std::string(text), type});
    }
    logLineAdded_.Raise(this, Logger::Redact(text), type);
}

std::vector<AbstractOperation::OutputLine> AbstractOperation::GetOutput() const {
    auto lines = GetRawOutput();
    for (auto& line : lines) {
        line.Text = Logger::Redact(line.Text);
    }
    return lines;
}

std::vector<AbstractOperation::OutputLine> AbstractOperation::GetRawOutput() const {
    std::lock_guard lock(linesMutex_);
    return lines_;
}

std::size_t AbstractOperation::OutputLineCount() const {
    std::lock_guard lock(linesMutex_);
    return lines_.size();
}

// ---- Hooks -----------------------------------------------------------------------------------

Runtime::Task<bool> AbstractOperation::VerifySuccessAsync() {
    return Runtime::FromResult(true);
}

std::vector<AbstractOperation::InnerOperation> AbstractOperation::GetAttemptPreOperations() {
    return {};
}

Runtime::Task<std::optional<std::string>> AbstractOperation::RefusalBeforeStartAsync() {
    return Runtime::FromResult(std::optional<std::string>());
}

void AbstractOperation::OnRunCompleted() {}

std::vector<std::string> AbstractOperation::RefreshStoredEnvironment() {
    return Core::Environment::PersistedEnvironment::Refresh();
}

std::vector<std::string> AbstractOperation::RefreshPersistedEnvironment() {
    auto changed = RefreshStoredEnvironment();
    for (const auto& name : changed) {
        Line(Translate("The environment variable {0} was updated", name), LineType::Information);
    }
    return changed;
}

// ---- Running ---------------------------------------------------------------------------------

Runtime::Task<void> AbstractOperation::MainThread() {
    auto self = weak_from_this().lock();
    if (!self) {
        throw Core::InvalidOperationError("An operation must be owned by a std::shared_ptr to run.");
    }
    TaskCompletionSource<void> completion;
    SourcePtr source;
    {
        std::lock_guard lock(operationMutex_);
        if (disposed_) {
            throw Core::InvalidOperationError("Cannot run an operation that was disposed.");
        }
        if (runTask_.IsValid() && !runTask_.IsCompleted()) {
            return runTask_;
        }
        source = std::make_shared<CancellationTokenSource>();
        runSource_ = source;
        runPending_ = true;
        runTask_ = completion.GetTask();
    }
    auto task = completion.GetTask();
    // The run goes on the pool; ExecuteRun hands every outcome to the run's own task.
    Core::CoreTools::FinalizeDangerousTask(Runtime::Run(
        [self = std::move(self), source, completion]() mutable { self->ExecuteRun(source, std::move(completion)); }));
    return task;
}

void AbstractOperation::ExecuteRun(const SourcePtr& source, TaskCompletionSource<void> completion) {
    try {
        MainThreadCore(source);
        completion.TrySetResult();
    } catch (...) {
        completion.TrySetException(std::current_exception());
    }
}

void AbstractOperation::MainThreadCore(const SourcePtr& source) {
    std::exception_ptr escaped;
    try {
        RunSteps(source);
    } catch (...) {
        try {
            HandleInternalError(std::current_exception());
        } catch (...) {
            // Writing the failure broke too (a listener). The error goes to the run's task, but
            // the run still ends Failed (never showing a status of before, such as an earlier
            // Succeeded), and never keeps its place in the queue ahead of the others. Raising
            // StatusChanged again would only meet the broken listener again.
            escaped = std::current_exception();
            RemoveFromQueue(*this);
            status_.store(OperationStatus::Failed);
        }
    }
    // The end of every run, whatever happened above.
    try {
        OnRunCompleted();
    } catch (...) {
        if (!escaped) {
            escaped = std::current_exception();
        }
    }
    EndRunCancellation(source);
    if (QueueLength() == 0) {
        QueueDrained().Raise();
    }
    if (escaped) {
        std::rethrow_exception(escaped);
    }
}

void AbstractOperation::RunSteps(const SourcePtr& source) {
    const auto token = source->Token();
    CheckMetadata();
    if (IndexInQueue(*this) != -1) {
        throw Core::InvalidOperationError("This operation was already on the queue");
    }
    if (token.IsCancellationRequested()) {
        MarkRunAsStarted(source);
        CompleteCanceledRun();
        return;
    }
    SetStatus(OperationStatus::InQueue);
    MarkRunAsStarted(source);
    if (token.IsCancellationRequested()) {
        CompleteCanceledRun();
        return;
    }
    Line(TextOf(metadata_.OperationInformation), LineType::VerboseDetails);
    Line(TextOf(metadata_.Status), LineType::ProgressIndicator);
    enqueued_.Raise(this);
    if (token.IsCancellationRequested()) {
        CompleteCanceledRun();
        return;
    }
    if (queueEnabled_ && !RunsAsInnerOperation()) {
        EnqueueByPriority(*this);
        if (token.IsCancellationRequested()) {
            RemoveFromQueue(*this);
            CompleteCanceledRun();
            return;
        }
        if (!WaitForSlot()) {
            return;
        }
    }

    const auto verdict = RunUnderWorkSlot(token);
    RemoveFromQueue(*this);
    requiresRestart_.store(verdict == OperationVeredict::RestartRequired);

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

// The attempt phase holds a work slot (top-level runs only). The slot is given back also when the
// phase raises, so that the engine can become idle again after an internal error.
OperationVeredict AbstractOperation::RunUnderWorkSlot(const Runtime::CancellationToken& token) {
    if (!RunsAsInnerOperation()) {
        TryBeginWork();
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
        RemoveFromQueue(*this);
        EndWork();
    }
}

bool AbstractOperation::WaitForSlot() {
    std::optional<int> lastPosition;
    while (true) {
        const int limit = ParallelLimit();
        if (SlotsTakenAhead(*this) < limit) {
            return true;
        }
        if (IndexInQueue(*this) == -1) {
            return false;
        }
        const int position = SlotsTakenAhead(*this) - limit + 1;
        if (position != lastPosition) {
            lastPosition = position;
            Line(Translate("Operation on queue (position {0})...", std::to_string(position)),
                 LineType::ProgressIndicator);
        }
        // Deliberately not cut short by cancellation: a cancelled operation has left the queue and
        // goes on at the next look.
        Runtime::Clock::Current().SleepFor(QueuePollInterval);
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
    RemoveFromQueue(*this);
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

OperationVeredict AbstractOperation::_runOperation(const Runtime::CancellationToken& token) {
    const auto cancelled = [&] { return Status() == OperationStatus::Canceled || token.IsCancellationRequested(); };

    std::optional<std::string> refusal;
    try {
        refusal = RefusalBeforeStartAsync().Get();
    } catch (const Core::OperationCanceledError&) {
        if (token.IsCancellationRequested()) {
            return OperationVeredict::Canceled;
        }
        throw;
    }
    if (cancelled()) {
        return OperationVeredict::Canceled;
    }
    if (refusal) {
        Line(*refusal, LineType::Error);
        return OperationVeredict::Failure;
    }

    auto preOperations = preOperations_;
    for (auto& extra : GetAttemptPreOperations()) {
        preOperations.push_back(std::move(extra));
    }
    const auto n = preOperations.size();
    if (n > 0) {
        Line("", LineType::VerboseDetails);
    }
    for (std::size_t i = 1; i <= n; ++i) {
        const auto& pre = preOperations[i - 1];
        // Counters as plain decimal text, never in a culture's grouped number form.
        const auto at = std::to_string(i);
        const auto of = std::to_string(n);
        if (cancelled()) {
            return OperationVeredict::Canceled;
        }
        if (pre.SkipIfAlreadySucceeded && pre.Operation->Status() == OperationStatus::Succeeded) {
            Line(Translate("PreOperation {0} out of {1} already succeeded, skipping it", at, of),
                 LineType::Information);
            continue;
        }
        Line(Translate("Running PreOperation ({0}/{1})...", at, of), LineType::Information);
        if (!RunInnerOperation(pre.Operation)) {
            return OperationVeredict::Canceled;
        }
        if (cancelled()) {
            return OperationVeredict::Canceled;
        }
        const auto innerStatus = pre.Operation->Status();
        if (innerStatus == OperationStatus::Succeeded || !pre.MustSucceed) {
            Line(
                Translate("PreOperation {0} out of {1} finished with result {2}", at, of, Enums::ToString(innerStatus)),
                LineType::Information);
            Line("--------------------------------", LineType::Information);
            Line("", LineType::VerboseDetails);
            continue;
        }
        Line(Translate("PreOperation {0} out of {1} failed, and was tagged as necessary. Aborting...", at, of),
             LineType::Error);
        return OperationVeredict::Failure;
    }

    Line(Translate("Starting operation..."), LineType::Information);
    if (Status() == OperationStatus::InQueue) {
        SetStatus(OperationStatus::Running);
    }

    OperationVeredict verdict{};
    while (true) {
        if (cancelled()) {
            verdict = OperationVeredict::Canceled;
            break;
        }
        // An error of a handler here is not an attempt error: it fails the run.
        operationStarting_.Raise(this);
        bool raised = false;
        try {
            verdict = PerformOperation().Get();
        } catch (...) {
            raised = true;
            const auto error = std::current_exception();
            verdict = token.IsCancellationRequested() ? OperationVeredict::Canceled : OperationVeredict::Failure;
            Logger::Error(error, "_runOperation");
            if (const auto message = PreconditionMessage(error)) {
                Line(*message, LineType::Error);
            } else {
                WriteErrorText(error);
            }
        }
        if (!raised && cancelled()) {
            verdict = OperationVeredict::Canceled;
        }
        if (verdict != OperationVeredict::AutoRetry) {
            break;
        }
        Line("", LineType::VerboseDetails);
        Line("-----------------------", LineType::VerboseDetails);
        Line("Retrying operation automatically", LineType::VerboseDetails);
        Line("", LineType::VerboseDetails);
    }
    if (verdict != OperationVeredict::Success && verdict != OperationVeredict::RestartRequired) {
        return verdict;
    }

    const auto m = postOperations_.size();
    for (std::size_t i = 1; i <= m; ++i) {
        const auto& post = postOperations_[i - 1];
        const auto at = std::to_string(i);
        const auto of = std::to_string(m);
        Line("--------------------------------", LineType::Information);
        Line("", LineType::VerboseDetails);
        Line(Translate("Running PostOperation ({0}/{1})...", at, of), LineType::Information);
        if (cancelled()) {
            return OperationVeredict::Canceled;
        }
        if (!RunInnerOperation(post.Operation)) {
            return OperationVeredict::Canceled;
        }
        if (cancelled()) {
            return OperationVeredict::Canceled;
        }
        const auto innerStatus = post.Operation->Status();
        if (innerStatus == OperationStatus::Succeeded || !post.MustSucceed) {
            Line(Translate("PostOperation {0} out of {1} finished with result {2}", at, of,
                           Enums::ToString(innerStatus)),
                 LineType::Information);
            continue;
        }
        Line(Translate("PostOperation {0} out of {1} failed, and was tagged as necessary. Aborting...", at, of),
             LineType::Error);
        return OperationVeredict::Failure;
    }
    return verdict;
}

// ---- Inner operations ------------------------------------------------------------------------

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

// ---- Cancellation and disposal ---------------------------------------------------------------

void AbstractOperation::Cancel() {
    SourcePtr source;
    {
        std::lock_guard lock(operationMutex_);
        if (IsFinal(Status()) && !runPending_) {
            return;
        }
        source = runSource_;
    }
    // Token callbacks run on this thread; none of them may run under the operation lock.
    if (source) {
        source->Cancel();
    }
    // What the run is doing is read only once it can see the cancellation: whatever it started
    // before (an attempt, an inner operation) shows here, and every later check of the run stops.
    std::shared_ptr<AbstractOperation> inner;
    bool wasRunning = false;
    bool holdsSlot = false;
    {
        std::lock_guard lock(operationMutex_);
        wasRunning = Status() == OperationStatus::Running;
        holdsSlot = HoldsWorkSlot();
        inner = activeInner_;
    }
    SetStatus(OperationStatus::Canceled);
    if (inner) {
        inner->Cancel();
    }
    if (wasRunning) {
        cancelRequested_.Raise(this);
    }
    if (!holdsSlot) {
        RemoveFromQueue(*this);
    }
}

void AbstractOperation::Dispose() {
    Dispose(true);
}

void AbstractOperation::Dispose(bool disposing) {
    if (!disposing) {
        return;
    }
    {
        std::lock_guard lock(operationMutex_);
        if (disposed_) {
            return;
        }
        disposed_ = true;
    }
    Cancel();
    if (!HoldsWorkSlot()) {
        RemoveFromQueue(*this);
    }
}

Runtime::CancellationToken AbstractOperation::CancellationToken() const {
    std::lock_guard lock(operationMutex_);
    return runSource_ ? runSource_->Token() : Runtime::CancellationToken::None();
}

void AbstractOperation::MarkRunAsStarted(const SourcePtr& source) {
    std::lock_guard lock(operationMutex_);
    if (runSource_ == source) {
        runPending_ = false;
    }
}

void AbstractOperation::EndRunCancellation(const SourcePtr& source) {
    SourcePtr ended;
    {
        std::lock_guard lock(operationMutex_);
        if (runSource_ == source) {
            ended = std::move(runSource_);
            runSource_.reset();
            runPending_ = false;
        }
    }
}

} // namespace Lumapak::PackageEngine::Operations
