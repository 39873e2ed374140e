// The attempt phase of a run: the refusal, the pre-operations, the attempts with their automatic
// retries, and the post-operations. Each step answers a verdict that ends the phase, or none to go
// on. The phase counts as cancelled once the status is Canceled or the run's token is cancelled.

#include "Lumapak/PackageEngine/Operations/AbstractOperation.h"

#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Logging/Logger.h"
#include "Lumapak/Core/Tools/Translate.h"
#include "src/Operations/RunText.h"

namespace Lumapak::PackageEngine::Operations {

using Core::CoreTools::Translate;
using Core::Logging::Logger;
using Enums::LineType;
using Enums::OperationStatus;
using Enums::OperationVeredict;
using RunText::PreconditionMessage;

struct AbstractOperation::InnerOperationTexts {
    // {0} of {1} finished with result {2}.
    const char* finished;
    // {0} of {1} failed while it had to succeed.
    const char* aborting;
};

namespace {

constexpr std::string_view kSeparator = "--------------------------------";

} // namespace

// Refusal, BeforePreOperations, pre-operations, "Starting operation..." (the status turns Running), the attempts and,
// after a successful one, the post-operations. Gives the phase's verdict, never AutoRetry.
OperationVeredict AbstractOperation::_runOperation(const Token& token) {
    if (const auto ended = AskRefusal(token)) {
        return *ended;
    }
    BeforePreOperations();
    if (const auto ended = RunPreOperations(token)) {
        return *ended;
    }
    Line(Translate("Starting operation..."), LineType::Information);
    if (Status() == OperationStatus::InQueue) {
        SetStatus(OperationStatus::Running);
    }
    const auto verdict = RunAttempts(token);
    if (verdict != OperationVeredict::Success && verdict != OperationVeredict::RestartRequired) {
        return verdict;
    }
    return RunPostOperations(token).value_or(verdict);
}

bool AbstractOperation::RunCancelled(const Token& token) const {
    return Status() == OperationStatus::Canceled || token.IsCancellationRequested();
}

// Asks RefusalBeforeStartAsync. A refusal is written as an Error line and gives Failure; a
// cancellation (also one that made the refusal give up) gives Canceled; none to go on. Any other
// error of the refusal raises.
std::optional<OperationVeredict> AbstractOperation::AskRefusal(const Token& token) {
    std::optional<std::string> refusal;
    try {
        refusal = RefusalBeforeStartAsync().Get();
    } catch (const Core::OperationCanceledError&) {
        if (token.IsCancellationRequested()) {
            return OperationVeredict::Canceled;
        }
        throw;
    }
    if (RunCancelled(token)) {
        return OperationVeredict::Canceled;
    }
    if (refusal) {
        Line(*refusal, LineType::Error);
        return OperationVeredict::Failure;
    }
    return std::nullopt;
}

// PreOperations and then those GetAttemptPreOperations adds (asked once), one after the other,
// each announced; one already Succeeded with SkipIfAlreadySucceeded is skipped. Gives Canceled or
// Failure when the run stops there, none when all are done.
std::optional<OperationVeredict> AbstractOperation::RunPreOperations(const Token& token) {
    static constexpr InnerOperationTexts texts{
        "PreOperation {0} out of {1} finished with result {2}",
        "PreOperation {0} out of {1} failed, and was tagged as necessary. Aborting...",
    };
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
        if (RunCancelled(token)) {
            return OperationVeredict::Canceled;
        }
        if (pre.SkipIfAlreadySucceeded && pre.Operation->Status() == OperationStatus::Succeeded) {
            Line(Translate("PreOperation {0} out of {1} already succeeded, skipping it", at, of),
                 LineType::Information);
            continue;
        }
        Line(Translate("Running PreOperation ({0}/{1})...", at, of), LineType::Information);
        if (const auto stop = RunAndJudgeInner(pre, texts, at, of, token)) {
            return stop;
        }
        Line(kSeparator, LineType::Information);
        Line("", LineType::VerboseDetails);
    }
    return std::nullopt;
}

