#include "Vestrel/Ilvane/Policy/Api/TokenSecrets.h"

#include "Vestrel/Ilvane/Policy/Api/PolicyMessages.h"

#include "Lumapak/Core/Logging/SecretRedaction.h"

#include <string_view>

namespace Vestrel::Ilvane::Policy::Api {

namespace {

// Tokens are ASCII, so their length in bytes is their length in characters.
void RegisterToken(std::string_view token) {
    if (token.size() >= MinimumSecretTokenLength) {
        Lumapak::Core::Logging::SecretRedaction::Register(token);
    }
}

} // namespace

void RegisterTokenSecrets(const ErrorResponse& response) {
    if (response.Management) {
        RegisterToken(response.Management->StoreToken.Value);
    }
    if (response.Validation && response.Validation->ValidationReceipt) {
        RegisterToken(response.Validation->ValidationReceipt->Value);
    }
}

} // namespace Vestrel::Ilvane::Policy::Api
