/*
 * Carries one package operation through the broker, from the first availability check to a
 * verdict. Run prepares the options, picks the client, probes the broker, then builds and submits
 * the request; an accepted operation is followed through its event channel or, failing that, by
 * polling its status. Both ways end in a terminal status, which is turned into the verdict. The
 * operation id and the collected output lines are the state these steps share, and both must be
 * set before the steps that read them. Cancellation by the user takes its own path, which asks the
 * broker to stop and then reports what really happened.
 */
#include "Lumapak/PackageEngine/AgentBroker/PackageBrokerRoute.h"

#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Logging/Logger.h"
#include "Lumapak/Core/Runtime/Clock.h"
#include "Lumapak/Core/Text/Strings.h"
#include "Lumapak/Core/Tools/Translate.h"
#include "Lumapak/PackageEngine/AgentBroker/BrokerClientFactory.h"
#include "Lumapak/PackageEngine/AgentBroker/BrokerFailureDescriber.h"
#include "Lumapak/PackageEngine/AgentBroker/BrokerRequestBuilder.h"
#include "Lumapak/PackageEngine/AgentBroker/BrokerRequestValidator.h"
#include "Lumapak/PackageEngine/AgentBroker/StreamedOutputLineBuffer.h"
#include "Lumapak/PackageEngine/Interfaces/IPackageManager.h"
#include "Lumapak/PackageEngine/Interfaces/IPackageOperationHelper.h"
#include "Lumapak/PackageEngine/Operations/ElevationRule.h"
#include "Lumapak/PackageEngine/Operations/PackageOperation.h"
#include "Lumapak/PackageEngine/Packages/InstallOptions.h"
#include "Lumapak/PackageEngine/Packages/Package.h"
#include "Vestrel/Ilvane/Policy/Api/PolicyMessages.h"
#include "Vestrel/Ilvane/Policy/Client/BrokerClientException.h"

#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace Lumapak::PackageEngine::AgentBroker {

namespace Api = Vestrel::Ilvane::Policy::Api;
namespace Model = Vestrel::Ilvane::Policy::Model;
namespace Runtime = Core::Runtime;
using Core::DescribeException;
using Core::Logging::Logger;
using Enums::LineType;
using Enums::OperationVeredict;
using Vestrel::Ilvane::Policy::Client::BrokerClientErrorKind;
using Vestrel::Ilvane::Policy::Client::BrokerClientException;

namespace {

constexpr std::string_view kFailedViaBroker = "Operation failed via broker";
constexpr std::string_view kCanceledLine = "Broker operation was canceled.";

// Used for the log. A value outside the enum leaves the switch and is logged as "Unknown" too.
std::string NameOf(BrokerUnreachableCause cause) {
    switch (cause) {
    case BrokerUnreachableCause::NotListening: return "NotListening";
    case BrokerUnreachableCause::ConnectionClosed: return "ConnectionClosed";
    case BrokerUnreachableCause::Unknown: break;
    }
    return "Unknown";
}

// "01:00:00": hours, minutes and seconds.
std::string HoursMinutesSeconds(std::chrono::seconds limit) {
    // For 5025 seconds: 5025 / 3600 = 1 hour, 5025 / 60 = 83 and 83 % 60 = 23 minutes, 5025 % 60 =
    // 45 seconds, giving "01:23:45". Hours are not wrapped at 24, so 90000 seconds gives
    // "25:00:00".
    const auto total = limit.count();
    char text[32];
    std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", static_cast<long long>(total / 3600),
                  static_cast<long long>(total / 60 % 60), static_cast<long long>(total % 60));
    return text;
}

using Lumapak::Core::Text::IsBlank;

bool IsTerminal(Api::OperationStatus status) {
    // A status that is no member ends the wait too; it is read as a failure.
    return Api::OutcomeOf(status) != Api::OperationOutcome::Pending;
}

// One attempt on the route; lives as long as Perform.
class RouteAttempt {
public:
    // The operation and the services are held by reference and must outlive the attempt.
    RouteAttempt(Operations::IBrokerRouteAttempt& operation, IBrokerRouteServices& services)
        : op_(operation), services_(services), token_(operation.CancellationToken()) {}

