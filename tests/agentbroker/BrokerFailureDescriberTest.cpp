// The texts the user sees when the broker route fails.

#include "Lumapak/PackageEngine/AgentBroker/BrokerFailureDescriber.h"

#include <gtest/gtest.h>

namespace AgentBroker = Lumapak::PackageEngine::AgentBroker;
namespace Client = Vestrel::Ilvane::Policy::Client;
using AgentBroker::BrokerErrorFacts;
using AgentBroker::BrokerFailureDescriber;
using AgentBroker::BrokerFailureDescription;
using Client::BrokerClientErrorKind;
using Client::BrokerClientException;
using Vestrel::Ilvane::Policy::Api::ErrorCode;

namespace {

// Leaving out an argument gives std::nullopt, meaning the broker sent no such field, which differs
// from a blank string. The entries of details are optional too, so a test can put a null entry
// among real ones.
BrokerErrorFacts Error(ErrorCode code, std::optional<std::string> message = std::nullopt,
                       std::optional<std::vector<std::optional<std::string>>> details = std::nullopt) {
    return {code, std::move(message), std::move(details)};
}

// Expected both from the general table and from the capabilities check further down, so a change
// of this wording has to hold for a 401, for the two authorization error codes and for a 403 on
// the capabilities endpoint.
const BrokerFailureDescription kNotAuthorized{
    "Lumapak is not authorized to use the Vestrel Agent",
    "The Vestrel Agent only accepts requests from signed, unmodified copies of Lumapak. If you are running a "
    "development or self-built version, install an official release of Lumapak and try again."};
// Two different answers lead here: a 503 that carries no error body, and a paused error whose
// message mentions being busy.
const BrokerFailureDescription kBusy{
    "The Vestrel Agent is busy",
    "The Vestrel Agent is handling too many requests right now. Wait a moment, then try again."};
// Shared because the limit can be hit on either side: the broker answers 413 with PayloadTooLarge,
// or the client fails with the kind RequestTooLarge and has no status at all. The user gets the
// same advice in both cases.
const std::string kTooLarge = "The options of this operation exceed the size the Vestrel Agent accepts. Shorten the "
                              "custom arguments or commands, then try again.";

} // namespace

