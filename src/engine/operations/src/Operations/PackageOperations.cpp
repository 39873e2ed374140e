/*
 * Defines the install, update and uninstall operations: the texts they show and what their success
 * does to tags and package lists. Each constructor passes its role to PackageOperation and then
 * finishes construction, and Initialize fills the metadata. After the tool succeeds, HandleSuccess
 * compares the installed listing with what was expected, reports the verdict through
 * SetSuccessConfirmed and brings the loaders' lists into line. A loader may be absent, in which
 * case the steps for its list are skipped.
 */
#include "Lumapak/PackageEngine/Operations/PackageOperations.h"

#include "Lumapak/Core/Runtime/Task.h"
#include "Lumapak/Core/Text/Strings.h"
#include "Lumapak/Core/Tools/Translate.h"
#include "Lumapak/PackageEngine/Interfaces/IPackageManager.h"
#include "Lumapak/PackageEngine/PackageLoader/DiscoverablePackagesLoader.h"
#include "Lumapak/PackageEngine/PackageLoader/InstalledPackagesLoader.h"
#include "Lumapak/PackageEngine/PackageLoader/LoaderInstances.h"
#include "Lumapak/PackageEngine/PackageLoader/PackageIdentity.h"
#include "Lumapak/PackageEngine/PackageLoader/PackageRowOperations.h"
#include "Lumapak/PackageEngine/PackageLoader/UpgradablePackagesLoader.h"
#include "Lumapak/PackageEngine/Packages/Package.h"
#include "Lumapak/PackageEngine/Packages/UpdateVersionPin.h"
#include "Lumapak/PackageEngine/Shortcuts/StartMenuShortcutsDatabase.h"

#include <utility>

