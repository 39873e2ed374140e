/*
 * Fills package details from the Tamsel library's repository and resolves the hosts that serve the
 * installers of a given version. Both paths start at CreateQuery and go through a replaceable show
 * function, which is ShowWithRepository by default. LoadPackageDetails adds the configured
 * preference, retries without it when it may have hidden the installers, and hands the result to
 * ApplyShowResult. TryGetInstallerHostsForVersion instead insists on the requested version and
 * reduces the addresses to host names. The static rules for platform, system version and
 * architecture are also used by TamselCliPackageDetailsProvider, so changing them affects both
 * providers.
 */
#include "Lumapak/PackageEngine/WinGet/TamselPackageDetailsProvider.h"

#include "Lumapak/PackageEngine/Interfaces/IManagerSource.h"
#include "Lumapak/PackageEngine/Packages/InstallOptionsFactory.h"
#include "Lumapak/PackageEngine/Packages/Package.h"
#include "Lumapak/PackageEngine/WinGet/WinGetCutMark.h"
#include "Lumapak/PackageEngine/WinGet/WinGetOperationSelectors.h"

#include "Lumapak/Core/Logging/Logger.h"
#include "Lumapak/Core/Tools/Network.h"

#include "Vestrel/Tamsel/Core/InstallerSelection.h"
#include "Vestrel/Tamsel/Core/Repository.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <utility>

