#pragma once
// The process-wide bridge between the engine's package rows, which are plain values, and the live
// catalog packages of the Windows Package Manager's COM API: per package identity it remembers the
// catalog package a listing or search produced, its catalog data, the installer an install or an
// uninstall would use and the local identifier, and it finds the catalog package again by an exact
// identifier search when nothing is remembered. Rows of installed packages and updates are pinned;
// every other key lives in a recency list of at most MaxTrackedKeys, and a key leaving it leaves
// every map. Reads go to the maps without the tracker's lock; every store and every eviction runs
// under it, so a key's entries go together.
//
// It works with the API objects of the last successful activation (NativeWinGetHelper's statics);
// without one every lookup answers none.

#include "Lumapak/PackageEngine/Enums.h"
#include "Lumapak/PackageEngine/Interfaces/Forward.h"
#include "Lumapak/Platform/PackageDeploymentApi.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace Lumapak::PackageEngine::WinGet {

class NativePackageHandler {
public:
    static constexpr int MaxTrackedKeys = 2500;

    // The remembered catalog package, else the one an exact identifier search of the package's
    // source finds (remembered as a recent entry); none without activation or when not found.
    static std::shared_ptr<Platform::Deployment::ICatalogPackage> GetPackage(const Interfaces::IPackage& package);
    // Pins the key (never evicted until Clear) and remembers the catalog package.
    static void AddPackage(const Interfaces::IPackage& package,
                           std::shared_ptr<Platform::Deployment::ICatalogPackage> catalogPackage);
    // Remembers the catalog package as a recent entry; a pinned key keeps the object it has.
    static void AddSearchResult(const Interfaces::IPackage& package,
                                std::shared_ptr<Platform::Deployment::ICatalogPackage> catalogPackage);
    // A blank or missing identifier forgets the stored one.
    static void AddLocalIdentifier(const Interfaces::IPackage& package, const std::optional<std::string>& identifier);
    // The remembered local identifier, else the installed version's identifier of GetPackage
    // (remembered); none when blank. A failure is logged as a warning and answers none.
    static std::optional<std::string> GetLocalIdentifier(const Interfaces::IPackage& package);
    // The catalog data of the package's first available version (remembered); none without a
    // package, a version or data. Failures reach the caller.
    static std::optional<Platform::Deployment::CatalogPackageMetadata> GetDetails(const Interfaces::IPackage& package);
    // The installer an operation would use: of the installed version for an uninstall, of the
    // default install version otherwise, asked with the options' scope and, failing that, unscoped;
    // each kind remembered in a map of its own. None without activation, package or installer.
    // Failures reach the caller.
    static std::optional<Platform::Deployment::PackageInstallerInfo> GetInstallationOptions(
        const Interfaces::IPackage& package, const Packages::InstallOptions& options, Enums::OperationType operation);
    // The active back end is the COM one and an activation succeeded.
    static bool CanCheckInstallTargets();
    // Whether the package's own catalog (a fresh lookup) offers that version (the first one for an
    // empty text) of this very package with an installer for the scope and architecture. None
    // without activation; any failure is logged as a warning and answers false.
    static std::optional<bool> CanInstallExactVersion(const Interfaces::IPackage& package, std::string_view version,
                                                      const std::optional<std::string>& scope,
                                                      const std::optional<std::string>& architecture);
    // "machine" system, "user" user, anything else any (exact comparison).
    static Platform::Deployment::PackageInstallScope ToInstallScope(std::string_view scope);
    // "x86", "x64", "arm64" (exact comparison); none for anything else.
    static std::optional<Platform::Deployment::ProcessorArchitecture> ToProcessorArchitecture(
        std::string_view architecture);
    // Forgets every key, pinned ones too (the server connection they belong to was replaced).
    static void Clear();

    // What is kept of a key, for tests: whether each of the five maps holds it and whether it is pinned.
    struct KeyState {
        bool Package = false;
        bool Details = false;
        bool InstallInstaller = false;
        bool UninstallInstaller = false;
        bool LocalIdentifier = false;
        bool Pinned = false;
        bool operator==(const KeyState&) const = default;
    };
    static KeyState StateOf(std::int64_t key);
};

} // namespace Lumapak::PackageEngine::WinGet
