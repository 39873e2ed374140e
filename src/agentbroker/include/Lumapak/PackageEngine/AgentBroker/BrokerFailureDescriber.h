#pragma once
// What went wrong on the broker route, as a short title and a message for the user: a failure of
// the broker client, a policy denial, the request validator's issues, or the reachability probe's
// cause. Texts are English source texts passed through the language engine; lines are joined by
// CR LF. Nothing here raises for a failure of any shape.

#include "Lumapak/PackageEngine/AgentBroker/BrokerUnreachableCause.h"
#include "Vestrel/Ilvane/Policy/Api/ExactCaseEnums.h"
#include "Vestrel/Ilvane/Policy/Client/BrokerClientException.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Lumapak::PackageEngine::AgentBroker {

struct BrokerFailureDescription {
    std::string Title;
    std::string Message;
    bool operator==(const BrokerFailureDescription&) const = default;
    // "BrokerFailureDescription { Title = ..., Message = ... }".
    std::string ToString() const;
};

// What the texts read of the broker's error body: its code, its message and the messages of its
// details (a detail without a message is an empty entry; no list is none). Given beside the failure
// that carries the body, until the body's record can be read from the failure itself.
struct BrokerErrorFacts {
    Vestrel::Ilvane::Policy::Api::ErrorCode Code = Vestrel::Ilvane::Policy::Api::ErrorCode::BadRequest;
    std::optional<std::string> Message;
    std::optional<std::vector<std::optional<std::string>>> DetailMessages;

    // What the failure carries: its error body, else its bare error code, else none.
    static std::optional<BrokerErrorFacts> Of(const Vestrel::Ilvane::Policy::Client::BrokerClientException& failure);
};

class BrokerPolicyFailure {
public:
    // Status 401, or a broker error coded Unauthorized or Unauthenticated.
    static bool IsClientNotAuthenticated(const Vestrel::Ilvane::Policy::Client::BrokerClientException& failure,
                                         const std::optional<BrokerErrorFacts>& error);
};

class BrokerFailureDescriber {
public:
    using Failure = Vestrel::Ilvane::Policy::Client::BrokerClientException;
    using Error = std::optional<BrokerErrorFacts>;

    // Any broker client failure; `error` is the body the failure carries, if any.
    static BrokerFailureDescription Describe(const Failure& failure, const Error& error = std::nullopt);
    // A policy denial with the decision's reason and rule, either perhaps absent or blank.
    static BrokerFailureDescription DescribeDenial(const std::optional<std::string>& reason,
                                                   const std::optional<std::string>& ruleId);
    // The validator's issues, in order.
    static BrokerFailureDescription DescribeValidation(const std::vector<std::string>& issues);
    // Not authorised, or administrator rights required; none for any other failure.
    static std::optional<BrokerFailureDescription> DescribeAccessFailure(const Failure& failure, const Error& error);
    // As DescribeAccessFailure, and not authorised for status 403 too.
    static std::optional<BrokerFailureDescription> DescribeCapabilitiesAccessFailure(const Failure& failure,
                                                                                     const Error& error);
    static BrokerFailureDescription DescribeClientNotAuthorized();
    static BrokerFailureDescription DescribeBrokerNotRunning();
    static BrokerFailureDescription DescribeClientRejected();
    // Not running for NotListening, rejected for ConnectionClosed, none for Unknown.
    static std::optional<BrokerFailureDescription> DescribeUnreachable(BrokerUnreachableCause cause);
    // The details line and the bullets of the error's other detail messages; none when empty.
    static std::optional<std::string> DescribeErrorDetails(const BrokerErrorFacts& error,
                                                           const std::optional<std::string>& details);
    // The text, then "Details: {0}" on a line of its own when the details are not blank.
    static std::string WithDetails(const std::string& text, const std::optional<std::string>& details);
};

} // namespace Lumapak::PackageEngine::AgentBroker
