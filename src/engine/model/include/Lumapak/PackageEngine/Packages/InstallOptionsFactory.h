#pragma once
// Finds, reads and caches the options files of the "InstallationOptions" folder and decides which
// options apply to a package: its own file when that says it overrides the manager's defaults,
// else the manager's defaults file, whole; the two are never merged. The files are only read,
// except that one holding no valid JSON is moved aside (its name with a time stamp and ".invalid"
// appended) and replaced by "{}".
//
// Loads never raise: an unreadable, malformed or unsafely named file gives the default options
// and log lines. Every caller gets a copy of its own.

#include "Lumapak/Core/Runtime/Task.h"
#include "Lumapak/PackageEngine/Interfaces/Forward.h"
#include "Lumapak/PackageEngine/Packages/InstallOptions.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace Lumapak::PackageEngine::Packages {

class InstallOptionsFactory {
public:
    // The package's own file, or its older name while only that exists.
    static InstallOptions LoadForPackage(const Interfaces::IPackage& package);

    // The options to apply to an operation of the package: `options` when given, else the
    // package's file; the manager's defaults instead when those do not override them. The
    // location's placeholders are expanded, FromPackageFile tells which of the two applies, each
    // switch given true is forced on, and the result has passed EnsureSecureOptions.
    static InstallOptions LoadApplicable(const Interfaces::IPackage& package, bool runAsAdministrator = false,
                                         bool interactive = false, bool skipHashCheck = false,
                                         bool removeDataOnUninstall = false,
                                         std::optional<InstallOptions> options = std::nullopt);
    // LoadApplicable on the thread pool.
    static Core::Runtime::Task<InstallOptions> LoadApplicableAsync(
        std::shared_ptr<Interfaces::IPackage> package, bool runAsAdministrator = false, bool interactive = false,
        bool skipHashCheck = false, bool removeDataOnUninstall = false,
        std::optional<InstallOptions> options = std::nullopt);

    // One options file through the cache (InstallOptionsCache::Current()); `olderFileName` is read
    // instead while the file is missing and the older one exists. Unsafe names touch no disk.
    static InstallOptions LoadFromDisk(std::string_view fileName,
                                       std::optional<std::string_view> olderFileName = std::nullopt);

    // The full path of a plain file name directly inside the options folder; none for a name with
    // separators, "..", a NUL, or one that would resolve elsewhere.
    static std::optional<std::filesystem::path> TryResolveOptionsPath(std::string_view fileName);

    // Expands the location's environment variables and the custom arguments' (then stripped of
    // shell operators), or drops the arguments without AllowCLIArguments; drops the pre- and
    // post-commands without AllowPrePostInstallCommands. Each dropped value logs a warning.
    static InstallOptions& EnsureSecureOptions(InstallOptions& options);

    // "/" turned into "\" (but in a POSIX location, one that starts with a single "/"), then
    // %PACKAGE% and %NAME% (any letter case) replaced by the package's
    // identifier and name made valid folder names.
    static std::string ExpandPackagePlaceholders(std::string_view text, const Interfaces::IPackage& package);

    // The process environment's variables in the text, by the syntax the setting
    // ExpandEnvVarsWithPercentSyntax chooses (%NAME% when on, <NAME> when off); unknown names and
    // anything that cannot be expanded stay as written.
    static std::string ExpandEnvironmentVariables(std::string_view text);

    class StoragePath {
    public:
        // "GlobalValues." + manager part + ".json".
        static std::string Get(const Interfaces::IPackageManager& manager);
        // "PackageOptions." + manager part + "." + package part + "_" + identity hash + ".json".
        static std::string Get(const Interfaces::IPackage& package);
        // manager part + "." + the package's Id + ".json", the name of older versions.
        static std::string GetLegacy(const Interfaces::IPackage& package);
        // The manager's name without blanks and dots, made a valid file name.
        static std::string ManagerComponent(std::string_view managerName);
        // The first 16 hexadecimal digits of the identity's SHA-256 digest, lower-cased.
        static std::string IdentityHash(const Interfaces::IPackage& package);
    };
};

} // namespace Lumapak::PackageEngine::Packages
