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
    // The text as an absolute http or https address with a host; none for anything else (a
    // relative reference, a file: or other address), so nothing taken from a tool or a feed can
    // point a request or a link elsewhere.
    static std::optional<Uri> TryCreateWebAddress(std::string_view text);
    // An absolute http or https address with a host.
    bool IsWebAddress() const noexcept;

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
    // As written (percent-encoded); empty when none is written.
    const std::string& Path() const noexcept { return path_; }
    // The path with its escapes decoded (a file URL's local path).
    const std::string& DecodedPath() const noexcept { return decodedPath_; }
    // As written (percent-encoded), without the "?" / "#"; empty when none is written or it is empty.
    const std::string& Query() const noexcept { return query_; }
    const std::string& Fragment() const noexcept { return fragment_; }
    // The text with its user information masked, for logs.
    std::string ToLogString() const;

    // The location an absolute URL with an authority names: scheme, host, port and path only,
    // normalised so that one location written in several ways gives one text, and the text
    // reduces to itself. User information, query and fragment are dropped, and so is a port that
    // is the scheme's default. The scheme is lower-cased. The host is lower-cased beyond ASCII too
    // and kept readable: escapes of unreserved characters and of UTF-8 text are decoded, other
    // escapes (also of bytes that are no UTF-8) are kept. In the path dot segments are removed,
    // escapes are kept as written (so escaped dots are no dot segments), and spaces, non-ASCII
    // bytes and other characters a path may not hold raw are escaped. Every escape is written with
    // upper-case hexadecimal digits. None when the text is no such URL, or its authority is
    // malformed.
    static std::optional<std::string> TryReduceToLocation(std::string_view text);

    bool operator==(const Uri&) const = default;

private:
    std::string original_;
    std::string scheme_;
    std::string userInfo_;
    std::string host_;
    std::optional<int> port_;
    std::string path_;
    std::string decodedPath_;
    std::string query_;
    std::string fragment_;
};

// Where the user information of a URI text lies ("user:password" after "scheme://", or before the
// host when no scheme is written; its "@" follows at Start + Length). In text that is no URI, it
// runs to the last "@", since a password may hold "/", "?" or "#" typed unescaped. Nothing when the
// text holds none.
struct UserInfoSpan {
    std::size_t Start = 0;
    std::size_t Length = 0;
};
std::optional<UserInfoSpan> FindUriUserInfo(std::string_view text);

// The text escaped as URI data: every byte other than ASCII letters, digits and "-._~" as "%XX"
// (upper-case hexadecimal), so it can stand as one path segment or query value.
std::string EscapeUriData(std::string_view text);

// The file URL of a folder or file path, the one form local sources and file addresses are written
// in: backslashes as "/", a UNC path's server as the host ("\\server\share" gives
// "file://server/share"), a drive path after "file:///" ("file:///C:/feeds"), a rooted path
// after "file://" ("file:///srv/feed"), and every character a path may not hold raw ("%", "#", "?", blanks, bytes
// beyond ASCII) escaped, so FileUrlToPath reads the URL back to the same path.
std::string PathToFileUrl(std::string_view path);

// The local path a file URL names, unescaped: a host other than "localhost" as a UNC share
// ("\\server\share\feed"), a drive path with backslashes ("C:\feeds"), any other path
// as written ("/srv/feed"). None for a URL that is no file URL or names no path.
std::optional<std::string> FileUrlToPath(const Uri& url);

// `text` with the user information of a URI ("user:password@" after "scheme://", or before the
// host when no scheme is written) replaced by "<vertraulich>@"; other text is returned unchanged.
std::string MaskUriUserInfo(std::string_view text);

} // namespace Lumapak::Core::Net
