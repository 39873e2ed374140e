/*
 * Drives the collector of installed packages against in-memory registries parsed from text, where
 * a bracketed hive and key is followed by its values as name=type:data. Most expectations flatten
 * each package into one string, so a table row can state both the content and the order of a whole
 * list. Environment variables set the Windows folder used for leaving out system entries, and they
 * have to be in place before collecting. A registry wrapper that throws on chosen keys shows that
 * one unreadable branch costs only its own entries. The two name parsers, for packed GUIDs and
 * MSIX full names, are also called directly.
 */
#include "Vestrel/Tamsel/Core/InstalledPackages.h"

#include "FakeRegistry.h"
#include "TestSupport.h"

#include "Lumapak/Core/Text/Strings.h"
#include "Lumapak/Platform/KnownFolders.h"
#include "Lumapak/Platform/PathText.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

using namespace Vestrel::Tamsel::Core;
using namespace VkzTest;
namespace TextUtil = Lumapak::Core::Text;

namespace {

// Holds no hive, because the same path exists under HKLM and HKCU and the constants below put the
// hive in front.
constexpr const char* kUninstall = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

// One line per record: local id, version, category, then the product, upgrade and family lists.
std::string Line(const InstalledPackage& p) {
    // The id and the three lists are dereferenced unchecked, so each collected package must have
    // them set, even if a list is empty. Version and category fall back to "-", which keeps an
    // absent value apart from the collector's own "Unknown". Name, publisher, scope and location
    // are not part of the line; FillsEveryFieldOfAnUninstallEntry checks those.
    return *p.LocalId + " v=" + p.InstalledVersion.value_or("-") + " " + p.InstallerCategory.value_or("-") +
           " pc=" + TextUtil::Join(*p.ProductCodes, ",") + " uc=" + TextUtil::Join(*p.UpgradeCodes, ",") +
           " pfn=" + TextUtil::Join(*p.PackageFamilyNames, ",");
}

// Keeps the order of the input, so comparing the result with a list also checks the order in which
// Collect returns packages.
std::vector<std::string> Lines(const std::vector<InstalledPackage>& packages) {
    std::vector<std::string> lines;
    for (const auto& p : packages) {
        lines.push_back(Line(p));
    }
    return lines;
}

// Gives only the key header; the values are appended by the caller and belong to this key until
// the next header. With kHklm and "Tool" it yields
// "[HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\Tool]" and a newline.
std::string Uninstall(const std::string& hiveAndPrefix, const std::string& name) {
    return "[" + hiveAndPrefix + "\\" + name + "]\n";
}

// The left side has to be a std::string already, as two character pointers cannot be added.
const std::string kHklm = std::string("HKLM\\") + kUninstall;
// The separate branch in which 64-bit Windows keeps the entries of 32-bit programs. Whatever is
// found here is expected with X86 in its id, while the plain branch gives X64.
const std::string kHklm32 = "HKLM\\SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
const std::string kHkcu = std::string("HKCU\\") + kUninstall;
const std::string kHkcu32 = "HKCU\\SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
// The space that ends the first literal belongs to the key name "Local Settings"; without it the
// joined path would name another key and the MSIX rows would find nothing.
const std::string kAppModelHkcu =
    "HKCU\\Software\\Classes\\Local "
    "Settings\\Software\\Microsoft\\Windows\\CurrentVersion\\AppModel\\Repository\\Packages";

TEST(InstalledPackages, ReadsTheRegistryTrees) {
    struct Case {
        const char* name;
        // Upgrade codes are found backwards: the key name is the packed upgrade code and each
        // value name a packed product code. In that row 87654321BA09FEDC2143658709BADCFE unpacks
        // to {12345678-90ab-cdef-1234-567890abcdef}, the entry's key name, so the entry receives
        // {a1b2c3d4-0000-1111-2222-333344445555}, unpacked from 4D3C2B1A000011112222333344445555.
        // The second key has 31 digits instead of 32 and is skipped, as is the value
        // NOTAPACKEDGUID. An entry with an UpgradeCode of its own keeps that one.
        std::string fixture;
        // With nullopt both hives are read. "Machine" and "USER" narrow the search to one hive,
        // the latter showing that case does not matter, while an unknown word such as "users"
        // narrows nothing.
        Text scope;
        // In the order Collect must return: machine entries, then user entries, then in the user
        // hive X64 before X86. Within one branch it is the registry's enumeration order, which
        // ignores case here, so "b" comes before "C".
        std::vector<std::string> expected;
    };
    // The MSIX row holds seven packages and expects three. Split is dropped for its "split."
    // resource, Sys for a root folder below Windows, Nameless for having no name and Broken
    // because its key name has too few parts. Caps has no DisplayName but is kept through the
    // ApplicationName of its App\Capabilities subkey. Res stays, since "~" is an accepted
    // resource, and the "~" becomes part of its family name.
    const Case cases[] = {
        {"no DisplayVersion reads as Unknown",
         Uninstall(kHklm, "Tool") + "DisplayName=sz:Tool\n",
         std::nullopt,
         {"ARP\\Machine\\X64\\Tool v=Unknown exe pc=tool uc= pfn="}},
        {"32-bit machine entries are read twice but listed once, as X86",
         Uninstall(kHklm32, "Old") + "DisplayName=sz:Old\nDisplayVersion=sz:1.0\n",
         std::nullopt,
         {"ARP\\Machine\\X86\\Old v=1.0 exe pc=old uc= pfn="}},
        {"user entries under WOW6432Node are X86",
         Uninstall(kHkcu32, "Mine") + "DisplayName=sz:Mine\n" + Uninstall(kHkcu, "Other") + "DisplayName=sz:Other\n",
         std::nullopt,
         {"ARP\\User\\X64\\Other v=Unknown exe pc=other uc= pfn=",
          "ARP\\User\\X86\\Mine v=Unknown exe pc=mine uc= pfn="}},
        {"subkeys in enumeration order, machine before user",
         Uninstall(kHkcu, "a") + "DisplayName=sz:A\n" + Uninstall(kHklm, "b") + "DisplayName=sz:B\n" +
             Uninstall(kHklm, "C") + "DisplayName=sz:C\n",
         std::nullopt,
         {"ARP\\Machine\\X64\\b v=Unknown exe pc=b uc= pfn=", "ARP\\Machine\\X64\\C v=Unknown exe pc=c uc= pfn=",
          "ARP\\User\\X64\\a v=Unknown exe pc=a uc= pfn="}},
        {"a product code equal to the key name but for case is listed once",
         Uninstall(kHklm, "{12345678-90AB-CDEF-1234-567890ABCDEF}") +
             "DisplayName=sz:Msi\nProductCode=sz:{12345678-90ab-cdef-1234-567890abcdef}\nWindowsInstaller=dword:1\n",
         std::nullopt,
         {"ARP\\Machine\\X64\\{12345678-90AB-CDEF-1234-567890ABCDEF} v=Unknown msi "
          "pc={12345678-90ab-cdef-1234-567890abcdef} uc= pfn="}},
        {"a different product code comes first, the key name lower-cased last",
         Uninstall(kHklm, "{12345678-90AB-CDEF-1234-567890ABCDEF}") +
             "DisplayName=sz:Msi\nProductCode=sz:{0F0E0D0C-1111-2222-3333-444455556666}\n",
         std::nullopt,
         {"ARP\\Machine\\X64\\{12345678-90AB-CDEF-1234-567890ABCDEF} v=Unknown exe "
          "pc={0F0E0D0C-1111-2222-3333-444455556666},{12345678-90ab-cdef-1234-567890abcdef} uc= pfn="}},
        {"a missing upgrade code comes from the upgrade-code keys",
         "[HKLM\\SOFTWARE\\Classes\\Installer\\UpgradeCodes\\4D3C2B1A000011112222333344445555]\n"
         "87654321BA09FEDC2143658709BADCFE=sz:\n"
         "NOTAPACKEDGUID=sz:\n"
         "[HKLM\\SOFTWARE\\Classes\\Installer\\UpgradeCodes\\C0D0E0F011112222333344445555666]\n"
         "87654321BA09FEDC2143658709BADCFE=sz:\n" +
             Uninstall(kHklm, "{12345678-90AB-CDEF-1234-567890ABCDEF}") + "DisplayName=sz:Msi\n" +
             Uninstall(kHklm, "Own") + "DisplayName=sz:Own\nUpgradeCode=sz:{own}\n",
         std::nullopt,
         {"ARP\\Machine\\X64\\Own v=Unknown exe pc=own uc={own} pfn=",
          "ARP\\Machine\\X64\\{12345678-90AB-CDEF-1234-567890ABCDEF} v=Unknown exe "
          "pc={12345678-90ab-cdef-1234-567890abcdef} uc={a1b2c3d4-0000-1111-2222-333344445555} pfn="}},
        {"the user's upgrade codes are not read for the machine scope",
         "[HKCU\\Software\\Microsoft\\Installer\\UpgradeCodes\\4D3C2B1A000011112222333344445555]\n"
         "87654321BA09FEDC2143658709BADCFE=sz:\n" +
             Uninstall(kHklm, "{12345678-90AB-CDEF-1234-567890ABCDEF}") + "DisplayName=sz:Msi\n",
         "Machine",
         {"ARP\\Machine\\X64\\{12345678-90AB-CDEF-1234-567890ABCDEF} v=Unknown exe "
          "pc={12345678-90ab-cdef-1234-567890abcdef} uc= pfn="}},
        {"SystemComponent counts only as a number",
         Uninstall(kHklm, "Text") + "DisplayName=sz:T\nSystemComponent=sz:1\n" + Uninstall(kHklm, "One") +
             "DisplayName=sz:O\nSystemComponent=dword:1\n" + Uninstall(kHklm, "Zero") +
             "DisplayName=sz:Z\nSystemComponent=dword:0\n",
         std::nullopt,
         {"ARP\\Machine\\X64\\Text v=Unknown exe pc=text uc= pfn=",
          "ARP\\Machine\\X64\\Zero v=Unknown exe pc=zero uc= pfn="}},
        {"entries below the Windows folder are left out",
         Uninstall(kHklm, "Sys") + "DisplayName=sz:S\nInstallLocation=sz:  c:\\windows\\system32\\foo\n" +
             Uninstall(kHklm, "Dee") + "DisplayName=sz:D\nInstallLocation=sz:D:\\Windows\\App\n" +
             Uninstall(kHklm, "Bare") + "DisplayName=sz:B\nInstallLocation=sz:C:\\Windows\n" +
             Uninstall(kHklm, "Longer") + "DisplayName=sz:L\nInstallLocation=sz:C:\\WindowsApps\\x\n",
         std::nullopt,
         {"ARP\\Machine\\X64\\Bare v=Unknown exe pc=bare uc= pfn=",
          "ARP\\Machine\\X64\\Dee v=Unknown exe pc=dee uc= pfn=",
          "ARP\\Machine\\X64\\Longer v=Unknown exe pc=longer uc= pfn="}},
        {"blank names and child entries are left out",
         Uninstall(kHklm, "Blank") + "DisplayName=sz:   \n" + Uninstall(kHklm, "Number") + "DisplayName=dword:5\n" +
             Uninstall(kHklm, "Child") + "DisplayName=sz:C\nParentKeyName=sz:\n" + Uninstall(kHklm, "NotChild") +
             "DisplayName=sz:N\nParentKeyName=dword:1\n",
         std::nullopt,
         {"ARP\\Machine\\X64\\NotChild v=Unknown exe pc=notchild uc= pfn="}},
        {"installer categories",
         Uninstall(kHklm, "P") + "DisplayName=sz:P\nWinGetInstallerType=sz:PORTABLE\nWindowsInstaller=dword:1\n" +
             Uninstall(kHklm, "Q") + "DisplayName=sz:Q\nWindowsInstaller=sz:1\nPackageFamilyName=sz:Q_abc\n",
         std::nullopt,
         {"ARP\\Machine\\X64\\P v=Unknown portable pc=p uc= pfn=",
          "ARP\\Machine\\X64\\Q v=Unknown exe pc=q uc= pfn=Q_abc"}},
        {"the scope USER reads only the user's hive",
         Uninstall(kHklm, "M") + "DisplayName=sz:M\n" + Uninstall(kHkcu, "U") + "DisplayName=sz:U\n",
         "USER",
         {"ARP\\User\\X64\\U v=Unknown exe pc=u uc= pfn="}},
        {"the scope users reads both",
         Uninstall(kHklm, "M") + "DisplayName=sz:M\n" + Uninstall(kHkcu, "U") + "DisplayName=sz:U\n",
         "users",
         {"ARP\\Machine\\X64\\M v=Unknown exe pc=m uc= pfn=", "ARP\\User\\X64\\U v=Unknown exe pc=u uc= pfn="}},
        {"MSIX packages",
         "[" + kAppModelHkcu + "\\Example.App_1.2.3.0_x64__a1b2c3d4e5]\nDisplayName=sz:Example App\n" + "[" +
             kAppModelHkcu + "\\Example.Res_1.0.0.0_neutral_~_a1b2c3d4e5]\nDisplayName=sz:Res\n" + "[" + kAppModelHkcu +
             "\\Example.Split_1.0.0.0_neutral_split.scale-200_a1b2c3d4e5]\nDisplayName=sz:S\n" + "[" + kAppModelHkcu +
             "\\Example.Sys_1.0.0.0_x64__a1b2c3d4e5]\nDisplayName=sz:Sys\n" +
             "PackageRootFolder=sz:C:\\Windows\\SystemApps\\Sys\n" + "[" + kAppModelHkcu +
             "\\Example.Caps_2.0.0.0_x64__pub]\n" + "[" + kAppModelHkcu +
             "\\Example.Caps_2.0.0.0_x64__pub\\App\\Capabilities]\nApplicationName=sz:Caps\n" + "[" + kAppModelHkcu +
             "\\Example.Nameless_2.0.0.0_x64__pub]\n" + "[" + kAppModelHkcu +
             "\\Broken_x64__pub]\nDisplayName=sz:Broken\n",
         std::nullopt,
         {"MSIX\\Example.App_1.2.3.0_x64__a1b2c3d4e5 v=1.2.3.0 msix pc= uc= pfn=Example.App_a1b2c3d4e5",
          "MSIX\\Example.Caps_2.0.0.0_x64__pub v=2.0.0.0 msix pc= uc= pfn=Example.Caps_pub",
          "MSIX\\Example.Res_1.0.0.0_neutral_~_a1b2c3d4e5 v=1.0.0.0 msix pc= uc= pfn=Example.Res_~_a1b2c3d4e5"}},
        {"an empty registry lists nothing", "", std::nullopt, {}},
    };
    // Fixes the folder so the rows do not depend on the host. The trailing backslash must make no
    // difference, as the next test sets the folder without one. Being below it is decided by whole
    // path parts, ignoring case and leading blanks: "  c:\windows\system32\foo" is left out, while
    // C:\Windows itself, C:\WindowsApps\x and D:\Windows\App stay.
    ScopedEnv windows("VKZ_WINDOWS_FOLDER", "C:\\Windows\\");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Parsed anew for each row, so no key of one case can show up in the next.
        const auto registry = FakeRegistry::FromText(c.fixture);
        EXPECT_EQ(Lines(InstalledPackages::Collect(c.scope, registry)), c.expected);
    }
}

