#pragma once
// The lazily loaded details of one package row, filled by its manager's details helper.

#include "Lumapak/Core/Runtime/Task.h"
#include "Lumapak/PackageEngine/Interfaces/Forward.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace Lumapak::PackageEngine::Packages {

// One dependency as a details helper reports it.
struct PackageDependency {
    std::string Name;
    std::string Version;
    bool Mandatory = true;
    bool operator==(const PackageDependency&) const = default;
};

class PackageDetails {
public:
    explicit PackageDetails(Package& package);
    PackageDetails(const PackageDetails&) = delete;
    PackageDetails& operator=(const PackageDetails&) = delete;

    Package& GetPackage() const noexcept { return package_; }

    // Starts a load unless one is running, and answers the running one: concurrent callers share a
    // load; a call after a load ended starts a fresh one. The task never fails: a failing helper is
    // logged and leaves IsPopulated as it was.
    Core::Runtime::Task<void> Load();

    // True once a load completed without error.
    bool IsPopulated() const noexcept { return isPopulated_.load(); }

    // Written by the details helper during a load; read after it ended. Links are absolute URLs.
    std::optional<std::string> Description;
    std::optional<std::string> Publisher;
    std::optional<std::string> Author;
    std::optional<std::string> HomepageUrl;
    std::optional<std::string> License;
    std::optional<std::string> LicenseUrl;
    // The version the details describe, as the source reports it.
    std::optional<std::string> AvailableVersion;
    std::optional<std::string> InstallerUrl;
    std::optional<std::string> InstallerHash;
    std::optional<std::string> InstallerType;
    // The package's manifest or store page.
    std::optional<std::string> ManifestUrl;
    // When the offered version was published.
    std::optional<std::string> UpdateDate;
    std::optional<std::string> ReleaseNotes;
    std::optional<std::string> ReleaseNotesUrl;
    std::vector<std::string> Tags;
    std::vector<PackageDependency> Dependencies;
    std::int64_t InstallerSize = 0;

private:
    void LoadCore();

    Package& package_;
    std::mutex lock_;
    Core::Runtime::Task<void> current_;
    std::atomic<bool> isPopulated_{false};
};

} // namespace Lumapak::PackageEngine::Packages
