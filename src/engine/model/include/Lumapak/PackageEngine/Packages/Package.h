#pragma once
// One row of one manager: an installed package, an offered update or a search result. The
// identifying fields never change; Tag and IsChecked change at any time and announce it.

#include "Lumapak/Core/Runtime/Task.h"
#include "Lumapak/PackageEngine/Interfaces/IPackage.h"
#include "Lumapak/PackageEngine/Packages/InstallOptions.h"
#include "Lumapak/PackageEngine/Packages/PackageDetails.h"

#include <atomic>
#include <memory>
#include <mutex>

namespace Lumapak::PackageEngine::Packages {

class Package final : public Interfaces::IPackage, public std::enable_shared_from_this<Package> {
public:
    // `overrides` absent: the default overrides, and no Scope.
    Package(std::string name, std::string id, std::string version, std::string newVersion,
            std::shared_ptr<Interfaces::IManagerSource> source, std::shared_ptr<Interfaces::IPackageManager> manager,
            std::optional<OverridenInstallationOptions> overrides = std::nullopt);
    Package(const Package&) = delete;
    Package& operator=(const Package&) = delete;
    ~Package() override;

    const std::string& Name() const override { return name_; }
    const std::string& Id() const override { return id_; }
    const std::string& Version() const override { return version_; }
    const std::string& NewVersion() const override { return newVersion_; }
    const Core::CoreTools::Version& ParsedVersion() const override { return Versions().Parsed; }
    const Core::CoreTools::Version& ParsedNewVersion() const override { return Versions().ParsedNew; }
    const std::shared_ptr<Interfaces::IManagerSource>& Source() const override { return source_; }
    const std::shared_ptr<Interfaces::IPackageManager>& Manager() const override { return manager_; }
    OverridenInstallationOptions& Overrides() override { return overrides_; }
    const OverridenInstallationOptions& Overrides() const override { return overrides_; }
    const std::optional<std::string>& Scope() const override { return scope_; }
    const std::optional<std::string>& NormalizedScope() const override { return normalizedScope_; }
    const InstallationIdentity& Identity() const override { return identity_; }
    const std::string& StorageKey() const override { return Digests().StorageKey; }
    std::int64_t IdentityHash() const override { return identityHash_; }
    std::int64_t IdentityVersionHash() const override { return Digests().IdentityVersionHash; }
    std::int64_t RowHash() const override { return Digests().RowHash; }
    const std::string& IconId() const override;
    // In the language in effect, with the source's label, when first asked for.
    const std::string& AccessibleName() const override;

    bool OffersUpdate() const override { return offersUpdate_; }
    void SetOffersUpdate(bool value) override { offersUpdate_ = value; }
    bool VersionIsUnknown() const override { return versionIsUnknown_; }
    void SetVersionIsUnknown(bool value) override { versionIsUnknown_ = value; }
    bool IsReinstallOnly() const override { return isReinstallOnly_; }
    void SetIsReinstallOnly(bool value) override { isReinstallOnly_ = value; }

    Enums::RowTag Tag() const override { return tag_.load(); }
    void SetTag(Enums::RowTag value) override;
    bool IsChecked() const override { return isChecked_.load(); }
    void SetIsChecked(bool value) override;
    PropertyChangedEvent& PropertyChanged() override;
    void OnPropertyChanged(const std::string& propertyName) override;

    PackageDetails& Details() override;

    bool Equals(const Interfaces::IPackage& other) const override;
    bool Equals(const Interfaces::IPackage* other) const override;
    std::int32_t GetHashCode() const override { return static_cast<std::int32_t>(RowHash()); }

    bool IsUpdateMajor() const override;
    bool IsUpdateMinor(std::int32_t level) const override;
    std::int32_t HighestChangedVersionComponent() const override;
    std::string GenerateIconId() const override;

    // The options that apply to this row's operations, loaded on the thread pool with no switch
    // forced (InstallOptionsFactory::LoadApplicableAsync). The row must be owned by a shared_ptr.
    Core::Runtime::Task<InstallOptions> GetInstallOptions();

private:
    const std::string name_;
    const std::string id_;
    const std::string version_;
    const std::string newVersion_;
    // Parsed when first asked for, published as the later digests are: most listed rows are never
    // compared by version.
    struct ParsedVersions {
        Core::CoreTools::Version Parsed;
        Core::CoreTools::Version ParsedNew;
    };
    const ParsedVersions& Versions() const;
    mutable std::atomic<const ParsedVersions*> versions_{nullptr};
    const std::shared_ptr<Interfaces::IManagerSource> source_;
    const std::shared_ptr<Interfaces::IPackageManager> manager_;
    OverridenInstallationOptions overrides_;
    const std::optional<std::string> scope_;
    const std::optional<std::string> normalizedScope_;
    const InstallationIdentity identity_;
    // Every loader keys its rows on the identity hash, so it is computed with the row; the other
    // digests are computed when first asked for, from any thread: a reader that finds none
    // computes them and publishes its result unless another reader's came first (the values are
    // the same), so every reader sees one complete set that lives as long as the row.
    const std::int64_t identityHash_;
    struct LaterDigests {
        std::string StorageKey;
        std::int64_t IdentityVersionHash = 0;
        std::int64_t RowHash = 0;
    };
    const LaterDigests& Digests() const;
    mutable std::atomic<const LaterDigests*> digests_{nullptr};
    // Made when first asked for, as the later digests are: nothing keys on them, and a listing's
    // rows are mostly never shown.
    mutable std::atomic<const std::string*> iconId_{nullptr};
    mutable std::atomic<const std::string*> accessibleName_{nullptr};

    bool offersUpdate_ = true;
    bool versionIsUnknown_ = false;
    bool isReinstallOnly_ = false;
    // Written without coordination by loaders and operations: the last writer wins.
    std::atomic<Enums::RowTag> tag_{Enums::RowTag::None};
    std::atomic<bool> isChecked_{false};
    // Made by the first call of PropertyChanged(); until then a change has nobody to tell.
    std::atomic<PropertyChangedEvent*> propertyChanged_{nullptr};

    std::once_flag detailsOnce_;
    std::unique_ptr<PackageDetails> details_;
};

} // namespace Lumapak::PackageEngine::Packages