TEST(InstalledPackages, FillsEveryFieldOfAnUninstallEntry) {
    // Both guards are named locals that live until the test ends, so the fixture is parsed and
    // collected while the variables are set.
    ScopedEnv windows("VKZ_WINDOWS_FOLDER", "C:\\Windows");
    ScopedEnv root("VKZ_TEST_ROOT", "D:\\Apps");
    // The location is stored as expand_sz with a blank at its end: %VKZ_TEST_ROOT%\Editor becomes
    // D:\Apps\Editor with the blank kept. The ProductCode holds only blanks and must count as
    // absent, otherwise a blank code would stand in the list before the key name.
    const auto registry =
        FakeRegistry::FromText(Uninstall(kHkcu, "Editor") + "DisplayName=expand_sz:Example Editor\n"
                                                            "DisplayVersion=sz:12.3\n"
                                                            "Publisher=sz:Example\n"
                                                            "InstallLocation=expand_sz:%VKZ_TEST_ROOT%\\Editor \n"
                                                            "WinGetPackageIdentifier=sz:Example.Editor\n"
                                                            "WinGetSourceIdentifier=sz:winget\n"
                                                            "ProductCode=sz:  \n");
    const auto packages = InstalledPackages::Collect(std::nullopt, registry);
    // Has to stop the test on a mismatch, because front() on an empty vector is undefined.
    ASSERT_EQ(packages.size(), 1u);
    const InstalledPackage& p = packages.front();
    EXPECT_EQ(p.Name, "Example Editor");
    EXPECT_EQ(p.Publisher, "Example");
    EXPECT_EQ(p.Scope, "User");
    EXPECT_EQ(p.InstallLocation, "D:\\Apps\\Editor ") << "expanded, untrimmed";
    EXPECT_EQ(p.WinGetPackageIdentifier, "Example.Editor");
    EXPECT_EQ(p.WinGetSourceIdentifier, "winget");
    // Only the key name "Editor", lower-cased, is left as a product code.
    EXPECT_EQ(*p.ProductCodes, std::vector<std::string>{"editor"});
    // Both stay unset although the entry names a version and a WinGet identifier; collecting alone
    // does not fill them.
    EXPECT_FALSE(p.Correlated.has_value());
    EXPECT_FALSE(p.InstalledVersionCanonical);
}

