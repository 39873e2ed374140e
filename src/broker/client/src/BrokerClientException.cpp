/*
 * Holds the error that the broker client throws and turns its kind into text. One table of names,
 * indexed by the kind's numeric value, serves both the range check and the lookup. The shorter
 * constructor delegates to the longer one, which alone stores the fields and lets a caller state
 * that no work was started.
 */
#include "Vestrel/Ilvane/Policy/Client/BrokerClientException.h"

#include <array>
#include <utility>

namespace Vestrel::Ilvane::Policy::Client {

namespace {

// The position is the kind's numeric value: 0 gives "BrokerUnavailable" and 11 gives
// "UnsupportedEndpoint". Order must follow the enum, and the size sets the range that IsDefined
// accepts.
constexpr std::array<std::string_view, 12> kKindNames{"BrokerUnavailable",
                                                      "Timeout",
                                                      "EmptyResponse",
                                                      "InvalidResponse",
                                                      "InvalidRequest",
                                                      "BrokerError",
                                                      "PolicyDenied",
                                                      "UnsupportedCapability",
                                                      "RequestTooLarge",
                                                      "ServerVerificationFailed",
                                                      "ServerAuthenticationFailed",
                                                      "UnsupportedEndpoint"};

} // namespace

bool IsDefined(BrokerClientErrorKind kind) noexcept {
    const auto value = static_cast<std::int32_t>(kind);
    return value >= 0 && value < static_cast<std::int32_t>(kKindNames.size());
}

std::string ToString(BrokerClientErrorKind kind) {
    // Keeps the index inside the table. A value cast from outside the range, such as 12, prints as
    // its number, "12".
    if (IsDefined(kind)) {
        return std::string(kKindNames[static_cast<std::size_t>(kind)]);
    }
    return std::to_string(static_cast<std::int32_t>(kind));
}

// Sets noWorkStarted to false and leaves the broker error code empty, so an exception built this
// way makes no promise that the request had no effect.
BrokerClientException::BrokerClientException(BrokerClientErrorKind kind, const std::string& message,
                                             std::optional<std::string> endpoint,
                                             std::optional<std::int32_t> statusCode, ErrorBody brokerError,
                                             std::exception_ptr inner)
    : BrokerClientException(kind, message, false, std::move(endpoint), statusCode, std::move(brokerError),
                            std::move(inner), std::nullopt) {}

BrokerClientException::BrokerClientException(BrokerClientErrorKind kind, const std::string& message, bool noWorkStarted,
                                             std::optional<std::string> endpoint,
                                             std::optional<std::int32_t> statusCode, ErrorBody brokerError,
                                             std::exception_ptr inner, std::optional<Api::ErrorCode> brokerErrorCode)
    : Error(message), kind_(kind), endpoint_(std::move(endpoint)), statusCode_(statusCode),
      brokerError_(std::move(brokerError)), noWorkStarted_(noWorkStarted), brokerErrorCode_(brokerErrorCode),
      inner_(std::move(inner)) {}

} // namespace Vestrel::Ilvane::Policy::Client
