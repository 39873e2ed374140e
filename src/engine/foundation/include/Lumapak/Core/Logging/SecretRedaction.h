#pragma once
// The process-wide registry of texts that must never reach a log, a file or a screen. It only
// grows: nothing removes a secret during the life of the process.

#include <string>
#include <string_view>

namespace Lumapak::Core::Logging {

class SecretRedaction {
public:
    // What every occurrence of a secret becomes.
    static constexpr std::string_view Mask = "<vertraulich>";

    // Registers the secret with its percent-encoded and form-URL-encoded forms; empty texts are
    // ignored.
    static void Register(std::string_view secret);
    // Replaces every registered form, longest first and ignoring case, by Mask.
    static std::string Redact(std::string_view text);

    // The encoded forms that are registered beside a secret: every byte other than ASCII letters,
    // digits and "-._~" as "%XX"; and the form encoding, which keeps letters, digits and "-_.!*()",
    // writes a space as "+" and every other byte as "%XX" (upper-case hexadecimal).
    static std::string PercentEncode(std::string_view text);
    static std::string FormUrlEncode(std::string_view text);
};

} // namespace Lumapak::Core::Logging
