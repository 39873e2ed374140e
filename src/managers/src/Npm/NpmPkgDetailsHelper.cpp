/*
 * Fills package details and version lists from the JSON that npm show prints. Each request first
 * reduces the package id to its registry name, runs npm through the manager and hands the standard
 * output to a parser that tolerates missing members. Loading details logs exceptions and keeps
 * what was set so far, whereas the version query lets them reach its caller.
 */
#include "Lumapak/PackageEngine/Npm/NpmPkgDetailsHelper.h"

#include "NpmJson.h"

#include "Lumapak/Core/Logging/Logger.h"
#include "Lumapak/Core/Text/Strings.h"
#include "Lumapak/PackageEngine/Npm/Npm.h"
#include "Lumapak/PackageEngine/Npm/NpmPackageIdentifier.h"
#include "Lumapak/PackageEngine/Packages/Package.h"
#include "Lumapak/PackageEngine/Packages/PackageDetails.h"

#include <boost/json/value.hpp>

namespace Lumapak::PackageEngine::Npm {

namespace {

using Core::Logging::Logger;
using Detail::HttpAddress;
using Detail::Member;
using Detail::TextOf;
using Logging::LoggableTaskType;

// The first group to name a package wins. A name in both "dependencies" and "devDependencies"
// keeps the first group's version text and mandatory flag, so the order of the calls matters.
void AddDependencies(Packages::PackageDetails& details, const boost::json::value* group, bool mandatory) {
    if (group == nullptr || !group->is_object()) {
        return;
    }
    for (const auto& member : group->as_object()) {
        const std::string name(member.key());
        const bool known = std::any_of(details.Dependencies.begin(), details.Dependencies.end(),
                                       [&](const Packages::PackageDependency& added) { return added.Name == name; });
        if (!known) {
            details.Dependencies.push_back({name, TextOf(&member.value()).value_or(""), mandatory});
        }
    }
}

} // namespace

NpmPkgDetailsHelper::NpmPkgDetailsHelper(Npm& manager) : BasePkgDetailsHelper(manager), npm_(manager) {}

void NpmPkgDetailsHelper::ApplyShowOutput(Packages::PackageDetails& details, std::string_view output) {
    const auto parsed = Detail::ParseJson(output);
    // For unusable output root is null, and every Member call on it yields null. Version, license,
    // description and similar fields are then reset to none instead of raising an error.
    const boost::json::value* root = parsed && parsed->is_object() ? &*parsed : nullptr;

    details.AvailableVersion = TextOf(Member(root, "version"));
    details.License = TextOf(Member(root, "license"));
    details.Description = TextOf(Member(root, "description"));
    details.HomepageUrl = HttpAddress(TextOf(Member(root, "homepage")).value_or(""));
    const auto* maintainers = Member(root, "maintainers");
    details.Publisher = maintainers != nullptr && maintainers->is_array() && !maintainers->as_array().empty()
                            ? TextOf(&maintainers->as_array().front())
                            : std::nullopt;
    details.Author = TextOf(Member(root, "author"));

    if (const auto* times = Member(root, "time"); times != nullptr) {
        const auto latest = TextOf(Member(Member(root, "dist-tags"), "latest"));
        // "time" maps version numbers to publishing dates. If the latest tag is 2.0.0, the date
        // under "2.0.0" is taken; without that tag the package's own version is the key.
        const std::string key = latest ? *latest : details.GetPackage().Version();
        details.UpdateDate = TextOf(Member(times, key));
    }

    const auto* dist = Member(root, "dist");
    if (const auto tarball = TextOf(Member(dist, "tarball"))) {
        details.InstallerUrl = HttpAddress(*tarball);
    }
    if (const auto size = TextOf(Member(dist, "unpackedSize"))) {
        // TextOf has turned the JSON number into digits, which are parsed back here. If that
        // fails, the size keeps its earlier value.
        if (const auto number = Core::Text::ParseInt32(*size)) {
            details.InstallerSize = *number;
        }
    }
    details.InstallerHash = TextOf(Member(dist, "integrity"));

    // Names left from an earlier load would count as known and block the new entries, so the list
    // is emptied first. Mandatory dependencies are added before the optional groups.
    details.Dependencies.clear();
    AddDependencies(details, Member(root, "dependencies"), true);
    AddDependencies(details, Member(root, "devDependencies"), false);
    AddDependencies(details, Member(root, "peerDependencies"), false);
}

// Keeps npm's order and drops null elements. Output that is no JSON array gives an empty list.
std::vector<std::string> NpmPkgDetailsHelper::ParseVersionsOutput(std::string_view output) {
    std::vector<std::string> versions;
    const auto parsed = Detail::ParseJson(output);
    if (!parsed || !parsed->is_array()) {
        return versions;
    }
    for (const auto& element : parsed->as_array()) {
        if (auto text = TextOf(&element)) {
            versions.push_back(std::move(*text));
        }
    }
    return versions;
}

void NpmPkgDetailsHelper::GetDetails_UnSafe(Packages::PackageDetails& details) {
    try {
        const auto name = NpmPackageIdentifier::Parse(details.GetPackage().Id()).PackageName;
        details.InstallerType = "Tarball";
        const std::string page = npm_.ManagerOptions().WebSiteAddress + "package/" + name;
        // The addresses derive from the name alone and are set before npm runs, so they remain if
        // the run throws.
        details.ManifestUrl = HttpAddress(page);
        details.ReleaseNotesUrl = HttpAddress(page + "?activeTab=versions");
        const auto result = npm_.RunTool(LoggableTaskType::LoadPackageDetails, {"show", name, "--json"});
        ApplyShowOutput(details, result.StandardOutput);
    } catch (const std::exception& error) {
        Logger::Error(error, "GetDetails_UnSafe");
    }
}

std::vector<std::string> NpmPkgDetailsHelper::GetInstallableVersions_UnSafe(const Interfaces::PackagePtr& package) {
    const auto name = NpmPackageIdentifier::Parse(package->Id()).PackageName;
    const auto result = npm_.RunTool(LoggableTaskType::LoadPackageVersions, {"show", name, "versions", "--json"});
    return ParseVersionsOutput(result.StandardOutput);
}

} // namespace Lumapak::PackageEngine::Npm
