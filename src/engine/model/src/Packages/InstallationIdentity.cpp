#include "Lumapak/PackageEngine/Packages/InstallationIdentity.h"

#include "Lumapak/Core/Net/Uri.h"
#include "Lumapak/Core/Security/Sha256.h"
#include "Lumapak/Core/Text/Strings.h"
#include "Lumapak/PackageEngine/Interfaces/IManagerSource.h"
#include "Lumapak/PackageEngine/Interfaces/IPackageManager.h"
#include "Lumapak/Platform/Environment.h"
#include "Lumapak/Platform/ThreadSlot.h"

#include <algorithm>
#include <charconv>
#include <iterator>

namespace Lumapak::PackageEngine::Packages {

namespace Text = Core::Text;

namespace {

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

// A text that is no absolute URL keeps what comes before its query and fragment, without the user
// information the log masking finds in it (also a password typed with "/", "?", "#" or "@"
// unescaped), which would otherwise reach the identity.
std::string ReduceUnparsed(std::string_view url) {
    std::string text(url);
    if (text.find("://") != std::string::npos) {
        if (const auto userInfo = Core::Net::FindUriUserInfo(text)) {
            text.erase(userInfo->Start, userInfo->Length + 1);
        }
    }
    std::string reduced = text.substr(0, text.find_first_of("?#"));
    StripTrailingSlashes(reduced);
    return reduced;
}

// Windows file URLs are read with backslashes as "/", and "file://C:/feeds" names no server: its
// drive starts the path.
std::string WithFilePathSeparators(std::string_view url) {
    constexpr std::string_view prefix = "file://";
    if (!Text::StartsWithIgnoreCase(url, prefix)) {
        return std::string(url);
    }
    std::string rest(url.substr(prefix.size()));
    std::replace(rest.begin(), rest.end(), '\\', '/');
    if (rest.size() >= 2 && Text::IsAsciiLetter(rest[0]) && rest[1] == ':' &&
        (rest.size() == 2 || rest.find_first_of("/?#") == 2)) {
        rest.insert(0, "/");
    }
    return std::string(url.substr(0, prefix.size())) + rest;
}

} // namespace

InstallationIdentity::InstallationIdentity(std::string managerId, std::string source, std::string packageId,
                                           InstallationContext context)
    : managerId_(std::move(managerId)), source_(std::move(source)), packageId_(std::move(packageId)),
      context_(std::move(context)) {}

const InstallationIdentity::Principals& InstallationIdentity::Principals::OfThisProcess() {
    static const Principals principals{"user:" + Platform::UserDomainName() + "\\" + Platform::UserName(),
                                       "machine:" + Platform::ComputerName()};
    return principals;
}

InstallationIdentity InstallationIdentity::Create(const Interfaces::IPackageManager& manager,
                                                  const Interfaces::IManagerSource& source, std::string_view packageId,
                                                  const std::optional<std::string>& scope,
                                                  const std::optional<std::string>& architecture) {
    return Create(manager, source, packageId, scope, architecture, Principals::OfThisProcess());
}

InstallationIdentity InstallationIdentity::Create(const Interfaces::IPackageManager& manager,
                                                  const Interfaces::IManagerSource& source, std::string_view packageId,
                                                  const std::optional<std::string>& scope,
                                                  const std::optional<std::string>& architecture,
                                                  const Principals& principals) {
    const InstallationContext c = manager.ExecutionContext();
    std::string managerId = manager.Id();
    const std::optional<std::string> effectiveScope = scope ? scope : c.Scope();

    std::optional<std::string> principal = c.Principal();
    if (!principal || principal->empty()) {
        principal = IsMachineWide(effectiveScope, managerId) ? principals.Machine : principals.User;
    }

    InstallationContext context(
        effectiveScope, std::move(principal), InstallationContext::CanonicalPath(c.InterpreterPath()),
        InstallationContext::CanonicalPath(c.ProjectPath()), InstallationContext::CanonicalPath(c.ManifestPath()),
        architecture ? architecture : c.Architecture());
    return InstallationIdentity(std::move(managerId), ReduceSourceUrl(source.Url()), Text::ToLowerInvariant(packageId),
                                std::move(context));
}

std::string InstallationIdentity::ReduceSourceUrl(std::string_view url) {
    // The rows of one listing share a handful of sources: the last address reduced on this thread
    // is kept, so a listing parses each source's address once instead of once a row.
    struct Last {
        std::string url;
        std::string reduced;
        bool have = false;
    };
    static Platform::PerThread<Last> kept;
    Last& last = kept.Get();
    if (last.have && url == last.url) {
        return last.reduced;
    }
    auto value = ReduceSourceUrlUncached(url);
    last.url.assign(url);
    last.reduced = value;
    last.have = true;
    return value;
}

std::string InstallationIdentity::ReduceSourceUrlUncached(std::string_view url) {
    auto reduced = Core::Net::Uri::TryReduceToLocation(WithFilePathSeparators(url));
    if (!reduced) {
        return ReduceUnparsed(url);
    }
    StripTrailingSlashes(*reduced);
    return *reduced;
}

std::string InstallationIdentity::CanonicalValue() const {
    const auto text = [](const std::optional<std::string>& part) {
        return part ? std::string_view(*part) : std::string_view();
    };
    const std::string_view parts[] = {managerId_,
                                      source_,
                                      packageId_,
                                      text(context_.Scope()),
                                      text(context_.Principal()),
                                      text(context_.InterpreterPath()),
                                      text(context_.ProjectPath()),
                                      text(context_.ManifestPath()),
                                      text(context_.Architecture())};
    // Every listed row hashes it: written into one buffer of its final size.
    std::size_t lengths[std::size(parts)];
    std::size_t size = 0;
    for (std::size_t i = 0; i < std::size(parts); ++i) {
        lengths[i] = Text::Utf16Length(parts[i]);
        size += parts[i].size() + 1 + (lengths[i] < 10 ? 1 : lengths[i] < 100 ? 2 : 20);
    }
    std::string out(size, '\0');
    char* at = out.data();
    char* const end = at + out.size();
    for (std::size_t i = 0; i < std::size(parts); ++i) {
        at = std::to_chars(at, end, lengths[i]).ptr;
        *at++ = ':';
        at = std::copy(parts[i].begin(), parts[i].end(), at);
    }
    out.resize(static_cast<std::size_t>(at - out.data()));
    return out;
}

std::string InstallationIdentity::StorageKey() const { return StorageKeyOf(CanonicalValue()); }

std::string InstallationIdentity::StorageKeyOf(std::string_view canonical) {
    return "vkz1-" + Core::Security::Sha256::HexUpper(Core::Security::Sha256::Of(canonical));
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
