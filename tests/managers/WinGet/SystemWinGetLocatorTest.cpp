// Where a winget.exe off the search path is looked for: the App Installer registrations of the
// current user, newest first, after the execution-alias folder, and nothing at all without them.

#include "Lumapak/PackageEngine/WinGet/SystemWinGetLocator.h"

#include "FakeRegistry.h"

#include <gtest/gtest.h>

#include <set>

namespace {

namespace fs = std::filesystem;
using Lumapak::PackageEngine::WinGet::SystemWinGetLocator;

// Opens a section heading of the fake registry text and leaves its bracket open: each use below
// appends a package full name and the closing "]".
const std::string Key = "[HKCU\\" + std::string(SystemWinGetLocator::PackagesKey) + "\\";

TEST(SystemWinGetLocatorTest, AppInstallerFoldersComeNewestFirstAndOnlyFromItsRegistrations) {
    // Version 1.22 is written second yet expected first, so the order comes from the versions and
    // not from the text. The 1.23 entry has no PackageRootFolder and the 1.24 entry a blank one,
    // so both drop out although their versions are higher. Paint has a folder but is another
    // package.
    const auto registry =
        VkzTest::FakeRegistry::FromText(Key +
                                        "Microsoft.DesktopAppInstaller_1.21.3482.0_x64__8wekyb3d8bbwe]\n"
                                        "PackageRootFolder=sz:C:\\Apps\\AppInstaller_1.21\n" +
                                        Key +
                                        "Microsoft.DesktopAppInstaller_1.22.10582.0_x64__8WEKYB3D8BBWE]\n"
                                        "PackageRootFolder=sz:C:\\Apps\\AppInstaller_1.22\n" +
                                        Key +
                                        "Microsoft.DesktopAppInstaller_1.23.1.0_x64__8wekyb3d8bbwe]\n"
                                        "Other=sz:no root folder\n" +
                                        Key +
                                        "Microsoft.DesktopAppInstaller_1.24.0.0_x64__8wekyb3d8bbwe]\n"
                                        "PackageRootFolder=sz:   \n" +
                                        Key +
                                        "Microsoft.Paint_11.2.0.0_x64__8wekyb3d8bbwe]\n"
                                        "PackageRootFolder=sz:C:\\Apps\\Paint\n");
    // The read below takes no registry argument, so the override must stand before it and last
    // until it returns.
    Lumapak::Platform::ScopedRegistryOverride useIt(registry);
    EXPECT_EQ(SystemWinGetLocator::ReadAppInstallerInstallDirectories(),
              (std::vector<fs::path>{"C:/Apps/AppInstaller_1.22", "C:/Apps/AppInstaller_1.21"}));
}

TEST(SystemWinGetLocatorTest, CandidateFoldersNeedAnAppInstallerRegistration) {
    const auto none = [] { return std::vector<fs::path>{}; };
    const auto two = [] { return std::vector<fs::path>{"/apps/1.22", "/apps/1.21"}; };
    // A local data folder is given and the list is still empty: the alias folder counts as a
    // candidate just when some registration exists.
    EXPECT_TRUE(SystemWinGetLocator::EnumerateCandidateDirectories(none, "/home/u/.local/share").empty());
    EXPECT_EQ(SystemWinGetLocator::EnumerateCandidateDirectories(two, "/home/u/.local/share"),
              (std::vector<fs::path>{"/home/u/.local/share/Microsoft/WindowsApps", "/apps/1.22", "/apps/1.21"}));
    // A blank local data folder drops the alias folder instead of giving a path built on blanks.
    EXPECT_EQ(SystemWinGetLocator::EnumerateCandidateDirectories(two, "  "),
              (std::vector<fs::path>{"/apps/1.22", "/apps/1.21"}));

    // Three candidate folders but two files: 1.22 has none and is passed over. The result follows
    // the candidate order, since the set itself would sort "/apps" before "/home".
    const std::set<fs::path> files = {"/apps/1.21/winget.exe", "/home/u/.local/share/Microsoft/WindowsApps/winget.exe"};
    EXPECT_EQ(
        SystemWinGetLocator::EnumerateOffPathExecutables([&](const fs::path& p) { return files.contains(p); },
                                                         "/home/u/.local/share", two),
        (std::vector<fs::path>{"/home/u/.local/share/Microsoft/WindowsApps/winget.exe", "/apps/1.21/winget.exe"}));
}

TEST(SystemWinGetLocatorTest, PackageNamesAndVersionsRead) {
    // Name and publisher suffix match in either case.
    EXPECT_TRUE(SystemWinGetLocator::IsAppInstallerPackageFullName(
        "microsoft.desktopappinstaller_1.22.10582.0_x64__8WEKYB3D8BBWE"));
    // Without the publisher part it is no full name, whatever its start.
    EXPECT_FALSE(SystemWinGetLocator::IsAppInstallerPackageFullName("Microsoft.DesktopAppInstaller_1.22_x64"));
    EXPECT_FALSE(SystemWinGetLocator::IsAppInstallerPackageFullName(
        "Microsoft.DesktopAppInstaller_1.22.1.0_x64__otherpublisher"));
    EXPECT_EQ(SystemWinGetLocator::ParsePackageVersion("Microsoft.DesktopAppInstaller_1.22.10582.0_x64__8wekyb3d8bbwe"),
              (std::vector<std::uint64_t>{1, 22, 10582, 0}));
    // A version that is no number reads as 0.0.
    EXPECT_EQ(SystemWinGetLocator::ParsePackageVersion("Microsoft.DesktopAppInstaller_beta_x64__8wekyb3d8bbwe"),
              (std::vector<std::uint64_t>{0, 0}));
    // A lone "1" is not taken as a version either: it also gives 0.0, not 1.
    EXPECT_EQ(SystemWinGetLocator::ParsePackageVersion("Microsoft.DesktopAppInstaller_1_x64__8wekyb3d8bbwe"),
              (std::vector<std::uint64_t>{0, 0}));
}

} // namespace