TEST(InstalledPackages, NothingIsBelowTheWindowsFolderWhenTheSystemHasNone) {
    VKZ_ONLY_ON_LINUX("every Windows has its Windows folder");
    // Without a value there is no Windows folder to compare with on Linux, so the entry under
    // C:\Windows\x must be kept instead of being measured against an assumed default.
    ScopedEnv windows("VKZ_WINDOWS_FOLDER", std::nullopt);
    const auto registry =
        FakeRegistry::FromText(Uninstall(kHklm, "Sys") + "DisplayName=sz:S\nInstallLocation=sz:C:\\Windows\\x\n");
    EXPECT_EQ(InstalledPackages::Collect(std::nullopt, registry).size(), 1u);
}

TEST(InstalledPackages, WhatLiesBelowTheSystemsOwnWindowsFolderIsLeftOut) {
    VKZ_ONLY_ON_WINDOWS("Linux has no Windows folder of its own");
    ScopedEnv windows("VKZ_WINDOWS_FOLDER", std::nullopt);
    // Built from the folder the system reports, as Windows need not be installed in C:\Windows.
    // The fixture is narrow text, hence the conversion to UTF-8.
    const std::string below = Lumapak::Platform::PathToUtf8(
        Lumapak::Platform::GetKnownFolder(Lumapak::Platform::KnownFolder::Windows) / "System32" / "x");
    // The second entry lies outside the Windows folder and proves that the filter removes just the
    // first, not the whole list.
    const auto registry =
        FakeRegistry::FromText(Uninstall(kHklm, "Sys") + "DisplayName=sz:S\nInstallLocation=sz:" + below + "\n" +
                               Uninstall(kHklm, "App") + "DisplayName=sz:A\nInstallLocation=sz:C:\\Tools\\A\n");
    const auto collected = InstalledPackages::Collect(std::nullopt, registry);
    // Guards the front() calls below, which need at least one element.
    ASSERT_EQ(collected.size(), 1u);
    EXPECT_NE(collected.front().LocalId->find("App"), std::string::npos) << *collected.front().LocalId;
}

