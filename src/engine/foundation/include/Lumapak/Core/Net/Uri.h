#pragma once
// A parsed URI reference (RFC 3986): absolute ("http://proxy:8080") or relative ("/path").

#include <optional>
#include <string>
#include <string_view>

namespace Lumapak::Core::Net {

enum class UriKind { Absolute, Relative, RelativeOrAbsolute };

class Uri {
public:
    // None when the text is not a URI reference of the requested kind.
    static std::optional<Uri> TryCreate(std::string_view text, UriKind kind);

    // The text as given.
    const std::string& OriginalString() const noexcept { return original_; }
    const std::string& ToString() const noexcept { return original_; }
    bool IsAbsoluteUri() const noexcept { return !scheme_.empty(); }
    // Lower-case; empty for a relative reference.
    const std::string& Scheme() const noexcept { return scheme_; }
    // As written (percent-encoded), without the "@".
    const std::string& UserInfo() const noexcept { return userInfo_; }
    const std::string& Host() const noexcept { return host_; }
    // The port when one is written.
    std::optional<int> Port() const noexcept { return port_; }
    // The text with its user information masked, for logs.
    std::string ToLogString() const;

    bool operator==(const Uri&) const = default;

private:
    std::string original_;
    std::string scheme_;
    std::string userInfo_;
    std::string host_;
    std::optional<int> port_;
};

// `text` with the user information of a URI ("user:password@" after "scheme://", or before the
// host when no scheme is written) replaced by "<vertraulich>@"; other text is returned unchanged.
std::string MaskUriUserInfo(std::string_view text);

} // namespace Lumapak::Core::Net
