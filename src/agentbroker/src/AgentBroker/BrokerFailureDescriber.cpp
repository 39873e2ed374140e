/*
 * Turns a failed or refused broker request into a translated title and message for the user. A
 * client exception is first reduced to the facts the broker sent: its error code, message and
 * detail messages. The general description then goes from the most specific source to the least:
 * access problems, a busy broker, the broker's error code, and last the kind of failure the client
 * saw. Other entry points cover refusals known without such an exception, such as a policy denial,
 * validation issues or an unreachable broker. Nothing is stored between calls.
 */
#include "Lumapak/PackageEngine/AgentBroker/BrokerFailureDescriber.h"

#include "Lumapak/Core/Text/Strings.h"
#include "Lumapak/Core/Tools/Translate.h"
#include "Vestrel/Ilvane/Policy/Api/PolicyMessages.h"

namespace Lumapak::PackageEngine::AgentBroker {

namespace Text = Lumapak::Core::Text;
namespace CoreTools = Lumapak::Core::CoreTools;
using Vestrel::Ilvane::Policy::Api::ErrorCode;
using Vestrel::Ilvane::Policy::Client::BrokerClientErrorKind;

namespace {

constexpr std::string_view kLineEnd = "\r\n";
// Spelled as its UTF-8 bytes, so the bullet does not depend on the encoding the compiler assumes
// for the source.
constexpr std::string_view kBullet = "\xE2\x80\xA2 ";

using Lumapak::Core::Text::IsBlank;

// The broker's own message, trimmed; none when blank.
std::optional<std::string> DetailsOf(const BrokerFailureDescriber::Error& error) {
    if (!error || IsBlank(error->Message)) {
        return std::nullopt;
    }
    return std::string(Text::Trim(*error->Message));
}

// Both texts go to Translate exactly as given, so callers pass whole constant sentences and never
// text with values already inserted.
BrokerFailureDescription Fixed(std::string_view title, std::string_view message) {
    return {CoreTools::Translate(title), CoreTools::Translate(message)};
}

std::string Bulleted(std::string_view text) { return std::string(kBullet) + std::string(text); }

// Shared by the broker's PayloadTooLarge code and the client's RequestTooLarge kind, so the user
// reads the same words whichever side noticed the size.
constexpr std::string_view kTooLargeTitle = "The request is too large";
constexpr std::string_view kTooLargeMessage =
    "The options of this operation exceed the size the Vestrel Agent accepts. Shorten the custom arguments or "
    "commands, then try again.";
constexpr std::string_view kDeniedTitle = "Operation denied by policy";
constexpr std::string_view kDeniedMessage = "Your organization's package policy does not allow this operation.";
constexpr std::string_view kCommunicationTitle = "Broker communication error";

} // namespace

// A full error body wins over a bare error code, since it also carries a message and details. With
// only the code, both of these stay unset. With neither, the result is nullopt, which the
// describing methods take as "the broker gave no error of its own".
std::optional<BrokerErrorFacts> BrokerErrorFacts::Of(
    const Vestrel::Ilvane::Policy::Client::BrokerClientException& failure) {
    if (const auto& body = failure.BrokerError()) {
        BrokerErrorFacts facts{body->Code, body->Message, std::vector<std::optional<std::string>>()};
        for (const auto& detail : body->Details) {
            // A null detail is kept as an empty entry, so the list has as many entries as the
            // body. DescribeErrorDetails skips such entries as blank.
            facts.DetailMessages->push_back(detail ? std::optional<std::string>(detail->Message) : std::nullopt);
        }
        return facts;
    }
    if (const auto code = failure.BrokerErrorCode()) {
        return BrokerErrorFacts{*code, std::nullopt, std::nullopt};
    }
    return std::nullopt;
}

std::string BrokerFailureDescription::ToString() const {
    return "BrokerFailureDescription { Title = " + Title + ", Message = " + Message + " }";
}

// Status 401 is enough by itself, even when no error facts exist. The test of error before the
// codes also guards the dereference.
bool BrokerPolicyFailure::IsClientNotAuthenticated(
    const Vestrel::Ilvane::Policy::Client::BrokerClientException& failure,
    const std::optional<BrokerErrorFacts>& error) {
    return failure.StatusCode() == 401 ||
           (error && (error->Code == ErrorCode::Unauthorized || error->Code == ErrorCode::Unauthenticated));
}

// Nullopt means that the failure is not about access and the caller should go on looking.
// Authentication is tested first, so a 401 that also carries AdministratorRequired is described as
// an unauthorized client.
std::optional<BrokerFailureDescription> BrokerFailureDescriber::DescribeAccessFailure(const Failure& failure,
                                                                                      const Error& error) {
    if (BrokerPolicyFailure::IsClientNotAuthenticated(failure, error)) {
        return DescribeClientNotAuthorized();
    }
    if (error && error->Code == ErrorCode::AdministratorRequired) {
        return Fixed("Administrator rights are required",
                     "The Vestrel Agent only accepts this request from an administrator running with elevated rights.");
    }
    return std::nullopt;
}

// For a capabilities request, a plain 403 also means that the client is not authorized. Describe
// does not read 403 that way. The shared access check goes first, so a 403 with
// AdministratorRequired still gets the text about administrator rights.
std::optional<BrokerFailureDescription> BrokerFailureDescriber::DescribeCapabilitiesAccessFailure(
    const Failure& failure, const Error& error) {
    if (auto access = DescribeAccessFailure(failure, error)) {
        return access;
    }
    if (failure.StatusCode() == 403) {
        return DescribeClientNotAuthorized();
    }
    return std::nullopt;
}

// The order of the steps decides the text. Access problems return first, then the busy case, which
// has to precede the switch because it shares the BrokerPaused code. An error code without a case
// of its own falls through to the switch on the failure's kind.
BrokerFailureDescription BrokerFailureDescriber::Describe(const Failure& failure, const Error& error) {
    if (auto access = DescribeAccessFailure(failure, error)) {
        return *access;
    }
    const auto details = DetailsOf(error);
    // Busy shows in two ways: status 503 without any error facts, or the code BrokerPaused with
    // "busy" somewhere in the message. BrokerPaused with the message "Server busy" is therefore
    // busy, while BrokerPaused with no message is reported as paused. A 503 that comes with error
    // facts is judged by its code.
    const bool busy =
        (!error && failure.StatusCode() == 503) ||
        (error && error->Code == ErrorCode::BrokerPaused && details && Text::ContainsIgnoreCase(*details, "busy"));
    if (busy) {
        return Fixed("The Vestrel Agent is busy",
                     "The Vestrel Agent is handling too many requests right now. Wait a moment, then try again.");
    }
    if (error) {
        switch (error->Code) {
        case ErrorCode::BadRequest:
        case ErrorCode::ValidationFailed:
            return {CoreTools::Translate("The package broker rejected the request"),
                    WithDetails(CoreTools::Translate("The Vestrel Agent did not accept one of the options of this "
                                                     "operation."),
                                DescribeErrorDetails(*error, details))};
        case ErrorCode::Forbidden:
            return {CoreTools::Translate("The Vestrel Agent refused this operation"),
                    WithDetails(CoreTools::Translate("The Vestrel Agent does not allow this operation at the moment. "
                                                     "Contact your administrator if the problem persists."),
                                DescribeErrorDetails(*error, details))};
        case ErrorCode::PayloadTooLarge: return Fixed(kTooLargeTitle, kTooLargeMessage);
        // Only the broker's main message is added here. The separate detail messages are not
        // listed, unlike for the rejected and refused cases above.
        case ErrorCode::BrokerPaused:
            return {CoreTools::Translate("Package operations are paused"),
                    WithDetails(CoreTools::Translate("The Vestrel Agent is not accepting package operations, usually "
                                                     "because no valid package policy is installed. Contact your "
                                                     "administrator."),
                                details)};
        default: break;
        }
    }
    switch (failure.Kind()) {
    case BrokerClientErrorKind::BrokerUnavailable:
        return Fixed("Agent broker unavailable",
                     "The Vestrel Agent broker is not available. The operation cannot be performed. Please ensure the "
                     "Vestrel Agent is installed and running.");
    case BrokerClientErrorKind::Timeout:
        return Fixed(kCommunicationTitle, "The Vestrel Agent did not respond in time. Try again in a moment.");
    case BrokerClientErrorKind::EmptyResponse:
    case BrokerClientErrorKind::InvalidResponse:
        return Fixed(kCommunicationTitle, "The Vestrel Agent returned an unexpected response.");
    case BrokerClientErrorKind::PolicyDenied: return Fixed(kDeniedTitle, kDeniedMessage);
    // The exception's own text is added as details, since no broker message is consulted for this
    // kind.
    case BrokerClientErrorKind::UnsupportedCapability:
        return {CoreTools::Translate("Operation unsupported by broker"),
                WithDetails(CoreTools::Translate("The Vestrel Agent on this computer does not support this operation "
                                                 "or one of its options."),
                            std::string(failure.what()))};
    case BrokerClientErrorKind::RequestTooLarge: return Fixed(kTooLargeTitle, kTooLargeMessage);
    // With no better text known, the broker's trimmed message is shown as it came, or the
    // exception's text if there is none. Neither is translated.
    default: return {CoreTools::Translate("Operation failed via broker"), details.value_or(failure.what())};
    }
}

// Puts the broker's message on the first line and each further detail on a bulleted line. The
// message "Bad scope" with the details "Bad scope" and " Use user " gives "Bad scope", then a
// bullet with "Use user". Returns nullopt when nothing is left to show, so that WithDetails adds
// no empty "Details:" line.
std::optional<std::string> BrokerFailureDescriber::DescribeErrorDetails(const BrokerErrorFacts& error,
                                                                        const std::optional<std::string>& details) {
    std::vector<std::string> lines;
    if (!IsBlank(details)) {
        lines.push_back(*details);
    }
    if (error.DetailMessages) {
        for (const auto& message : *error.DetailMessages) {
            if (IsBlank(message)) {
                continue;
            }
            const std::string_view trimmed = Text::Trim(*message);
            // Brokers may repeat the main message as a detail, and it is then shown once. The
            // comparison relies on details being trimmed already, which DetailsOf does.
            if (details && trimmed == *details) {
                continue;
            }
            lines.push_back(Bulleted(trimmed));
        }
    }
    if (lines.empty()) {
        return std::nullopt;
    }
    return Text::Join(lines, kLineEnd);
}

// Blank details leave the text unchanged, so callers can pass an optional on without testing it.
std::string BrokerFailureDescriber::WithDetails(const std::string& text, const std::optional<std::string>& details) {
    if (IsBlank(details)) {
        return text;
    }
    return text + std::string(kLineEnd) + CoreTools::Translate("Details: {0}", *details);
}

// Reason and rule are both optional, and a blank one leaves out its line. Without either, the
// message is two lines: the denial and the advice to contact the administrator.
BrokerFailureDescription BrokerFailureDescriber::DescribeDenial(const std::optional<std::string>& reason,
                                                                const std::optional<std::string>& ruleId) {
    std::vector<std::string> lines{CoreTools::Translate(kDeniedMessage)};
    if (!IsBlank(reason)) {
        lines.push_back(CoreTools::Translate("Reason: {0}", std::string(Text::Trim(*reason))));
    }
    if (!IsBlank(ruleId)) {
        lines.push_back(CoreTools::Translate("Policy rule: {0}", std::string(Text::Trim(*ruleId))));
    }
    lines.push_back(CoreTools::Translate("Contact your administrator if you need this operation to be allowed."));
    return {CoreTools::Translate(kDeniedTitle), Text::Join(lines, kLineEnd)};
}

// The issues are shown in the given order and are not translated here, so they have to arrive as
// finished sentences. An empty list would still give the opening and closing lines.
BrokerFailureDescription BrokerFailureDescriber::DescribeValidation(const std::vector<std::string>& issues) {
    std::vector<std::string> lines{
        CoreTools::Translate("The Vestrel Agent would reject the following options of this operation:")};
    for (const auto& issue : issues) {
        lines.push_back(Bulleted(issue));
    }
    lines.push_back(CoreTools::Translate(
        "Adjust the installation options of this package, or choose another package or source, then try again."));
    return {CoreTools::Translate("The package broker cannot accept this request"), Text::Join(lines, kLineEnd)};
}

BrokerFailureDescription BrokerFailureDescriber::DescribeClientNotAuthorized() {
    return Fixed(
        "Lumapak is not authorized to use the Vestrel Agent",
        "The Vestrel Agent only accepts requests from signed, unmodified copies of Lumapak. If you are running "
        "a development or self-built version, install an official release of Lumapak and try again.");
}

BrokerFailureDescription BrokerFailureDescriber::DescribeBrokerNotRunning() {
    return Fixed("The Vestrel Agent package broker is not running",
                 "Lumapak could not find the package broker of Vestrel Agent on this computer. Make sure that Vestrel "
                 "Agent is installed and running, and that its package broker is enabled in the Agent configuration. "
                 "Versions of Vestrel Agent without a package broker cannot run package operations.");
}

BrokerFailureDescription BrokerFailureDescriber::DescribeClientRejected() {
    return Fixed("Vestrel Agent refused this copy of Lumapak",
                 "The package broker is running, but it closed the connection without answering. This usually means "
                 "that it does not trust this copy of Lumapak: the Vestrel Agent only accepts Lumapak installed for "
                 "all users in a folder that only administrators can modify, such as Program Files. If you are running "
                 "a development or self-built version, install an official release of Lumapak and try again.");
}

// An Unknown cause gives nullopt, which leaves it to the caller to describe the failure some other
// way.
std::optional<BrokerFailureDescription> BrokerFailureDescriber::DescribeUnreachable(BrokerUnreachableCause cause) {
    switch (cause) {
    case BrokerUnreachableCause::NotListening: return DescribeBrokerNotRunning();
    case BrokerUnreachableCause::ConnectionClosed: return DescribeClientRejected();
    default: return std::nullopt;
    }
}

} // namespace Lumapak::PackageEngine::AgentBroker
