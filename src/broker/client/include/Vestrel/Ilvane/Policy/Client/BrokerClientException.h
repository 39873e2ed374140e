#pragma once
// The one failure type of the broker client: every failure that is not an argument error of a
// public call is a BrokerClientException, whose kind tells the caller what went wrong (the request
// path, the HTTP status and the broker's error body say more when there were any). Messages are
// fixed English sentences; they are never translated here.

#include "Lumapak/Core/Errors.h"
#include "Vestrel/Ilvane/Policy/Api/ExactCaseEnums.h"

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace Vestrel::Ilvane::Policy::Api {
// The broker's error body; its record comes with the broker messages, so a failure only points at it.
struct ErrorResponse;
} // namespace Vestrel::Ilvane::Policy::Api

namespace Vestrel::Ilvane::Policy::Client {

enum class BrokerClientErrorKind : std::int32_t {
    BrokerUnavailable = 0,
    Timeout = 1,
    EmptyResponse = 2,
    InvalidResponse = 3,
    InvalidRequest = 4,
    BrokerError = 5,
    PolicyDenied = 6,
    UnsupportedCapability = 7,
    RequestTooLarge = 8,
    ServerVerificationFailed = 9,
    ServerAuthenticationFailed = 10,
    UnsupportedEndpoint = 11,
};

// Whether the value is one of the members above.
bool IsDefined(BrokerClientErrorKind kind) noexcept;
// The member's name ("BrokerUnavailable"), or the number in decimal for a value that is no member.
std::string ToString(BrokerClientErrorKind kind);

class BrokerClientException : public Lumapak::Core::Error {
public:
    using ErrorBody = std::shared_ptr<const Api::ErrorResponse>;

    // The usual form: NoWorkStarted is false and no broker error code is carried.
    BrokerClientException(BrokerClientErrorKind kind, const std::string& message,
                          std::optional<std::string> endpoint = std::nullopt,
                          std::optional<std::int32_t> statusCode = std::nullopt, ErrorBody brokerError = nullptr,
                          std::exception_ptr inner = nullptr);
    // Every member given: for a raiser that must state that the broker cannot have started any work,
    // or that raises an existing failure again with its members.
    BrokerClientException(BrokerClientErrorKind kind, const std::string& message, bool noWorkStarted,
                          std::optional<std::string> endpoint, std::optional<std::int32_t> statusCode,
                          ErrorBody brokerError, std::exception_ptr inner,
                          std::optional<Api::ErrorCode> brokerErrorCode);

    BrokerClientErrorKind Kind() const noexcept { return kind_; }
    // The request path of the failed call.
    const std::optional<std::string>& Endpoint() const noexcept { return endpoint_; }
    // The HTTP status of the broker's answer, when there was one.
    std::optional<std::int32_t> StatusCode() const noexcept { return statusCode_; }
    // The broker's whole error body, when it sent one.
    const ErrorBody& BrokerError() const noexcept { return brokerError_; }
    // True states that the broker cannot have started any work for the request.
    bool NoWorkStarted() const noexcept { return noWorkStarted_; }
    std::optional<Api::ErrorCode> BrokerErrorCode() const noexcept { return brokerErrorCode_; }
    // The error that caused this one, or none.
    const std::exception_ptr& Inner() const noexcept { return inner_; }

    const char* TypeName() const noexcept override { return "BrokerClientException"; }

private:
    BrokerClientErrorKind kind_;
    std::optional<std::string> endpoint_;
    std::optional<std::int32_t> statusCode_;
    ErrorBody brokerError_;
    bool noWorkStarted_ = false;
    std::optional<Api::ErrorCode> brokerErrorCode_;
    std::exception_ptr inner_;
};

} // namespace Vestrel::Ilvane::Policy::Client
