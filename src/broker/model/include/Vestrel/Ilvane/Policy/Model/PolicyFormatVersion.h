#pragma once
// The version of the policy document format: a value that keeps the text it was made from, equal
// to another when the texts are equal. Only its major part is ever looked at; this build reads
// major version 1.

#include <string>
#include <string_view>

namespace Vestrel::Ilvane::Policy::Model {

class PolicyFormatVersion {
public:
    // The current version, "1.0.0".
    PolicyFormatVersion() : text_(CurrentText) {}

    static constexpr std::string_view CurrentText = "1.0.0";
    static constexpr int SupportedMajor = 1;

    // A version holding exactly `text`. Raises Lumapak::Core::InvalidDataError, checked in this order:
    // "PolicyFormatVersion must contain at most 128 characters." for a text of more than 128 UTF-16
    // code units;
    // "PolicyFormatVersion must contain three canonical unsigned 64-bit integer components." unless
    // the text is three "."-separated parts of ASCII digits without a leading zero, each at most
    // 18446744073709551615; "Policy format major version {major} is unsupported; supported major
    // version is 1." for any other major part.
    static PolicyFormatVersion Parse(std::string_view text);

    const std::string& Text() const noexcept { return text_; }

    friend bool operator==(const PolicyFormatVersion&, const PolicyFormatVersion&) = default;

private:
    explicit PolicyFormatVersion(std::string text) : text_(std::move(text)) {}
    std::string text_;
};

} // namespace Vestrel::Ilvane::Policy::Model
