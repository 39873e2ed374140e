// The profile planner: option checks and binding, profile export from rows and plan building.

#include "VKZ/UpdateManager/Core/ProfilePlanner.h"

#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Processes/CommandLineSafety.h"
#include "Lumapak/Core/Text/Strings.h"
#include "Lumapak/PackageEngine/Interfaces/IManagerSource.h"
#include "Lumapak/PackageEngine/Interfaces/IPackage.h"
#include "Lumapak/PackageEngine/Interfaces/IPackageDetailsHelper.h"
#include "Lumapak/PackageEngine/Interfaces/IPackageManager.h"
#include "Lumapak/PackageEngine/Managers/ManagerCapabilities.h"
#include "Lumapak/PackageEngine/Packages/InstallationIdentity.h"
#include "Lumapak/PackageEngine/Packages/Package.h"
#include "Lumapak/PackageEngine/Packages/PackageScope.h"
#include "VKZ/UpdateManager/Core/StateStore.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <utility>

namespace VKZ::UpdateManager::Core {

namespace Runtime = Lumapak::Core::Runtime;
namespace Text = Lumapak::Core::Text;
using Lumapak::Core::InvalidDataError;
using Lumapak::PackageEngine::Interfaces::PackagePtr;
using Lumapak::PackageEngine::Packages::InstallationIdentity;
using Lumapak::PackageEngine::Packages::OverridenInstallationOptions;
using Lumapak::PackageEngine::Packages::Package;
using Lumapak::PackageEngine::Packages::PackageScope;
using TextKey = Lumapak::PackageEngine::Packages::InstallOptions::Text;

namespace {

// Makes an absent text and an empty one equal for the comparisons below.
std::string OrEmpty(const std::optional<std::string>& text) { return text.value_or(std::string()); }

// Reads the scope from the package's identity, not from the overrides it was built with.
std::string ContextScope(const PackagePtr& package) { return OrEmpty(package->Identity().Context().Scope()); }

// Export and plan matching both go through this reduction, so a source written by FromInventory
// can be compared with the reduced source of a candidate. A package without a source gives empty
// text.
std::string ReducedSource(const PackagePtr& package) {
    return package->Source() ? InstallationIdentity::ReduceSourceUrl(package->Source()->Url()) : std::string();
}

// A package like `package` with these versions and overrides, never counted as an update.
PackagePtr Rebuilt(const PackagePtr& package, std::string version, std::string newVersion,
                   OverridenInstallationOptions overrides, bool offersUpdate) {
    // A new object is built and the given package stays untouched, because other rows may share
    // the same pointer.
    auto rebuilt = std::make_shared<Package>(package->Name(), package->Id(), std::move(version), std::move(newVersion),
                                             package->Source(), package->Manager(), std::move(overrides));
    if (!offersUpdate) {
        rebuilt->SetOffersUpdate(false);
    }
    return rebuilt;
}

} // namespace

std::string ProfilePlanEntry::ToString() const {
    return fmt::format("ProfilePlanEntry {{ Request = ProfilePackage {{ ManagerId = {}, Source = {}, PackageId = {}, "
                       "Version = {}, Scope = {}, Environment = {}, Architecture = {} }}, Target = {}, Options = {} }}",
                       Request.ManagerId, Request.Source, Request.PackageId, Request.Version, Request.Scope,
                       Request.Environment, Request.Architecture, Target.ToString(),
                       Options ? Options->ToString() : std::string());
}

// Callers that fill the mapping for BuildAsync must use this same key. Manager "pip" with
// environment "Python 2" gives "pip:Python 2"; without an environment the key ends in the colon,
// as in "npm:".
std::string ProfilePlanner::MappingKey(const ProfilePackage& package) {
    return package.ManagerId + ":" + package.Environment;
}

// Throws InvalidDataError at the first rule broken, so the order of the checks decides which
// message the user sees. An empty option means "not requested" and skips its check.
void ProfilePlanner::ValidateOptions(const InventoryRow& row, const InstallOptions& options, OperationType action) {
    const auto& package = row.Package();
    const auto& manager = *package->Manager();
    const auto capabilities = manager.Capabilities();

    const auto& scope = options.Get(TextKey::InstallationScope);
    if (!scope.empty()) {
        if (!PackageScope::IsValid(scope)) {
            throw InvalidDataError("Unbekannter Installationsbereich.");
        }
        // A manager without custom scopes still accepts the one scope it already runs in, since
        // asking for that changes nothing.
        if (!capabilities.SupportsCustomScopes && scope != OrEmpty(manager.ExecutionContext().Scope())) {
            throw InvalidDataError("Dieser Paketmanager unterstützt den gewählten Installationsbereich nicht.");
        }
    }

    const auto& architecture = options.Get(TextKey::Architecture);
    if (!architecture.empty()) {
        const auto& choices = capabilities.SupportedCustomArchitectures;
        // Both conditions count: the manager must support a choice at all, and the requested value
        // must be in its list.
        if (!capabilities.SupportsCustomArchitectures ||
            std::find(choices.begin(), choices.end(), architecture) == choices.end()) {
            throw InvalidDataError("Diese Architektur wird vom Paketmanager nicht unterstützt.");
        }
    }

    const auto& version = options.Get(TextKey::Version);
    if (!version.empty()) {
        // A version reaches the tool's command line: no option-like start, blank or control character.
        const bool supported = capabilities.SupportsCustomVersions &&
                               (action != OperationType::Update || manager.CanUpdateToExactVersion()) &&
                               action != OperationType::Uninstall &&
                               Lumapak::Core::Processes::IsOptionSafeIdentifier(version, false);
        // An uninstall with a version always ends here. An update also needs a manager that can
        // update to an exact version; an install needs only custom version support and a version
        // text that passes the command line check.
        if (!supported) {
            throw InvalidDataError("Die exakte Zielversion wird nicht unterstützt oder ist ungültig.");
        }
        if (action == OperationType::Update) {
            // Compares installed with requested, so only a negative result passes: installed 1.2
            // with target 1.3 is accepted, target 1.2 gives zero and is refused. Versions that
            // cannot be compared are refused too.
            const auto order = manager.CompareVersions(package->Version(), version);
            if (!order || *order >= 0) {
                throw InvalidDataError("Die gewählte Updateversion muss neuer als die installierte Version sein.");
            }
        }
    }

    if (action == OperationType::Uninstall && !capabilities.SupportsUninstall) {
        throw InvalidDataError("Dieser Paketmanager unterstützt keine Entfernung.");
    }
    // Called for its checks only; the returned row is dropped. An install has no existing
    // installation to contradict, and BuildAsync calls BindOptions itself before it validates.
    if (action != OperationType::Install) {
        (void)BindOptions(row, scope, architecture, action);
    }
}

// Returns a row that carries the chosen version. Validation comes first, so a refused version
// never gets into a row; without a version the row comes back as it was.
InventoryRow ProfilePlanner::BindVersion(const InventoryRow& row, const InstallOptions& options, OperationType action) {
    ValidateOptions(row, options, action);
    const auto& version = options.Get(TextKey::Version);
    if (version.empty()) {
        return row;
    }
    const auto& package = row.Package();
    // An install to 2.1 becomes 2.1 in both version fields and offers no update. An update from
    // 1.0 to 2.1 keeps 1.0 as installed and takes 2.1 as the new version. An uninstall with a
    // version does not get this far, as ValidateOptions has thrown.
    auto bound = action == OperationType::Install
                     ? Rebuilt(package, version, version, package->Overrides(), false)
                     : Rebuilt(package, package->Version(), version, package->Overrides(), true);
    return InventoryRow(std::move(bound), row.Environment(), row.Ambiguous());
}

// Has two roles. For an install it writes scope and architecture into the package's overrides; for
// other actions it only checks that they agree with the existing installation and returns the row
// unchanged.
InventoryRow ProfilePlanner::BindOptions(const InventoryRow& row, std::string_view scope, std::string_view architecture,
                                         OperationType action) {
    const auto& package = row.Package();
    const auto& manager = *package->Manager();
    // A global and a project tool manager are separate environments; a scope cannot move a tool.
    if (manager.Id() == "dotnet-tool" && !scope.empty() && scope != OrEmpty(manager.ExecutionContext().Scope())) {
        throw InvalidDataError("Lokale und globale .NET-Tools benötigen jeweils ihre eigene ausgewählte Umgebung.");
    }
    if (action != OperationType::Install) {
        const auto& context = package->Identity().Context();
        // An installation with no recorded scope compares as empty text, so any requested scope is
        // refused for it. The architecture check below works the same way.
        if (!scope.empty() && scope != OrEmpty(context.Scope())) {
            throw InvalidDataError("Der Installationsbereich eines bestehenden Pakets darf nicht gewechselt werden.");
        }
        if (!architecture.empty() && architecture != OrEmpty(context.Architecture())) {
            throw InvalidDataError("Die Architektur einer bestehenden Installation darf nicht gewechselt werden.");
        }
        return row;
    }
    // Starts from the overrides already present, so a value the caller leaves empty keeps its
    // earlier setting.
    auto overrides = package->Overrides();
    if (!scope.empty()) {
        overrides.Scope = std::string(scope);
    }
    if (!architecture.empty()) {
        overrides.Architecture = std::string(architecture);
    }
    auto bound = Rebuilt(package, package->Version(), package->Version(), std::move(overrides), false);
    return InventoryRow(std::move(bound), row.Environment(), row.Ambiguous());
}

// Writes one profile entry per row, in row order. Environments get neutral numbered names in place
// of paths, because ImportProfile refuses colons and slashes in them.
SoftwareProfile ProfilePlanner::FromInventory(std::string name, const InventoryRows& rows) {
    std::vector<const Lumapak::PackageEngine::Interfaces::IPackageManager*> managers;
    SoftwareProfile profile;
    profile.Name = std::move(name);
    for (const auto& row : rows) {
        const auto& package = row.Package();
        // Managers are told apart by object, not by Id, so two pip managers for different
        // interpreters get different numbers. The raw pointers are only compared; the rows keep
        // the managers alive.
        const auto* manager = package->Manager().get();
        auto found = std::find(managers.begin(), managers.end(), manager);
        if (found == managers.end()) {
            managers.push_back(manager);
            // The push_back may have moved the vector's storage, so the iterator is taken anew.
            found = managers.end() - 1;
        }
        // The number is the manager's place among all managers met so far, not among those of its
        // kind: rows from npm, pip A and pip B name the pip environments "Python 2" and "Python
        // 3". These can differ from the numbers that ManagerConstructorTable::Construct gives.
        const auto number = std::to_string(found - managers.begin() + 1);
        const auto capabilities = manager->Capabilities();
        const auto& context = package->Identity().Context();

        ProfilePackage entry;
        entry.ManagerId = manager->Id();
        entry.Source = ReducedSource(package);
        entry.PackageId = package->Id();
        // Left empty where the manager cannot take an exact version; otherwise ValidateOptions
        // would refuse the entry when a plan is built from this profile. The architecture below
        // follows the same rule.
        entry.Version = capabilities.SupportsCustomVersions ? package->Version() : std::string();
        entry.Scope = OrEmpty(context.Scope());
        if (entry.ManagerId == "pip") {
            entry.Environment = "Python " + number;
        } else if (!OrEmpty(context.ManifestPath()).empty()) {
            entry.Environment = "Projekt " + number;
        }
        entry.Architecture = capabilities.SupportsCustomArchitectures ? OrEmpty(context.Architecture()) : std::string();
        profile.Packages.push_back(std::move(entry));
    }
    return profile;
}

// Resolves each profile entry to exactly one installable package. The plan is all or nothing: the
// first entry that fails throws out of the task and no partial plan is returned.
Runtime::Task<std::vector<ProfilePlanEntry>> ProfilePlanner::BuildAsync(SoftwareProfile profile, CandidateFinder finder,
                                                                        EnvironmentMapping mapping,
                                                                        Runtime::CancellationToken token) {
    // The task owns its inputs, so the caller's copies may go away while it runs. The export call
    // that follows is made for its checks: it puts a profile built in code under the same rules as
    // an imported one.
    return Runtime::Run([profile = std::move(profile), finder = std::move(finder), mapping = std::move(mapping),
                         token] {
        (void)StateStore::ExportProfile(profile);
        std::vector<ProfilePlanEntry> plan;
        std::set<std::string, std::less<>> seen;
        for (const auto& p : profile.Packages) {
            token.ThrowIfCancellationRequested();

            // These entries depend on a concrete interpreter or tool environment, so guessing one
            // is not allowed. A pip entry needs a target even when its environment is empty.
            const bool needsTarget = !p.Environment.empty() || p.ManagerId == "pip" ||
                                     (p.ManagerId == "dotnet-tool" && p.Scope == PackageScope::User);
            const auto mapped = mapping.find(MappingKey(p));
            // A mapping that holds null counts as no mapping. An entry that needs no target may
            // still have one, and then the match below is limited to that manager.
            const ManagerPtr target = mapped == mapping.end() ? nullptr : mapped->second;
            if (needsTarget && !target) {
                throw InvalidDataError(p.PackageId +
                                       ": Die Profilumgebung muss einem konkreten Ziel zugeordnet werden.");
            }

            // Waits for the finder, so entries are resolved one after another.
            const auto candidates = finder(p.PackageId, p.ManagerId).Get();
            const auto wantedSource = InstallationIdentity::ReduceSourceUrl(p.Source);
            const InventoryRow* match = nullptr;
            std::size_t matches = 0;
            for (const auto& candidate : candidates) {
                const auto& package = candidate.Package();
                if (Text::EqualsIgnoreCase(package->Id(), p.PackageId) && ReducedSource(package) == wantedSource &&
                    (!target || package->Manager() == target)) {
                    // Points into candidates, which therefore has to stay alive and unchanged
                    // until the row is bound.
                    match = &candidate;
                    ++matches;
                }
            }
            // Refuses both none and several. Without a target, the same Id and source offered by
            // two managers counts as two matches, and no choice is made between them.
            if (matches != 1) {
                throw InvalidDataError(p.PackageId + ": Paket, Quelle oder Umgebung fehlt oder ist mehrdeutig.");
            }

            const auto bound = BindOptions(*match, p.Scope, p.Architecture, OperationType::Install);
            // The key comes from the resolved row, not from the entry's text, so entries that
            // differ only in the case of the package Id can still be caught as the same
            // installation.
            if (!seen.insert(bound.PolicyKey()).second) {
                throw InvalidDataError(p.PackageId + ": Mehrere Profileinträge zeigen auf dieselbe Installation. "
                                                     "Bitte die Umgebungszuordnung prüfen.");
            }

            auto options = std::make_shared<InstallOptions>();
            options->Set(TextKey::Version, p.Version);
            options->VersionIsExplicit = !p.Version.empty();
            // Taken from the bound package and not from the entry, so an entry without a scope
            // records the one the package resolves to.
            options->Set(TextKey::InstallationScope, ContextScope(bound.Package()));
            options->Set(TextKey::Architecture, p.Architecture);
            // Runs before the version lookup, so a version the manager cannot handle fails without
            // asking for the version list.
            ValidateOptions(bound, *options, OperationType::Install);

            const auto& package = bound.Package();
            if (!p.Version.empty()) {
                // The lambda holds its own copy of the package pointer, and the token is passed on
                // to this inner task as well.
                const auto versions =
                    Runtime::Run([package] { return package->Manager()->DetailsHelper()->GetVersions(package); }, token)
                        .Get();
                const bool offered = std::any_of(versions.begin(), versions.end(), [&](const std::string& version) {
                    return Text::EqualsIgnoreCase(version, p.Version);
                });
                if (!offered) {
                    throw InvalidDataError(p.PackageId + ": Die exakte Zielversion " + p.Version +
                                           " ist nicht verfügbar.");
                }
            }

            // Without a version in the profile the candidate's own is planned: a candidate at 3.2
            // gives 3.2 in both fields, while a profile asking for 3.0 gives 3.0. The options keep
            // the empty version and VersionIsExplicit stays false.
            const auto version = p.Version.empty() ? package->Version() : p.Version;
            InventoryRow planned(Rebuilt(package, version, version, package->Overrides(), false), bound.Environment(),
                                 bound.Ambiguous());
            plan.push_back({p, std::move(planned), std::move(options)});
        }
        return plan;
    });
}

} // namespace VKZ::UpdateManager::Core