// The order of the checks is pinned by rows whose facts point in different directions. The first
// row has the kind Timeout but the status 401, and the authorization text must win. A 503 with a
// BrokerPaused error and the message "No policy" must not fall into the busy text that a bare 503
// gets.
TEST(BrokerFailureDescriber, DescribesEachFailureByAccessBusyErrorCodeThenKind) {
    // Status and error are separately optional, because a failure may come with neither, with a
    // status alone, or with a status and a decoded error body. Rows without either are decided by
    // the kind.
    struct Case {
        const char* name;
        BrokerClientErrorKind kind;
        std::optional<int> status;
        std::optional<BrokerErrorFacts> error;
        BrokerFailureDescription expected;
    };
    // Details are cleaned before they are shown. For the validation row the message "Bad id" opens
    // the details, the equal entry "Bad id" is dropped as a repeat, the blank and the null entries
    // are skipped, and "Id too long" remains as the one bullet. The bytes E2 80 A2 are the UTF-8
    // bullet, and the space after them also ends the hex escape.
    const std::vector<Case> cases{
        {"401 whatever the kind", BrokerClientErrorKind::Timeout, 401, std::nullopt, kNotAuthorized},
        {"Unauthenticated", BrokerClientErrorKind::BrokerError, 400, Error(ErrorCode::Unauthenticated), kNotAuthorized},
        {"Unauthorized", BrokerClientErrorKind::BrokerError, 400, Error(ErrorCode::Unauthorized), kNotAuthorized},
        {"administrator required",
         BrokerClientErrorKind::BrokerError,
         403,
         Error(ErrorCode::AdministratorRequired),
         {"Administrator rights are required",
          "The Vestrel Agent only accepts this request from an administrator running with elevated rights."}},
        {"503 without an error body", BrokerClientErrorKind::BrokerError, 503, std::nullopt, kBusy},
        {"paused because busy, any case", BrokerClientErrorKind::BrokerError, 503,
         Error(ErrorCode::BrokerPaused, "The broker is BUSY"), kBusy},
        {"paused without a policy",
         BrokerClientErrorKind::BrokerError,
         503,
         Error(ErrorCode::BrokerPaused, "No policy"),
         {"Package operations are paused",
          "The Vestrel Agent is not accepting package operations, usually because no valid package policy is "
          "installed. Contact your administrator.\r\nDetails: No policy"}},
        {"validation failed with repeated and blank details",
         BrokerClientErrorKind::BrokerError,
         400,
         Error(ErrorCode::ValidationFailed, "Bad id",
               std::vector<std::optional<std::string>>{"Bad id", "  ", "Id too long", std::nullopt}),
         {"The package broker rejected the request",
          "The Vestrel Agent did not accept one of the options of this operation.\r\nDetails: Bad id\r\n\xE2\x80\xA2 "
          "Id too long"}},
        {"bad request without details",
         BrokerClientErrorKind::BrokerError,
         400,
         Error(ErrorCode::BadRequest),
         {"The package broker rejected the request",
          "The Vestrel Agent did not accept one of the options of this operation."}},
        {"forbidden",
         BrokerClientErrorKind::BrokerError,
         403,
         Error(ErrorCode::Forbidden, " Not now "),
         {"The Vestrel Agent refused this operation",
          "The Vestrel Agent does not allow this operation at the moment. Contact your administrator if the problem "
          "persists.\r\nDetails: Not now"}},
        {"payload too large",
         BrokerClientErrorKind::BrokerError,
         413,
         Error(ErrorCode::PayloadTooLarge),
         {"The request is too large", kTooLarge}},
        {"another code goes by kind",
         BrokerClientErrorKind::BrokerError,
         500,
         Error(ErrorCode::InternalError, "Boom"),
         {"Operation failed via broker", "Boom"}},
        {"unavailable",
         BrokerClientErrorKind::BrokerUnavailable,
         std::nullopt,
         std::nullopt,
         {"Agent broker unavailable", "The Vestrel Agent broker is not available. The operation cannot be performed. "
                                      "Please ensure the Vestrel Agent is installed and running."}},
        {"timeout",
         BrokerClientErrorKind::Timeout,
         std::nullopt,
         std::nullopt,
         {"Broker communication error", "The Vestrel Agent did not respond in time. Try again in a moment."}},
        {"empty response",
         BrokerClientErrorKind::EmptyResponse,
         200,
         std::nullopt,
         {"Broker communication error", "The Vestrel Agent returned an unexpected response."}},
        {"invalid response",
         BrokerClientErrorKind::InvalidResponse,
         200,
         std::nullopt,
         {"Broker communication error", "The Vestrel Agent returned an unexpected response."}},
        {"policy denied",
         BrokerClientErrorKind::PolicyDenied,
         std::nullopt,
         std::nullopt,
         {"Operation denied by policy", "Your organization's package policy does not allow this operation."}},
        {"unsupported capability",
         BrokerClientErrorKind::UnsupportedCapability,
         std::nullopt,
         std::nullopt,
         {"Operation unsupported by broker", "The Vestrel Agent on this computer does not support this operation or "
                                             "one of its options.\r\nDetails: the failure's own words"}},
        {"request too large",
         BrokerClientErrorKind::RequestTooLarge,
         std::nullopt,
         std::nullopt,
         {"The request is too large", kTooLarge}},
        {"verification failed",
         BrokerClientErrorKind::ServerVerificationFailed,
         std::nullopt,
         std::nullopt,
         {"Operation failed via broker", "the failure's own words"}},
        {"a 403 without a body goes by kind",
         BrokerClientErrorKind::BrokerError,
         403,
         std::nullopt,
         {"Operation failed via broker", "the failure's own words"}},
        {"a value that is no kind",
         BrokerClientErrorKind(42),
         std::nullopt,
         std::nullopt,
         {"Operation failed via broker", "the failure's own words"}},
    };
    for (const auto& c : cases) {
        // Every row gets the same exception text, so an expected "the failure's own words" shows
        // where the describer falls back to it. The InternalError row expects "Boom" instead: a
        // message from the broker's error goes before the exception's own.
        const BrokerClientException failure(c.kind, "the failure's own words", "/v1/x", c.status);
        // The whole description is compared, title and text together, and the row name is added
        // because the loop would otherwise not tell which row failed.
        EXPECT_EQ(BrokerFailureDescriber::Describe(failure, c.error), c.expected) << c.name;
    }
}