    OperationVeredict Run();

private:
    using Status = Api::StatusResponse;

    // Sets the title and message of the failure but writes no output line, so callers write their
    // own line first where the user should see one.
    OperationVeredict FailWith(const BrokerFailureDescription& description) {
        op_.SetFailureTitle(description.Title);
        op_.SetFailureMessage(description.Message);
        return OperationVeredict::Failure;
    }
    OperationVeredict Canceled() {
        op_.Line(kCanceledLine, LineType::Information);
        return OperationVeredict::Canceled;
    }

    // An empty result means the attempt may go on; a value is the final verdict and Run returns it
    // as it is.
    std::optional<OperationVeredict> ProbeCapabilities();
    OperationVeredict HandleUnavailable();
    OperationVeredict FollowAcceptedOperation(const Api::ExecutionResponse& response);
    // The first member says whether the verdict in the second counts. When it is false, the caller
    // goes on with status polling and must ignore the verdict.
    std::pair<bool, OperationVeredict> Stream(const Api::ExecutionResponse& response,
                                              const Runtime::CancellationToken& limit);
    void HandleFrame(const Api::EventFrame& frame, StreamedOutputLineBuffer& out, StreamedOutputLineBuffer& err,
                     const Runtime::CancellationToken& token, bool queryOnStatusUpdate);
    // The broker's status of this attempt's operation, asked once.
    Status QueryStatus(const Runtime::CancellationToken& token);
    // Asks at once and starts waiting only if the operation is still pending, which spares a poll
    // interval when it has already ended.
    Status QueryTerminalStatus(const Runtime::CancellationToken& token);
    // Sleeps one interval before its first query, and has no time limit except the token it is
    // given.
    Status WaitForTerminalStatus(const Runtime::CancellationToken& token);
    OperationVeredict InterpretTerminalStatus(const Status& status);
    OperationVeredict CancelOperation();
    OperationVeredict CancelWhileStreaming(IBrokerEventChannel& channel, StreamedOutputLineBuffer& out,
                                           StreamedOutputLineBuffer& err);
    void RequestCancel();
    OperationVeredict ConfirmCancellation();

    Operations::IBrokerRouteAttempt& op_;
    IBrokerRouteServices& services_;
    const Runtime::CancellationToken token_;
    std::shared_ptr<IBrokerRouteClient> client_;
    // Set when the broker has accepted the operation. Status queries and cancel requests name the
    // operation by it, so neither may run earlier.
    std::string operationId_;
    // The lines of the broker's event channel: the process output of the verdict mapping.
    std::optional<std::vector<std::string>> outputLines_;
};

