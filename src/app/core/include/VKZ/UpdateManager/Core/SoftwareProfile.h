#pragma once
// A list of installed packages that can be carried to another PC: no credentials, no local paths.

#include <cstdint>
#include <string>
#include <vector>

namespace VKZ::UpdateManager::Core {

struct ProfilePackage {
    // One of StateStore::KnownManagerIds().
    std::string ManagerId;
    // Absolute URL without user information, query or fragment.
    std::string Source;
    std::string PackageId;
    // Empty unless the manager installs a chosen version.
    std::string Version;
    std::string Scope;
    // Empty for the default environment, else a portable label ("Python 1", "Projekt 2").
    std::string Environment;
    // Empty unless the manager installs a chosen architecture.
    std::string Architecture;

    bool operator==(const ProfilePackage&) const = default;
};

struct SoftwareProfile {
    // The most packages a profile may hold.
    static constexpr std::size_t MaxPackages = 1000;

    std::int32_t SchemaVersion = 1;
    std::string Name = "VKZ Standard-PC";
    std::vector<ProfilePackage> Packages;

    bool operator==(const SoftwareProfile&) const = default;
};

} // namespace VKZ::UpdateManager::Core
