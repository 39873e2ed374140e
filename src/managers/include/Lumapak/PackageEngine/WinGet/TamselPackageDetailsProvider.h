#pragma once
// Package details of WinGet packages from the built-in core used as a library: a query for the
// package, a repository opened for the call, the first source that has it, and the manifest's
// fields copied into the details. Its static members are shared with the executable-based
// provider and the operation helper: query building, the configured installer preference,
// installer matching by platform, Windows version and architecture, and the installer addresses
// and hosts of a version.
//
// The provider keeps no mutable state; calls from several threads each open their own repository.

#include "Lumapak/PackageEngine/Interfaces/IPackage.h"
#include "Lumapak/PackageEngine/WinGet/ITamselPackageDetailsProvider.h"

#include "Lumapak/Core/Net/Uri.h"
#include "Lumapak/Core/Net/UserAgent.h"
#include "Lumapak/Core/Text/Strings.h"

#include "Vestrel/Tamsel/Core/CoreRecords.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace Lumapak::PackageEngine::WinGet {

namespace TamselCore = ::Vestrel::Tamsel::Core;

class TamselPackageDetailsProvider final : public ITamselPackageDetailsProvider {
public:
    using ShowFunction = std::function<TamselCore::ShowResult(const TamselCore::PackageQuery&)>;
    // An installer's address to its size in bytes.
    using SizeResolver = std::function<std::int64_t(const Core::Net::Uri&)>;
    using PreferenceProvider = std::function<InstallerPreference(const Interfaces::IPackage&)>;
    using HostSet = std::set<std::string, Core::Text::OrdinalIgnoreCaseLess>;

    static constexpr std::string_view PlatformName = "Windows.Desktop";
    // The User-Agent of the core's requests: the product token and the maker's web address.
    static std::string UserAgent() { return Core::Net::EngineUserAgent(); }

    // ShowWithRepository, CoreTools::GetFileSizeAsLong and GetConfiguredInstallerPreference.
    TamselPackageDetailsProvider();
    // `show` as given; an empty size resolver or preference provider gets its default.
    explicit TamselPackageDetailsProvider(ShowFunction show, SizeResolver sizeResolver = {},
                                          PreferenceProvider preferenceProvider = {});

    // Shows the package under its configured installer preference, once more without scope and
    // architecture when no installer was selected and the preference excludes one, and applies the
    // result. Every failure is a Warn line, an error entry in `log` and the answer false.
    bool LoadPackageDetails(Packages::PackageDetails& details, Logging::NativeTaskLogger& log) override;

    // The query for the package: its identifier, or its name when the identifier is blank, each
    // without trailing cut marks ("…"), Exact unless the chosen value was cut; the source's name
    // unless the source is virtual, blank or cut; `version` unless blank. Nothing else is set.
    static TamselCore::PackageQuery CreateQuery(const Interfaces::IPackage& package, std::string_view version);
    // The scope and architecture the package's applicable options ask for, for no particular
    // operation: its own options when they override the manager's, else the manager's.
    static InstallerPreference GetConfiguredInstallerPreference(const Interfaces::IPackage& package);
    // Some installer names a scope other than the preferred one, or an architecture other than the
    // preferred one (ignoring case); members absent on either side never exclude.
    static bool PreferenceExcludesAnInstaller(const std::vector<TamselCore::Installer>& installers,
                                              const InstallerPreference& preference);

    // True for no platforms, else when one is "Windows.Desktop" (ignoring case).
    static bool MatchesCurrentPlatform(const std::vector<std::string>& platforms);
    // A blank minimum or current version matches; two versions that parse match when the minimum
    // is not above the current one; else the texts must be equal ignoring case. No current version
    // given: the running Windows version.
    static bool MatchesCurrentOsVersion(std::string_view minimum, std::optional<std::string_view> current = {});
    // Two to four numeric components of the text's first four non-empty dot-separated parts.
    static std::optional<std::vector<std::int32_t>> TryParseOsVersion(std::string_view text);
    // "x86", "x64" or "arm64" for the operating system, "neutral" for any other.
    static std::string CurrentArchitecture();
    // Most preferred first: arm64 -> arm64, neutral, x64, x86; x64 -> x64, neutral, x86; x86 ->
    // x86, neutral; anything else (exact comparison) -> neutral.
    static std::vector<std::string> PreferredArchitectures(std::string_view architecture);
    // 0 for no architecture; the list's length + 2 for the target, + 1 for "neutral"; else the
    // length less its position in `preferred`, or -1 when absent (ignoring case throughout).
    static std::int32_t ArchitectureRank(const TamselCore::Text& architecture, std::string_view target,
                                         const std::vector<std::string>& preferred);

    // Copies the manifest's and installer's fields (the selected installer, else the manifest's
    // first): the version, installer hash, type and date are replaced; descriptive texts and the
    // homepage, licence and release-notes addresses (absolute URIs only) fill only what is blank;
    // tags only when there are none; the installer address and its size when it is an absolute
    // URI; the dependencies are rebuilt from the manifest's and the installer's lists.
    static void ApplyShowResult(Packages::PackageDetails& details, const TamselCore::ShowResult& result,
                                const SizeResolver& sizeResolver);

    // Shows the query's first match across sources through a repository opened for this call and
    // disposed in every case.
    static TamselCore::ShowResult ShowWithRepository(const TamselCore::PackageQuery& query);
    // The repository defaults with the User-Agent above.
    static TamselCore::RepositoryOptions CreateRepositoryOptions();

    // The host names (ignoring case) of the version's installer addresses: the version as given,
    // then, when that finds nothing, the version without its trailing ".0" segments. None when
    // neither finds an absolute address. Only the last attempt logs why it failed. Never raises.
    static std::optional<HostSet> TryGetInstallerHostsForVersion(const Interfaces::IPackage& package,
                                                                 const std::string& version, const ShowFunction& show,
                                                                 bool onlySelected,
                                                                 const std::optional<std::string>& scope,
                                                                 const std::optional<std::string>& architecture);
    // The version without its trailing segments of zeros (never the first): "1.2.0.0" -> "1.2",
    // "0.0" -> "0". None when nothing was removed, for a blank text, one without ".", or one with a
    // segment that is empty or holds anything but ASCII digits.
    static std::optional<std::string> TrimTrailingZeroSegments(std::string_view version);
    // The distinct (ignoring case) non-blank installer addresses of the version, in order: the
    // selected installer's alone with `onlySelected`, else every installer's. With `matchRequired`
    // a manifest of another version gives none. None when there are none, and on any error;
    // `reportFailures` logs the mismatch (Info) or the error (Warn). Never raises.
    static std::optional<std::vector<std::string>> TryGetInstallerUrlsCore(
        const Interfaces::IPackage& package, const std::string& version, bool matchRequired, const ShowFunction& show,
        bool reportFailures, bool onlySelected, const std::optional<std::string>& scope,
        const std::optional<std::string>& architecture);

    // "Id=..., Name=..., Source=..., Exact=True|False, Scope=..., Architecture=...", without the parts
    // that have no value.
    static std::string FormatQueryForLog(const TamselCore::PackageQuery& query);
    // A manifest dependency text ("Vendor.Runtime [14.0]", "Vendor.Tool") as a mandatory
    // dependency: the first word of the name before "[", the version inside the brackets; none for
    // a blank text or an empty name.
    static std::optional<Packages::PackageDependency> TryCreateDependency(std::string_view text);

private:
    ShowFunction show_;
    SizeResolver sizeResolver_;
    PreferenceProvider preferenceProvider_;
};

} // namespace Lumapak::PackageEngine::WinGet