OperationVeredict RouteAttempt::Run() {
    const auto& package = op_.Package();
    auto& options = op_.Options();
    const auto role = op_.CommandRole();
    outputLines_.reset();
    op_.Line("Routing operation through Vestrel Agent broker...", LineType::Information);

    // Checked before a client is created, so nothing reaches the broker for a retry it can't carry
    // out.
    if (BrokerRequestBuilder::IsUnsupportedAllowClobberRetry(*package, role)) {
        op_.Line("The module conflicts with commands that are already installed; the broker cannot retry with "
                 "-AllowClobber.",
                 LineType::Error);
        op_.SetFailureTitle(Core::CoreTools::Translate("The module conflicts with installed commands"));
        op_.SetFailureMessage(Core::CoreTools::Translate(
            "{0} provides commands that another installed module already provides. Installing it anyway requires "
            "the -AllowClobber option, which cannot be used through the Vestrel Agent.",
            package->Name()));
        return OperationVeredict::Failure;
    }
    // The helper may change the options, which are held by reference. It has to run before the
    // elevation decision and before the request is built, because both read the options.
    if (const auto helper = package->Manager()->OperationHelper()) {
        helper->ApplyElevationRequirements(package, options, role);
        helper->ApplyOperationOverrides(package, options, role);
    }
    const bool elevated = Operations::ElevationRule::RequestsElevation(*package, options);
    // The decision is given to the operation and also selects the client, so the two can't differ
    // within one attempt.
    op_.SetElevationDecision(elevated);
    client_ = services_.Create(elevated);

    if (!client_->IsAvailable(token_)) {
        return HandleUnavailable();
    }
    if (const auto verdict = ProbeCapabilities()) {
        return *verdict;
    }

    Api::PackageRequest request;
    try {
        // A request that can't be built ends the attempt here with nothing sent. Validation issues
        // are written one per line, while the failure description receives them all together.
        request = BrokerRequestBuilder::Build(
            *package, options, role, Operations::PackageOperation::GetBrokerInstallLocation(*package, options, role));
    } catch (const BrokerRequestValidationException& error) {
        for (const auto& issue : error.Issues()) {
            op_.Line(issue, LineType::Error);
        }
        Logger::Warn("[AgentBroker] Request for " + package->Id() + " not sent: " + error.what());
        return FailWith(BrokerFailureDescriber::DescribeValidation(error.Issues()));
    } catch (const Core::InvalidOperationError& error) {
        op_.Line(error.what(), LineType::Error);
        Logger::Warn("[AgentBroker] Request for " + package->Id() + " not sent: " + error.what());
        return FailWith(BrokerFailureDescriber::DescribeValidation({error.what()}));
    }

    op_.Line("Sending request to broker: " + request.RequestId, LineType::VerboseDetails);
    op_.Line("  Package: " + package->Id() + " (" + Model::NameOrNumber(request.Operation) + ")",
             LineType::VerboseDetails);
    op_.Line("  Manager: " + Model::NameOrNumber(request.Manager), LineType::VerboseDetails);
    op_.Line("  User: " + BrokerClientFactory::GetEffectiveUser(), LineType::VerboseDetails);
    op_.Line(std::string("  Elevation: ") + (elevated ? "Elevated" : "Standard"), LineType::VerboseDetails);

    // The handlers below also cover FollowAcceptedOperation, so a client error raised while
    // polling is described in the same way as one raised by the submission.
    try {
        const auto response = client_->Execute(request, token_);
        // The policy decision is read before the operation, so a denial is reported with its rule
        // and reason and not as a missing submission.
        if (!Api::IsAllowed(response.Decision)) {
            op_.Line("Operation denied by policy: rule=" + response.Decision.RuleId +
                         ", reason=" + response.Decision.Reason,
                     LineType::Error);
            return FailWith(BrokerFailureDescriber::DescribeDenial(response.Decision.Reason, response.Decision.RuleId));
        }
        // A submission without an id names nothing that could be followed.
        if (!response.Operation || response.Operation->OperationId.empty()) {
            op_.Line("Broker allowed the operation but did not return an operation submission.", LineType::Error);
            op_.SetFailureTitle(std::string(kFailedViaBroker));
            op_.SetFailureMessage("The broker accepted the request but did not report an operation to track.");
            return OperationVeredict::Failure;
        }
        return FollowAcceptedOperation(response);
    } catch (const BrokerClientException& error) {
        // A broker that goes away after the first check gets the same diagnosis and message as one
        // that was absent from the start.
        if (error.Kind() == BrokerClientErrorKind::BrokerUnavailable) {
            Logger::Info("[AgentBroker] Broker became unavailable during the operation: " + DescribeException(error));
            return HandleUnavailable();
        }
        op_.Line(std::string("Broker operation failed: ") + error.what(), LineType::Error);
        Logger::Error("[AgentBroker] Broker operation failed: " + DescribeException(error));
        return FailWith(BrokerFailureDescriber::Describe(error, BrokerErrorFacts::Of(error)));
    } catch (const Core::OperationCanceledError&) {
        // Cancellation during Execute ends here without a cancel request, since no operation id is
        // known yet that could be named to the broker.
        return Canceled();
    }
}

