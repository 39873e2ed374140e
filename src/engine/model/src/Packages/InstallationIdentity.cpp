#include "Lumapak/PackageEngine/Packages/InstallationIdentity.h"

#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Text/Strings.h"
#include "Lumapak/PackageEngine/Interfaces/IManagerSource.h"
#include "Lumapak/PackageEngine/Interfaces/IPackageManager.h"
#include "Lumapak/Platform/Environment.h"

#include <curl/curl.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <memory>

namespace Lumapak::PackageEngine::Packages {

namespace Text = Core::Text;

namespace {

void AppendPart(std::string& out, std::string_view part) {
    out += std::to_string(Text::Utf16Length(part));
    out += ':';
    out += part;
}

void AppendOptionalPart(std::string& out, const std::optional<std::string>& part) {
    AppendPart(out, part ? std::string_view(*part) : std::string_view());
}

// The npm, pip and .NET tool managers install per user whatever scope they report.
bool IsMachineWide(const std::optional<std::string>& scope, std::string_view managerId) {
    if (!scope || (*scope != "AllUsers" && *scope != "machine")) {
        return false;
    }
    return managerId != "npm" && managerId != "pip" && managerId != "dotnet-tool";
}

void StripTrailingSlashes(std::string& text) {
    while (!text.empty() && text.back() == '/') {
        text.pop_back();
    }
}

struct CurlUrlDeleter {
    void operator()(CURLU* handle) const noexcept { curl_url_cleanup(handle); }
};
using CurlUrl = std::unique_ptr<CURLU, CurlUrlDeleter>;

struct CurlTextDeleter {
    void operator()(char* text) const noexcept { curl_free(text); }
};

std::optional<std::string> GetPart(CURLU* handle, CURLUPart part, unsigned int flags = 0) {
    char* raw = nullptr;
    if (curl_url_get(handle, part, &raw, flags) != CURLUE_OK || raw == nullptr) {
        return std::nullopt;
    }
    std::unique_ptr<char, CurlTextDeleter> owned(raw);
    return std::string(raw);
}

// Percent-escapes with upper-case hexadecimal digits, the form URI normalisers write: the URL
// parser escapes in lower case and keeps escapes as written, which would make one feed written
// escaped and unescaped two sources.
void UpperCaseEscapes(std::string& text) {
    for (std::size_t i = 0; i + 2 < text.size(); ++i) {
        if (text[i] == '%' && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            text[i + 1] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[i + 1])));
            text[i + 2] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[i + 2])));
            i += 2;
        }
    }
}

// A text that is no absolute URL keeps what comes before its query and fragment, without any
// user information: everything up to the last "@" goes, since a password typed with "/", "?",
// "#" or "@" unescaped ends the authority early and would otherwise reach the identity.
std::string ReduceUnparsed(std::string_view url) {
    std::string text(url);
    if (const auto separator = text.find("://"); separator != std::string::npos) {
        const auto authority = separator + 3;
        if (const auto at = text.rfind('@'); at != std::string::npos && at >= authority) {
            text.erase(authority, at + 1 - authority);
        }
    }
    std::string reduced = text.substr(0, text.find_first_of("?#"));
    StripTrailingSlashes(reduced);
    return reduced;
}

struct UrlParts {
    std::string scheme;
    std::string host;
    std::optional<std::string> port; // only when not the scheme's default
    std::string path;
};

std::optional<UrlParts> ParseUrl(std::string_view url) {
    CurlUrl handle(curl_url());
    if (!handle) {
        throw Core::BugError("Could not allocate a URL parser.");
    }
    const std::string text(url);
    if (curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME | CURLU_URLENCODE) !=
        CURLUE_OK) {
        return std::nullopt;
    }
    auto scheme = GetPart(handle.get(), CURLUPART_SCHEME);
    auto path = GetPart(handle.get(), CURLUPART_PATH);
    if (!scheme || !path) {
        return std::nullopt;
    }
    return UrlParts{std::move(*scheme), GetPart(handle.get(), CURLUPART_HOST).value_or(""),
                    GetPart(handle.get(), CURLUPART_PORT, CURLU_NO_DEFAULT_PORT), std::move(*path)};
}

constexpr std::string_view kFileStandInHost = "file-url.invalid";

// The URL parser takes only file URLs of this platform's own form, refusing drive letters and
// server names, so a file URL is read as an http URL (on a stand-in host when it names none) to
// get the same escaping, dot-segment removal and host folding as every other source. Backslashes
// count as "/", as they do in Windows file URLs.
std::optional<std::string> FileUrlAsHttp(std::string_view url) {
    constexpr std::string_view prefix = "file://";
    if (!Text::StartsWithIgnoreCase(url, prefix)) {
        return std::nullopt;
    }
    std::string rest(url.substr(prefix.size()));
    std::replace(rest.begin(), rest.end(), '\\', '/');
    const std::size_t authorityEnd = std::min(rest.find_first_of("/?#"), rest.size());
    std::string authority = rest.substr(0, authorityEnd);
    std::string path = rest.substr(authorityEnd);
    // "file://C:/feeds": the drive starts the path; it names no server.
    if (authority.size() == 2 && Text::IsAsciiLetter(authority[0]) && authority[1] == ':') {
        path = "/" + authority + path;
        authority.clear();
    }
    return "http://" + (authority.empty() ? std::string(kFileStandInHost) : authority) + path;
}

} // namespace