// The same bodiless 403 means different things by caller. For the capabilities check it reads as a
// refused client, while the general access check leaves it undescribed, which fits the table
// above, where a 403 without a body goes by its kind.
TEST(BrokerFailureDescriber, TheCapabilitiesCheckTakesA403AsNotAuthorised) {
    const BrokerClientException forbidden(BrokerClientErrorKind::BrokerError, "no", "/v1/capabilities", 403);
    EXPECT_EQ(BrokerFailureDescriber::DescribeCapabilitiesAccessFailure(forbidden, std::nullopt), kNotAuthorized);
    EXPECT_FALSE(BrokerFailureDescriber::DescribeAccessFailure(forbidden, std::nullopt));
    // A 500 keeps the wider rule in bounds: the capabilities check adds the 403 and does not turn
    // every failure of that endpoint into an authorization problem.
    const BrokerClientException other(BrokerClientErrorKind::BrokerError, "no", "/v1/capabilities", 500);
    EXPECT_FALSE(BrokerFailureDescriber::DescribeCapabilitiesAccessFailure(other, std::nullopt));
}

// The first and the last line are fixed, and the optional reason and rule go between them in that
// order.
TEST(BrokerFailureDescriber, ADenialNamesItsReasonBeforeItsRule) {
    const std::string first = "Your organization's package policy does not allow this operation.";
    const std::string last = "Contact your administrator if you need this operation to be allowed.";
    // A missing reason and a blank rule are treated alike: their lines vanish with their labels,
    // so the two fixed lines meet with a single line break and no empty line between them.
    EXPECT_EQ(BrokerFailureDescriber::DescribeDenial(std::nullopt, " "),
              (BrokerFailureDescription{"Operation denied by policy", first + "\r\n" + last}));
    // The reason is trimmed before it is placed, so " No games " becomes "Reason: No games".
    EXPECT_EQ(BrokerFailureDescriber::DescribeDenial(" No games ", "rule-7"),
              (BrokerFailureDescription{"Operation denied by policy",
                                        first + "\r\nReason: No games\r\nPolicy rule: rule-7\r\n" + last}));
}

// The issues keep the order in which they were passed, one bullet line for each, and a CRLF stands
// before the closing advice just as it does between bullets.
TEST(BrokerFailureDescriber, TheValidatorsIssuesAreBulletsBetweenTheFixedLines) {
    EXPECT_EQ(BrokerFailureDescriber::DescribeValidation({"The version is not valid.", "The scope is unknown."}),
              (BrokerFailureDescription{
                  "The package broker cannot accept this request",
                  "The Vestrel Agent would reject the following options of this operation:\r\n\xE2\x80\xA2 The "
                  "version is not valid.\r\n\xE2\x80\xA2 The scope is unknown.\r\nAdjust the installation options of "
                  "this package, or choose another package or source, then try again."}));
}

TEST(BrokerFailureDescriber, AnUnreachableBrokerIsDescribedByItsCause) {
    using AgentBroker::BrokerUnreachableCause;
    // The causes are compared with the describer's own results, which proves the mapping but not
    // the wording. The title checks at the end tie the two descriptions to real texts and show
    // that they differ.
    EXPECT_EQ(BrokerFailureDescriber::DescribeUnreachable(BrokerUnreachableCause::NotListening),
              BrokerFailureDescriber::DescribeBrokerNotRunning());
    EXPECT_EQ(BrokerFailureDescriber::DescribeUnreachable(BrokerUnreachableCause::ConnectionClosed),
              BrokerFailureDescriber::DescribeClientRejected());
    // An unknown cause gives an empty result, not a general text, so a caller has to check it
    // before use and bring its own description.
    EXPECT_FALSE(BrokerFailureDescriber::DescribeUnreachable(BrokerUnreachableCause::Unknown));
    EXPECT_EQ(BrokerFailureDescriber::DescribeBrokerNotRunning().Title,
              "The Vestrel Agent package broker is not running");
    EXPECT_EQ(BrokerFailureDescriber::DescribeClientRejected().Title, "Vestrel Agent refused this copy of Lumapak");
}
