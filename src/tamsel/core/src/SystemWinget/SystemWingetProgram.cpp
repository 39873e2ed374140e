// Finding winget.exe: the configured path, the running program's folder, PATH, and the folders
// App Installer is installed in.

#include "Lumapak/Platform/PathText.h"
#include "Vestrel/Tamsel/Core/SystemWingetSourceStore.h"

#include "Vestrel/Tamsel/Core/RestSource.h"

#include "Lumapak/Core/Data/AppPaths.h"
#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Logging/Logger.h"
#include "Lumapak/Core/Security/Elevation.h"
#include "Lumapak/Core/Text/Strings.h"
#include "Lumapak/Platform/Environment.h"
#include "Lumapak/Platform/FileProtection.h"
#include "Lumapak/Platform/KnownFolders.h"
#include "Lumapak/Platform/Registry.h"
#include "Lumapak/Platform/SearchPath.h"

#include <algorithm>
#include <system_error>
#include <utility>

namespace Vestrel::Tamsel::Core {

namespace fs = std::filesystem;
namespace Platform = Lumapak::Platform;
namespace Strings = Lumapak::Core::Text;
using Lumapak::Core::InvalidOperationError;

namespace {

// Locates the winget executable by trying candidates in a fixed order, and throws
// InvalidOperationError when none of them counts. The ResolveProgram without parameters gathers
// the inputs of the running process and builds the test a candidate must pass; the overload with
// parameters does the search using just what it is handed. Fallback folders are asked for after
// the other folders have failed: the user's WindowsApps folder, then the App Installer package
// folders named in the registry, highest version first. In an elevated process the test also
// resolves links and checks who can change the file, and the resolved path is returned.
bool IsBlank(const fs::path& path) { return IsNullOrWhiteSpace(Lumapak::Platform::PathToUtf8(path)); }

// A PATH entry as a folder: blanks around it, then double quotes at both ends, dropped.
std::string_view PathEntry(std::string_view entry) {
    // Blanks go first, because a quote behind a blank would not be at the end of the text. An
    // entry made of quotes alone comes out empty, which the caller skips.
    entry = Strings::Trim(entry);
    while (!entry.empty() && entry.front() == '"') {
        entry.remove_prefix(1);
    }
    while (!entry.empty() && entry.back() == '"') {
        entry.remove_suffix(1);
    }
    return entry;
}

} // namespace

fs::path SystemWingetSourceStore::ResolveProgram() {
    const bool elevated = Lumapak::Core::Security::IsAdministrator();
    // Elevated, a link is resolved once: the file judged is the file started, whatever the link
    // leads to afterwards. The search stops at the first candidate that counts.
    fs::path judged;
    const FileExistsTest counts = [elevated, &judged](const fs::path& candidate) {
        std::error_code error;
        if (!elevated) {
            return fs::is_regular_file(candidate, error);
        }
        // The overload with an error code reports a missing file as an error instead of throwing,
        // so an absent candidate just fails the test and the search goes on.
        fs::path resolved = fs::canonical(candidate, error);
        if (error || !fs::is_regular_file(resolved, error)) {
            return false;
        }
        // The check is made on the resolved file, since the protection of a link says nothing
        // about its target.
        if (!Platform::IsAdministratorOnly(resolved)) {
            Lumapak::Core::Logging::Logger::Warn("Not running " + Lumapak::Platform::PathToUtf8(candidate) +
                                                 " elevated: users other than administrators can change it.");
            return false;
        }
        judged = std::move(resolved);
        return true;
    };
    auto program = ResolveProgram(Platform::GetEnvironmentVariable(PathVariable), CurrentExecutableDirectory(),
                                  Platform::ProcessSearchPath(), &FallbackDirectories, counts);
    // A search that finds nothing has thrown by now, and one that succeeds returns right after the
    // first accepted candidate, so judged holds the resolved form of program.
    return elevated ? judged : program;
}

fs::path SystemWingetSourceStore::ResolveProgram(const Text& configuredPath, const fs::path& executableDirectory,
                                                 const Text& pathValue, const FolderProvider& fallbackDirectories,
                                                 const FileExistsTest& fileExists) {
    // A configured path is binding: if it leads nowhere the search ends with an error and does not
    // fall back to PATH, so a wrong setting is noticed.
    if (!IsNullOrWhiteSpace(configuredPath)) {
        const fs::path configured = Lumapak::Platform::PathFromUtf8(*configuredPath);
        if (fileExists(configured)) {
            return configured;
        }
        // The setting may name a folder too: D:\Tools fails the first test because it is no
        // regular file, and the executable is then looked for inside it.
        if (fileExists(configured / ExecutableName)) {
            return configured / ExecutableName;
        }
        throw InvalidOperationError(std::string(PathVariable) + " is set to " + *configuredPath + ", where no " +
                                    std::string(ExecutableName) + " was found.");
    }

    std::vector<fs::path> folders;
    if (!IsBlank(executableDirectory)) {
        folders.push_back(executableDirectory);
    }
    for (const auto& entry : Strings::Split(pathValue.value_or(""), ';')) {
        // An empty entry, as between the semicolons of "C:\A;;C:\B", must be dropped: joined with
        // the executable's name it would give a relative path, looked up in the current directory.
        if (const auto folder = PathEntry(entry); !folder.empty()) {
            folders.emplace_back(folder);
        }
    }
    if (auto found = FirstProgramIn(folders, fileExists)) {
        return *found;
    }
    // The provider may be empty, and it is called this late so that the registry is read only when
    // the folders above held no program.
    if (fallbackDirectories) {
        if (auto found = FirstProgramIn(fallbackDirectories(), fileExists)) {
            return *found;
        }
    }
    throw InvalidOperationError(std::string(ExecutableName) +
                                " was not found on the PATH or in the App Installer install locations. Set " +
                                std::string(PathVariable) + " to its full path, or install the App Installer.");
}

fs::path SystemWingetSourceStore::CurrentExecutableDirectory() {
    const auto executable = Platform::ExecutablePath();
    if (IsBlank(executable)) {
        return Lumapak::Core::Data::AppPaths::BaseDirectory();
    }
    return executable.parent_path();
}

std::optional<fs::path> SystemWingetSourceStore::FirstProgramIn(const std::vector<fs::path>& folders,
                                                                const FileExistsTest& fileExists) {
    for (const auto& folder : folders) {
        auto candidate = folder / ExecutableName;
        // A rejected candidate does not end the search; the next folder gets its turn, so the
        // order of folders decides which of several programs wins.
        if (fileExists(candidate)) {
            return candidate;
        }
    }
    return std::nullopt;
}

std::vector<fs::path> SystemWingetSourceStore::FallbackDirectories() {
    std::vector<fs::path> folders;
    const auto localData = Platform::GetKnownFolder(Platform::KnownFolder::LocalApplicationData);
    // Without this test a blank base would turn the fallback into a relative path.
    if (!IsBlank(localData)) {
        folders.push_back(localData / "Microsoft" / "WindowsApps");
    }
    auto packages = AppInstallerPackageDirectories();
    folders.insert(folders.end(), std::make_move_iterator(packages.begin()), std::make_move_iterator(packages.end()));
    return folders;
}

std::vector<fs::path> SystemWingetSourceStore::AppInstallerPackageDirectories() {
    const auto packages = Platform::RegistryKey::Open(Platform::RegistryHive::CurrentUser,
                                                      Platform::RegistryView::Registry64, InstalledPackagesKey);
    if (!packages) {
        return {};
    }
    std::vector<std::pair<std::string, std::string>> found; // (version, folder)
    for (const auto& fullName : packages->SubKeyNames()) {
        const auto name = ParsePackageFullName(fullName);
        if (!name || !name->IsValid || !Strings::EqualsIgnoreCase(name->FamilyName, AppInstallerFamily) ||
            Strings::StartsWithIgnoreCase(name->ResourceId, "split.")) {
            continue;
        }
        const auto package = packages->OpenSubKey(fullName);
        // A subkey that cannot be opened and a value that is absent both end up as no folder, and
        // the package is passed over.
        const auto folder = package ? package->GetText(PackageRootFolderValue) : std::nullopt;
        if (!IsNullOrWhiteSpace(folder)) {
            found.emplace_back(name->Version, *folder);
        }
    }
    // A positive comparison puts the higher version in front. The sort is stable, so equal
    // versions keep the order in which the registry listed them.
    std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
        return RestSource::CompareVersionStrings(a.first, b.first) > 0;
    });
    std::vector<fs::path> folders;
    folders.reserve(found.size());
    for (auto& [version, folder] : found) {
        folders.push_back(Platform::ToFileSystemPath(folder));
    }
    return folders;
}

std::optional<PackageFullName> SystemWingetSourceStore::ParsePackageFullName(std::string_view fullName) {
    const auto parts = Strings::Split(fullName, '_');
    if (parts.size() < 5) {
        return std::nullopt;
    }
    const std::size_t count = parts.size();
    PackageFullName name;
    name.Name = Strings::Join(std::vector<std::string>(parts.begin(), parts.end() - 4), "_");
    name.Version = Strings::Trim(parts[count - 4]);
    name.Architecture = Strings::Trim(parts[count - 3]);
    name.ResourceId = Strings::Trim(parts[count - 2]);
    name.PublisherId = Strings::Trim(parts[count - 1]);
    // A text with enough parts is returned even when a required one is blank, so callers must
    // check IsValid as well as the optional. Architecture and resource id may be empty.
    name.IsValid = !name.Name.empty() && !name.Version.empty() && !name.PublisherId.empty();
    name.FamilyName =
        name.Name + "_" + (name.ResourceId.empty() ? std::string() : name.ResourceId + "_") + name.PublisherId;
    return name;
}

} // namespace Vestrel::Tamsel::Core