OperationVeredict RouteAttempt::FollowAcceptedOperation(const Api::ExecutionResponse& response) {
    operationId_ = response.Operation->OperationId;
    op_.Line("Broker accepted operation: " + operationId_, LineType::VerboseDetails);
    // The linked source fires on the user's cancellation or when the time limit runs out, so the
    // steps below need to watch just one token.
    auto limit = Runtime::CancellationTokenSource::CreateLinked(token_);
    limit.CancelAfter(PackageBrokerRoute::OperationLimit);
    try {
        if (response.Operation->EventChannel) {
            // If the stream couldn't be opened or broke off, control falls through to the polling
            // below. The time limit keeps running and is not started afresh.
            if (const auto [handled, verdict] = Stream(response, limit.Token()); handled) {
                return verdict;
            }
        } else {
            Logger::Info("[AgentBroker] The broker did not advertise an event channel; using status polling without "
                         "live output.");
        }
        return InterpretTerminalStatus(WaitForTerminalStatus(limit.Token()));
    } catch (const Core::OperationCanceledError&) {
        // The user's token is looked at first because the linked source is canceled in that case
        // as well; the reverse order would report a user's cancellation as a timeout.
        if (token_.IsCancellationRequested()) {
            return CancelOperation();
        }
        // Neither the user nor the limit caused this cancellation, so it is passed on to Run,
        // which reports the operation as canceled.
        if (!limit.IsCancellationRequested()) {
            throw;
        }
        const auto shown = HoursMinutesSeconds(PackageBrokerRoute::OperationLimit);
        op_.Line("Broker operation timed out after " + shown + ".", LineType::Error);
        Logger::Error("[AgentBroker] Operation " + operationId_ + " did not reach a terminal status within " + shown);
        op_.SetFailureTitle(std::string(kFailedViaBroker));
        // No cancel request is sent on a timeout, which is why the message says the operation may
        // still be running.
        op_.SetFailureMessage("The operation did not finish within the allotted time. It may still be running on the "
                              "agent.");
        return OperationVeredict::Failure;
    }
}

std::optional<OperationVeredict> RouteAttempt::ProbeCapabilities() {
    try {
        // The answer itself is not used. The call shows whether the broker responds to this client
        // before a request is built and submitted.
        client_->GetCapabilities(token_);
        return std::nullopt;
    } catch (const Core::OperationCanceledError&) {
        // A cancellation the user didn't ask for must not be shown as the user's own, so it is
        // passed on.
        if (!token_.IsCancellationRequested()) {
            throw;
        }
        return Canceled();
    } catch (const BrokerClientException& error) {
        const auto facts = BrokerErrorFacts::Of(error);
        // Tested before the unavailable case and the general description, so that a refused client
        // gets the message meant for it. Without a match, the same facts serve the general
        // description below.
        if (const auto refusal = BrokerFailureDescriber::DescribeCapabilitiesAccessFailure(error, facts)) {
            op_.Line(std::string("The agent broker did not accept this client: ") + error.what(), LineType::Error);
            const auto status = error.StatusCode() ? std::to_string(*error.StatusCode()) : std::string();
            const auto code = error.BrokerError() ? Model::NameOrNumber(error.BrokerError()->Code) : std::string();
            Logger::Error("[AgentBroker] Capabilities request was refused (HTTP " + status + ", " + code +
                          "): " + error.what());
            return FailWith(*refusal);
        }
        if (error.Kind() == BrokerClientErrorKind::BrokerUnavailable) {
            Logger::Info("[AgentBroker] Broker became unavailable while reading its capabilities: " +
                         DescribeException(error));
            return HandleUnavailable();
        }
        op_.Line(std::string("Could not read the broker capabilities: ") + error.what(), LineType::Error);
        Logger::Error("[AgentBroker] Capabilities request failed: " + DescribeException(error));
        return FailWith(BrokerFailureDescriber::Describe(error, facts));
    }
}

OperationVeredict RouteAttempt::HandleUnavailable() {
    op_.Line("Agent broker is not available. The operation cannot continue.", LineType::Error);
    Logger::Error("[AgentBroker] Broker not available, aborting operation");
    // Stays Unknown if the diagnosis throws: finding the cause is an extra, and its failure must
    // not hide that the broker is unavailable.
    auto cause = BrokerUnreachableCause::Unknown;
    try {
        cause = services_.DiagnoseUnreachable(token_);
    } catch (const std::exception& error) {
        Logger::Warn("[AgentBroker] Could not diagnose why the broker is unreachable: " + DescribeException(error));
    }
    Logger::Info("[AgentBroker] Unreachable broker diagnosis: " + NameOf(cause));
    if (const auto description = BrokerFailureDescriber::DescribeUnreachable(cause)) {
        return FailWith(*description);
    }
    // The general text is used when the describer has none for the cause.
    return FailWith({Core::CoreTools::Translate("Agent broker unavailable"),
                     Core::CoreTools::Translate("The Vestrel Agent broker is not available. The operation cannot be "
                                                "performed. Please ensure the Vestrel Agent is installed and "
                                                "running.")});
}

