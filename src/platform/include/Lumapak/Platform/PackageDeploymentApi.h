#pragma once
// The Windows Package Manager's COM API (namespace Microsoft.Management.Deployment) as interfaces
// of ours: the package manager object, catalog references, catalogs, catalog packages, their
// versions and installer facts, and the option and result values the calls pass. The WinGet
// manager's COM back end is written against these; a Windows adapter implements them over the
// API's own projection, and tests over an in-memory fake. Enumeration values are the API's.
//
// Objects are proxies of an out-of-process server: any call may fail, and a failed call raises
// std::system_error in ComResultCategory() with the server's result code.

#include "Lumapak/Platform/ComActivation.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Lumapak::Platform::Deployment {

enum class PackageMatchField : std::int32_t {
    CatalogDefault = 0,
    Id = 1,
    Name = 2,
    Moniker = 3,
    Command = 4,
    Tag = 5,
    PackageFamilyName = 6,
    ProductCode = 7,
};

enum class PackageFieldMatchOption : std::int32_t {
    Equals = 0,
    EqualsCaseInsensitive = 1,
    StartsWithCaseInsensitive = 2,
    ContainsCaseInsensitive = 3,
};

enum class ConnectResultStatus : std::int32_t { Ok = 0, CatalogError = 1, SourceAgreementsNotAccepted = 2 };

enum class FindPackagesResultStatus : std::int32_t {
    Ok = 0,
    BlockedByPolicy = 1,
    CatalogError = 2,
    InternalError = 3,
    InvalidOptions = 4,
    AuthenticationError = 5,
    AccessDenied = 6,
};

enum class LocalPackageCatalog : std::int32_t { InstalledPackages = 0, InstallingPackages = 1 };

enum class CompositeSearchBehavior : std::int32_t {
    LocalCatalogs = 0,
    RemotePackagesFromRemoteCatalogs = 1,
    RemotePackagesFromAllCatalogs = 2,
    AllCatalogs = 3,
};

// The scope an install asks for, and the scope an installer has.
enum class PackageInstallScope : std::int32_t { Any = 0, User = 1, System = 2, UserOrUnknown = 3, SystemOrUnknown = 4 };
enum class PackageInstallerScope : std::int32_t { Unknown = 0, User = 1, System = 2 };

enum class ProcessorArchitecture : std::int32_t {
    X86 = 0,
    Arm = 5,
    X64 = 9,
    Neutral = 11,
    Arm64 = 12,
    X86OnArm64 = 14,
    Unknown = 65535,
};

enum class PackageInstallerType : std::int32_t {
    Unknown = 0,
    Inno = 1,
    Wix = 2,
    Msi = 3,
    Nullsoft = 4,
    Zip = 5,
    Msix = 6,
    Exe = 7,
    Burn = 8,
    MSStore = 9,
    Portable = 10,
};

// What an installer needs of the rights it runs with.
enum class PackageInstallerElevationRequirement : std::int32_t {
    Unknown = 0,
    ElevationRequired = 1,
    ElevationProhibited = 2,
    ElevatesSelf = 3,
};

class IPackageCatalog;
class IPackageCatalogReference;
class ICatalogPackage;

// What a catalog says of itself. LastUpdateTime is in the API's ticks (100 ns since 1601-01-01
// UTC); 0 is the API's unset time.
struct PackageCatalogInfo {
    std::string Id;
    std::string Name;
    std::string Type;
    std::string Argument;
    std::int64_t LastUpdateTime = 0;
    bool operator==(const PackageCatalogInfo&) const = default;
};

struct PackageMatchFilter {
    PackageMatchField Field = PackageMatchField::CatalogDefault;
    PackageFieldMatchOption Option = PackageFieldMatchOption::Equals;
    std::string Value;
    bool operator==(const PackageMatchFilter&) const = default;
};

struct FindPackagesOptions {
    // Selectors choose packages; filters then narrow them down.
    std::vector<PackageMatchFilter> Selectors;
    std::vector<PackageMatchFilter> Filters;
    // 0: no limit.
    std::uint32_t ResultLimit = 0;
    bool operator==(const FindPackagesOptions&) const = default;
};

struct CreateCompositePackageCatalogOptions {
    std::vector<std::shared_ptr<IPackageCatalogReference>> Catalogs;
    CompositeSearchBehavior SearchBehavior = CompositeSearchBehavior::RemotePackagesFromAllCatalogs;
    bool operator==(const CreateCompositePackageCatalogOptions&) const = default;
};

// The API's install options, here only to ask which installer an install would take.
struct InstallOptions {
    PackageInstallScope Scope = PackageInstallScope::Any;
    std::vector<ProcessorArchitecture> AllowedArchitectures;
    bool operator==(const InstallOptions&) const = default;
};

// In the API's class table, never created.
struct UninstallOptions {
    bool operator==(const UninstallOptions&) const = default;
};

