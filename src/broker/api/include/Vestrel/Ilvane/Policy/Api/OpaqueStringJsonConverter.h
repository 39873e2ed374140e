#pragma once
// The guard of the broker's opaque tokens (the policy store token and the policy validation
// receipt): 1 to a maximum of characters, the first an ASCII letter or digit, the rest ASCII letters,
// digits or "-._:~", never trimmed or case-folded. The guard only checks: it keeps no state and
// registers nothing (a token read here may still belong to a message that fails), and no refusal
// quotes the token. Keeping tokens out of logs is the reader of a whole message's business
// (TokenSecrets.h).

#include "Vestrel/Ilvane/Policy/Model/ExactJson.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace Vestrel::Ilvane::Policy::Api {

class OpaqueStringJsonConverter {
public:
    // `name` names the token in messages; `maxLength` counts UTF-16 code units, so a too long text
    // is refused by its length before its characters are looked at.
    constexpr OpaqueStringJsonConverter(std::string_view name, std::int32_t maxLength)
        : name_(name), maxLength_(maxLength) {}

    std::string_view Name() const noexcept { return name_; }
    std::int32_t MaxLength() const noexcept { return maxLength_; }

    // The token a JSON string holds. Raises Model::PolicyJsonError with `path`: "{name} must be a
    // string." for any other token, else Validate's refusals. JSON null never reaches here: the
    // member's own null rule decides.
    std::string Read(const Model::ExactJsonValue& value, std::string_view path = "$") const;
    // The token as a JSON string, after Validate.
    Model::ExactJsonValue Write(std::string_view token) const;
    // Returns the token unchanged when valid, else raises Model::PolicyJsonError (with `path`):
    // "{name} must contain between 1 and {max} characters." for an empty token or one of more than
    // {max} UTF-16 code units, then
    // "{name} must use safe printable ASCII characters and start with an ASCII alphanumeric
    // character."
    std::string Validate(std::string_view token, std::string_view path = {}) const;

    static constexpr bool IsAsciiAlphanumeric(char c) noexcept {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    }

private:
    std::string_view name_;
    std::int32_t maxLength_;
};

// The policy store token (`PolicyManagementSnapshot.StoreToken`, `PolicyReplacementRequest.ExpectedStoreToken`).
inline constexpr OpaqueStringJsonConverter PolicyStoreTokenJsonConverter{"PolicyStoreToken", 512};
// The validation receipt (`PolicyValidationResult.ValidationReceipt`, `PolicyReplacementRequest.ValidationReceipt`).
inline constexpr OpaqueStringJsonConverter PolicyValidationReceiptJsonConverter{"PolicyValidationReceipt", 2048};

} // namespace Vestrel::Ilvane::Policy::Api
