#pragma once
// The interface of one package row; Package is its only implementation. Rows are equal when their
// installation identities, installed versions and offered versions are equal.

#include "Lumapak/Core/Runtime/Event.h"
#include "Lumapak/Core/Tools/Version.h"
#include "Lumapak/PackageEngine/Enums.h"
#include "Lumapak/PackageEngine/Interfaces/Forward.h"
#include "Lumapak/PackageEngine/Packages/InstallationIdentity.h"
#include "Lumapak/PackageEngine/Packages/OverridenInstallationOptions.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace Lumapak::PackageEngine::Interfaces {

class IPackage {
public:
    // (sender, property name) after Tag or IsChecked changed.
    using PropertyChangedEvent = Core::Runtime::Event<IPackage*, std::string>;

    virtual ~IPackage() = default;

    virtual const std::string& Name() const = 0;
    virtual const std::string& Id() const = 0;
    // Installed version of installed and update rows, available version of search rows.
    virtual const std::string& Version() const = 0;
    // Offered version of update rows; Version again for the others.
    virtual const std::string& NewVersion() const = 0;
    virtual const Core::CoreTools::Version& ParsedVersion() const = 0;
    virtual const Core::CoreTools::Version& ParsedNewVersion() const = 0;
    virtual const std::shared_ptr<IManagerSource>& Source() const = 0;
    virtual const std::shared_ptr<IPackageManager>& Manager() const = 0;
    // The per-row overrides; automatic retries change them in place.
    virtual Packages::OverridenInstallationOptions& Overrides() = 0;
    virtual const Packages::OverridenInstallationOptions& Overrides() const = 0;
    virtual const std::optional<std::string>& Scope() const = 0;
    virtual const std::optional<std::string>& NormalizedScope() const = 0;
    virtual const Packages::InstallationIdentity& Identity() const = 0;
    virtual const std::string& StorageKey() const = 0;
    virtual std::int64_t IdentityHash() const = 0;
    virtual std::int64_t IdentityVersionHash() const = 0;
    virtual std::int64_t RowHash() const = 0;
    virtual const std::string& IconId() const = 0;
    virtual const std::string& AccessibleName() const = 0;

    // Set by the creator right after construction.
    virtual bool OffersUpdate() const = 0;
    virtual void SetOffersUpdate(bool value) = 0;
    virtual bool VersionIsUnknown() const = 0;
    virtual void SetVersionIsUnknown(bool value) = 0;
    virtual bool IsReinstallOnly() const = 0;
    virtual void SetIsReinstallOnly(bool value) = 0;

    // Display and selection state; every write raises PropertyChanged.
    virtual Enums::RowTag Tag() const = 0;
    virtual void SetTag(Enums::RowTag value) = 0;
    virtual bool IsChecked() const = 0;
    virtual void SetIsChecked(bool value) = 0;
    virtual PropertyChangedEvent& PropertyChanged() = 0;
    // Raises PropertyChanged with this row as sender, synchronously.
    virtual void OnPropertyChanged(const std::string& propertyName) = 0;

    // Created on the first read, kept for the row's life.
    virtual Packages::PackageDetails& Details() = 0;

    virtual bool Equals(const IPackage& other) const = 0;
    // False for null.
    virtual bool Equals(const IPackage* other) const = 0;
    // The low 32 bits of RowHash.
    virtual std::int32_t GetHashCode() const = 0;

    virtual bool IsUpdateMajor() const = 0;
    virtual bool IsUpdateMinor(std::int32_t level) const = 0;
    // 0 when equal or unknown, 1 major, 2 minor, 3 patch, 4 revision or later.
    virtual std::int32_t HighestChangedVersionComponent() const = 0;
    virtual std::string GenerateIconId() const = 0;
};

inline bool operator==(const IPackage& a, const IPackage& b) { return a.Equals(b); }

} // namespace Lumapak::PackageEngine::Interfaces
