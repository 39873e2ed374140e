#pragma once
// The installation folder, portable mode, the scratch folders, and the read-only assets.

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace Lumapak::Core::Data {

class AppPaths {
public:
    using ExistsTest = std::function<bool(const std::filesystem::path&)>;
    using MountPathLookup = std::function<std::optional<std::string>(std::string_view volumeName)>;

    // The folder of the installation layout that holds the desktop program's own files below the
    // installation folder.
    static constexpr std::string_view FrontEndFolderName = "Frontend";

    // The link-resolved elevated scratch folder, kept for the path it was made for.
    struct ElevatedTempDirectoryCache {
        std::filesystem::path Unresolved;
        std::filesystem::path Resolved;
        bool operator==(const ElevatedTempDirectoryCache&) const = default;
    };

    struct LinkResolution {
        bool Resolved = false;
        // The resolved path, or the full input path when unresolved.
        std::filesystem::path Path;
        bool operator==(const LinkResolution&) const = default;
    };

    // The folder of the running executable (the current folder when the system gives none).
    static std::filesystem::path BaseDirectory();
    // ResolveInstallationDirectory(BaseDirectory()), computed at the first read and kept.
    static std::filesystem::path InstallationDirectory();
    // Replaces the kept installation folder and forgets the portable decision; for tests, which
    // cannot place files beside the test program.
    static void OverrideInstallationDirectoryForTests(std::optional<std::filesystem::path> folder);

    // The portable data folder of this run, decided once (null when not portable).
    static std::optional<std::filesystem::path> ResolvedPortableDataDirectory();
    // Not created here; the log creates it when it first writes.
    static std::filesystem::path ScratchDirectory();
    // Points the process's session log at ScratchDirectory() / "session.log", asked at every line
    // so that it follows the portable decision and TMPDIR. Every program calls it once at start-up
    // (the test and benchmark support do, before main).
    static void UseScratchDirectoryForSessionLog();
    static std::filesystem::path ElevatedTempDirectory();
    // Creates the elevated scratch folder (a failure is logged as a warning) and points "TEMP"
    // and "TMP" of the child's environment at it.
    static std::filesystem::path RedirectTempToElevatedDirectory(std::map<std::string, std::string>& childEnvironment);

    static std::filesystem::path ResolveInstallationDirectory(const std::filesystem::path& baseFolder,
                                                              ExistsTest fileExists = {}, ExistsTest folderExists = {});
    // Portable mode for an installation folder: its "Settings" folder when "ForceVKZPortable" is
    // beside the program and the folder is writable; null otherwise (a failure is logged).
    static std::optional<std::filesystem::path> ResolvePortableDataDirectory(
        const std::filesystem::path& installationFolder);
    static bool IsInstallRoot(const std::filesystem::path& folder, ExistsTest fileExists = {},
                              ExistsTest folderExists = {});

    static LinkResolution TryResolveLinkedDirectories(const std::filesystem::path& path);
    // Final (link-resolved) path of an existing folder, or null.
    static std::optional<std::string> GetFinalDirectoryPath(const std::filesystem::path& folder);
    static std::optional<std::string> GetFinalPathName(const std::filesystem::path& folder);
    static std::optional<std::string> GetVolumeMountPath(std::string_view volumeName);
    // "\\?\UNC\server\share" -> "\\server\share"; "\\?\C:\x" -> "C:\x"; other text unchanged.
    static std::string StripExtendedPathPrefix(std::string_view path);
    // "\\?\Volume{guid}\rest" -> the volume's mount path joined with "rest"; null when the text is
    // not such a path or the volume has no mount path.
    static std::optional<std::string> MapVolumeGuidPath(std::string_view guidPath, const MountPathLookup& mountPathOf);
};

class BundledAssets {
public:
    // `relativePath` uses "/" separators, relative to the installation's "Assets" folder.
    static std::filesystem::path DiskPath(std::string_view relativePath);
    static bool Exists(std::string_view relativePath);
    // The file as UTF-8 text (a UTF-8 or UTF-16 byte-order mark is honoured); raises
    // FileNotFoundError "Bundled asset not found" when missing.
    static std::string ReadAllText(std::string_view relativePath);
};

} // namespace Lumapak::Core::Data
