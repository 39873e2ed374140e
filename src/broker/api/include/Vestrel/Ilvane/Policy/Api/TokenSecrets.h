#pragma once
// Keeps the opaque tokens of a broker message out of every later log line: the store token and
// validation receipt an error response carries become secrets of the process-wide log redaction.
// Only a message read in full is asked (a token of a read that failed is no token of ours), and a
// token shorter than MinimumSecretTokenLength is left alone: the redaction masks every occurrence
// ignoring case, so a short token would cut ordinary words out of all later lines.

#include <cstddef>

namespace Vestrel::Ilvane::Policy::Api {

struct ErrorResponse;

inline constexpr std::size_t MinimumSecretTokenLength = 16;

// Registers `response.Management->StoreToken` and `response.Validation->ValidationReceipt`, where
// present and at least MinimumSecretTokenLength characters long.
void RegisterTokenSecrets(const ErrorResponse& response);

} // namespace Vestrel::Ilvane::Policy::Api