// The fixture's registry, failing every read of a key whose path holds `marker`.
class FailingRegistry final : public Lumapak::Platform::IRegistry {
public:
    FailingRegistry(std::shared_ptr<FakeRegistry> inner, std::string marker)
        : inner_(std::move(inner)), marker_(std::move(marker)) {}
    // Passes through without Check, so a marked key still looks present and the failure comes only
    // once its content is read.
    bool KeyExists(Lumapak::Platform::RegistryHive hive, std::string_view path) const override {
        return inner_->KeyExists(hive, path);
    }
    std::optional<std::vector<std::string>> SubKeyNames(Lumapak::Platform::RegistryHive hive,
                                                        std::string_view path) const override {
        // Checked before the wrapped registry is asked, so a marked path throws even if the
        // fixture has no such key.
        Check(path);
        return inner_->SubKeyNames(hive, path);
    }
    std::optional<std::vector<std::string>> ValueNames(Lumapak::Platform::RegistryHive hive,
                                                       std::string_view path) const override {
        Check(path);
        return inner_->ValueNames(hive, path);
    }
    std::optional<Lumapak::Platform::RegistryValue> GetValue(Lumapak::Platform::RegistryHive hive,
                                                             std::string_view path,
                                                             std::string_view name) const override {
        Check(path);
        return inner_->GetValue(hive, path, name);
    }
    // The writing methods exist because the interface demands them. They report failure and never
    // touch the wrapped fixture.
    bool SetNumber(Lumapak::Platform::RegistryHive, std::string_view, std::string_view, std::uint32_t) override {
        return false;
    }
    bool DeleteValue(Lumapak::Platform::RegistryHive, std::string_view, std::string_view) override { return false; }
    bool CreateKey(Lumapak::Platform::RegistryHive, std::string_view) override { return false; }
    bool SetText(Lumapak::Platform::RegistryHive, std::string_view, std::string_view, std::string_view) override {
        return false;
    }
    bool DeleteKey(Lumapak::Platform::RegistryHive, std::string_view) override { return false; }

private:
    // A plain, case-sensitive substring search over the path without its hive. The marker "\Bad"
    // hits ...\Uninstall\Bad but not the Uninstall key above it, so the sibling entries can still
    // be enumerated.
    void Check(std::string_view path) const {
        if (path.find(marker_) != std::string_view::npos) {
            // Nothing in the test catches this, so Collect has to handle it itself; an exception
            // that escaped would fail the test.
            throw std::runtime_error("registry read failed");
        }
    }
    std::shared_ptr<FakeRegistry> inner_;
    std::string marker_;
};