// Sorts a frame by its type. Process text goes to the buffer of its stream, skipped bytes become a
// notice, and frame types not named here are ignored.
void RouteAttempt::HandleFrame(const Api::EventFrame& frame, StreamedOutputLineBuffer& out,
                               StreamedOutputLineBuffer& err, const Runtime::CancellationToken& token,
                               bool queryOnStatusUpdate) {
    using Frame = Api::EventFrame;
    if (const auto* text = dynamic_cast<const Frame::Stdout*>(&frame)) {
        out.Append(text->Text());
    } else if (const auto* errorText = dynamic_cast<const Frame::Stderr*>(&frame)) {
        err.Append(errorText->Text());
    } else if (const auto* skipped = dynamic_cast<const Frame::StdoutOverflow*>(&frame)) {
        // The notice is written directly and not through a buffer, so it doesn't enter the output
        // lines on which the verdict is based.
        op_.Line("Warning: " + std::to_string(skipped->SkippedBytes()) +
                     " bytes of process output were skipped by the broker.",
                 LineType::Information);
    } else if (const auto* skippedErrors = dynamic_cast<const Frame::StderrOverflow*>(&frame)) {
        op_.Line("Warning: " + std::to_string(skippedErrors->SkippedBytes()) +
                     " bytes of process error output were skipped by the broker.",
                 LineType::Information);
    } else if (queryOnStatusUpdate && dynamic_cast<const Frame::StatusUpdated*>(&frame) != nullptr) {
        const auto status = QueryStatus(token);
        op_.Line("Broker operation status: " + Model::NameOrNumber(status.Status), LineType::VerboseDetails);
    }
}

std::pair<bool, OperationVeredict> RouteAttempt::Stream(const Api::ExecutionResponse& response,
                                                        const Runtime::CancellationToken& limit) {
    constexpr std::pair<bool, OperationVeredict> kNotHandled{false, OperationVeredict::Failure};
    std::unique_ptr<IBrokerEventChannel> channel;
    try {
        channel = client_->OpenEventChannel(response, limit);
    } catch (const Core::OperationCanceledError&) {
        // The user didn't cancel, so the error goes up to FollowAcceptedOperation, which tells a
        // timeout from other causes.
        if (!token_.IsCancellationRequested()) {
            throw;
        }
        // There is no channel to drain yet, so the plain cancel path is enough.
        return {true, CancelOperation()};
    } catch (const std::exception& error) {
        Logger::Warn("[AgentBroker] Could not open the operation event channel; falling back to status polling: " +
                     DescribeException(error));
        op_.Line("Live output is not available for this operation; progress will be tracked via status polling.",
                 LineType::Information);
        // Losing live output is no reason to fail: the broker has already accepted the operation
        // and its status can still be polled.
        return kNotHandled;
    }

    op_.Line("Live output streaming enabled via broker event channel.", LineType::VerboseDetails);
    // Must come before the buffers, which are handed this vector. It must not be reset or replaced
    // while they are in use.
    outputLines_.emplace();
    const auto write = [this](std::string_view text, LineType type) { op_.Line(text, type); };
    // Both buffers are given the same list, so the verdict sees output and error lines together;
    // the line type keeps them apart on display.
    StreamedOutputLineBuffer out(write, *outputLines_, LineType::Information);
    StreamedOutputLineBuffer err(write, *outputLines_, LineType::StandardError);
    const auto flush = [&out, &err] {
        out.Flush();
        err.Flush();
    };
    // A channel that breaks mid-stream leaves the rest to status polling.
    const auto interrupted = [this, &flush](const std::exception& error) {
        flush();
        Logger::Warn("[AgentBroker] The operation event channel failed mid-stream; falling back to status polling: " +
                     DescribeException(error));
        op_.Line("Live output streaming was interrupted; progress will be tracked via status polling.",
                 LineType::Information);
    };
    try {
        channel->ReadEvents(limit, [&](const Api::EventFrame& frame) { HandleFrame(frame, out, err, limit, true); });
    } catch (const Core::OperationCanceledError&) {
        if (token_.IsCancellationRequested()) {
            return {true, CancelWhileStreaming(*channel, out, err)};
        }
        // Shows text still held in the buffers before the timeout is reported.
        flush();
        throw;
    } catch (const Api::EventFrameException& error) {
        interrupted(error);
        // The lines collected so far stay in outputLines_, so the verdict reached after polling
        // still takes them into account.
        return kNotHandled;
    } catch (const Core::IoError& error) {
        interrupted(error);
        return kNotHandled;
    }
    // Has to come before the status is interpreted, or a last line still in a buffer would be
    // missing from the verdict.
    flush();
    // The end of the stream gives no result; the outcome and exit code come from the status, which
    // may still be pending for a while.
    const auto status = QueryTerminalStatus(limit);
    // The user may have canceled while the status was on its way. The cancel path asks for the
    // status again, so an operation that finished anyway keeps its real result.
    if (token_.IsCancellationRequested()) {
        return {true, CancelOperation()};
    }
    return {true, InterpretTerminalStatus(status)};
}

