#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace Lumapak::Core::Data {

class AppPaths {
public:
    using ExistsTest = std::function<bool(const std::filesystem::path&)>;

    static std::filesystem::path InstallationDirectory();
    static std::optional<std::filesystem::path> ResolvedPortableDataDirectory();
    // Not created here; the log creates it when it first writes.
    static std::filesystem::path ScratchDirectory();
    static std::filesystem::path ElevatedTempDirectory();

    static std::filesystem::path ResolveInstallationDirectory(const std::filesystem::path& baseFolder,
                                                              ExistsTest fileExists = {},
                                                              ExistsTest folderExists = {});
    static std::optional<std::filesystem::path> ResolvePortableDataDirectory(
        const std::filesystem::path& installationFolder);
    static bool IsInstallRoot(const std::filesystem::path& folder, ExistsTest fileExists = {},
                              ExistsTest folderExists = {});
};

class BundledAssets {
public:
    // `relativePath` uses "/" separators, relative to the installation's "Assets" folder.
    static std::filesystem::path DiskPath(std::string_view relativePath);
    static bool Exists(std::string_view relativePath);
    // Raises FileNotFoundError "Bundled asset not found" when missing.
    static std::string ReadAllText(std::string_view relativePath);
};

} // namespace Lumapak::Core::Data