namespace Lumapak::PackageEngine::WinGet {

namespace {

using Core::Logging::Logger;
using Core::Net::Uri;
using Core::Net::UriKind;
using Core::Text::EqualsIgnoreCase;
using Packages::PackageDependency;
using Packages::PackageDetails;
using TamselCore::Installer;
using TamselCore::PackageQuery;
using TamselCore::ShowResult;
using TamselCore::Text;

using WinGetCutMark::IsCut;

bool IsBlankText(std::string_view text) { return Core::Text::Trim(text).empty(); }
bool IsBlank(const Text& text) { return !text || IsBlankText(*text); }

std::string WithoutCutMarks(std::string_view text) { return std::string(WinGetCutMark::WithoutCutMarks(text)); }

// The message of the error being handled, for log lines.
std::string CurrentErrorMessage() {
    try {
        // A bare throw with no exception in flight ends the program through std::terminate, so
        // this function may be called only while a catch block is active.
        throw;
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        return "Unknown error";
    }
}

// Blank text is turned away before parsing, so callers can pass optional manifest fields straight
// in.
std::optional<Uri> AbsoluteUri(const Text& text) {
    if (IsBlank(text)) {
        return std::nullopt;
    }
    return Uri::TryCreate(*text, UriKind::Absolute);
}

// "Set": the value replaces whatever was there unless it is blank.
void Set(std::optional<std::string>& member, const Text& value) {
    if (!IsBlank(value)) {
        member = *value;
    }
}

// "Fill": only a blank member takes the value.
void Fill(std::optional<std::string>& member, const Text& value) {
    if (IsBlank(member)) {
        Set(member, value);
    }
}

// Addresses fill only an absent member and only with an absolute URI.
void FillAddress(std::optional<std::string>& member, const Text& value) {
    if (!member && AbsoluteUri(value)) {
        member = *value;
    }
}

// The static empty vector allows a reference to be returned even when the manifest has no list.
// Otherwise the reference points into the manifest, which must outlive its use.
const std::vector<Installer>& InstallersOf(const TamselCore::Manifest& manifest) {
    static const std::vector<Installer> none;
    return manifest.Installers ? *manifest.Installers : none;
}

// A blank on either side means "not stated" and is no difference. "x86" differs from "x64", but
// not from an absent preference or from "X86".
bool Differs(const Text& installerValue, const std::optional<std::string>& preferred) {
    return !IsBlank(installerValue) && !IsBlank(preferred) && !EqualsIgnoreCase(*installerValue, *preferred);
}

} // namespace

TamselPackageDetailsProvider::TamselPackageDetailsProvider() : TamselPackageDetailsProvider(ShowWithRepository) {}

TamselPackageDetailsProvider::TamselPackageDetailsProvider(ShowFunction show, SizeResolver sizeResolver,
                                                           PreferenceProvider preferenceProvider)
    : show_(std::move(show)), sizeResolver_(std::move(sizeResolver)),
      preferenceProvider_(std::move(preferenceProvider)) {
    // Empty callables are replaced here, so LoadPackageDetails can call both without testing them.
    if (!sizeResolver_) {
        sizeResolver_ = [](const Uri& address) { return Core::CoreTools::GetFileSizeAsLong(address); };
    }
    if (!preferenceProvider_) {
        preferenceProvider_ = GetConfiguredInstallerPreference;
    }
}

// Catches every exception type, so a failure in the library, the preference lookup or the size
// lookup comes back as false. Unlike the CLI provider, it puts the preference into the query, so
// the repository itself selects the installer.
bool TamselPackageDetailsProvider::LoadPackageDetails(PackageDetails& details, Logging::NativeTaskLogger& log) {
    const auto& package = details.GetPackage();
    try {
        const InstallerPreference preference = preferenceProvider_(package);
        PackageQuery query = CreateQuery(package, "");
        query.InstallScope = preference.Scope;
        query.InstallerArchitecture = preference.Architecture;

        // The text is made before the show call, so the logs hold the query with the preference
        // even when that call fails or a retry follows.
        const std::string described = FormatQueryForLog(query);
        log.Log("Loading WinGet installer metadata with Tamsel");
        log.Log(" Query: " + described);
        Logger::Info("Loading WinGet installer metadata with Tamsel. Query: " + described, "LoadPackageDetails");

        ShowResult result = show_(query);
        // A second query is worthwhile only if the preference could have ruled something out. With
        // Scope "machine" and one "user" installer listed, it is repeated without the filters. If
        // no installer conflicts with the preference, dropping it would not explain the missing
        // selection.
        if (!result.SelectedInstaller && PreferenceExcludesAnInstaller(InstallersOf(result.Manifest), preference)) {
            log.Log(" No installer matches the configured scope/architecture, retrying without them");
            query.InstallScope.reset();
            query.InstallerArchitecture.reset();
            // The second answer replaces the first completely, so the warnings and details below
            // come from the query that was actually used.
            result = show_(query);
        }
        for (const auto& warning : TamselCore::ItemsOf(result.Warnings)) {
            log.Log(" Tamsel warning: " + warning);
        }
        ApplyShowResult(details, result, sizeResolver_);
        return true;
    } catch (...) {
        const auto error = std::current_exception();
        Logger::Warn("Could not load WinGet installer metadata with Tamsel for package " + package.Id() + ": " +
                         CurrentErrorMessage(),
                     "LoadPackageDetails");
        try {
            log.Error(error);
        } catch (...) {
            // A closed task log takes no more lines; the program log has the failure.
        }
        return false;
    }
}

// Searches by id when there is one and by name otherwise. Text that carries a cut mark is only
// part of the real value, so the mark is removed and Exact is switched off; an exact search for
// the shortened text would miss the package.
PackageQuery TamselPackageDetailsProvider::CreateQuery(const Interfaces::IPackage& package, std::string_view version) {
    PackageQuery query;
    const std::string id = WithoutCutMarks(package.Id());
    if (!IsBlankText(id)) {
        query.Id = id;
        query.Exact = !IsCut(package.Id());
    } else {
        query.Name = WithoutCutMarks(package.Name());
        query.Exact = !IsCut(package.Name());
    }
    // Only a real source with a complete name is put in the query. A virtual, blank or cut name
    // leaves Source unset, and the search then covers more than one source.
    if (const auto& source = package.Source(); source && !source->IsVirtual() && !IsBlankText(source->Name()) &&
                                               source->Name().find(WinGetCutMark::Mark) == std::string::npos) {
        query.Source = source->Name();
    }
    if (!IsBlankText(version)) {
        query.Version = std::string(version);
    }
    return query;
}

// The package's own options count only when they are marked as overriding. Otherwise the options
// stored for its manager replace them as a whole; the two sets are not merged field by field.
InstallerPreference TamselPackageDetailsProvider::GetConfiguredInstallerPreference(
    const Interfaces::IPackage& package) {
    using Packages::InstallOptionsFactory;
    Packages::InstallOptions options = InstallOptionsFactory::LoadForPackage(package);
    if (!options.OverridesNextLevelOpts) {
        options = InstallOptionsFactory::LoadFromDisk(InstallOptionsFactory::StoragePath::Get(*package.Manager()));
    }
    return InstallerPreference{
        WinGetOperationSelectors::GetEffectiveScope(package, options, Enums::OperationType::None),
        WinGetOperationSelectors::GetEffectiveArchitecture(
            package, options, WinGetOperationSelectors::IsUpdateRow(package), Enums::OperationType::None)};
}

// One conflicting installer is enough, in either scope or architecture. An empty list or an empty
// preference gives false, so LoadPackageDetails does not retry.
bool TamselPackageDetailsProvider::PreferenceExcludesAnInstaller(const std::vector<Installer>& installers,
                                                                 const InstallerPreference& preference) {
    for (const auto& installer : installers) {
        if (Differs(installer.Scope, preference.Scope) || Differs(installer.Architecture, preference.Architecture)) {
            return true;
        }
    }
    return false;
}

// An empty list means the manifest sets no restriction. Otherwise one entry equal to PlatformName,
// ignoring case, is enough.
bool TamselPackageDetailsProvider::MatchesCurrentPlatform(const std::vector<std::string>& platforms) {
    if (platforms.empty()) {
        return true;
    }
    for (const auto& platform : platforms) {
        if (EqualsIgnoreCase(platform, PlatformName)) {
            return true;
        }
    }
    return false;
}

// Says whether the running system meets a manifest's minimum version. A blank minimum, or a system
// version that can't be determined, counts as a match, so missing facts do not hide an installer.
bool TamselPackageDetailsProvider::MatchesCurrentOsVersion(std::string_view minimum,
                                                           std::optional<std::string_view> current) {
    if (IsBlankText(minimum)) {
        return true;
    }
    // Declared outside the block because current is only a view. The string it refers to must live
    // until the comparisons below are done.
    std::string running;
    if (!current) {
        running = TamselCore::MachineFacts::Current().WindowsVersion.value_or("");
        current = running;
    }
    if (IsBlankText(*current)) {
        return true;
    }
    const auto wanted = TryParseOsVersion(minimum);
    const auto have = TryParseOsVersion(*current);
    if (wanted && have) {
        // Vectors compare number by number from the left. Parts 10, 0, 17763 against 10, 0, 19045
        // are decided at the third, so the minimum is met. Comparing the texts would put "9" above
        // "10".
        return *wanted <= *have;
    }
    // When either text does not parse there is no order to go by, so only equal texts match.
    return EqualsIgnoreCase(minimum, *current);
}

std::optional<std::vector<std::int32_t>> TamselPackageDetailsProvider::TryParseOsVersion(std::string_view text) {
    return TamselCore::InstallerSelection::TryParseVersion(text);
}

std::string TamselPackageDetailsProvider::CurrentArchitecture() {
    return TamselCore::MachineFacts::Current().Architecture;
}

std::vector<std::string> TamselPackageDetailsProvider::PreferredArchitectures(std::string_view architecture) {
    return TamselCore::InstallerSelection::PreferredArchitectures(architecture);
}

// Higher is better. For target "x64" and preferred list {"x64", "x86"}, "x64" gets 4, "neutral" 3,
// "x86" 1, an absent architecture 0 and "arm64" -1. The target and "neutral" are tested before the
// list, so their ranks stay above every list position.
std::int32_t TamselPackageDetailsProvider::ArchitectureRank(const Text& architecture, std::string_view target,
                                                            const std::vector<std::string>& preferred) {
    if (!architecture) {
        return 0;
    }
    const auto length = static_cast<std::int32_t>(preferred.size());
    if (EqualsIgnoreCase(*architecture, target)) {
        return length + 2;
    }
    if (EqualsIgnoreCase(*architecture, "neutral")) {
        return length + 1;
    }
    for (std::int32_t i = 0; i < length; ++i) {
        if (EqualsIgnoreCase(*architecture, preferred[static_cast<std::size_t>(i)])) {
            return length - i;
        }
    }
    // Below the 0 for an absent architecture, because a stated architecture that is not on the
    // list is a worse candidate than an unstated one.
    return -1;
}

// Copies a show result into the details. Descriptive fields fill gaps, while the version,
// installer data and dependencies reflect this result. The sizeResolver must be callable, as it is
// used without a check.
void TamselPackageDetailsProvider::ApplyShowResult(PackageDetails& details, const ShowResult& result,
                                                   const SizeResolver& sizeResolver) {
    const auto& manifest = result.Manifest;
    const auto& installers = InstallersOf(manifest);
    // Without a selected installer the first listed one supplies the hash, type, date and address.
    // The pointer refers into the result, which the caller keeps alive during this call.
    const Installer* installer = result.SelectedInstaller ? &*result.SelectedInstaller
                                 : installers.empty()     ? nullptr
                                                          : &installers.front();

    Set(details.AvailableVersion, manifest.Version);
    Fill(details.Author, manifest.Author);
    // An empty description is the publisher's choice; only an absent one falls back.
    Fill(details.Description, manifest.Description ? manifest.Description : manifest.ShortDescription);
    Fill(details.License, manifest.License);
    Fill(details.Publisher, manifest.Publisher);
    Fill(details.ReleaseNotes, manifest.ReleaseNotes);
    FillAddress(details.HomepageUrl, manifest.PackageUrl);
    FillAddress(details.LicenseUrl, manifest.LicenseUrl);
    FillAddress(details.ReleaseNotesUrl, manifest.ReleaseNotesUrl);
    // Tags are taken over as a whole or not at all; a list already in the details is not extended.
    if (details.Tags.empty() && !TamselCore::ItemsOf(manifest.Tags).empty()) {
        details.Tags = *manifest.Tags;
    }
    if (installer != nullptr) {
        Set(details.InstallerHash, installer->Sha256);
        Set(details.InstallerType, installer->InstallerType);
        Set(details.UpdateDate, installer->ReleaseDate);
        // A relative or blank address leaves both the old address and the old size, so the two
        // keep describing the same file.
        if (const auto address = AbsoluteUri(installer->Url)) {
            details.InstallerUrl = *installer->Url;
            details.InstallerSize = sizeResolver(*address);
        }
    }

    // Dependencies are rebuilt from nothing, so loading the same details twice does not double
    // them.
    details.Dependencies.clear();
    std::set<std::string, Core::Text::OrdinalIgnoreCaseLess> seen;
    const auto add = [&](const std::vector<std::string>& texts) {
        for (const auto& text : texts) {
            // Duplicates are found on the full text, ignoring case. "Foo.Bar" and "foo.bar" give
            // one dependency, whereas "Foo.Bar" and "Foo.Bar [1.0]" give two.
            if (!seen.insert(text).second) {
                continue;
            }
            if (auto dependency = TryCreateDependency(text)) {
                details.Dependencies.push_back(std::move(*dependency));
            }
        }
    };
    // Package-wide dependencies go first, so when the installer repeats one, the manifest's
    // spelling and position are kept.
    add(TamselCore::ItemsOf(manifest.PackageDependencies));
    if (installer != nullptr) {
        add(TamselCore::ItemsOf(installer->PackageDependencies));
    }
}

// Opens a repository for this one query and disposes of it on success and on failure. The result
// is a separate value, so it is returned after the disposal; an exception goes on to the caller
// unchanged.
ShowResult TamselPackageDetailsProvider::ShowWithRepository(const PackageQuery& query) {
    const auto repository = TamselCore::Repository::Open(CreateRepositoryOptions());
    try {
        ShowResult result = repository->ShowFirstMatchAcrossSources(query);
        repository->Dispose();
        return result;
    } catch (...) {
        repository->Dispose();
        throw;
    }
}

TamselCore::RepositoryOptions TamselPackageDetailsProvider::CreateRepositoryOptions() {
    TamselCore::RepositoryOptions options;
    options.UserAgent = UserAgent();
    return options;
}

std::optional<TamselPackageDetailsProvider::HostSet> TamselPackageDetailsProvider::TryGetInstallerHostsForVersion(
    const Interfaces::IPackage& package, const std::string& version, const ShowFunction& show, bool onlySelected,
    const std::optional<std::string>& scope, const std::optional<std::string>& architecture) {
    const auto trimmed = TrimTrailingZeroSegments(version);
    // The first attempt reports its failure only when there is no trimmed form to try. Otherwise
    // the second attempt reports, which avoids logging a miss that the retry may still resolve.
    auto addresses =
        TryGetInstallerUrlsCore(package, version, true, show, !trimmed.has_value(), onlySelected, scope, architecture);
    if (!addresses && trimmed) {
        addresses = TryGetInstallerUrlsCore(package, *trimmed, true, show, true, onlySelected, scope, architecture);
    }
    if (!addresses) {
        return std::nullopt;
    }
    HostSet hosts;
    for (const auto& address : *addresses) {
        // Addresses that do not parse or have no host are passed over one by one and do not spoil
        // the others.
        if (const auto uri = Uri::TryCreate(address, UriKind::Absolute); uri && !uri->Host().empty()) {
            hosts.insert(uri->Host());
        }
    }
    if (hosts.empty()) {
        return std::nullopt;
    }
    return hosts;
}

std::optional<std::string> TamselPackageDetailsProvider::TrimTrailingZeroSegments(std::string_view version) {
    if (IsBlankText(version) || version.find('.') == std::string_view::npos) {
        return std::nullopt;
    }
    std::vector<std::string> segments = Core::Text::Split(version, '.');
    for (const auto& segment : segments) {
        // The empty test is needed because all_of is true for an empty range. Without it "1..0"
        // would pass as numeric.
        if (segment.empty() ||
            !std::all_of(segment.begin(), segment.end(), [](char c) { return Core::Text::IsAsciiDigit(c); })) {
            return std::nullopt;
        }
    }
    const std::size_t count = segments.size();
    // One segment has to remain, so "0.0" becomes "0" and not an empty text.
    while (segments.size() > 1 &&
           std::all_of(segments.back().begin(), segments.back().end(), [](char c) { return c == '0'; })) {
        segments.pop_back();
    }
    if (segments.size() == count) {
        return std::nullopt;
    }
    return Core::Text::Join(segments, ".");
}

// Runs one query and returns the installer addresses without duplicates, in manifest order. A
// wrong version, no usable address and any exception all give nullopt; reportFailures decides
// whether a version mismatch or an exception is logged.
std::optional<std::vector<std::string>> TamselPackageDetailsProvider::TryGetInstallerUrlsCore(
    const Interfaces::IPackage& package, const std::string& version, bool matchRequired, const ShowFunction& show,
    bool reportFailures, bool onlySelected, const std::optional<std::string>& scope,
    const std::optional<std::string>& architecture) {
    try {
        PackageQuery query = CreateQuery(package, version);
        query.InstallScope = scope;
        query.InstallerArchitecture = architecture;
        // An empty show function selects the real repository, so callers need to pass one only to
        // replace it.
        const ShowResult result = show ? show(query) : ShowWithRepository(query);

        const std::string shown = result.Manifest.Version.value_or("");
        // The answer can carry another version than the one requested. If "1.2.0" was asked for
        // and "1.3.0" came back, its addresses would belong to the wrong release, so they are
        // discarded. A manifest without a version fails this test too.
        if (matchRequired && !EqualsIgnoreCase(shown, version)) {
            if (reportFailures) {
                Logger::Info("Tamsel returned manifest version '" + shown + "' when '" + version + "' " +
                                 "was requested for " + package.Id() + "; treating as not found",
                             "TryGetInstallerUrlsCore");
            }
            return std::nullopt;
        }

        // The pointers refer into result, which stays in scope for the rest of the block, so no
        // installer is copied.
        std::vector<const Installer*> installers;
        if (onlySelected) {
            // With onlySelected and no selection the list stays empty and the method returns
            // nullopt. It does not fall back to the first installer as ApplyShowResult does.
            if (result.SelectedInstaller) {
                installers.push_back(&*result.SelectedInstaller);
            }
        } else {
            for (const auto& installer : InstallersOf(result.Manifest)) {
                installers.push_back(&installer);
            }
        }
        std::vector<std::string> addresses;
        std::set<std::string, Core::Text::OrdinalIgnoreCaseLess> seen;
        for (const auto* installer : installers) {
            // The insert both tests and records the address, so the first spelling is the one that
            // is kept.
            if (!IsBlank(installer->Url) && seen.insert(*installer->Url).second) {
                addresses.push_back(*installer->Url);
            }
        }
        if (addresses.empty()) {
            return std::nullopt;
        }
        return addresses;
    } catch (...) {
        if (reportFailures) {
            Logger::Warn("Could not resolve installer URLs for " + package.Id() + " version " + version + ": " +
                             CurrentErrorMessage(),
                         "TryGetInstallerUrlsCore");
        }
        return std::nullopt;
    }
}

// Joins the stated parts into one log line. A query with Id "Foo.Bar", Exact set and nothing else
// gives "Id=Foo.Bar, Exact=True".
std::string TamselPackageDetailsProvider::FormatQueryForLog(const PackageQuery& query) {
    const std::string parts[] = {
        "Id=" + query.Id.value_or(""),
        "Name=" + query.Name.value_or(""),
        "Source=" + query.Source.value_or(""),
        std::string("Exact=") + (query.Exact ? "True" : "False"),
        "Scope=" + query.InstallScope.value_or(""),
        "Architecture=" + query.InstallerArchitecture.value_or(""),
    };
    std::vector<std::string> kept;
    for (const auto& part : parts) {
        // An unset value leaves its part ending in the equals sign, which is how it is recognised
        // and dropped. Exact has a word in both cases, so it is shown each time.
        if (!part.ends_with('=')) {
            kept.push_back(part);
        }
    }
    return Core::Text::Join(kept, ", ");
}

// Splits a dependency text into a name and an optional version in square brackets. "Foo.Bar [1.0]"
// gives name "Foo.Bar" and version "1.0"; without a bracket the version stays empty. Text without
// a usable name gives nullopt, and ApplyShowResult then skips it.
std::optional<PackageDependency> TamselPackageDetailsProvider::TryCreateDependency(std::string_view text) {
    text = Core::Text::Trim(text);
    if (text.empty()) {
        return std::nullopt;
    }
    std::string name;
    std::string version;
    if (const auto bracket = text.find('['); bracket != std::string_view::npos) {
        name = std::string(Core::Text::Trim(text.substr(0, bracket)));
        std::string_view rest = text.substr(bracket + 1);
        // Takes off each closing bracket at the end. A text that lacks one, such as "Foo.Bar
        // [1.0", still gives version "1.0".
        while (rest.ends_with(']')) {
            rest.remove_suffix(1);
        }
        version = std::string(Core::Text::Trim(rest));
    } else {
        name = std::string(text);
    }
    // The name ends at its first space, so "Foo.Bar extra" becomes "Foo.Bar". The version was
    // taken out earlier and is not affected.
    if (const auto blank = name.find(' '); blank != std::string::npos) {
        name.resize(blank);
    }
    // Text that starts with a bracket, such as "[1.0]", has a version but no name to look up.
    if (name.empty()) {
        return std::nullopt;
    }
    return PackageDependency{std::move(name), std::move(version), true};
}

} // namespace Lumapak::PackageEngine::WinGet