RouteAttempt::Status RouteAttempt::QueryStatus(const Runtime::CancellationToken& token) {
    Api::StatusRequest request;
    request.OperationId = operationId_;
    return client_->QueryStatus(request, token);
}

RouteAttempt::Status RouteAttempt::QueryTerminalStatus(const Runtime::CancellationToken& token) {
    auto status = QueryStatus(token);
    if (IsTerminal(status.Status)) {
        return status;
    }
    return WaitForTerminalStatus(token);
}

RouteAttempt::Status RouteAttempt::WaitForTerminalStatus(const Runtime::CancellationToken& token) {
    while (true) {
        // A false result means the sleep was cut short. If the token is the reason, the check
        // below throws, so no further query is sent.
        if (!Runtime::Clock::Current().SleepFor(PackageBrokerRoute::StatusPollInterval, token)) {
            token.ThrowIfCancellationRequested();
        }
        auto status = QueryStatus(token);
        if (IsTerminal(status.Status)) {
            return status;
        }
    }
}

// Turns a terminal status into a verdict. Canceled and failed states are decided here, while for
// Completed the operation judges the exit code and the collected output.
OperationVeredict RouteAttempt::InterpretTerminalStatus(const Status& status) {
    op_.Line("Broker status: " + Model::NameOrNumber(status.Status) +
                 ", exitCode=" + (status.ExitCode ? std::to_string(*status.ExitCode) : std::string()),
             LineType::Information);
    if (!IsBlank(status.Message)) {
        op_.Line("  Message: " + *status.Message, LineType::Information);
    }
    if (status.Status == Api::OperationStatus::Canceled) {
        return Canceled();
    }
    // This includes status values unknown to the enum. The broker's message is preferred; without
    // one, exit code 5 gives "(exit code 5)" and a missing code gives "(exit code ?)".
    if (status.Status != Api::OperationStatus::Completed) {
        const auto text = !IsBlank(status.Message)
                              ? *status.Message
                              : Core::CoreTools::Translate(
                                    "The package manager run by the Vestrel Agent reported an error (exit code {0}).",
                                    status.ExitCode ? std::to_string(*status.ExitCode) : std::string("?"));
        op_.Line("Operation failed via broker: " + text, LineType::Error);
        op_.SetFailureTitle(std::string(kFailedViaBroker));
        op_.SetFailureMessage(text);
        return OperationVeredict::Failure;
    }
    // Completed alone doesn't mean success. A missing exit code is passed as -1 so that it isn't
    // taken for 0, and without a stream the list of output lines is empty.
    const auto verdict =
        op_.ProcessVerdict(status.ExitCode.value_or(-1), outputLines_.value_or(std::vector<std::string>()));
    if (verdict == OperationVeredict::Success || verdict == OperationVeredict::RestartRequired) {
        op_.Line("Operation completed successfully via agent broker.", LineType::Information);
    } else if (!IsBlank(status.Message)) {
        // For other verdicts the broker's message becomes the failure message; if it is blank,
        // whatever the operation already holds is left in place.
        op_.SetFailureMessage(*status.Message);
    }
    return verdict;
}