struct PackageInstallerInfo {
    PackageInstallerType InstallerType = PackageInstallerType::Unknown;
    PackageInstallerScope Scope = PackageInstallerScope::Unknown;
    ProcessorArchitecture Architecture = ProcessorArchitecture::Unknown;
    PackageInstallerElevationRequirement ElevationRequirement = PackageInstallerElevationRequirement::Unknown;
    bool operator==(const PackageInstallerInfo&) const = default;
};

// One available version of a catalog package.
struct PackageVersionId {
    std::string PackageCatalogId;
    std::string Version;
    std::string Channel;
    bool operator==(const PackageVersionId&) const = default;
};

// A version's catalog data; a text the manifest leaves out is empty.
struct CatalogPackageMetadata {
    std::string Author;
    std::string Description;
    std::string Publisher;
    std::string License;
    std::string ReleaseNotes;
    std::string PackageUrl;
    std::string LicenseUrl;
    std::string ReleaseNotesUrl;
    // None when the manifest has no tag list.
    std::optional<std::vector<std::string>> Tags;
    bool operator==(const CatalogPackageMetadata&) const = default;
};

struct ConnectResult {
    ConnectResultStatus Status = ConnectResultStatus::CatalogError;
    // Set when Status is Ok.
    std::shared_ptr<IPackageCatalog> PackageCatalog;
    std::int32_t ExtendedErrorCode = 0;
};

struct MatchResult {
    std::shared_ptr<ICatalogPackage> CatalogPackage;
    PackageMatchFilter MatchCriteria;
};

struct FindPackagesResult {
    FindPackagesResultStatus Status = FindPackagesResultStatus::Ok;
    std::int32_t ExtendedErrorCode = 0;
    std::vector<MatchResult> Matches;
    bool WasLimitExceeded = false;
};

class IPackageVersionInfo : public IComObject {
public:
    virtual std::string Id() const = 0;
    virtual std::string DisplayName() const = 0;
    virtual std::string Version() const = 0;
    virtual std::string Channel() const = 0;
    virtual std::string Publisher() const = 0;
    virtual std::vector<std::string> ProductCodes() const = 0;
    virtual std::vector<std::string> PackageFamilyNames() const = 0;
    // The installer an install with `options` would take; none when no installer applies.
    virtual std::optional<PackageInstallerInfo> GetApplicableInstaller(const InstallOptions& options) const = 0;
    // The catalog that offers this version; none for an installed version no catalog offers.
    virtual std::shared_ptr<IPackageCatalog> PackageCatalog() const = 0;
    // None when the catalog has no data for the version.
    virtual std::optional<CatalogPackageMetadata> GetCatalogPackageMetadata() const = 0;
};

class ICatalogPackage : public IComObject {
public:
    virtual std::string Id() const = 0;
    virtual std::string Name() const = 0;
    // None when the package is not installed.
    virtual std::shared_ptr<IPackageVersionInfo> InstalledVersion() const = 0;
    // None when no catalog offers a version.
    virtual std::shared_ptr<IPackageVersionInfo> DefaultInstallVersion() const = 0;
    virtual std::vector<PackageVersionId> AvailableVersions() const = 0;
    // None when the package has no such version.
    virtual std::shared_ptr<IPackageVersionInfo> GetPackageVersionInfo(const PackageVersionId& version) const = 0;
    virtual bool IsUpdateAvailable() const = 0;
};

class IPackageCatalog : public IComObject {
public:
    virtual PackageCatalogInfo Info() const = 0;
    virtual bool IsComposite() const = 0;
    virtual FindPackagesResult FindPackages(const FindPackagesOptions& options) = 0;
};

class IPackageCatalogReference : public IComObject {
public:
    virtual PackageCatalogInfo Info() const = 0;
    virtual bool IsComposite() const = 0;
    virtual bool AcceptSourceAgreements() const = 0;
    virtual void SetAcceptSourceAgreements(bool accept) = 0;
    // How often the server refreshes the catalog's index by itself; zero: never.
    virtual void SetPackageCatalogBackgroundUpdateInterval(std::chrono::nanoseconds interval) = 0;
    virtual ConnectResult Connect() = 0;
};

// The object the PackageManager class creates.
class IPackageManager : public IComObject {
public:
    virtual std::vector<std::shared_ptr<IPackageCatalogReference>> GetPackageCatalogs() = 0;
    // The configured catalog of that name; none when there is none.
    virtual std::shared_ptr<IPackageCatalogReference> GetPackageCatalogByName(std::string_view name) = 0;
    virtual std::shared_ptr<IPackageCatalogReference> GetLocalPackageCatalog(LocalPackageCatalog catalog) = 0;
    virtual std::shared_ptr<IPackageCatalogReference> CreateCompositePackageCatalog(
        const CreateCompositePackageCatalogOptions& options) = 0;
};

// The identifier of one of the API's default interfaces, by its full name
// ("Microsoft.Management.Deployment.IPackageManager"). The published identifiers come with the
// API's projection metadata, which only a Windows build has; elsewhere each is a stand-in derived
// from the name (a name-based UUID, version 5, in a namespace of ours): stable and distinct, and
// never sent to a real server, since no class is registered here.
ComGuid DefaultInterfaceId(std::string_view interfaceFullName);

} // namespace Lumapak::Platform::Deployment
