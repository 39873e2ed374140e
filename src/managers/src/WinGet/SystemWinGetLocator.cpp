/*
 * Builds an ordered list of the winget.exe files that exist in the per-user WindowsApps folder and
 * in the App Installer folders recorded in the registry. One overload supplies the real local data
 * folder and registry reader to another that takes both as arguments, joins the file name to each
 * candidate folder and keeps what the caller's fileExists accepts. If the registry yields no App
 * Installer folder the list is empty, even when the WindowsApps folder is known. Otherwise
 * WindowsApps comes first and the install folders follow, newest version first. Nothing is cached,
 * so each call reads the registry again.
 */
#include "Lumapak/PackageEngine/WinGet/SystemWinGetLocator.h"
#include "Lumapak/Platform/PathText.h"

#include "Lumapak/Core/Logging/Logger.h"
#include "Lumapak/Core/Text/Strings.h"
#include "Lumapak/Platform/KnownFolders.h"
#include "Lumapak/Platform/Registry.h"
#include "Lumapak/Platform/SearchPath.h"

#include <algorithm>
#include <utility>

namespace fs = std::filesystem;

namespace Lumapak::PackageEngine::WinGet {

namespace {

namespace Text = Core::Text;

using Lumapak::Core::Text::IsBlank;

// A dotted version of two to four numbers; none otherwise.
std::optional<std::vector<std::uint64_t>> ReadDottedVersion(std::string_view text) {
    const auto parts = Text::Split(text, '.');
    if (parts.size() < 2 || parts.size() > 4) {
        return std::nullopt;
    }
    std::vector<std::uint64_t> numbers;
    for (const auto& part : parts) {
        // The limit of 19 digits keeps std::stoull from overflowing: the largest such number,
        // 9999999999999999999, is below the 64-bit maximum of 18446744073709551615. The empty test
        // rejects text such as "1..2", which would make std::stoull throw.
        if (part.empty() || part.size() > 19 ||
            !std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            return std::nullopt;
        }
        numbers.push_back(std::stoull(part));
    }
    return numbers;
}

// Missing parts count as zero, so 1.22 and 1.22.0.0 are the same version.
bool Newer(const std::vector<std::uint64_t>& a, const std::vector<std::uint64_t>& b) {
    // The first differing part decides: 1.22.3 against 1.22 compares 3 with 0 and is newer. Equal
    // versions give false in both directions, which the sort below needs from its comparison.
    for (std::size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
        const auto x = i < a.size() ? a[i] : 0;
        const auto y = i < b.size() ? b[i] : 0;
        if (x != y) {
            return x > y;
        }
    }
    return false;
}

} // namespace

std::vector<fs::path> SystemWinGetLocator::EnumerateOffPathExecutables(const FileExists& fileExists) {
    return EnumerateOffPathExecutables(fileExists,
                                       Platform::GetKnownFolder(Platform::KnownFolder::LocalApplicationData),
                                       &ReadAppInstallerInstallDirectories);
}

std::vector<fs::path> SystemWinGetLocator::EnumerateOffPathExecutables(const FileExists& fileExists,
                                                                       const fs::path& localAppData,
                                                                       const FolderReader& readFolders) {
    std::vector<fs::path> found;
    for (const auto& folder : EnumerateCandidateDirectories(readFolders, localAppData)) {
        auto candidate = folder / "winget.exe";
        if (fileExists(candidate)) {
            found.push_back(std::move(candidate));
        }
    }
    return found;
}

std::vector<fs::path> SystemWinGetLocator::EnumerateCandidateDirectories(const FolderReader& readFolders,
                                                                         const fs::path& localAppData) {
    // An empty reader function is treated like a reader that found nothing.
    auto appInstaller = readFolders ? readFolders() : std::vector<fs::path>{};
    if (appInstaller.empty()) {
        // Without App Installer no alias can point at winget.exe either.
        return {};
    }
    std::vector<fs::path> folders;
    // With a blank base the joined path would be relative, "Microsoft\WindowsApps", and would be
    // looked up under the current directory.
    if (!IsBlank(Platform::PathToUtf8(localAppData))) {
        folders.push_back(localAppData / "Microsoft" / "WindowsApps");
    }
    folders.insert(folders.end(), std::make_move_iterator(appInstaller.begin()),
                   std::make_move_iterator(appInstaller.end()));
    return folders;
}

// Returns the install folders from newest to oldest. A missing key gives an empty list, and so
// does an exception, even if some folders had already been read; it is logged at debug level only.
std::vector<fs::path> SystemWinGetLocator::ReadAppInstallerInstallDirectories() {
    try {
        const auto packages = Platform::RegistryKey::Open(Platform::RegistryHive::CurrentUser,
                                                          Platform::RegistryView::Registry64, PackagesKey);
        if (!packages) {
            return {};
        }
        std::vector<std::pair<std::vector<std::uint64_t>, fs::path>> found;
        for (const auto& name : packages->SubKeyNames()) {
            if (!IsAppInstallerPackageFullName(name)) {
                continue;
            }
            // The subkey can disappear between listing and opening, for instance while the package
            // is being updated. A missing key, a missing value and a blank folder all skip the
            // entry.
            const auto package = packages->OpenSubKey(name);
            const auto folder = package ? package->GetText(PackageRootFolderValue) : std::nullopt;
            if (folder && !IsBlank(*folder)) {
                found.emplace_back(ParsePackageVersion(name), Platform::ToFileSystemPath(*folder));
            }
        }
        // Descending order puts the newest version first. The stable sort keeps entries with equal
        // versions in the order in which the registry listed them.
        std::stable_sort(found.begin(), found.end(),
                         [](const auto& a, const auto& b) { return Newer(a.first, b.first); });
        std::vector<fs::path> folders;
        for (auto& entry : found) {
            folders.push_back(std::move(entry.second));
        }
        return folders;
    } catch (const std::exception& error) {
        Core::Logging::Logger::Debug("Could not read the App Installer install location from the registry: " +
                                         std::string(error.what()),
                                     "ReadAppInstallerInstallDirectories");
        return {};
    }
}

bool SystemWinGetLocator::IsAppInstallerPackageFullName(std::string_view name) {
    const auto parts = Text::Split(name, '_');
    return parts.size() >= 4 && Text::EqualsIgnoreCase(parts.front(), "Microsoft.DesktopAppInstaller") &&
           Text::EqualsIgnoreCase(parts.back(), "8wekyb3d8bbwe");
}

std::vector<std::uint64_t> SystemWinGetLocator::ParsePackageVersion(std::string_view name) {
    const auto parts = Text::Split(name, '_');
    if (parts.size() >= 2) {
        if (auto version = ReadDottedVersion(parts[1])) {
            return *version;
        }
    }
    // A name without a readable version sorts as 0.0, behind any real version, but its folder
    // remains a candidate.
    return {0, 0};
}

} // namespace Lumapak::PackageEngine::WinGet
