#include "Lumapak/PackageEngine/Operations/AbstractOperation.h"

#include "Lumapak/Core/Environment/PersistedEnvironment.h"
#include "Lumapak/Core/Logging/Logger.h"
#include "Lumapak/Core/Tools/Translate.h"
#include "Lumapak/PackageEngine/Operations/OperationQueue.h"
#include "Lumapak/PackageEngine/Operations/ProgressReporter.h"

#include <random>

namespace Lumapak::PackageEngine::Operations {

using Core::CoreTools::Translate;
using Core::Logging::Logger;
using Enums::LineType;
using Enums::OperationStatus;
namespace Runtime = Core::Runtime;

namespace {

std::string DrawIdentifier() {
    std::random_device seed;
    std::mt19937 generator(seed());
    std::uniform_int_distribution<int> range(1000000, 9999998);
    return std::to_string(range(generator));
}

bool IsFinal(OperationStatus status) {
    return status == OperationStatus::Succeeded || status == OperationStatus::Failed ||
           status == OperationStatus::Canceled;
}

} // namespace

AbstractOperation::AbstractOperation(bool queueEnabled, std::vector<InnerOperation> preOperations,
                                     std::vector<InnerOperation> postOperations)
    : queue_(OperationQueue::Current()), preOperations_(std::move(preOperations)),
      postOperations_(std::move(postOperations)), queueEnabled_(queueEnabled),
      progress_(std::make_unique<ProgressReporter>([this] { return Status(); },
                                                   [this](const OperationProgress& report) {
                                                       progressChanged_.RaiseEach(
                                                           &ProgressReporter::LogSubscriberFailure, this, report);
                                                   })) {
    metadata_.Identifier = DrawIdentifier();
    SetStatus(OperationStatus::InQueue);
    Line("Please wait...", LineType::ProgressIndicator);
    queue_->ReadParallelLimit();
}

AbstractOperation::~AbstractOperation() {
    // The queue holds plain pointers; never leave a dangling one behind.
    queue_->Remove(*this);
}

void AbstractOperation::SetStatus(OperationStatus status) {
    status_.store(status);
    statusChanged_.Raise(this, status);
}

void AbstractOperation::SetWaitingForManagerLock(bool value) {
    if (waitingForManagerLock_.exchange(value) != value) {
        queue_->NotifyChanged();
    }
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

Runtime::Task<bool> AbstractOperation::VerifySuccessAsync() { return Runtime::FromResult(true); }

std::vector<AbstractOperation::InnerOperation> AbstractOperation::GetAttemptPreOperations() { return {}; }

void AbstractOperation::BeforePreOperations() {}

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
        queue_->Remove(*this);
    }
}

void AbstractOperation::Dispose() { Dispose(true); }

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
    progress_->DisposeStaleSpeedTimer();
    if (!HoldsWorkSlot()) {
        queue_->Remove(*this);
    }
}

void AbstractOperation::ReportProgress(const OperationProgress& report) { progress_->Report(report); }

OperationProgress AbstractOperation::CurrentProgress() const { return progress_->Current(); }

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