TEST(InstalledPackages, ARegistryFailureOnlyShortensTheList) {
    // Five packages: three machine entries, one user entry and one MSIX package. The single
    // upgrade-code mapping belongs to the entry whose key name is a GUID, so a full read would
    // give one upgrade code in total.
    const std::string fixture =
        "[HKLM\\SOFTWARE\\Classes\\Installer\\UpgradeCodes\\4D3C2B1A000011112222333344445555]\n"
        "87654321BA09FEDC2143658709BADCFE=sz:\n" +
        Uninstall(kHklm, "Bad") + "DisplayName=sz:Bad\n" + Uninstall(kHklm, "Good") + "DisplayName=sz:Good\n" +
        Uninstall(kHklm, "{12345678-90AB-CDEF-1234-567890ABCDEF}") + "DisplayName=sz:Msi\n" + "[" + kAppModelHkcu +
        "\\Example.App_1.2.3.0_x64__pub]\nDisplayName=sz:App\n" + Uninstall(kHkcu, "Mine") + "DisplayName=sz:Mine\n";
    const struct {
        const char* marker;
        std::vector<std::string> localIds;
        // Counted over all packages together. It drops to 0 in two ways: with "UpgradeCodes" the
        // GUID entry is still listed but loses its code, and with the Uninstall path the entry
        // itself is gone.
        std::size_t upgradeCodes;
    } cases[] = {
        {"\\Bad",
         {"ARP\\Machine\\X64\\Good", "ARP\\Machine\\X64\\{12345678-90AB-CDEF-1234-567890ABCDEF}",
          "ARP\\User\\X64\\Mine", "MSIX\\Example.App_1.2.3.0_x64__pub"},
         1},
        {"Repository\\Packages",
         {"ARP\\Machine\\X64\\Bad", "ARP\\Machine\\X64\\Good",
          "ARP\\Machine\\X64\\{12345678-90AB-CDEF-1234-567890ABCDEF}", "ARP\\User\\X64\\Mine"},
         1},
        {"UpgradeCodes",
         {"ARP\\Machine\\X64\\Bad", "ARP\\Machine\\X64\\Good",
          "ARP\\Machine\\X64\\{12345678-90AB-CDEF-1234-567890ABCDEF}", "ARP\\User\\X64\\Mine",
          "MSIX\\Example.App_1.2.3.0_x64__pub"},
         0},
        {"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall", {"MSIX\\Example.App_1.2.3.0_x64__pub"}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.marker);
        // Wraps a fresh fixture for each marker. The wrapper shares ownership of the fixture, so
        // the temporary pointer returned by FromText may go away.
        const auto registry = std::make_shared<FailingRegistry>(FakeRegistry::FromText(fixture), c.marker);
        std::vector<std::string> localIds;
        std::vector<std::string> upgradeCodes;
        for (const auto& p : InstalledPackages::Collect(std::nullopt, registry)) {
            localIds.push_back(*p.LocalId);
            // Reads the list of every package, MSIX ones included, so Collect must set it even
            // where there is no code.
            upgradeCodes.insert(upgradeCodes.end(), p.UpgradeCodes->begin(), p.UpgradeCodes->end());
        }
        // The expected ids are written in byte order, which puts "{" after the letters and ARP
        // before MSIX. Order is therefore not tested here; the table in ReadsTheRegistryTrees does
        // that.
        std::sort(localIds.begin(), localIds.end());
        EXPECT_EQ(localIds, c.localIds);
        EXPECT_EQ(upgradeCodes.size(), c.upgradeCodes);
    }
}