// Attempts until one answers other than AutoRetry, with OperationStarting before each and the
// retry lines between them. Gives the last attempt's verdict; Canceled once the run is cancelled.
OperationVeredict AbstractOperation::RunAttempts(const Token& token) {
    while (true) {
        if (RunCancelled(token)) {
            return OperationVeredict::Canceled;
        }
        // An error of a handler here is not an attempt error: it fails the run.
        operationStarting_.Raise(this);
        const auto verdict = RunOneAttempt(token);
        if (verdict != OperationVeredict::AutoRetry) {
            return verdict;
        }
        Line("", LineType::VerboseDetails);
        Line("-----------------------", LineType::VerboseDetails);
        Line("Retrying operation automatically", LineType::VerboseDetails);
        Line("", LineType::VerboseDetails);
    }
}

// One PerformOperation. Its error goes to the engine log and the operation's log and gives
// Failure (Canceled when the run's token was cancelled), never a retry; a verdict answered after
// the run was cancelled counts as Canceled.
OperationVeredict AbstractOperation::RunOneAttempt(const Token& token) {
    OperationVeredict verdict{};
    try {
        verdict = PerformOperation().Get();
    } catch (...) {
        const auto error = std::current_exception();
        const auto outcome = token.IsCancellationRequested() ? OperationVeredict::Canceled : OperationVeredict::Failure;
        Logger::Error(error, "_runOperation");
        if (const auto message = PreconditionMessage(error)) {
            Line(*message, LineType::Error);
        } else {
            WriteErrorText(error);
        }
        return outcome;
    }
    return RunCancelled(token) ? OperationVeredict::Canceled : verdict;
}

// PostOperations one after the other, each announced after a separator. Gives Canceled or
// Failure when the run stops there, none when all are done.
std::optional<OperationVeredict> AbstractOperation::RunPostOperations(const Token& token) {
    static constexpr InnerOperationTexts texts{
        "PostOperation {0} out of {1} finished with result {2}",
        "PostOperation {0} out of {1} failed, and was tagged as necessary. Aborting...",
    };
    const auto m = postOperations_.size();
    for (std::size_t i = 1; i <= m; ++i) {
        const auto& post = postOperations_[i - 1];
        const auto at = std::to_string(i);
        const auto of = std::to_string(m);
        Line(kSeparator, LineType::Information);
        Line("", LineType::VerboseDetails);
        Line(Translate("Running PostOperation ({0}/{1})...", at, of), LineType::Information);
        if (RunCancelled(token)) {
            return OperationVeredict::Canceled;
        }
        if (const auto stop = RunAndJudgeInner(post, texts, at, of, token)) {
            return stop;
        }
    }
    return std::nullopt;
}

// Runs an announced inner operation and judges its end: refused or cancelled meanwhile gives
// Canceled; not Succeeded while MustSucceed gives Failure (with the aborting line); otherwise the
// result line and none, to go on with the next.
std::optional<OperationVeredict> AbstractOperation::RunAndJudgeInner(const InnerOperation& inner,
                                                                     const InnerOperationTexts& texts,
                                                                     const std::string& at, const std::string& of,
                                                                     const Token& token) {
    if (!RunInnerOperation(inner.Operation) || RunCancelled(token)) {
        return OperationVeredict::Canceled;
    }
    const auto innerStatus = inner.Operation->Status();
    if (innerStatus == OperationStatus::Succeeded || !inner.MustSucceed) {
        Line(Translate(texts.finished, at, of, Enums::ToString(innerStatus)), LineType::Information);
        return std::nullopt;
    }
    Line(Translate(texts.aborting, at, of), LineType::Error);
    return OperationVeredict::Failure;
}

} // namespace Lumapak::PackageEngine::Operations
