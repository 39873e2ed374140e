// Placeholder until the full data-folder logic lands: per-user folders only.
#include "Lumapak/Core/Data/AppPaths.h"
#include "Lumapak/Core/Data/CoreData.h"

#include "Lumapak/Core/Errors.h"

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace Lumapak::Core::Data {

namespace {
std::mutex gLock;
std::optional<fs::path> gOverride;
std::string gElevationTool;

std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}
} // namespace

std::optional<fs::path> CoreData::DataDirectoryOverride() {
    std::lock_guard lock(gLock);
    return gOverride;
}
void CoreData::SetDataDirectoryOverride(std::optional<fs::path> path) {
    std::lock_guard lock(gLock);
    gOverride = std::move(path);
}
fs::path CoreData::GetUserHomeDirectory() { return Env("HOME"); }
fs::path CoreData::GetLocalDataRoot() {
    auto xdg = Env("XDG_DATA_HOME");
    return xdg.empty() ? GetUserHomeDirectory() / ".local" / "share" : fs::path(xdg);
}
fs::path CoreData::PerUserDataDirectoryPath() { return GetLocalDataRoot() / "Morvane Solutions" / "VKZUpdateManager"; }
fs::path CoreData::LumapakDataDirectory() {
    if (auto o = DataDirectoryOverride()) {
        return *o;
    }
    auto p = PerUserDataDirectoryPath();
    fs::create_directories(p);
    return p;
}
fs::path CoreData::LumapakUserConfigurationDirectory() {
    auto p = LumapakDataDirectory() / "Configuration";
    fs::create_directories(p);
    return p;
}
fs::path CoreData::LumapakInstallationOptionsDirectory() {
    auto p = LumapakDataDirectory() / "InstallationOptions";
    fs::create_directories(p);
    return p;
}
fs::path CoreData::LumapakCacheDirectory_Data() {
    auto p = LumapakDataDirectory() / "CachedMetadata";
    fs::create_directories(p);
    return p;
}
fs::path CoreData::LumapakExecutableFile() { return fs::read_symlink("/proc/self/exe"); }
fs::path CoreData::WindowsPowerShellPath() { return {}; }
fs::path CoreData::PowerShellOperationLauncher() {
    return AppPaths::InstallationDirectory() / "Assets" / "Utilities" / "lumapak_ps_operation.ps1";
}
std::string CoreData::ElevationToolPath() {
    std::lock_guard lock(gLock);
    return gElevationTool;
}
void CoreData::SetElevationToolPath(std::string path) {
    std::lock_guard lock(gLock);
    gElevationTool = std::move(path);
}
int CoreData::CODE_PAGE() { return 65001; }
int CoreData::GetCodePage() { return 65001; }
std::string CoreData::ConsoleEncoding() { return "UTF-8"; }
std::string CoreData::NormalizeExecutablePath(std::string_view path) { return std::string(path); }

fs::path AppPaths::InstallationDirectory() { return CoreData::LumapakExecutableFile().parent_path(); }
std::optional<fs::path> AppPaths::ResolvedPortableDataDirectory() { return std::nullopt; }
fs::path AppPaths::ScratchDirectory() {
    auto tmp = Env("TMPDIR");
    return (tmp.empty() ? fs::path("/tmp") : fs::path(tmp)) / "VKZUpdateManager";
}
fs::path AppPaths::ElevatedTempDirectory() { return ScratchDirectory() / "ElevatedWinGetTemp"; }
fs::path AppPaths::ResolveInstallationDirectory(const fs::path& baseFolder, ExistsTest, ExistsTest) {
    return baseFolder;
}
std::optional<fs::path> AppPaths::ResolvePortableDataDirectory(const fs::path&) { return std::nullopt; }
bool AppPaths::IsInstallRoot(const fs::path&, ExistsTest, ExistsTest) { return false; }

fs::path BundledAssets::DiskPath(std::string_view relativePath) {
    fs::path p = AppPaths::InstallationDirectory() / "Assets";
    std::string piece;
    std::stringstream ss{std::string(relativePath)};
    while (std::getline(ss, piece, '/')) {
        p /= piece;
    }
    return p;
}
bool BundledAssets::Exists(std::string_view relativePath) { return fs::is_regular_file(DiskPath(relativePath)); }
std::string BundledAssets::ReadAllText(std::string_view relativePath) {
    const auto p = DiskPath(relativePath);
    std::ifstream in(p, std::ios::binary);
    if (!in) {
        throw FileNotFoundError("Bundled asset not found", p);
    }
    std::ostringstream ss;
    ss << in.rdbuf();
    std::string text = ss.str();
    if (text.rfind("\xEF\xBB\xBF", 0) == 0) {
        text.erase(0, 3);
    }
    return text;
}

} // namespace Lumapak::Core::Data