namespace Lumapak::PackageEngine::Operations {

using Core::CoreTools::Translate;
using Enums::OperationType;
using Enums::RowTag;
using PackageLoader::LoaderInstances;
using PackageLoader::PackageIdentity;

namespace {

using Lumapak::Core::Text::IsBlank;

// The row another component found, added to the installed list when there is one.
void AddToInstalled(const Interfaces::PackagePtr& row) {
    if (const auto installed = LoaderInstances::Current().Installed()) {
        // Waits for the add to finish, so a failure in it can still reach VerifySuccessAsync,
        // which then withdraws the confirmation.
        installed->AddForeign(row).Wait();
    }
}

// The discoverable list may hold its own row object for the same package, so the tag goes on the
// equivalent row rather than on the operation's package.
void SetDiscoverableTag(const Interfaces::PackagePtr& package, RowTag tag) {
    if (const auto discoverable = LoaderInstances::Current().Discoverable()) {
        if (const auto row = discoverable->GetEquivalentPackage(package.get())) {
            row->SetTag(tag);
        }
    }
}

// The package leaves the update and installed lists.
void RemoveFromUpgradableAndInstalled(const Interfaces::PackagePtr& package) {
    if (const auto upgradable = LoaderInstances::Current().Upgradable()) {
        upgradable->Remove(package);
    }
    if (const auto installed = LoaderInstances::Current().Installed()) {
        installed->Remove(package);
    }
}

// Fills the named placeholder: "{package} Update" with the name Foo becomes "Foo Update". The
// positional {0} and {1} go through the other Translate overload.
std::string TranslateNamed(std::string_view text, const std::string& package) {
    Core::Language::MessageArguments arguments;
    arguments.emplace("package", package);
    return Core::CoreTools::LanguageEngineInstance()->Translate(text, arguments);
}

struct RoleTexts {
    const char* title;
    const char* status;
    const char* successTitle;
    const char* successMessage;
    const char* failureTitle;
    const char* failureMessage;
};

// The role texts must keep to two placeholder styles. Title and messages use {package}, while the
// status uses {0} for the name and {1} for the new version. Success and failure titles get no
// arguments, so a placeholder there would not be filled.
void FillMetadata(AbstractOperation::OperationMetadata& metadata, const Interfaces::IPackage& package,
                  const RoleTexts& texts, std::string information) {
    const auto& name = package.Name();
    metadata.Title = TranslateNamed(texts.title, name);
    metadata.Status = Translate(texts.status, name, package.NewVersion());
    metadata.SuccessTitle = Translate(texts.successTitle);
    metadata.SuccessMessage = TranslateNamed(texts.successMessage, name);
    metadata.FailureTitle = Translate(texts.failureTitle);
    metadata.FailureMessage = TranslateNamed(texts.failureMessage, name);
    metadata.OperationInformation = std::move(information);
}

std::string Heading(const char* kind, const PackageOperation& operation) {
    return std::string("Package ") + kind + " operation for Package=" + operation.Package()->Id() +
           " with Manager=" + operation.Package()->Manager()->Name();
}

} // namespace

InstallPackageOperation::InstallPackageOperation(Interfaces::PackagePtr package,
                                                 const Packages::InstallOptions& options, bool bypassQueue,
                                                 std::shared_ptr<PackageOperation> replaced)
    : PackageOperation(std::move(package), options, OperationType::Install, bypassQueue, std::move(replaced)) {
    // Called in this constructor's body, where virtual calls reach this class's overrides; from
    // the base constructor they would not.
    FinishConstruction();
}

void InstallPackageOperation::Initialize() {
    const auto& package = *Package();
    FillMetadata(Metadata(), package,
                 {"{package} Installation", "{0} is being installed", "Installation succeeded",
                  "{package} was installed successfully", "Installation failed", "{package} could not be installed"},
                 Heading("install", *this) + "\nInstallation options: " + Options().ToString() +
                     "\nOverriden options: " + package.Overrides().ToString());
    // Only arms the snapshots. They are taken when the run begins, and HandleNewShortcuts compares
    // against them after a success.
    SnapshotShortcutsOnStart();
}

// The known-installed tag is set before the listing is consulted and stays even when the install
// turns out unconfirmed.
void InstallPackageOperation::HandleSuccess() {
    const auto& package = Package();
    package->SetTag(RowTag::KnownInstalled);
    HandleNewShortcuts();
    // With 1.4 set in the options, only a listed 1.4 confirms the install. With a blank version
    // the package's own version is expected, and a newer one confirms it too.
    const bool versionIsExplicit = !IsBlank(Options().Version());
    const auto expected = versionIsExplicit ? Options().Version() : package->Version();
    const auto snapshot = ResolveInstalledPackageSnapshot(expected, versionIsExplicit);
    SetSuccessConfirmed(snapshot.Confirmed);
    // The row is added whether confirmed or not, so after an inconclusive listing the installed
    // list gets the synthetic row.
    AddToInstalled(snapshot.Package);
}

UpdatePackageOperation::UpdatePackageOperation(Interfaces::PackagePtr package, const Packages::InstallOptions& options,
                                               bool bypassQueue, std::shared_ptr<PackageOperation> replaced)
    : PackageOperation(std::move(package), options, OperationType::Update, bypassQueue, std::move(replaced)) {
    FinishConstruction();
}

void UpdatePackageOperation::Initialize() {
    const auto& package = *Package();
    FillMetadata(Metadata(), package,
                 {"{package} Update", "{0} is being updated to version {1}", "Update succeeded",
                  "{package} was updated successfully", "Update failed", "{package} could not be updated"},
                 Heading("update", *this) + "\nUpdate options: " + Options().ToString() +
                     "\nOverriden options: " + package.Overrides().ToString() + "\nVersion: " + package.Version() +
                     " -> " + package.NewVersion());
    SnapshotShortcutsOnStart();
}

// Takes the old rows out of the lists, works out which version the update aimed at, looks that
// version up in the installed listing and adds the row found. Ending a one-version skip comes
// last, so an exception in an earlier step leaves the skip in place.
void UpdatePackageOperation::HandleSuccess() {
    const auto& package = Package();
    package->SetTag(RowTag::None);
    SetDiscoverableTag(package, RowTag::KnownInstalled);
    if (const auto installed = LoaderInstances::Current().Installed()) {
        // Several installed rows can be equivalent to the package, so the tag is cleared on all
        // that the loader returns.
        for (const auto& row : installed->GetEquivalentPackages(package.get())) {
            row->SetTag(RowTag::None);
        }
    }
    // Must come before AddToInstalled below; done afterwards, it could remove the row that was
    // just added.
    RemoveFromUpgradableAndInstalled(package);

    std::optional<std::string> honored;
    if (!IsBlank(Options().Version())) {
        // A version in the options counts as explicit only if HonoredUpdateVersion returns one.
        // Otherwise the update is judged like one without a version, where a newer result also
        // confirms it.
        honored = Packages::UpdateVersionPin::HonoredUpdateVersion(*package, Options());
    }
    const bool versionIsExplicit = honored.has_value();
    // For an update from 1.0 to 2.0 without an honored version the target is 2.0. If the new
    // version is blank, the target falls back to 1.0.
    const auto target =
        honored ? *honored : (IsBlank(package->NewVersion()) ? package->Version() : package->NewVersion());
    PackageLoader::UpgradablePackagesLoader::ForgetAvailableUpdate(*package, target);
    HandleNewShortcuts();
    const auto snapshot = ResolveInstalledPackageSnapshot(target, versionIsExplicit);
    SetSuccessConfirmed(snapshot.Confirmed);
    AddToInstalled(snapshot.Package);

    // A skip of one version ends with the update; ignoring every version and a running pause stay.
    const auto ignored = PackageLoader::PackageRowOperations::GetIgnoredUpdatesVersionAsync(package).Get();
    // The test for an empty text must stay first, because front() on an empty string is undefined.
    // A plain version such as "2.1.0" passes all three tests and is removed.
    if (!ignored.empty() && ignored != "*" && ignored.front() != '<') {
        PackageLoader::PackageRowOperations::RemoveFromIgnoredUpdatesAsync(package).Wait();
    }
}

UninstallPackageOperation::UninstallPackageOperation(Interfaces::PackagePtr package,
                                                     const Packages::InstallOptions& options, bool bypassQueue,
                                                     std::shared_ptr<PackageOperation> replaced)
    : PackageOperation(std::move(package), options, OperationType::Uninstall, bypassQueue, std::move(replaced)) {
    FinishConstruction();
}

// Asks for no shortcut snapshots, unlike install and update, so BeforePreOperations takes none for
// this role.
void UninstallPackageOperation::Initialize() {
    const auto& package = *Package();
    FillMetadata(Metadata(), package,
                 {"{package} Uninstall", "{0} is being uninstalled", "Uninstall succeeded",
                  "{package} was uninstalled successfully", "Uninstall failed", "{package} could not be uninstalled"},
                 Heading("uninstall", *this) + "\nUninstall options: " + Options().ToString() +
                     "\nOverriden options: " + package.Overrides().ToString());
}

// Unlike the other two roles, this one checks the listing first and leaves the lists alone until
// the uninstalled version is gone from it.
void UninstallPackageOperation::HandleSuccess() {
    const auto& package = Package();
    const auto& manager = *package->Manager();
    const bool stillInstalled = Core::Runtime::Run([&] {
                                    bool incomplete = false;
                                    const auto rows = package->Manager()->GetInstalledPackages(incomplete);
                                    // An incomplete listing cannot prove the removal, so the
                                    // package counts as still installed.
                                    if (incomplete) {
                                        return true;
                                    }
                                    for (const auto& row : rows) {
                                        // No source or scope filter follows here, so a copy of the
                                        // same version from another source or in another scope
                                        // also leaves the uninstall unconfirmed.
                                        const bool same = row->Identity() == package->Identity() ||
                                                          PackageIdentity::IsSamePackageFromAnySource(*row, *package);
                                        if (!same) {
                                            continue;
                                        }
                                        const auto order = manager.CompareVersions(row->Version(), package->Version());
                                        // Only the same version counts as still installed: if 1.0
                                        // was removed and 2.0 remains, the uninstall is confirmed.
                                        // The text test covers versions that CompareVersions
                                        // cannot order, and an order of 0 covers equal versions
                                        // written differently.
                                        if (row->Version() == package->Version() || (order && *order == 0)) {
                                            return true;
                                        }
                                    }
                                    return false;
                                }).Get();
    SetSuccessConfirmed(!stillInstalled);
    // The tag is cleared but the rows stay in the lists, since the package may still be there.
    if (stillInstalled) {
        package->SetTag(RowTag::None);
        return;
    }
    // Within a reinstall only the installed row goes. The tags, the update list and the Start menu
    // shortcut data are left as they are.
    if (IsReinstallStep()) {
        if (const auto installed = LoaderInstances::Current().Installed()) {
            if (const auto row = installed->GetEquivalentPackage(package.get())) {
                installed->Remove(row);
            }
        }
        return;
    }
    package->SetTag(RowTag::None);
    SetDiscoverableTag(package, RowTag::None);
    RemoveFromUpgradableAndInstalled(package);
    Shortcuts::StartMenuShortcutsDatabase::CleanupForPackage(package->StorageKey());
}

} // namespace Lumapak::PackageEngine::Operations