OperationVeredict RouteAttempt::CancelOperation() {
    RequestCancel();
    return ConfirmCancellation();
}

// The limits of cancelling stand alone: the operation's own cancellation has fired already.
void RouteAttempt::RequestCancel() {
    op_.Line("Cancellation requested; asking broker to cancel the remote operation...", LineType::Information);
    try {
        // A fresh source is needed: with token_, which is already canceled at this point, the
        // request would be given up before it could do its work.
        Runtime::CancellationTokenSource limit;
        limit.CancelAfter(PackageBrokerRoute::CancelRequestLimit);
        Api::CancelRequest request;
        request.OperationId = operationId_;
        // The answer is merely shown. An acknowledged request doesn't prove that the operation has
        // stopped, so the callers go on to confirm its status.
        const auto answer = client_->Cancel(request, limit.Token());
        op_.Line("Broker acknowledged cancel request: " + Model::NameOrNumber(answer.Status), LineType::VerboseDetails);
    } catch (const std::exception& error) {
        Logger::Warn("[AgentBroker] Cancel request for operation " + operationId_ +
                     " failed: " + DescribeException(error));
        op_.Line("Broker cancel request failed; checking final operation status...", LineType::Information);
    }
}

OperationVeredict RouteAttempt::ConfirmCancellation() {
    // Stays empty if the query fails or the limit runs out, and the attempt then counts as
    // canceled.
    std::optional<Status> status;
    try {
        Runtime::CancellationTokenSource limit;
        limit.CancelAfter(PackageBrokerRoute::CancellationConfirmLimit);
        status = QueryTerminalStatus(limit.Token());
    } catch (const std::exception& error) {
        Logger::Warn("[AgentBroker] Could not confirm terminal status of canceled operation " + operationId_ + ": " +
                     DescribeException(error));
    }
    // The operation may have ended before the cancel request took effect. A status of Completed
    // with exit code 0, for example, goes to ProcessVerdict and is not reported as canceled.
    if (status && status->Status != Api::OperationStatus::Canceled) {
        op_.Line("Broker operation finished before cancellation took effect: " + Model::NameOrNumber(status->Status),
                 LineType::Information);
        return InterpretTerminalStatus(*status);
    }
    return Canceled();
}

// Sends the cancel request first and then reads the same channel to its end, so the last output is
// kept and the channel can close before the status is queried.
OperationVeredict RouteAttempt::CancelWhileStreaming(IBrokerEventChannel& channel, StreamedOutputLineBuffer& out,
                                                     StreamedOutputLineBuffer& err) {
    RequestCancel();
    try {
        Runtime::CancellationTokenSource limit;
        // This limit covers the draining alone. ConfirmCancellation starts another of the same
        // length, so the whole path may take the request limit plus twice this one.
        limit.CancelAfter(PackageBrokerRoute::CancellationConfirmLimit);
        channel.ReadEvents(limit.Token(),
                           [&](const Api::EventFrame& frame) { HandleFrame(frame, out, err, limit.Token(), false); });
    } catch (const std::exception& error) {
        Logger::Warn("[AgentBroker] Could not drain the event channel of canceled operation " + operationId_ + ": " +
                     DescribeException(error));
    }
    // Runs after a failed drain too, so text received before the break still reaches the output
    // and the verdict.
    out.Flush();
    err.Flush();
    return ConfirmCancellation();
}

} // namespace

Enums::OperationVeredict PackageBrokerRoute::Perform(Operations::IBrokerRouteAttempt& attempt) {
    // A new RouteAttempt per call keeps the operation id, client and output lines of one attempt
    // out of the next. services_ must be set, as it is dereferenced unchecked.
    RouteAttempt route(attempt, *services_);
    return route.Run();
}

} // namespace Lumapak::PackageEngine::AgentBroker
