// The secret redaction over any text, with a fixed set of secrets registered once (the registry
// only grows, so registering per input would make inputs depend on each other). No registered
// secret survives the redaction in any letter case, and the encodings keep only their own
// alphabets.

#include "FuzzSupport.h"

#include "Lumapak/Core/Logging/SecretRedaction.h"
#include "Lumapak/Core/Text/Strings.h"

#include <array>
#include <string_view>

using Lumapak::Core::Logging::SecretRedaction;
namespace Text = Lumapak::Core::Text;

namespace {

// None shares a character with the mask, so a replacement can never complete another secret.
// One is a prefix of another, one has an encoded form that differs from it, one is beyond ASCII.
constexpr std::array<std::string_view, 5> kSecrets = {"Qz9Kx7", "Qz9", "p@ss w0rd/+",
                                                      "\xC3\x9F\xC3\x91\xE2\x82\xAC\xC2\xB5", "zz%2Fqq"};

bool OnlyHas(std::string_view text, std::string_view allowed) {
    for (const char c : text) {
        if (!Text::IsAsciiLetterOrDigit(c) && allowed.find(c) == std::string_view::npos) {
            return false;
        }
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    for (const auto secret : kSecrets) {
        SecretRedaction::Register(secret);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::string redacted = SecretRedaction::Redact(text);
    for (const auto secret : kSecrets) {
        VKZ_FUZZ_CHECK(!Text::FindIgnoreCase(redacted, secret), std::string(secret) + " in " + redacted);
    }
    VKZ_FUZZ_CHECK(OnlyHas(SecretRedaction::PercentEncode(text), "-._~%"), "percent encoding");
    VKZ_FUZZ_CHECK(OnlyHas(SecretRedaction::FormUrlEncode(text), "-_.!*()+%"), "form encoding");
    return 0;
}
