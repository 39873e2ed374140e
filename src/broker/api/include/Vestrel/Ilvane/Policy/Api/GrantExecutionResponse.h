#pragma once
// The broker's reply for an operation it executed under a remote grant, held to a stricter
// standard than every other message: every member is required, and its text is checked member by
// member (GrantResponseValidator) before it is read and after it is written.

#include "Vestrel/Ilvane/Policy/Api/OperationResponses.h"
#include "Vestrel/Ilvane/Policy/Model/ExactJson.h"

#include <string>
#include <string_view>

namespace Vestrel::Ilvane::Policy::Api {

struct GrantAuthorization {
    GrantAuthorizationKind Kind = GrantAuthorizationKind::RemoteGrant;
};

struct GrantExecutionResponse {
    std::string ResponseKind = "GrantExecutionResponse";
    std::string ResponseVersion{MessageVersion};
    ServerContext Server;
    std::string RequestId;
    Timestamp ReceivedAt;
    Timestamp CompletedAt;
    RequestSummary Request;
    GrantAuthorization Authorization;
    OperationSubmission Operation;
};

class GrantResponseValidator {
public:
    // Checks a whole text that claims to be a grant response, rule by rule in a fixed order, and
    // raises Model::PolicyJsonError at the first failure: "{path} must be a JSON object.",
    // "{path} contains the unknown member '{name}'." (before any missing member), "{path}.{name} is
    // required and must not be null.", "{path} must be a string.", "{path} is not an allowed value."
    // (exact member names only), "{path} must be {min} to {max} characters." (Unicode scalar
    // values), "{path} must be an RFC 3339 UTC timestamp.", "$.RequestId must be a lowercase
    // hyphenated UUID.", "{path} is not in the allowed format."; "The grant response contains an
    // invalid string value." for a string that is not valid text (the reader's refusal nested);
    // the reader's own refusal for malformed text.
    static void Validate(std::string_view text);
};

// The grant response's reading and writing, wherever a broker message holds one.
class GrantExecutionResponseConverter {
public:
    // The text read as ParseExactJson reads it, but a string value that is not valid text (not
    // UTF-8, a lone surrogate escape) is refused as "The grant response contains an invalid string
    // value.", the reader's refusal nested as its cause. Every read of a grant text starts here.
    static Model::ExactJsonValue ParseText(std::string_view text);
    // "A grant response must be a JSON object, not null." for JSON null; then the validator over the
    // value's text (its reading refuses repeated names) and the strict context's reading.
    static GrantExecutionResponse Read(const Model::ExactJsonValue& value);
    static GrantExecutionResponse Read(std::string_view text);
    // The lenient context's compact text, returned only once the validator passed it.
    static std::string Write(const GrantExecutionResponse& value);
};

} // namespace Vestrel::Ilvane::Policy::Api
