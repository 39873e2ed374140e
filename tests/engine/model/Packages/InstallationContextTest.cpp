#include "Lumapak/PackageEngine/Packages/InstallationContext.h"
#include "Lumapak/PackageEngine/Packages/OverridenInstallationOptions.h"
#include "Lumapak/PackageEngine/Packages/PackageScope.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using namespace Lumapak::PackageEngine::Packages;

TEST(InstallationContextTest, CanonicalPathOfWindowsPaths) {
    const std::pair<std::optional<std::string>, std::string> cases[] = {
        {std::nullopt, ""},
        {"", ""},
        {"C:\\Tools\\Env\\", "C:\\TOOLS\\ENV"},
        {"c:/tools/env", "C:\\TOOLS\\ENV"},
        {"C:\\Tools\\.\\Env\\..\\Bin//", "C:\\TOOLS\\BIN"},
        {"C:\\..\\..\\x", "C:\\X"},
        {"C:\\", "C:"},
        {"\\\\Server\\Share\\Envs\\py\\", "\\\\SERVER\\SHARE\\ENVS\\PY"},
        {"\\\\server\\share\\..\\..\\up", "\\\\SERVER\\SHARE\\UP"},
        // Invariant upper-casing maps character by character, so ß stays ß.
        {"D:\\Projekte\\Größe", "D:\\PROJEKTE\\GRÖßE"},
    };
    for (const auto& [input, expected] : cases) {
        SCOPED_TRACE(input.value_or("<null>"));
        EXPECT_EQ(InstallationContext::CanonicalPath(input), expected);
    }
}

TEST(InstallationContextTest, CanonicalPathOfPlatformPathsResolvesAgainstCurrentFolder) {
    VkzTest::TempDir dir;
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(dir.Path());
    const std::string relative = InstallationContext::CanonicalPath(std::string("venv/bin/"));
    const std::string absolute = InstallationContext::CanonicalPath((dir.Path() / "venv" / "bin" / "").string());
    std::filesystem::current_path(previous);
    EXPECT_EQ(relative, absolute);
    EXPECT_EQ(absolute.back(), 'N');
    EXPECT_TRUE(std::filesystem::path(absolute).is_absolute()) << absolute;
}

TEST(InstallationContextTest, EqualityIsOrdinalAndNullOnlyEqualsNull) {
    const InstallationContext base("user", "user:WS\\a", "", "", "", "x64");
    EXPECT_EQ(base, InstallationContext("user", "user:WS\\a", "", "", "", "x64"));
    EXPECT_EQ(std::hash<InstallationContext>{}(base),
              std::hash<InstallationContext>{}(InstallationContext("user", "user:WS\\a", "", "", "", "x64")));
    EXPECT_NE(base, InstallationContext("User", "user:WS\\a", "", "", "", "x64"));
    EXPECT_NE(base, InstallationContext("user", "user:WS\\a", "", "", "", "X64"));
    EXPECT_NE(base, InstallationContext("user", "user:WS\\a", std::nullopt, "", "", "x64"));
    EXPECT_EQ(InstallationContext::Default(), InstallationContext("", "", "", "", "", ""));
    EXPECT_NE(InstallationContext::Default(), InstallationContext());
}

TEST(InstallationContextTest, TextForm) {
    EXPECT_EQ(InstallationContext("machine", std::nullopt, "C:\\PY", "", std::nullopt, "x64").ToString(),
              "InstallationContext { Scope = machine, Principal = , InterpreterPath = C:\\PY, ProjectPath = , "
              "ManifestPath = , Architecture = x64 }");
}

TEST(OverridenInstallationOptionsTest, TextForm) {
    EXPECT_EQ(OverridenInstallationOptions().ToString(),
              "<Scope=;RunAsAdministrator=;WG_SpecifyVersion=;PS_NoScope=False;PS_AllowClobber=False;"
              "PS_UpdateThroughInstall=False;Pip_BreakSystemPackages=False;WG_DropArchAndScope=False;"
              "WG_UseLocalId=False;PinUpdate=False>");

    OverridenInstallationOptions set("machine");
    set.Architecture = "arm64"; // never printed
    set.RunAsAdministrator = true;
    set.WG_SpecifyVersion = false;
    set.PS_AllowClobber = true;
    set.WG_UseLocalId = true;
    set.PinUpdate = true;
    EXPECT_EQ(set.ToString(),
              "<Scope=machine;RunAsAdministrator=True;WG_SpecifyVersion=False;PS_NoScope=False;PS_AllowClobber=True;"
              "PS_UpdateThroughInstall=False;Pip_BreakSystemPackages=False;WG_DropArchAndScope=False;"
              "WG_UseLocalId=True;PinUpdate=True>");
}

TEST(OverridenInstallationOptionsTest, DefaultAndScopeOnlyValues) {
    const OverridenInstallationOptions defaults;
    EXPECT_FALSE(defaults.Scope || defaults.Architecture || defaults.RunAsAdministrator || defaults.WG_SpecifyVersion);
    EXPECT_EQ(OverridenInstallationOptions("machine").Scope, "machine");
    EXPECT_NE(OverridenInstallationOptions("machine"), defaults);
    OverridenInstallationOptions absentVsFalse;
    absentVsFalse.RunAsAdministrator = false;
    EXPECT_NE(absentVsFalse, defaults);
}

TEST(PackageScopeTest, KnownScopesAreCaseSensitive) {
    EXPECT_TRUE(PackageScope::IsValid("machine"));
    EXPECT_TRUE(PackageScope::IsValid("user"));
    EXPECT_FALSE(PackageScope::IsValid("Machine"));
    EXPECT_FALSE(PackageScope::IsValid("USER"));
    EXPECT_FALSE(PackageScope::IsValid(""));
    EXPECT_EQ(PackageScope::ValidScopes().size(), 2u);
}

} // namespace
