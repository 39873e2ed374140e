// Retries from the history: the one current row of the recorded target, and the rebuilt options.

#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Runtime/Task.h"
#include "Lumapak/Core/Text/Strings.h"
#include "Lumapak/PackageEngine/Interfaces/IPackage.h"
#include "Lumapak/PackageEngine/Interfaces/IPackageDetailsHelper.h"
#include "Lumapak/PackageEngine/Interfaces/IPackageManager.h"
#include "Lumapak/PackageEngine/Packages/InstallationIdentity.h"
#include "Lumapak/PackageEngine/Packages/Package.h"
#include "VKZ/UpdateManager/Core/ProfilePlanner.h"
#include "VKZ/UpdateManager/Core/VkzWorkspace.h"

#include <algorithm>
#include <charconv>
#include <utility>

namespace VKZ::UpdateManager::Core {

namespace Runtime = Lumapak::Core::Runtime;
namespace Text = Lumapak::Core::Text;
using Lumapak::Core::InvalidDataError;
using TextKey = Lumapak::PackageEngine::Packages::InstallOptions::Text;

namespace {

// The recorded action by its case-sensitive name or its number; None and anything else refused.
VkzWorkspace::OperationType ParseAction(const std::string& text) {
    using Type = VkzWorkspace::OperationType;
    if (text == "Install") {
        return Type::Install;
    }
    if (text == "Update") {
        return Type::Update;
    }
    if (text == "Uninstall") {
        return Type::Uninstall;
    }
    // Accepts the whole text as a decimal number from 0 to 2. "1" passes, "1x" fails because last
    // stops before end, and "3" is out of range. The cast relies on these three values being the
    // enum's real actions.
    int number = -1;
    const auto* end = text.data() + text.size();
    const auto [last, error] = std::from_chars(text.data(), end, number);
    if (!text.empty() && error == std::errc() && last == end && number >= 0 && number <= 2) {
        return static_cast<Type>(number);
    }
    throw InvalidDataError("Unbekannte Verlaufsaktion.");
}

std::string OrEmpty(const std::optional<std::string>& text) { return text.value_or(std::string()); }

} // namespace

VkzWorkspace::Task<InventoryRow> VkzWorkspace::ResolveRetryAsync(HistoryEntry entry) {
    return RunTracked([this, entry = std::move(entry)] {
        // Without a recorded target, source and context are unknown, and guessing them could hit
        // another installation.
        if (!entry.Target) {
            throw InvalidDataError("Dieser ältere Verlaufseintrag enthält keinen eindeutigen Zielkontext.");
        }
        const auto action = ParseAction(entry.Operation);
        InventoryRows candidates;
        // A package to install need not be in any inventory, so it is searched for again; updates
        // and uninstalls are matched against copies of the current lists.
        if (action == OperationType::Install) {
            candidates = SearchAsync(entry.PackageId, entry.ManagerId).Get();
        } else {
            candidates = action == OperationType::Update ? *Updates() : *Installed();
        }
        const auto& target = *entry.Target;
        std::vector<InventoryRow> kept;
        // Iterates by value, because the candidate may be rebound and is moved into kept.
        for (auto candidate : candidates) {
            const auto& package = candidate.Package();
            if (package->Manager()->Id() != entry.ManagerId ||
                !Text::EqualsIgnoreCase(package->Id(), entry.PackageId) ||
                package->Identity().Source() != target.Source) {
                continue;
            }
            // A search result does not yet carry the recorded scope and architecture. Binding them
            // first lets its context be compared with the recorded one below.
            if (action == OperationType::Install) {
                const auto context = target.Context.value_or(Lumapak::PackageEngine::Packages::InstallationContext());
                candidate = ProfilePlanner::BindOptions(candidate, OrEmpty(context.Scope()),
                                                        OrEmpty(context.Architecture()), OperationType::Install);
            }
            // Read again because the binding may have replaced candidate, so the earlier package
            // reference must not be used from here on.
            const auto& bound = candidate.Package();
            if (!target.Context || bound->Identity().Context() != *target.Context) {
                continue;
            }
            // An uninstall recorded for version 1.2 does not match an installed 1.3, so a retry
            // cannot remove a version the user never chose.
            if (action == OperationType::Uninstall && bound->Version() != entry.InstalledVersion) {
                continue;
            }
            // Policies may have changed since the recorded run, so a blocked update drops out
            // here.
            if (action == OperationType::Update && !IsAllowed(candidate)) {
                continue;
            }
            kept.push_back(std::move(candidate));
        }
        // No row means the target is gone or blocked, and two rows mean it is ambiguous; neither
        // case falls back to another row.
        if (kept.size() != 1) {
            throw InvalidDataError("Das ursprüngliche Ziel fehlt, ist gesperrt oder nicht mehr eindeutig. Es wird kein "
                                   "anderer Kontext verwendet.");
        }
        return kept.front();
    });
}

// Resolves the row, rebuilds the options and, if a version was recorded, confirms that it is still
// offered. Nothing is queued here; the returned plan only describes the run.
VkzWorkspace::Task<RetryPlan> VkzWorkspace::PlanRetryAsync(HistoryEntry entry, CancellationToken token) {
    return RunTracked([this, entry = std::move(entry), token] {
        auto row = ResolveRetryAsync(entry).Get();
        const auto action = ParseAction(entry.Operation);
        auto options = std::make_shared<const InstallOptions>(RetryOptions(entry, row, action));
        const auto& version = options->Get(TextKey::Version);
        // An empty version means none was requested, so the manager is not asked for its list.
        if (!version.empty()) {
            const auto package = row.Package();
            const auto versions =
                Runtime::Run([package] { return package->Manager()->DetailsHelper()->GetVersions(package); }, token)
                    .Get();
            // If "1.4.0" was recorded and the manager now lists only "1.5.0", the retry is refused
            // instead of moving to the newer version.
            const bool offered = std::any_of(versions.begin(), versions.end(), [&](const std::string& listed) {
                return Text::EqualsIgnoreCase(listed, version);
            });
            if (!offered) {
                throw InvalidDataError("Die ursprünglich gewählte Zielversion ist nicht mehr verfügbar.");
            }
        }
        return RetryPlan{std::move(row), action, std::move(options)};
    });
}

// Rebuilds the options from the recorded target, not from the package's current settings, and
// first checks that the row really is that target, so a caller cannot pair an entry with a
// different row.
VkzWorkspace::InstallOptions VkzWorkspace::RetryOptions(const HistoryEntry& entry, const InventoryRow& row,
                                                        OperationType action) {
    if (!entry.Target) {
        throw InvalidDataError("Der ursprüngliche Zielkontext fehlt.");
    }
    const auto& target = *entry.Target;
    const auto& package = row.Package();
    const auto& identity = package->Identity();
    if (!target.Context || identity.Context() != *target.Context || identity.Source() != target.Source ||
        package->Manager()->Id() != entry.ManagerId || package->Id() != entry.PackageId) {
        throw InvalidDataError("Das Wiederholungsziel stimmt nicht mit dem Verlauf überein.");
    }
    InstallOptions options;
    options.Set(TextKey::Version, target.RequestedVersion);
    // Set only for a recorded version, so an empty one is not treated as the user's choice.
    options.VersionIsExplicit = !target.RequestedVersion.empty();
    options.Set(TextKey::InstallationScope, OrEmpty(target.Context->Scope()));
    // Taken from the target's own field, where RunAsync stored the architecture option it used,
    // while the scope comes from the context.
    options.Set(TextKey::Architecture, target.Architecture);
    ProfilePlanner::ValidateOptions(row, options, action);
    return options;
}

} // namespace VKZ::UpdateManager::Core