TEST(InstalledPackages, TheSystemRegistryOfLinuxListsNothing) {
    EXPECT_TRUE(InstalledPackages::Collect(std::nullopt).empty());
}

TEST(InstalledPackages, UnflipPackedGuid) {
    // The first eight digits are reversed as a block, then two blocks of four, and the remaining
    // sixteen are swapped in pairs: 01234567 becomes 76543210, 89AB becomes ba98, CDEF becomes
    // fedc, and 0123 becomes 1032. Output is lower case with braces, whatever the case of the
    // input. Anything but exactly 32 hex digits gives nullopt: 31 or 33 digits, a G, or a text of
    // 32 characters that includes braces.
    const std::pair<std::string, Text> cases[] = {
        {"0123456789ABCDEF0123456789ABCDEF", "{76543210-ba98-fedc-1032-547698badcfe}"},
        {"0123456789abcdef0123456789abcdef", "{76543210-ba98-fedc-1032-547698badcfe}"},
        {"87654321BA09FEDC2143658709BADCFE", "{12345678-90ab-cdef-1234-567890abcdef}"},
        {"0123456789ABCDEF0123456789ABCDE", std::nullopt},
        {"0123456789ABCDEF0123456789ABCDEF0", std::nullopt},
        {"0123456789ABCDEF0123456789ABCDEG", std::nullopt},
        {"{0123456789ABCDEF0123456789ABCD}", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [packed, expected] : cases) {
        // The input is printed on failure, as it is the only thing that tells which row went
        // wrong.
        EXPECT_EQ(InstalledPackages::UnflipPackedGuid(packed), expected) << packed;
    }
}

TEST(InstalledPackages, ParseMsixFullName) {
    // The fields are version, resource and family name. Parts are counted from the right, since
    // the name may contain underscores: Under_Scored_1.0_x86__pub gives publisher pub, an empty
    // resource, x86, 1.0, and Under_Scored as the rest. The family joins name, resource if there
    // is one, and publisher. Parts are trimmed first, so a blank version counts as empty. An empty
    // name, version or publisher is refused, and so is Name_1.0_x86_pub, which has four parts
    // where five are needed.
    const std::pair<std::string, std::optional<MsixFullName>> cases[] = {
        {"Example.App_1.2.3.0_x64__a1b2c3d4e5", MsixFullName{"1.2.3.0", "", "Example.App_a1b2c3d4e5"}},
        {"Example.App_1.0_neutral_~_pub", MsixFullName{"1.0", "~", "Example.App_~_pub"}},
        {"Under_Scored_1.0_x86__pub", MsixFullName{"1.0", "", "Under_Scored_pub"}},
        {"Name_ 1.0 _x86_ res _ pub ", MsixFullName{"1.0", "res", "Name_res_pub"}},
        {"_1.0_x86__pub", std::nullopt},
        {"Name_ _x86__pub", std::nullopt},
        {"Name_1.0_x86__", std::nullopt},
        {"Name_1.0_x86_pub", std::nullopt},
    };
    for (const auto& [fullName, expected] : cases) {
        EXPECT_EQ(InstalledPackages::ParseMsixFullName(fullName), expected) << fullName;
    }
}

} // namespace
