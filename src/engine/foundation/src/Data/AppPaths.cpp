#include "Lumapak/Core/Data/AppPaths.h"
#include "Lumapak/Platform/PathText.h"

#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Logging/Logger.h"
#include "Lumapak/Core/Text/Strings.h"
#include "Lumapak/Platform/Environment.h"
#include "Lumapak/Platform/FileSystem.h"
#include "Lumapak/Platform/KnownFolders.h"
#include "src/Data/FolderHelpers.h"

#include <atomic>
#include <exception>
#include <memory>
#include <mutex>

namespace fs = std::filesystem;
using Lumapak::Core::Logging::Logger;

namespace Lumapak::Core::Data {

namespace {

std::mutex gInstallLock;
std::optional<fs::path> gInstallationDirectory;

// The portable decision: made once under its lock.
std::mutex gPortableLock;
std::atomic<bool> gPortableResolved{false};
std::optional<fs::path> gPortable;

std::mutex gElevatedLock;
std::shared_ptr<const AppPaths::ElevatedTempDirectoryCache> gElevatedCache;

using Detail::FileExists;
using Detail::FolderExists;

// Why the portable folder cannot serve, kept until it can be logged.
struct PortableFailure {
    std::string message;
    std::exception_ptr error;
};

// The portable decision without its log lines, which the callers write once no lock is held.
std::optional<fs::path> DecidePortable(const fs::path& installationFolder, std::optional<PortableFailure>& failure) {
    if (!FileExists(installationFolder / "ForceVKZPortable")) {
        return std::nullopt;
    }
    const fs::path settings = installationFolder / "Settings";
    try {
        const bool existed = FolderExists(settings);
        Detail::CreateFolder(settings);
        Detail::WriteTextFile(settings / "PermissionTestFile", "Lumapak can write here.");
        if (!existed) {
            Detail::WriteTextFile(settings / "FirstRun.pending", "");
        }
        return settings;
    } catch (const std::exception&) {
        failure =
            PortableFailure{"Could not acces/write path " + Platform::PathToUtf8(settings) +
                                ". Lumapak will NOT be run in portable mode, and User settings will be used instead",
                            std::current_exception()};
        return std::nullopt;
    }
}

void LogPortableFailure(const std::optional<PortableFailure>& failure) {
    if (failure) {
        Logger::Error(failure->message);
        Logger::Error(failure->error);
    }
}

// Full path without a trailing separator.
fs::path FullPath(const fs::path& p) {
    std::error_code error;
    fs::path full = fs::absolute(p, error);
    if (error) {
        full = p;
    }
    full = full.lexically_normal();
    if (!full.has_filename() && full.has_relative_path()) {
        full = full.parent_path();
    }
    return full;
}

} // namespace

fs::path AppPaths::BaseDirectory() {
    const fs::path exe = Platform::ExecutablePath();
    if (!exe.empty()) {
        return exe.parent_path();
    }
    std::error_code error;
    return fs::current_path(error);
}

fs::path AppPaths::InstallationDirectory() {
    {
        std::lock_guard lock(gInstallLock);
        if (gInstallationDirectory) {
            return *gInstallationDirectory;
        }
    }
    // Computed outside the lock: two first readers compute the same folder.
    fs::path folder = ResolveInstallationDirectory(BaseDirectory());
    std::lock_guard lock(gInstallLock);
    if (!gInstallationDirectory) {
        gInstallationDirectory = std::move(folder);
    }
    return *gInstallationDirectory;
}

void AppPaths::OverrideInstallationDirectoryForTests(std::optional<fs::path> folder) {
    std::lock_guard portableLock(gPortableLock);
    std::lock_guard lock(gInstallLock);
    gInstallationDirectory = std::move(folder);
    gPortable.reset();
    gPortableResolved = false;
}

fs::path AppPaths::ResolveInstallationDirectory(const fs::path& baseFolder, ExistsTest fileExists,
                                                ExistsTest folderExists) {
    const fs::path folder = FullPath(baseFolder);
    if (Text::ToLowerAscii(Platform::PathToUtf8(folder.filename())) != Text::ToLowerAscii(FrontEndFolderName)) {
        return folder;
    }
    const fs::path parent = FullPath(folder.parent_path());
    if (IsInstallRoot(parent, std::move(fileExists), std::move(folderExists))) {
        return parent;
    }
    return folder;
}

bool AppPaths::IsInstallRoot(const fs::path& folder, ExistsTest fileExists, ExistsTest folderExists) {
    if (!fileExists) {
        fileExists = FileExists;
    }
    if (!folderExists) {
        folderExists = FolderExists;
    }
    return fileExists(folder / "VKZ.UpdateManager.exe") || fileExists(folder / "tamsel.exe") ||
           fileExists(folder / "IntegrityTree.json") || folderExists(folder / "Assets" / "Utilities") ||
           folderExists(folder / "Assets" / "Data");
}

std::optional<fs::path> AppPaths::ResolvedPortableDataDirectory() {
    if (gPortableResolved.load(std::memory_order_acquire)) {
        std::lock_guard lock(gPortableLock);
        return gPortable;
    }
    std::optional<PortableFailure> failure;
    std::optional<fs::path> decided;
    {
        std::lock_guard lock(gPortableLock);
        if (!gPortableResolved.load(std::memory_order_relaxed)) {
            try {
                gPortable = DecidePortable(InstallationDirectory(), failure);
            } catch (...) {
                gPortable.reset();
            }
            gPortableResolved.store(true, std::memory_order_release);
        }
        decided = gPortable;
    }
    // Logged once the decision stands: the log asks for the scratch folder, which depends on it.
    LogPortableFailure(failure);
    return decided;
}

std::optional<fs::path> AppPaths::ResolvePortableDataDirectory(const fs::path& installationFolder) {
    std::optional<PortableFailure> failure;
    auto decided = DecidePortable(installationFolder, failure);
    LogPortableFailure(failure);
    return decided;
}

fs::path AppPaths::ScratchDirectory() {
    if (auto portable = ResolvedPortableDataDirectory()) {
        return *portable / "Temp";
    }
    return Platform::GetKnownFolder(Platform::KnownFolder::Temp) / "VKZUpdateManager";
}

void AppPaths::UseScratchDirectoryForSessionLog() {
    Logger::SetSessionLogFolder([] { return ScratchDirectory(); });
}

fs::path AppPaths::ElevatedTempDirectory() {
    const fs::path requested = ScratchDirectory() / "ElevatedWinGetTemp";
    std::shared_ptr<const ElevatedTempDirectoryCache> cache;
    {
        std::lock_guard lock(gElevatedLock);
        cache = gElevatedCache;
    }
    if (cache && cache->Unresolved.native() == requested.native()) {
        return cache->Resolved;
    }
    LinkResolution resolution = TryResolveLinkedDirectories(requested);
    if (!resolution.Resolved) {
        return resolution.Path;
    }
    auto fresh =
        std::make_shared<const ElevatedTempDirectoryCache>(ElevatedTempDirectoryCache{requested, resolution.Path});
    std::lock_guard lock(gElevatedLock);
    gElevatedCache = std::move(fresh);
    return resolution.Path;
}

fs::path AppPaths::RedirectTempToElevatedDirectory(std::map<std::string, std::string>& childEnvironment) {
    const fs::path folder = ElevatedTempDirectory();
    try {
        Detail::CreateFolder(folder);
    } catch (const IoError& e) {
        Logger::Warn("Could not create the elevated temporary directory " + Platform::PathToUtf8(folder));
        Logger::Warn(e);
    } catch (const AccessError& e) {
        Logger::Warn("Could not create the elevated temporary directory " + Platform::PathToUtf8(folder));
        Logger::Warn(e);
    }
    childEnvironment["TEMP"] = Platform::PathToUtf8(folder);
    childEnvironment["TMP"] = Platform::PathToUtf8(folder);
    return folder;
}

AppPaths::LinkResolution AppPaths::TryResolveLinkedDirectories(const fs::path& path) {
    const fs::path full = FullPath(path);
    fs::path existing = full;
    while (!FolderExists(existing)) {
        const fs::path parent = existing.parent_path();
        if (parent == existing || parent.empty()) {
            return {false, full};
        }
        existing = parent;
    }
    const auto finalPath = GetFinalDirectoryPath(existing);
    if (!finalPath) {
        Logger::Warn("Could not resolve the links in " + Platform::PathToUtf8(existing) + ", using the path as-is");
        return {false, full};
    }
    const fs::path rest = full.lexically_relative(existing);
    fs::path resolved = Platform::PathFromUtf8(*finalPath);
    if (!rest.empty() && rest != ".") {
        resolved /= rest;
    }
    return {true, resolved};
}

std::optional<std::string> AppPaths::GetFinalDirectoryPath(const fs::path& folder) {
    if (auto finalPath = GetFinalPathName(folder)) {
        return StripExtendedPathPrefix(*finalPath);
    }
    if (auto guidPath = Platform::GetFinalPathWithVolumeGuid(folder)) {
        return MapVolumeGuidPath(*guidPath, GetVolumeMountPath);
    }
    return std::nullopt;
}

std::optional<std::string> AppPaths::GetFinalPathName(const fs::path& folder) { return Platform::GetFinalPath(folder); }

std::optional<std::string> AppPaths::GetVolumeMountPath(std::string_view volumeName) {
    return Platform::GetVolumeMountPath(volumeName);
}

std::string AppPaths::StripExtendedPathPrefix(std::string_view path) {
    constexpr std::string_view kUnc = R"(\\?\UNC\)";
    constexpr std::string_view kPlain = R"(\\?\)";
    if (path.starts_with(kUnc)) {
        return R"(\\)" + std::string(path.substr(kUnc.size()));
    }
    if (path.starts_with(kPlain)) {
        return std::string(path.substr(kPlain.size()));
    }
    return std::string(path);
}

std::optional<std::string> AppPaths::MapVolumeGuidPath(std::string_view guidPath, const MountPathLookup& mountPathOf) {
    constexpr std::string_view kVolume = R"(\\?\Volume{)";
    if (guidPath.size() <= 10 || !Text::StartsWithIgnoreCase(guidPath, kVolume)) {
        return std::nullopt;
    }
    const auto slash = guidPath.find('\\', 11);
    if (slash == std::string_view::npos) {
        return std::nullopt;
    }
    const std::string_view volume = guidPath.substr(0, slash + 1);
    const std::string_view rest = guidPath.substr(slash + 1);
    auto mount = mountPathOf ? mountPathOf(volume) : std::nullopt;
    if (!mount) {
        return std::nullopt;
    }
    // Joined by the Windows rule: one separator between the two parts.
    std::string out = *mount;
    if (!rest.empty()) {
        if (!out.empty() && out.back() != '\\' && out.back() != '/') {
            out.push_back('\\');
        }
        out.append(rest);
    }
    return out;
}

} // namespace Lumapak::Core::Data