InstallationIdentity::InstallationIdentity(std::string managerId, std::string source, std::string packageId,
                                           InstallationContext context)
    : managerId_(std::move(managerId)),
      source_(std::move(source)),
      packageId_(std::move(packageId)),
      context_(std::move(context)) {}

InstallationIdentity InstallationIdentity::Create(const Interfaces::IPackageManager& manager,
                                                  const Interfaces::IManagerSource& source,
                                                  std::string_view packageId,
                                                  const std::optional<std::string>& scope,
                                                  const std::optional<std::string>& architecture) {
    const InstallationContext c = manager.ExecutionContext();
    const std::string managerId = manager.Id();
    const std::optional<std::string> effectiveScope = scope ? scope : c.Scope();

    std::optional<std::string> principal = c.Principal();
    if (!principal || principal->empty()) {
        principal = IsMachineWide(effectiveScope, managerId)
                        ? "machine:" + Platform::ComputerName()
                        : "user:" + Platform::UserDomainName() + "\\" + Platform::UserName();
    }

    InstallationContext context(effectiveScope, std::move(principal),
                                InstallationContext::CanonicalPath(c.InterpreterPath()),
                                InstallationContext::CanonicalPath(c.ProjectPath()),
                                InstallationContext::CanonicalPath(c.ManifestPath()),
                                architecture ? architecture : c.Architecture());
    return InstallationIdentity(managerId, ReduceSourceUrl(source.Url()), Text::ToLowerInvariant(packageId),
                                std::move(context));
}

std::string InstallationIdentity::ReduceSourceUrl(std::string_view url) {
    std::optional<UrlParts> parts;
    if (const auto standIn = FileUrlAsHttp(url)) {
        parts = ParseUrl(*standIn);
        if (parts) {
            parts->scheme = "file";
            if (parts->host == kFileStandInHost) {
                parts->host.clear();
            }
        }
    } else {
        parts = ParseUrl(url);
    }
    if (!parts) {
        return ReduceUnparsed(url);
    }
    std::string reduced = parts->scheme + "://";
    // Host names compare ignoring case; a URI's canonical form writes them in lower case.
    reduced += Text::ToLowerInvariant(parts->host);
    if (parts->port) {
        reduced += ':';
        reduced += *parts->port;
    }
    reduced += parts->path;
    UpperCaseEscapes(reduced);
    StripTrailingSlashes(reduced);
    return reduced;
}

std::string InstallationIdentity::CanonicalValue() const {
    std::string out;
    out.reserve(64 + managerId_.size() + source_.size() + packageId_.size());
    AppendPart(out, managerId_);
    AppendPart(out, source_);
    AppendPart(out, packageId_);
    AppendOptionalPart(out, context_.Scope());
    AppendOptionalPart(out, context_.Principal());
    AppendOptionalPart(out, context_.InterpreterPath());
    AppendOptionalPart(out, context_.ProjectPath());
    AppendOptionalPart(out, context_.ManifestPath());
    AppendOptionalPart(out, context_.Architecture());
    return out;
}

std::string InstallationIdentity::StorageKey() const {
    const std::string canonical = CanonicalValue();
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    if (EVP_Digest(canonical.data(), canonical.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1) {
        throw Core::CryptographicError("Could not compute the SHA-256 digest of an installation identity.");
    }
    return "vkz1-" + Text::ToHexUpper(std::string_view(reinterpret_cast<const char*>(digest.data()), length));
}

std::string InstallationIdentity::ToString() const {
    return "InstallationIdentity { ManagerId = " + managerId_ + ", Source = " + source_ +
           ", PackageId = " + packageId_ + ", Context = " + context_.ToString() + ", StorageKey = " + StorageKey() +
           ", CanonicalValue = " + CanonicalValue() + " }";
}

} // namespace Lumapak::PackageEngine::Packages

std::size_t std::hash<Lumapak::PackageEngine::Packages::InstallationIdentity>::operator()(
    const Lumapak::PackageEngine::Packages::InstallationIdentity& identity) const noexcept {
    std::size_t seed = std::hash<Lumapak::PackageEngine::Packages::InstallationContext>{}(identity.Context());
    for (const std::string* part : {&identity.ManagerId(), &identity.Source(), &identity.PackageId()}) {
        seed ^= std::hash<std::string>{}(*part) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
    }
    return seed;
}
